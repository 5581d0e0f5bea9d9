// quorvel-host.exe from the unpacked Windows package, as a user runs it: started as a separate
// process with a settings file under --quiet, fed plain wheel input with SendInput, and judged by
// what recording windows of this process receive. The host's standard error goes to a file that
// the tests read for its reports.
#include "child_protocol.h"
#include "desktop_fixture.h"
#include "host/app_win32.h"
#include "host/config_win32.h"
#include "host/hook_watch.h"
#include "host/host_protocol.h"
#include "host/passthrough.h"
#include "host/settings_window_win32.h"
#include "host/tray_win32.h"
#include "host_fixture.h"
#include "host_launch.h"
#include "settings/settings.h"

// GDI+ for the screenshot; its headers want min and max where NOMINMAX took them away.
#include <algorithm>
namespace Gdiplus {
using std::max;
using std::min;
}  // namespace Gdiplus
#include <objidl.h>
// objidl.h first: the lean windows.h leaves out what GDI+ needs.
#include <gdiplus.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quorvel::win32test {
namespace {

namespace protocol = quorvel::host;
namespace child = quorvel::win32test::child;

// How long the host may take to install its hook, and to end after a command.
constexpr DWORD kHostStartPatienceMs = 20000;
// How long a settings edit may take to be reported (the host looks every 250 ms and acts once
// the file has held still for one more look).
constexpr DWORD kReloadPatienceMs = 5000;
// How long the tests wait after the host is up before they send input. The host adds its
// notification-area icon before it announces the hook, but Wine's shell shows the icon's window
// a little later, and showing it resynchronises the modifier keys with the X server, which would
// release a Ctrl held then.
constexpr DWORD kStartSettleMs = 500;
// How long with no wheel message before a passed-through original is known to be alone.
constexpr DWORD kPassThroughQuietMs = 300;

constexpr const wchar_t* kOrdinaryClass = L"QuorvelE2EOrdinary";
constexpr const wchar_t* kInnerClass = L"QuorvelE2EInner";
constexpr const wchar_t* kExcludedClass = L"QuorvelE2EExcluded";

// The unpacked package (see unpack_package.cmake).
std::wstring PackageBin() {
  return ProgramFolder() + L"host-e2e\\package\\bin\\";
}
std::wstring HostProgram() {
  return PackageBin() + L"quorvel-host.exe";
}

// This test program's file name, as Windows gives it.
std::string OwnProgram() {
  std::wstring path(MAX_PATH, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), MAX_PATH));
  return Utf8(path.substr(path.find_last_of(L"\\/") + 1));
}

// A window of another program (quorvel_win32_child other-program), which writes each wheel
// amount it receives to its standard output.
class OtherProgram {
 public:
  static constexpr const char* kName = "quorvel_win32_child.exe";

  ~OtherProgram() { Close(); }

  // Starts it and waits until its window is there.
  ::testing::AssertionResult Start(const std::wstring& folder) {
    if (!process_.Start(ProgramFolder() + L"quorvel_win32_child.exe", child::kOtherProgram,
                        folder + L"other-program.log", folder))
      return ::testing::AssertionFailure() << process_.LastError();
    if (!PumpUntil([this] { return process_.StandardOutput().rfind("ready\n", 0) == 0; },
                   kPatienceMs))
      return ::testing::AssertionFailure() << "the other program's window never came";
    return ::testing::AssertionSuccess();
  }

  // The middle of its window.
  static POINT Centre() {
    const RECT& r = child::kOtherProgramRect;
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }

  // The wheel amounts its window received so far, in order.
  std::vector<int> Amounts() const {
    std::vector<int> amounts;
    std::istringstream lines(process_.StandardOutput());
    std::string word;
    int amount = 0;
    while (lines >> word) {
      if (word == "wheel" && lines >> amount) amounts.push_back(amount);
    }
    return amounts;
  }
  int Sum() const {
    int sum = 0;
    for (const int amount : Amounts()) sum += amount;
    return sum;
  }

  // Pumps until the sum has come within one unit of `units`, then until nothing has arrived for
  // 300 ms; returns the sum.
  int WaitForSum(int units) const {
    PumpUntil([&] { return std::abs(Sum() - units) <= 1; }, kPatienceMs);
    PumpUntilQuietCount([this] { return Amounts().size(); });
    return Sum();
  }

  void Close() {
    const HWND window = FindWindowW(child::kOtherProgramClass, nullptr);
    if (window != nullptr) PostMessageW(window, WM_CLOSE, 0, 0);
    DWORD status = 0;
    if (!process_.WaitForExit(5000, status)) process_.Kill();
  }

 private:
  static void PumpUntilQuietCount(const std::function<std::size_t()>& count) {
    std::size_t last = count();
    ULONGLONG quietSince = GetTickCount64();
    const ULONGLONG start = quietSince;
    while (GetTickCount64() - quietSince < 300 && GetTickCount64() - start < kPatienceMs) {
      PumpFor(20);
      const std::size_t now = count();
      if (now != last) {
        last = now;
        quietSince = GetTickCount64();
      }
    }
  }

  HostProcess process_;
};

// One kind of wheel input over one window, and what the window must receive.
struct WheelCase {
  const char* what;
  const wchar_t* windowClass;  // the top-level window's class
  const wchar_t* childClass;   // when set, the cursor is over a child window of this class
  int delta;                   // the input's delta
  bool horizontal;
  bool ctrl;       // Ctrl is held while it is sent
  int firstDelta;  // when not 0, a delta sent just before `delta` to the same window
  bool smoothed;   // a glide of the whole distance arrives, and the original does not; else
                   // the input arrives unchanged, one message per event
};

class HostEndToEnd : public HostProcessTest {
 protected:
  HostEndToEnd() : HostProcessTest(L"host-e2e\\work\\") {}

  void SetUp() override {
    HostProcessTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NE(GetFileAttributesW(HostProgram().c_str()), INVALID_FILE_ATTRIBUTES)
        << "no unpacked package: the fixture test HostPackageUnpacked makes it";
  }

  std::wstring SettingsPath() const { return work_ + L"quorvel-host.toml"; }
  std::wstring QuietConfigArguments(const std::wstring& settings) const {
    return L"--quiet --config " + Quoted(settings);
  }

  // Writes the settings file and starts the host with it under --quiet.
  ::testing::AssertionResult StartHost(std::string_view settingsText) {
    if (!WriteWholeFile(SettingsPath(), settingsText))
      return ::testing::AssertionFailure() << "cannot write the settings file";
    return StartHostWith(QuietConfigArguments(SettingsPath()));
  }

  // Starts the host with these arguments and waits until its hook is in place.
  ::testing::AssertionResult StartHostWith(const std::wstring& arguments) {
    ResetEvent(ready_);
    if (!host_.Start(HostProgram(), arguments, work_ + L"host.log", work_))
      return ::testing::AssertionFailure() << host_.LastError();
    if (host_.WaitForEvent(ready_, kHostStartPatienceMs)) {
      PumpFor(kStartSettleMs);
      return ::testing::AssertionSuccess();
    }
    DWORD status = 0;
    if (host_.WaitForExit(0, status))
      return ::testing::AssertionFailure() << "the host ended with status " << status
                                           << " before installing its hook; its standard error:\n"
                                           << host_.ErrorOutput();
    return ::testing::AssertionFailure()
           << "the host did not install its hook within " << kHostStartPatienceMs / 1000
           << " s; its standard error:\n"
           << host_.ErrorOutput();
  }

  // Runs another quorvel-host to its end; success when it ended with `expected`. What it wrote
  // to its standard error, then to its standard output, is left in `output` when given.
  ::testing::AssertionResult RunsToStatus(const std::wstring& arguments, DWORD expected,
                                          std::string* output = nullptr) {
    HostProcess other;
    if (!other.Start(HostProgram(), arguments, work_ + L"other.log", work_))
      return ::testing::AssertionFailure() << other.LastError();
    DWORD status = 0;
    const bool ended = other.WaitForExit(kHostStartPatienceMs, status);
    const std::string written = other.ErrorOutput() + other.StandardOutput();
    if (output != nullptr) *output = written;
    if (!ended)
      return ::testing::AssertionFailure()
             << "quorvel-host " << Utf8(arguments) << " did not end within "
             << kHostStartPatienceMs / 1000 << " s; it wrote:\n"
             << written;
    if (status != expected)
      return ::testing::AssertionFailure()
             << "quorvel-host " << Utf8(arguments) << " ended with status " << status
             << ", expected " << expected << "; it wrote:\n"
             << written;
    return ::testing::AssertionSuccess();
  }

  // Waits until the host's standard error has `count` lines starting with `prefix`.
  ::testing::AssertionResult Reports(std::string_view prefix, int count) {
    const ULONGLONG start = GetTickCount64();
    for (;;) {
      const std::string log = host_.ErrorOutput();
      const int seen = CountLinesStartingWith(log, prefix);
      if (seen >= count) return ::testing::AssertionSuccess();
      if (GetTickCount64() - start >= kReloadPatienceMs)
        return ::testing::AssertionFailure()
               << "the host reported \"" << prefix << "\" " << seen << " times, expected " << count
               << "; its standard error:\n"
               << log;
      PumpFor(20);
    }
  }

  // Sends the case's input over a fresh window and checks what that window received (a glide
  // the other way when `reversed`).
  void ExpectWheel(const WheelCase& c, double distanceScale = QUORVEL_DISTANCE_SCALE_DEFAULT,
                   bool reversed = false) {
    SCOPED_TRACE(c.what);
    const HWND top = NewWindow(c.windowClass, 300, 200, 400, 300);
    ASSERT_NE(top, nullptr);
    HWND target = top;
    if (c.childClass != nullptr) {
      target = NewWindow(c.childClass, 50, 50, 200, 150, top);
      ASSERT_NE(target, nullptr);
    }
    const POINT at = c.childClass != nullptr ? POINT{450, 325} : POINT{500, 350};
    ASSERT_TRUE(MoveCursor(at.x, at.y));
    ASSERT_EQ(WindowFromPoint(at), target) << "another window lies under the cursor";
    const UINT message = c.horizontal ? WM_MOUSEHWHEEL : WM_MOUSEWHEEL;
    {
      std::optional<HeldKeys> ctrl;
      if (c.ctrl) {
        ctrl.emplace(std::vector<WORD>{VK_CONTROL});
        ASSERT_TRUE(ctrl->WaitAllDown()) << "Ctrl never went down";
      }
      if (c.firstDelta != 0) SendWheel(c.firstDelta, c.horizontal);
      SendWheel(c.delta, c.horizontal);
      // Ctrl stays down until the first message is there.
      PumpUntil([&] { return ReceivedCount(target, message) > 0; }, kPatienceMs);
    }
    const int units = NotchUnits(distanceScale) * c.delta / 120 * (reversed ? -1 : 1);
    if (c.smoothed) {
      EXPECT_TRUE(IsWholeDistance(WaitForDistance(target, message, units), units));
      EXPECT_GT(ReceivedCount(target, message), 1) << "one message: the original went through";
    } else {
      PumpUntilQuiet(ReceivedWheelCountAll, kPassThroughQuietMs);
      EXPECT_EQ(ReceivedSum(target, message), c.firstDelta + c.delta);
      EXPECT_EQ(ReceivedCount(target, message), c.firstDelta != 0 ? 2 : 1);
      if (c.ctrl) {
        for (const ReceivedMessage& m : Received(target))
          EXPECT_NE(KeyStateBits(m.wParam) & MK_CONTROL, 0u) << "Ctrl was not down at delivery";
      }
    }
    const UINT other = c.horizontal ? WM_MOUSEWHEEL : WM_MOUSEHWHEEL;
    EXPECT_EQ(ReceivedCount(target, other), 0);
    if (target != top) {
      EXPECT_EQ(ReceivedCount(top, WM_MOUSEWHEEL) + ReceivedCount(top, WM_MOUSEHWHEEL), 0);
      DestroyNow(target);
    }
    DestroyNow(top);
    // Lets the pass-through hold after a partial delta end before the next case.
    if (c.delta % 120 != 0 || c.firstDelta % 120 != 0)
      PumpFor(protocol::kHighResolutionHoldMs + 200);
  }

  // One notch over an ordinary window glides the whole distance of `distanceScale`.
  void ExpectNotchGlides(double distanceScale) {
    SCOPED_TRACE("distance_scale " + std::to_string(distanceScale));
    ExpectWheel({"a notch glides", kOrdinaryClass, nullptr, 120, false, false, 0, true},
                distanceScale);
  }
  // One notch over an ordinary window arrives unchanged.
  void ExpectNotchPassesThrough() {
    ExpectWheel({"a notch passes through", kOrdinaryClass, nullptr, 120, false, false, 0, false});
  }

  // What `quorvel-host --status` wrote; a failure when it did not end with 0.
  std::string StatusNow() {
    std::string output;
    EXPECT_TRUE(RunsToStatus(L"--quiet --status", protocol::kExitOk, &output));
    return output;
  }
};

TEST_F(HostEndToEnd, WheelInputGlidesOrPassesThroughUnchanged) {
  ASSERT_TRUE(StartHost("[pass_through]\nexcluded_classes = [\"QuorvelE2EExcluded\"]\n"));
  // The partial deltas come before the glides: those then also show that the hold after a
  // partial delta ends.
  const WheelCase cases[] = {
      {"Ctrl+wheel passes through", kOrdinaryClass, nullptr, 120, false, true, 0, false},
      {"an excluded class passes through", kExcludedClass, nullptr, 120, false, false, 0, false},
      {"a child of an excluded class passes through", kExcludedClass, kOrdinaryClass, 120, false,
       false, 0, false},
      {"a delta of 30 passes through", kOrdinaryClass, nullptr, 30, false, false, 0, false},
      {"a notch right after a delta of 30 passes through", kOrdinaryClass, nullptr, 120, false,
       false, 30, false},
      {"a notch glides 780, the original swallowed", kOrdinaryClass, nullptr, 120, false, false, 0,
       true},
      {"a notch down glides -780", kOrdinaryClass, nullptr, -120, false, false, 0, true},
      {"a horizontal notch glides", kOrdinaryClass, nullptr, 120, true, false, 0, true},
      {"the child under the cursor gets the glide, not its parent", kOrdinaryClass, kInnerClass,
       120, false, false, 0, true},
  };
  for (const WheelCase& c : cases) {
    ExpectWheel(c);
    if (HasFatalFailure()) return;
  }
  EXPECT_TRUE(host_.Running());
}

TEST_F(HostEndToEnd, PhysicsComeFromTheSettingsFileAndFollowItsLiveEdits) {
  ASSERT_TRUE(StartHost("[physics]\ndistance_scale = 13\n"));
  ASSERT_TRUE(Reports(protocol::kReportSettingsApplied, 1));
  EXPECT_NE(host_.ErrorOutput().find(Utf8(SettingsPath())), std::string::npos)
      << "the report does not name the file";
  ExpectNotchGlides(13.0);

  ASSERT_TRUE(WriteWholeFile(SettingsPath(), "[physics]\ndistance_scale = 3\n"));
  ASSERT_TRUE(Reports(protocol::kReportSettingsApplied, 2));
  ExpectNotchGlides(3.0);

  // A valid value beside an invalid one: none of the file is applied.
  ASSERT_TRUE(
      WriteWholeFile(SettingsPath(), "[physics]\ndistance_scale = 9\nsmoothing_ms = \"slow\"\n"));
  ASSERT_TRUE(Reports(protocol::kReportSettingsRefused, 1));
  EXPECT_NE(host_.ErrorOutput().find(Utf8(SettingsPath()) + ":3"), std::string::npos)
      << "the refusal does not name the file and line 3";
  ExpectNotchGlides(3.0);

  // A file that disappears keeps the settings in force too, and watching goes on.
  ASSERT_NE(DeleteFileW(SettingsPath().c_str()), 0);
  ASSERT_TRUE(Reports(protocol::kReportSettingsRefused, 2));
  ExpectNotchGlides(3.0);
  ASSERT_TRUE(WriteWholeFile(SettingsPath(), "[physics]\ndistance_scale = 2\n"));
  ASSERT_TRUE(Reports(protocol::kReportSettingsApplied, 3));
  ExpectNotchGlides(2.0);
}

// The hook takes new pass-through settings while it runs, as it takes new physics.
TEST_F(HostEndToEnd, ALiveEditOfThePassThroughSettingsReachesTheHook) {
  ASSERT_TRUE(StartHost(""));
  ExpectNotchGlides(QUORVEL_DISTANCE_SCALE_DEFAULT);

  ASSERT_TRUE(WriteWholeFile(SettingsPath(),
                             "[pass_through]\nexcluded_classes = [\"QuorvelE2EOrdinary\"]\n"));
  ASSERT_TRUE(Reports(protocol::kReportSettingsApplied, 2));
  ExpectNotchPassesThrough();

  ASSERT_TRUE(WriteWholeFile(SettingsPath(), "[pass_through]\nctrl_wheel = false\n"));
  ASSERT_TRUE(Reports(protocol::kReportSettingsApplied, 3));
  ExpectWheel({"Ctrl+wheel glides once the switch is off", kOrdinaryClass, nullptr, 120, false,
               true, 0, true});
}

// A reversed axis glides the other way; the other axis, Ctrl+wheel (even when it is smoothed)
// and wheel input that passes through keep their direction.
TEST_F(HostEndToEnd, AReversedAxisGlidesTheOtherWayButNeverCtrlWheel) {
  ASSERT_TRUE(StartHost("[wheel]\nreverse_vertical = true\n[pass_through]\nctrl_wheel = false\n"));
  const struct {
    WheelCase wheel;
    bool reversed;
  } cases[] = {
      {{"a notch down glides up", kOrdinaryClass, nullptr, -120, false, false, 0, true}, true},
      {{"a notch up glides down", kOrdinaryClass, nullptr, 120, false, false, 0, true}, true},
      {{"the horizontal wheel keeps its way", kOrdinaryClass, nullptr, 120, true, false, 0, true},
       false},
      {{"Ctrl+wheel keeps its way", kOrdinaryClass, nullptr, 120, false, true, 0, true}, false},
      {{"a partial delta passes through as it is", kOrdinaryClass, nullptr, 30, false, false, 0,
        false},
       false},
  };
  for (const auto& c : cases) {
    ExpectWheel(c.wheel, QUORVEL_DISTANCE_SCALE_DEFAULT, c.reversed);
    if (HasFatalFailure()) return;
  }
  ASSERT_TRUE(WriteWholeFile(SettingsPath(), "[wheel]\nreverse_horizontal = true\n"));
  ASSERT_TRUE(Reports(protocol::kReportSettingsApplied, 2));
  ExpectWheel({"a live edit turns the horizontal wheel round", kOrdinaryClass, nullptr, 120, true,
               false, 0, true},
              QUORVEL_DISTANCE_SCALE_DEFAULT, true);
  ExpectNotchGlides(QUORVEL_DISTANCE_SCALE_DEFAULT);
}

// A program name without an extension is in force, and said once, with its place.
TEST_F(HostEndToEnd, AProgramNameWithoutAnExtensionIsWarnedAbout) {
  ASSERT_TRUE(StartHost("[pass_through]\nexcluded_programs = ['notepad']\n"));
  ASSERT_TRUE(Reports(protocol::kReportSettingsWarning, 1));
  EXPECT_NE(host_.ErrorOutput().find(":2:22: item 1 of excluded_programs \"notepad\" has no "
                                     "extension"),
            std::string::npos)
      << host_.ErrorOutput();
}

TEST_F(HostEndToEnd, TheExampleSettingsFileReadsBackAsTheDefaults) {
  const std::wstring example = PackageBin() + protocol::kExampleSettingsFileName;
  ASSERT_TRUE(StartHostWith(QuietConfigArguments(example)));
  ASSERT_TRUE(Reports(protocol::kReportSettingsApplied, 1));
  EXPECT_NE(host_.ErrorOutput().find(Utf8(example)), std::string::npos)
      << "the report does not name the example file";
  // The default physics, and the default pass-through switches.
  const WheelCase cases[] = {
      {"a notch glides 780", kOrdinaryClass, nullptr, 120, false, false, 0, true},
      {"Ctrl+wheel passes through", kOrdinaryClass, nullptr, 120, false, true, 0, false},
      {"a delta of 30 passes through", kOrdinaryClass, nullptr, 30, false, false, 0, false},
  };
  for (const WheelCase& c : cases) {
    ExpectWheel(c);
    if (HasFatalFailure()) return;
  }
}

TEST_F(HostEndToEnd, WithoutConfigTheSettingsFileBesideTheProgramIsRead) {
  wchar_t appData[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableW(L"APPDATA", appData, MAX_PATH);
  ASSERT_GT(length, 0u);
  const std::wstring userFile = std::wstring(appData) + L"\\" + protocol::kSettingsFolderName +
                                L"\\" + protocol::kSettingsFileName;
  ASSERT_EQ(GetFileAttributesW(userFile.c_str()), INVALID_FILE_ATTRIBUTES)
      << Utf8(userFile) << " exists in this Wine prefix and would be read first";
  const std::wstring beside = PackageBin() + protocol::kSettingsFileName;
  ASSERT_TRUE(WriteWholeFile(beside, "[physics]\ndistance_scale = 13\n"));
  struct Remove {
    std::wstring path;
    ~Remove() { DeleteFileW(path.c_str()); }
  } remove{beside};
  ASSERT_TRUE(StartHostWith(L"--quiet"));
  ExpectNotchGlides(13.0);
}

TEST_F(HostEndToEnd, TheWindowsOfAnExcludedProgramGetTheWheelUnchanged) {
  // This test program, named in another case than its file has.
  std::wstring program(MAX_PATH, L'\0');
  program.resize(GetModuleFileNameW(nullptr, program.data(), MAX_PATH));
  std::string name = Utf8(program.substr(program.find_last_of(L"\\/") + 1));
  for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  ASSERT_TRUE(StartHost("[pass_through]\nexcluded_programs = [\"" + name + "\"]\n"));
  ExpectNotchPassesThrough();
}

TEST_F(HostEndToEnd, ASecondPlainStartEndsWith3AndOneWithACommandHandsItOver) {
  ASSERT_TRUE(StartHost(""));
  EXPECT_TRUE(RunsToStatus(QuietConfigArguments(SettingsPath()), protocol::kExitAlreadyRunning));
  ASSERT_TRUE(host_.Running());

  // A second start's command has been acted on once that start has ended.
  ASSERT_TRUE(RunsToStatus(L"--quiet --pause", protocol::kExitOk));
  ExpectNotchPassesThrough();

  ASSERT_TRUE(RunsToStatus(L"--quiet --resume", protocol::kExitOk));
  ExpectNotchGlides(QUORVEL_DISTANCE_SCALE_DEFAULT);

  // --reload reads the file again even though it has not changed.
  ASSERT_TRUE(Reports(protocol::kReportSettingsApplied, 1));
  ASSERT_TRUE(RunsToStatus(L"--quiet --reload", protocol::kExitOk));
  EXPECT_TRUE(Reports(protocol::kReportSettingsApplied, 2));
  EXPECT_TRUE(host_.Running());
}

TEST_F(HostEndToEnd, QuitEndsTheHostWith0AndTheWheelIsNoLongerHooked) {
  ASSERT_TRUE(StartHost(""));
  ASSERT_TRUE(RunsToStatus(L"--quiet --quit", protocol::kExitOk));
  DWORD status = 99;
  ASSERT_TRUE(host_.WaitForExit(kHostStartPatienceMs, status)) << "the host is still running";
  EXPECT_EQ(status, static_cast<DWORD>(protocol::kExitOk));
  EXPECT_EQ(WaitForSingleObject(ready_, 0), static_cast<DWORD>(WAIT_TIMEOUT))
      << "the hook-ready event is still set";
  ExpectNotchPassesThrough();
  // Nothing runs any more that could take a command.
  EXPECT_TRUE(RunsToStatus(L"--quiet --quit", protocol::kExitFailure));
}

// The end of the session: the host unhooks, stops and ends before it answers.
TEST_F(HostEndToEnd, TheSessionsEndEndsTheHostWith0) {
  ASSERT_TRUE(StartHost(""));
  const HWND window = FindWindowW(protocol::kHostWindowClass, nullptr);
  ASSERT_NE(window, nullptr) << "no window of class " << Utf8(protocol::kHostWindowClass);
  DWORD_PTR answer = 0;
  EXPECT_NE(SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, 0, SMTO_ABORTIFHUNG, 10000, &answer),
            0);
  EXPECT_EQ(answer, static_cast<DWORD_PTR>(TRUE)) << "the host would hold the session's end up";
  EXPECT_NE(SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, 0, SMTO_ABORTIFHUNG, 10000, &answer),
            0);
  EXPECT_EQ(WaitForSingleObject(ready_, 0), static_cast<DWORD>(WAIT_TIMEOUT))
      << "the hook is still announced once the session's end was handled";
  DWORD status = 99;
  ASSERT_TRUE(host_.WaitForExit(kHostStartPatienceMs, status)) << "the host is still running";
  EXPECT_EQ(status, static_cast<DWORD>(protocol::kExitOk));
  ExpectNotchPassesThrough();
}

// The library is taken from the program's own folder only, never from the working folder.
TEST_F(HostEndToEnd, AHostWithoutTheLibraryBesideItDoesNotTakeOneFromTheWorkingFolder) {
  const std::wstring lonely = work_ + L"lonely\\";
  ASSERT_TRUE(MakeFolders(lonely));
  const std::wstring program = lonely + L"quorvel-host.exe";
  ASSERT_NE(CopyFileW(HostProgram().c_str(), program.c_str(), FALSE), 0);
  const std::wstring planted = work_ + L"Quorvel.dll";
  ASSERT_NE(CopyFileW((PackageBin() + L"Quorvel.dll").c_str(), planted.c_str(), FALSE), 0);

  HostProcess other;
  ASSERT_TRUE(other.Start(program, L"--quiet", work_ + L"lonely.log", work_)) << other.LastError();
  DWORD status = 99;
  ASSERT_TRUE(other.WaitForExit(kHostStartPatienceMs, status)) << "it runs without its library";
  EXPECT_EQ(status, static_cast<DWORD>(protocol::kExitFailure));
  EXPECT_NE(other.ErrorOutput().find("Quorvel.dll"), std::string::npos)
      << "it does not say what is missing:\n"
      << other.ErrorOutput();
  EXPECT_EQ(WaitForSingleObject(ready_, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST_F(HostEndToEnd, StartsThatDoNotRunTheHostEndAtOnceAndSayWhy) {
  struct Case {
    const char* what;
    const char* settings;  // written to the settings file; null: no --config
    const wchar_t* arguments;
    DWORD status;
    std::string mentions;  // in what it wrote (when not empty); a leading ':' follows the
                           // settings path
  };
  const Case cases[] = {
      {"a wrong type", "[physics]\ndistance_scale = \"far\"\n", L"", protocol::kExitInvalidSettings,
       ":2"},
      {"a physics value outside its limits", "\n[physics]\nsmoothing_ms = 5000\n", L"",
       protocol::kExitInvalidSettings, ":3"},
      {"an unknown key", "[pass_through]\nctrl_wheel = true\nfullscren = false\n", L"",
       protocol::kExitInvalidSettings, ":3"},
      {"an unknown option", nullptr, L"--frobnicate", protocol::kExitInvalidSettings,
       "--frobnicate"},
      {"a command with no host running", nullptr, L"--reload", protocol::kExitFailure, ""},
      {"--configure on a file with a mistake", "[physics]\nsmoothing_ms = 5\n", L"--configure",
       protocol::kExitInvalidSettings, ":2:16: smoothing_ms is 5"},
      {"--help", nullptr, L"--help", protocol::kExitOk, "--config"},
      {"--version", nullptr, L"--version", protocol::kExitOk, QUORVEL_VERSION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::wstring arguments = L"--quiet";
    if (c.settings != nullptr) {
      ASSERT_TRUE(WriteWholeFile(SettingsPath(), c.settings));
      arguments += L" --config " + Quoted(SettingsPath());
    }
    if (*c.arguments != L'\0') arguments += std::wstring(L" ") + c.arguments;
    std::string output;
    EXPECT_TRUE(RunsToStatus(arguments, c.status, &output));
    const std::string mentions =
        c.mentions.starts_with(":") ? Utf8(SettingsPath()) + c.mentions : c.mentions;
    if (!mentions.empty()) {
      EXPECT_NE(output.find(mentions), std::string::npos)
          << "it does not mention \"" << mentions << "\":\n"
          << output;
    }
    EXPECT_EQ(WaitForSingleObject(ready_, 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the hook was installed";
  }
}

// The host reads its settings through the same loader as quorvel-sim: an oversized file is
// refused as invalid, with the limit named.
TEST_F(HostEndToEnd, AnOversizedSettingsFileIsRefusedAtTheStartWithTheLimit) {
  ASSERT_TRUE(WriteWholeFile(SettingsPath(), "[physics]\ndistance_scale = 13\n#" +
                                                 std::string(std::size_t{1} << 20, 'x') + "\n"));
  std::string output;
  EXPECT_TRUE(
      RunsToStatus(QuietConfigArguments(SettingsPath()), protocol::kExitInvalidSettings, &output));
  EXPECT_NE(output.find(Utf8(SettingsPath()) + ": is larger than 1 MiB"), std::string::npos)
      << output;
  EXPECT_EQ(WaitForSingleObject(ready_, 0), static_cast<DWORD>(WAIT_TIMEOUT))
      << "the hook was installed";
}

// --- Keeping the hook, pass-through for every window, a file that cannot kill the host --------

constexpr char kReinstalledReport[] = "quorvel-host: the wheel hook was installed again";

void SendMoves(int count) {
  for (int i = 0; i < count; ++i) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dx = (i % 2 == 0) ? 3 : -3;
    input.mi.dwFlags = MOUSEEVENTF_MOVE;
    SendInput(1, &input, static_cast<int>(sizeof input));
  }
}

// Windows' "Show animations" setting, put back as it was however the test ends (the Wine prefix
// is shared by the tests that follow).
class AnimationsSetting {
 public:
  AnimationsSetting() { SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &original_, 0); }
  ~AnimationsSetting() { Set(original_ != FALSE); }
  AnimationsSetting(const AnimationsSetting&) = delete;
  AnimationsSetting& operator=(const AnimationsSetting&) = delete;

  static bool Set(bool on) {
    return SystemParametersInfoW(SPI_SETCLIENTAREAANIMATION, 0,
                                 reinterpret_cast<PVOID>(static_cast<INT_PTR>(on ? TRUE : FALSE)),
                                 SPIF_UPDATEINIFILE | SPIF_SENDCHANGE) != 0;
  }

 private:
  BOOL original_ = TRUE;
};

// Makes `window` the foreground window and lets the desktop settle.
void TakeForeground(HWND window) {
  SetForegroundWindow(window);
  const ULONGLONG start = GetTickCount64();
  MSG message;
  while (GetForegroundWindow() != window && GetTickCount64() - start < 2000) {
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    Sleep(5);
  }
}

TEST_F(HostEndToEnd, AHookRemovedBehindTheHostsBackComesBackAtTheNextWheelUse) {
  ASSERT_TRUE(StartHost(""));
  // Raw input needs a foreground window from the start (see TakeForeground); this one lies away
  // from every point the test scrolls at.
  const HWND front = NewWindow(kOrdinaryClass, 1850, 1010, 60, 60);
  ASSERT_NE(front, nullptr);
  TakeForeground(front);
  // Moving the mouse and scrolling with the hook in place installs nothing again.
  SendMoves(400);
  ExpectNotchGlides(QUORVEL_DISTANCE_SCALE_DEFAULT);
  ExpectNotchGlides(QUORVEL_DISTANCE_SCALE_DEFAULT);
  PumpFor(protocol::kWatchWindowMs + 300);
  std::string status = StatusNow();
  EXPECT_NE(status.find("wheel hook: installed 1 time, of which 0 were reinstalls"),
            std::string::npos)
      << status;
  EXPECT_EQ(CountLinesStartingWith(host_.ErrorOutput(), kReinstalledReport), 0)
      << host_.ErrorOutput();
  EXPECT_EQ(status.find("raw input: 0 messages"), std::string::npos)
      << "raw input never reached the host:\n"
      << status;

  ASSERT_TRUE(RunsToStatus(L"--quiet --drop-hook", protocol::kExitOk));
  // The next wheel use: a few notches reach the window unchanged, then the host notices.
  const HWND top = NewWindow(kOrdinaryClass, 300, 200, 400, 300);
  ASSERT_NE(top, nullptr);
  // Wine makes raw input only while some thread owns the foreground, which an earlier test's
  // windows may have taken with them; on a user's desktop there always is one.
  TakeForeground(top);
  ASSERT_TRUE(MoveCursor(500, 350));
  const ULONGLONG used = GetTickCount64();
  for (int i = 0; i < 3; ++i) {
    SendWheel(120, false);
    PumpFor(40);
  }
  ASSERT_TRUE(Reports(kReinstalledReport, 1));
  EXPECT_LE(GetTickCount64() - used, 2000u) << "the hook came back later than 2 s after the wheel";
  EXPECT_EQ(ReceivedSum(top, WM_MOUSEWHEEL), 360) << "the notches before the reinstall";
  DestroyNow(top);
  ExpectNotchGlides(QUORVEL_DISTANCE_SCALE_DEFAULT);
  status = StatusNow();
  EXPECT_NE(status.find("wheel hook: installed 2 times, of which 1 was a reinstall"),
            std::string::npos)
      << status;
  EXPECT_NE(host_.ErrorOutput().find("it had stopped receiving wheel input); reinstalls: 1"),
            std::string::npos)
      << host_.ErrorOutput();
}

// Another program's wheel hook, installed after the host's and so called before it, on this
// test's thread (which pumps while it sends input): it keeps every wheel event to itself and
// lets everything else through.
class WheelKeepingHook {
 public:
  WheelKeepingHook() : hook_(SetWindowsHookExW(WH_MOUSE_LL, Keep, GetModuleHandleW(nullptr), 0)) {}
  ~WheelKeepingHook() {
    if (hook_ != nullptr) UnhookWindowsHookEx(hook_);
  }
  WheelKeepingHook(const WheelKeepingHook&) = delete;
  WheelKeepingHook& operator=(const WheelKeepingHook&) = delete;
  bool Installed() const { return hook_ != nullptr; }

 private:
  static LRESULT CALLBACK Keep(int code, WPARAM message, LPARAM data) noexcept {
    if (code == HC_ACTION && (message == WM_MOUSEWHEEL || message == WM_MOUSEHWHEEL)) return 1;
    return CallNextHookEx(nullptr, code, message, data);
  }
  HHOOK hook_;
};

TEST_F(HostEndToEnd, AHookThatTakesTheWheelFirstIsToldAndNotInstalledOver) {
  ASSERT_TRUE(StartHost(""));
  const HWND top = NewWindow(kOrdinaryClass, 300, 200, 400, 300);
  ASSERT_NE(top, nullptr);
  // Wine makes raw input only while some thread owns the foreground, which an earlier test's
  // windows may have taken with them; on a user's desktop there always is one.
  TakeForeground(top);
  ASSERT_TRUE(MoveCursor(500, 350));
  {
    WheelKeepingHook other;
    ASSERT_TRUE(other.Installed());
    for (int i = 0; i < 4; ++i) {
      SendMoves(2);
      SendWheel(120);
      PumpFor(40);
    }
    PumpFor(protocol::kWatchWindowMs + 300);
    EXPECT_EQ(ReceivedCount(top, WM_MOUSEWHEEL), 0) << "the other hook let the wheel through";
    const std::string status = StatusNow();
    for (const char* line :
         {"wheel hook: installed 1 time, of which 0 were reinstalls\n",
          "wheel input: another program takes wheel input before Quorvel (",
          "notification-area icon: \"Quorvel: another program takes wheel input first\""}) {
      EXPECT_NE(status.find(line), std::string::npos) << line << "\nin:\n" << status;
    }
    const std::string log = host_.ErrorOutput();
    EXPECT_EQ(CountLinesStartingWith(log, kReinstalledReport), 0) << log;
    EXPECT_EQ(CountLinesStartingWith(
                  log, "quorvel-host: another program takes wheel input before Quorvel"),
              1)
        << log;
  }
  DestroyNow(top);
  // With the other hook gone the wheel glides again, and the status says no more of it.
  ExpectNotchGlides(QUORVEL_DISTANCE_SCALE_DEFAULT);
  PumpFor(protocol::kWatchWindowMs + 300);
  const std::string status = StatusNow();
  EXPECT_EQ(status.find("another program"), std::string::npos) << status;
}

TEST_F(HostEndToEnd, WhileWindowsAnimationsAreOffTheWheelPassesThrough) {
  AnimationsSetting restore;
  ASSERT_TRUE(AnimationsSetting::Set(false));
  ASSERT_TRUE(StartHost(""));
  ExpectNotchPassesThrough();
  const std::string status = StatusNow();
  EXPECT_NE(status.find("now: every window's wheel passes through: Windows' animations are off"),
            std::string::npos)
      << status;
  EXPECT_NE(status.find("passed through, reduced motion: 1"), std::string::npos) << status;
}

TEST_F(HostEndToEnd, WithReducedMotionOffTheWheelIsSmoothedWhileAnimationsAreOff) {
  AnimationsSetting restore;
  ASSERT_TRUE(AnimationsSetting::Set(false));
  ASSERT_TRUE(StartHost("[pass_through]\nreduced_motion = false\n"));
  ExpectNotchGlides(QUORVEL_DISTANCE_SCALE_DEFAULT);
}

// The live path of reduced_motion runs in this process: Wine keeps each process's copy of the
// system parameters, so a change made here never reaches a host in a process of its own, while
// on Windows every process reads the one setting. The host's own RunHost runs on a thread of
// this process; the change is broadcast with WM_SETTINGCHANGE as Windows' settings do it.
TEST_F(HostEndToEnd, SwitchingWindowsAnimationsOffAndOnTakesEffectAtOnce) {
  AnimationsSetting restore;
  ASSERT_TRUE(AnimationsSetting::Set(true));
  ASSERT_TRUE(WriteWholeFile(SettingsPath(), ""));
  ResetEvent(ready_);
  int status = -1;
  std::thread host([this, &status] {
    status = protocol::RunHost({L"--quiet", L"--config", SettingsPath()});
  });
  const bool ready = WaitForSingleObject(ready_, kHostStartPatienceMs) == WAIT_OBJECT_0;
  const HWND window = FindWindowW(protocol::kHostWindowClass, nullptr);
  if (ready && window != nullptr) {
    PumpFor(kStartSettleMs);
    EXPECT_TRUE(AnimationsSetting::Set(false));
    ExpectNotchPassesThrough();
    EXPECT_TRUE(AnimationsSetting::Set(true));
    ExpectNotchGlides(QUORVEL_DISTANCE_SCALE_DEFAULT);
  }
  if (window != nullptr) {
    PostMessageW(
        window, protocol::kHostCommandMessageBase + static_cast<UINT>(protocol::HostCommand::kQuit),
        0, 0);
  }
  host.join();
  ASSERT_TRUE(ready) << "the host in this process did not install its hook";
  EXPECT_EQ(status, protocol::kExitOk);
}

TEST_F(HostEndToEnd, UninstallStopsTheHostRemovesItsStartupEntryAndWithPurgeItsSettings) {
  const std::wstring appDataFile = protocol::FindSettingsPlaces("").appDataPath;
  ASSERT_FALSE(appDataFile.empty());
  const std::wstring folder = appDataFile.substr(0, appDataFile.find_last_of(L'\\') + 1);
  ASSERT_TRUE(MakeFolders(folder));
  ASSERT_TRUE(WriteWholeFile(folder + L"notes.txt", "kept until --purge\n"));

  ASSERT_TRUE(StartHost("[startup]\nstart_with_windows = true\n"));
  ASSERT_TRUE(protocol::StartsWithWindows()) << "the host did not add its startup entry";
  std::string output;
  EXPECT_TRUE(RunsToStatus(L"--quiet --uninstall", protocol::kExitOk, &output));
  EXPECT_NE(output.find("quorvel-host: stopped the running quorvel-host"), std::string::npos)
      << output;
  EXPECT_NE(output.find("quorvel-host: removed the startup entry"), std::string::npos) << output;
  DWORD status = 99;
  EXPECT_TRUE(host_.WaitForExit(0, status)) << "the host still runs after --uninstall";
  EXPECT_FALSE(protocol::StartsWithWindows());
  EXPECT_NE(GetFileAttributesW((folder + L"notes.txt").c_str()), INVALID_FILE_ATTRIBUTES)
      << "--uninstall without --purge removed the settings";

  EXPECT_TRUE(RunsToStatus(L"--quiet --uninstall", protocol::kExitOk, &output));
  EXPECT_NE(output.find("quorvel-host: nothing left to remove"), std::string::npos) << output;

  // A --config file inside the folder is never removed; the rest is.
  const std::wstring named = folder + L"mine.toml";
  ASSERT_TRUE(WriteWholeFile(named, "[physics]\nsmoothing_ms = 90\n"));
  EXPECT_TRUE(RunsToStatus(L"--quiet --uninstall --purge --config " + Quoted(named),
                           protocol::kExitOk, &output));
  EXPECT_NE(output.find("(kept " + Utf8(named) + ", named with --config)"), std::string::npos)
      << output;
  EXPECT_NE(GetFileAttributesW(named.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesW((folder + L"notes.txt").c_str()), INVALID_FILE_ATTRIBUTES);

  EXPECT_TRUE(RunsToStatus(L"--quiet --uninstall --purge", protocol::kExitOk, &output));
  EXPECT_NE(output.find("quorvel-host: removed the settings folder"), std::string::npos) << output;
  EXPECT_EQ(GetFileAttributesW(folder.c_str()), INVALID_FILE_ATTRIBUTES)
      << "the settings folder is still there";
  EXPECT_TRUE(RunsToStatus(L"--quiet --uninstall --purge", protocol::kExitOk, &output));
  EXPECT_NE(output.find("quorvel-host: nothing left to remove"), std::string::npos) << output;
}

// --- The settings window -------------------------------------------------------------------

// Presses and releases a key with SendInput (with Alt held around it when asked), then lets the
// window that has the focus handle it.
void Press(WORD key, bool alt = false) {
  std::vector<INPUT> inputs;
  const auto add = [&inputs](WORD vk, bool up) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    inputs.push_back(input);
  };
  if (alt) add(VK_MENU, false);
  add(key, false);
  add(key, true);
  if (alt) add(VK_MENU, true);
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), static_cast<int>(sizeof(INPUT)));
  PumpFor(60);
}

// Types text into the window that has the focus, as characters (KEYEVENTF_UNICODE).
void Type(std::wstring_view text) {
  std::vector<INPUT> inputs;
  for (const wchar_t c : text) {
    for (const bool up : {false, true}) {
      INPUT input{};
      input.type = INPUT_KEYBOARD;
      input.ki.wScan = c;
      input.ki.dwFlags = KEYEVENTF_UNICODE | (up ? KEYEVENTF_KEYUP : 0);
      inputs.push_back(input);
    }
  }
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), static_cast<int>(sizeof(INPUT)));
  PumpFor(100);
}

HWND WaitForSettingsWindow(DWORD patienceMs) {
  HWND window = nullptr;
  PumpUntil(
      [&window] {
        window = FindWindowW(protocol::kSettingsWindowClass, nullptr);
        return window != nullptr && IsWindowVisible(window) != 0;
      },
      patienceMs);
  return window;
}

// The window as the screen shows it, saved as a PNG (GDI+). False when that failed.
bool SaveScreenshot(HWND window, const std::wstring& path) {
  RECT frame{};
  if (GetWindowRect(window, &frame) == 0) return false;
  const int width = frame.right - frame.left, height = frame.bottom - frame.top;
  const HDC screen = GetDC(nullptr);
  const HDC memory = CreateCompatibleDC(screen);
  const HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  const HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, width, height, screen, frame.left, frame.top, SRCCOPY);
  SelectObject(memory, old);
  ULONG_PTR token = 0;
  Gdiplus::GdiplusStartupInput startup;
  bool saved = false;
  if (Gdiplus::GdiplusStartup(&token, &startup, nullptr) == Gdiplus::Ok) {
    {
      Gdiplus::Bitmap image(bitmap, nullptr);
      // The PNG encoder's class ID.
      const CLSID png = {
          0x557cf406, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
      saved = image.Save(path.c_str(), &png, nullptr) == Gdiplus::Ok;
    }
    Gdiplus::GdiplusShutdown(token);
  }
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return saved;
}

// What the file says now; the defaults' record when it cannot be read.
protocol::Settings FileSettings(const std::wstring& path) {
  const protocol::SettingsResult r = protocol::ParseSettings(ReadWholeFile(path), "file");
  return r.settings.value_or(protocol::Settings{});
}

TEST_F(HostEndToEnd, TheSettingsWindowWorksWithTheKeyboardAloneAndApplyChangesTheEngine) {
  ASSERT_TRUE(StartHost(""));
  ASSERT_TRUE(RunsToStatus(L"--quiet --configure", protocol::kExitOk));
  const HWND window = WaitForSettingsWindow(5000);
  ASSERT_NE(window, nullptr) << "--configure opened no settings window";
  SetForegroundWindow(window);
  PumpFor(500);

  // Distance: Home is its lowest value, 0.05; nineteen steps of 0.05 up make 1. Then two Tabs to
  // the acceleration slider, Home (0), and Alt+A for Apply.
  Press(VK_HOME);
  for (int i = 0; i < 19; ++i) Press(VK_RIGHT);
  Press(VK_TAB);
  Press(VK_TAB);
  Press(VK_HOME);
  // Changed and not yet applied: the preview draws the values before the change faintly, named
  // in its legend.
  PumpFor(300);
  EXPECT_TRUE(SaveScreenshot(window, ProgramFolder() + L"host-e2e\\settings-window-changed.png"))
      << "cannot save the screenshot";
  Press('A', true);
  ASSERT_TRUE(PumpUntil(
      [this] {
        const protocol::Settings s = FileSettings(SettingsPath());
        return s.distanceScale == 1.0 && s.accelerationGain == 0.0;
      },
      kReloadPatienceMs))
      << "the file after Apply:\n"
      << ReadWholeFile(SettingsPath());
  ASSERT_TRUE(Reports(protocol::kReportSettingsApplied, 2));
  EXPECT_NE(GetFileAttributesW((SettingsPath() + L".bak").c_str()), INVALID_FILE_ATTRIBUTES)
      << "the previous file was not kept beside it";
  ExpectNotchGlides(1.0);  // 120 units

  // A change, then Escape (Cancel): the file stays as it was.
  const std::string before = ReadWholeFile(SettingsPath());
  SetForegroundWindow(window);
  PumpFor(200);
  Press(VK_END);
  Press(VK_ESCAPE);
  EXPECT_TRUE(PumpUntil([window] { return IsWindow(window) == 0; }, 3000))
      << "Escape did not close the window";
  EXPECT_EQ(ReadWholeFile(SettingsPath()), before);
}

// The programs with settings of their own, edited with the keyboard alone: one removed, one added
// by name with whole notches and its own acceleration, one added from under the cursor and
// switched off; Apply writes them (every other value as it was) and the host puts them in force.
TEST_F(HostEndToEnd, TheSettingsWindowEditsTheProgramsOwnSettingsWithTheKeyboardAlone) {
  ASSERT_TRUE(
      StartHost("[physics]\nsmoothing_ms = 90\n\n[[program]]\nname = \"old.exe\"\n"
                "distance_scale = 2\n"));
  ASSERT_TRUE(RunsToStatus(L"--quiet --configure", protocol::kExitOk));
  const HWND window = WaitForSettingsWindow(5000);
  ASSERT_NE(window, nullptr) << "--configure opened no settings window";
  SetForegroundWindow(window);
  PumpFor(500);

  // Alt+O: the list, Home: old.exe, Alt+V: Remove.
  Press('O', true);
  Press(VK_HOME);
  Press('V', true);
  // Alt+O, Tab: the name box; "list.exe", Enter: Add. Alt+T: the output, Down: whole notches.
  // Alt+E: its own acceleration, Tab: its slider, Home: 0.
  Press('O', true);
  Press(VK_TAB);
  Type(L"list.exe");
  Press(VK_RETURN);
  Press('T', true);
  Press(VK_DOWN);
  Press('E', true);
  Press(VK_TAB);
  Press(VK_HOME);
  // Alt+U: the program under the cursor in three seconds (this test program's window, beside the
  // settings window), then Alt+M: its wheel not smoothed.
  const HWND mine = NewWindow(kOrdinaryClass, 1200, 500, 400, 300);
  ASSERT_NE(mine, nullptr);
  Press('U', true);
  ASSERT_TRUE(MoveCursor(1400, 650));
  PumpFor(3600);
  Press('M', true);
  // list.exe selected again for the screenshot: the preview shows its whole notches.
  Press('O', true);
  Press(VK_HOME);
  PumpFor(300);
  const std::wstring shot = ProgramFolder() + L"host-e2e\\settings-window.png";
  EXPECT_TRUE(SaveScreenshot(window, shot)) << "cannot save the screenshot";

  Press('A', true);
  protocol::ProgramSettings list;
  list.name = "list.exe";
  list.output = protocol::ProgramOutput::kNotches;
  list.accelerationGain = 0.0;
  protocol::ProgramSettings off;
  off.name = OwnProgram();
  off.enabled = false;
  const std::vector<protocol::ProgramSettings> expected{list, off};
  ASSERT_TRUE(PumpUntil([&] { return FileSettings(SettingsPath()).programs == expected; },
                        kReloadPatienceMs))
      << "the file after Apply:\n"
      << ReadWholeFile(SettingsPath());
  EXPECT_EQ(FileSettings(SettingsPath()).smoothingMs, 90.0) << "a value the window kept changed";
  ASSERT_TRUE(Reports(protocol::kReportSettingsApplied, 2));
  DestroyNow(mine);
  ExpectNotchPassesThrough();
  Press(VK_ESCAPE);
}

// The text of the window's child controls, one a line.
std::string ChildTexts(HWND window) {
  std::string texts;
  for (HWND child = GetWindow(window, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    wchar_t text[512] = {};
    GetWindowTextW(child, text, 512);
    texts += Utf8(text) + "\n";
  }
  return texts;
}

// An edit made in a text editor while the window is open is never written over: Apply then
// leaves the file as the editor left it, and the window shows the file's new values (which a
// second Apply writes as they are); an edit with a mistake is left as it is, however often
// Apply is pressed.
TEST_F(HostEndToEnd, TheSettingsWindowNeverWritesOverAFileChangedBehindIt) {
  DeleteFileW((SettingsPath() + L".bak").c_str());  // an earlier run's
  ASSERT_TRUE(StartHost("[physics]\nsmoothing_ms = 90\n"));
  ASSERT_TRUE(RunsToStatus(L"--quiet --configure", protocol::kExitOk));
  const HWND window = WaitForSettingsWindow(5000);
  ASSERT_NE(window, nullptr) << "--configure opened no settings window";

  const std::string edited = "# mine\n[physics]\nsmoothing_ms = 90\ndistance_scale = 2.5\n";
  ASSERT_TRUE(WriteWholeFile(SettingsPath(), edited));
  ASSERT_TRUE(Reports(protocol::kReportSettingsApplied, 2));
  const std::wstring backup = SettingsPath() + L".bak";
  SetForegroundWindow(window);
  PumpFor(300);
  Press(VK_HOME);  // distance 0.05, on the values the window read before the edit
  Press('A', true);
  PumpFor(500);
  EXPECT_EQ(ReadWholeFile(SettingsPath()), edited) << "Apply wrote over the edit";
  EXPECT_EQ(GetFileAttributesW(backup.c_str()), INVALID_FILE_ATTRIBUTES) << "a backup was made";
  EXPECT_NE(ChildTexts(window).find("the file was changed elsewhere"), std::string::npos)
      << ChildTexts(window);
  EXPECT_NE(ChildTexts(window).find("2.5"), std::string::npos)
      << "the window does not show the file's new distance:\n"
      << ChildTexts(window);
  // Now the window shows the file: Apply writes the edit's values, the edit itself kept as the
  // backup.
  Press('A', true);
  EXPECT_TRUE(PumpUntil([&] { return ReadWholeFile(SettingsPath()) != edited; }, 3000));
  const protocol::Settings written = FileSettings(SettingsPath());
  EXPECT_EQ(written.distanceScale, 2.5);
  EXPECT_EQ(written.smoothingMs, 90.0);
  EXPECT_EQ(ReadWholeFile(backup), edited);

  const std::string invalid = "[physics]\nsmoothing_ms = 5\n";
  ASSERT_TRUE(WriteWholeFile(SettingsPath(), invalid));
  ASSERT_TRUE(Reports(protocol::kReportSettingsRefused, 1));
  for (int press = 0; press < 2; ++press) {
    SCOPED_TRACE("Apply " + std::to_string(press + 1));
    SetForegroundWindow(window);
    PumpFor(200);
    Press('A', true);
    PumpFor(500);
    EXPECT_EQ(ReadWholeFile(SettingsPath()), invalid) << "Apply wrote over the invalid file";
    EXPECT_EQ(ReadWholeFile(backup), edited) << "the backup changed";
    EXPECT_NE(ChildTexts(window).find("has a mistake"), std::string::npos) << ChildTexts(window);
  }
  // OK does not close a window whose values could not be written.
  Press(VK_RETURN);
  PumpFor(300);
  EXPECT_NE(IsWindow(window), 0) << "OK closed the window without saving";
  Press(VK_ESCAPE);
}

// --configure with no host running takes no single-instance lock: while its window is open a
// plain start runs, and until then --status says that none runs.
TEST_F(HostEndToEnd, AConfigureWindowAloneLetsTheHostStartBesideIt) {
  ASSERT_TRUE(WriteWholeFile(SettingsPath(), "[physics]\nsmoothing_ms = 90\n"));
  HostProcess alone;
  ASSERT_TRUE(alone.Start(HostProgram(), L"--quiet --configure --config " + Quoted(SettingsPath()),
                          work_ + L"configure.log", work_));
  const HWND window = WaitForSettingsWindow(kHostStartPatienceMs);
  ASSERT_NE(window, nullptr) << "no settings window:\n" << alone.ErrorOutput();
  std::string output;
  EXPECT_TRUE(RunsToStatus(L"--status", protocol::kExitFailure, &output));
  EXPECT_NE(output.find("not running"), std::string::npos) << output;
  ASSERT_TRUE(StartHostWith(QuietConfigArguments(SettingsPath())));
  ExpectNotchGlides(QUORVEL_DISTANCE_SCALE_DEFAULT);
  // The window's Apply reaches the host as any edit does.
  SetForegroundWindow(window);
  PumpFor(300);
  Press(VK_HOME);  // 0.05, and nineteen steps of 0.05 up make 1
  for (int i = 0; i < 19; ++i) Press(VK_RIGHT);
  Press('A', true);
  ASSERT_TRUE(Reports(protocol::kReportSettingsApplied, 2));
  ExpectNotchGlides(1.0);
  Press(VK_ESCAPE);
  DWORD status = 99;
  EXPECT_TRUE(alone.WaitForExit(5000, status)) << "closing the window did not end it";
}

TEST_F(HostEndToEnd, WithNoHostRunningConfigureOpensTheWindowAndApplyOnlyWritesTheFile) {
  ASSERT_TRUE(WriteWholeFile(SettingsPath(), "[physics]\nsmoothing_ms = 90\n"));
  HostProcess alone;
  ASSERT_TRUE(alone.Start(HostProgram(), L"--quiet --configure --config " + Quoted(SettingsPath()),
                          work_ + L"configure.log", work_));
  const HWND window = WaitForSettingsWindow(kHostStartPatienceMs);
  ASSERT_NE(window, nullptr) << "no settings window:\n" << alone.ErrorOutput();
  SetForegroundWindow(window);
  PumpFor(300);
  Press(VK_HOME);  // distance 0.05
  Press('A', true);
  EXPECT_TRUE(PumpUntil([this] { return FileSettings(SettingsPath()).distanceScale == 0.05; },
                        kReloadPatienceMs))
      << ReadWholeFile(SettingsPath());
  EXPECT_EQ(FileSettings(SettingsPath()).smoothingMs, 90.0) << "a value the window kept changed";
  EXPECT_EQ(WaitForSingleObject(ready_, 0), static_cast<DWORD>(WAIT_TIMEOUT))
      << "--configure started a host";
  Press(VK_ESCAPE);
  DWORD status = 99;
  EXPECT_TRUE(alone.WaitForExit(5000, status)) << "closing the window did not end it";
  EXPECT_EQ(status, static_cast<DWORD>(protocol::kExitOk));
}

// A file refused while the host runs: --status names it with the values in force instead, the
// icon's tip says it, one balloon tells it (not one per read of the same mistake), and
// --configure says why no window opens and ends with 2; the file is never overwritten.
TEST_F(HostEndToEnd, ARefusedSettingsFileIsToldUntilAFileIsApplied) {
  ASSERT_TRUE(StartHost("[physics]\nsmoothing_ms = 90\n"));
  const std::string invalid = "[physics]\nsmoothing_ms = 5\n";
  ASSERT_TRUE(WriteWholeFile(SettingsPath(), invalid));
  ASSERT_TRUE(Reports(protocol::kReportSettingsRefused, 1));
  const std::string path = Utf8(SettingsPath());
  std::string status = StatusNow();
  for (const std::string& line :
       {"settings: " + path + "\n",
        "settings refused: " + path + ":2:16: smoothing_ms is 5, expected a number from 10 to",
        "  in force instead: the settings read before from " + path +
            ": distance_scale = 6.5, smoothing_ms = 90, acceleration_gain = 1, momentum_gain = 1, "
            "0 [[program]] tables\n",
        std::string("notification-area icon: \"Quorvel: smooth scrolling | settings refused (line "
                    "2, column 16): the settings read before stay\", 1 balloon shown\n")}) {
    EXPECT_NE(status.find(line), std::string::npos) << line << "\nin:\n" << status;
  }
  // The same mistake read again (the file saved once more) shows no second balloon.
  ASSERT_TRUE(WriteWholeFile(SettingsPath(), invalid + "\n"));
  ASSERT_TRUE(Reports(protocol::kReportSettingsRefused, 2));
  EXPECT_NE(StatusNow().find(", 1 balloon shown\n"), std::string::npos);

  std::string output;
  EXPECT_TRUE(RunsToStatus(L"--quiet --configure", protocol::kExitInvalidSettings, &output));
  EXPECT_NE(output.find("quorvel-host: the settings file has a mistake, so it is not changed: " +
                        path + ":2:16: smoothing_ms is 5"),
            std::string::npos)
      << output;
  EXPECT_EQ(FindWindowW(protocol::kSettingsWindowClass, nullptr), nullptr);
  EXPECT_EQ(ReadWholeFile(SettingsPath()), invalid + "\n");

  ASSERT_TRUE(WriteWholeFile(SettingsPath(), "[physics]\nsmoothing_ms = 80\n"));
  ASSERT_TRUE(Reports(protocol::kReportSettingsApplied, 2));
  status = StatusNow();
  EXPECT_EQ(status.find("refused"), std::string::npos) << status;
  EXPECT_NE(status.find("notification-area icon: \"Quorvel: smooth scrolling\", 1 balloon"),
            std::string::npos)
      << status;
}

// A megabyte of [[program]] tables, each with a name that gets a warning: read and checked away
// from the main thread, so that the wheel used meanwhile neither waits nor looks unhooked.
TEST_F(HostEndToEnd, AReloadOfAMegabyteFileKeepsTheHookAndComesIntoForce) {
  ASSERT_TRUE(StartHost(""));
  std::string text = "[physics]\ndistance_scale = 2\n";
  for (int i = 0; text.size() < protocol::kMaxSettingsFileBytes - 100; ++i) {
    text += "[[program]]\nname = \"program" + std::to_string(i) + "\"\nsmoothing_ms = 90\n";
  }
  const HWND top = NewWindow(kOrdinaryClass, 300, 200, 400, 300);
  ASSERT_NE(top, nullptr);
  // Wine makes raw input only while some thread owns the foreground, which an earlier test's
  // windows may have taken with them; on a user's desktop there always is one.
  TakeForeground(top);
  ASSERT_TRUE(MoveCursor(500, 350));
  ASSERT_TRUE(WriteWholeFile(SettingsPath(), text));
  // The wheel turns while the file is read, until it is in force.
  const ULONGLONG start = GetTickCount64();
  while (CountLinesStartingWith(host_.ErrorOutput(), protocol::kReportSettingsApplied) < 2 &&
         GetTickCount64() - start < kReloadPatienceMs) {
    SendWheel(120);
    PumpFor(60);
  }
  ASSERT_TRUE(Reports(protocol::kReportSettingsApplied, 2));
  PumpFor(protocol::kWatchWindowMs + 300);
  DestroyNow(top);
  const std::string log = host_.ErrorOutput();
  EXPECT_EQ(CountLinesStartingWith(log, kReinstalledReport), 0) << log;
  // The warnings are told one by one up to a number, then counted.
  EXPECT_EQ(CountLinesStartingWith(log, protocol::kReportSettingsWarning), 21)
      << log.substr(0, 4000);
  EXPECT_NE(log.find(" more of the same kind in this file\n"), std::string::npos);
  EXPECT_NE(StatusNow().find("wheel hook: installed 1 time, of which 0 were reinstalls"),
            std::string::npos);
  ExpectNotchGlides(2.0);
}

// The icon's menu, driven with the keyboard as a user without a mouse would: its callback
// message, then the item's letter.
TEST_F(HostEndToEnd, TheMenusStartWithWindowsAndDontSmoothChangeTheSettingsFile) {
  ASSERT_TRUE(StartHost(""));
  const HWND host = FindWindowW(protocol::kHostWindowClass, nullptr);
  ASSERT_NE(host, nullptr);
  const auto choose = [host](WORD letter) {
    PostMessageW(host, protocol::kTrayCallbackMessage, 0, MAKELPARAM(WM_CONTEXTMENU, 0));
    PumpFor(400);
    Press(letter);
    PumpFor(200);
  };
  choose('W');  // Start with Windows
  EXPECT_TRUE(PumpUntil([] { return protocol::StartsWithWindows(); }, kReloadPatienceMs))
      << "no startup entry";
  EXPECT_TRUE(FileSettings(SettingsPath()).startWithWindows) << ReadWholeFile(SettingsPath());
  choose('W');
  EXPECT_TRUE(PumpUntil([] { return !protocol::StartsWithWindows(); }, kReloadPatienceMs))
      << "the startup entry is still there";

  // With nothing smoothed yet there is no "Don't smooth": its letter does nothing, and Escape
  // closes the menu.
  choose('D');
  Press(VK_ESCAPE);
  PumpFor(300);
  EXPECT_TRUE(FileSettings(SettingsPath()).excludedPrograms.empty())
      << ReadWholeFile(SettingsPath());

  // It names the program last scrolled, not the foreground window's (clicking the icon makes the
  // taskbar the foreground window): a notch over another program, then this program's window in
  // front.
  OtherProgram other;
  ASSERT_TRUE(other.Start(work_));
  ASSERT_TRUE(MoveCursor(OtherProgram::Centre().x, OtherProgram::Centre().y));
  SendWheel(120, false);
  EXPECT_TRUE(IsWholeDistance(other.WaitForSum(kDefaultNotchUnits), kDefaultNotchUnits));
  const HWND front = NewWindow(kOrdinaryClass, 300, 200, 400, 300);
  ASSERT_NE(front, nullptr);
  SetForegroundWindow(front);
  PumpFor(200);
  choose('D');
  EXPECT_TRUE(PumpUntil(
      [this] {
        const auto& list = FileSettings(SettingsPath()).excludedPrograms;
        return list == std::vector<std::string>{OtherProgram::kName};
      },
      kReloadPatienceMs))
      << ReadWholeFile(SettingsPath());
  ASSERT_TRUE(Reports(protocol::kReportSettingsApplied, 4));
  // Now the other program's notch passes through unchanged, and this program's still glides.
  const std::size_t before = other.Amounts().size();
  ASSERT_TRUE(MoveCursor(OtherProgram::Centre().x, OtherProgram::Centre().y));
  SendWheel(120, false);
  PumpUntil([&] { return other.Amounts().size() > before; }, kPatienceMs);
  PumpFor(kPassThroughQuietMs);
  const std::vector<int> amounts = other.Amounts();
  EXPECT_EQ(std::vector<int>(amounts.begin() + static_cast<std::ptrdiff_t>(before), amounts.end()),
            std::vector<int>{120});
  ExpectNotchGlides(QUORVEL_DISTANCE_SCALE_DEFAULT);
}

std::string DeepKeyFile() {
  std::string text = "[physics]\ndistance_scale = 7\n[a";
  for (int i = 0; i < 25000; ++i) text += ".a";
  return text + "]\n";
}

TEST_F(HostEndToEnd, AKeyOfTooManyPartsIsRefusedAtTheStartAndWhileRunning) {
  ASSERT_TRUE(WriteWholeFile(SettingsPath(), DeepKeyFile()));
  std::string output;
  EXPECT_TRUE(
      RunsToStatus(QuietConfigArguments(SettingsPath()), protocol::kExitInvalidSettings, &output));
  EXPECT_NE(output.find(Utf8(SettingsPath()) + ":3:2: a key or table name of more than 64 parts"),
            std::string::npos)
      << output;

  ASSERT_TRUE(StartHost(""));
  ASSERT_TRUE(WriteWholeFile(SettingsPath(), DeepKeyFile()));
  EXPECT_TRUE(Reports(protocol::kReportSettingsRefused, 1));
  EXPECT_TRUE(host_.Running());
  EXPECT_NE(StatusNow().find("quorvel-host is running"), std::string::npos);
  ExpectNotchGlides(QUORVEL_DISTANCE_SCALE_DEFAULT);
}

TEST_F(HostEndToEnd, AHostWhoseMainThreadEndsLeavesNoProcessBehind) {
  ASSERT_TRUE(StartHost(""));
  const HWND window = FindWindowW(protocol::kHostWindowClass, nullptr);
  ASSERT_NE(window, nullptr);
  const DWORD mainThread = GetWindowThreadProcessId(window, nullptr);
  const HANDLE thread = OpenThread(THREAD_TERMINATE, FALSE, mainThread);
  ASSERT_NE(thread, nullptr) << "cannot open the host's main thread, error " << GetLastError();
  EXPECT_NE(TerminateThread(thread, 7), 0);
  CloseHandle(thread);
  DWORD status = 99;
  ASSERT_TRUE(host_.WaitForExit(5000, status)) << "the process lives on without its main thread";
  EXPECT_EQ(status, static_cast<DWORD>(protocol::kExitFailure));
  // Nothing holds the single instance any more: a new start runs.
  EXPECT_TRUE(RunsToStatus(L"--quiet --status", protocol::kExitFailure));
  ASSERT_TRUE(StartHost(""));
  ExpectNotchGlides(QUORVEL_DISTANCE_SCALE_DEFAULT);
}

TEST_F(HostEndToEnd, StatusSaysWhatRunsAndItsExitStatusTellsWhetherOneRuns) {
  std::string output;
  EXPECT_TRUE(RunsToStatus(L"--quiet --status", protocol::kExitFailure, &output));
  EXPECT_NE(output.find("quorvel-host is not running"), std::string::npos) << output;

  ASSERT_TRUE(StartHost("[physics]\nsmoothing_ms = 90\n"));
  std::string status = StatusNow();
  for (const std::string& line :
       {std::string("quorvel-host is running\n"), "settings: " + Utf8(SettingsPath()) + "\n",
        std::string("wheel events: 0 smoothed, 0 passed through\n"),
        std::string("now: no rule passes every window through\n")}) {
    EXPECT_NE(status.find(line), std::string::npos) << line << "\nin:\n" << status;
  }
  ExpectNotchGlides(QUORVEL_DISTANCE_SCALE_DEFAULT);
  ExpectWheel({"Ctrl+wheel", kOrdinaryClass, nullptr, 120, false, true, 0, false});

  EXPECT_TRUE(RunsToStatus(L"--quiet --pause", protocol::kExitOk, &output));
  EXPECT_NE(output.find("quorvel-host: paused"), std::string::npos) << output;
  status = StatusNow();
  EXPECT_NE(status.find("quorvel-host is running, paused"), std::string::npos) << status;
  EXPECT_NE(status.find("wheel events: 1 smoothed, 1 passed through\n"), std::string::npos)
      << status;
  EXPECT_NE(status.find("  passed through, ctrl held: 1\n"), std::string::npos) << status;
  EXPECT_TRUE(RunsToStatus(L"--quiet --resume", protocol::kExitOk, &output));
  EXPECT_NE(output.find("quorvel-host: smoothing again"), std::string::npos) << output;
}

// A window of the host's class on a thread that never answers, and the instance mutex held: a
// host that runs but does not answer.
TEST_F(HostEndToEnd, StatusOfAHostThatDoesNotAnswerEndsWith3) {
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, protocol::kInstanceMutexName);
  ASSERT_NE(mutex, nullptr);
  const HANDLE created = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  struct Stuck {
    HANDLE created;
    HANDLE release;
  } stuck{created, release};
  const HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID parameter) -> DWORD {
        const auto* s = static_cast<Stuck*>(parameter);
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.lpszClassName = protocol::kHostWindowClass;
        RegisterClassW(&windowClass);
        const HWND window = CreateWindowExW(0, protocol::kHostWindowClass, L"stuck", WS_POPUP, 0, 0,
                                            0, 0, nullptr, nullptr, nullptr, nullptr);
        SetEvent(s->created);
        WaitForSingleObject(s->release, 20000);  // no message is handled meanwhile
        DestroyWindow(window);
        UnregisterClassW(protocol::kHostWindowClass, nullptr);
        return 0;
      },
      &stuck, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForSingleObject(created, 5000), WAIT_OBJECT_0);
  std::string output;
  const ULONGLONG start = GetTickCount64();
  EXPECT_TRUE(RunsToStatus(L"--quiet --status", protocol::kExitAlreadyRunning, &output));
  EXPECT_LT(GetTickCount64() - start, 8000u);
  EXPECT_NE(output.find("did not answer within 2 seconds"), std::string::npos) << output;
  SetEvent(release);
  WaitForSingleObject(thread, 10000);
  CloseHandle(thread);
  CloseHandle(created);
  CloseHandle(release);
  CloseHandle(mutex);
}

TEST_F(HostEndToEnd, HelpAndVersionGoToStandardOutputAndABadConfigIsCheckedFirst) {
  for (const wchar_t* arguments : {L"--help", L"/?", L"--version"}) {
    SCOPED_TRACE(Utf8(arguments));
    HostProcess other;
    ASSERT_TRUE(other.Start(HostProgram(), arguments, work_ + L"help.log", work_));
    DWORD status = 99;
    ASSERT_TRUE(other.WaitForExit(kHostStartPatienceMs, status));
    EXPECT_EQ(status, static_cast<DWORD>(protocol::kExitOk));
    EXPECT_NE(other.StandardOutput().find("quorvel-host"), std::string::npos);
    EXPECT_EQ(other.ErrorOutput(), "");
  }
  // With a host running, a second start with a missing or invalid --config file says so (2)
  // before it would say that one runs (3).
  ASSERT_TRUE(StartHost(""));
  std::string output;
  EXPECT_TRUE(RunsToStatus(L"--quiet --config " + Quoted(work_ + L"missing.toml"),
                           protocol::kExitInvalidSettings, &output));
  EXPECT_NE(output.find("does not exist"), std::string::npos) << output;
  const std::wstring bad = work_ + L"bad.toml";
  ASSERT_TRUE(WriteWholeFile(bad, "[physics]\nsmoothing_ms = 1\n"));
  EXPECT_TRUE(
      RunsToStatus(L"--quiet --config " + Quoted(bad), protocol::kExitInvalidSettings, &output));
  EXPECT_NE(output.find(":2:"), std::string::npos) << output;
}

// A [[program]] for this test program (its windows are the ones the wheel goes to) sets the
// physics for them, and the global ones stay for every other program: a live edit that names
// another program brings them back.
TEST_F(HostEndToEnd, AProgramsOwnPhysicsApplyToItsWindowsOnly) {
  std::wstring path(MAX_PATH, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), MAX_PATH));
  std::string own = Utf8(path.substr(path.find_last_of(L"\\/") + 1));
  for (char& ch : own) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const auto file = [](const std::string& program) {
    return "[physics]\ndistance_scale = 3\n\n[[program]]\nname = \"other.exe\"\nenabled = "
           "false\n\n[[program]]\nname = \"" +
           program + "\"\ndistance_scale = 1\nacceleration_gain = 0\n";
  };
  ASSERT_TRUE(StartHost(file(own)));
  ExpectNotchGlides(1.0);  // 120 units
  if (HasFatalFailure()) return;

  ASSERT_TRUE(WriteWholeFile(SettingsPath(), file("elsewhere.exe")));
  ASSERT_TRUE(Reports(protocol::kReportSettingsApplied, 2));
  ExpectNotchGlides(3.0);
  if (HasFatalFailure()) return;

  ASSERT_TRUE(WriteWholeFile(SettingsPath(), file(own)));
  ASSERT_TRUE(Reports(protocol::kReportSettingsApplied, 3));
  ExpectNotchGlides(1.0);
}

TEST_F(HostEndToEnd, AProgramThatIsOffGetsTheWheelUnchanged) {
  std::wstring path(MAX_PATH, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), MAX_PATH));
  const std::string own = Utf8(path.substr(path.find_last_of(L"\\/") + 1));
  ASSERT_TRUE(
      StartHost("[[program]]\nname = \"" + own + "\"\nenabled = false\nsmoothing_ms = 200\n"));
  ExpectNotchPassesThrough();
  const std::string status = StatusNow();
  EXPECT_NE(status.find("passed through, program disabled: 1"), std::string::npos) << status;
}

// output = "notches": the glide of a notch at the defaults (780 units) arrives as whole notches
// only, 840 units in all (the last 60 go out as one more notch), spread over several messages.
TEST_F(HostEndToEnd, AProgramWithWholeNotchesReceivesOnlyMultiplesOf120) {
  ASSERT_TRUE(StartHost("[[program]]\nname = \"" + OwnProgram() + "\"\noutput = \"notches\"\n"));
  for (const int delta : {120, -120}) {
    SCOPED_TRACE(delta);
    const HWND window = NewWindow(kOrdinaryClass, 300, 200, 400, 300);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(MoveCursor(500, 350));
    SendWheel(delta, false);
    const int units = delta / 120 * 840;
    EXPECT_EQ(WaitForDistance(window, WM_MOUSEWHEEL, units), units);
    EXPECT_GT(ReceivedCount(window, WM_MOUSEWHEEL), 1) << "one message: the original went through";
    for (const ReceivedMessage& m : Received(window)) {
      EXPECT_EQ(WheelAmount(m.wParam) % 120, 0) << "a delta of " << WheelAmount(m.wParam);
    }
    DestroyNow(window);
  }
}

// Each event carries its program's motion: a notch over this program (distance 1, a short glide)
// while the other program's long glide (distance 4) runs leaves each with its own total.
TEST_F(HostEndToEnd, EachProgramGetsItsOwnDistanceWhileAnotherProgramsGlideRuns) {
  ASSERT_TRUE(StartHost(
      "[physics]\nsmoothing_ms = 400\nacceleration_gain = 0\nmomentum_gain = 0\n\n"
      "[[program]]\nname = \"" +
      std::string(OtherProgram::kName) + "\"\ndistance_scale = 4\n\n[[program]]\nname = \"" +
      OwnProgram() + "\"\ndistance_scale = 1\nsmoothing_ms = 10\n"));
  OtherProgram other;
  ASSERT_TRUE(other.Start(work_));
  const HWND own = NewWindow(kOrdinaryClass, 300, 200, 400, 300);
  ASSERT_NE(own, nullptr);
  ASSERT_TRUE(MoveCursor(OtherProgram::Centre().x, OtherProgram::Centre().y));
  SendWheel(120, false);
  ASSERT_TRUE(MoveCursor(500, 350));
  SendWheel(120, false);
  EXPECT_TRUE(IsWholeDistance(WaitForDistance(own, WM_MOUSEWHEEL, NotchUnits(1)), NotchUnits(1)));
  EXPECT_LT(other.Sum(), NotchUnits(4) - 1) << "the other program's glide was over already";
  EXPECT_TRUE(IsWholeDistance(other.WaitForSum(NotchUnits(4)), NotchUnits(4)));
}

}  // namespace
}  // namespace quorvel::win32test
