// Shared set-up for the benchmarks: an engine state of their own beside the library's, a fresh
// simulated desktop, and small helpers.
#pragma once

#include "engine/engine_state.h"
#include "intake/wheel_event.h"

#include <cstdint>

namespace quorvel::bench {

// Counter ticks per millisecond of the simulated desktop's default 10 MHz counter.
inline constexpr double kTicksPerMs = 10000.0;

// The engine state the drain and frame benchmarks work on: their own, never the library's. No
// frame thread runs on it, so nothing else touches it while a benchmark runs.
EngineState& Engine();

// The simulated desktop back to its defaults, and both the benchmarks' engine state and the
// library's as a start leaves them: no queued event, no motion, default physics, ticksPerMs
// taken from the counter frequency. The library's frame thread is never started here.
void ResetEngineAndDesktop();

// An event as PushScrollEvent builds it, vertical, no key down.
WheelEvent MakeEvent(std::int32_t delta, std::int64_t tick, desk::HWND window, std::int32_t x,
                     std::int32_t y);

}  // namespace quorvel::bench
