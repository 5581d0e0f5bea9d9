// The six slots with real windows: a destroyed window gives its slot back, a seventh window
// evicts the slot with the least distance left, and stale or null handles disturb no one.
#include "desktop_fixture.h"

namespace quorvel::win32test {
namespace {

constexpr const wchar_t* kOrdinaryClass = L"QuorvelTestOrdinary";

// The hook is there to see that no output for a gone window turns into injected input.
class Win32Slots : public HookedDesktopTest {
 protected:
  // Both gains at 0, so that every notch is exactly 780 units however fast the notches come,
  // and a slow glide (well over a second), so that the test acts while every glide is in flight.
  void SetUp() override {
    HookedDesktopTest::SetUp();
    if (HasFatalFailure()) return;
    q().setScrollPhysics(QUORVEL_DISTANCE_SCALE_DEFAULT, 200.0, 0.0, 0.0);
  }

  // `count` windows in a row of 120 x 120 pixel windows.
  std::vector<HWND> NewWindows(int count) {
    std::vector<HWND> windows;
    for (int i = 0; i < count; ++i) {
      const HWND window = NewWindow(kOrdinaryClass, 60 + i * 130, 200, 120, 120);
      if (window == nullptr) return {};
      windows.push_back(window);
    }
    return windows;
  }

  static void PushNotches(HWND window, int notches) {
    Quorvel().pushScrollEvent(120 * notches, window, 100, 100, 0);
  }

  // Pumps until every window has handled at least one wheel message.
  static bool WaitUntilAllScroll(const std::vector<HWND>& windows) {
    return PumpUntil(
        [&] {
          for (const HWND window : windows)
            if (ReceivedCount(window, WM_MOUSEWHEEL) == 0) return false;
          return true;
        },
        kPatienceMs);
  }
};

TEST_F(Win32Slots, ADestroyedWindowGivesItsSlotBackSoASeventhWindowEvictsNobody) {
  const std::vector<HWND> windows = NewWindows(7);
  ASSERT_EQ(windows.size(), 7u);
  const HWND doomed = windows[0];
  const std::vector<HWND> survivors(windows.begin() + 1, windows.begin() + 6);
  const HWND seventh = windows[6];

  q().startSmoothScroll();
  // The doomed window has the most distance left throughout: were its slot still taken when
  // the seventh window comes, the eviction would hit one of the others.
  PushNotches(doomed, 2);
  for (const HWND window : survivors) PushNotches(window, 1);
  ASSERT_TRUE(WaitUntilAllScroll(
      {doomed, survivors[0], survivors[1], survivors[2], survivors[3], survivors[4]}));

  DestroyNow(doomed);
  // The slot is freed at the doomed window's next output, in the first frame that starts after
  // the destruction. Messages handled after the sentinel were posted after the destruction; the
  // second of them comes from a frame that started after it.
  const HWND watched = survivors[4];
  PostSentinel(watched);
  ASSERT_TRUE(PumpUntil([&] { return ReceivedCountAfterSentinel(watched, WM_MOUSEWHEEL) >= 3; },
                        kPatienceMs))
      << "the glides ended before the test could go on";
  PushNotches(seventh, 1);

  std::vector<std::pair<HWND, int>> expected;
  for (const HWND window : survivors) expected.emplace_back(window, kDefaultNotchUnits);
  expected.emplace_back(seventh, kDefaultNotchUnits);
  WaitForDistances(WM_MOUSEWHEEL, expected);
  for (const auto& [window, units] : expected)
    EXPECT_TRUE(IsWholeDistance(ReceivedSum(window, WM_MOUSEWHEEL), units));
  EXPECT_EQ(hook_.Count(), 0u) << "output for the destroyed window was injected";
}

TEST_F(Win32Slots, ASeventhWindowEvictsTheSlotWithTheLeastDistanceLeft) {
  const std::vector<HWND> windows = NewWindows(7);
  ASSERT_EQ(windows.size(), 7u);
  q().startSmoothScroll();
  // Window 2 has one notch to go, the others four: it is the one the seventh window takes over.
  for (int i = 0; i < 6; ++i) PushNotches(windows[static_cast<std::size_t>(i)], i == 2 ? 1 : 4);
  PushNotches(windows[6], 1);

  std::vector<std::pair<HWND, int>> expected;
  for (int i = 0; i < 6; ++i)
    if (i != 2) expected.emplace_back(windows[static_cast<std::size_t>(i)], 4 * kDefaultNotchUnits);
  expected.emplace_back(windows[6], kDefaultNotchUnits);
  WaitForDistances(WM_MOUSEWHEEL, expected);
  for (const auto& [window, units] : expected)
    EXPECT_TRUE(IsWholeDistance(ReceivedSum(window, WM_MOUSEWHEEL), units));
  EXPECT_LT(ReceivedSum(windows[2], WM_MOUSEWHEEL), kDefaultNotchUnits - 1)
      << "the evicted window's glide went on";
}

TEST_F(Win32Slots, StaleNullAndZeroPushesChangeNothingForTheOthers) {
  const std::vector<HWND> windows = NewWindows(3);
  ASSERT_EQ(windows.size(), 3u);
  const HWND gone = NewWindow(kOrdinaryClass, 60, 400, 120, 120);
  ASSERT_NE(gone, nullptr);
  DestroyNow(gone);
  ASSERT_FALSE(IsWindow(gone));

  q().startSmoothScroll();
  for (const HWND window : windows) PushNotches(window, 1);
  ASSERT_TRUE(WaitUntilAllScroll(windows));
  // Three more slots at most are taken, so none of the live ones is evicted.
  q().pushScrollEvent(120, gone, 100, 100, 0);
  q().pushScrollEvent(-360, nullptr, 100, 100, 1);
  q().pushScrollEvent(120, nullptr, 100, 100, 0);
  q().pushScrollEvent(0, windows[1], 5000, 5000, 0);  // no motion, and no cursor jump either

  std::vector<std::pair<HWND, int>> expected;
  for (const HWND window : windows) expected.emplace_back(window, kDefaultNotchUnits);
  WaitForDistances(WM_MOUSEWHEEL, expected);
  for (const HWND window : windows) {
    EXPECT_TRUE(IsWholeDistance(ReceivedSum(window, WM_MOUSEWHEEL), kDefaultNotchUnits));
    EXPECT_EQ(ReceivedCount(window, WM_MOUSEHWHEEL), 0);
    for (const ReceivedMessage& m : Received(window)) EXPECT_EQ(m.lParam, PositionLParam(100, 100));
  }
  EXPECT_EQ(hook_.Count(), 0u) << "output for a stale or null handle was injected";
}

}  // namespace
}  // namespace quorvel::win32test
