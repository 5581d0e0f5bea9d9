#include "motion/slots.h"

#include "engine/engine_state.h"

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

ScrollSlot& FindOrClaimSlot(desk::HWND window, std::uint8_t horizontal) {
  SlotTable& slots = gEngine.slots;
  for (ScrollSlot& slot : slots) {
    if (slot.active == 1 && slot.window == window && slot.horizontal == horizontal) return slot;
  }
  for (ScrollSlot& slot : slots) {
    if (slot.active == 0) {
      ClaimSlot(slot, window, horizontal);
      return slot;
    }
  }
  // All six are busy: evict the one with the least remaining distance; strict comparison keeps
  // the lowest index on a tie.
  ScrollSlot* victim = &slots[0];
  for (int i = 1; i < kSlotCount; ++i) {
    ScrollSlot& slot = slots[static_cast<std::size_t>(i)];
    if (std::fabs(victim->pending) > std::fabs(slot.pending)) victim = &slot;
  }
  ClaimSlot(*victim, window, horizontal);
  return *victim;
}

}  // namespace quorvel
