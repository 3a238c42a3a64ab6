// What the tests need of the system they run on, the same on Linux and on
// Windows (where they run under Wine): the environment, temporary folders,
// files by their system name, thread ids and whether a thread is parked,
// and the time zone. Implemented in system_posix.cpp and system_win32.cpp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

void SetEnvironment(const std::string& name, const std::string& value);
void UnsetEnvironment(const std::string& name);

// A new empty folder under the system's temporary folder, its name starting
// with `prefix`; its path with '/' or '\' as the system writes it. Empty on
// failure.
std::string MakeTemporaryFolder(const std::string& prefix);
// Removes a folder and everything in it; quiet when it is gone.
void RemoveFolder(const std::string& path);
// The separator of the system's paths.
char PathSeparator();

// Opens a file by its system name given in UTF-8 (what another program of
// the system sees), with the fopen modes.
std::FILE* OpenBySystemName(const std::string& utf8Path, const char* mode);

// The system's id of the calling thread.
uint64_t CurrentThreadId();
// True when the thread is asleep in the system: for the threads of these
// tests, parked in a wait. Best effort where the system cannot tell (the
// thread then counts as asleep once it has used no processor time for a
// while); a test only uses it to make itself stronger, never for its
// outcome.
bool IsThreadAsleep(uint64_t threadId);

// A write to a closed connection would end the process by its signal from
// here on, as in a program that never asked otherwise (SIGPIPE's default;
// Windows has no such signal).
void DefaultBrokenPipeSignal();

// Local time is UTC from here on, for the calendar tests.
void UseUtcTimeZone();
// Local time follows the POSIX TZ text `zone` ("ABC+01:30:00") from here
// on, for the libraries in the process too; ResetTimeZone goes back to the
// system's.
void SetTimeZone(const std::string& zone);
void ResetTimeZone();
// The broken-down local time of a calendar time.
std::tm LocalTimeOf(int64_t calendarTime);

// The processor time the process has used, in milliseconds.
double ProcessCpuMilliseconds();

// True when a write to a closed connection ends in an error rather than
// the program (SIGPIPE ignored; always so on Windows, which has no such
// signal).
bool BrokenPipeSignalIgnored();

// Runs a program of ours with `arguments`, its standard error thrown away;
// its exit status (-1 when it did not exit) and standard output.
std::pair<int, std::string> RunProgram(const std::string& program, const std::vector<std::string>& arguments);

// Writes a text value under HKEY_LOCAL_MACHINE, making the key; removes
// the key with everything in it. False where the system has no registry.
bool WriteRegistryText(const std::string& key, const std::string& valueName, const std::string& value);
bool RemoveRegistryKey(const std::string& key);

// Windows: gives a broad group the right to write, add to and delete the
// file or folder `utf8Path`, by an entry added to its security descriptor;
// true when the descriptor read back holds it (Wine keeps only what maps to
// the Unix mode: Everyone's write). False where the system has no such
// descriptors.
enum class BroadGroup { Everyone, Users, AuthenticatedUsers };
bool LetGroupWrite(const std::string& utf8Path, BroadGroup group);
// The handles (descriptors) the process has open, for checks that a test
// leaves none behind; its threads, for checks that none is left running.
size_t OpenHandleCount();
int ProcessThreadCount();
// The handles of the process open on the file at `path`. Where the system
// cannot tell which file a handle is on (Windows), 1 while any handle is
// open on it (a share-nothing open of it fails) and 0 otherwise.
int OpenHandlesOnFile(const std::string& path);
// The system's id of this process.
uint32_t CurrentProcessId();

// True on Windows (and under Wine), where some services are the system's
// own rather than the layer's (a message box without presenter).
bool RunningOnWindows();

// True when the tests run under Wine rather than on Windows or Linux: a
// test of a Windows behaviour Wine lacks is skipped with its reason.
bool RunningUnderWine();

}  // namespace testsupport
