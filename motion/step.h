// Slot stepping: one frame of one slot's motion, from velocity to the whole wheel units that
// delivery sends.
#pragma once

#include "motion/slots.h"

#include <cstdint>

namespace quorvel {

inline constexpr double kDrivingPhaseMs = 120.0;       // also the age of a slot with no event tick
inline constexpr double kGlideThreshold = 8.0;         // notches per second
inline constexpr double kGlideScale = 25.0;            // notches per second
inline constexpr double kGlideLimit = 36000.0;         // wheel units
inline constexpr double kTakeWholeBelow = 6.0;         // wheel units
inline constexpr std::int32_t kMaxFrameAmount = 1200;  // wheel units per frame

// Advances one active slot by one frame of `stepMs` milliseconds: moves its velocity (driven
// toward pending / smoothingMs for 120 ms after its last event, decaying afterwards), takes the
// frame's distance off `pending`, carries the fraction, holds the amount within +-1200, hands a
// non-zero amount to DeliverWheel and retires the slot once nothing remains.
//
// While gliding, the velocity never falls below the speed that would cover the remaining
// distance in one time constant, so every glide delivers its distance in full and ends.
// The caller holds stateLock and passes only active slots.
void StepSlot(ScrollSlot& slot, double stepMs, double smoothingMs, double momentumGain,
              std::int64_t frameTick);

}  // namespace quorvel
