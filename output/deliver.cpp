#include "output/deliver.h"

#include <cstring>

namespace quorvel {
namespace {

void Inject(std::int32_t amount, bool horizontal) {
  desk::INPUT record;
  FillWheelInput(record, amount, horizontal);
  // The result is not examined: input that the system drops cannot be told apart here.
  desk::SendInput(1, &record, static_cast<int>(sizeof(desk::INPUT)));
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

void DeliverWheel(ScrollSlot& slot, std::int32_t amount, std::int64_t frameTick) {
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
    Inject(amount, horizontal);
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
      Inject(amount, horizontal);
    }
  }
  slot.lastOutputTick = frameTick;
}

}  // namespace quorvel
