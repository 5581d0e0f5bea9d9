// One frame's work and the pacing arithmetic of the frame loop, each run on its own with given
// clock readings.
#include "engine_fixture.h"

#include "engine/frame_interval.h"
#include "engine/frame_loop.h"
#include "output/deliver.h"

#include <cstdint>
#include <memory>

namespace quorvel::test {
namespace {

using simdesk::Call;

constexpr double kInterval = 1000.0 / 120.0;  // what the default 60 Hz display gives
constexpr std::int64_t kIntervalNs = 8'333'333;

// An engine state of the test's own, run frame by frame by the loop's per-frame function.
class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    simdesk::Reset();
    engine = std::make_unique<EngineState>();
    engine->ticksPerMs.store(kTicksPerMs);
    window = simdesk::CreateSimWindow(u"Ordinary");
    clock = StartFrameClock(QueryFrameInterval(), 0, kBaseTick);
    batch = std::make_unique<EventBatch>();
  }

  // Runs one frame `elapsedMs` after the previous one and returns the amounts posted in it.
  std::vector<std::int32_t> Frame(double elapsedMs) {
    simdesk::ClearOutput();
    frameTick = clock.previousFrameTick + Ticks(elapsedMs);
    RunFrame(*engine, clock, frameTick, *batch);
    FinishFrame(clock, clock.frameTarget, frameTick);
    std::vector<std::int32_t> amounts;
    for (const auto& m : simdesk::Posted()) amounts.push_back(AmountOf(m));
    for (const auto& in : simdesk::Injected()) amounts.push_back(AmountOf(in));
    return amounts;
  }

  void Push(std::int32_t delta, desk::HWND w, std::int32_t x = 100, std::int32_t y = 100) {
    Enqueue(engine->queue, Event(delta, clock.previousFrameTick, w, x, y));
  }

  void ResetMotion() { quorvel::ResetMotion(engine->motion); }
  int ActiveSlots() const {
    int n = 0;
    for (const ScrollSlot& slot : engine->motion.slots) n += slot.active;
    return n;
  }

  desk::HWND window = nullptr;
  FrameClock clock{};
  std::int64_t frameTick = 0;
  std::unique_ptr<EventBatch> batch;
  std::unique_ptr<EngineState> engine;
};

TEST_F(FrameTest, AFrameIngestsWhatWasQueuedAndDeliversAtOnce) {
  Push(120, window);
  const auto amounts = Frame(kInterval);
  ASSERT_EQ(amounts.size(), 1u);
  EXPECT_EQ(amounts[0], 92);  // one notch after a reset: 780 / 70 x 8.333 ms
  EXPECT_EQ(engine->queue.ring.head, engine->queue.ring.tail);
  EXPECT_EQ(batch->count, 1);
}

TEST_F(FrameTest, TheFirstFrameStepsAQuarterInterval) {
  Push(120, window);
  Frame(0.001);
  // 780 / 70 x (8.333 / 4) = 23.2
  EXPECT_NEAR(engine->motion.slots[0].pending, 780.0 - 780.0 / 70.0 * kInterval / 4.0, 1e-9);
}

TEST_F(FrameTest, AFrameOfExactly250MsIngestsAndALongerOneResets) {
  Push(120, window);
  Frame(kInterval);
  ASSERT_EQ(ActiveSlots(), 1);

  Push(120, window);
  EXPECT_FALSE(Frame(250.0).empty());
  EXPECT_EQ(engine->motion.lastIngestTick, clock.previousFrameTick - Ticks(250.0));

  Push(120, simdesk::CreateSimWindow(u"Ordinary"));
  EXPECT_TRUE(Frame(250.0001).empty());
  EXPECT_EQ(ActiveSlots(), 0);  // all motion dropped, the queued event with it
  EXPECT_EQ(engine->motion.wheelIntensity, 0.0);
  EXPECT_EQ(engine->motion.lastIngestTick, 0);
  EXPECT_EQ(engine->queue.ring.head, engine->queue.ring.tail);
}

// A frame after a stall drops the motion from before it and the input older than 250 ms, and
// keeps what the user gave within the last 250 ms, also an event pushed after the frame's
// counter reading.
TEST_F(FrameTest, AStallKeepsTheInputOfItsLast250Ms) {
  Push(120, window);
  Frame(kInterval);
  ASSERT_EQ(ActiveSlots(), 1);

  const std::int64_t stallStart = clock.previousFrameTick;
  const std::int64_t stallFrame = stallStart + Ticks(260.0);
  const desk::HWND old = simdesk::CreateSimWindow(u"Ordinary");
  const desk::HWND recent = simdesk::CreateSimWindow(u"Ordinary");
  const desk::HWND late = simdesk::CreateSimWindow(u"Ordinary");
  Enqueue(engine->queue, Event(120, stallStart, old));                    // 260 ms old
  Enqueue(engine->queue, Event(120, stallStart + Ticks(10.0), recent));   // exactly 250 ms
  Enqueue(engine->queue, Event(240, stallStart + Ticks(200.0), recent));  // 60 ms
  Enqueue(engine->queue, Event(-120, stallFrame + Ticks(1.0), late));     // after the reading
  EXPECT_EQ(Frame(260.0).size(), 2u);

  std::vector<desk::HWND> active;
  for (const ScrollSlot& s : engine->motion.slots)
    if (s.active == 1) active.push_back(s.window);
  EXPECT_EQ(active, (std::vector<desk::HWND>{recent, late}));
  // The kept events start afresh: the first of them after the reset is never accelerated.
  EXPECT_EQ(engine->motion.lastIngestTick, stallFrame + Ticks(1.0));
}

TEST_F(FrameTest, MoreThan255EventsBetweenFramesIngestTheNewest255) {
  for (int i = 0; i < 300; ++i) Enqueue(engine->queue, Event(120, kBaseTick + i, window));
  Frame(kInterval);
  EXPECT_EQ(batch->count, 255);
  EXPECT_EQ(batch->events[0].tick, kBaseTick + 45);
  EXPECT_EQ(engine->motion.lastIngestTick, kBaseTick + 299);
}

TEST_F(FrameTest, TheIntervalIsDerivedAgainEvery2000MsOfFrameTime) {
  simdesk::SetRefreshRate(0, 144);
  clock.intervalAgeMs = 2000.0 - 10.0;
  Frame(9.0);  // 1999 ms: not yet
  EXPECT_EQ(clock.frameInterval, kInterval);
  EXPECT_DOUBLE_EQ(clock.intervalAgeMs, 1999.0);
  Frame(1.0);  // exactly 2000 ms
  EXPECT_EQ(clock.frameInterval, 1000.0 / 288.0);
  EXPECT_EQ(clock.intervalAgeMs, 0.0);

  // A stall counts in full, and one of 2000 ms or more derives the interval in the same frame.
  simdesk::SetRefreshRate(0, 25);
  Frame(2500.0);
  EXPECT_EQ(clock.frameInterval, 20.0);
  EXPECT_EQ(clock.intervalAgeMs, 0.0);
}

TEST_F(FrameTest, ANewIntervalGovernsTheFramesOwnDeadline) {
  simdesk::SetRefreshRate(0, 250);
  clock.intervalAgeMs = 1999.0;
  const std::int64_t before = clock.frameTarget;
  frameTick = clock.previousFrameTick + Ticks(1.0);
  RunFrame(*engine, clock, frameTick, *batch);
  EXPECT_EQ(AdvanceDeadline(clock), before + 2'000'000);
}

struct StepCase {
  double elapsedMs;
  double frameInterval;
  double stepMs;
};

TEST(StepTime, IsHeldBetweenAQuarterAndFourIntervals) {
  const StepCase cases[] = {
      {100.0, kInterval, 4.0 * kInterval},
      {4.0 * kInterval, kInterval, 4.0 * kInterval},
      {8.0, kInterval, 8.0},
      {0.25 * kInterval, kInterval, 0.25 * kInterval},
      {0.0, kInterval, 0.25 * kInterval},
      {-5.0, 2.0, 0.5},
      {30.0, 20.0, 30.0},
      {250.0, 2.0, 8.0},
  };
  for (const StepCase& c : cases) {
    EXPECT_EQ(StepTime(c.elapsedMs, c.frameInterval), c.stepMs) << c.elapsedMs;
  }
}

TEST_F(FrameTest, ALongFrameStepsAtMostFourIntervals) {
  Push(120, window);
  Frame(100.0);
  EXPECT_NEAR(engine->motion.slots[0].pending, 780.0 - 780.0 / 70.0 * 4.0 * kInterval, 1e-9);
}

// --- The cursor-distance rule ------------------------------------------------------------------

struct DistanceCase {
  const char* name;
  bool injecting;
  std::int32_t cursorDx, cursorDy;
  bool cursorFails;
  bool stepped;
};

TEST_F(FrameTest, AnInjectingSlotIsDroppedOnceTheCursorIsMoreThan150PixelsAway) {
  const DistanceCase cases[] = {
      {"InjectingAtExactly150", true, 90, 120, false, true},
      {"InjectingJustBeyond", true, 151, 0, false, false},
      // The frame's own cursor read fails: no slot is dropped by distance. (Delivery reads the
      // cursor again and finds the slot's window under it.)
      {"InjectingFarButNoCursor", true, 900, 0, true, true},
      {"PostingFarAway", false, 900, 900, false, true},
  };
  for (const DistanceCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetMotion();
    simdesk::ClearFailures();
    const desk::HWND target = simdesk::CreateSimWindow(c.injecting ? u"#32768" : u"Ordinary");
    simdesk::SetCursor(500, 500);
    Push(120, target, 500, 500);
    Frame(kInterval);
    ASSERT_EQ(ActiveSlots(), 1);
    simdesk::SetCursor(500 + c.cursorDx, 500 + c.cursorDy);
    if (c.cursorFails) simdesk::FailCall(Call::GetCursorPos, 1);
    const auto amounts = Frame(kInterval);
    EXPECT_EQ(ActiveSlots(), c.stepped ? 1 : 0);
    EXPECT_EQ(amounts.size(), c.stepped ? 1u : 0u);
  }
}

// The cursor matters only to injecting slots: a frame reads it once when one is active, else
// never.
TEST_F(FrameTest, TheCursorIsReadOnlyInFramesWithAnInjectingSlot) {
  simdesk::ResetCallCounts();
  EXPECT_TRUE(Frame(kInterval).empty());
  EXPECT_EQ(simdesk::CallCount(Call::GetCursorPos), 0) << "nothing to do";

  Push(120, window);
  Frame(kInterval);
  simdesk::ResetCallCounts();
  EXPECT_EQ(Frame(kInterval).size(), 1u);
  EXPECT_EQ(simdesk::CallCount(Call::GetCursorPos), 0) << "a posting slot";

  const desk::HWND menu = simdesk::CreateSimWindow(u"#32768");
  simdesk::SetCursor(100, 100);
  Push(120, menu);
  simdesk::ResetCallCounts();
  EXPECT_EQ(Frame(kInterval).size(), 2u);
  // Once for the frame, once more by delivery's own injection test.
  EXPECT_EQ(simdesk::CallCount(Call::GetCursorPos), 2) << "an injecting slot";
}

// --- Pacing ------------------------------------------------------------------------------------

TEST_F(FrameTest, DeadlinesAreAbsoluteWhateverTheFramesTake) {
  clock = StartFrameClock(QueryFrameInterval(), 1000, kBaseTick);
  for (int k = 1; k <= 5; ++k) {
    // However long the frame's own work took, the sleep ends k intervals after the start.
    const std::int64_t workEndNs = clock.frameTarget + 1'000'000 * k;
    EXPECT_EQ(AdvanceDeadline(clock), 1000 + k * kIntervalNs);
    FinishFrame(clock, std::max(workEndNs, clock.frameTarget), kBaseTick);
  }
}

struct CatchUpCase {
  const char* name;
  std::int64_t lagNs;  // how far the clock stands past the deadline after the sleep
  bool moves;
};

TEST_F(FrameTest, ADeadlineMoreThanFourIntervalsBehindMovesToTheClock) {
  const CatchUpCase cases[] = {
      {"ExactlyFourIntervals", 33'333'333, false},  // trunc(8.333... x 4 x 1e6), truncated once
      {"OneNanosecondMore", 33'333'334, true},
      {"FiveIntervals", 5 * kIntervalNs, true},
      {"OnTime", 0, false},
  };
  for (const CatchUpCase& c : cases) {
    SCOPED_TRACE(c.name);
    clock = StartFrameClock(QueryFrameInterval(), 0, kBaseTick);
    const std::int64_t deadline = AdvanceDeadline(clock);
    FinishFrame(clock, deadline + c.lagNs, kBaseTick + 7);
    EXPECT_EQ(clock.frameTarget, c.moves ? deadline + c.lagNs : deadline);
    EXPECT_EQ(clock.previousFrameTick, kBaseTick + 7);
  }
}

TEST_F(FrameTest, AfterACatchUpTheNextFrameStartsAtOnceAndTheOneAfterAnIntervalLater) {
  clock = StartFrameClock(QueryFrameInterval(), 0, kBaseTick);
  AdvanceDeadline(clock);
  const std::int64_t now = 5 * kIntervalNs + 8 * kIntervalNs;  // descheduled
  FinishFrame(clock, now, kBaseTick);
  ASSERT_EQ(clock.frameTarget, now);
  // The next frame runs at once (its start is `now`); its sleep ends one interval later.
  EXPECT_EQ(AdvanceDeadline(clock), now + kIntervalNs);
}

TEST_F(FrameTest, ADisplayOutsideTheAcceptedRatesPacesAtTheFallback) {
  for (const desk::DWORD hz : {0u, 1000u}) {
    simdesk::SetRefreshRate(0, hz);
    EXPECT_EQ(StartFrameClock(QueryFrameInterval(), 0, kBaseTick).frameInterval,
              kFallbackFrameIntervalMs);
  }
}

}  // namespace
}  // namespace quorvel::test
