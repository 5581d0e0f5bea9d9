// Shared set-up for the benchmarks: a fresh simulated desktop and engine state, and the names
// of the benchmarks whose figures the summary relates to each other.
#pragma once

#include "intake/wheel_event.h"

#include <cstdint>

namespace quorvel::bench {

// Counter ticks per millisecond of the simulated desktop's default 10 MHz counter.
inline constexpr double kTicksPerMs = 10000.0;

// The simulated desktop back to its defaults and the engine state as a start leaves it: no
// queued event, no motion, default physics and ticksPerMs taken from the counter frequency.
// The engine's frame thread is never started by the benchmarks, so nothing else touches the
// state while a benchmark runs.
void ResetEngineAndDesktop();

// An event as PushScrollEvent builds it, vertical, no key down.
WheelEvent MakeEvent(std::int32_t delta, std::int64_t tick, desk::HWND window, std::int32_t x,
                     std::int32_t y);

}  // namespace quorvel::bench
