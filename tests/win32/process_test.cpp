// Ending a host process, and unloading the library, while the engine runs: each case runs in a
// child process of its own (quorvel_win32_child), whose exit status is checked.
#include "child_protocol.h"
#include "desktop_fixture.h"

#include <string>

namespace quorvel::win32test {
namespace {

namespace child = quorvel::win32test::child;

// How long a child may take at most; it normally ends within a second or two.
constexpr DWORD kChildPatienceMs = 30000;

struct ChildOutcome {
  bool started = false;
  bool ended = false;  // within the patience; a child that did not is terminated
  DWORD status = 0;
};

ChildOutcome RunChild(const wchar_t* mode) {
  ChildOutcome outcome;
  const std::wstring program = ProgramFolder() + L"quorvel_win32_child.exe";
  std::wstring commandLine = L"\"" + program + L"\" " + mode;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                     nullptr, &startup, &process) == 0) {
    return outcome;
  }
  outcome.started = true;
  CloseHandle(process.hThread);
  outcome.ended = WaitForSingleObject(process.hProcess, kChildPatienceMs) == WAIT_OBJECT_0;
  if (outcome.ended) {
    GetExitCodeProcess(process.hProcess, &outcome.status);
  } else {
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, kChildPatienceMs);
  }
  CloseHandle(process.hProcess);
  return outcome;
}

// Success when the child ended by itself with `expected`.
::testing::AssertionResult EndedWith(const ChildOutcome& outcome, DWORD expected) {
  if (!outcome.started)
    return ::testing::AssertionFailure()
           << "the child could not be started, error " << GetLastError();
  if (!outcome.ended)
    return ::testing::AssertionFailure()
           << "the child did not end within " << kChildPatienceMs / 1000 << " s";
  if (outcome.status != expected)
    return ::testing::AssertionFailure()
           << "the child ended with status " << outcome.status << ", expected " << expected
           << " (child_protocol.h names the failure statuses)";
  return ::testing::AssertionSuccess();
}

TEST(Win32Process, ReturningFromMainWithAGlideInFlightEndsWithTheProgramsOwnStatus) {
  EXPECT_TRUE(EndedWith(RunChild(child::kReturnWhileGliding), child::kReturnStatus));
}

TEST(Win32Process, ExitProcessWithAGlideInFlightEndsWithItsOwnStatus) {
  EXPECT_TRUE(EndedWith(RunChild(child::kExitProcessWhileGliding), child::kExitStatus));
}

TEST(Win32Process, FreeLibraryWhileRunningKeepsTheLibraryAndTheEngineAndTheProcessEndsWith0) {
  EXPECT_TRUE(EndedWith(RunChild(child::kUnloadWhileRunning), 0));
}

TEST(Win32Process, FreeLibraryAfterAStopUnloadsTheLibraryAndNothingArrivesAfterwards) {
  EXPECT_TRUE(EndedWith(RunChild(child::kUnloadAfterStop), 0));
}

}  // namespace
}  // namespace quorvel::win32test
