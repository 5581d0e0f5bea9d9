// The slot table: one motion record per (window, wheel axis) that is scrolling, six in all, and
// the operations that find, claim, free and classify them.
#pragma once

#include "platform/desktop.h"

#include <array>
#include <cstdint>

namespace quorvel {

// The motion record of one window and axis. All zero is free; `active` alone says whether the
// slot is in use (a retired slot keeps its other fields until the next claim rewrites them).
struct ScrollSlot {
  desk::HWND window;  // the scrolled window, compared by identity (ClaimSlot)
  desk::HWND root;    // GetAncestor(window, GA_ROOT) at claim time; may be null (ClaimSlot)
  std::int32_t x;     // cursor position of the slot's latest event, screen pixels (IngestEvent)
  std::int32_t y;
  double pending;   // signed distance still to deliver, wheel units; |pending| <= 36000 on ingest
  double carry;     // fraction taken but not yet sent as a whole unit; |carry| < 1 (StepSlot)
  double velocity;  // signed speed, wheel units per ms (StepSlot)
  double intensityAtEvent;      // wheelIntensity at the end of the latest event (IngestEvent)
  double glideSpin;             // SpinFactor of intensityAtEvent for the glide, taken once per
                                // event rather than once per frame (IngestEvent)
  std::uint8_t glideStarted;    // 1 once the glide began after the latest event (StepSlot)
  double cutGlideTau;           // ms: the glide's time constant when its distance was cut at
                                // 36000; 0: none (StepSlot; every event, claim, clear resets it)
  double glideDecel;            // wheel units per ms^2: the glide's closing deceleration, fixed
                                // on its first frame (StepSlot); every event, claim, clear: 0
  std::int64_t lastEventTick;   // tick of the latest event; 0: none (IngestEvent)
  std::int64_t holdUntilTick;   // no stepping while the frame tick is earlier; 0: no hold
  std::int64_t lastOutputTick;  // frame tick of the latest delivered output; 0: never
  std::uint16_t keyState;       // key-state bits of the latest event (IngestEvent)
  std::uint8_t horizontal;      // axis: 1 horizontal wheel, 0 vertical (ClaimSlot)
  std::uint8_t inject;          // 1: injected input, 0: posted messages (ClaimSlot, DeliverWheel)
  std::uint8_t hasPosition;     // 1 once x and y hold an earlier event's position (IngestEvent)
  std::uint8_t active;          // 1 while in use
};

inline constexpr int kSlotCount = 6;

// Fixed order matters: lookups scan from index 0, ties go to the lower index, and the frame
// steps the slots in index order.
using SlotTable = std::array<ScrollSlot, kSlotCount>;

// True when a window class name selects injected input: the class names of the
// composition-based UI frameworks' windows and of popup menus. `name` is zero-terminated UTF-16;
// the test is exact and case-sensitive.
bool NeedsInjection(const desk::WCHAR* name);

// Sets every field of the slot to zero: the slot is free and its motion is gone.
void ClearSlot(ScrollSlot& slot);

// Clears the slot, binds it to the window and axis, and decides `root` and `inject` from the
// class names of the window and, if needed, of its root. Makes the slot active.
void ClaimSlot(ScrollSlot& slot, desk::HWND window, std::uint8_t horizontal);

// How a wheel event's window and axis come to a slot.
enum class SlotPick : std::uint8_t {
  kMatched,  // the active slot of this window and axis
  kFree,     // the first free slot, to be claimed
  kEvicted,  // all six busy: the one with the least remaining distance, to be claimed
};

struct SlotChoice {
  int index;  // 0 to 5
  SlotPick pick;
};

// Which slot a window and axis go to, without changing the table: the active slot for this
// window and axis; else the first free slot; else the slot with the least remaining distance
// (lowest index on a tie).
SlotChoice ChooseSlot(const SlotTable& slots, desk::HWND window, std::uint8_t horizontal);

// The chosen slot, claimed for the window and axis unless it already belonged to them.
ScrollSlot& TakeSlot(SlotTable& slots, SlotChoice choice, desk::HWND window,
                     std::uint8_t horizontal);

// ChooseSlot, then TakeSlot: the slot for this window and axis. Never fails.
ScrollSlot& FindOrClaimSlot(SlotTable& slots, desk::HWND window, std::uint8_t horizontal);

}  // namespace quorvel
