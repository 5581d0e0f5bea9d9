// Seeded random streams of wheel events through ingestion, stepping and delivery, with every
// frame checked against the motion model's invariants:
//   - no amount above 1200 per frame, |pending| <= 36000, |carry| < 1, at most one active slot
//     per window and axis, the wheel intensity within 0..100;
//   - every slot's books balance, kept from what ingestion and the frame's slot work report: what
//     events and glide starts added, less what a jump, a reversal, the pending limit, an
//     eviction, a clear, the cursor-distance rule or a lost target dropped, less what was sent,
//     is exactly what the slot still holds; a retiring slot drops under one unit;
//   - every reported loss has its cause in the slot and the event as they stood, and every
//     event's distance lies between its unaccelerated distance and the largest gain's;
//   - every slot retires within a bound derived from the longest time constant the physics
//     allows, the step time and the hold, and never moves 10 s after its last event unless that
//     time constant demands longer.
//
// QUORVEL_RANDOM_SEED=<n> replays one run; QUORVEL_RANDOM_RUNS=<n> sets how many seeds run.
#include "engine_fixture.h"

#include "engine/frame_loop.h"
#include "motion/slots.h"
#include "output/deliver.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace quorvel::test {
namespace {

using simdesk::Call;

constexpr double kLn36000 = 10.491274217438248;  // ln(36000): from the limit down to one unit

// The books of one slot from its claim until it is freed.
struct Ledger {
  double given = 0.0;
  double dropped = 0.0;
  double delivered = 0.0;
  std::int64_t lastEventTick = 0;
  double worstTau = 0.0;    // the longest time constant in force since the last event
  double budget = 0.0;      // the glide's uncapped frames' shares of what remained (see StepFrame)
  double floorSpeed = 0.0;  // |velocity| after the glide's first frame past its start; 0: none
  double floorMs = 0.0;     // how long what remained then lasts at that speed, or a unit a frame
  int framesPastBudget = 0;
};

struct Coverage {
  int evictions = 0, jumps = 0, holds = 0, reversals = 0, clamps = 0, lostTargets = 0,
      retirements = 0, glideStarts = 0, lengthenings = 0, cappedFrames = 0, injected = 0,
      switchedToInjection = 0, droppedByPlatform = 0, cursorDrops = 0, notWindows = 0;
};

class RandomRun {
 public:
  RandomRun(std::uint64_t seed, Coverage& coverage) : rng_(seed), coverage_(coverage) {}

  void Run() {
    simdesk::Reset();
    const double intervals[] = {2.0, 1000.0 / 288.0, 1000.0 / 120.0, 1000.0 / 60.0, 20.0};
    intervalMs_ = intervals[Pick(std::size(intervals))];
    for (int i = 0; i < 9; ++i) AddWindow();
    frameTick_ = kBaseTick;

    const int eventFrames = 1500;
    for (frame_ = 0; frame_ < eventFrames && !::testing::Test::HasFatalFailure(); ++frame_) {
      AdvanceClock();
      MaybeChangeTheWorld();
      const int events = Chance(0.35) ? static_cast<int>(Pick(5)) : 0;
      for (int e = 0; e < events; ++e) Ingest(RandomEvent());
      StepFrame();
    }
    // No more events: every slot must finish by itself.
    for (int drain = 0; AnySlotActive(motion_) && !::testing::Test::HasFatalFailure(); ++drain) {
      ASSERT_LT(drain, 200000) << "slots still active long after the last event";
      AdvanceClock();
      StepFrame();
    }
  }

 private:
  // --- Randomness --------------------------------------------------------------------------

  std::size_t Pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }
  bool Chance(double p) { return std::bernoulli_distribution(p)(rng_); }
  double Uniform(double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng_);
  }
  std::int32_t Int(std::int32_t lo, std::int32_t hi) {
    return std::uniform_int_distribution<std::int32_t>(lo, hi)(rng_);
  }

  // --- The world: windows, cursor, physics, failures --------------------------------------

  void AddWindow() {
    static const char16_t* const kClasses[] = {u"Chrome_WidgetWin_1",
                                               u"Notepad",
                                               u"ApplicationFrameWindow",
                                               u"#32768",
                                               u"Edit",
                                               u"Windows.UI.Core.CoreWindow",
                                               u"Microsoft.UI.Content.DesktopChildSiteBridge"};
    simdesk::WindowShape shape;
    shape.className = kClasses[Pick(std::size(kClasses))];
    if (!live_.empty() && Chance(0.4)) shape.parent = live_[Pick(live_.size())];
    if (Chance(0.5)) {
      const desk::LONG left = Int(0, 1500), top = Int(0, 800);
      shape.rect = {left, top, left + Int(100, 800), top + Int(100, 600)};
    }
    shape.refusesPosts = Chance(0.15);
    live_.push_back(simdesk::CreateSimWindow(shape));
  }

  void RemoveWindow() {
    const desk::HWND victim = live_[Pick(live_.size())];
    simdesk::DestroySimWindow(victim);
    // Children die with their parent.
    std::vector<desk::HWND> still;
    for (desk::HWND w : live_) (simdesk::IsLive(w) ? still : dead_).push_back(w);
    live_.swap(still);
  }

  static double RandomPhysicsValue(std::mt19937_64& rng, const PhysicsLimits& limits) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    switch (std::uniform_int_distribution<int>(0, 7)(rng)) {
      case 0:
        return nan;
      case 1:
        return inf;
      case 2:
        return -inf;
      case 3:
        return limits.lower - 1.0;
      case 4:
        return limits.upper * 2.0;
      case 5:
        return limits.defaultValue;
      default:
        return std::uniform_real_distribution<double>(limits.lower, limits.upper)(rng);
    }
  }

  void MaybeChangeTheWorld() {
    if (Chance(0.004)) {
      RemoveWindow();
      while (live_.size() < 6) AddWindow();
    }
    if (Chance(0.01)) AddWindow();
    if (Chance(0.003)) {
      SetPhysics(physics_, RandomPhysicsValue(rng_, kDistanceScaleLimits),
                 RandomPhysicsValue(rng_, kSmoothingMsLimits),
                 RandomPhysicsValue(rng_, kAccelerationGainLimits),
                 RandomPhysicsValue(rng_, kMomentumGainLimits));
    }
    if (Chance(0.05)) simdesk::SetCursor(Int(-100, 2000), Int(-100, 1200));
    if (Chance(0.02)) {
      static const Call kFallible[] = {
          Call::GetCursorPos, Call::WindowFromPoint, Call::GetAncestor, Call::GetClassNameW,
          Call::PostMessageW, Call::SendInput,       Call::IsWindow};
      const Call failing = kFallible[Pick(std::size(kFallible))];
      simdesk::FailCall(failing, 1);
      if (failing == Call::IsWindow) isWindowMayFail_ = true;
    }
    if (Chance(0.002)) {
      // Everything stops at once, as a clear or a stalled frame does it.
      for (std::size_t i = 0; i < kSlotCount; ++i) {
        if (motion_.slots[i].active == 1) Drop(i, Remaining(motion_.slots[i]));
      }
      ResetMotion(motion_);
      for (std::size_t i = 0; i < kSlotCount; ++i) Close(i, 0.0);
    }
  }

  void AdvanceClock() {
    double elapsed = intervalMs_ * Uniform(0.9, 1.1);
    if (Chance(0.03)) elapsed = intervalMs_ * Uniform(0.0, 0.25);
    if (Chance(0.03)) elapsed = intervalMs_ * Uniform(2.0, 6.0);
    elapsedMs_ = elapsed;
    previousFrameTick_ = frameTick_;
    frameTick_ += std::max<std::int64_t>(1, Ticks(elapsed));
  }

  WheelEvent RandomEvent() {
    static const std::int32_t kDeltas[] = {120,
                                           120,
                                           120,
                                           -120,
                                           -120,
                                           240,
                                           -240,
                                           360,
                                           30,
                                           -30,
                                           1,
                                           -7,
                                           0,
                                           1200,
                                           -1200,
                                           12000,
                                           std::numeric_limits<std::int32_t>::max(),
                                           std::numeric_limits<std::int32_t>::min()};
    desk::HWND window = nullptr;
    const double which = Uniform(0.0, 1.0);
    if (which < 0.85 && !live_.empty()) {
      window = live_[Pick(std::min<std::size_t>(live_.size(), 8))];
    } else if (which < 0.95 && !dead_.empty()) {
      window = dead_[Pick(dead_.size())];
    }
    std::int32_t delta = kDeltas[Pick(std::size(kDeltas))];
    // Mostly keep spinning one way, as people do.
    if (Chance(0.6))
      delta = std::abs(delta == std::numeric_limits<std::int32_t>::min() ? 120 : delta) * lastSign_;
    if (Chance(0.05)) lastSign_ = -lastSign_;

    desk::POINT cursor = simdesk::Cursor();
    if (Chance(0.1)) {
      cursor = {Int(-50, 1970), Int(-50, 1130)};
    } else if (Chance(0.5)) {
      cursor = {cursor.x + Int(-40, 40), cursor.y + Int(-40, 40)};
    }
    simdesk::SetCursor(cursor.x, cursor.y);

    // Pushed since the previous frame began; now and then after this frame's counter reading,
    // or out of order.
    std::int64_t tick =
        previousFrameTick_ + std::max<std::int64_t>(0, Ticks(Uniform(0.0, elapsedMs_)));
    if (Chance(0.05)) tick = frameTick_ + Ticks(Uniform(0.0, 1.0));
    if (Chance(0.02)) tick -= Ticks(Uniform(0.0, 50.0));
    const auto horizontal = static_cast<std::uint8_t>(Chance(0.2) ? 1 : 0);
    const auto keys = static_cast<std::uint16_t>(Chance(0.1) ? desk::MK_CONTROL : 0);
    return Event(delta, tick, window, cursor.x, cursor.y, horizontal, keys);
  }

  // --- Ingestion, with its books ------------------------------------------------------------

  static double Remaining(const ScrollSlot& s) { return s.pending + s.carry; }

  double Tolerance(std::size_t i) const {
    const Ledger& l = ledgers_[i];
    return 1e-7 * (1.0 + std::fabs(l.given) + std::fabs(l.dropped) + std::fabs(l.delivered));
  }

  void Drop(std::size_t i, double amount) { ledgers_[i].dropped += amount; }

  // Closes the books of slot i: only `unsent` (a carry below one unit) may be left over.
  void Close(std::size_t i, double unsent) {
    const Ledger& l = ledgers_[i];
    const double balance = l.given - l.dropped - l.delivered;
    EXPECT_NEAR(balance, unsent, Tolerance(i)) << "slot " << i << " at frame " << frame_;
    EXPECT_LT(std::fabs(unsent), 1.0);
    ledgers_[i] = Ledger{};
  }

  void Ingest(const WheelEvent& event) {
    const SlotTable before = motion_.slots;
    const double intensityBefore = motion_.wheelIntensity;
    const std::int64_t lastIngestBefore = motion_.lastIngestTick;
    const IngestReport report = IngestEvent(motion_, event, physics_, kTicksPerMs);
    const double intensity = motion_.wheelIntensity;
    ASSERT_GE(intensity, 0.0);
    ASSERT_LE(intensity, 100.0);
    if (report.slotIndex == -1) {
      // Dropped at ingestion: a zero delta, or a window that IsWindow does not know.
      if (event.delta != 0) {
        ++coverage_.notWindows;
        EXPECT_TRUE(!simdesk::IsLive(event.window) || isWindowMayFail_)
            << "an event for a live window was dropped";
      }
      EXPECT_EQ(intensity, intensityBefore);
      EXPECT_EQ(motion_.lastIngestTick, lastIngestBefore);
      for (std::size_t i = 0; i < kSlotCount; ++i)
        EXPECT_EQ(motion_.slots[i].pending, before[i].pending);
      return;
    }

    ASSERT_NE(event.delta, 0);
    ASSERT_TRUE(simdesk::IsLive(event.window)) << "a slot for a window that does not exist";
    isWindowMayFail_ = false;
    ASSERT_LT(report.slotIndex, kSlotCount);
    const auto i = static_cast<std::size_t>(report.slotIndex);
    for (std::size_t k = 0; k < kSlotCount; ++k) {
      const ScrollSlot& s = motion_.slots[k];
      if (k != i && s.active == 1 && s.window == event.window && s.horizontal == event.horizontal)
        ADD_FAILURE() << "two active slots for one window and axis";
    }
    const ScrollSlot& was = before[i];
    const ScrollSlot& now = motion_.slots[i];
    ASSERT_EQ(now.active, 1);
    ASSERT_EQ(now.window, event.window);
    ASSERT_EQ(now.horizontal, event.horizontal);
    const bool matched =
        was.active == 1 && was.window == event.window && was.horizontal == event.horizontal;
    ASSERT_EQ(report.pick == SlotPick::kMatched, matched);
    ASSERT_EQ(report.pick == SlotPick::kEvicted, !matched && was.active == 1);
    if (report.pick == SlotPick::kEvicted) {
      ++coverage_.evictions;
      for (const ScrollSlot& s : before) ASSERT_EQ(s.active, 1) << "evicted with a slot free";
      for (std::size_t k = 0; k < kSlotCount; ++k) {
        const double m = std::fabs(before[k].pending);
        ASSERT_TRUE(m > std::fabs(was.pending) || (m == std::fabs(was.pending) && k >= i))
            << "evicted slot " << i << " while slot " << k << " had less to do";
      }
      EXPECT_EQ(report.evicted, Remaining(was));
      Drop(i, report.evicted);
      Close(i, 0.0);
    }
    if (!matched) ledgers_[i] = Ledger{};

    // Each reported loss has its cause in the slot and the event as they stood.
    const double notches = event.delta / 120.0;
    if (report.cancelled != 0.0) {
      const double dx = static_cast<double>(std::int64_t{event.x} - was.x);
      const double dy = static_cast<double>(std::int64_t{event.y} - was.y);
      const bool jump = matched && was.hasPosition == 1 && dx * dx + dy * dy > 22500.0;
      const bool reversal =
          matched && ((notches > 0 && was.pending < 0) || (notches < 0 && was.pending > 0));
      coverage_.jumps += jump;
      coverage_.reversals += reversal;
      ASSERT_TRUE(jump || reversal)
          << "distance cancelled without a jump or a reversal at frame " << frame_;
    }
    if (report.clamped != 0.0) {
      ++coverage_.clamps;
      ASSERT_EQ(std::fabs(now.pending), 36000.0) << "distance cut below the pending limit";
    }
    // The event's own distance: its sign, at least the unaccelerated distance, at most the
    // largest gain's.
    const double plain = (notches * 120.0) * physics_.distanceScale.load();
    const double most = plain * (1.0 + 3.0 * physics_.accelerationGain.load());
    EXPECT_GE(std::fabs(report.added), std::fabs(plain) * (1.0 - 1e-12));
    EXPECT_LE(std::fabs(report.added), std::fabs(most) * (1.0 + 1e-12));
    EXPECT_EQ(report.added < 0.0, notches < 0.0);

    if (now.holdUntilTick != was.holdUntilTick) ++coverage_.holds;
    Ledger& l = ledgers_[i];
    l.given += report.added;
    Drop(i, report.cancelled + report.clamped);
    EXPECT_NEAR(l.given - l.dropped - l.delivered, Remaining(now), Tolerance(i))
        << "slot " << i << " lost or gained distance on ingestion at frame " << frame_;
    l.lastEventTick = event.tick;
    l.worstTau = 0.0;
    l.budget = 0.0;
    l.floorSpeed = 0.0;
    l.floorMs = 0.0;
    l.framesPastBudget = 0;
  }

  // --- Stepping, with its books -------------------------------------------------------------

  // A record the windows received in this frame, in the order it was sent.
  struct Output {
    std::uint64_t order;
    desk::HWND window;  // posted: the addressee; injected: the window tested just before
    bool injected;
    std::int32_t amount;
  };

  static std::vector<Output> FrameOutput() {
    std::vector<Output> out;
    for (const auto& m : simdesk::Posted()) out.push_back({m.order, m.window, false, AmountOf(m)});
    for (const auto& in : simdesk::Injected())
      out.push_back({in.order, in.meantFor, true, AmountOf(in)});
    std::sort(out.begin(), out.end(),
              [](const Output& a, const Output& b) { return a.order < b.order; });
    return out;
  }

  void StepFrame() {
    const double stepMs = std::max(std::min(elapsedMs_, 4.0 * intervalMs_), 0.25 * intervalMs_);
    const double smoothingMs = physics_.smoothingMs.load();
    const double momentumGain = physics_.momentumGain.load();
    // The longest time constant these values allow: the glide factor stays below 1.
    const double tauBound = (1.0 + momentumGain) * smoothingMs;
    const SlotTable before = motion_.slots;

    simdesk::ClearOutput();
    const FrameReport report =
        StepAndSend(motion_.slots, {stepMs, smoothingMs, momentumGain, frameTick_, kTicksPerMs});
    const std::vector<Output> output = FrameOutput();
    std::size_t nextOutput = 0;

    for (std::size_t i = 0; i < kSlotCount; ++i) {
      const ScrollSlot& b = before[i];
      const ScrollSlot& slot = motion_.slots[i];
      const SlotFrame& done = report[i];
      Ledger& l = ledgers_[i];
      if (b.active == 0) {
        ASSERT_EQ(done.outcome, SlotOutcome::kFree);
        continue;
      }
      if (done.outcome == SlotOutcome::kDropped) {
        ASSERT_EQ(b.inject, 1) << "a posting slot dropped by the cursor's distance";
        ASSERT_EQ(slot.active, 0);
        ++coverage_.cursorDrops;
        Drop(i, Remaining(b));
        Close(i, 0.0);
        continue;
      }
      ASSERT_NE(done.outcome, SlotOutcome::kFree);
      const SlotStep& step = done.step;
      const bool spent = b.pending == 0.0 && b.carry == 0.0;
      const bool held = !spent && frameTick_ < b.holdUntilTick;
      EXPECT_LE(std::abs(step.amount), 1200);
      if (std::abs(step.amount) == 1200) ++coverage_.cappedFrames;
      if (held) {
        EXPECT_EQ(step.amount, 0);
        EXPECT_EQ(slot.pending, b.pending);
        EXPECT_EQ(slot.velocity, b.velocity);
        EXPECT_EQ(slot.glideStarted, b.glideStarted);
        continue;
      }
      const bool glideBegan = b.glideStarted == 0 && slot.glideStarted == 1;
      if (glideBegan) ++coverage_.glideStarts;
      if (step.lengthened != 0.0) {
        ++coverage_.lengthenings;
        EXPECT_TRUE(glideBegan || done.outcome == SlotOutcome::kLost)
            << "distance lengthened outside a glide start";
      }
      l.given += step.lengthened;

      if (done.outcome == SlotOutcome::kLost) {
        ASSERT_NE(step.amount, 0);
        ASSERT_EQ(slot.active, 0);
        ++coverage_.lostTargets;
        Drop(i, Remaining(b) + step.lengthened);
        Close(i, 0.0);
        continue;
      }
      if (slot.active == 0) {
        ASSERT_EQ(step.amount, 0) << "a retiring slot sent output";
        ++coverage_.retirements;
        Close(i, step.unsent);
        continue;
      }
      EXPECT_EQ(step.unsent, 0.0);
      if (step.amount != 0) {
        // What the window received: the next record, by the slot's route, unless SendInput
        // inserted nothing.
        const bool injects = slot.inject == 1;
        const bool recorded =
            nextOutput < output.size() && output[nextOutput].injected == injects &&
            output[nextOutput].window == b.window && output[nextOutput].amount == step.amount;
        if (recorded) {
          ++nextOutput;
        } else {
          ASSERT_TRUE(injects) << "slot " << i << " posted nothing for " << step.amount;
          ++coverage_.droppedByPlatform;
        }
        if (injects) ++coverage_.injected;
        if (injects && b.inject == 0) ++coverage_.switchedToInjection;
        EXPECT_EQ(slot.lastOutputTick, frameTick_);
      }

      l.delivered += step.amount;
      ASSERT_LE(std::fabs(slot.pending), 36000.0);
      ASSERT_LT(std::fabs(slot.carry), 1.0);
      EXPECT_NEAR(l.given - l.dropped - l.delivered, Remaining(slot), Tolerance(i))
          << "slot " << i << " lost or gained distance at frame " << frame_;
      if (b.glideStarted == 1) {
        EXPECT_LE(std::fabs(slot.pending), std::fabs(b.pending) + 1e-9)
            << "a gliding slot's distance grew";
      }

      // Retirement bound. A stepped slot whose last event is 120 ms old glides. From the frame
      // after the glide start a glide's speed is what remains over its time constant, or faster,
      // but never faster than the frame before; so from its first such frame on (speed u1) its
      // speed is at least min(u1, remaining / T) with T the longest time constant in force, and
      // every uncapped frame takes at least min(1, stepMs / T, u1 x stepMs / remaining) of what
      // remains. Once those shares add up to ln(36000), less than one unit remains, which the
      // next frame takes, and the slot retires on the frame after.
      const double age = static_cast<double>(frameTick_ - b.lastEventTick) / kTicksPerMs;
      if (b.lastEventTick != 0 && age >= 120.0) {
        EXPECT_EQ(slot.glideStarted, 1);
      }
      // A glide cut at 36000 keeps the time constant of its start, which a later change of the
      // physics does not move.
      const double slotTau = std::max(tauBound, b.cutGlideTau);
      l.worstTau = std::max(l.worstTau, slotTau);
      if (b.glideStarted == 1 && l.floorSpeed == 0.0) {
        // A glide that starts slowly for its distance (an event first ingested when it was
        // already 120 ms old starts the glide at the slot's earlier speed) keeps that speed.
        l.floorSpeed = std::fabs(slot.velocity);
        l.floorMs = std::fabs(b.pending) / std::max(l.floorSpeed, 1.0 / stepMs);
      }
      if (b.glideStarted == 1 && std::abs(step.amount) < 1200 && b.pending != 0.0) {
        const double share =
            std::min({1.0, stepMs / l.worstTau, l.floorSpeed * stepMs / std::fabs(b.pending)});
        l.budget += share;
      }
      if (b.glideStarted == 1 && slot.glideStarted == 1) {
        EXPECT_NE(step.amount, 0) << "slot " << i << " sent nothing inside its glide";
        if (b.velocity != 0.0) {
          EXPECT_LE(std::fabs(slot.velocity), std::fabs(b.velocity))
              << "slot " << i << " sped up in its glide";
        }
      }
      if (l.budget > kLn36000) {
        ASSERT_LE(++l.framesPastBudget, 3)
            << "slot " << i << " glides on past its bound at frame " << frame_;
      }
      const double sinceEventMs = static_cast<double>(frameTick_ - l.lastEventTick) / kTicksPerMs;
      const double limitMs =
          std::max(10000.0, 3400.0 + l.worstTau * (kLn36000 + 1.0) * 1.5) + 2.0 * l.floorMs;
      ASSERT_LE(sinceEventMs, limitMs)
          << "slot " << i << " still moving: pending " << slot.pending << ", velocity "
          << slot.velocity << ", deceleration " << slot.glideDecel << ", worst tau " << l.worstTau
          << ", step " << stepMs;
    }
    EXPECT_EQ(nextOutput, output.size()) << "output no slot accounts for";
  }

  std::mt19937_64 rng_;
  Coverage& coverage_;
  MotionState motion_;
  ScrollPhysics physics_;  // the defaults
  std::array<Ledger, kSlotCount> ledgers_{};
  std::vector<desk::HWND> live_, dead_;
  double intervalMs_ = 1000.0 / 120.0;
  double elapsedMs_ = 0.0;
  std::int64_t frameTick_ = 0;
  std::int64_t previousFrameTick_ = 0;
  std::int32_t lastSign_ = 1;
  int frame_ = 0;
  bool isWindowMayFail_ = false;  // a failure of IsWindow was armed since the last event
};

std::uint64_t EnvNumber(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

TEST(RandomMotion, RandomStreamsKeepTheMotionInvariants) {
  Coverage coverage;
  const char* replay = std::getenv("QUORVEL_RANDOM_SEED");
  const std::uint64_t runs = replay != nullptr ? 1 : EnvNumber("QUORVEL_RANDOM_RUNS", 60);
  for (std::uint64_t run = 0; run < runs; ++run) {
    const std::uint64_t seed = replay != nullptr ? EnvNumber("QUORVEL_RANDOM_SEED", 0) : 1000 + run;
    SCOPED_TRACE("replay with QUORVEL_RANDOM_SEED=" + std::to_string(seed));
    RandomRun(seed, coverage).Run();
    if (::testing::Test::HasFailure()) {
      std::printf("random motion run failed: replay with QUORVEL_RANDOM_SEED=%llu\n",
                  static_cast<unsigned long long>(seed));
      return;
    }
  }
  if (replay != nullptr) return;
  // The streams must reach every rule whose books they check.
  EXPECT_GT(coverage.evictions, 0);
  EXPECT_GT(coverage.jumps, 0);
  EXPECT_GT(coverage.holds, 0);
  EXPECT_GT(coverage.reversals, 0);
  EXPECT_GT(coverage.clamps, 0);
  EXPECT_GT(coverage.lostTargets, 0);
  EXPECT_GT(coverage.retirements, 0);
  EXPECT_GT(coverage.glideStarts, 0);
  EXPECT_GT(coverage.lengthenings, 0);
  EXPECT_GT(coverage.cappedFrames, 0);
  EXPECT_GT(coverage.injected, 0);
  EXPECT_GT(coverage.switchedToInjection, 0);
  EXPECT_GT(coverage.cursorDrops, 0);
  EXPECT_GT(coverage.notWindows, 0);
}

}  // namespace
}  // namespace quorvel::test
