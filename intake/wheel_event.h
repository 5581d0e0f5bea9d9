// WheelEvent: one captured wheel event, as the host's threads queue it and the frame thread
// ingests it.
#pragma once

#include "platform/desktop.h"

#include <cstdint>

namespace quorvel {

struct WheelEvent {
  std::int32_t delta;  // wheel delta as the host passed it, in wheel units (120 per notch)
  std::int64_t tick;   // performance-counter tick taken when the event was pushed
  desk::HWND window;   // the window that is to scroll
  std::int32_t x;      // cursor position in screen coordinates
  std::int32_t y;
  std::uint16_t keyState;   // MK_CONTROL / MK_SHIFT at push time; no other bit
  std::uint8_t horizontal;  // 1 for the horizontal wheel, 0 for the vertical one
};

}  // namespace quorvel
