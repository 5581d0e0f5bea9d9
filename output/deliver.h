// Wheel output delivery: one frame's whole amount of one slot reaches the slot's window, as a
// posted wheel message or as injected wheel input.
#pragma once

#include "motion/slots.h"
#include "platform/desktop.h"
#include "quorvel/quorvel.h"

#include <cstdint>

namespace quorvel {

// Carried in dwExtraInfo of every injected wheel input, so that readers of the input stream (a
// host's wheel capture above all) can tell the engine's output from the user's wheel.
inline constexpr std::uint32_t InjectedInputMarker = QUORVEL_INJECTED_INPUT_MARKER;

// wParam of a posted wheel message: the amount's low 16 bits over the key-state bits.
constexpr desk::WPARAM WheelWParam(std::int32_t amount, std::uint16_t keyState) {
  return static_cast<desk::WPARAM>(((static_cast<std::uint32_t>(amount) & 0xFFFFu) << 16) |
                                   keyState);
}

// lParam of a posted wheel message: the low 16 bits of y over the low 16 bits of x.
constexpr desk::LPARAM WheelLParam(std::int32_t x, std::int32_t y) {
  return static_cast<desk::LPARAM>(((static_cast<std::uint32_t>(y) & 0xFFFFu) << 16) |
                                   (static_cast<std::uint32_t>(x) & 0xFFFFu));
}

// Fills `record` in place with the injected input for one amount: every byte zero, padding
// included, but the mouse wheel fields. (A record returned by value would not keep its padding.)
void FillWheelInput(desk::INPUT& record, std::int32_t amount, bool horizontal);

// Sends `amount` (non-zero, within +-1200) for the active slot and records `frameTick` as its
// last output. Clears the slot instead when its window is gone or, when it injects, when the
// cursor cannot be read, lies over no window or over another root. A failed post switches the
// slot to injection for good; the same amount is then injected at once if the injection tests
// pass, else the slot is cleared. Posts go out at once; an injected input is decided here and
// added to `injections` (at most one a slot and frame), which the caller sends with
// SendInputBatch after releasing stateLock: SendInput runs the system's low-level mouse hooks,
// which may take long. The caller (the frame loop) holds stateLock.
void DeliverWheel(ScrollSlot& slot, std::int32_t amount, std::int64_t frameTick,
                  desk::InputBatch& injections);

}  // namespace quorvel
