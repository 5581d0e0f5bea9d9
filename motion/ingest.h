// Event ingestion: wheel events become pending distance on their slots, and the engine-wide
// wheel intensity follows how fast the wheel is spun.
#pragma once

#include "intake/wheel_event.h"

namespace quorvel {

// Rules of ingestion, shared with stepping and the frame loop where they name the same thing.
inline constexpr double kUnitsPerNotch = 120.0;
inline constexpr double kNoPreviousGapMs = 301.0;  // gap taken when no event came before
inline constexpr double kMinGapMs = 1.0;
inline constexpr double kIntensityRestartGapMs = 300.0;  // a longer gap restarts from 0
inline constexpr double kIntensityTimeConstantMs = 80.0;
inline constexpr double kMaxEventRate = 100.0;         // notches per second
inline constexpr double kJumpRadiusSquared = 22500.0;  // 150 pixels
inline constexpr double kJumpHoldMs = 150.0;
inline constexpr double kAccelerationThreshold = 8.0;  // notches per second
inline constexpr double kAccelerationScale = 30.0;     // notches per second
inline constexpr double kAccelerationFactor = 3.0;
inline constexpr double kPendingLimit = 36000.0;  // wheel units, 300 notches

// Applies one event: updates the wheel intensity, finds or claims the event's slot, applies the
// cursor-jump and direction-reversal rules and adds the accelerated, scaled distance to the
// slot's pending distance, held within +-36000. A zero delta changes nothing.
// The caller holds stateLock; the engine's ticksPerMs must be set.
void IngestEvent(const WheelEvent& event);

// Drops all motion: every slot cleared, the wheel intensity and the last ingest tick zeroed.
// Leaves the event queue, the physics values and the timing alone. The caller holds stateLock.
void ResetMotion();

}  // namespace quorvel
