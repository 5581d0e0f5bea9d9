#include "engine_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace quorvel::test {
namespace {

using simdesk::Call;

const double kTauAt33 = (1.0 + std::tanh(1.0)) * 70.0;  // about 123.312

class StepTest : public MotionTest {
 protected:
  void SetUp() override {
    MotionTest::SetUp();
    window = simdesk::CreateSimWindow(u"Ordinary");
  }

  // An active posting slot for `window` whose last event was at kBaseTick.
  ScrollSlot& Slot(double pending, double velocity = 0.0, double carry = 0.0,
                   double intensity = 0.0) {
    ScrollSlot& s = motion.slots[0];
    ClaimSlot(s, window, 0);
    s.pending = pending;
    s.velocity = velocity;
    s.carry = carry;
    s.intensityAtEvent = intensity;
    s.glideSpin = SpinFactor(intensity, kGlideThreshold, kGlideScale);
    s.lastEventTick = kBaseTick;
    s.hasPosition = 1;
    return s;
  }

  // Steps the slot (the table's only active one, slot 0) through one frame and returns what
  // the window received.
  std::int32_t Step(ScrollSlot& s, std::int64_t frameTick, double stepMs = kStepMs) {
    EXPECT_EQ(&s, &motion.slots[0]);
    simdesk::ClearOutput();
    StepAll(frameTick, stepMs);
    const auto posted = simdesk::Posted();
    EXPECT_LE(posted.size(), 1u);
    return posted.empty() ? 0 : AmountOf(posted[0]);
  }

  static constexpr std::int64_t kDriving = kBaseTick + Ticks(10);   // age 10 ms
  static constexpr std::int64_t kGliding = kBaseTick + Ticks(200);  // age 200 ms
  desk::HWND window = nullptr;
};

// --- The figures of one frame ------------------------------------------------------------------

TEST_F(StepTest, OneNotchAfterAReset) {
  Ingest(Event(120, kBaseTick, window));
  ScrollSlot& s = motion.slots[0];
  ASSERT_EQ(s.pending, 780.0);
  EXPECT_EQ(Step(s, kBaseTick + Ticks(1)), 92);
  EXPECT_DOUBLE_EQ(s.velocity, 780.0 / 70.0);
  EXPECT_NEAR(s.pending, 687.143, 0.0005);
  EXPECT_NEAR(s.carry, 0.857, 0.0005);
  EXPECT_EQ(s.lastOutputTick, kBaseTick + Ticks(1));
  EXPECT_EQ(s.active, 1);
}

// A whole distance arrives whole: the steps of a glide sum to it only up to rounding, and a total
// a rounding error short of the last unit must not lose that unit at retirement.
TEST_F(StepTest, AWholeDistanceArrivesWholeWhateverTheRounding) {
  for (const double distance : {1.0, 7.0, 119.0, 120.0, 240.0, 360.0, 780.0, 1000.0, -120.0}) {
    SCOPED_TRACE(distance);
    ScrollSlot& s = Slot(distance);
    std::int64_t sent = 0;
    std::int64_t tick = kBaseTick;
    for (int frame = 0; frame < 2000 && s.active == 1; ++frame) {
      tick += Ticks(kStepMs);
      sent += Step(s, tick);
    }
    EXPECT_EQ(s.active, 0) << "the glide never ended";
    EXPECT_EQ(sent, static_cast<std::int64_t>(distance));
  }
}

TEST_F(StepTest, TheAmountPerFrameIsHeldAt1200) {
  for (const double sign : {1.0, -1.0}) {
    ScrollSlot& s = Slot(sign * 36000.0);
    EXPECT_EQ(Step(s, kDriving), static_cast<std::int32_t>(sign * 1200));
    EXPECT_NEAR(s.carry, sign * 0.714, 0.0005);
    EXPECT_DOUBLE_EQ(s.pending, sign * (36000.0 - 1200.0) - s.carry);
  }
}

TEST_F(StepTest, ALastBitBelowSixUnitsIsTakenWhole) {
  ScrollSlot& s = Slot(5.5);
  EXPECT_EQ(Step(s, kDriving), 5);
  EXPECT_EQ(s.pending, 0.0);
  EXPECT_EQ(s.carry, 0.5);
  EXPECT_EQ(s.active, 1);
  // Nothing is left to send: the half unit is dropped as the slot retires.
  EXPECT_EQ(Step(s, kDriving + Ticks(8)), 0);
  EXPECT_EQ(s.active, 0);
  EXPECT_EQ(s.carry, 0.0);
}

TEST_F(StepTest, AGlideTakesWholeUnitsAndNeverTakesTheRestWhole) {
  // A glide that started at rest (no closing deceleration) at pending / tau = 6 / 70 units per
  // ms: a 35 ms step takes its 3 units, then every frame at least one, never the rest at once.
  ScrollSlot& s = Slot(6.0, 0.0);
  s.lastEventTick = kBaseTick - Ticks(500);
  s.glideStarted = 1;
  EXPECT_EQ(Step(s, kDriving, 35.0), 3);
  EXPECT_NEAR(s.pending, 3.0, 1e-9);
  std::int64_t tick = kDriving;
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    tick += Ticks(kStepMs);
    EXPECT_EQ(Step(s, tick), 1);
  }
  EXPECT_NEAR(s.pending, 0.0, 1e-9);
  EXPECT_EQ(Step(s, tick + Ticks(kStepMs)), 0);
  EXPECT_EQ(s.active, 0);
}

TEST_F(StepTest, ASlotRetiresOnlyInAFrameThatSendsNothing) {
  ScrollSlot& s = Slot(2.0, 0.0, 0.3);
  EXPECT_EQ(Step(s, kDriving), 2);
  EXPECT_EQ(s.pending, 0.0);
  EXPECT_NEAR(s.carry, 0.3, 1e-12);
  EXPECT_EQ(s.active, 1);
  EXPECT_EQ(Step(s, kDriving + Ticks(8)), 0);
  EXPECT_EQ(s.active, 0);
}

TEST_F(StepTest, ASpentSlotRetiresBeforeAnyOtherTest) {
  ScrollSlot& s = Slot(-0.0, 5.0, 0.0);
  s.holdUntilTick = kDriving + Ticks(100);
  EXPECT_EQ(Step(s, kDriving), 0);
  EXPECT_EQ(s.active, 0);
  EXPECT_EQ(s.velocity, 5.0);
}

// --- The glide start -----------------------------------------------------------------------------

// The glide start lengthens what remains to the coast (about 123.312), decays the speed to about
// 0.935 units per ms and takes its ceil(0.935 x 8.333) = 8 units whole; the closing deceleration
// is then set from what remains and that speed.
TEST_F(StepTest, TheGlideStartLengthensTheRemainingDistance) {
  for (const double sign : {1.0, -1.0}) {
    SCOPED_TRACE(sign);
    ScrollSlot& s = Slot(sign * 50.0, sign * 1.0, 0.0, 33.0);
    EXPECT_EQ(Step(s, kGliding), static_cast<std::int32_t>(sign * 8));
    EXPECT_EQ(s.glideStarted, 1);
    EXPECT_NEAR(kTauAt33, 123.312, 0.0005);
    const double v0 = std::exp(-kStepMs / kTauAt33);
    EXPECT_NEAR(s.velocity, sign * 0.935, 0.0005);
    EXPECT_NEAR(s.pending, sign * (kTauAt33 - 8.0), 1e-9);
    EXPECT_NEAR(s.carry, 0.0, 1e-9);
    const double remaining = kTauAt33 - 8.0;
    EXPECT_NEAR(s.glideDecel, v0 * v0 / (2.0 * remaining - v0 * kStepMs), 1e-15);
  }
}

TEST_F(StepTest, TheLengthenedGlideIsHeldAt36000) {
  for (const double v : {400.0, -400.0}) {
    ScrollSlot& s = Slot(std::copysign(50.0, v), v, 0.0, 33.0);
    const std::int32_t sent = Step(s, kGliding);
    EXPECT_EQ(sent, v > 0 ? 1200 : -1200);
    EXPECT_DOUBLE_EQ(s.pending + s.carry + sent, std::copysign(36000.0, v));
  }
}

struct NoLengtheningCase {
  const char* name;
  double momentumGain;
  double intensity;
  double pending;
  double tau;
};

TEST_F(StepTest, WithoutMomentumOrWithLongerDistanceTheGlideOnlyDecays) {
  const NoLengtheningCase cases[] = {
      {"MomentumGainZero", 0.0, 33.0, 50.0, 70.0},
      {"IntensityAtThreshold", 1.0, 8.0, 50.0, 70.0},
      {"DistanceLongerThanTheCoast", 1.0, 33.0, 200.0, kTauAt33},
  };
  for (const NoLengtheningCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetPhysics(6.5, 70.0, 1.0, c.momentumGain);
    ScrollSlot& s = Slot(c.pending, 1.0, 0.0, c.intensity);
    Step(s, kGliding);
    const double velocity = std::exp(-kStepMs / c.tau);
    EXPECT_DOUBLE_EQ(s.velocity, velocity);
    EXPECT_DOUBLE_EQ(s.pending, c.pending - std::ceil(velocity * kStepMs));
  }
}

TEST_F(StepTest, AnAgeOfExactly120MsStartsTheGlide) {
  ScrollSlot& s = Slot(500.0, 1.0);
  Step(s, kBaseTick + 1199999);
  EXPECT_EQ(s.glideStarted, 0);
  Step(s, kBaseTick + 1200000);
  EXPECT_EQ(s.glideStarted, 1);
}

TEST_F(StepTest, LaterGlideFramesNeverLengthen) {
  ScrollSlot& s = Slot(50.0, 1.0, 0.0, 33.0);
  s.glideStarted = 1;
  Step(s, kGliding);
  EXPECT_LT(s.pending, 50.0);
}

TEST_F(StepTest, NewDistanceAfterAnUnfinishedReversalTakesTheVelocityAtOnce) {
  Ingest(Event(-120, kBaseTick, window));
  ScrollSlot& s = motion.slots[0];
  s.pending = 0.0;
  s.velocity = -3.0;
  s.carry = -0.6;
  Ingest(Event(120, kBaseTick + Ticks(400), window));
  ASSERT_EQ(s.pending, 780.0);                     // no reversal: nothing remained
  EXPECT_EQ(Step(s, kBaseTick + Ticks(401)), 92);  // 92.857 - 0.6
  EXPECT_DOUBLE_EQ(s.velocity, 780.0 / 70.0);
  EXPECT_NEAR(s.carry, 0.257, 0.0005);
}

// --- How a glide ends ----------------------------------------------------------------------------

class GlideEndTest : public StepTest {
 protected:
  std::vector<std::int32_t> RunToRest(ScrollSlot& s, std::int64_t tick, double stepMs = kStepMs) {
    std::vector<std::int32_t> amounts;
    for (int frame = 0; frame < 100000 && s.active == 1; ++frame) {
      amounts.push_back(Step(s, tick, stepMs));
      tick += Ticks(stepMs);
    }
    EXPECT_EQ(s.active, 0) << "the glide never ended";
    return amounts;
  }

  // Every frame sends at least one unit, but for the one that retires the slot; from the glide's
  // largest frame on (the glide starts at frame `glideFrom`) no frame is larger than the one
  // before.
  static void ExpectEasesOut(const std::vector<std::int32_t>& amounts, std::size_t glideFrom = 0) {
    ASSERT_GT(amounts.size(), glideFrom);
    EXPECT_EQ(amounts.back(), 0);
    const auto peak =
        std::max_element(amounts.begin() + static_cast<std::ptrdiff_t>(glideFrom), amounts.end(),
                         [](int a, int b) { return std::abs(a) < std::abs(b); });
    for (auto it = amounts.begin(); it + 1 != amounts.end(); ++it) {
      EXPECT_NE(*it, 0) << "a frame without output inside the glide, frame "
                        << it - amounts.begin();
      if (it > peak) {
        EXPECT_LE(std::abs(*it), std::abs(*(it - 1)))
            << "the glide sped up at frame " << it - amounts.begin();
      }
    }
  }

  static std::int64_t Sum(const std::vector<std::int32_t>& amounts) {
    std::int64_t sum = 0;
    for (const std::int32_t a : amounts) sum += a;
    return sum;
  }
};

// A glide that starts at rest (after a hold, say) has no closing deceleration: it takes one unit
// on its first frame, then follows what remains over its time constant alone.
TEST_F(GlideEndTest, AGlideThatStartsAtRestFollowsItsDistance) {
  ScrollSlot& s = Slot(500.0, 0.0);
  EXPECT_EQ(Step(s, kGliding), 1);
  EXPECT_EQ(s.glideDecel, 0.0);
  EXPECT_EQ(s.pending, 499.0);
  EXPECT_EQ(Step(s, kGliding + Ticks(kStepMs)), 60);  // ceil(499 / 70 x 8.333) = ceil(59.4)
  EXPECT_DOUBLE_EQ(s.velocity, 499.0 / 70.0);
  std::vector<std::int32_t> amounts = RunToRest(s, kGliding + 2 * Ticks(kStepMs));
  amounts.insert(amounts.begin(), {1, 60});
  EXPECT_EQ(Sum(amounts), 500);
  for (std::size_t i = 2; i + 1 < amounts.size(); ++i) EXPECT_GE(amounts[i], 1);
}

// A fast spin's glide, cut at 36000 units: the 1200-unit limit holds its first frames and gives
// the excess back to what remains, which the closing deceleration is set from; then it eases out
// and delivers the cut distance whole.
TEST_F(GlideEndTest, ACutGlideIsHeldAt1200AndDeliversItsWholeDistance) {
  for (const double sign : {1.0, -1.0}) {
    SCOPED_TRACE(sign);
    ScrollSlot& s = Slot(sign * 50.0, sign * 400.0, 0.0, 33.0);
    EXPECT_EQ(Step(s, kGliding), static_cast<std::int32_t>(sign * 1200));
    EXPECT_DOUBLE_EQ(s.cutGlideTau, 36000.0 / 400.0);
    EXPECT_DOUBLE_EQ(s.pending, sign * (36000.0 - 1200.0) - s.carry);
    const double v0 = std::fabs(s.velocity);
    EXPECT_EQ(s.glideDecel,
              std::min(kGlideDecel, v0 * v0 / (2.0 * std::fabs(s.pending) - v0 * kStepMs)));
    EXPECT_EQ(s.glideDecel, kGlideDecel);
    std::vector<std::int32_t> amounts = RunToRest(s, kGliding + Ticks(kStepMs));
    amounts.insert(amounts.begin(), static_cast<std::int32_t>(sign * 1200));
    ExpectEasesOut(amounts);
    EXPECT_EQ(Sum(amounts), static_cast<std::int64_t>(sign * 36000));
  }
}

// A shorter smoothing set mid-glide would make what remains over the time constant many times
// faster; the glide holds its speed instead, and eases out from there.
TEST_F(GlideEndTest, AShorterSmoothingMidGlideHoldsTheSpeed) {
  SetPhysics(6.5, 400.0, 1.0, 4.0);
  ScrollSlot& s = Slot(3000.0, 5.0, 0.0, 33.0);
  std::vector<std::int32_t> amounts;
  std::int64_t tick = kGliding;
  for (int frame = 0; frame < 20; ++frame, tick += Ticks(kStepMs)) amounts.push_back(Step(s, tick));
  const double speedBefore = std::fabs(s.velocity);
  SetPhysics(6.5, 10.0, 1.0, 0.0);
  const std::int32_t next = Step(s, tick);
  EXPECT_EQ(std::fabs(s.velocity), speedBefore);
  EXPECT_LE(next, amounts.back() + 1);  // the same speed, its units rounded up
  std::vector<std::int32_t> rest = RunToRest(s, tick + Ticks(kStepMs));
  rest.insert(rest.begin(), next);
  for (std::size_t i = 1; i < rest.size(); ++i) EXPECT_LE(rest[i], rest[i - 1]);
}

// One notch at the defaults on displays of 240 Hz and 24 Hz: the whole 780 units, easing out,
// every glide frame at least one unit, and done well within half a second.
TEST_F(GlideEndTest, OneNotchEndsCleanlyAtEveryFrameRate) {
  for (const double hz : {240.0, 60.0, 24.0}) {
    SCOPED_TRACE(hz);
    const double stepMs = 1000.0 / (2.0 * hz);
    simdesk::Reset();
    ClearMotion();
    window = simdesk::CreateSimWindow(u"Ordinary");
    Ingest(Event(120, kBaseTick, window));
    ScrollSlot& s = motion.slots[0];
    const std::vector<std::int32_t> amounts = RunToRest(s, kBaseTick + Ticks(stepMs), stepMs);
    EXPECT_EQ(Sum(amounts), 780);
    // Frame k runs (k + 1) steps after the notch; the glide starts 120 ms after it.
    ExpectEasesOut(amounts, static_cast<std::size_t>(std::ceil(120.0 / stepMs - 1e-9)) - 1);
    EXPECT_LT(static_cast<double>(amounts.size()) * stepMs, 300.0);
  }
}

// --- Holds and ages ------------------------------------------------------------------------------

void ExpectSameMotion(const ScrollSlot& a, const ScrollSlot& b) {
  EXPECT_EQ(a.pending, b.pending);
  EXPECT_EQ(a.carry, b.carry);
  EXPECT_EQ(a.velocity, b.velocity);
  EXPECT_EQ(a.glideStarted, b.glideStarted);
  EXPECT_EQ(a.active, b.active);
  EXPECT_EQ(a.lastOutputTick, b.lastOutputTick);
}

TEST_F(StepTest, AHeldSlotDoesNotMove) {
  ScrollSlot& s = Slot(500.0, 2.0, 0.5, 33.0);
  s.holdUntilTick = kGliding + 1;
  const ScrollSlot before = s;
  EXPECT_EQ(Step(s, kGliding), 0);
  ExpectSameMotion(s, before);
  EXPECT_EQ(simdesk::CallCount(Call::IsWindow), 0);
  // The hold ends at its tick.
  EXPECT_NE(Step(s, kGliding + 1), 0);
  EXPECT_EQ(s.glideStarted, 1);
}

TEST_F(StepTest, AFrameTickBeforeTheLastEventIsStillDriving) {
  ScrollSlot& s = Slot(700.0, 0.0);
  Step(s, kBaseTick - Ticks(1));
  EXPECT_EQ(s.glideStarted, 0);
  EXPECT_DOUBLE_EQ(s.velocity, 10.0);
}

TEST_F(StepTest, ASlotWithoutAnEventTickGlidesAtOnce) {
  ScrollSlot& s = Slot(700.0, 0.0);
  s.lastEventTick = 0;
  Step(s, kDriving);
  EXPECT_EQ(s.glideStarted, 1);
}

TEST_F(StepTest, DrivingVelocityDecaysWhenTheTargetIsSlower) {
  ScrollSlot& s = Slot(332.5, 5.0);  // target 4.75; decayed 4.439, which covers 310.7 in 70 ms
  Step(s, kDriving);
  EXPECT_DOUBLE_EQ(s.velocity, 5.0 * std::exp(-kStepMs / 70.0));
  ScrollSlot& t = Slot(-70.0, 5.0);  // target -1 points the other way
  Step(t, kDriving);
  EXPECT_DOUBLE_EQ(t.velocity, -1.0);
}

// The driving speed never outruns the distance: a decayed speed that would cover more than what
// remains within one time constant gives way to the target, so the speed eases off as the
// distance is used up instead of spending it at speed.
TEST_F(StepTest, ADrivingSpeedThatWouldOutrunTheDistanceTakesTheTarget) {
  ScrollSlot& s = Slot(70.0, 5.0);  // target 1; decayed 4.439 would cover 310.7 in 70 ms
  Step(s, kDriving);
  EXPECT_DOUBLE_EQ(s.velocity, 1.0);
  // At the edge: a decayed speed covering exactly what remains keeps decaying.
  const double decayed = 5.0 * std::exp(-kStepMs / 70.0);
  ScrollSlot& t = Slot(decayed * 70.0, 5.0);
  Step(t, kDriving);
  EXPECT_DOUBLE_EQ(t.velocity, decayed);
}

// --- Every glide finishes
// -------------------------------------------------------------------------

// What a glide start adds to a slot stepped at `frameTick`, by the lengthening rule.
double GlideLengthening(const ScrollSlot& s, std::int64_t frameTick, const ScrollPhysics& physics) {
  if (s.glideStarted == 1 || frameTick < s.holdUntilTick) return 0.0;
  if (s.pending == 0.0 && s.carry == 0.0) return 0.0;
  const double age = static_cast<double>(frameTick - s.lastEventTick) / kTicksPerMs;
  if (s.lastEventTick != 0 && age < 120.0) return 0.0;
  const double momentum =
      std::tanh(std::max(s.intensityAtEvent - 8.0, 0.0) / 25.0) * physics.momentumGain.load();
  const double tau = (1.0 + momentum) * physics.smoothingMs.load();
  const double coast = std::fabs(s.velocity) * tau;
  if (!(momentum > 0.0) || !(coast > std::fabs(s.pending))) return 0.0;
  return std::copysign(std::min(coast, 36000.0), s.velocity < 0.0 ? -1.0 : 1.0) - s.pending;
}

struct Burst {
  const char* name;
  int notches;
  double spacingMs;
};

// A burst of notches, then frames until the slot retires: everything that ingestion and the
// glide start put into the slot arrives, less the carry below one unit dropped at retirement.
TEST_F(StepTest, BurstsDeliverTheirWholeDistanceAndRetire) {
  const Burst bursts[] = {
      {"TwoNotches", 2, 30.0}, {"ThreeQuickNotches", 3, 15.0}, {"FiveNotches", 5, 10.0},
      {"FastSpin", 20, 10.0},  {"SlowNotches", 4, 100.0},      {"VeryFastSpin", 60, 2.0},
  };
  for (const Burst& b : bursts) {
    SCOPED_TRACE(b.name);
    simdesk::Reset();
    ClearMotion();
    window = simdesk::CreateSimWindow(u"Ordinary");
    double given = 0.0;
    std::int64_t frameTick = kBaseTick;
    std::int64_t lastEvent = kBaseTick;
    int event = 0;
    int frames = 0;
    for (;; ++frames) {
      frameTick = kBaseTick + Ticks(frames * kStepMs);
      while (event < b.notches && kBaseTick + Ticks(event * b.spacingMs) <= frameTick) {
        lastEvent = kBaseTick + Ticks(event * b.spacingMs);
        const double before = motion.slots[0].active ? motion.slots[0].pending : 0.0;
        Ingest(Event(120, lastEvent, window));
        given += motion.slots[0].pending - before;
        ++event;
      }
      if (event == b.notches && ActiveSlots() == 0) break;
      ASSERT_LT(frames, 2000) << "the slot never retired";
      given += GlideLengthening(motion.slots[0], frameTick, physics);
      StepAll(frameTick);
    }
    const double delivered = static_cast<double>(DeliveredTotal());
    EXPECT_LT(std::fabs(given - delivered), 1.0)
        << "given " << given << ", delivered " << delivered;
    EXPECT_GT(given, 780.0 * b.notches - 1.0);
    // Retired well within 10 s of the last event at default physics.
    EXPECT_LT(static_cast<double>(frameTick - lastEvent) / kTicksPerMs, 10000.0);
  }
}

TEST_F(StepTest, AHeldSlotDeliversItsDistanceAfterTheHold) {
  Ingest(Event(120, kBaseTick, window, 100, 100));
  ScrollSlot& s = motion.slots[0];
  std::int64_t frameTick = kBaseTick;
  for (int i = 0; i < 6; ++i) StepAll(frameTick += Ticks(kStepMs));
  ASSERT_NE(s.lastOutputTick, 0);
  // A jump right after output: the old motion is dropped and the slot is held for 150 ms,
  // which outlasts the driving phase.
  const std::int64_t jumpTick = frameTick + Ticks(1);
  Ingest(Event(120, jumpTick, window, 900, 100));
  ASSERT_EQ(s.holdUntilTick, jumpTick + Ticks(150));
  ASSERT_EQ(s.pending, 780.0);
  simdesk::ClearOutput();
  int frames = 0;
  while (s.active == 1) {
    StepAll(frameTick += Ticks(kStepMs));
    ASSERT_LT(++frames, 1000) << "the held slot never finished";
  }
  EXPECT_GE(DeliveredTotal(), 779);
  EXPECT_LE(DeliveredTotal(), 780);
}

}  // namespace
}  // namespace quorvel::test
