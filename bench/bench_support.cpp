/*
 * Gives the benchmarks one engine state to share and, on request, returns it, the library's state
 * and the simulated desktop to defaults.
 */
#include "bench_support.h"

#include "intake/event_ring.h"
#include "motion/ingest.h"
#include "motion/physics.h"
#include "platform/desktop.h"
#include "platform/sim_desktop.h"
#include "quorvel/quorvel.h"

namespace quorvel::bench {

EngineState& Engine() {
  // Built on the first call and kept until exit, so queued events and motion carry over between
  // benchmarks until a reset.
  static EngineState engine;
  return engine;
}

void ResetEngineAndDesktop() {
  simdesk::Reset();
  ClearScrollVelocity();
  SetScrollPhysics(QUORVEL_DISTANCE_SCALE_DEFAULT, QUORVEL_SMOOTHING_MS_DEFAULT,
                   QUORVEL_ACCELERATION_GAIN_DEFAULT, QUORVEL_MOMENTUM_GAIN_DEFAULT);
  EngineState& e = Engine();
  Clear(e.queue);
  ResetMotion(e.motion);
  SetPhysics(e.physics, QUORVEL_DISTANCE_SCALE_DEFAULT, QUORVEL_SMOOTHING_MS_DEFAULT,
             QUORVEL_ACCELERATION_GAIN_DEFAULT, QUORVEL_MOMENTUM_GAIN_DEFAULT);
  desk::LONGLONG frequency = 0;
  desk::QueryPerformanceFrequency(&frequency);
  // Counts per second over 1000: 10,000,000 gives 10000.0, equal to kTicksPerMs, with which the
  // frame benchmarks size their tick step.
  e.ticksPerMs.store(static_cast<double>(frequency) / 1000.0);
}

WheelEvent MakeEvent(std::int32_t delta, std::int64_t tick, desk::HWND window, std::int32_t x,
                     std::int32_t y) {
  return WheelEvent{delta, tick, window, x, y, 0, 0, EventMotion{}};
}

}  // namespace quorvel::bench
