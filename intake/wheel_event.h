// WheelEvent: one captured wheel event, as the host's threads queue it and the frame thread
// ingests it.
#pragma once

#include "platform/desktop.h"

#include <cstdint>

namespace quorvel {

// The motion an event brings with it, in place of the engine's physics: copied in when the event
// is pushed, so nothing that changes later alters it. All zero: none.
struct EventMotion {
  std::uint8_t own;           // 1: the event carries its own four values
  std::uint8_t wholeNotches;  // 1: its window receives only whole notches (multiples of 120)
  double distanceScale;       // each value clamped into the physics limits when pushed
  double smoothingMs;
  double accelerationGain;
  double momentumGain;
};

struct WheelEvent {
  std::int32_t delta;  // wheel delta as the host passed it, in wheel units (120 per notch)
  std::int64_t tick;   // performance-counter tick taken when the event was pushed
  desk::HWND window;   // the window that is to scroll
  std::int32_t x;      // cursor position in screen coordinates
  std::int32_t y;
  std::uint16_t keyState;   // MK_CONTROL / MK_SHIFT at push time; no other bit
  std::uint8_t horizontal;  // 1 for the horizontal wheel, 0 for the vertical one
  EventMotion motion;       // own = 0: the engine's physics
};

}  // namespace quorvel
