#include "motion/step.h"

#include "motion/physics.h"
#include "motion/ticks.h"

#include <cmath>

namespace quorvel {
namespace {

// True when `target` points the other way from `velocity` (0 counts as positive) or is faster.
bool TakesOver(double target, double velocity) {
  return (target < 0.0) != (velocity < 0.0) || std::fabs(target) > std::fabs(velocity);
}

// Milliseconds since the slot's last event; a slot without one counts as just gliding.
double EventAgeMs(const ScrollSlot& slot, std::int64_t frameTick, double ticksPerMs) {
  if (slot.lastEventTick == 0) return kDrivingPhaseMs;
  return static_cast<double>(TickDifference(frameTick, slot.lastEventTick)) / ticksPerMs;
}

// Glide start, on the first frame 120 ms after the slot's last event: a fast-spun slot coasts
// at least as far as its decaying speed carries it. A coast beyond 36000 is cut there, and the
// glide then runs on the time constant that lands the present speed on the cut distance. True
// on that frame. Adds the lengthening to `lengthened`.
bool StartGlide(ScrollSlot& slot, double ageMs, double momentum, double tau, double& lengthened) {
  if (slot.glideStarted != 0 || !(ageMs >= kDrivingPhaseMs)) return false;
  slot.glideStarted = 1;
  const double coast = std::fabs(slot.velocity) * tau;
  if (momentum > 0.0 && coast > std::fabs(slot.pending)) {
    const double direction = slot.velocity < 0.0 ? -1.0 : 1.0;
    const double before = slot.pending;
    if (kGlideLimit < coast) {
      slot.pending = direction * kGlideLimit;
      slot.cutGlideTau = kGlideLimit / std::fabs(slot.velocity);
    } else {
      slot.pending = direction * coast;
    }
    lengthened = slot.pending - before;
  }
  return true;
}

// The frame's velocity, with `tau` the time constant in force (a cut glide's own).
// Driving: toward pending / smoothingMs, at once when that is faster or points the other way;
// else decaying, unless the decayed speed would cover more than what remains within one time
// constant, in which case the target again: the speed eases off as the distance is used up.
// Gliding: on the glide-start frame the decayed speed; on every later glide frame exactly
// pending / tau, the speed that keeps the glide on its distance, so the remaining distance
// shrinks geometrically until the take-whole rule finishes it.
double NextVelocity(const ScrollSlot& slot, double stepMs, double smoothingMs, double tau,
                    bool glideBeginsNow) {
  if (slot.glideStarted == 1) {
    if (glideBeginsNow) return slot.velocity * std::exp(-stepMs / tau);
    return slot.pending / tau;
  }
  const double target = slot.pending / smoothingMs;
  if (TakesOver(target, slot.velocity)) return target;
  const double decayed = slot.velocity * std::exp(-stepMs / tau);
  return std::fabs(decayed) * tau > std::fabs(slot.pending) ? target : decayed;
}

// The frame's distance, taken off `pending`: velocity x step time, never more than remains, and
// all of a remainder below six units.
double TakeStep(ScrollSlot& slot, double stepMs) {
  double step = slot.velocity * stepMs;
  if (std::fabs(step) > std::fabs(slot.pending)) {
    step = slot.pending;
  } else if (std::fabs(slot.pending) < kTakeWholeBelow) {
    step = slot.pending;
  }
  slot.pending -= step;
  return step;
}

// Whole units go out; the fraction, with the sign of the total, waits for the next frame. An
// amount beyond +-1200 goes back into `pending`.
std::int32_t TakeWholeUnits(ScrollSlot& slot, double step) {
  const double total = step + slot.carry;
  // A total a rounding error short of a whole unit counts as that unit: the steps of a glide sum
  // to its distance only up to rounding, and 119.9999999 of a 120-unit notch must not end as 119
  // with the last unit dropped at retirement.
  constexpr double kRoundingSlack = 1e-9;
  std::int32_t amount =
      static_cast<std::int32_t>(total + (total < 0.0 ? -kRoundingSlack : kRoundingSlack));
  slot.carry = total - amount;
  if (amount > kMaxFrameAmount) {
    slot.pending += amount - kMaxFrameAmount;
    amount = kMaxFrameAmount;
  } else if (amount < -kMaxFrameAmount) {
    slot.pending += amount + kMaxFrameAmount;
    amount = -kMaxFrameAmount;
  }
  return amount;
}

}  // namespace

SlotStep StepSlot(ScrollSlot& slot, double stepMs, double smoothingMs, double momentumGain,
                  std::int64_t frameTick, double ticksPerMs) {
  SlotStep result{0, 0.0, 0.0};
  if (slot.pending == 0.0 && slot.carry == 0.0) {
    slot.active = 0;
    return result;
  }
  if (frameTick < slot.holdUntilTick) return result;

  const double momentum =
      SpinFactor(slot.intensityAtEvent, kGlideThreshold, kGlideScale) * momentumGain;
  const double tau = (momentum + 1.0) * smoothingMs;
  const double ageMs = EventAgeMs(slot, frameTick, ticksPerMs);
  const bool glideBeginsNow = StartGlide(slot, ageMs, momentum, tau, result.lengthened);
  const double tauInForce = slot.cutGlideTau != 0.0 ? slot.cutGlideTau : tau;
  slot.velocity = NextVelocity(slot, stepMs, smoothingMs, tauInForce, glideBeginsNow);
  result.amount = TakeWholeUnits(slot, TakeStep(slot, stepMs));

  if (result.amount == 0 && slot.pending == 0.0) {
    result.unsent = slot.carry;
    slot.carry = 0.0;
    slot.active = 0;
  }
  return result;
}

}  // namespace quorvel
