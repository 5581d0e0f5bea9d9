#include "motion/step.h"

#include "motion/physics.h"
#include "motion/ticks.h"

#include <algorithm>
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

// The sign of a remaining distance: -1.0 below 0, else +1.0.
double SignOf(double pending) {
  return pending < 0.0 ? -1.0 : 1.0;
}

// The speed of a staircase that falls by `decel` x stepMs^2 units each frame and lands exactly
// on `distance` (units per ms): the positive root of r^2 + decel x stepMs x r = 2 x decel x
// distance.
double StaircaseSpeed(double distance, double decel, double stepMs) {
  const double ad = decel * stepMs;
  return (std::sqrt(ad * ad + 8.0 * decel * distance) - ad) / 2.0;
}

// The frame's velocity, with `tau` the time constant in force (a cut glide's own).
// Driving: toward pending / smoothingMs, at once when that is faster or points the other way;
// else decaying, unless the decayed speed would cover more than what remains within one time
// constant, in which case the target again: the speed eases off as the distance is used up.
// Gliding: on the glide-start frame the decayed speed. On every later glide frame what remains
// over the time constant, or, once that is slower, the speed of the staircase of the slot's
// closing deceleration that lands on what remains; never faster than the frame before, so a
// glide never speeds up (a shorter smoothing set mid-glide holds the speed).
double NextVelocity(const ScrollSlot& slot, double stepMs, double smoothingMs, double tau,
                    bool glideBeginsNow) {
  if (slot.glideStarted == 1) {
    if (glideBeginsNow) return slot.velocity * std::exp(-stepMs / tau);
    const double remaining = std::fabs(slot.pending);
    double speed = remaining / tau;
    // The staircase's speed r solves r^2 + ad x r = 2 x decel x remaining, so it is plainly below
    // `speed` when `speed` overshoots that equation by more than rounding can: its square root is
    // then left out (most glide frames, all but the closing staircase).
    const double ad = slot.glideDecel * stepMs;
    const double rhs = 2.0 * slot.glideDecel * remaining;
    if (speed * speed + ad * speed <= rhs * (1.0 + 1e-9)) {
      const double staircase = StaircaseSpeed(remaining, slot.glideDecel, stepMs);
      if (staircase > speed) speed = staircase;
    }
    const double previous = std::fabs(slot.velocity);
    if (previous > 0.0 && speed > previous) speed = previous;
    return SignOf(slot.pending) * speed;
  }
  const double target = slot.pending / smoothingMs;
  if (TakesOver(target, slot.velocity)) return target;
  const double decayed = slot.velocity * std::exp(-stepMs / tau);
  return std::fabs(decayed) * tau > std::fabs(slot.pending) ? target : decayed;
}

// The frame's distance while driving, taken off `pending`: velocity x step time, never more than
// remains, and all of a remainder below six units.
double TakeDrivingStep(ScrollSlot& slot, double stepMs) {
  double step = slot.velocity * stepMs;
  if (std::fabs(step) > std::fabs(slot.pending)) {
    step = slot.pending;
  } else if (std::fabs(slot.pending) < kTakeWholeBelow) {
    step = slot.pending;
  }
  slot.pending -= step;
  return step;
}

// The frame's distance while gliding, taken off `pending`: whole units, at least one (the
// velocity's units for the frame, rounded up), of which the carry already holds its part, so
// that the frame's total is whole; all that remains once that reaches it. Nothing when nothing
// remains. A slot that sends whole notches gathers its units in the carry instead.
double TakeGlideStep(ScrollSlot& slot, double stepMs) {
  if (slot.pending == 0.0) return 0.0;
  const double sign = SignOf(slot.pending);
  double units = std::ceil(std::fabs(slot.velocity) * stepMs - 1e-9);
  if (units < 1.0) units = 1.0;
  const double fresh = slot.motion.wholeNotches == 1 ? units : units - sign * slot.carry;
  const double step = fresh >= std::fabs(slot.pending) ? slot.pending : sign * fresh;
  slot.pending -= step;
  return step;
}

// The closing deceleration, fixed on the glide's first frame from what remains after that
// frame's step (and the per-frame limit) and the speed it set: at most kGlideDecel, and gentler
// when the glide starts too slowly for that staircase, so that the staircase begins at the
// glide's own speed (0 for a glide that starts at rest, which then follows what remains over its
// time constant alone).
double ClosingDeceleration(const ScrollSlot& slot, double stepMs) {
  const double remaining = std::fabs(slot.pending);
  const double speed = std::fabs(slot.velocity);
  const double den = 2.0 * remaining - speed * stepMs;
  if (!(den > 0.0)) return kGlideDecel;
  return std::min(kGlideDecel, speed * speed / den);
}

// A value a rounding error short of a whole number counts as that number: the steps of a glide
// sum to its distance only up to rounding, and 119.9999999 of a 120-unit notch must not end as
// 119 with the last unit dropped at retirement.
constexpr double kRoundingSlack = 1e-9;

std::int32_t TruncateWithSlack(double value) {
  return static_cast<std::int32_t>(value + (value < 0.0 ? -kRoundingSlack : kRoundingSlack));
}

// Whole units go out (whole notches, for a slot that sends only those); the rest, with the sign
// of the total, waits for the next frame. An amount beyond +-1200 goes back into `pending`.
std::int32_t TakeWholeUnits(ScrollSlot& slot, double step) {
  const double total = step + slot.carry;
  std::int32_t amount = slot.motion.wholeNotches == 1
                            ? kNotchUnits * TruncateWithSlack(total / kNotchUnits)
                            : TruncateWithSlack(total);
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
  // A slot that runs with its own motion ignores the engine's values.
  if (slot.motion.own == 1) {
    smoothingMs = slot.motion.smoothingMs;
    momentumGain = slot.motion.momentumGain;
  }
  if (slot.pending == 0.0 && slot.carry == 0.0) {
    slot.active = 0;
    return result;
  }
  if (frameTick < slot.holdUntilTick) return result;

  const double momentum = slot.glideSpin * momentumGain;
  const double tau = (momentum + 1.0) * smoothingMs;
  // The event's age matters only until the glide has begun.
  const double ageMs = slot.glideStarted == 0 ? EventAgeMs(slot, frameTick, ticksPerMs) : 0.0;
  const bool glideBeginsNow = StartGlide(slot, ageMs, momentum, tau, result.lengthened);
  const double tauInForce = slot.cutGlideTau != 0.0 ? slot.cutGlideTau : tau;
  slot.velocity = NextVelocity(slot, stepMs, smoothingMs, tauInForce, glideBeginsNow);
  const double step =
      slot.glideStarted == 1 ? TakeGlideStep(slot, stepMs) : TakeDrivingStep(slot, stepMs);
  result.amount = TakeWholeUnits(slot, step);
  if (glideBeginsNow) slot.glideDecel = ClosingDeceleration(slot, stepMs);

  if (result.amount == 0 && slot.pending == 0.0) {
    if (slot.motion.wholeNotches == 1 && std::fabs(slot.carry) + kRoundingSlack >= kLastNotchFrom) {
      // Half a notch or more left over (within the rounding slack: the steps of a motion sum to
      // its distance only up to rounding): it goes out as one last notch, the overshoot booked as
      // unsent (negative), and the slot retires on its next frame.
      result.amount = slot.carry < 0.0 ? -kNotchUnits : kNotchUnits;
      result.unsent = slot.carry - result.amount;
      slot.carry = 0.0;
      return result;
    }
    result.unsent = slot.carry;
    slot.carry = 0.0;
    slot.active = 0;
  }
  return result;
}

}  // namespace quorvel
