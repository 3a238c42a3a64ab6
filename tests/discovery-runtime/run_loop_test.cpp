/*
 * Drives run loops with hand-made sources and checks when a run ends and what result it gives. A
 * test adds a source to the current thread's loop under a mode, signals it if needed, runs the
 * loop for a bounded time and compares the result with what the source saw. What Perform returns
 * decides whether a run that should stop after one handled source really stops. Sources are
 * removed before the test drops its own reference, so nothing stays behind on the loop for the
 * next test.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "discovery-runtime/core/internal.h"
#include "tests/discovery-runtime/runtime_test_support.h"

namespace {

// A source whose Perform counts and says whether it called "a client".
class CountingSource final : public cfrt::Source {
 public:
  explicit CountingSource(bool clientCallout) : clientCallout_(clientCallout) {}
  bool Perform(short) override {
    ++performed;
    return clientCallout_;
  }
  std::atomic<int> performed{0};

 private:
  bool clientCallout_;
};

// Goes through the Object base first, since a handle stands for the address of that part. A direct
// reinterpret_cast from Source would skip any pointer adjustment between the two.
CFRunLoopSourceRef AsRef(cfrt::Source* source) {
  return reinterpret_cast<CFRunLoopSourceRef>(static_cast<cfrt::Object*>(source));
}

TEST(RuntimeRunLoops, ARunWithoutSourcesInTheModeFinishesAtOnce) {
  CFHold<CFStringRef> mode(Str("sockwell"));
  // Finished and not timed out: with nothing to wait for in the mode, the 5 seconds are not used.
  EXPECT_EQ(CFRunLoopRunInMode(mode, 5.0, true), kCFRunLoopRunFinished);
}

TEST(RuntimeRunLoops, EachThreadHasItsOwnLoop) {
  CFRunLoopRef mine = CFRunLoopGetCurrent();
  EXPECT_EQ(CFRunLoopGetCurrent(), mine);
  CFRunLoopRef theirs = nullptr;
  // The other thread has ended by the time its loop is looked at, so the pointer is only compared
  // and never used.
  std::thread([&theirs] { theirs = CFRunLoopGetCurrent(); }).join();
  EXPECT_NE(theirs, mine);
  EXPECT_EQ(CFGetTypeID(mine), CFRunLoopGetTypeID());
}

TEST(RuntimeRunLoops, ASignalFromAnotherThreadEndsTheSliceAndModesCompareByText) {
  auto* source = new CountingSource(true);
  CFHold<CFStringRef> addMode(CFStringCreateWithCString(nullptr, "sockwell", kCFStringEncodingMacRoman));
  CFHold<CFStringRef> runMode(Str("sockwell"));  // another object with the same text
  CFRunLoopAddSource(CFRunLoopGetCurrent(), AsRef(source), addMode);
  std::thread signaller([source] { source->Signal(); });
  int result = kCFRunLoopRunTimedOut;
  // The signal may come before or during a slice, and both must end in a handled source. The cap
  // of 100 slices keeps a lost signal from hanging the test.
  for (int i = 0; i < 100 && result != kCFRunLoopRunHandledSource; ++i) result = CFRunLoopRunInMode(runMode, 1.0, true);
  signaller.join();
  EXPECT_EQ(result, kCFRunLoopRunHandledSource);
  EXPECT_EQ(source->performed.load(), 1);
  // Removal uses the other mode object as well, so it also depends on comparing text. The finished
  // result next shows the mode is empty again.
  CFRunLoopRemoveSource(CFRunLoopGetCurrent(), AsRef(source), runMode);
  EXPECT_EQ(CFRunLoopRunInMode(runMode, 1.0, true), kCFRunLoopRunFinished);
  source->Release();
}

TEST(RuntimeRunLoops, TheRuntimesOwnWorkDoesNotEndTheCallersSlice) {
  auto* internal = new CountingSource(false);
  CFHold<CFStringRef> mode(Str("sockwell"));
  CFRunLoopAddSource(CFRunLoopGetCurrent(), AsRef(internal), mode);
  internal->Signal();
  // The work is done, yet the run lasts its full 0.05 seconds, because Perform returned false and
  // that does not count as a handled source.
  EXPECT_EQ(CFRunLoopRunInMode(mode, 0.05, true), kCFRunLoopRunTimedOut);
  EXPECT_EQ(internal->performed.load(), 1);
  CFHold<CFStringRef> other(Str("other"));
  internal->Signal();
  // A source of another mode is not run.
  EXPECT_EQ(CFRunLoopRunInMode(other, 0.05, true), kCFRunLoopRunFinished);
  EXPECT_EQ(internal->performed.load(), 1);
  CFRunLoopRemoveSource(CFRunLoopGetCurrent(), AsRef(internal), mode);
  internal->Release();
}

TEST(RuntimeRunLoops, ASourceWithAClosedDescriptorIsNotPerformed) {
  class ClosedDescriptor final : public cfrt::Source {
   public:
    explicit ClosedDescriptor(int fd) : fd_(fd) {}
    void Prepare(int* descriptor, short* events) override {
      ++prepared;
      *descriptor = fd_;
      *events = POLLIN;
    }
    bool Perform(short) override {
      ++performed;
      return true;
    }
    int prepared = 0;
    int performed = 0;

   private:
    int fd_;
  };
  // Fetching the loop before the pipe is made matters: a loop created later could be given the
  // number just closed, and the source would then name a live descriptor.
  CFRunLoopRef loop = CFRunLoopGetCurrent();  // its own descriptor first
  CFHold<CFStringRef> mode(Str("sockwell"));
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  close(fds[1]);
  auto* source = new ClosedDescriptor(fds[0]);
  CFRunLoopAddSource(loop, AsRef(source), mode);
  // The result is a time-out and not finished because the source is still in the mode, even though
  // it can no longer become ready.
  EXPECT_EQ(CFRunLoopRunInMode(mode, 0.1, true), kCFRunLoopRunTimedOut);
  EXPECT_EQ(source->performed, 0);
  // Asked once more at most before the run stopped waiting on it.
  EXPECT_LE(source->prepared, 3);
  CFRunLoopRemoveSource(CFRunLoopGetCurrent(), AsRef(source), mode);
  source->Release();
}

TEST(RuntimeRunLoops, CurrentModeIsKnownInsideARun) {
  class ModeProbe final : public cfrt::Source {
   public:
    bool Perform(short) override {
      // The copy returns a reference of its own, which has to be released inside the callout.
      CFStringRef mode = CFRunLoopCopyCurrentMode(CFRunLoopGetCurrent());
      seen = TextOf(mode);
      CFRelease(mode);
      return true;
    }
    std::string seen;
  };
  auto* probe = new ModeProbe();
  CFHold<CFStringRef> mode(Str("sockwell"));
  CFRunLoopAddSource(CFRunLoopGetCurrent(), AsRef(probe), mode);
  probe->Signal();
  EXPECT_EQ(CFRunLoopRunInMode(mode, 1.0, true), kCFRunLoopRunHandledSource);
  EXPECT_EQ(probe->seen, "sockwell");
  // Outside a run there is no current mode, so the copy gives null and there is nothing to
  // release.
  EXPECT_EQ(CFRunLoopCopyCurrentMode(CFRunLoopGetCurrent()), nullptr);
  CFRunLoopRemoveSource(CFRunLoopGetCurrent(), AsRef(probe), mode);
  probe->Release();
}

}  // namespace
