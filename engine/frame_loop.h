// The frame loop: the body of the engine's one worker thread. Each frame drains the queued wheel
// events, applies them, steps every active slot (which delivers the frame's output) and sleeps
// until the next deadline, at frameInterval, on absolute deadlines.
//
// The loop is split so that one frame's work and the pacing arithmetic each run on their own
// with given clock readings; FrameLoop is the thin driver that reads the clocks and sleeps.
#pragma once

#include "intake/event_ring.h"

#include <cstdint>

namespace quorvel {

inline constexpr double kIntervalAgeLimitMs = 2000.0;  // the frame interval is derived again
inline constexpr double kStallLimitMs = 250.0;         // a longer frame resets all motion
inline constexpr double kStepCeilingIntervals = 4.0;
inline constexpr double kStepFloorIntervals = 0.25;
inline constexpr double kCursorDistanceLimitSquared = 22500.0;  // 150 pixels
inline constexpr double kNsPerMs = 1'000'000.0;
inline constexpr double kCatchUpIntervals = 4.0;

// The loop's own timing, on the frame thread only.
struct FrameClock {
  double frameInterval;            // ms, from QueryFrameInterval
  double intervalAgeMs;            // frame time summed since frameInterval was derived
  std::int64_t frameTarget;        // ns on the monotonic clock: where this frame's sleep ends
  std::int64_t previousFrameTick;  // counter reading at the previous frame's start
};

// Thread start: derives the frame interval and takes the first deadline and counter reading.
FrameClock StartFrameClock(std::int64_t nowNs, std::int64_t counterTick);

// The step time handed to StepSlot: elapsedMs held between 0.25 and 4 frame intervals.
double StepTime(double elapsedMs, double frameInterval);

// One frame's work for a frame whose counter reading is frameTick: the interval age, the drain
// into `batch`, then under stateLock the stall rule or the ingestion of the batch, and every
// active slot stepped (or dropped by the cursor-distance rule).
void RunFrame(FrameClock& clock, std::int64_t frameTick, EventBatch& batch);

// Moves the deadline on by one frame interval and returns it: where this frame's sleep ends.
std::int64_t AdvanceDeadline(FrameClock& clock);

// After the sleep: `nowNs` is a fresh clock reading. A deadline lagging it by more than four
// intervals moves to it.
void FinishFrame(FrameClock& clock, std::int64_t nowNs, std::int64_t frameTick);

// The frame thread's body: runs frames until `running` is found false.
void FrameLoop();

}  // namespace quorvel
