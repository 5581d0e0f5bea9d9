#include "motion/physics.h"

#include "engine/engine_state.h"

namespace quorvel {

void SetPhysics(double distanceScale, double smoothingMs, double accelerationGain,
                double momentumGain) {
  ScrollPhysics& p = gEngine.physics;
  p.distanceScale.store(ClampPhysicsValue(distanceScale, kDistanceScaleLimits));
  p.smoothingMs.store(ClampPhysicsValue(smoothingMs, kSmoothingMsLimits));
  p.accelerationGain.store(ClampPhysicsValue(accelerationGain, kAccelerationGainLimits));
  p.momentumGain.store(ClampPhysicsValue(momentumGain, kMomentumGainLimits));
}

}  // namespace quorvel
