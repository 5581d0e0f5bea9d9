// The base of the end-to-end tests that run quorvel-host.exe as a process of its own (the one
// unpacked from the Windows package, or the one an installer installed), and the wheel as such a
// test turns it.
#pragma once

#include "desktop_fixture.h"
#include "host_launch.h"

#include <string>
#include <utility>

namespace quorvel::win32test {

// The wheel as a user turns it: one SendInput record of `delta` (120 a notch).
void SendWheel(int delta, bool horizontal = false);

// Around each test no quorvel-host of this session runs, and the named hook-ready event exists,
// reset, so that a wait on it sees the hook of the host the test starts. Each test has a scratch
// folder of its own: `scratch` (below the test programs' folder) + "Suite.Test\". After a failed
// test the host's standard error and output are shown.
class HostProcessTest : public DesktopTest {
 protected:
  explicit HostProcessTest(std::wstring scratch) : scratch_(std::move(scratch)) {}
  void SetUp() override;
  void TearDown() override;

  HostProcess host_;
  HANDLE ready_ = nullptr;
  std::wstring work_;  // this test's scratch folder, with a trailing backslash

 private:
  std::wstring scratch_;
};

}  // namespace quorvel::win32test
