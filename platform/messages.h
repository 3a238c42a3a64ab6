// Registered window messages, the host window's message queue, and the
// message box.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/export.h"

namespace plat {

// A window handle as the libraries receive it from the host: pointer-wide.
using WindowHandle = intptr_t;

// The message record delivered to an event handler, in the order of the
// original platform: window, message id, first and second parameter.
struct WindowMessage {
  WindowHandle window;
  uint32_t message;
  uintptr_t firstParam;
  intptr_t secondParam;
};

// The same name gives the same id everywhere in the process, different
// names different ids, from 0xC000 up; names differing in (ASCII) case only
// are the same name, as on Windows. 0 when the table is full or the name is
// empty.
PLATFORM_API uint32_t RegisterMessage(const char* name);

// A window that owns a message queue (the host's main window).
PLATFORM_API WindowHandle CreateMessageWindow();
PLATFORM_API void DestroyMessageWindow(WindowHandle window);

// Posts from any thread; never waits for the receiver and never drops a
// message. False only for a window that does not exist.
PLATFORM_API bool PostWindowMessage(WindowHandle window, uint32_t message, uintptr_t firstParam, intptr_t secondParam);
// Takes the oldest message of the window, waiting up to `timeoutMs`; false
// when none arrived in time. Messages from one thread keep their order.
PLATFORM_API bool TakeWindowMessage(WindowHandle window, WindowMessage* message, uint32_t timeoutMs);
// Messages waiting in the window's queue.
PLATFORM_API size_t PendingWindowMessages(WindowHandle window);

// The message box: modal for the caller, returns when it is dismissed. The
// host decides how it appears by installing a presenter; without one the
// text goes to standard error.
using MessageBoxPresenter =
    std::function<void(WindowHandle owner, const std::u16string& text, const std::u16string& caption)>;
PLATFORM_API void SetMessageBoxPresenter(MessageBoxPresenter presenter);
PLATFORM_API void ShowMessageBox(WindowHandle owner, const std::u16string& text, const std::u16string& caption);

}  // namespace plat
