// The frame loop's park and wake on the engine's own state, run piece by piece without a thread
// (as quorvel-sim runs it): which frame interval a push's wake starts with and when it is
// derived, and what becomes of precise sleeping across a park.
#include "engine_fixture.h"

#include "engine/frame_interval.h"
#include "engine/frame_loop.h"

#include <cstdint>
#include <vector>

namespace quorvel::test {
namespace {

using simdesk::Call;

constexpr double kAt60Hz = 1000.0 / 120.0;
constexpr double kAt144Hz = 1000.0 / 288.0;
constexpr double kAt100Hz = 5.0;

// The engine started with no frame thread; the test runs the loop's pieces in FrameLoop's order.
class LoopWakeTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    window = simdesk::CreateSimWindow(u"Ordinary");
  }
  void TearDown() override {
    if (started) {
      StopSmoothScroll();
      if (parked) LoopPark(loop);
      EndLoop(loop);
    }
    started = false;
    parked = false;
    EngineTest::TearDown();
  }

  // The engine's start and the loop's thread start, then frames until the loop parks.
  void StartAndPark() {
    simdesk::FailCall(Call::StartThread, 1);
    StartSmoothScroll();
    started = true;
    StartLoop(loop);
    RunUntilParked();
  }

  void RunUntilParked() {
    for (int frame = 0; frame < 100'000; ++frame) {
      if (LoopParks(LoopFrame(loop))) {
        parked = true;
        return;
      }
      desk::SleepUntilNs(loop.deadline);
      LoopSlept(loop, desk::MonotonicNowNs());
    }
    FAIL() << "the loop never parked";
  }

  // The park that a push (already made) ends.
  ParkEnd Wake() {
    const ParkEnd end = LoopPark(loop);
    parked = false;
    return end;
  }

  // The calls of the desktop from here on, in order.
  static void LogFromHere() {
    simdesk::ResetCallCounts();
    simdesk::SetCallLogging(true);
  }
  static std::vector<Call> Logged() {
    std::vector<Call> calls;
    for (const simdesk::CallRecord& r : simdesk::CallLog()) calls.push_back(r.call);
    return calls;
  }
  // How often `call` comes in `calls` before the first PostMessageW, and after it.
  static int Before(const std::vector<Call>& calls, Call call) {
    int n = 0;
    for (const Call c : calls) {
      if (c == Call::PostMessageW) break;
      n += c == call ? 1 : 0;
    }
    return n;
  }
  static int After(const std::vector<Call>& calls, Call call) {
    int n = 0;
    bool posted = false;
    for (const Call c : calls) {
      if (posted) n += c == call ? 1 : 0;
      posted = posted || c == Call::PostMessageW;
    }
    return n;
  }

  desk::HWND window = nullptr;
  LoopState loop{};
  bool started = false;
  bool parked = false;
};

// Where the wake's event lies decides: on the monitor of the interval held from before the park,
// the first frame runs on that interval and the derivation follows its post (at the event's
// position, without reading the cursor); elsewhere the interval is derived first, at the event's
// position; with no event left in the queue, at the cursor.
struct WakeCase {
  const char* name;
  desk::POINT cursorAtStart;  // where the thread start derives the held interval
  bool cursorFailsAtStart;    // ... or fails to read the cursor: the held interval has no monitor
  desk::POINT event;          // the waking push's position
  bool clearedBeforeWake;     // a clear empties the queue between the push and the wake
  // Before the first frame's post, and after it:
  int cursorReadsBefore, derivationsBefore, derivationsAfter;
  double firstFrameInterval;  // the interval the first frame steps with
  double laterInterval;       // the interval from the first frame's deadline on
};

TEST_F(LoopWakeTest, APushsWakeKeepsTheIntervalOnItsMonitorAndDerivesItAfterTheFirstPost) {
  const WakeCase cases[] = {
      {"OnTheHeldMonitor", {500, 500}, false, {600, 400}, false, 0, 0, 1, kAt100Hz, kAt100Hz},
      {"OnItsLastPixel", {500, 500}, false, {1919, 1079}, false, 0, 0, 1, kAt100Hz, kAt100Hz},
      {"OnTheNextMonitor", {500, 500}, false, {1920, 500}, false, 0, 1, 0, kAt144Hz, kAt144Hz},
      {"OffEveryMonitor", {500, 500}, false, {-5, 500}, false, 0, 1, 0, kAt100Hz, kAt100Hz},
      {"HeldFromTheOtherMonitor", {2000, 10}, false, {10, 10}, false, 0, 1, 0, kAt100Hz, kAt100Hz},
      {"HeldWithoutAMonitor", {500, 500}, true, {600, 400}, false, 0, 1, 0, kAt100Hz, kAt100Hz},
      {"NoEventLeft", {500, 500}, false, {2500, 500}, true, 1, 1, 0, kAt144Hz, kAt144Hz},
  };
  for (const WakeCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    simdesk::SetRefreshRate(0, 100);
    simdesk::AddMonitor({1920, 0, 3840, 1080}, 144);
    simdesk::SetCursor(c.cursorAtStart.x, c.cursorAtStart.y);
    if (c.cursorFailsAtStart) simdesk::FailCall(Call::GetCursorPos, 1);
    StartAndPark();
    simdesk::SetCursor(c.event.x, c.event.y);

    PushScrollEvent(120, window, c.event.x, c.event.y, 0);
    if (c.clearedBeforeWake) ClearScrollVelocity();
    LogFromHere();
    ASSERT_EQ(Wake(), ParkEnd::kPushed);
    const std::int64_t wokeAt = loop.clock.frameTarget;
    EXPECT_EQ(loop.clock.frameInterval, c.firstFrameInterval);
    LoopFrame(loop);
    std::vector<Call> calls = Logged();
    if (c.clearedBeforeWake) calls.push_back(Call::PostMessageW);  // nothing posts: all before
    EXPECT_EQ(Before(calls, Call::GetCursorPos), c.cursorReadsBefore);
    EXPECT_EQ(Before(calls, Call::MonitorFromPoint), c.derivationsBefore);
    EXPECT_EQ(Before(calls, Call::EnumDisplaySettingsW), c.derivationsBefore);
    EXPECT_EQ(After(calls, Call::GetCursorPos), 0);
    EXPECT_EQ(After(calls, Call::MonitorFromPoint), c.derivationsAfter);
    EXPECT_EQ(After(calls, Call::EnumDisplaySettingsW), c.derivationsAfter);
    EXPECT_EQ(loop.clock.frameInterval, c.laterInterval);
    EXPECT_EQ(loop.deadline, wokeAt + static_cast<std::int64_t>(c.laterInterval * 1e6));
  }
}

// A display whose rate changed during the park: only the first frame's step comes from the held
// interval; its deadline, and everything after, from the fresh one.
TEST_F(LoopWakeTest, ARateChangedDuringTheParkGovernsEverythingButTheFirstStep) {
  simdesk::SetCursor(500, 500);
  StartAndPark();
  ASSERT_EQ(loop.clock.frameInterval, kAt60Hz);
  simdesk::SetRefreshRate(0, 144);

  // What the first frame sends for one notch at a quarter of each interval, from a motion state
  // of the test's own.
  const auto firstAmount = [&](double interval) {
    MotionState motion;
    ScrollPhysics physics;
    IngestEvent(motion, Event(120, simdesk::Counter(), window, 500, 500), physics, kTicksPerMs);
    return StepSlot(motion.slots[0], 0.25 * interval, physics.smoothingMs.load(),
                    physics.momentumGain.load(), simdesk::Counter(), kTicksPerMs)
        .amount;
  };
  ASSERT_NE(firstAmount(kAt60Hz), firstAmount(kAt144Hz)) << "the case shows nothing";

  PushScrollEvent(120, window, 500, 500, 0);
  simdesk::ClearOutput();
  ASSERT_EQ(Wake(), ParkEnd::kPushed);
  const std::int64_t wokeAt = loop.clock.frameTarget;
  LoopFrame(loop);
  const std::vector<simdesk::PostedMessage> posted = simdesk::Posted();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(AmountOf(posted[0]), firstAmount(kAt60Hz));
  EXPECT_EQ(loop.clock.frameInterval, kAt144Hz);
  EXPECT_EQ(loop.clock.intervalAgeMs, 0.0);
  EXPECT_EQ(loop.deadline, wokeAt + static_cast<std::int64_t>(kAt144Hz * 1e6));
}

// A display whose rate cannot be used gives the fallback, and that answer is its monitor's: a
// wake on that monitor keeps it like any other.
TEST_F(LoopWakeTest, TheFallbackOfAKnownMonitorIsKeptLikeAnyRate) {
  simdesk::SetRefreshRate(0, 0);
  StartAndPark();
  ASSERT_EQ(loop.clock.frameInterval, kFallbackFrameIntervalMs);
  ASSERT_TRUE(loop.clock.intervalOnMonitor);
  PushScrollEvent(120, window, 10, 10, 0);
  LogFromHere();
  ASSERT_EQ(Wake(), ParkEnd::kPushed);
  EXPECT_TRUE(loop.deriveAfterFrame);
  EXPECT_EQ(simdesk::CallCount(Call::MonitorFromPoint), 0);
}

// --- Precise sleeping across a park ---------------------------------------------------------

struct TimerCase {
  const char* name;
  bool highResolution;
  int raisedWhileRunning;  // raises of the system timer resolution held while frames run
};

// Precise sleeping as it stood while the loop waited in its last park.
simdesk::PreciseSleepState gWhileParked{};
bool RecordWhileParked(std::int64_t) {
  gWhileParked = simdesk::PreciseSleep();
  return true;  // parks: the wait for the signal follows
}

// The timer stays open from the thread's start to its end, parks included; a raised system timer
// resolution (only where there is no high-resolution timer) is released for each park, raised
// again by the push that ends it, and released exactly once by a stop, also a stop of a parked
// loop. (The simulated desktop aborts the program on a release without a raise.)
TEST_F(LoopWakeTest, TheTimerSurvivesAParkAndOnlyARaisedResolutionIsReleased) {
  const TimerCase cases[] = {
      {"HighResolutionTimer", true, 0},
      {"OrdinaryTimerAndRaisedResolution", false, 1},
  };
  for (const TimerCase& c : cases) {
    for (const bool stopWhileParked : {true, false}) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(stopWhileParked ? "stopped while parked" : "stopped while running");
      TearDown();
      SetUp();
      simdesk::SetHighResolutionTimer(c.highResolution);
      simdesk::SetParkHook(RecordWhileParked);
      StartAndPark();
      PushScrollEvent(120, window, 10, 10, 0);
      gWhileParked = {};
      ASSERT_EQ(Wake(), ParkEnd::kPushed);
      EXPECT_TRUE(gWhileParked.timerOpen);
      EXPECT_EQ(gWhileParked.highResolution, c.highResolution);
      EXPECT_EQ(gWhileParked.raisedResolution, 0);
      EXPECT_TRUE(simdesk::PreciseSleep().timerOpen);
      EXPECT_EQ(simdesk::PreciseSleep().raisedResolution, c.raisedWhileRunning);
      EXPECT_TRUE(LoopFrame(loop));
      EXPECT_EQ(simdesk::PreciseSleep().raisedResolution, c.raisedWhileRunning);

      if (stopWhileParked) {
        RunUntilParked();
        StopSmoothScroll();
        gWhileParked = {};
        ASSERT_EQ(Wake(), ParkEnd::kStopped);
        EXPECT_TRUE(gWhileParked.timerOpen);
        EXPECT_EQ(gWhileParked.raisedResolution, 0);
      } else {
        StopSmoothScroll();
      }
      EndLoop(loop);
      started = false;
      EXPECT_FALSE(simdesk::PreciseSleep().timerOpen);
      EXPECT_EQ(simdesk::PreciseSleep().raisedResolution, 0);
      EXPECT_EQ(simdesk::CallCount(Call::BeginPreciseSleep), 1);
      EXPECT_EQ(simdesk::CallCount(Call::EndPreciseSleep), 1);
      EXPECT_EQ(simdesk::CallCount(Call::PausePreciseSleep), stopWhileParked ? 2 : 1);
      EXPECT_EQ(simdesk::CallCount(Call::ResumePreciseSleep), 1);
    }
  }
}

}  // namespace
}  // namespace quorvel::test
