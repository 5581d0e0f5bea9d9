/*
 * Prepares and clears the desktop around a test that starts a host process, and injects wheel
 * input. Setup ends stray hosts before it creates the event, and teardown prints a failed test's
 * output, then kills the host.
 */
#include "host_fixture.h"

#include "host/host_protocol.h"

#include <iostream>

namespace quorvel::win32test {

void SendWheel(int delta, bool horizontal) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.mouseData = static_cast<DWORD>(delta);
  input.mi.dwFlags = horizontal ? MOUSEEVENTF_HWHEEL : MOUSEEVENTF_WHEEL;
  SendInput(1, &input, static_cast<int>(sizeof input));
}

void HostProcessTest::SetUp() {
  DesktopTest::SetUp();
  // A fatal assertion leaves only the function it is in, so a failed base setup has to be checked
  // for here.
  if (HasFatalFailure()) return;
  // A host left over by an earlier program that did not get to end it.
  EndRunningHosts();
  ready_ = CreateEventW(nullptr, TRUE, FALSE, host::kHookReadyEventName);
  ASSERT_NE(ready_, nullptr) << "cannot create the hook-ready event, error " << GetLastError();
  // Creating a named event that already exists opens it in its current state, which may still be
  // set.
  ResetEvent(ready_);
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(test->test_suite_name()) + "." + test->name();
  work_ = ProgramFolder() + scratch_ + std::wstring(name.begin(), name.end()) + L"\\";
  ASSERT_TRUE(MakeFolders(work_)) << "cannot make the test's folder";
}

void HostProcessTest::TearDown() {
  if (HasFailure()) {
    std::cerr << "quorvel-host's standard error:\n" << host_.ErrorOutput() << "\n";
    std::cerr << "quorvel-host's standard output:\n" << host_.StandardOutput() << "\n";
  }
  host_.Kill();
  EndRunningHosts();
  if (ready_ != nullptr) CloseHandle(ready_);
  ready_ = nullptr;
  DesktopTest::TearDown();
}

}  // namespace quorvel::win32test
