// ScrollPhysics: the four tunable values of the motion model, their defaults, their limits and
// the clamping rule every setting goes through.
#pragma once

#include <atomic>

namespace quorvel {

struct PhysicsLimits {
  double defaultValue;
  double lower;
  double upper;
};

// Output wheel units per input wheel unit: one notch gives 120 x distanceScale before
// acceleration.
inline constexpr PhysicsLimits kDistanceScaleLimits{6.5, 0.05, 20.0};
// Base time constant of the velocity model, in milliseconds.
inline constexpr PhysicsLimits kSmoothingMsLimits{70.0, 10.0, 400.0};
// How strongly fast spinning accelerates new distance.
inline constexpr PhysicsLimits kAccelerationGainLimits{1.0, 0.0, 4.0};
// How strongly fast spinning lengthens the glide after the wheel stops.
inline constexpr PhysicsLimits kMomentumGainLimits{1.0, 0.0, 4.0};

// The values live in the engine state. Each is written whole by SetPhysics on any thread and
// read whole by the frame thread, without a lock: a frame that overlaps a setting may mix old and
// new values, never a torn one.
struct ScrollPhysics {
  std::atomic<double> distanceScale{kDistanceScaleLimits.defaultValue};
  std::atomic<double> smoothingMs{kSmoothingMsLimits.defaultValue};
  std::atomic<double> accelerationGain{kAccelerationGainLimits.defaultValue};
  std::atomic<double> momentumGain{kMomentumGainLimits.defaultValue};
};

static_assert(std::atomic<double>::is_always_lock_free);

// Upper limit first, then the lower one. NaN and +inf give the upper limit, -inf the lower one.
constexpr double ClampPhysicsValue(double value, const PhysicsLimits& limits) {
  const double capped = limits.upper > value ? value : limits.upper;
  return capped > limits.lower ? capped : limits.lower;
}

// Clamps the four values and stores them into the engine's ScrollPhysics in argument order,
// each one whole before the next is taken. Takes no lock; valid whether or not the engine runs.
void SetPhysics(double distanceScale, double smoothingMs, double accelerationGain,
                double momentumGain);

}  // namespace quorvel
