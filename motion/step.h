// Slot stepping: one frame of one slot's motion, from velocity to the whole wheel units that the
// frame delivers.
#pragma once

#include "motion/slots.h"

#include <cstdint>

namespace quorvel {

inline constexpr double kDrivingPhaseMs = 120.0;  // also the age of a slot with no event tick
inline constexpr double kGlideThreshold = 8.0;    // notches per second
inline constexpr double kGlideScale = 25.0;       // notches per second
inline constexpr double kGlideLimit = 36000.0;    // wheel units
inline constexpr double kTakeWholeBelow = 6.0;    // wheel units, while driving
// The steepest closing deceleration of a glide, wheel units per ms^2: one unit a frame less each
// frame at the frames of a 60 Hz display (1 / 8.333333333333334^2, which is not exactly 0.0144).
inline constexpr double kGlideDecel = 1.0 / (8.333333333333334 * 8.333333333333334);
inline constexpr std::int32_t kMaxFrameAmount = 1200;  // wheel units per frame

// What one frame of one slot came to.
struct SlotStep {
  std::int32_t amount;  // whole wheel units to deliver in this frame, within +-1200; 0: none
  double lengthened;    // distance the glide start added to `pending` in this frame
  double unsent;        // the fraction below one unit dropped as the slot retired
};

// Advances one active slot by one frame of `stepMs` milliseconds: moves its velocity (driven
// toward pending / smoothingMs for 120 ms after its last event, decaying afterwards), takes the
// frame's distance off `pending`, carries the fraction and holds the amount within +-1200. A
// slot with nothing left retires (`active` 0) in a frame that sends nothing. The caller
// delivers a non-zero amount.
//
// Every phase eases out: the driving speed never outruns what remains; a glide follows what
// remains over its time constant until a constant deceleration, fixed on its first frame, takes
// over and slows it linearly to zero, never speeding up. A glide frame delivers a whole number
// of units, at least one, and the last one all that remains, so every glide delivers its
// distance in full and ends without a crawl or a jump.
SlotStep StepSlot(ScrollSlot& slot, double stepMs, double smoothingMs, double momentumGain,
                  std::int64_t frameTick, double ticksPerMs);

}  // namespace quorvel
