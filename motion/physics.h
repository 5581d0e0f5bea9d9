// ScrollPhysics: the four tunable values of the motion model, their defaults, their limits and
// the clamping rule every setting goes through. The numbers themselves are the public header's,
// where hosts see them too.
#pragma once

#include "quorvel/quorvel.h"

#include <atomic>
#include <cmath>

namespace quorvel {

struct PhysicsLimits {
  double defaultValue;
  double lower;
  double upper;
};

// Output wheel units per input wheel unit: one notch gives 120 x distanceScale before
// acceleration.
inline constexpr PhysicsLimits kDistanceScaleLimits{
    QUORVEL_DISTANCE_SCALE_DEFAULT, QUORVEL_DISTANCE_SCALE_MIN, QUORVEL_DISTANCE_SCALE_MAX};
// Base time constant of the velocity model, in milliseconds.
inline constexpr PhysicsLimits kSmoothingMsLimits{
    QUORVEL_SMOOTHING_MS_DEFAULT, QUORVEL_SMOOTHING_MS_MIN, QUORVEL_SMOOTHING_MS_MAX};
// How strongly fast spinning accelerates new distance.
inline constexpr PhysicsLimits kAccelerationGainLimits{QUORVEL_ACCELERATION_GAIN_DEFAULT,
                                                       QUORVEL_ACCELERATION_GAIN_MIN,
                                                       QUORVEL_ACCELERATION_GAIN_MAX};
// How strongly fast spinning lengthens the glide after the wheel stops.
inline constexpr PhysicsLimits kMomentumGainLimits{
    QUORVEL_MOMENTUM_GAIN_DEFAULT, QUORVEL_MOMENTUM_GAIN_MIN, QUORVEL_MOMENTUM_GAIN_MAX};

// Each value is written whole by SetPhysics on any thread and read whole by the frame thread,
// without a lock: a frame that overlaps a setting may mix old and new values, never a torn one.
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

// Clamps the four values and stores them in argument order, each one whole before the next is
// taken. Takes no lock, and cannot throw.
void SetPhysics(ScrollPhysics& physics, double distanceScale, double smoothingMs,
                double accelerationGain, double momentumGain) noexcept;

// Fast spinning, as a factor from 0 toward 1: tanh((intensity - threshold) / scale), 0 while
// the intensity (notches per second) is at most the threshold. Acceleration and the glide's
// momentum each read it with their own scale.
inline double SpinFactor(double intensity, double threshold, double scale) {
  const double x = intensity - threshold;
  if (!(x > 0.0)) return 0.0;  // tanh(0): no call for the common case
  return std::tanh(x / scale);
}

}  // namespace quorvel
