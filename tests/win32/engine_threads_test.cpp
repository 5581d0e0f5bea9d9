// Starting, stopping, clearing and tuning the engine from real threads, with its output posted
// to windows of the test's thread.
#include "desktop_fixture.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <thread>

namespace quorvel::win32test {
namespace {

constexpr const wchar_t* kOrdinaryClass = L"QuorvelTestOrdinary";
// Slow enough for a test to step in halfway through a glide. The tests that do so also check that
// the sum was still short of a whole notch.
constexpr double kSlowSmoothingMs = 200.0;

// Both physics settings keep the default scale and zero gains, so a notch is worth 780 units under
// either; only the time it takes differs.
class Win32Engine : public DesktopTest {
 protected:
  void SetPlainPhysics() const {
    q().setScrollPhysics(QUORVEL_DISTANCE_SCALE_DEFAULT, QUORVEL_SMOOTHING_MS_DEFAULT, 0.0, 0.0);
  }
  // A notch glides for well over a second.
  void SetSlowPhysics() const {
    q().setScrollPhysics(QUORVEL_DISTANCE_SCALE_DEFAULT, kSlowSmoothingMs, 0.0, 0.0);
  }

  HWND OneWindow() { return NewWindow(kOrdinaryClass, 100, 100, 300, 200); }

  static bool WaitForFirstMessage(HWND window) {
    return PumpUntil([&] { return ReceivedCount(window, WM_MOUSEWHEEL) > 0; }, kPatienceMs);
  }
};

// The sentinel is posted once the stop has returned, so it queues behind wheel messages posted
// earlier, and those may still be handled without failing the test. The second half starts the
// engine without a push and expects the sum to stay put, then pushes one notch. If 300 units had
// arrived before the stop, the final sum must be 1079 or 1080.
TEST_F(Win32Engine, NothingIsDeliveredOnceAStopHasReturnedAndTheNextStartDiscardsTheGlide) {
  SetSlowPhysics();
  const HWND window = OneWindow();
  ASSERT_NE(window, nullptr);
  q().startSmoothScroll();
  q().pushScrollEvent(120, window, 150, 150, 0);
  ASSERT_TRUE(WaitForFirstMessage(window));

  q().stopSmoothScroll();
  // Every wheel message handled after the sentinel would have been posted after the stop.
  PostSentinel(window);
  PumpFor(400);
  EXPECT_EQ(ReceivedCountAfterSentinel(window, WM_MOUSEWHEEL), 0);
  const int frozen = ReceivedSum(window, WM_MOUSEWHEEL);
  // Had the glide run to its end, the silence after the stop would prove nothing.
  EXPECT_LT(frozen, kDefaultNotchUnits - 1) << "the glide was over before the stop";

  // A second start runs again, without the frozen glide.
  q().startSmoothScroll();
  PumpFor(400);
  EXPECT_EQ(ReceivedSum(window, WM_MOUSEWHEEL), frozen);
  SetPlainPhysics();
  q().pushScrollEvent(120, window, 150, 150, 0);
  WaitForDistance(window, WM_MOUSEWHEEL, frozen + kDefaultNotchUnits);
  EXPECT_TRUE(IsWholeDistance(ReceivedSum(window, WM_MOUSEWHEEL) - frozen, kDefaultNotchUnits));
}

// One vertical and one horizontal event (last argument 1) are pushed before the start. No message
// may come from either, neither while stopped nor after starting. The closing check on
// WM_MOUSEHWHEEL catches the horizontal one turning up late, alongside the new notch.
TEST_F(Win32Engine, EventsPushedWhileStoppedAreDiscardedByTheStart) {
  SetPlainPhysics();
  const HWND window = OneWindow();
  ASSERT_NE(window, nullptr);
  q().pushScrollEvent(120, window, 150, 150, 0);
  q().pushScrollEvent(240, window, 150, 150, 1);
  PumpFor(200);
  q().startSmoothScroll();
  PumpFor(400);
  EXPECT_TRUE(Received(window).empty());

  q().pushScrollEvent(120, window, 150, 150, 0);
  EXPECT_TRUE(IsWholeDistance(WaitForDistance(window, WM_MOUSEWHEEL, kDefaultNotchUnits),
                              kDefaultNotchUnits));
  EXPECT_EQ(ReceivedCount(window, WM_MOUSEHWHEEL), 0);
}

// The notch pushed after the two stops must add nothing, so the sum checked at the end is still
// that of the single notch pushed while running: 779 or 780.
TEST_F(Win32Engine, AStartAndAStopOnAnotherThreadTwiceOverEachChangeNothingTheSecondTime) {
  SetPlainPhysics();
  const HWND window = OneWindow();
  ASSERT_NE(window, nullptr);
  RunOnThread([&] {
    q().startSmoothScroll();
    q().startSmoothScroll();
  });
  q().pushScrollEvent(120, window, 150, 150, 0);
  EXPECT_TRUE(IsWholeDistance(WaitForDistance(window, WM_MOUSEWHEEL, kDefaultNotchUnits),
                              kDefaultNotchUnits));
  RunOnThread([&] {
    q().stopSmoothScroll();
    q().stopSmoothScroll();
  });
  q().pushScrollEvent(120, window, 150, 150, 0);
  PumpFor(400);
  EXPECT_TRUE(IsWholeDistance(ReceivedSum(window, WM_MOUSEWHEEL), kDefaultNotchUnits));
}

// Two glides on different axes and in opposite directions run at once, so the clear has to end
// both. RunOnThread returns only after the clear has, which is why a sentinel posted then
// separates earlier messages from later ones in each window.
TEST_F(Win32Engine, AClearFromAnotherThreadEndsAllMotionAndTheEngineRunsOn) {
  SetSlowPhysics();
  const HWND first = OneWindow();
  const HWND second = NewWindow(kOrdinaryClass, 450, 100, 300, 200);
  ASSERT_TRUE(first && second);
  q().startSmoothScroll();
  q().pushScrollEvent(120, first, 150, 150, 0);
  q().pushScrollEvent(-120, second, 500, 150, 1);
  ASSERT_TRUE(WaitForFirstMessage(first));

  RunOnThread([&] { q().clearScrollVelocity(); });
  PostSentinel(first);
  PostSentinel(second);
  PumpFor(400);
  EXPECT_EQ(ReceivedCountAfterSentinel(first, WM_MOUSEWHEEL), 0);
  EXPECT_EQ(ReceivedCountAfterSentinel(second, WM_MOUSEHWHEEL), 0);
  const int cleared = ReceivedSum(first, WM_MOUSEWHEEL);
  EXPECT_LT(cleared, kDefaultNotchUnits - 1) << "the glide was over before the clear";

  // Still running, and with new physics set from yet another thread.
  RunOnThread([&] { q().setScrollPhysics(2.0, 70.0, 0.0, 0.0); });
  q().pushScrollEvent(120, first, 150, 150, 0);
  // At scale 2.0 a notch is 240 units, counted on top of what arrived before the clear.
  WaitForDistance(first, WM_MOUSEWHEEL, cleared + NotchUnits(2.0));
  EXPECT_TRUE(IsWholeDistance(ReceivedSum(first, WM_MOUSEWHEEL) - cleared, NotchUnits(2.0)));
}

// Distances are what reveals the clamping: each case pushes two notches and expects twice the
// units of the clamped scale, so scale 2.0 gives 480 and the lowest scale gives 12, or one less.
// The physics are set before the stop and start, so values lost in a restart would show as a wrong
// distance.
TEST_F(Win32Engine, PhysicsAreClampedIntoTheirLimitsAndSurviveAStopAndAStart) {
  struct Case {
    double distanceScale;
    double smoothingMs;
    int units;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {1000.0, 1.0, NotchUnits(QUORVEL_DISTANCE_SCALE_MAX)},  // both above or below the limits
      {nan, nan, NotchUnits(QUORVEL_DISTANCE_SCALE_MAX)},     // NaN gives the upper limit
      {0.001, 70.0, NotchUnits(QUORVEL_DISTANCE_SCALE_MIN)},  // 6 units
      {2.0, 10.0, NotchUnits(2.0)},
  };
  const HWND window = OneWindow();
  ASSERT_NE(window, nullptr);
  int before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "distance scale " << c.distanceScale);
    // The gains are clamped to 0 from below: fast notches would add distance otherwise.
    q().setScrollPhysics(c.distanceScale, c.smoothingMs, -1.0, -1.0);
    q().stopSmoothScroll();
    q().startSmoothScroll();
    q().pushScrollEvent(120, window, 150, 150, 0);
    q().pushScrollEvent(120, window, 150, 150, 0);
    WaitForDistance(window, WM_MOUSEWHEEL, before + 2 * c.units);
    const int sum = ReceivedSum(window, WM_MOUSEWHEEL);
    EXPECT_TRUE(IsWholeDistance(sum - before, 2 * c.units));
    // Carries over the sum really received, not the expected one, so a unit dropped in this case
    // does not count against the next.
    before = sum;
  }
}

// Each thread has a window to itself, so a lost or misdirected push shows in that window's sum.
// Six notches make 4680 units; anything from 4674 up to that is accepted.
TEST_F(Win32Engine, PushesFromFourThreadsAtOnceAllArrive) {
  SetPlainPhysics();
  constexpr int kThreads = 4;
  constexpr int kNotches = 6;
  std::vector<HWND> windows;
  for (int i = 0; i < kThreads; ++i) {
    windows.push_back(NewWindow(kOrdinaryClass, 60 + i * 220, 200, 200, 200));
    ASSERT_NE(windows.back(), nullptr);
  }
  q().startSmoothScroll();
  std::atomic<int> ready{0};
  RunOnThread([&] {
    std::vector<std::thread> pushers;
    for (int i = 0; i < kThreads; ++i) {
      // The window is copied into the lambda because `i` changes, and then ends, while the thread
      // runs.
      pushers.emplace_back([&, window = windows[static_cast<std::size_t>(i)]] {
        // Each thread counts itself in and spins until the fourth has arrived, so that the pushes
        // overlap instead of running one thread after another.
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        for (int n = 0; n < kNotches; ++n) Quorvel().pushScrollEvent(120, window, 100, 100, 0);
      });
    }
    // Physics written whole while the pushes go on: the same values, so no distance changes.
    for (int n = 0; n < 50; ++n)
      Quorvel().setScrollPhysics(QUORVEL_DISTANCE_SCALE_DEFAULT, QUORVEL_SMOOTHING_MS_DEFAULT, 0.0,
                                 0.0);
    for (std::thread& pusher : pushers) pusher.join();
  });

  std::vector<std::pair<HWND, int>> expected;
  for (const HWND window : windows) expected.emplace_back(window, kNotches * kDefaultNotchUnits);
  WaitForDistances(WM_MOUSEWHEEL, expected);
  for (const HWND window : windows) {
    // A glide that ends between two notches drops up to one unit each time.
    const int sum = ReceivedSum(window, WM_MOUSEWHEEL);
    EXPECT_LE(sum, kNotches * kDefaultNotchUnits);
    EXPECT_GE(sum, kNotches * (kDefaultNotchUnits - 1));
  }
}

// One thread alone starts and stops the engine, while two push on different axes and a fourth
// clears and sets the physics. Their output goes to `busy`; `window` gets nothing until the churn
// is over, so its sum can be checked from zero.
TEST_F(Win32Engine, StartsAndStopsOnAControllingThreadWhileOthersPushLeaveAWorkingEngine) {
  SetPlainPhysics();
  const HWND window = OneWindow();
  const HWND busy = NewWindow(kOrdinaryClass, 450, 100, 300, 200);
  ASSERT_TRUE(window && busy);
  std::atomic<bool> stop{false};
  RunOnThread([&] {
    std::vector<std::thread> others;
    for (int i = 0; i < 2; ++i) {
      others.emplace_back([&, i] {
        while (!stop.load()) {
          Quorvel().pushScrollEvent(i == 0 ? 120 : -120, busy, 500, 150, i);
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
      });
    }
    others.emplace_back([&] {
      while (!stop.load()) {
        Quorvel().clearScrollVelocity();
        Quorvel().setScrollPhysics(QUORVEL_DISTANCE_SCALE_DEFAULT, QUORVEL_SMOOTHING_MS_DEFAULT,
                                   0.0, 0.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
      }
    });
    for (int n = 0; n < 40; ++n) {
      Quorvel().startSmoothScroll();
      // Runs of 0, 5, 10 and 15 ms in turn, so that stops fall at different moments of the
      // engine's work.
      std::this_thread::sleep_for(std::chrono::milliseconds(n % 4 * 5));
      Quorvel().stopSmoothScroll();
    }
    // This last start comes while the other threads are still busy, and the engine is left running
    // for the check below. The threads are joined before the work returns because they use its
    // locals.
    Quorvel().startSmoothScroll();
    stop.store(true);
    for (std::thread& other : others) other.join();
  });

  // The engine the churn left running still scrolls a window in full.
  q().clearScrollVelocity();
  q().pushScrollEvent(120, window, 150, 150, 0);
  EXPECT_TRUE(IsWholeDistance(WaitForDistance(window, WM_MOUSEWHEEL, kDefaultNotchUnits),
                              kDefaultNotchUnits));
  EXPECT_EQ(ReceivedCount(window, WM_MOUSEHWHEEL), 0);
}

}  // namespace
}  // namespace quorvel::win32test
