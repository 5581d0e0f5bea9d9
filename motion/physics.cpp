/*
 * Clamps each setting before storing it, so a concurrent reader never sees a raw argument.
 */
#include "motion/physics.h"

namespace quorvel {

void SetPhysics(ScrollPhysics& physics, double distanceScale, double smoothingMs,
                double accelerationGain, double momentumGain) noexcept {
  physics.distanceScale.store(ClampPhysicsValue(distanceScale, kDistanceScaleLimits));
  physics.smoothingMs.store(ClampPhysicsValue(smoothingMs, kSmoothingMsLimits));
  physics.accelerationGain.store(ClampPhysicsValue(accelerationGain, kAccelerationGainLimits));
  // Stored last, in sequentially consistent order: a thread that loads this value and then the
  // other three finds them at least as new.
  physics.momentumGain.store(ClampPhysicsValue(momentumGain, kMomentumGainLimits));
}

}  // namespace quorvel
