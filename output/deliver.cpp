#include "output/deliver.h"

#include <cstring>

namespace quorvel {
namespace {

// A frame injects at most once a slot, and every one fits its batch.
static_assert(desk::kMaxBatchedInputs >= kSlotCount,
              "the frame's input batch holds a record for every slot");

// Adds the slot's injected input to the frame's batch, with its window and its place among the
// outputs; the frame loop sends the batch once stateLock is released.
void Inject(const ScrollSlot& slot, std::int32_t amount, desk::InputBatch& injections) {
  const desk::UINT i = injections.count++;
  FillWheelInput(injections.records[i], amount, slot.horizontal == 1);
  injections.windows[i] = slot.window;
  injections.places[i] = desk::ReserveOutputPlace();
}

// True while the window under the cursor belongs to the slot's root window.
bool CursorOverOwnRoot(const ScrollSlot& slot) {
  desk::POINT cursor{};
  if (desk::GetCursorPos(&cursor) == 0) return false;
  const desk::HWND under = desk::WindowFromPoint(cursor);
  if (under == nullptr) return false;
  return desk::GetAncestor(under, desk::GA_ROOT) == slot.root;
}

}  // namespace

void FillWheelInput(desk::INPUT& record, std::int32_t amount, bool horizontal) {
  std::memset(&record, 0, sizeof record);
  record.type = desk::INPUT_MOUSE;
  record.mi.mouseData = static_cast<desk::DWORD>(amount);
  record.mi.dwFlags = horizontal ? desk::MOUSEEVENTF_HWHEEL : desk::MOUSEEVENTF_WHEEL;
  record.mi.dwExtraInfo = InjectedInputMarker;
}

void DeliverWheel(ScrollSlot& slot, std::int32_t amount, std::int64_t frameTick,
                  desk::InputBatch& injections) {
  if (desk::IsWindow(slot.window) == 0) {
    ClearSlot(slot);
    return;
  }
  const bool horizontal = slot.horizontal == 1;
  if (slot.inject == 1) {
    if (!CursorOverOwnRoot(slot)) {
      ClearSlot(slot);
      return;
    }
    Inject(slot, amount, injections);
  } else {
    const desk::UINT message = horizontal ? desk::WM_MOUSEHWHEEL : desk::WM_MOUSEWHEEL;
    if (desk::PostMessageW(slot.window, message, WheelWParam(amount, slot.keyState),
                           WheelLParam(slot.x, slot.y)) == 0) {
      // The window's process refuses posted input: inject from now on, this amount included,
      // where injected input would reach the window.
      slot.inject = 1;
      if (!CursorOverOwnRoot(slot)) {
        ClearSlot(slot);
        return;
      }
      Inject(slot, amount, injections);
    }
  }
  slot.lastOutputTick = frameTick;
}

}  // namespace quorvel
