// Event ingestion: wheel events become pending distance on their slots, and the engine-wide
// wheel intensity follows how fast the wheel is spun.
#pragma once

#include "intake/wheel_event.h"
#include "motion/physics.h"
#include "motion/slots.h"

#include <cstdint>

namespace quorvel {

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

// The motion of every scrolling window: the slots and the engine-wide intensity. The engine
// guards it with stateLock; the functions here take no lock.
struct MotionState {
  SlotTable slots{};                // all zero: six free slots
  double wheelIntensity = 0.0;      // notches per second, 0 to 100
  std::int64_t lastIngestTick = 0;  // tick of the last non-zero event; 0: none since a reset
};

// What one event did to the distances of the slot table, in wheel units. `evicted` and
// `cancelled` are pending + carry as they stood.
struct IngestReport {
  int slotIndex;     // the event's slot; -1 when the event changed nothing (a zero delta or no
                     // window)
  SlotPick pick;     // how the slot came to the event's window and axis
  double evicted;    // kEvicted: the remaining distance of the motion the claim discarded
  double cancelled;  // the slot's own remaining distance, ended by a cursor jump or a reversal
  double added;      // the event's scaled, accelerated distance
  double clamped;    // what the +-36000 limit cut off pending + added
};

// Applies one event: updates the wheel intensity, finds or claims the event's slot, applies the
// cursor-jump and direction-reversal rules and adds the accelerated, scaled distance to the
// slot's pending distance, held within +-36000. A zero delta, or a window that does not exist
// (IsWindow), changes nothing. Reads distanceScale and accelerationGain afresh; ticksPerMs must be
// positive.
IngestReport IngestEvent(MotionState& motion, const WheelEvent& event, const ScrollPhysics& physics,
                         double ticksPerMs);

// Drops all motion: every slot cleared, the wheel intensity and the last ingest tick zeroed.
void ResetMotion(MotionState& motion);

// True while any slot is active.
bool AnySlotActive(const MotionState& motion);

}  // namespace quorvel
