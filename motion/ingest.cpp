#include "motion/ingest.h"

#include "motion/step.h"
#include "motion/ticks.h"
#include "platform/desktop.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace quorvel {
namespace {

double Remaining(const ScrollSlot& slot) {
  return slot.pending + slot.carry;
}

// Ends the slot's motion where it stands; returns the remaining distance it had.
double StopMotion(ScrollSlot& slot) {
  const double remaining = Remaining(slot);
  slot.pending = 0.0;
  slot.carry = 0.0;
  slot.velocity = 0.0;
  return remaining;
}

// The wheel intensity after an event of `notches`: an exponential average of the event rate
// with an 80 ms time constant, restarted from 0 after a pause of more than 300 ms. Records the
// event's tick as the last one ingested.
void UpdateIntensity(MotionState& motion, double notches, std::int64_t tick, double ticksPerMs) {
  double gapMs = kNoPreviousGapMs;
  if (motion.lastIngestTick != 0)
    gapMs = static_cast<double>(TickDifference(tick, motion.lastIngestTick)) / ticksPerMs;
  if (kMinGapMs > gapMs) gapMs = kMinGapMs;
  const double base = gapMs > kIntensityRestartGapMs ? 0.0 : motion.wheelIntensity;
  const double decay = std::exp(-gapMs / kIntensityTimeConstantMs);
  motion.lastIngestTick = tick;
  const double rate = std::fabs(notches) / (gapMs / 1000.0);
  const double cappedRate = kMaxEventRate < rate ? kMaxEventRate : rate;
  motion.wheelIntensity = base + (1.0 - decay) * (cappedRate - base);
}

// Cursor jump: the pointer moved more than 150 pixels since this slot's previous event. The
// motion stops, the intensity restarts, and a slot that sent output less than 150 ms ago holds
// still for 150 ms. The differences are taken in 64 bits so that no screen position can
// overflow them. Returns the distance the jump ended.
double ApplyCursorJump(MotionState& motion, ScrollSlot& slot, const WheelEvent& event,
                       double ticksPerMs) {
  if (slot.hasPosition != 1) return 0.0;
  const auto dx = static_cast<double>(std::int64_t{event.x} - slot.x);
  const auto dy = static_cast<double>(std::int64_t{event.y} - slot.y);
  if (!(dx * dx + dy * dy > kJumpRadiusSquared)) return 0.0;
  const double ended = StopMotion(slot);
  if (slot.lastOutputTick != 0 &&
      static_cast<double>(TickDifference(event.tick, slot.lastOutputTick)) / ticksPerMs <
          kJumpHoldMs) {
    slot.holdUntilTick = TickAdd(event.tick, static_cast<std::int64_t>(kJumpHoldMs * ticksPerMs));
  }
  motion.wheelIntensity = 0.0;
  return ended;
}

void RecordPosition(ScrollSlot& slot, const WheelEvent& event) {
  slot.x = event.x;
  slot.y = event.y;
  slot.hasPosition = 1;
  slot.keyState = event.keyState;
}

// Direction reversal: new distance against the remaining one cancels it and restarts the
// intensity. Returns the distance the reversal ended.
double ApplyReversal(MotionState& motion, ScrollSlot& slot, double notches) {
  if (!((notches > 0.0 && slot.pending < 0.0) || (notches < 0.0 && slot.pending > 0.0))) return 0.0;
  motion.wheelIntensity = 0.0;
  return StopMotion(slot);
}

// Adds the event's accelerated, scaled distance to `pending`, held within +-36000.
void AddDistance(const MotionState& motion, ScrollSlot& slot, double notches,
                 const ScrollPhysics& physics, IngestReport& report) {
  const double gain =
      1.0 + SpinFactor(motion.wheelIntensity, kAccelerationThreshold, kAccelerationScale) *
                (physics.accelerationGain.load() * kAccelerationFactor);
  report.added = (notches * kUnitsPerNotch) * physics.distanceScale.load() * gain;
  const double sum = slot.pending + report.added;
  const double capped = kPendingLimit > sum ? sum : kPendingLimit;
  slot.pending = capped > -kPendingLimit ? capped : -kPendingLimit;
  report.clamped = sum - slot.pending;
}

}  // namespace

void ResetMotion(MotionState& motion) {
  for (ScrollSlot& slot : motion.slots) ClearSlot(slot);
  motion.wheelIntensity = 0.0;
  motion.lastIngestTick = 0;
}

bool AnySlotActive(const MotionState& motion) {
  return std::any_of(motion.slots.begin(), motion.slots.end(),
                     [](const ScrollSlot& slot) { return slot.active == 1; });
}

IngestReport IngestEvent(MotionState& motion, const WheelEvent& event, const ScrollPhysics& physics,
                         double ticksPerMs) {
  IngestReport report{-1, SlotPick::kMatched, 0.0, 0.0, 0.0, 0.0};
  const double notches = event.delta / kUnitsPerNotch;
  if (notches == 0.0) return report;
  // A null or destroyed window never takes a slot: it would only evict live motion.
  if (desk::IsWindow(event.window) == 0) return report;

  UpdateIntensity(motion, notches, event.tick, ticksPerMs);

  const SlotChoice choice = ChooseSlot(motion.slots, event.window, event.horizontal);
  report.slotIndex = choice.index;
  report.pick = choice.pick;
  if (choice.pick == SlotPick::kEvicted)
    report.evicted = Remaining(motion.slots[static_cast<std::size_t>(choice.index)]);
  ScrollSlot& slot = TakeSlot(motion.slots, choice, event.window, event.horizontal);

  report.cancelled = ApplyCursorJump(motion, slot, event, ticksPerMs);
  RecordPosition(slot, event);
  report.cancelled += ApplyReversal(motion, slot, notches);
  AddDistance(motion, slot, notches, physics, report);

  slot.intensityAtEvent = motion.wheelIntensity;
  slot.glideSpin = SpinFactor(motion.wheelIntensity, kGlideThreshold, kGlideScale);
  slot.lastEventTick = event.tick;
  slot.glideStarted = 0;
  slot.cutGlideTau = 0.0;
  slot.glideDecel = 0.0;
  return report;
}

}  // namespace quorvel
