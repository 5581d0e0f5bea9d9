/*
 * Checks a simulated desktop from both of its sides: `simdesk` sets the stage (windows, monitors,
 * keys, counter, armed failures) and reads back what was recorded, while `desk` offers the
 * Win32-shaped operations under test. A typical test creates windows, calls `desk` operations,
 * then compares results and the recorded output or call counts with a table of expected rows. The
 * simulator's state is global, so windows, counts, hooks and failures set in one step are still
 * there in the next until something clears them. Several tests compare exact call counts or expect
 * default values, so they need to start from a fresh state.
 */
#include "engine_fixture.h"

#include "platform/sim_desktop.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace quorvel::test {
namespace {

using simdesk::Call;

using SimDesktopTest = EngineTest;

// Forges a handle from a plain number, so a test can pass values that window creation never handed
// out. The result is only compared or passed on here, never dereferenced.
desk::HWND HandleFromValue(std::uintptr_t value) {
  return reinterpret_cast<desk::HWND>(value);
}

// The inverse of HandleFromValue. Neighbouring handles are computed on the integer, because a
// window handle is an opaque pointer on which arithmetic makes no sense.
std::uintptr_t ValueOf(desk::HWND window) {
  return reinterpret_cast<std::uintptr_t>(window);
}

// Builds a window with a chosen rectangle for the hit tests; a null parent makes it top-level.
// Shape fields not assigned here keep the defaults of WindowShape.
desk::HWND MakeWindow(desk::RECT rect, desk::HWND parent = nullptr,
                      std::u16string className = u"QuorvelSimWindow") {
  simdesk::WindowShape shape;
  shape.className = std::move(className);
  shape.parent = parent;
  shape.rect = rect;
  return simdesk::CreateSimWindow(shape);
}

// Narrows code unit by code unit with no encoding step, so it suits ASCII text such as the device
// names it prints in failure messages; a unit above 0xFF would lose its high byte.
std::string Narrow(std::u16string_view text) {
  return std::string(text.begin(), text.end());
}

// --- Window lifetime ---------------------------------------------------------------------------

TEST_F(SimDesktopTest, IsWindowHoldsExactlyWhileTheWindowLives) {
  const desk::HWND a = simdesk::CreateSimWindow(u"A");
  const desk::HWND b = simdesk::CreateSimWindow(u"B");
  // Fatal on purpose: with a null handle, or one handle for both windows, the checks below would
  // say nothing about separate lifetimes.
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a, b);
  EXPECT_EQ(desk::IsWindow(a), 1);
  EXPECT_EQ(desk::IsWindow(b), 1);

  simdesk::DestroySimWindow(a);
  EXPECT_EQ(desk::IsWindow(a), 0);
  EXPECT_EQ(desk::IsWindow(b), 1);

  // Destroying again, or destroying what is no window, changes nothing.
  simdesk::DestroySimWindow(a);
  simdesk::DestroySimWindow(nullptr);
  // One above a live handle must not be rounded down to it. If the lookup did so, b would be
  // destroyed here and the last check would fail.
  simdesk::DestroySimWindow(HandleFromValue(ValueOf(b) + 1));
  EXPECT_EQ(desk::IsWindow(a), 0);
  EXPECT_EQ(desk::IsWindow(b), 1);
}

TEST_F(SimDesktopTest, IsWindowRejectsNullAndGarbageHandles) {
  const desk::HWND live = simdesk::CreateSimWindow(u"Live");
  const std::uintptr_t v = ValueOf(live);
  // Handles lie 0x10 apart, so the list mixes values that are off that grid (v - 1, v + 1, v + 8)
  // with values on it that belong to no window (v + 0x10, or v + 16000). The last entry ends in
  // 0xF0, so it is a multiple of 16 at the very top of the range, where a careless index
  // calculation would overflow.
  const std::uintptr_t garbage[] = {
      0x1,
      0x10,
      v - 1,
      v + 1,
      v + 8,     // between two handles
      v + 0x10,  // the next handle, not created yet
      v + 0x10 * 1000,
      0x20010,  // a monitor handle
      ~std::uintptr_t{0},
      ~std::uintptr_t{0} - 0xF,
  };
  EXPECT_EQ(desk::IsWindow(nullptr), 0);
  for (std::uintptr_t value : garbage) {
    EXPECT_EQ(desk::IsWindow(HandleFromValue(value)), 0) << std::hex << value;
  }
  EXPECT_EQ(desk::IsWindow(live), 1);
}

TEST_F(SimDesktopTest, HandlesFromBeforeAResetStayDeadAndAreNeverReused) {
  const desk::HWND before = simdesk::CreateSimWindow(u"Before");
  const desk::HWND beforeChild = simdesk::CreateSimWindow(u"BeforeChild", before);
  simdesk::Reset();
  EXPECT_EQ(desk::IsWindow(before), 0);
  EXPECT_EQ(desk::IsWindow(beforeChild), 0);
  // A stale child must not lead to its old root either: the answer is null, not the handle
  // `before`.
  EXPECT_EQ(desk::GetAncestor(beforeChild, desk::GA_ROOT), nullptr);

  // Four new windows against two old handles: if Reset started the handle values over, the first
  // new ones would equal `before` and `beforeChild`, and code still holding an old handle would
  // reach a stranger's window.
  std::vector<desk::HWND> after;
  for (int i = 0; i < 4; ++i) after.push_back(simdesk::CreateSimWindow(u"After"));
  for (desk::HWND w : after) {
    EXPECT_NE(w, before);
    EXPECT_NE(w, beforeChild);
    EXPECT_EQ(desk::IsWindow(w), 1);
  }
  EXPECT_EQ(desk::IsWindow(before), 0);
  EXPECT_EQ(desk::IsWindow(beforeChild), 0);
  // Calls on stale handles are as harmless as on dead ones.
  simdesk::DestroySimWindow(before);
  simdesk::SetRefusesPosts(before, true);
  // If a stale handle were resolved to a window made after the reset, the destroy above would have
  // taken one of these.
  for (desk::HWND w : after) EXPECT_EQ(desk::IsWindow(w), 1);
}

TEST_F(SimDesktopTest, DestroyingAWindowDestroysAllItsDescendantsOnly) {
  // Two separate trees: root holds child and sibling, child holds grandchild, which holds
  // greatGrandchild; other holds otherChild. The depth matters, since a destroy that reached only
  // direct children would leave greatGrandchild alive.
  const desk::HWND root = simdesk::CreateSimWindow(u"Root");
  const desk::HWND child = simdesk::CreateSimWindow(u"Child", root);
  const desk::HWND sibling = simdesk::CreateSimWindow(u"Sibling", root);
  const desk::HWND grandchild = simdesk::CreateSimWindow(u"Grandchild", child);
  const desk::HWND greatGrandchild = simdesk::CreateSimWindow(u"GreatGrandchild", grandchild);
  const desk::HWND other = simdesk::CreateSimWindow(u"Other");
  const desk::HWND otherChild = simdesk::CreateSimWindow(u"OtherChild", other);

  simdesk::DestroySimWindow(child);
  EXPECT_EQ(desk::IsWindow(child), 0);
  EXPECT_EQ(desk::IsWindow(grandchild), 0);
  EXPECT_EQ(desk::IsWindow(greatGrandchild), 0);
  EXPECT_EQ(desk::IsWindow(root), 1);
  EXPECT_EQ(desk::IsWindow(sibling), 1);
  EXPECT_EQ(desk::IsWindow(other), 1);
  EXPECT_EQ(desk::IsWindow(otherChild), 1);

  // Root is destroyed after one of its branches has already gone, so its remaining children must
  // have been kept correctly when child was removed.
  simdesk::DestroySimWindow(root);
  EXPECT_EQ(desk::IsWindow(root), 0);
  EXPECT_EQ(desk::IsWindow(sibling), 0);
  EXPECT_EQ(desk::IsWindow(other), 1);
  EXPECT_EQ(desk::IsWindow(otherChild), 1);
}

// Windows destroyed one by one, in an order that moves children around in their parents' lists
// (the first child first, then the one that took its place, then the parent): after every
// destroy, exactly the windows with no destroyed ancestor (or self) live.
TEST_F(SimDesktopTest, DestroyingWindowsInAnyOrderLeavesExactlyTheUntouchedSubtrees) {
  // parentOf[i]: the index of window i's parent, -1 for a top-level window.
  const int parentOf[] = {-1, 0, 0, 0, 0, 1, 2, 3, 4, 7, -1, 10, 10};
  constexpr std::size_t kCount = std::size(parentOf);
  std::vector<desk::HWND> windows;
  for (std::size_t i = 0; i < kCount; ++i) {
    const int parent = parentOf[i];
    // Each parent has a smaller index than its children, so the parent's handle is already in
    // `windows` when it is needed. A new row in parentOf has to keep that order.
    windows.push_back(simdesk::CreateSimWindow(
        u"W", parent < 0 ? nullptr : windows[static_cast<std::size_t>(parent)]));
  }
  std::vector<bool> destroyed(kCount, false);
  // Recomputes the answer from the table alone, without asking the simulator: it climbs from i to
  // the top and fails at the first destroyed window. For window 7 the climb is 7, 3, 0, so it dies
  // when 3 is destroyed although 7 itself is never a victim.
  const auto expectedLive = [&](int i) {
    for (int w = i; w >= 0; w = parentOf[static_cast<std::size_t>(w)]) {
      if (destroyed[static_cast<std::size_t>(w)]) return false;
    }
    return true;
  };
  // Victim 1 takes 5 along and 4 takes 8; 9 goes alone, before its ancestor 3, which then takes
  // only 7. Later 0 takes 2 and 6, and 10 takes 12, so nothing lives after the last step. No
  // victim is already dead when its turn comes.
  for (const int victim : {1, 4, 9, 3, 11, 0, 10}) {
    simdesk::DestroySimWindow(windows[static_cast<std::size_t>(victim)]);
    destroyed[static_cast<std::size_t>(victim)] = true;
    for (std::size_t i = 0; i < kCount; ++i) {
      // Every window is checked after every step, not just the victim's subtree, so a wrong
      // removal shows at the step that caused it.
      EXPECT_EQ(simdesk::IsLive(windows[i]), expectedLive(static_cast<int>(i)))
          << "window " << i << " after destroying " << victim;
    }
  }
}

TEST_F(SimDesktopTest, GetAncestorRootGivesTheTopmostLiveAncestor) {
  const desk::HWND root = simdesk::CreateSimWindow(u"Root");
  const desk::HWND child = simdesk::CreateSimWindow(u"Child", root);
  const desk::HWND grandchild = simdesk::CreateSimWindow(u"Grandchild", child);
  const desk::HWND other = simdesk::CreateSimWindow(u"Other");
  const desk::HWND otherChild = simdesk::CreateSimWindow(u"OtherChild", other);

  // The expected root of a top-level window is the window itself, not null.
  struct Case {
    desk::HWND window;
    desk::HWND root;
  };
  const Case cases[] = {
      {root, root}, {child, root}, {grandchild, root}, {other, other}, {otherChild, other},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(desk::GetAncestor(c.window, desk::GA_ROOT), c.root) << std::hex << ValueOf(c.window);
  }

  // This also ends grandchild, so both must give null. Root is still alive, and answering root for
  // grandchild would mean that a dead window was still linked into the tree.
  simdesk::DestroySimWindow(child);
  EXPECT_EQ(desk::GetAncestor(child, desk::GA_ROOT), nullptr);
  EXPECT_EQ(desk::GetAncestor(grandchild, desk::GA_ROOT), nullptr);
  EXPECT_EQ(desk::GetAncestor(root, desk::GA_ROOT), root);
  EXPECT_EQ(desk::GetAncestor(nullptr, desk::GA_ROOT), nullptr);
  // An offset of 4 falls between two handles and must match neither of them.
  EXPECT_EQ(desk::GetAncestor(HandleFromValue(ValueOf(root) + 4), desk::GA_ROOT), nullptr);
}

// --- Class names -------------------------------------------------------------------------------

TEST_F(SimDesktopTest, GetClassNameCopiesAtMostCapacityMinusOneAndTerminates) {
  const std::u16string name = u"Chrome_WidgetWin_1";  // 18 code units
  const desk::HWND w = simdesk::CreateSimWindow(name);

  // The capacity counts the terminator and the result does not: capacity 5 copies 4 code units and
  // returns 4, and capacity 1 returns 0 yet still writes a terminator.
  struct Case {
    int capacity;
    int length;  // expected result and number of code units copied
  };
  const Case cases[] = {
      {desk::kClassNameCapacity, 18},
      {19, 18},  // exactly room for the name and its terminator
      {18, 17},  // one short: the last code unit gives way to the terminator
      {5, 4},
      {2, 1},
      {1, 0},
  };
  for (const Case& c : cases) {
    // One unit larger than the largest capacity passed in, and filled with a marker, so a write
    // past the end is visible and stays inside the array. With capacity 19 the terminator lands at
    // index 18 and the marker checked is index 19, the first one the call may not touch.
    std::array<desk::WCHAR, desk::kClassNameCapacity + 1> buffer;
    buffer.fill(u'#');
    const int result = desk::GetClassNameW(w, buffer.data(), c.capacity);
    EXPECT_EQ(result, c.length) << "capacity " << c.capacity;
    const auto copied = static_cast<std::size_t>(c.length);
    EXPECT_EQ(std::u16string_view(buffer.data(), copied),
              std::u16string_view(name).substr(0, copied))
        << "capacity " << c.capacity;
    EXPECT_EQ(buffer[copied], u'\0') << "capacity " << c.capacity;
    // Nothing is written past the terminator.
    EXPECT_EQ(buffer[copied + 1], u'#') << "capacity " << c.capacity;
  }
}

TEST_F(SimDesktopTest, GetClassNameFailsForADeadWindowAndWritesNothing) {
  const desk::HWND w = simdesk::CreateSimWindow(u"Gone");
  simdesk::DestroySimWindow(w);
  // A destroyed handle, null, and a number never handed out. The result 0 alone would not prove
  // failure, since a capacity of 1 gives 0 as well; the untouched marker in buffer[0] tells the
  // two apart.
  const desk::HWND targets[] = {w, nullptr, HandleFromValue(0x12345)};
  for (desk::HWND target : targets) {
    std::array<desk::WCHAR, 8> buffer;
    buffer.fill(u'#');
    EXPECT_EQ(desk::GetClassNameW(target, buffer.data(), static_cast<int>(buffer.size())), 0);
    EXPECT_EQ(buffer[0], u'#');
  }
}

TEST_F(SimDesktopTest, ClassNamesKeepNonAsciiCodeUnits) {
  // Lengths are in UTF-16 code units, not characters: seven for the first word, one for U+4E2D and
  // two for the surrogate pair of U+1F600, ten in all.
  const std::u16string name = u"Fen\u00eatre\u4e2d\U0001F600";
  const desk::HWND w = simdesk::CreateSimWindow(name);
  std::array<desk::WCHAR, desk::kClassNameCapacity> buffer{};
  const int length = desk::GetClassNameW(w, buffer.data(), desk::kClassNameCapacity);
  ASSERT_EQ(length, static_cast<int>(name.size()));
  EXPECT_EQ(std::u16string_view(buffer.data()), name);
}

// --- Hit testing -------------------------------------------------------------------------------

TEST_F(SimDesktopTest, WindowFromPointGivesTheNewestLiveWindowHoldingThePoint) {
  const desk::HWND a = MakeWindow({0, 0, 100, 100});
  const desk::HWND b = MakeWindow({50, 50, 150, 150});
  // Its parent a is older than b, yet c covers b where they overlap: the order of creation
  // decides, not the place of the parent.
  const desk::HWND c = MakeWindow({60, 60, 70, 70}, a);  // a child of a, newest of all

  struct Case {
    desk::POINT point;
    desk::HWND expected;
  };
  // At {70, 69} the point has just left c through its right edge. Both a and b still hold it, and
  // b wins as the newer.
  const Case cases[] = {
      {{0, 0}, a},  // left and top edges belong to the window
      {{-1, 0}, nullptr},    {{0, -1}, nullptr},
      {{49, 49}, a},         {{50, 50}, b},    // a and b both hold it; b is newer
      {{99, 99}, b},         {{100, 100}, b},  // right and bottom edges do not belong to a
      {{99, 120}, b},        {{120, 99}, b},
      {{149, 149}, b},       {{150, 149}, nullptr},  // nor to b
      {{149, 150}, nullptr}, {{60, 60}, c},
      {{69, 69}, c},         {{70, 69}, b},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(desk::WindowFromPoint(k.point), k.expected) << k.point.x << "," << k.point.y;
  }

  // With b gone, the points it covered fall to whatever lies beneath: {50, 50} to a, while {120,
  // 120} is outside a, which ends at 100, and so has no window.
  simdesk::DestroySimWindow(b);
  EXPECT_EQ(desk::WindowFromPoint({50, 50}), a);
  EXPECT_EQ(desk::WindowFromPoint({65, 65}), c);
  EXPECT_EQ(desk::WindowFromPoint({120, 120}), nullptr);
  simdesk::DestroySimWindow(a);  // takes c along
  EXPECT_EQ(desk::WindowFromPoint({65, 65}), nullptr);
  EXPECT_EQ(desk::WindowFromPoint({0, 0}), nullptr);
}

// --- Monitors ----------------------------------------------------------------------------------

desk::MONITORINFOEXW MonitorInfoRequest() {
  desk::MONITORINFOEXW info;
  // Clearing the whole record first lets a caller see that a refused call wrote nothing, because
  // the device name then still starts with a zero. The size has to be set before the call, as
  // GetMonitorInfoW refuses a record whose cbSize does not match.
  std::memset(&info, 0, sizeof info);
  info.cbSize = sizeof(desk::MONITORINFOEXW);
  return info;
}

// Same pattern as MonitorInfoRequest: the refresh rate reads 0 unless the call fills it in, and
// dmSize must be set beforehand or EnumDisplaySettingsW refuses the record.
desk::DEVMODEW ModeRequest() {
  desk::DEVMODEW mode;
  std::memset(&mode, 0, sizeof mode);
  mode.dmSize = sizeof(desk::DEVMODEW);
  return mode;
}

// The refresh rate EnumDisplaySettingsW reports for the monitor under `point`; 0 on failure.
desk::DWORD RefreshAt(desk::POINT point) {
  // Goes the way a Win32 program would: point to monitor handle, handle to device name, device
  // name to current mode. Because of the fallback flag, a point off every monitor yields the
  // primary's rate and not 0.
  const desk::HMONITOR monitor = desk::MonitorFromPoint(point, desk::MONITOR_DEFAULTTOPRIMARY);
  desk::MONITORINFOEXW info = MonitorInfoRequest();
  if (desk::GetMonitorInfoW(monitor, &info) == 0) return 0;
  desk::DEVMODEW mode = ModeRequest();
  if (desk::EnumDisplaySettingsW(info.szDevice, desk::ENUM_CURRENT_SETTINGS, &mode) == 0) return 0;
  return mode.dmDisplayFrequency;
}

TEST_F(SimDesktopTest, MonitorFromPointFindsTheMonitorOrFallsBackToThePrimary) {
  // AddMonitor returns the new monitor's index. The primary holds index 0, so the first one added
  // is 1, the same number SetRefreshRate takes. The two share the edge x = 1920: column 1919
  // belongs to the primary and column 1920 to the second.
  ASSERT_EQ(simdesk::AddMonitor({1920, 0, 3840, 1080}, 144), 1);
  const desk::HMONITOR primary = desk::MonitorFromPoint({0, 0}, desk::MONITOR_DEFAULTTOPRIMARY);
  const desk::HMONITOR second = desk::MonitorFromPoint({1920, 0}, desk::MONITOR_DEFAULTTOPRIMARY);
  ASSERT_NE(primary, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(primary, second);

  struct Case {
    desk::POINT point;
    desk::HMONITOR expected;
  };
  const Case cases[] = {
      {{1919, 1079}, primary}, {{1920, 1079}, second},
      {{3839, 0}, second},     {{3840, 0}, primary},  // off every monitor
      {{0, 1080}, primary},    {{-5000, -5000}, primary},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(desk::MonitorFromPoint(c.point, desk::MONITOR_DEFAULTTOPRIMARY), c.expected)
        << c.point.x << "," << c.point.y;
  }
  // Without the fallback flag a point off every monitor has none.
  EXPECT_EQ(desk::MonitorFromPoint({3840, 0}, 0), nullptr);
  EXPECT_EQ(desk::MonitorFromPoint({1920, 0}, 0), second);
}

TEST_F(SimDesktopTest, GetMonitorInfoNamesEachMonitorAndNeedsTheFullRecordSize) {
  // Lies to the left of the primary, so its coordinates are negative. Its right edge 0 is not part
  // of it: x = -1 is its last column and x = 0 already belongs to the primary.
  const desk::RECT secondArea = {-1280, 0, 0, 1024};
  ASSERT_EQ(simdesk::AddMonitor(secondArea, 75), 1);

  // Device names count from one while monitor indexes count from zero, so index 1 is DISPLAY2.
  // Flag value 1 marks the primary monitor.
  struct Case {
    desk::POINT point;
    std::u16string_view device;
    desk::RECT area;
    desk::DWORD flags;
  };
  const Case cases[] = {
      {{10, 10}, u"\\\\.\\DISPLAY1", simdesk::kDefaultScreen, 1},
      {{-1, 10}, u"\\\\.\\DISPLAY2", secondArea, 0},
  };
  for (const Case& c : cases) {
    const desk::HMONITOR monitor = desk::MonitorFromPoint(c.point, desk::MONITOR_DEFAULTTOPRIMARY);
    desk::MONITORINFOEXW info = MonitorInfoRequest();
    ASSERT_EQ(desk::GetMonitorInfoW(monitor, &info), 1) << Narrow(c.device);
    EXPECT_EQ(std::u16string_view(info.szDevice), c.device);
    EXPECT_EQ(info.rcMonitor.left, c.area.left) << Narrow(c.device);
    EXPECT_EQ(info.rcMonitor.top, c.area.top) << Narrow(c.device);
    EXPECT_EQ(info.rcMonitor.right, c.area.right) << Narrow(c.device);
    EXPECT_EQ(info.rcMonitor.bottom, c.area.bottom) << Narrow(c.device);
    EXPECT_EQ(info.dwFlags, c.flags) << Narrow(c.device);
  }
  EXPECT_EQ(std::u16string_view(simdesk::kPrimaryDeviceName), u"\\\\.\\DISPLAY1");

  const desk::HMONITOR primary = desk::MonitorFromPoint({0, 0}, desk::MONITOR_DEFAULTTOPRIMARY);
  // cbSize of the plain MONITORINFO (40), of nothing, and one past the record: all refused
  // without writing the device name.
  for (desk::DWORD size : {desk::DWORD{40}, desk::DWORD{0}, desk::DWORD{103}, desk::DWORD{105}}) {
    // The size accepted is 104: the 40 bytes of the plain record plus a device name of 32 two-byte
    // units. 103 and 105 miss it by one on either side, so a check for "at least" or "at most"
    // would fail here.
    desk::MONITORINFOEXW info = MonitorInfoRequest();
    info.cbSize = size;
    EXPECT_EQ(desk::GetMonitorInfoW(primary, &info), 0) << size;
    EXPECT_EQ(info.szDevice[0], u'\0') << size;
  }
  desk::MONITORINFOEXW info = MonitorInfoRequest();
  EXPECT_EQ(desk::GetMonitorInfoW(nullptr, &info), 0);
  EXPECT_EQ(desk::GetMonitorInfoW(primary, nullptr), 0);
}

TEST_F(SimDesktopTest, EnumDisplaySettingsReportsTheRefreshRateOfEachMonitor) {
  EXPECT_EQ(RefreshAt({0, 0}), simdesk::kDefaultRefreshHz);
  ASSERT_EQ(simdesk::AddMonitor({1920, 0, 3840, 1080}, 144), 1);
  // Adding a monitor with a rate of its own leaves the primary at its default.
  EXPECT_EQ(RefreshAt({0, 0}), 60u);
  EXPECT_EQ(RefreshAt({2000, 0}), 144u);

  // The rates change after both monitors have been queried, and the next query must report the new
  // values, so no earlier answer may be kept.
  simdesk::SetRefreshRate(0, 75);
  simdesk::SetRefreshRate(1, 240);
  EXPECT_EQ(RefreshAt({0, 0}), 75u);
  EXPECT_EQ(RefreshAt({2000, 0}), 240u);
  EXPECT_EQ(RefreshAt({-100, -100}), 75u);  // the primary's, by the fallback

  // Asks by device name directly, without going through a point. The width is that of the
  // monitor's rectangle, 3840 - 1920 = 1920, not its right edge.
  desk::DEVMODEW mode = ModeRequest();
  ASSERT_EQ(desk::EnumDisplaySettingsW(u"\\\\.\\DISPLAY2", desk::ENUM_CURRENT_SETTINGS, &mode), 1);
  EXPECT_EQ(std::u16string_view(mode.dmDeviceName), u"\\\\.\\DISPLAY2");
  EXPECT_EQ(mode.dmPelsWidth, 1920u);
  EXPECT_EQ(mode.dmPelsHeight, 1080u);
}

TEST_F(SimDesktopTest, EnumDisplaySettingsRefusesWrongRequests) {
  struct Case {
    const char* what;
    const desk::WCHAR* device;
    desk::DWORD mode;
    desk::WORD size;
  };
  // Each row breaks one part of an otherwise valid request. The accepted record size is 220, tried
  // one byte to either side. DISPLAY2 does not exist because this test adds no monitor, and the
  // cut-off name rules out a comparison by prefix.
  const Case cases[] = {
      {"record size 0", u"\\\\.\\DISPLAY1", desk::ENUM_CURRENT_SETTINGS, 0},
      {"record size 219", u"\\\\.\\DISPLAY1", desk::ENUM_CURRENT_SETTINGS, 219},
      {"record size 221", u"\\\\.\\DISPLAY1", desk::ENUM_CURRENT_SETTINGS, 221},
      {"record size of DEVMODEA", u"\\\\.\\DISPLAY1", desk::ENUM_CURRENT_SETTINGS, 156},
      {"no such device", u"\\\\.\\DISPLAY2", desk::ENUM_CURRENT_SETTINGS, 220},
      {"device name prefix", u"\\\\.\\DISPLAY", desk::ENUM_CURRENT_SETTINGS, 220},
      {"null device", nullptr, desk::ENUM_CURRENT_SETTINGS, 220},
  };
  for (const Case& c : cases) {
    // A new zeroed record for each row, so that the refresh rate checked below can only be nonzero
    // if the refused call wrote it.
    desk::DEVMODEW mode = ModeRequest();
    mode.dmSize = c.size;
    EXPECT_EQ(desk::EnumDisplaySettingsW(c.device, c.mode, &mode), 0) << c.what;
    EXPECT_EQ(mode.dmDisplayFrequency, 0u) << c.what;
  }
  EXPECT_EQ(desk::EnumDisplaySettingsW(u"\\\\.\\DISPLAY1", desk::ENUM_CURRENT_SETTINGS, nullptr),
            0);
}

// --- Output recording --------------------------------------------------------------------------

TEST_F(SimDesktopTest, PostMessageRecordsOnlyWhatIsQueued) {
  const desk::HWND open = simdesk::CreateSimWindow(u"Open");
  // Refusal can be set in two ways, and both are covered: in the shape at creation, as here, and
  // later through SetRefusesPosts, which can also lift it again.
  simdesk::WindowShape refusingShape;
  refusingShape.refusesPosts = true;
  const desk::HWND refusing = simdesk::CreateSimWindow(refusingShape);
  const desk::HWND switched = simdesk::CreateSimWindow(u"Switched");
  const desk::HWND dead = simdesk::CreateSimWindow(u"Dead");
  simdesk::DestroySimWindow(dead);
  simdesk::SetRefusesPosts(switched, true);

  // Both halves of the parameter are in use and its top bit of 32 is set, while the other
  // parameter is negative, so a lost half or a wrong sign extension on the way into the log would
  // show.
  const desk::WPARAM wide = 0xFFFF0008u;
  const desk::LPARAM negative = -2;
  EXPECT_EQ(desk::PostMessageW(open, desk::WM_MOUSEWHEEL, wide, negative), 1);
  EXPECT_EQ(desk::PostMessageW(refusing, desk::WM_MOUSEWHEEL, 1, 2), 0);
  EXPECT_EQ(desk::PostMessageW(switched, desk::WM_MOUSEWHEEL, 3, 4), 0);
  EXPECT_EQ(desk::PostMessageW(dead, desk::WM_MOUSEWHEEL, 5, 6), 0);
  EXPECT_EQ(desk::PostMessageW(nullptr, desk::WM_MOUSEWHEEL, 7, 8), 0);
  simdesk::SetRefusesPosts(switched, false);
  EXPECT_EQ(desk::PostMessageW(switched, desk::WM_MOUSEHWHEEL, 9, 10), 1);
  simdesk::SetRefusesPosts(open, true);
  EXPECT_EQ(desk::PostMessageW(open, desk::WM_MOUSEWHEEL, 11, 12), 0);

  // Of the seven posts, only the first one and the one made after `switched` was opened again were
  // queued. Each call has its own parameter values, so the log shows which ones got through.
  const std::vector<simdesk::PostedMessage> posted = simdesk::Posted();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].window, open);
  EXPECT_EQ(posted[0].message, desk::WM_MOUSEWHEEL);
  EXPECT_EQ(posted[0].wParam, wide);
  EXPECT_EQ(posted[0].lParam, negative);
  EXPECT_EQ(posted[1].window, switched);
  EXPECT_EQ(posted[1].message, desk::WM_MOUSEHWHEEL);
  EXPECT_EQ(posted[1].wParam, 9u);
  EXPECT_EQ(posted[1].lParam, 10);
  // Refused posts are counted too: the counter tells how often the operation was called, the log
  // what it achieved.
  EXPECT_EQ(simdesk::CallCount(Call::PostMessageW), 7);

  simdesk::ClearOutput();
  EXPECT_TRUE(simdesk::Posted().empty());
}

// A record whose every byte, padding included, is set, so that a copy that loses bytes shows.
desk::INPUT PatternedInput(unsigned char fill, std::int32_t amount) {
  desk::INPUT record;
  // The fill has to come first: the assignments below then replace only the bytes of their own
  // fields, and the rest still carry the pattern.
  std::memset(&record, fill, sizeof record);
  record.type = desk::INPUT_MOUSE;
  record.mi.dx = -3;
  record.mi.dy = 7;
  // The field is unsigned, so a negative amount is stored in two's complement: -1200 becomes
  // 0xFFFFFB50, and casting back to a signed 32-bit value restores it.
  record.mi.mouseData = static_cast<desk::DWORD>(amount);
  record.mi.dwFlags = desk::MOUSEEVENTF_HWHEEL;
  // Every byte of this value and of the next is different, so swapped or cut-off bytes cannot go
  // unnoticed.
  record.mi.time = 0x01020304u;
  record.mi.dwExtraInfo = 0x1122334455667788u;
  return record;
}

// The bytes of a record in hex, eight to a group, so that a mismatch shows where it lies.
std::string Hex(const std::array<std::uint8_t, sizeof(desk::INPUT)>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  // The high half of each byte is written first, so 0xA5 reads "a5". A space goes before bytes 8,
  // 16, 24 and 32, which makes 84 characters for a record of 40 bytes.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0 && i % 8 == 0) text += ' ';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0xF];
  }
  return text;
}

// Copies the raw bytes of the record rather than its fields, so that padding takes part in the
// comparison, and leaves the formatting to the overload above.
std::string Hex(const desk::INPUT& record) {
  std::array<std::uint8_t, sizeof(desk::INPUT)> bytes;
  std::memcpy(bytes.data(), &record, bytes.size());
  return Hex(bytes);
}

TEST_F(SimDesktopTest, SendInputRecordsEachRecordByteForByteWithCountAndSize) {
  desk::INPUT one = PatternedInput(0xA5, -1200);
  EXPECT_EQ(desk::SendInput(1, &one, static_cast<int>(sizeof(desk::INPUT))), 1u);

  desk::INPUT two[2] = {PatternedInput(0x5A, 120), PatternedInput(0x3C, -1)};
  // The literal 40 stands where the call above uses sizeof, which pins the record's size as well:
  // the simulator must accept both.
  EXPECT_EQ(desk::SendInput(2, two, 40), 2u);

  const std::vector<simdesk::InjectedInput> injected = simdesk::Injected();
  ASSERT_EQ(injected.size(), 3u);
  const desk::INPUT* expected[] = {&one, &two[0], &two[1]};
  // Every record carries the count of the call that sent it, not its own position: the single call
  // gives 1, and both records of the second call give 2.
  const desk::UINT counts[] = {1, 2, 2};
  for (std::size_t i = 0; i < injected.size(); ++i) {
    EXPECT_EQ(Hex(injected[i].bytes), Hex(*expected[i])) << "record " << i;
    EXPECT_EQ(injected[i].record.mi.mouseData, expected[i]->mi.mouseData) << "record " << i;
    EXPECT_EQ(injected[i].count, counts[i]) << "record " << i;
    EXPECT_EQ(injected[i].recordSize, 40) << "record " << i;
  }
  EXPECT_EQ(AmountOf(injected[0]), -1200);
  EXPECT_EQ(AmountOf(injected[2]), -1);
}

TEST_F(SimDesktopTest, SendInputWithAnotherRecordSizeInsertsNothing) {
  desk::INPUT record = PatternedInput(0, 120);
  // Only 40 is accepted. 39 and 41 miss it by one, and -40 has the right magnitude but the wrong
  // sign.
  for (int size : {0, 28, 32, 39, 41, 48, -40}) {
    EXPECT_EQ(desk::SendInput(1, &record, size), 0u) << size;
  }
  EXPECT_EQ(desk::SendInput(1, nullptr, 40), 0u);
  EXPECT_TRUE(simdesk::Injected().empty());
  // Seven sizes and the null pointer make eight calls; refused ones count.
  EXPECT_EQ(simdesk::CallCount(Call::SendInput), 8);
}

// A frame's batch of injected inputs: each record keeps the window and the place among all
// output that were reserved for it, so that a post made after the place was reserved still
// comes after it; a failing SendInput inserts none of the batch.
TEST_F(SimDesktopTest, ABatchOfInjectedInputsKeepsItsWindowsAndReservedPlaces) {
  const desk::HWND a = simdesk::CreateSimWindow(u"A");
  const desk::HWND b = simdesk::CreateSimWindow(u"B");
  desk::InputBatch batch{};
  batch.records[0] = PatternedInput(0x11, 120);
  batch.windows[0] = a;
  // The place is taken before the post to b and the second one after it, so the expected order is
  // first record, post, second record, although both records are sent only after the post.
  batch.places[0] = desk::ReserveOutputPlace();
  ASSERT_EQ(desk::PostMessageW(b, desk::WM_MOUSEWHEEL, 0, 0), 1);
  batch.records[1] = PatternedInput(0x22, -240);
  batch.windows[1] = b;
  batch.places[1] = desk::ReserveOutputPlace();
  batch.count = 2;
  // Both records go out in one call, which is why each of them reports a count of 2 below.
  EXPECT_EQ(desk::SendInputBatch(batch), 2u);

  const std::vector<simdesk::InjectedInput> injected = simdesk::Injected();
  ASSERT_EQ(injected.size(), 2u);
  EXPECT_EQ(injected[0].meantFor, a);
  EXPECT_EQ(injected[1].meantFor, b);
  EXPECT_EQ(Hex(injected[1].bytes), Hex(batch.records[1]));
  EXPECT_EQ(injected[0].count, 2u);
  EXPECT_EQ(injected[0].recordSize, 40);
  ASSERT_EQ(simdesk::Posted().size(), 1u);
  // The order numbers are shared between posts and injected records, which is what lets the two
  // logs be compared.
  EXPECT_LT(injected[0].order, simdesk::Posted()[0].order);
  EXPECT_GT(injected[1].order, simdesk::Posted()[0].order);

  // Empties the recorded output but not the call counts: the count at the end still includes the
  // successful batch from before.
  simdesk::ClearOutput();
  simdesk::FailCall(Call::SendInput, 1);
  EXPECT_EQ(desk::SendInputBatch(batch), 0u);
  EXPECT_TRUE(simdesk::Injected().empty());
  batch.count = 0;
  EXPECT_EQ(desk::SendInputBatch(batch), 0u);  // an empty batch is no call at all
  // The batch that went through and the one that failed; the empty batch adds none.
  EXPECT_EQ(simdesk::CallCount(Call::SendInput), 2);
}

// With recording off, the hook still sees every message queued and every record inserted, in the
// order they are sent, each with the sleeps and parks before it, and nothing is kept; a refused
// post or a failed SendInput reaches no hook.
TEST_F(SimDesktopTest, TheOutputHookSeesEverySentRecordWithoutTheLogs) {
  struct Seen {
    bool injected;
    desk::HWND window;  // posted: the target; injected: the batch's window (null for SendInput)
    std::int32_t amount;
    // Sleeps and parks together, counted from the start and not since the previous output: the
    // rows below expect 0, 1, 1, 2.
    int pauses;
  };
  std::vector<Seen> seen;
  simdesk::SetOutputRecording(false);
  simdesk::SetOutputHook(
      [](void* context, const simdesk::SentOutput& out) {
        // The hook is a plain function without captures, so the vector reaches it through the
        // context pointer. The vector must outlive the hook; the Reset further down removes the
        // hook before the vector goes out of scope.
        auto& log = *static_cast<std::vector<Seen>*>(context);
        if (out.injected) {
          log.push_back({true, out.input->meantFor,
                         static_cast<std::int32_t>(out.input->record.mi.mouseData), out.pauses});
        } else {
          // The wheel amount of a post sits in the high word of wParam. It is cut to 16 bits
          // before the sign is taken: 0xFF88 is 65416, which as a signed value is 65416 - 65536 =
          // -120.
          log.push_back(
              {false, out.posted->window,
               static_cast<std::int16_t>(static_cast<std::uint16_t>(out.posted->wParam >> 16)),
               out.pauses});
        }
      },
      &seen);
  const desk::HWND a = simdesk::CreateSimWindow(u"A");
  const desk::HWND refusing = simdesk::CreateSimWindow(u"Refusing");
  // Refusal concerns posts only. The batch below names this window as the one its second record is
  // meant for, and that record is still sent.
  simdesk::SetRefusesPosts(refusing, true);

  ASSERT_EQ(desk::PostMessageW(a, desk::WM_MOUSEWHEEL, desk::WPARAM{0xFF88} << 16, 0), 1);
  ASSERT_EQ(desk::PostMessageW(refusing, desk::WM_MOUSEWHEEL, 0, 0), 0);
  desk::SleepUntilNs(1'000'000);  // a frame's end: a sleep ...
  // The reserved places stay zero, as this test looks only at the order in which the hook is
  // called.
  desk::InputBatch batch{};
  batch.records[0] = PatternedInput(0x11, 120);
  batch.windows[0] = a;
  batch.records[1] = PatternedInput(0x22, -240);
  batch.windows[1] = refusing;
  batch.count = 2;
  ASSERT_EQ(desk::SendInputBatch(batch), 2u);
  // The signal is given before the wait, so the wait returns without blocking this thread, yet it
  // counts as the second pause.
  desk::WakeSignal signal;
  desk::Wake(signal);
  ASSERT_TRUE(desk::WaitForWake(signal, 0));  // ... or a park
  desk::INPUT plain = PatternedInput(0x33, 360);
  ASSERT_EQ(desk::SendInput(1, &plain, static_cast<int>(sizeof(desk::INPUT))), 1u);
  simdesk::FailCall(Call::SendInput, 1);
  // The same batch again, now failing. A hook called before the outcome was known would push two
  // more entries and break the size check.
  ASSERT_EQ(desk::SendInputBatch(batch), 0u);

  ASSERT_EQ(seen.size(), 4u);
  // The last row has a null window because a plain SendInput names none, unlike a batch.
  const Seen expected[] = {
      {false, a, -120, 0}, {true, a, 120, 1}, {true, refusing, -240, 1}, {true, nullptr, 360, 2}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(seen[i].injected, expected[i].injected) << i;
    EXPECT_EQ(seen[i].window, expected[i].window) << i;
    EXPECT_EQ(seen[i].amount, expected[i].amount) << i;
    EXPECT_EQ(seen[i].pauses, expected[i].pauses) << i;
  }
  EXPECT_TRUE(simdesk::Posted().empty());
  EXPECT_TRUE(simdesk::Injected().empty());
  // The totals go on counting with recording off, so they can be checked when the logs are empty.
  EXPECT_EQ(simdesk::PostedCount(), 1u);
  EXPECT_EQ(simdesk::InjectedCount(), 3u);

  simdesk::Reset();  // forgets the hook
  simdesk::SetOutputRecording(false);
  // Repeats a post that the old hook would have seen; had it survived the Reset, `seen` would grow
  // to five.
  const desk::HWND b = simdesk::CreateSimWindow(u"B");
  ASSERT_EQ(desk::PostMessageW(b, desk::WM_MOUSEWHEEL, 0, 0), 1);
  EXPECT_EQ(seen.size(), 4u);
}

// The wake signal: given before the wait, it is kept for it; a park hook that finds the frame
// did not park after all makes the wait return false at once and takes a signal back.
TEST_F(SimDesktopTest, AWakeSignalIsNeverLostAndAParkHookCanCallTheParkOff) {
  desk::WakeSignal signal;
  desk::Wake(signal);
  EXPECT_TRUE(desk::WaitForWake(signal, 0));  // returns at once: the signal was kept

  // Static because the park hook takes no context pointer: its lambda captures nothing and can
  // reach only variables of static storage.
  static bool parks = true;
  static desk::WakeSignal* hooked = nullptr;
  hooked = &signal;
  simdesk::SetParkHook([](std::int64_t) {
    desk::Wake(*hooked);  // as a push during the frame's work would
    return parks;
  });
  parks = false;
  // The hook gives a signal and then reports that the frame did not park. The wait must return
  // false because of that answer, even though a signal is there to be taken.
  EXPECT_FALSE(desk::WaitForWake(signal, 0));
  parks = true;
  EXPECT_TRUE(desk::WaitForWake(signal, 0));  // the hook's own push wakes the wait
  // The hook refers to the local `signal` through `hooked`, so it is removed before that signal
  // goes away and before the waits below, which must not be woken by it.
  simdesk::SetParkHook(nullptr);
  // All three waits so far count, including the one the hook called off.
  EXPECT_EQ(simdesk::ParkCount(), 3);

  // A signal that ResetWake forgot is gone: a wait from another thread needs one of its own.
  desk::Wake(signal);
  desk::ResetWake(signal);
  std::atomic<bool> returned{false};
  // This wait has to block, so it runs on a thread of its own; on the test's thread nobody would
  // be left to wake it. The atomic flag lets this thread look at the outcome while the other is
  // still running.
  std::thread waiter([&] {
    desk::WaitForWake(signal, 0);
    returned.store(true);
  });
  // Leaves the waiter time to return early, as it would if the forgotten signal were still held.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(returned.load());
  // Must come before join, or the join would wait for a thread that nothing wakes. It works
  // whether or not the waiter has reached its wait yet, because a signal given early is kept.
  desk::Wake(signal);
  waiter.join();
  EXPECT_TRUE(returned.load());
}

// --- Counter, keys, thread priority ------------------------------------------------------------

TEST_F(SimDesktopTest, CounterAndFrequencyStartAtTheirDefaultsAndFollowTheSetters) {
  // Starting from -1 makes a call that reports success without writing its result show up.
  desk::LONGLONG count = -1;
  desk::LONGLONG frequency = -1;
  ASSERT_EQ(desk::QueryPerformanceCounter(&count), 1);
  ASSERT_EQ(desk::QueryPerformanceFrequency(&frequency), 1);
  // With 10,000,000 ticks per second, the default counter stands at exactly one second.
  EXPECT_EQ(count, 10'000'000);
  EXPECT_EQ(frequency, 10'000'000);
  EXPECT_EQ(simdesk::Counter(), 10'000'000);

  simdesk::SetCounter(123);
  simdesk::AdvanceCounter(77);
  EXPECT_EQ(simdesk::Counter(), 200);
  // From 123 + 77 = 200 the counter goes back by 250 to -50: it may run backwards and below zero
  // and is not clamped.
  simdesk::AdvanceCounter(-250);
  ASSERT_EQ(desk::QueryPerformanceCounter(&count), 1);
  EXPECT_EQ(count, -50);
  // Close to the top of the signed 64-bit range, so a detour through a narrower type or a double
  // would change the value.
  simdesk::SetCounter(0x7FFF'FFFF'FFFF'0000);
  ASSERT_EQ(desk::QueryPerformanceCounter(&count), 1);
  EXPECT_EQ(count, 0x7FFF'FFFF'FFFF'0000);

  simdesk::SetCounterFrequency(3'579'545);
  ASSERT_EQ(desk::QueryPerformanceFrequency(&frequency), 1);
  EXPECT_EQ(frequency, 3'579'545);

  // A failing read gives 0, and the counter itself is untouched.
  simdesk::FailCall(Call::QueryPerformanceCounter, 1);
  // Here a failing call overwrites the output with 0, unlike a failing GetCursorPos, which leaves
  // its output as it was.
  simdesk::FailCall(Call::QueryPerformanceFrequency, 1);
  EXPECT_EQ(desk::QueryPerformanceCounter(&count), 0);
  EXPECT_EQ(desk::QueryPerformanceFrequency(&frequency), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(frequency, 0);
  EXPECT_EQ(simdesk::Counter(), 0x7FFF'FFFF'FFFF'0000);
}

// The state comes back as a signed 16-bit value, so it is made unsigned before the mask is
// applied. Only bit 15 is looked at; whatever the low bits hold does not matter.
bool KeyDown(int virtualKey) {
  return (static_cast<std::uint16_t>(desk::GetAsyncKeyState(virtualKey)) & 0x8000u) != 0;
}

TEST_F(SimDesktopTest, GetAsyncKeyStateSetsBit15WhileTheKeyIsDown) {
  EXPECT_FALSE(KeyDown(desk::VK_CONTROL));
  EXPECT_FALSE(KeyDown(desk::VK_SHIFT));

  simdesk::SetKeyDown(desk::VK_CONTROL, true);
  EXPECT_TRUE(KeyDown(desk::VK_CONTROL));
  EXPECT_FALSE(KeyDown(desk::VK_SHIFT));
  simdesk::SetKeyDown(desk::VK_SHIFT, true);
  // 255 is the highest key code accepted. The codes just outside the range, -1 and 256, are read
  // further down and must give 0.
  simdesk::SetKeyDown(255, true);
  EXPECT_TRUE(KeyDown(desk::VK_SHIFT));
  EXPECT_TRUE(KeyDown(255));

  simdesk::SetKeyDown(desk::VK_CONTROL, false);
  EXPECT_FALSE(KeyDown(desk::VK_CONTROL));
  EXPECT_TRUE(KeyDown(desk::VK_SHIFT));
  EXPECT_EQ(desk::GetAsyncKeyState(-1), 0);
  EXPECT_EQ(desk::GetAsyncKeyState(256), 0);

  // The one failing read makes a held key look released. The next read shows it down again, so the
  // failure affected the answer and not the key state.
  simdesk::FailCall(Call::GetAsyncKeyState, 1);
  EXPECT_FALSE(KeyDown(desk::VK_SHIFT));
  EXPECT_TRUE(KeyDown(desk::VK_SHIFT));
}

TEST_F(SimDesktopTest, SetThreadPriorityIsRecordedOnlyWhenItSucceeds) {
  EXPECT_EQ(simdesk::LastThreadPriority(), 0);
  const desk::HANDLE self = desk::GetCurrentThread();
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(desk::SetThreadPriority(self, desk::THREAD_PRIORITY_HIGHEST), 1);
  EXPECT_EQ(simdesk::LastThreadPriority(), desk::THREAD_PRIORITY_HIGHEST);
  // The two refused attempts ask for 1 and -1, neither of which is the recorded priority, so
  // either one would show if it were stored.
  EXPECT_EQ(desk::SetThreadPriority(nullptr, 1), 0);
  simdesk::FailCall(Call::SetThreadPriority, 1);
  EXPECT_EQ(desk::SetThreadPriority(self, -1), 0);
  EXPECT_EQ(simdesk::LastThreadPriority(), desk::THREAD_PRIORITY_HIGHEST);
}

// --- Failure switches and call accounting ------------------------------------------------------

TEST_F(SimDesktopTest, FailCallFailsExactlyTheNextCallsOfThatOperation) {
  const desk::HWND w = simdesk::CreateSimWindow(u"Target");
  // Zero is a case of its own: arming no failures must let the very first call succeed, and not be
  // taken as "always".
  for (int times : {0, 1, 3}) {
    simdesk::ClearFailures();
    simdesk::ResetCallCounts();
    simdesk::FailCall(Call::IsWindow, times);
    // Three calls more than are meant to fail. For times = 3, calls 0 to 2 give 0 and calls 3 to 5
    // give 1, which shows that the failure ends by itself.
    for (int call = 0; call < times + 3; ++call) {
      EXPECT_EQ(desk::IsWindow(w), call < times ? 0 : 1) << "times " << times << ", call " << call;
      // Other operations are not affected.
      EXPECT_EQ(desk::GetAncestor(w, desk::GA_ROOT), w) << "times " << times << ", call " << call;
    }
    // Failing calls are counted like the others.
    EXPECT_EQ(simdesk::CallCount(Call::IsWindow), times + 3) << "times " << times;
    EXPECT_EQ(simdesk::CallCount(Call::GetAncestor), times + 3) << "times " << times;
  }
}

TEST_F(SimDesktopTest, FailCallWithoutACountFailsUntilCleared) {
  const desk::HWND w = simdesk::CreateSimWindow(u"Target");
  simdesk::SetCursor(12, 34);
  // Leaving out the count arms a failure without an end, the same as the named constant and the
  // negative number in the next two lines.
  simdesk::FailCall(Call::GetCursorPos);
  simdesk::FailCall(Call::WindowFromPoint, simdesk::kAlways);
  simdesk::FailCall(Call::PostMessageW, -7);  // any negative count means always
  for (int i = 0; i < 50; ++i) {
    // Set again in every round to a position other than the cursor's, so the check below can tell
    // an untouched point from one filled with 12 or with zero.
    desk::POINT p{-1, -1};
    ASSERT_EQ(desk::GetCursorPos(&p), 0) << i;
    EXPECT_EQ(p.x, -1);  // a failing call changes nothing
    ASSERT_EQ(desk::WindowFromPoint({12, 34}), nullptr) << i;
    ASSERT_EQ(desk::PostMessageW(w, desk::WM_MOUSEWHEEL, 0, 0), 0) << i;
  }
  EXPECT_TRUE(simdesk::Posted().empty());

  simdesk::ClearFailures();
  desk::POINT p{};
  ASSERT_EQ(desk::GetCursorPos(&p), 1);
  EXPECT_EQ(p.x, 12);
  EXPECT_EQ(p.y, 34);
  EXPECT_EQ(desk::WindowFromPoint({12, 34}), w);
  EXPECT_EQ(desk::PostMessageW(w, desk::WM_MOUSEWHEEL, 0, 0), 1);
  // Fifty failing calls and the successful one after the failures were cleared.
  EXPECT_EQ(simdesk::CallCount(Call::GetCursorPos), 51);
}

TEST_F(SimDesktopTest, FailingSendInputInsertsNothing) {
  desk::INPUT record = PatternedInput(0, 120);
  // The two sends below are identical, so only the armed failure can explain their different
  // results, and the second one shows that it was used up.
  simdesk::FailCall(Call::SendInput, 1);
  EXPECT_EQ(desk::SendInput(1, &record, 40), 0u);
  EXPECT_TRUE(simdesk::Injected().empty());
  EXPECT_EQ(desk::SendInput(1, &record, 40), 1u);
  EXPECT_EQ(simdesk::Injected().size(), 1u);
}

TEST_F(SimDesktopTest, CallLogRecordsEveryCallInOrderWithItsWindow) {
  const desk::HWND root = simdesk::CreateSimWindow(u"Root");
  const desk::HWND child = simdesk::CreateSimWindow(u"Child", root);

  // Not logged, but counted all the same, which is why the count for this operation is 2 further
  // down while the log holds a single entry for it.
  desk::IsWindow(root);  // logging is off by default
  EXPECT_TRUE(simdesk::CallLog().empty());

  simdesk::SetCallLogging(true);
  desk::POINT p{};
  desk::IsWindow(child);
  desk::GetCursorPos(&p);
  // The cursor is at its default {0, 0}, which both windows hold. The child is newer and is found,
  // so the next call is expected in the log with child and not with root.
  const desk::HWND under = desk::WindowFromPoint(p);
  desk::GetAncestor(under, desk::GA_ROOT);
  simdesk::FailCall(Call::PostMessageW, 1);
  desk::PostMessageW(root, desk::WM_MOUSEWHEEL, 0, 0);  // fails, still logged
  std::array<desk::WCHAR, 8> buffer{};
  desk::GetClassNameW(child, buffer.data(), static_cast<int>(buffer.size()));
  desk::INPUT record = PatternedInput(0, 1);
  desk::SendInput(1, &record, 40);

  struct Expected {
    Call call;
    desk::HWND window;
  };
  // The window column holds the handle passed in and is null where an operation takes none;
  // WindowFromPoint is therefore logged with null although it found a window.
  const Expected expected[] = {
      {Call::IsWindow, child},    {Call::GetCursorPos, nullptr}, {Call::WindowFromPoint, nullptr},
      {Call::GetAncestor, child}, {Call::PostMessageW, root},    {Call::GetClassNameW, child},
      {Call::SendInput, nullptr},
  };
  const std::vector<simdesk::CallRecord> log = simdesk::CallLog();
  ASSERT_EQ(log.size(), std::size(expected));
  for (std::size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].call, expected[i].call) << "entry " << i;
    EXPECT_EQ(log[i].window, expected[i].window) << "entry " << i;
  }
  EXPECT_EQ(simdesk::CallCount(Call::IsWindow), 2);

  simdesk::SetCallLogging(false);
  desk::IsWindow(root);
  EXPECT_EQ(simdesk::CallLog().size(), std::size(expected));

  // Empties the call log along with the counters, whereas switching logging off above left the
  // entries in place.
  simdesk::ResetCallCounts();
  EXPECT_TRUE(simdesk::CallLog().empty());
  for (int i = 0; i < static_cast<int>(Call::kCount); ++i) {
    EXPECT_EQ(simdesk::CallCount(static_cast<Call>(i)), 0) << i;
  }
}

TEST_F(SimDesktopTest, IsLiveAndCursorAreNeitherCountedNorLoggedNorFailed) {
  const desk::HWND live = simdesk::CreateSimWindow(u"Live");
  const desk::HWND dead = simdesk::CreateSimWindow(u"Dead");
  simdesk::DestroySimWindow(dead);
  simdesk::SetCursor(-7, 9);
  simdesk::SetCallLogging(true);
  // Both operations are armed to fail without end before the simulator's own queries run. If
  // IsLive went through IsWindow, it would call the live window dead, and it would leave a count
  // and a log entry as well.
  simdesk::FailCall(Call::IsWindow);
  simdesk::FailCall(Call::GetCursorPos);

  EXPECT_TRUE(simdesk::IsLive(live));
  EXPECT_FALSE(simdesk::IsLive(dead));
  EXPECT_FALSE(simdesk::IsLive(nullptr));
  const desk::POINT cursor = simdesk::Cursor();
  EXPECT_EQ(cursor.x, -7);
  EXPECT_EQ(cursor.y, 9);

  EXPECT_EQ(simdesk::CallCount(Call::IsWindow), 0);
  EXPECT_EQ(simdesk::CallCount(Call::GetCursorPos), 0);
  EXPECT_TRUE(simdesk::CallLog().empty());
  // The switches are still armed for the real operations.
  EXPECT_EQ(desk::IsWindow(live), 0);
  desk::POINT p{};
  // Cursor still gave {-7, 9} above while the operation itself fails, so the two read the position
  // by separate ways.
  EXPECT_EQ(desk::GetCursorPos(&p), 0);
}

TEST_F(SimDesktopTest, ResetRestoresEveryDefault) {
  const desk::HWND w = simdesk::CreateSimWindow(u"Target");
  // From here to the Reset, each line moves some part of the simulator away from its default. A
  // new setting needs a line here and a matching check below, or Reset could forget it unnoticed.
  simdesk::SetCursor(500, 600);
  simdesk::SetKeyDown(desk::VK_CONTROL, true);
  simdesk::SetCounter(42);
  simdesk::SetCounterFrequency(1000);
  simdesk::SetRefreshRate(0, 30);
  simdesk::AddMonitor({1920, 0, 3840, 1080}, 144);
  simdesk::FailCall(Call::GetCursorPos);
  simdesk::FailCall(Call::SendInput);
  simdesk::SetCallLogging(true);
  desk::PostMessageW(w, desk::WM_MOUSEWHEEL, 0, 0);
  desk::SetThreadPriority(desk::GetCurrentThread(), 2);

  simdesk::Reset();

  // Starts at -1 so that the expected zeros must have been written by the call, which also shows
  // that its endless failure is no longer armed.
  desk::POINT p{-1, -1};
  ASSERT_EQ(desk::GetCursorPos(&p), 1);
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.y, 0);
  EXPECT_FALSE(KeyDown(desk::VK_CONTROL));
  EXPECT_EQ(simdesk::Counter(), simdesk::kDefaultCounter);
  desk::LONGLONG frequency = 0;
  desk::QueryPerformanceFrequency(&frequency);
  EXPECT_EQ(frequency, simdesk::kDefaultCounterFrequency);
  EXPECT_EQ(RefreshAt({0, 0}), simdesk::kDefaultRefreshHz);
  EXPECT_EQ(RefreshAt({2000, 0}), simdesk::kDefaultRefreshHz);  // the second monitor is gone
  // The fallback to the primary would hide a leftover second monitor only from a point lookup, so
  // the device is also asked for by name.
  desk::DEVMODEW mode = ModeRequest();
  EXPECT_EQ(desk::EnumDisplaySettingsW(u"\\\\.\\DISPLAY2", desk::ENUM_CURRENT_SETTINGS, &mode), 0);
  EXPECT_EQ(desk::WindowFromPoint({0, 0}), nullptr);
  EXPECT_TRUE(simdesk::Posted().empty());
  EXPECT_TRUE(simdesk::Injected().empty());
  EXPECT_TRUE(simdesk::CallLog().empty());
  EXPECT_EQ(simdesk::LastThreadPriority(), 0);
  // SendInput was armed to fail without end before the Reset, so a successful send proves that
  // this switch was cleared as well.
  desk::INPUT record = PatternedInput(0, 1);
  EXPECT_EQ(desk::SendInput(1, &record, 40), 1u);
  EXPECT_TRUE(simdesk::CallLog().empty());  // logging is off again
  // Only the read made after the Reset is counted, and the post made before it is forgotten.
  EXPECT_EQ(simdesk::CallCount(Call::GetCursorPos), 1);
  EXPECT_EQ(simdesk::CallCount(Call::PostMessageW), 0);
}

}  // namespace
}  // namespace quorvel::test
