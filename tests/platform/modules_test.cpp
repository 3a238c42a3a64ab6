#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/blocks.h"
#include "platform/fault_injection.h"
#include "platform/modules.h"
#include "platform/resources.h"
#include "platform/socket_wait.h"
#include "platform/sockets.h"
#include "platform/threads.h"
#include "tests/support/test_system.h"

namespace {

// Releases a lock the test library took on this thread, which the analysis
// cannot follow through the library's function pointer.
void LeaveLockTakenElsewhere(plat::SpinLock& lock) SOCK_NO_THREAD_SAFETY_ANALYSIS { lock.Leave(); }

class PlatformModules : public testing::Test {
 protected:
  void SetUp() override {
    module_ = plat::LoadModule(PLATFORM_TEST_MODULE);
    ASSERT_NE(module_, nullptr) << plat::LastModuleError();
  }
  void TearDown() override { plat::UnloadModule(module_); }
  plat::ModuleHandle module_ = nullptr;
};

TEST_F(PlatformModules, SymbolsAndOwnHandleAreFound) {
  using Answer = int (*)();
  auto answer = reinterpret_cast<Answer>(plat::FindSymbol(module_, "TestModuleAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(plat::FindSymbol(module_, "NoSuchSymbol"), nullptr);
  EXPECT_FALSE(plat::LastModuleError().empty());

  // A library finds its own handle from one of its addresses, and reads its
  // resources through it.
  plat::ModuleHandle self = plat::ModuleOfAddress(reinterpret_cast<const void*>(answer));
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(plat::FindSymbol(self, "TestModuleAnswer"), reinterpret_cast<void*>(answer));
  char16_t text[32];
  EXPECT_EQ(plat::LoadStringResource(self, 1, text, 32), 11);
  EXPECT_EQ(plat::GetPlatformFamily(), plat::PlatformFamily::WindowsNT);
}

// A library and its host share the process's sockets, blocks, faults, last
// errors and thread numbers, whichever copy of the layer each reaches them
// through (on Windows every DLL has its own).
TEST_F(PlatformModules, ALibrarySharesTheProcesssSocketsBlocksAndThreadState) {
  auto send = reinterpret_cast<int32_t (*)(int32_t, const char*)>(plat::FindSymbol(module_, "TestModuleSend"));
  auto close = reinterpret_cast<int32_t (*)(int32_t)>(plat::FindSymbol(module_, "TestModuleClose"));
  auto alloc = reinterpret_cast<plat::BlockHandle (*)(uint32_t)>(plat::FindSymbol(module_, "TestModuleAllocBlock"));
  auto number = reinterpret_cast<int32_t (*)()>(plat::FindSymbol(module_, "TestModuleThreadNumber"));
  auto takeLock = reinterpret_cast<void (*)(plat::SpinLock*)>(plat::FindSymbol(module_, "TestModuleTakeLock"));
  ASSERT_TRUE(send && close && alloc && number && takeLock);

  // A socket of the program is the library's too, and its close here is
  // seen there.
  plat::SocketHandle listener = plat::OpenSocket(plat::SocketType::Stream);
  ASSERT_EQ(plat::BindSocket(listener, plat::MakeSocketAddress(0x7F000001, 0)), 0);
  ASSERT_EQ(plat::ListenSocket(listener, 4), 0);
  plat::SocketAddress local;
  ASSERT_EQ(plat::GetLocalAddress(listener, &local), 0);
  plat::SocketHandle client = plat::OpenSocket(plat::SocketType::Stream);
  ASSERT_EQ(plat::ConnectSocket(client, local), 0) << plat::LastSocketError();
  plat::SocketHandle server = plat::AcceptSocket(listener, nullptr);
  ASSERT_NE(server, plat::kInvalidSocket);
  ASSERT_EQ(plat::SetSocketOption(server, plat::SocketOption::ReceiveTimeout, 30000), 0);
  EXPECT_EQ(send(client, "ping"), 4);
  char text[8] = {};
  EXPECT_EQ(plat::RecvSocket(server, text, 4, 0), 4);
  EXPECT_STREQ(text, "ping");
  EXPECT_EQ(close(client), 0);
  EXPECT_EQ(plat::CloseSocket(client), plat::kSocketError);
  // The library's failure is the calling thread's last error here.
  EXPECT_EQ(send(client, "gone"), plat::kSocketError);
  EXPECT_EQ(plat::LastSocketError(), plat::kNotSocket);
  plat::CloseSocket(server);
  plat::CloseSocket(listener);
  EXPECT_EQ(plat::LiveSocketCount(), 0);

  // Its blocks are counted and freed here; a fault armed here fails there.
  const int64_t blocks = plat::LiveBlockCount();
  plat::BlockHandle block = alloc(16);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(plat::LiveBlockCount(), blocks + 1);
  EXPECT_EQ(plat::BlockSize(block), 16u);
  plat::FreeBlock(block);
  EXPECT_EQ(plat::LiveBlockCount(), blocks);
  plat::faults::FailNthAllocation(1);
  EXPECT_EQ(alloc(16), nullptr);
  plat::faults::ResetFaults();

  // The thread has one number, so a spin lock taken there is held here.
  EXPECT_EQ(number(), plat::CurrentThreadNumber());
  plat::SpinLock lock;
  takeLock(&lock);
  EXPECT_EQ(lock.Holder(), plat::CurrentThreadNumber());
  LeaveLockTakenElsewhere(lock);
}

// Threads that start and end together take and give back their numbers
// under one lock, some through the library's copy of the layer and some
// through the program's: a waiter on either side is woken by a release on
// the other (waits on the lock are kept by its address, the same for all).
TEST_F(PlatformModules, ThreadsOfTheLibraryAndTheProgramShareTheNumbersLock) {
  auto number = reinterpret_cast<int32_t (*)()>(plat::FindSymbol(module_, "TestModuleThreadNumber"));
  ASSERT_NE(number, nullptr);
  static int32_t (*libraryNumber)() = nullptr;
  libraryNumber = number;
  static std::atomic<int> mismatches{0};
  plat::ThreadHandle rounds = plat::StartThread(
      [](void*) {
        constexpr int kRounds = 40, kThreads = 16;
        for (int round = 0; round < kRounds; ++round) {
          std::vector<std::thread> threads;
          for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t] {
              // Half take their number through the library first.
              const int32_t first = t % 2 == 0 ? libraryNumber() : plat::CurrentThreadNumber();
              const int32_t second = t % 2 == 0 ? plat::CurrentThreadNumber() : libraryNumber();
              if (first != second || first == 0) ++mismatches;
            });
          }
          for (std::thread& thread : threads) thread.join();
        }
      },
      nullptr);
  ASSERT_NE(rounds, nullptr);
  // A lost wake would leave a thread waiting for good.
  EXPECT_TRUE(plat::WaitForThread(rounds, 60000));
  plat::CloseThread(rounds);
  EXPECT_EQ(mismatches.load(), 0);
}

TEST_F(PlatformModules, MissingModuleReportsAReason) {
  EXPECT_EQ(plat::LoadModule("/nonexistent/libnothing.so"), nullptr);
  EXPECT_FALSE(plat::LastModuleError().empty());
}

// The reason of a failure is the calling thread's: another thread's failure
// leaves it as it is, and a thread that has had none reads an empty one.
TEST(PlatformModuleErrors, EachThreadKeepsItsOwnReason) {
  ASSERT_EQ(plat::LoadModule("/nonexistent/libnothing.so"), nullptr);
  const std::string mine = plat::LastModuleError();
  ASSERT_FALSE(mine.empty());
  struct Seen {
    std::string before, after;
  } seen;
  plat::ThreadHandle other = plat::StartThread(
      [](void* argument) {
        auto* seen = static_cast<Seen*>(argument);
        seen->before = plat::LastModuleError();
        (void)plat::FindSymbol(plat::ModuleOfAddress(reinterpret_cast<const void*>(&plat::LastModuleError)),
                               "NoSuchSymbol");
        seen->after = plat::LastModuleError();
      },
      &seen);
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(plat::WaitForThread(other, 60000));
  plat::CloseThread(other);
  EXPECT_EQ(seen.before, "");
  EXPECT_FALSE(seen.after.empty());
  EXPECT_NE(seen.after, mine);
  EXPECT_EQ(plat::LastModuleError(), mine);
}

// A failure inside a library is the thread's last one for its host too, as
// a socket error is (on Windows each has its own copy of the layer).
TEST_F(PlatformModules, ALibrarysFailureIsTheThreadsLastReasonEverywhere) {
  auto failLookUp = reinterpret_cast<void (*)(char*, size_t)>(plat::FindSymbol(module_, "TestModuleFailLookUp"));
  ASSERT_NE(failLookUp, nullptr);
  ASSERT_EQ(plat::LoadModule("/nonexistent/libnothing.so"), nullptr);
  const std::string before = plat::LastModuleError();
  char reason[plat::kMaxModuleErrorLength + 1] = {};
  failLookUp(reason, sizeof reason);
  EXPECT_NE(std::string(reason), "");
  EXPECT_NE(std::string(reason), before);
  EXPECT_EQ(plat::LastModuleError(), reason);
}

// The reason is kept in a fixed room: a longer one is cut, never inside a
// character (the reasons are UTF-8; library text is Latin-1).
TEST(PlatformModuleErrors, AReasonLongerThanItsRoomIsCutBetweenCharacters) {
  constexpr size_t kMax = plat::kMaxModuleErrorLength;
  struct {
    const char* label;
    size_t asciiBefore;  // characters of the name before one 'é'
    size_t kept;         // bytes of the UTF-8 path the reason keeps
  } const cases[] = {
      {"ASCII only", 3 * kMax, kMax},
      {"two-byte character across the cut", kMax - 1 - std::strlen("/nonexistent/"), kMax - 1},
      {"two-byte character just before the cut", kMax - 2 - std::strlen("/nonexistent/"), kMax},
  };
  for (const auto& c : cases) {
    const std::string latin1 = "/nonexistent/" + std::string(c.asciiBefore, 'a') + "\xE9" + std::string(kMax, 'b');
    EXPECT_EQ(plat::LoadModule(latin1.c_str()), nullptr) << c.label;
    const std::string reason = plat::LastModuleError();
    EXPECT_FALSE(reason.empty()) << c.label;
    EXPECT_LE(reason.size(), kMax) << c.label;
#ifndef _WIN32
    // The system's reason starts with the path it was given, in UTF-8.
    const std::string utf8 = "/nonexistent/" + std::string(c.asciiBefore, 'a') + "\xC3\xA9" + std::string(kMax, 'b');
    EXPECT_EQ(reason.size(), c.kept) << c.label;
    EXPECT_EQ(reason.compare(0, std::string::npos, utf8, 0, c.kept), 0) << c.label;
#endif
  }
}

#ifndef _WIN32
// A copy of the test module in a folder of the test's own, with the modes a
// case gives to the folder and the file.
struct ResidentCase {
  const char* label;
  mode_t folderMode;
  mode_t fileMode;
  plat::ModuleRefusal refusal;
};

const ResidentCase kResidentCases[] = {
    {"owner-only folder and file", 0755, 0644, plat::ModuleRefusal::None},
    {"group-writable file", 0755, 0664, plat::ModuleRefusal::WritableByOthers},
    {"world-writable file", 0755, 0646, plat::ModuleRefusal::WritableByOthers},
    {"world-writable folder", 0777, 0644, plat::ModuleRefusal::WritableByOthers},
    {"sticky world-writable folder", 01777, 0644, plat::ModuleRefusal::WritableByOthers},
    {"group-writable folder", 0775, 0644, plat::ModuleRefusal::WritableByOthers},
};

TEST(PlatformResidentModules, RefusesWhatOthersCanWriteAndKeepsWhatItLoads) {
  for (const ResidentCase& c : kResidentCases) {
    char pattern[] = "/tmp/sockwell-module-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path folder = pattern;
    const std::filesystem::path file = folder / "Library.dll";
    std::filesystem::copy_file(PLATFORM_TEST_MODULE, file);
    ASSERT_EQ(chmod(file.c_str(), c.fileMode), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);
    plat::ModuleRefusal refusal = plat::ModuleRefusal::LoadFailed;
    plat::ModuleHandle module = plat::LoadResidentModule(file.c_str(), &refusal);
    EXPECT_EQ(refusal, c.refusal) << c.label;
    if (c.refusal == plat::ModuleRefusal::None) {
      ASSERT_NE(module, nullptr) << c.label << ": " << plat::LastModuleError();
      auto answer = reinterpret_cast<int (*)()>(plat::FindSymbol(module, "TestModuleAnswer"));
      ASSERT_NE(answer, nullptr);
      // Given back, the library stays: its code still answers.
      plat::UnloadModule(module);
      EXPECT_EQ(answer(), 42) << c.label;
      EXPECT_NE(plat::ModuleOfAddress(reinterpret_cast<const void*>(answer)), nullptr) << c.label;
    } else {
      EXPECT_EQ(module, nullptr) << c.label;
      EXPECT_FALSE(plat::LastModuleError().empty()) << c.label;
    }
    std::filesystem::remove_all(folder);
  }
}

TEST(PlatformResidentModules, LoadsOnlyByFullPath) {
  struct {
    const char* label;
    const char* path;
    plat::ModuleRefusal refusal;
  } const cases[] = {
      {"bare name a search path would answer", "libc.so.6", plat::ModuleRefusal::NotFullPath},
      {"relative folder", "lib/Library.dll", plat::ModuleRefusal::NotFullPath},
      {"backslash-joined name", "\\tmp\\Library.dll", plat::ModuleRefusal::NotFullPath},
      {"empty", "", plat::ModuleRefusal::NotFullPath},
      {"missing file", "/nonexistent/Library.dll", plat::ModuleRefusal::NoFile},
      {"a folder, not a file", "/tmp", plat::ModuleRefusal::NoFile},
  };
  for (const auto& c : cases) {
    plat::ModuleRefusal refusal = plat::ModuleRefusal::None;
    EXPECT_EQ(plat::LoadResidentModule(c.path, &refusal), nullptr) << c.label;
    EXPECT_EQ(refusal, c.refusal) << c.label;
  }
  EXPECT_EQ(plat::LoadResidentModule(nullptr), nullptr);
}

#else

// Windows: a full path names a drive ("C:\\" or "C:/") or a share
// ("\\\\server\\share"); who may write the file is not checked there.
TEST(PlatformResidentModules, LoadsOnlyByFullPathAndKeepsWhatItLoads) {
  struct {
    const char* label;
    const char* path;
    plat::ModuleRefusal refusal;
  } const cases[] = {
      {"bare name a search path would answer", "kernel32.dll", plat::ModuleRefusal::NotFullPath},
      {"relative folder", "lib\\Library.dll", plat::ModuleRefusal::NotFullPath},
      {"drive-relative path", "C:Library.dll", plat::ModuleRefusal::NotFullPath},
      {"root of the current drive", "\\Windows\\Library.dll", plat::ModuleRefusal::NotFullPath},
      {"empty", "", plat::ModuleRefusal::NotFullPath},
      {"missing file", "C:\\nonexistent\\Library.dll", plat::ModuleRefusal::NoFile},
      {"a folder, not a file", "C:\\Windows", plat::ModuleRefusal::NoFile},
  };
  for (const auto& c : cases) {
    plat::ModuleRefusal refusal = plat::ModuleRefusal::None;
    EXPECT_EQ(plat::LoadResidentModule(c.path, &refusal), nullptr) << c.label;
    EXPECT_EQ(refusal, c.refusal) << c.label;
  }
  EXPECT_EQ(plat::LoadResidentModule(nullptr), nullptr);

  plat::ModuleRefusal refusal = plat::ModuleRefusal::LoadFailed;
  // The build names the module from the root of the current drive: the
  // system makes it full.
  const std::string full = std::filesystem::absolute(PLATFORM_TEST_MODULE).string();
  plat::ModuleHandle module = plat::LoadResidentModule(full.c_str(), &refusal);
  EXPECT_EQ(refusal, plat::ModuleRefusal::None);
  ASSERT_NE(module, nullptr) << plat::LastModuleError();
  auto answer = reinterpret_cast<int (*)()>(plat::FindSymbol(module, "TestModuleAnswer"));
  ASSERT_NE(answer, nullptr);
  // Given back, the library stays: its code still answers.
  plat::UnloadModule(module);
  EXPECT_EQ(answer(), 42);
  EXPECT_NE(plat::ModuleOfAddress(reinterpret_cast<const void*>(answer)), nullptr);
}

// Windows: a copy of the test module in a folder of the test's own, with a
// broad group given the right to write the folder or the file by an entry
// of its security descriptor.
struct ResidentCase {
  const char* label;
  bool grant;
  bool onFolder;
  testsupport::BroadGroup group;
  plat::ModuleRefusal refusal;
};

// Runs the cases; the labels of those whose entry the system did not keep.
std::string RunResidentCases(const ResidentCase* cases, size_t count) {
  std::string notKept;
  for (const ResidentCase& c : std::span(cases, count)) {
    const std::string folder = testsupport::MakeTemporaryFolder("sockwell-module-");
    EXPECT_FALSE(folder.empty());
    if (folder.empty()) break;
    const std::string file = folder + "\\Library.dll";
    std::filesystem::copy_file(PLATFORM_TEST_MODULE, file);
    if (c.grant && !testsupport::LetGroupWrite(c.onFolder ? folder : file, c.group)) {
      notKept += std::string(notKept.empty() ? "" : ", ") + c.label;
      testsupport::RemoveFolder(folder);
      continue;
    }
    plat::ModuleRefusal refusal = plat::ModuleRefusal::LoadFailed;
    plat::ModuleHandle module = plat::LoadResidentModule(file.c_str(), &refusal);
    EXPECT_EQ(refusal, c.refusal) << c.label << ": " << plat::LastModuleError();
    if (c.refusal == plat::ModuleRefusal::None) {
      EXPECT_NE(module, nullptr) << c.label << ": " << plat::LastModuleError();
      if (module == nullptr) continue;
      EXPECT_NE(plat::FindSymbol(module, "TestModuleAnswer"), nullptr) << c.label;
      // The module stays mapped for the life of the process, and its file
      // with it.
      plat::UnloadModule(module);
    } else {
      EXPECT_EQ(module, nullptr) << c.label;
      EXPECT_FALSE(plat::LastModuleError().empty()) << c.label;
      testsupport::RemoveFolder(folder);
    }
  }
  return notKept;
}

TEST(PlatformResidentModules, RefusesWhatEveryoneCanWrite) {
  using testsupport::BroadGroup;
  const ResidentCase cases[] = {
      {"folder and file of the owner", false, false, BroadGroup::Everyone, plat::ModuleRefusal::None},
      {"file Everyone may write", true, false, BroadGroup::Everyone, plat::ModuleRefusal::WritableByOthers},
      {"folder Everyone may write", true, true, BroadGroup::Everyone, plat::ModuleRefusal::WritableByOthers},
  };
  EXPECT_EQ(RunResidentCases(cases, std::size(cases)), "") << "entries the system did not keep";
}

TEST(PlatformResidentModules, RefusesWhatAllUsersCanWrite) {
  using testsupport::BroadGroup;
  const ResidentCase cases[] = {
      {"file Users may write", true, false, BroadGroup::Users, plat::ModuleRefusal::WritableByOthers},
      {"folder Authenticated Users may write", true, true, BroadGroup::AuthenticatedUsers,
       plat::ModuleRefusal::WritableByOthers},
  };
  const std::string notKept = RunResidentCases(cases, std::size(cases));
  if (!notKept.empty() && testsupport::RunningUnderWine())
    GTEST_SKIP() << "Wine keeps no entry its Unix mode cannot say (a group's write but Everyone's); not checked: "
                 << notKept;
  EXPECT_EQ(notKept, "") << "entries the system did not keep";
}
#endif

struct StringCase {
  const char* label;
  uint32_t id;
  int32_t capacity;
  int32_t copied;
  std::u16string text;
};

const StringCase kStringCases[] = {
    {"whole", 50, 64, 25, u"TCP.Example(a,b):00000001"},
    {"exact fit", 1, 12, 11, u"Test module"},
    {"truncated", 1, 5, 4, u"Test"},
    {"room for the NUL only", 1, 1, 0, u""},
    {"empty string", 51, 8, 0, u""},
    {"missing id", 99, 8, 0, u""},
};

TEST_F(PlatformModules, StringResourcesCopyAtMostCapacityLessOne) {
  for (const StringCase& c : kStringCases) {
    char16_t buffer[70];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    EXPECT_EQ(plat::LoadStringResource(module_, c.id, buffer, c.capacity), c.copied) << c.label;
    EXPECT_EQ(std::u16string(buffer), c.text) << c.label;
    EXPECT_EQ(buffer[c.capacity], u'#') << c.label << ": wrote past the capacity";
  }
  char16_t untouched = u'#';
  EXPECT_EQ(plat::LoadStringResource(module_, 1, &untouched, 0), 0);
  EXPECT_EQ(untouched, u'#');
}

TEST_F(PlatformModules, DataResourcesAreFoundByName) {
  const void* data = nullptr;
  uint32_t size = 0;
  ASSERT_TRUE(plat::FindDataResource(module_, "Q7INF", &data, &size));
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(std::memcmp(data, "Q7", 2), 0);
  EXPECT_FALSE(plat::FindDataResource(module_, "NOPE", &data, &size));
}

}  // namespace
