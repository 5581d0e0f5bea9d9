/*
 * Feeds stamped wheel events to Ingest and checks the motion they leave behind. An intensity and a
 * last event tick are shared by the whole engine, while a slot holds the remaining distance,
 * position and velocity for one window and axis. The time since the previous event moves the
 * intensity, which sets the gain on the distance added to the slot; a cursor jump or a reversal
 * drops the old motion first. Time comes from the events' ticks, so nothing waits. Loops over case
 * tables call ClearMotion first, or the intensity would carry over.
 */
#include "engine_fixture.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace quorvel::test {
namespace {

using simdesk::Call;

class IngestTest : public MotionTest {
 protected:
  void SetUp() override {
    MotionTest::SetUp();
    window = simdesk::CreateSimWindow(u"Ordinary");
  }
  // The axis is part of the match. A miss marks the test failed but lets it go on with slot 0,
  // because a reference has to be returned, so later failures may be only a consequence.
  ScrollSlot& SlotOf(desk::HWND w, std::uint8_t horizontal = 0) {
    for (ScrollSlot& s : motion.slots) {
      if (s.active == 1 && s.window == w && s.horizontal == horizontal) return s;
    }
    ADD_FAILURE() << "no active slot for the window";
    return motion.slots[0];
  }
  desk::HWND window = nullptr;
};

// (1 - e^(-301/80)) x 1 / 0.301: the intensity after the first event of a reset engine.
const double kFirstIntensity = (1.0 - std::exp(-301.0 / 80.0)) / 0.301;

TEST_F(IngestTest, AZeroDeltaChangesNothing) {
  Ingest(Event(120, kBaseTick, window));
  const double intensity = motion.wheelIntensity;
  simdesk::ResetCallCounts();
  const desk::HWND other = simdesk::CreateSimWindow(u"Ordinary");
  // Sent to a second window, so that a claimed slot would show; the GetAncestor count proves the
  // event is dropped before that lookup.
  Ingest(Event(0, kBaseTick + Ticks(5), other));
  EXPECT_EQ(motion.lastIngestTick, kBaseTick);
  EXPECT_EQ(motion.wheelIntensity, intensity);
  EXPECT_EQ(ActiveSlots(), 1);
  EXPECT_EQ(simdesk::CallCount(Call::GetAncestor), 0);
}

// At an intensity of 8 or less the gain is 1, so a notch adds 120 x 6.5 = 780.
TEST_F(IngestTest, TheFirstNotchAfterAResetGives780) {
  Ingest(Event(120, kBaseTick, window, -7, 33, 0, desk::MK_SHIFT));
  const ScrollSlot& slot = SlotOf(window);
  EXPECT_NEAR(motion.wheelIntensity, 3.245, 0.0005);
  EXPECT_DOUBLE_EQ(motion.wheelIntensity, kFirstIntensity);
  EXPECT_EQ(slot.pending, 780.0);  // gain exactly 1
  EXPECT_EQ(slot.intensityAtEvent, motion.wheelIntensity);
  EXPECT_EQ(slot.lastEventTick, kBaseTick);
  EXPECT_EQ(motion.lastIngestTick, kBaseTick);
  EXPECT_EQ(slot.x, -7);
  EXPECT_EQ(slot.y, 33);
  EXPECT_EQ(slot.keyState, desk::MK_SHIFT);
  EXPECT_EQ(slot.hasPosition, 1);
  EXPECT_EQ(slot.glideStarted, 0);
  EXPECT_EQ(slot.carry, 0.0);
  EXPECT_EQ(slot.velocity, 0.0);
}

struct GapCase {
  const char* name;
  double secondAtMs;  // relative to the first event
  double expectedIntensity;
};

// The rate is notches per second over the gap, capped at 100, and the intensity moves toward it by
// 1 - e^(-gap/80). For TenMs the rate is 1 / 0.01 = 100 and the step 11.75 %, so 3.245 becomes
// about 14.61. At 300 ms the result is about 3.331, at 300.5 ms about 3.250, because the old value
// no longer counts.
TEST_F(IngestTest, TheGapDecidesHowTheIntensityMoves) {
  const double i1 = kFirstIntensity;
  const GapCase cases[] = {
      // Same tick: 1 ms, a rate of 1000 capped at 100; 1.24 % of the way toward 100.
      {"SameTick", 0.0, i1 + (1.0 - std::exp(-1.0 / 80.0)) * (100.0 - i1)},
      // Stamped earlier than the previous event: also 1 ms.
      {"Earlier", -5.0, i1 + (1.0 - std::exp(-1.0 / 80.0)) * (100.0 - i1)},
      // Exactly 300 ms keeps the old intensity as the base.
      {"Exactly300", 300.0, i1 + (1.0 - std::exp(-300.0 / 80.0)) * (1.0 / 0.3 - i1)},
      // Just above 300 ms restarts from 0.
      {"Above300", 300.5, (1.0 - std::exp(-300.5 / 80.0)) * (1.0 / 0.3005)},
      {"TenMs", 10.0, i1 + (1.0 - std::exp(-10.0 / 80.0)) * (100.0 - i1)},
  };
  for (const GapCase& c : cases) {
    SCOPED_TRACE(c.name);
    ClearMotion();
    Ingest(Event(120, kBaseTick, window));
    const std::int64_t second = kBaseTick + Ticks(c.secondAtMs);
    Ingest(Event(120, second, window));
    EXPECT_DOUBLE_EQ(motion.wheelIntensity, c.expectedIntensity);
    // The stored tick follows the event even backward: after Earlier it lies 5 ms before
    // kBaseTick.
    EXPECT_EQ(motion.lastIngestTick, second);
  }
  EXPECT_NEAR((1.0 - std::exp(-1.0 / 80.0)), 0.0124, 0.0001);
}

TEST_F(IngestTest, FastSpinningAcceleratesNewDistance) {
  Ingest(Event(120, kBaseTick, window));
  ScrollSlot& slot = SlotOf(window);
  // Emptied so that the second notch's distance is seen alone; zero is no reversal, so the
  // intensity planted next survives.
  slot.pending = 0.0;
  motion.wheelIntensity = 50.0;
  Ingest(Event(120, kBaseTick + Ticks(1), window));
  // Intensity 50 + (1 - e^(-1/80)) x 50 = 50.6211; gain 1 + tanh(42.6211 / 30) x 3 = 3.66924.
  EXPECT_NEAR(motion.wheelIntensity, 50.62111, 1e-5);
  EXPECT_NEAR(slot.pending, 2862.0048, 1e-3);
}

// The intensity still climbs past 8, but a zero gain setting cancels its effect. The sum, 15600,
// stays below the pending limit of 36000.
TEST_F(IngestTest, WithoutAccelerationGainTheDistanceIsExact) {
  SetPhysics(6.5, 70.0, 0.0, 1.0);
  for (int i = 0; i < 20; ++i) Ingest(Event(120, kBaseTick + Ticks(i), window));
  EXPECT_GT(motion.wheelIntensity, 8.0);
  EXPECT_EQ(SlotOf(window).pending, 20 * 780.0);
}

TEST_F(IngestTest, BelowTheThresholdTheGainIsOneWhateverTheSetting) {
  SetPhysics(6.5, 70.0, 4.0, 1.0);
  Ingest(Event(120, kBaseTick, window));
  Ingest(Event(120, kBaseTick + Ticks(280), window));  // intensity about 3.5
  EXPECT_LE(motion.wheelIntensity, 8.0);
  EXPECT_EQ(SlotOf(window).pending, 1560.0);
}

TEST_F(IngestTest, AFractionalNotchAddsItsShare) {
  Ingest(Event(30, kBaseTick, window));
  EXPECT_EQ(SlotOf(window).pending, 30 * 6.5);
  // Another window, so the opposite sign is not a reversal; it takes the next slot, index 1.
  Ingest(Event(-7, kBaseTick + Ticks(400), simdesk::CreateSimWindow(u"Ordinary")));
  EXPECT_DOUBLE_EQ(motion.slots[1].pending, -7 * 6.5);
}

// --- Cursor jumps ------------------------------------------------------------------------------

struct JumpCase {
  std::int32_t dx, dy;
  bool jump;
};

// The straight-line distance counts, not each axis: 90 and 120 give a square of 22500, exactly the
// limit, which is not yet a jump.
TEST_F(IngestTest, AMoveOfMoreThan150PixelsIsAJump) {
  const JumpCase cases[] = {
      {90, 120, false},                                                        // exactly 150 pixels
      {151, 0, true},   {0, -151, true}, {-150, 0, false}, {106, 106, false},  // 22472
      {107, 106, true},                                                        // 22685
  };
  for (const JumpCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.dx << "," << c.dy);
    ClearMotion();
    Ingest(Event(120, kBaseTick, window, 1000, 500));
    ScrollSlot& slot = SlotOf(window);
    // Planted values that show whether the second event clears the slot or leaves it alone.
    slot.carry = 0.25;
    slot.velocity = 4.0;
    Ingest(Event(120, kBaseTick + Ticks(20), window, 1000 + c.dx, 500 + c.dy));
    EXPECT_EQ(slot.x, 1000 + c.dx);
    EXPECT_EQ(slot.y, 500 + c.dy);
    if (c.jump) {
      // The old motion is gone and the event's own distance goes in unaccelerated.
      EXPECT_EQ(slot.pending, 780.0);
      EXPECT_EQ(slot.carry, 0.0);
      EXPECT_EQ(slot.velocity, 0.0);
      EXPECT_EQ(motion.wheelIntensity, 0.0);
      EXPECT_EQ(slot.intensityAtEvent, 0.0);
    } else {
      // After 20 ms the rate is 50 and the intensity about 13.59, so the gain is about 1.55 and
      // the total about 1991.
      EXPECT_GT(slot.pending, 1560.0);  // accelerated second notch on top of the first
      EXPECT_EQ(slot.carry, 0.25);
      EXPECT_EQ(slot.velocity, 4.0);
      EXPECT_GT(motion.wheelIntensity, 8.0);
    }
  }
}

// Each difference is 4294967295 in size. Wrapped to 32 bits the two would be 1 and -1, which looks
// like no move, and the sum of their squares does not fit 64 bits either.
TEST_F(IngestTest, ScreenExtremesJumpWithoutOverflow) {
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  Ingest(Event(120, kBaseTick, window, kMax, kMin));
  Ingest(Event(120, kBaseTick + Ticks(5), window, kMin, kMax));
  EXPECT_EQ(SlotOf(window).pending, 780.0);
  EXPECT_EQ(motion.wheelIntensity, 0.0);
}

struct HoldCase {
  const char* name;
  std::int64_t lastOutputBeforeEvent;  // ticks; kNoOutput: never delivered
  bool holds;
};
constexpr std::int64_t kNoOutput = std::numeric_limits<std::int64_t>::min();

// A jump holds the slot only if its last output is less than 150 ms older than the event; an
// output stamped later counts as recent too. Otherwise the old hold, here the marker 77, stays.
TEST_F(IngestTest, AJumpSoonAfterOutputHoldsTheSlot) {
  const HoldCase cases[] = {
      {"NeverDelivered", kNoOutput, false},
      {"Output100MsBefore", Ticks(100), true},
      {"OutputExactly150MsBefore", Ticks(150), false},
      {"OutputAfterTheEventTick", -Ticks(3), true},
  };
  for (const HoldCase& c : cases) {
    SCOPED_TRACE(c.name);
    ClearMotion();
    Ingest(Event(120, kBaseTick, window, 0, 0));
    ScrollSlot& slot = SlotOf(window);
    const std::int64_t eventTick = kBaseTick + Ticks(400);
    // A last output tick of 0 means never delivered. The marker must not reach the subtraction,
    // which would overflow for a tick of zero or more.
    slot.lastOutputTick =
        c.lastOutputBeforeEvent == kNoOutput ? 0 : eventTick - c.lastOutputBeforeEvent;
    slot.holdUntilTick = 77;
    Ingest(Event(120, eventTick, window, 400, 0));
    EXPECT_EQ(slot.holdUntilTick, c.holds ? eventTick + 1500000 : 77);
  }
}

// The far position is not compared with the one the retired slot had; a jump would have set the
// intensity to 0. The intensity outlives the slot because it belongs to the engine.
TEST_F(IngestTest, AFreshlyClaimedSlotNeverJumps) {
  Ingest(Event(120, kBaseTick, window, 0, 0));
  SlotOf(window).active = 0;  // retired
  Ingest(Event(120, kBaseTick + Ticks(10), window, 1900, 1000));
  const ScrollSlot& slot = SlotOf(window);
  EXPECT_GT(motion.wheelIntensity, 0.0);
  EXPECT_EQ(slot.intensityAtEvent, motion.wheelIntensity);
  EXPECT_EQ(slot.x, 1900);
}

// --- Direction reversal and the pending limit ---------------------------------------------------

TEST_F(IngestTest, ADeltaAgainstTheRemainingDistanceReverses) {
  Ingest(Event(120, kBaseTick, window));
  ScrollSlot& slot = SlotOf(window);
  // Distance left in one direction meets a delta in the other: the old motion and the intensity
  // go, and the new notch enters at gain 1. Unlike a jump, this leaves the hold tick untouched.
  slot.pending = 500.0;
  slot.carry = 0.5;
  slot.velocity = 3.0;
  slot.holdUntilTick = 99;
  Ingest(Event(-120, kBaseTick + Ticks(5), window));
  EXPECT_EQ(motion.wheelIntensity, 0.0);
  EXPECT_EQ(slot.pending, -780.0);
  EXPECT_EQ(slot.carry, 0.0);
  EXPECT_EQ(slot.velocity, 0.0);
  EXPECT_EQ(slot.holdUntilTick, 99);
}

// Only the sign of the remaining distance decides, so neither a negative zero nor a velocity
// against the delta may clear anything.
TEST_F(IngestTest, NoRemainingDistanceIsNoReversal) {
  for (const double zero : {0.0, -0.0}) {
    for (const std::int32_t delta : {120, -120}) {
      ClearMotion();
      Ingest(Event(120, kBaseTick, window));
      ScrollSlot& slot = SlotOf(window);
      slot.pending = zero;
      slot.carry = 0.4;
      slot.velocity = -2.0;
      Ingest(Event(delta, kBaseTick + Ticks(2), window));
      EXPECT_EQ(slot.carry, 0.4);
      EXPECT_EQ(slot.velocity, -2.0);
      EXPECT_GT(motion.wheelIntensity, 0.0);
    }
  }
}

TEST_F(IngestTest, PendingIsHeldWithinTheLimit) {
  for (const double sign : {1.0, -1.0}) {
    ClearMotion();
    Ingest(Event(static_cast<std::int32_t>(sign * 120), kBaseTick, window));
    ScrollSlot& slot = SlotOf(window);
    // One more notch would make 36680, which is cut to 36000 in either direction.
    slot.pending = sign * 35900.0;
    Ingest(Event(static_cast<std::int32_t>(sign * 120), kBaseTick + Ticks(400), window));
    EXPECT_EQ(slot.pending, sign * 36000.0);
  }
  ClearMotion();
  // The magnitude of this delta does not fit a 32-bit integer. The rate is capped at 100, so the
  // intensity ends near 97.7, and the distance stops at the limit.
  Ingest(Event(std::numeric_limits<std::int32_t>::min(), kBaseTick, window));
  EXPECT_EQ(SlotOf(window).pending, -36000.0);
  EXPECT_EQ(motion.wheelIntensity, 100.0 * (1.0 - std::exp(-301.0 / 80.0)));
}

TEST_F(IngestTest, EveryEventRestartsTheDrivingPhase) {
  Ingest(Event(120, kBaseTick, window));
  ScrollSlot& slot = SlotOf(window);
  slot.glideStarted = 1;
  Ingest(Event(120, kBaseTick + Ticks(200), window, 110, 90, 0, desk::MK_CONTROL));
  EXPECT_EQ(slot.glideStarted, 0);
  EXPECT_EQ(slot.lastEventTick, kBaseTick + Ticks(200));
  EXPECT_EQ(slot.keyState, desk::MK_CONTROL);
}

TEST_F(IngestTest, ResetMotionDropsAllMotion) {
  Ingest(Event(120, kBaseTick, window));
  Ingest(Event(-240, kBaseTick + Ticks(1), simdesk::CreateSimWindow(u"#32768"), 0, 0, 1));
  ASSERT_EQ(ActiveSlots(), 2);
  ClearMotion();
  EXPECT_EQ(ActiveSlots(), 0);
  for (const ScrollSlot& s : motion.slots) {
    EXPECT_EQ(s.window, nullptr);
    EXPECT_EQ(s.pending, 0.0);
  }
  EXPECT_EQ(motion.wheelIntensity, 0.0);
  EXPECT_EQ(motion.lastIngestTick, 0);
  // The next event is a first event again.
  Ingest(Event(120, kBaseTick + Ticks(2), window));
  // Had the old tick survived, the gap would be 1 or 2 ms and the result different.
  EXPECT_DOUBLE_EQ(motion.wheelIntensity, kFirstIntensity);
}

// A null or destroyed window never takes a slot: with six slots busy, its event would evict the
// live motion of another window and the event itself could not be delivered anywhere.
TEST_F(IngestTest, AnEventForANonWindowChangesNothing) {
  desk::HWND windows[kSlotCount];
  // Fills every slot, each with a different distance, so that an eviction or a mix-up would show.
  for (int i = 0; i < kSlotCount; ++i) {
    windows[i] = simdesk::CreateSimWindow(u"Ordinary");
    Ingest(Event(120 * (i + 1), kBaseTick + Ticks(i), windows[i]));
  }
  const desk::HWND destroyed = simdesk::CreateSimWindow(u"Ordinary");
  simdesk::DestroySimWindow(destroyed);
  const MotionState before = motion;
  // A stale handle that is not null must be refused just like null.
  for (const desk::HWND w : {destroyed, static_cast<desk::HWND>(nullptr)}) {
    const IngestReport report = Ingest(Event(120, kBaseTick + Ticks(50), w));
    EXPECT_EQ(report.slotIndex, -1);
    // The shared intensity and tick must stay as well, or a refused event would alter the gain of
    // the next real one.
    EXPECT_EQ(motion.wheelIntensity, before.wheelIntensity);
    EXPECT_EQ(motion.lastIngestTick, before.lastIngestTick);
    for (int i = 0; i < kSlotCount; ++i) {
      const auto k = static_cast<std::size_t>(i);
      EXPECT_EQ(motion.slots[k].window, windows[i]);
      EXPECT_EQ(motion.slots[k].pending, before.slots[k].pending);
      EXPECT_EQ(motion.slots[k].lastEventTick, before.slots[k].lastEventTick);
    }
  }
}

}  // namespace
}  // namespace quorvel::test
