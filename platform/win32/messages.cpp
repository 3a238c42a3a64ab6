#include "platform/messages.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <new>

#include "platform/text.h"
#include "platform/win32/internal.h"

namespace plat {

// Registered messages, window queues and posting are the system's own, so
// every copy of the layer and the host share them without help: an id of
// RegisterWindowMessageW is the same in the whole session, and the host's
// window is a real window. Our own host's window is a message-only window
// whose queue belongs to the thread that made it (the host's main thread,
// the only one that takes its messages).

namespace {

constexpr wchar_t kWindowClass[] = L"SockwellMessageWindow";
constexpr DWORD kDestroyLookMs = 50;

using MessageWindow = win32::ProcessState::MessageWindow;

ATOM RegisterClassOnce() {
  static const ATOM atom = [] {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kWindowClass;
    return RegisterClassExW(&windowClass);
  }();
  return atom;
}

HWND AsWindow(WindowHandle window) { return reinterpret_cast<HWND>(window); }

// The record of one of our windows; null for any other window.
MessageWindow* CountsOf(HWND window) {
  if (window == nullptr) return nullptr;
  for (MessageWindow& slot : win32::Process().messageWindows)
    if (slot.window.load(std::memory_order_acquire) == window) return &slot;
  return nullptr;
}

}  // namespace

uint32_t RegisterMessage(const char* name) {
  if (name == nullptr || *name == '\0') return 0;
  return RegisterWindowMessageW(win32::WideFromLatin1(name).c_str());
}

WindowHandle CreateMessageWindow() {
  RegisterClassOnce();
  HWND window =
      CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) return 0;
  for (MessageWindow& slot : win32::Process().messageWindows) {
    // A free slot's count is 0: DestroyMessageWindow leaves it so.
    HWND none = nullptr;
    if (slot.window.compare_exchange_strong(none, window, std::memory_order_acq_rel))
      return reinterpret_cast<WindowHandle>(window);
  }
  // More of our windows than anyone has use for.
  DestroyWindow(window);
  return 0;
}

void DestroyMessageWindow(WindowHandle window) {
  HWND native = AsWindow(window);
  MessageWindow* counts = CountsOf(native);
  if (!DestroyWindow(native)) return;
  // Messages still queued for it go with the window.
  MSG dropped;
  while (PeekMessageW(&dropped, native, 0, 0, PM_REMOVE)) {
  }
  if (counts != nullptr) {
    counts->pending.store(0);
    counts->window.store(nullptr, std::memory_order_release);
  }
}

bool PostWindowMessage(WindowHandle window, uint32_t message, uintptr_t firstParam, intptr_t secondParam) {
  HWND native = AsWindow(window);
  MessageWindow* counts = CountsOf(native);
  if (counts != nullptr) counts->pending.fetch_add(1);
  // A queue past the system's quota (10,000 posted messages) refuses more;
  // the poster waits for the receiver to make room rather than lose one.
  for (int attempt = 0; attempt < 10000; ++attempt) {
    if (PostMessageW(native, message, static_cast<WPARAM>(firstParam), static_cast<LPARAM>(secondParam))) return true;
    if (GetLastError() != ERROR_NOT_ENOUGH_QUOTA) break;
    Sleep(1);
  }
  if (counts != nullptr) counts->pending.fetch_sub(1);
  return false;
}

bool TakeWindowMessage(WindowHandle window, WindowMessage* message, uint32_t timeoutMs) {
  HWND native = AsWindow(window);
  if (message == nullptr || !IsWindow(native)) return false;
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  for (;;) {
    MSG taken;
    if (PeekMessageW(&taken, native, 0, 0, PM_REMOVE)) {
      if (MessageWindow* counts = CountsOf(native)) {
        int64_t pending = counts->pending.load();
        while (pending > 0 && !counts->pending.compare_exchange_weak(pending, pending - 1)) {
        }
      }
      *message = WindowMessage{window, taken.message, static_cast<uintptr_t>(taken.wParam),
                               static_cast<intptr_t>(taken.lParam)};
      return true;
    }
    // A window destroyed meanwhile ends the wait; the system wakes no one
    // for that, so the wait looks again now and then.
    if (!IsWindow(native)) return false;
    DWORD slice = kDestroyLookMs;
    if (timeoutMs != 0xFFFFFFFFu) {
      const ULONGLONG now = GetTickCount64();
      if (now >= deadline) return false;
      slice = static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, kDestroyLookMs));
    }
    MsgWaitForMultipleObjectsEx(0, nullptr, slice, QS_POSTMESSAGE, MWMO_INPUTAVAILABLE);
  }
}

size_t PendingWindowMessages(WindowHandle window) {
  MessageWindow* counts = CountsOf(AsWindow(window));
  if (counts == nullptr) return 0;
  const int64_t pending = counts->pending.load();
  return pending > 0 ? static_cast<size_t>(pending) : 0;
}

// ---- Message box -----------------------------------------------------------

namespace {

// This copy's presenter, when this copy installed the program's.
std::mutex presenterLock;
MessageBoxPresenter installed;  // guarded by presenterLock

void CallInstalled(intptr_t owner, const char16_t* text, const char16_t* caption) {
  MessageBoxPresenter presenter;
  {
    std::lock_guard<std::mutex> guard(presenterLock);
    presenter = installed;
  }
  if (presenter) presenter(owner, text, caption);
}

}  // namespace

void SetMessageBoxPresenter(MessageBoxPresenter presenter) {
  const bool present = static_cast<bool>(presenter);
  {
    std::lock_guard<std::mutex> guard(presenterLock);
    installed = std::move(presenter);
  }
  win32::Process().presenter.store(present ? CallInstalled : nullptr);
}

void ShowMessageBox(WindowHandle owner, const std::u16string& text, const std::u16string& caption) {
  if (auto presenter = win32::Process().presenter.load()) {
    presenter(owner, text.c_str(), caption.c_str());
    return;
  }
  // char16_t and wchar_t are both UTF-16 units here.
  MessageBoxW(AsWindow(owner), reinterpret_cast<const wchar_t*>(text.c_str()),
              reinterpret_cast<const wchar_t*>(caption.c_str()), MB_OK | MB_ICONEXCLAMATION | MB_TASKMODAL);
}

}  // namespace plat
