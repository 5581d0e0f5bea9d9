#include "bench_support.h"

#include "engine/engine_state.h"
#include "intake/event_ring.h"
#include "motion/ingest.h"
#include "motion/physics.h"
#include "platform/desktop.h"
#include "platform/sim_desktop.h"

#include <mutex>

namespace quorvel::bench {

void ResetEngineAndDesktop() {
  simdesk::Reset();
  Clear();
  {
    std::lock_guard lock(gEngine.stateLock);
    ResetMotion();
  }
  SetPhysics(kDistanceScaleLimits.defaultValue, kSmoothingMsLimits.defaultValue,
             kAccelerationGainLimits.defaultValue, kMomentumGainLimits.defaultValue);
  desk::LONGLONG frequency = 0;
  desk::QueryPerformanceFrequency(&frequency);
  gEngine.ticksPerMs.store(static_cast<double>(frequency) / 1000.0);
}

WheelEvent MakeEvent(std::int32_t delta, std::int64_t tick, desk::HWND window, std::int32_t x,
                     std::int32_t y) {
  return WheelEvent{delta, tick, window, x, y, 0, 0};
}

}  // namespace quorvel::bench
