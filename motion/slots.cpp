#include "motion/slots.h"

#include <cmath>
#include <string_view>

namespace quorvel {
namespace {

struct InjectionRule {
  std::u16string_view text;
  bool prefix;  // true: the name starts with `text`; false: the name is exactly `text`
};

// Tested in this order; the first rule that holds decides.
constexpr InjectionRule kInjectionRules[] = {
    {u"Windows.UI.", true},
    {u"Microsoft.UI.", true},
    {u"ApplicationFrameWindow", false},
    {u"Xaml_WindowedPopupClass", false},
    {u"WinUIDesktopWin32WindowClass", false},
    {u"InputSiteWindowClass", false},
    {u"InputNonClientPointerSource", false},
    {u"#32768", false},  // popup menus
};

// True when the class name of `window` could be read and selects injection.
bool ClassNeedsInjection(desk::HWND window) {
  desk::WCHAR buffer[desk::kClassNameCapacity] = {};
  const int length = desk::GetClassNameW(window, buffer, desk::kClassNameCapacity);
  return length != 0 && NeedsInjection(buffer);
}

}  // namespace

bool NeedsInjection(const desk::WCHAR* name) {
  const std::u16string_view view(name);
  for (const InjectionRule& rule : kInjectionRules) {
    const bool holds =
        rule.prefix ? view.substr(0, rule.text.size()) == rule.text : view == rule.text;
    if (holds) return true;
  }
  return false;
}

void ClearSlot(ScrollSlot& slot) {
  slot = ScrollSlot{};
}

void ClaimSlot(ScrollSlot& slot, desk::HWND window, std::uint8_t horizontal) {
  ClearSlot(slot);
  slot.window = window;
  slot.root = desk::GetAncestor(window, desk::GA_ROOT);
  slot.horizontal = horizontal;
  // The root's class is fetched only when the window's own class does not decide.
  bool inject = ClassNeedsInjection(window);
  if (!inject && slot.root != nullptr && slot.root != window)
    inject = ClassNeedsInjection(slot.root);
  slot.inject = inject ? 1 : 0;
  slot.active = 1;
}

SlotChoice ChooseSlot(const SlotTable& slots, desk::HWND window, std::uint8_t horizontal) {
  for (int i = 0; i < kSlotCount; ++i) {
    const ScrollSlot& slot = slots[static_cast<std::size_t>(i)];
    if (slot.active == 1 && slot.window == window && slot.horizontal == horizontal)
      return {i, SlotPick::kMatched};
  }
  for (int i = 0; i < kSlotCount; ++i) {
    if (slots[static_cast<std::size_t>(i)].active == 0) return {i, SlotPick::kFree};
  }
  // All six are busy: the one with the least remaining distance; strict comparison keeps the
  // lowest index on a tie.
  int victim = 0;
  for (int i = 1; i < kSlotCount; ++i) {
    if (std::fabs(slots[static_cast<std::size_t>(victim)].pending) >
        std::fabs(slots[static_cast<std::size_t>(i)].pending))
      victim = i;
  }
  return {victim, SlotPick::kEvicted};
}

ScrollSlot& TakeSlot(SlotTable& slots, SlotChoice choice, desk::HWND window,
                     std::uint8_t horizontal) {
  ScrollSlot& slot = slots[static_cast<std::size_t>(choice.index)];
  if (choice.pick != SlotPick::kMatched) ClaimSlot(slot, window, horizontal);
  return slot;
}

ScrollSlot& FindOrClaimSlot(SlotTable& slots, desk::HWND window, std::uint8_t horizontal) {
  return TakeSlot(slots, ChooseSlot(slots, window, horizontal), window, horizontal);
}

}  // namespace quorvel
