#include "motion/step.h"

#include "engine/engine_state.h"
#include "motion/ticks.h"
#include "output/deliver.h"

#include <cmath>

namespace quorvel {
namespace {

// True when `target` points the other way from `velocity` (0 counts as positive) or is faster.
bool TakesOver(double target, double velocity) {
  return (target < 0.0) != (velocity < 0.0) || std::fabs(target) > std::fabs(velocity);
}

}  // namespace

void StepSlot(ScrollSlot& slot, double stepMs, double smoothingMs, double momentumGain,
              std::int64_t frameTick) {
  if (slot.pending == 0.0 && slot.carry == 0.0) {
    slot.active = 0;
    return;
  }
  if (frameTick < slot.holdUntilTick) return;

  double x = slot.intensityAtEvent - kGlideThreshold;
  if (!(x > 0.0)) x = 0.0;
  const double momentum = std::tanh(x / kGlideScale) * momentumGain;
  const double tau = (momentum + 1.0) * smoothingMs;

  const double ageMs = slot.lastEventTick != 0
                           ? static_cast<double>(TickDifference(frameTick, slot.lastEventTick)) /
                                 gEngine.ticksPerMs.load()
                           : kDrivingPhaseMs;

  // Glide start: a fast-spun slot coasts at least as far as its decaying speed carries it.
  bool glideBeginsNow = false;
  if (slot.glideStarted == 0 && ageMs >= kDrivingPhaseMs) {
    slot.glideStarted = 1;
    glideBeginsNow = true;
    const double coast = std::fabs(slot.velocity) * tau;
    if (momentum > 0.0 && coast > std::fabs(slot.pending)) {
      const double direction = slot.velocity < 0.0 ? -1.0 : 1.0;
      slot.pending = direction * (kGlideLimit < coast ? kGlideLimit : coast);
    }
  }

  if (slot.glideStarted == 1) {
    slot.velocity *= std::exp(-stepMs / tau);
    // Pure decay covers only part of what remains, and a slot held after a cursor jump starts
    // its glide at rest. From the frame after the glide start, the speed therefore never drops
    // below pending / tau: the remaining distance shrinks at least geometrically until the
    // take-whole rule below finishes it.
    if (!glideBeginsNow) {
      const double floorTarget = slot.pending / tau;
      if (TakesOver(floorTarget, slot.velocity)) slot.velocity = floorTarget;
    }
  } else {
    const double target = slot.pending / smoothingMs;
    if (TakesOver(target, slot.velocity)) {
      slot.velocity = target;
    } else {
      slot.velocity *= std::exp(-stepMs / tau);
    }
  }

  double step = slot.velocity * stepMs;
  if (std::fabs(step) > std::fabs(slot.pending)) {
    step = slot.pending;
  } else if (std::fabs(slot.pending) < kTakeWholeBelow) {
    step = slot.pending;
  }
  slot.pending -= step;

  // Whole units go out; the fraction, with the sign of the total, waits for the next frame.
  const double total = step + slot.carry;
  std::int32_t amount = static_cast<std::int32_t>(total);
  slot.carry = total - amount;
  if (amount > kMaxFrameAmount) {
    slot.pending += amount - kMaxFrameAmount;
    amount = kMaxFrameAmount;
  } else if (amount < -kMaxFrameAmount) {
    slot.pending += amount + kMaxFrameAmount;
    amount = -kMaxFrameAmount;
  }

  if (amount != 0) {
    DeliverWheel(slot, amount, frameTick);
    return;
  }
  if (slot.pending == 0.0) {
    slot.carry = 0.0;
    slot.active = 0;
  }
}

}  // namespace quorvel
