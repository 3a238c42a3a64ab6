#include "platform/messages.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/threads.h"

#include "tests/support/test_system.h"

namespace {

// Bounds every wait for a message that must come.
constexpr uint32_t kArrivalBoundMs = 30000;

TEST(PlatformMessages, RegisteredIdsAreStablePerNameAndDistinctAcrossNames) {
  const uint32_t data = plat::RegisterMessage("DATA IS WAITING");
  const uint32_t run = plat::RegisterMessage("RUN PROCEDURE");
  const uint32_t cleanup = plat::RegisterMessage("MEMORY CLEANUP");
  for (uint32_t id : {data, run, cleanup}) {
    EXPECT_GE(id, 0xC000u);
    EXPECT_LE(id, 0xFFFFu);
  }
  EXPECT_NE(data, run);
  EXPECT_NE(data, cleanup);
  EXPECT_NE(run, cleanup);
  EXPECT_EQ(plat::RegisterMessage(std::string("DATA IS WAITING").c_str()), data);
  // Names compare without regard to case, as Windows compares them.
  EXPECT_EQ(plat::RegisterMessage("Data Is Waiting"), data);
  EXPECT_EQ(plat::RegisterMessage("memory cleanup"), cleanup);
  EXPECT_EQ(plat::RegisterMessage(""), 0u);
  EXPECT_EQ(plat::RegisterMessage(nullptr), 0u);
}

TEST(PlatformMessages, PostsFromManyThreadsAllArriveInOrderPerThread) {
  constexpr int kThreads = 8;
  constexpr uintptr_t kPerThread = 3000;
  const uint32_t id = plat::RegisterMessage("TEST MESSAGE");
  const plat::WindowHandle window = plat::CreateMessageWindow();
  ASSERT_NE(window, 0);

  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([=] {
      for (uintptr_t sequence = 0; sequence < kPerThread; ++sequence)
        ASSERT_TRUE(plat::PostWindowMessage(window, id, sequence, t));
    });
  }

  std::vector<uintptr_t> nextExpected(kThreads, 0);
  size_t received = 0;
  plat::WindowMessage message{};
  while (received < kThreads * kPerThread && plat::TakeWindowMessage(window, &message, kArrivalBoundMs)) {
    ASSERT_EQ(message.window, window);
    ASSERT_EQ(message.message, id);
    ASSERT_GE(message.secondParam, 0);
    ASSERT_LT(message.secondParam, kThreads);
    ASSERT_EQ(message.firstParam, nextExpected[message.secondParam]++) << "poster " << message.secondParam;
    ++received;
  }
  for (std::thread& poster : posters) poster.join();
  EXPECT_EQ(received, kThreads * kPerThread);
  EXPECT_EQ(plat::PendingWindowMessages(window), 0u);
  plat::DestroyMessageWindow(window);
}

TEST(PlatformMessages, WindowHandlesAreNeverReused) {
  const plat::WindowHandle first = plat::CreateMessageWindow();
  ASSERT_TRUE(plat::PostWindowMessage(first, 0xC000, 1, 2));
  EXPECT_EQ(plat::PendingWindowMessages(first), 1u);
  plat::DestroyMessageWindow(first);
  const plat::WindowHandle second = plat::CreateMessageWindow();
  EXPECT_NE(second, 0);
  EXPECT_NE(second, first);
  EXPECT_FALSE(plat::PostWindowMessage(first, 0xC000, 1, 2));
  EXPECT_EQ(plat::PendingWindowMessages(second), 0u);
  plat::WindowMessage message{};
  EXPECT_FALSE(plat::TakeWindowMessage(second, &message, 0));
  plat::DestroyMessageWindow(second);
}

TEST(PlatformMessages, DestroyingAWindowReleasesItsWaitingTaker) {
  const plat::WindowHandle window = plat::CreateMessageWindow();
  std::atomic<bool> taken{true};
  std::thread taker([&] {
    plat::WindowMessage message{};
    taken = plat::TakeWindowMessage(window, &message, plat::kWaitForever);
  });
  // The taker may or may not be waiting yet; either way it must come back.
  plat::DestroyMessageWindow(window);
  taker.join();
  EXPECT_FALSE(taken);
}

TEST(PlatformMessages, MessageBoxWithoutPresenterGoesToStandardError) {
  if (testsupport::RunningOnWindows()) GTEST_SKIP() << "Windows shows a message box of the system instead";
  testing::internal::CaptureStderr();
  plat::ShowMessageBox(0, u"Caf\u00e9 \U0001F600", u"ERROR");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: Caf\xC3\xA9 \xF0\x9F\x98\x80\n");
}

TEST(PlatformMessages, MessageBoxGoesToThePresenter) {
  std::u16string shownText, shownCaption;
  plat::WindowHandle shownOwner = 0;
  plat::SetMessageBoxPresenter(
      [&](plat::WindowHandle owner, const std::u16string& text, const std::u16string& caption) {
        shownOwner = owner;
        shownText = text;
        shownCaption = caption;
      });
  testing::internal::CaptureStderr();
  plat::ShowMessageBox(7, u"text", u"Notice");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(shownOwner, 7);
  EXPECT_EQ(shownText, u"text");
  EXPECT_EQ(shownCaption, u"Notice");
  plat::SetMessageBoxPresenter(nullptr);
}

}  // namespace
