// Injected output: windows of the composition-based frameworks' classes (or under such a root)
// and popup menus get their scroll as injected wheel input carrying the engine's marker, seen
// here by a low-level mouse hook and then by the window under the cursor. An injecting glide
// ends once the cursor has left the last event's position or the root's windows.
#include "desktop_fixture.h"

namespace quorvel::win32test {
namespace {

constexpr const wchar_t* kOrdinaryClass = L"QuorvelTestOrdinary";
constexpr const wchar_t* kFrameClass = L"ApplicationFrameWindow";

constexpr double kSlowScale = QUORVEL_DISTANCE_SCALE_MAX;
constexpr int kSlowNotchUnits = NotchUnits(kSlowScale);  // 2400

class Win32Injected : public HookedDesktopTest {
 protected:
  // Both gains at 0: every notch is exactly 120 x the distance scale.
  void SetPlainPhysics() const {
    q().setScrollPhysics(QUORVEL_DISTANCE_SCALE_DEFAULT, QUORVEL_SMOOTHING_MS_DEFAULT, 0.0, 0.0);
  }
  // A notch goes 2400 units and glides for more than a second, so that the test can act while
  // it is surely in flight.
  void SetSlowPhysics() const { q().setScrollPhysics(kSlowScale, 200.0, 0.0, 0.0); }

  // Puts the cursor at `point` and checks that `window` is what lies under it.
  static ::testing::AssertionResult CursorOver(HWND window, POINT point) {
    if (!MoveCursor(point.x, point.y))
      return ::testing::AssertionFailure() << "the cursor never reached the position";
    if (WindowFromPoint(point) != window)
      return ::testing::AssertionFailure() << "another window lies under the cursor";
    return ::testing::AssertionSuccess();
  }

  // Every hooked event is injected wheel input of the given kind carrying the engine's marker.
  void ExpectAllMarked(WPARAM message) const {
    const std::vector<HookedWheel> events = hook_.Events();
    for (const HookedWheel& event : events) {
      EXPECT_EQ(event.message, message);
      EXPECT_NE(event.flags & LLMHF_INJECTED, 0u);
      EXPECT_EQ(event.extraInfo, QUORVEL_INJECTED_INPUT_MARKER);
    }
  }

  // Every wheel message the window handled came from injected input with the marker: none was
  // posted to it.
  static void ExpectOnlyInjectedMessages(HWND window) {
    for (const ReceivedMessage& m : Received(window)) {
      if (m.message != kSentinelMessage) {
        EXPECT_EQ(m.extraInfo, QUORVEL_INJECTED_INPUT_MARKER);
      }
    }
  }

  // Pumps until the hook has seen its first event, at most for the patience.
  bool WaitForFirstHookedEvent() {
    return PumpUntil([&] { return hook_.Count() > 0; }, kPatienceMs);
  }

  // How many hooked events happened with the cursor at `point`.
  std::size_t HookedCountAt(POINT point) const {
    std::size_t count = 0;
    for (const HookedWheel& event : hook_.Events())
      if (event.point.x == point.x && event.point.y == point.y) ++count;
    return count;
  }
};

TEST_F(Win32Injected, AnApplicationFrameRootGetsInjectedInputCarryingTheMarker) {
  const HWND root = NewWindow(kFrameClass, 200, 200, 400, 300);
  ASSERT_NE(root, nullptr);
  const POINT at{400, 350};
  ASSERT_TRUE(CursorOver(root, at));
  q().startSmoothScroll();
  q().pushScrollEvent(120, root, at.x, at.y, 0);

  const int hooked = WaitForHookedDistance(WM_MOUSEWHEEL, kDefaultNotchUnits);
  EXPECT_TRUE(IsWholeDistance(hooked, kDefaultNotchUnits));
  EXPECT_GT(hook_.Count(), 1u);
  ExpectAllMarked(WM_MOUSEWHEEL);
  // The input reached the window under the cursor, and nothing was posted to it besides.
  EXPECT_EQ(ReceivedSum(root, WM_MOUSEWHEEL), hooked);
  ExpectOnlyInjectedMessages(root);
}

TEST_F(Win32Injected, TheHorizontalWheelOfAnApplicationFrameRootIsInjectedAsHorizontalInput) {
  const HWND root = NewWindow(kFrameClass, 200, 200, 400, 300);
  ASSERT_NE(root, nullptr);
  const POINT at{400, 350};
  ASSERT_TRUE(CursorOver(root, at));
  q().startSmoothScroll();
  q().pushScrollEvent(-120, root, at.x, at.y, 1);

  const int hooked = WaitForHookedDistance(WM_MOUSEHWHEEL, -kDefaultNotchUnits);
  EXPECT_TRUE(IsWholeDistance(hooked, -kDefaultNotchUnits));
  ExpectAllMarked(WM_MOUSEHWHEEL);
  EXPECT_EQ(ReceivedSum(root, WM_MOUSEHWHEEL), hooked);
  EXPECT_EQ(ReceivedCount(root, WM_MOUSEWHEEL), 0);
  ExpectOnlyInjectedMessages(root);
}

TEST_F(Win32Injected, AnOrdinaryChildOfAnApplicationFrameRootIsInjectedToo) {
  const HWND root = NewWindow(kFrameClass, 200, 200, 500, 300);
  ASSERT_NE(root, nullptr);
  const HWND child = NewWindow(kOrdinaryClass, 50, 50, 200, 150, root);
  ASSERT_NE(child, nullptr);
  const POINT at{350, 320};
  ASSERT_TRUE(CursorOver(child, at));
  q().startSmoothScroll();
  q().pushScrollEvent(120, child, at.x, at.y, 0);

  const int hooked = WaitForHookedDistance(WM_MOUSEWHEEL, kDefaultNotchUnits);
  EXPECT_TRUE(IsWholeDistance(hooked, kDefaultNotchUnits));
  ExpectAllMarked(WM_MOUSEWHEEL);
  EXPECT_EQ(ReceivedSum(child, WM_MOUSEWHEEL), hooked);
  ExpectOnlyInjectedMessages(child);
  EXPECT_EQ(ReceivedCount(root, WM_MOUSEWHEEL), 0);
}

TEST_F(Win32Injected, APopupMenuWindowIsInjected) {
  // A window of the system's popup menu class, as a menu shows it.
  const HWND menu =
      CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"#32768", L"", WS_POPUP, 300, 300, 200,
                      150, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(menu, nullptr) << "no popup menu window, error " << GetLastError();
  Track(menu);
  ShowWithoutActivating(menu);
  RecordWindow(menu);
  wchar_t className[16] = {};
  GetClassNameW(menu, className, 16);
  ASSERT_EQ(std::wstring(className), L"#32768");
  const POINT at{400, 375};
  ASSERT_TRUE(CursorOver(menu, at));
  q().startSmoothScroll();
  q().pushScrollEvent(120, menu, at.x, at.y, 0);

  const int hooked = WaitForHookedDistance(WM_MOUSEWHEEL, kDefaultNotchUnits);
  EXPECT_TRUE(IsWholeDistance(hooked, kDefaultNotchUnits));
  ExpectAllMarked(WM_MOUSEWHEEL);
  EXPECT_EQ(ReceivedSum(menu, WM_MOUSEWHEEL), hooked);
  ExpectOnlyInjectedMessages(menu);
}

TEST_F(Win32Injected, TheClassNameRulesAreExactOrPrefixAndCaseSensitive) {
  SetPlainPhysics();
  struct Case {
    const wchar_t* className;
    bool injected;
  };
  const Case cases[] = {
      {L"Windows.UI.Core.CoreWindow", true},
      {L"Microsoft.UI.Content.DesktopChildSiteBridge", true},
      {L"Xaml_WindowedPopupClass", true},
      {L"WinUIDesktopWin32WindowClass", true},
      {L"InputSiteWindowClass", true},
      {L"InputNonClientPointerSource", true},
      {L"ApplicationFrameWindowHost", false},  // the exact names are not prefixes
      {L"windows.ui.Popup", false},            // the prefixes keep their case
      {L"QuorvelWindows.UI.", false},          // a prefix is at the start only
  };
  const POINT at{450, 400};
  q().startSmoothScroll();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "class " << c.className);
    const std::size_t before = hook_.Count();
    const HWND window = NewWindow(c.className, 300, 300, 300, 200);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(CursorOver(window, at));
    q().pushScrollEvent(120, window, at.x, at.y, 0);
    const int received = WaitForDistance(window, WM_MOUSEWHEEL, kDefaultNotchUnits);
    EXPECT_TRUE(IsWholeDistance(received, kDefaultNotchUnits));
    const std::vector<HookedWheel> events = hook_.Events();
    if (c.injected) {
      EXPECT_EQ(HookedSum(events, WM_MOUSEWHEEL, before), received);
      ExpectOnlyInjectedMessages(window);
    } else {
      EXPECT_EQ(events.size(), before) << "posted output went through the input stream";
      for (const ReceivedMessage& m : Received(window)) EXPECT_EQ(m.extraInfo, 0u);
    }
    DestroyNow(window);
    ASSERT_TRUE(MoveCursor(kParkingSpot.x, kParkingSpot.y));
  }
}

TEST_F(Win32Injected, ACursorMoreThan150PixelsFromTheLastEventOverTheSameRootEndsTheGlide) {
  SetSlowPhysics();
  const HWND root = NewWindow(kFrameClass, 100, 150, 700, 300);
  ASSERT_NE(root, nullptr);
  const POINT at{200, 300};
  const POINT away{500, 300};  // 300 pixels off, still over the root
  ASSERT_TRUE(CursorOver(root, at));
  q().startSmoothScroll();
  q().pushScrollEvent(120, root, at.x, at.y, 0);
  ASSERT_TRUE(WaitForFirstHookedEvent());
  ASSERT_TRUE(CursorOver(root, away));

  PumpUntilQuiet([&] { return hook_.Count(); }, 400);
  const int hooked = HookedSum(hook_.Events(), WM_MOUSEWHEEL);
  EXPECT_GT(hooked, 0);
  EXPECT_LT(hooked, kSlowNotchUnits - 1) << "the glide went on after the cursor left";
  // Only a frame that had tested the cursor before it moved may still have sent.
  EXPECT_LE(HookedCountAt(away), 1u);
  ExpectAllMarked(WM_MOUSEWHEEL);
}

TEST_F(Win32Injected, ACursorWithin150PixelsButOverAnotherRootEndsTheGlide) {
  SetSlowPhysics();
  const HWND root = NewWindow(kFrameClass, 100, 150, 400, 300);      // x 100 to 499
  const HWND other = NewWindow(kOrdinaryClass, 500, 150, 400, 300);  // x 500 to 899
  ASSERT_TRUE(root && other);
  const POINT at{470, 300};
  const POINT beside{530, 300};  // 60 pixels off, over the other root
  ASSERT_TRUE(CursorOver(root, at));
  q().startSmoothScroll();
  q().pushScrollEvent(120, root, at.x, at.y, 0);
  ASSERT_TRUE(WaitForFirstHookedEvent());
  ASSERT_TRUE(CursorOver(other, beside));

  PumpUntilQuiet([&] { return hook_.Count(); }, 400);
  const int hooked = HookedSum(hook_.Events(), WM_MOUSEWHEEL);
  EXPECT_GT(hooked, 0);
  EXPECT_LT(hooked, kSlowNotchUnits - 1) << "the glide went on over another root";
  EXPECT_LE(HookedCountAt(beside), 1u);
  ExpectAllMarked(WM_MOUSEWHEEL);
  // Nothing was posted to the other root either.
  ExpectOnlyInjectedMessages(other);
}

TEST_F(Win32Injected, ACursorWithin150PixelsOverAnotherChildOfTheSameRootKeepsTheGlide) {
  SetSlowPhysics();
  const HWND root = NewWindow(kFrameClass, 100, 150, 800, 300);
  ASSERT_NE(root, nullptr);
  const HWND left = NewWindow(kOrdinaryClass, 0, 0, 400, 300, root);     // x 100 to 499
  const HWND right = NewWindow(kOrdinaryClass, 400, 0, 400, 300, root);  // x 500 to 899
  ASSERT_TRUE(left && right);
  const POINT at{470, 300};
  const POINT beside{530, 300};  // 60 pixels off, over the other child
  ASSERT_TRUE(CursorOver(left, at));
  q().startSmoothScroll();
  q().pushScrollEvent(120, left, at.x, at.y, 0);
  ASSERT_TRUE(WaitForFirstHookedEvent());
  ASSERT_TRUE(CursorOver(right, beside));

  const int hooked = WaitForHookedDistance(WM_MOUSEWHEEL, kSlowNotchUnits);
  EXPECT_TRUE(IsWholeDistance(hooked, kSlowNotchUnits));
  ExpectAllMarked(WM_MOUSEWHEEL);
  // The rest of the glide was sent with the cursor over the other child, which received it.
  EXPECT_GT(HookedCountAt(beside), 1u);
  EXPECT_GT(ReceivedSum(right, WM_MOUSEWHEEL), 0);
  EXPECT_EQ(ReceivedSum(left, WM_MOUSEWHEEL) + ReceivedSum(right, WM_MOUSEWHEEL), hooked);
  ExpectOnlyInjectedMessages(left);
  ExpectOnlyInjectedMessages(right);
}

}  // namespace
}  // namespace quorvel::win32test
