/*
 * Checks which scroll slot a window and axis receive, and whether that slot's output is injected
 * or posted. NeedsInjection is tested alone on class names; the slot tests call SlotFor, or
 * ClaimSlot directly, on simulated windows whose API calls can be counted, logged or made to fail.
 * SlotFor returns references into the shared motion.slots array, so values written through one
 * reference are what the next call finds. Call counts reveal whether a slot was merely matched or
 * claimed anew.
 */
#include "engine_fixture.h"

#include "motion/slots.h"

#include <string>

namespace quorvel::test {
namespace {

using simdesk::Call;

// --- Class names that select injection ---------------------------------------------------------

struct ClassCase {
  std::u16string name;
  bool injects;
};

// Two kinds of rule are pinned: prefixes, which accept the bare prefix and anything after it, and
// whole names. "#327680" and "#3276" bracket "#32768", so a comparison that stops early or accepts
// a shortened name fails.
TEST(NeedsInjection, MatchesTheListedClassNamesExactly) {
  const ClassCase cases[] = {
      {u"Windows.UI.Core.CoreWindow", true},
      {u"Windows.UI.", true},                  // the prefix alone
      {u"Windows.UI", false},                  // the prefix without its final full stop
      {u"windows.ui.core.corewindow", false},  // case matters
      {u"XWindows.UI.Core", false},            // a prefix rule anchors at the start
      {u"Microsoft.UI.Content.DesktopChildSiteBridge", true},
      {u"Microsoft.UI.", true},
      {u"Microsoft.UI", false},
      {u"ApplicationFrameWindow", true},
      {u"ApplicationFrameWindow2", false},  // a whole-name rule ends where the name ends
      {u"ApplicationFrameWindo", false},
      {u"Xaml_WindowedPopupClass", true},
      {u"WinUIDesktopWin32WindowClass", true},
      {u"InputSiteWindowClass", true},
      {u"InputNonClientPointerSource", true},
      {u"#32768", true},  // popup menu
      {u"#327680", false},
      {u"#32769", false},  // the desktop window's class
      {u"#3276", false},
      {u"Chrome_WidgetWin_1", false},
      {u"", false},
  };
  for (const ClassCase& c : cases) {
    // The failure label narrows each UTF-16 unit to a char, which is readable because the names in
    // the table are ASCII.
    EXPECT_EQ(NeedsInjection(c.name.c_str()), c.injects)
        << std::string(c.name.begin(), c.name.end());
  }
}

// --- Claiming, matching and eviction -----------------------------------------------------------

using SlotTest = MotionTest;

TEST_F(SlotTest, AnActiveSlotIsMatchedWithoutReclassifying) {
  const desk::HWND w = simdesk::CreateSimWindow(u"Ordinary");
  ScrollSlot& first = SlotFor(w, 0);
  first.pending = 321.0;
  // This differs from what the class "Ordinary" yields, so a second classification would show up
  // as a 0.
  first.inject = 1;  // as after a failed post
  // The first claim has already looked up the root and read the class name, so the counts must
  // start again from zero here.
  simdesk::ResetCallCounts();

  ScrollSlot& again = SlotFor(w, 0);
  EXPECT_EQ(&again, &first);
  EXPECT_EQ(again.pending, 321.0);
  EXPECT_EQ(again.inject, 1);
  EXPECT_EQ(simdesk::CallCount(Call::GetAncestor), 0);
  EXPECT_EQ(simdesk::CallCount(Call::GetClassNameW), 0);
}

TEST_F(SlotTest, TheOtherAxisGetsItsOwnSlot) {
  const desk::HWND w = simdesk::CreateSimWindow(u"Ordinary");
  ScrollSlot& vertical = SlotFor(w, 0);
  ScrollSlot& horizontal = SlotFor(w, 1);
  EXPECT_NE(&vertical, &horizontal);
  EXPECT_EQ(&vertical, &motion.slots[0]);
  EXPECT_EQ(&horizontal, &motion.slots[1]);
  EXPECT_EQ(horizontal.horizontal, 1);
  EXPECT_EQ(horizontal.window, w);
}

TEST_F(SlotTest, ARetiredSlotIsClaimedAfreshInTheFirstFreeSlot) {
  const desk::HWND a = simdesk::CreateSimWindow(u"Ordinary");
  const desk::HWND b = simdesk::CreateSimWindow(u"Ordinary");
  ScrollSlot& slotA = SlotFor(a, 0);  // slot 0
  ScrollSlot& slotB = SlotFor(b, 0);  // slot 1
  ASSERT_EQ(&slotB, &motion.slots[1]);
  // With both slots free, slot 1 still holds b and the vertical axis. A search that compared
  // windows before checking active would return slot 1, stale position and inject flags included.
  slotA.active = 0;  // retired: the other fields stay as they were
  slotB.hasPosition = 1;
  slotB.inject = 1;
  slotB.active = 0;

  ScrollSlot& reclaimed = SlotFor(b, 0);
  EXPECT_EQ(&reclaimed, &motion.slots[0]);  // not its old slot 1
  EXPECT_EQ(reclaimed.window, b);
  EXPECT_EQ(reclaimed.hasPosition, 0);
  EXPECT_EQ(reclaimed.inject, 0);  // decided again from the class name
  EXPECT_EQ(reclaimed.active, 1);
}

TEST_F(SlotTest, AFreeSlotNeverMatchesItsStaleWindow) {
  const desk::HWND a = simdesk::CreateSimWindow(u"Ordinary");
  const desk::HWND b = simdesk::CreateSimWindow(u"Ordinary");
  SlotFor(a, 0);
  ScrollSlot& slotB = SlotFor(b, 0);
  slotB.active = 0;
  motion.slots[0].active = 0;
  simdesk::ResetCallCounts();
  EXPECT_EQ(&SlotFor(b, 0), &motion.slots[0]);
  EXPECT_EQ(simdesk::CallCount(Call::GetAncestor), 1);  // a real claim
}

struct EvictionCase {
  const char* name;
  // Signed remaining distance for each slot, in index order.
  double pending[kSlotCount];
  int evicted;
};

// Distances are compared by magnitude, and a tie keeps the lower index. In MixedSigns the
// magnitudes are 500, 200, 200, 900, 200, 1000, so slots 1, 2 and 4 tie at 200 and slot 1 goes; a
// signed comparison would pick slot 3 with -900. Negative zero equals zero, so it wins only by
// coming first.
TEST_F(SlotTest, EvictionTakesTheLeastRemainingDistanceLowestIndexFirst) {
  const EvictionCase cases[] = {
      {"MixedSigns", {500, -200, 200, -900, 200, 1000}, 1},
      {"AllZero", {0, 0, 0, 0, 0, -0.0}, 0},
      {"LastIsSmallest", {10, 10, 10, 10, 10, -9.5}, 5},
      {"NegativeZeroTiesZero", {1, -0.0, 0.0, 1, 1, 1}, 1},
  };
  for (const EvictionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs an empty slot array, or windows from the previous case would still occupy it
    // and the fill below would evict.
    simdesk::Reset();
    ClearMotion();
    desk::HWND windows[kSlotCount];
    for (int i = 0; i < kSlotCount; ++i) {
      windows[i] = simdesk::CreateSimWindow(u"Ordinary");
      // While free slots remain, the i-th new window lands in slot i, which is what ties
      // pending[i] to that index. The values are written after the claim because claiming zeroes
      // them.
      ScrollSlot& s = SlotFor(windows[i], 0);
      s.pending = c.pending[i];
      s.carry = 0.5;
      s.velocity = 3.0;
    }
    // The newcomer's class and axis both differ from those of the windows already held, so a
    // leftover inject or horizontal value would be noticed.
    const desk::HWND newcomer = simdesk::CreateSimWindow(u"#32768");
    ScrollSlot& claimed = SlotFor(newcomer, 1);
    EXPECT_EQ(&claimed, &motion.slots[static_cast<std::size_t>(c.evicted)]);
    EXPECT_EQ(claimed.window, newcomer);
    EXPECT_EQ(claimed.horizontal, 1);
    EXPECT_EQ(claimed.pending, 0.0);
    EXPECT_EQ(claimed.carry, 0.0);
    EXPECT_EQ(claimed.velocity, 0.0);
    EXPECT_EQ(claimed.inject, 1);  // decided for the new window
    EXPECT_EQ(claimed.active, 1);
    for (int i = 0; i < kSlotCount; ++i) {
      if (i != c.evicted) {
        EXPECT_EQ(motion.slots[static_cast<std::size_t>(i)].window, windows[i]);
      }
    }
  }
}

// --- The injection decision at claim time ------------------------------------------------------

TEST_F(SlotTest, AChildInjectsWhenItsRootsClassSelectsInjection) {
  // The child's own class does not select injection, so the 1 can come only from the root.
  const desk::HWND frame = simdesk::CreateSimWindow(u"ApplicationFrameWindow");
  const desk::HWND child = simdesk::CreateSimWindow(u"Ordinary", frame);
  const ScrollSlot& slot = SlotFor(child, 0);
  EXPECT_EQ(slot.root, frame);
  EXPECT_EQ(slot.inject, 1);
}

TEST_F(SlotTest, ATopLevelOrdinaryWindowIsTestedOnceAndPosts) {
  const desk::HWND w = simdesk::CreateSimWindow(u"Ordinary");
  simdesk::SetCallLogging(true);
  const ScrollSlot& slot = SlotFor(w, 0);
  EXPECT_EQ(slot.root, w);
  EXPECT_EQ(slot.inject, 0);
  // The window is its own root, so a second read would just repeat the first.
  EXPECT_EQ(simdesk::CallCount(Call::GetClassNameW), 1);
}

TEST_F(SlotTest, AWindowWhoseOwnClassMatchesSkipsItsRoot) {
  const desk::HWND root = simdesk::CreateSimWindow(u"Ordinary");
  const desk::HWND menu = simdesk::CreateSimWindow(u"#32768", root);
  simdesk::SetCallLogging(true);
  const ScrollSlot& slot = SlotFor(menu, 0);
  EXPECT_EQ(slot.inject, 1);
  for (const simdesk::CallRecord& call : simdesk::CallLog()) {
    if (call.call == Call::GetClassNameW) {
      EXPECT_EQ(call.window, menu);
    }
  }
  // The loop above would also pass on an empty log; this count proves that one read took place.
  EXPECT_EQ(simdesk::CallCount(Call::GetClassNameW), 1);
}

TEST_F(SlotTest, FailedClassNameReadsPost) {
  const desk::HWND frame = simdesk::CreateSimWindow(u"ApplicationFrameWindow");
  const desk::HWND child = simdesk::CreateSimWindow(u"Windows.UI.Core.CoreWindow", frame);
  // Both classes would select injection if they could be read, so the 0 below shows that failed
  // reads fall back to posting.
  simdesk::FailCall(Call::GetClassNameW);
  const ScrollSlot& slot = SlotFor(child, 0);
  EXPECT_EQ(slot.inject, 0);
  EXPECT_EQ(simdesk::CallCount(Call::GetClassNameW), 2);  // window, then root
}

TEST_F(SlotTest, AFailedWindowReadStillTestsTheRoot) {
  const desk::HWND frame = simdesk::CreateSimWindow(u"ApplicationFrameWindow");
  const desk::HWND child = simdesk::CreateSimWindow(u"Ordinary", frame);
  // Only the first read fails, which is the window's own; the root's read then succeeds and
  // decides.
  simdesk::FailCall(Call::GetClassNameW, 1);
  EXPECT_EQ(SlotFor(child, 0).inject, 1);
}

TEST_F(SlotTest, AFailedRootLookupKeepsANullRootAndTestsOnlyTheWindow) {
  const desk::HWND frame = simdesk::CreateSimWindow(u"ApplicationFrameWindow");
  const desk::HWND child = simdesk::CreateSimWindow(u"Ordinary", frame);
  simdesk::FailCall(Call::GetAncestor, 1);
  const ScrollSlot& slot = SlotFor(child, 0);
  EXPECT_EQ(slot.root, nullptr);
  // The frame's class would have selected injection, so 0 confirms that it was not consulted.
  EXPECT_EQ(slot.inject, 0);
  EXPECT_EQ(simdesk::CallCount(Call::GetClassNameW), 1);
}

TEST_F(SlotTest, AStaleHandleIsClaimedLikeAnyOther) {
  const desk::HWND w = simdesk::CreateSimWindow(u"#32768");
  // Once the window is gone its class can no longer select injection, yet the slot still becomes
  // active and keeps the handle.
  simdesk::DestroySimWindow(w);
  const ScrollSlot& slot = SlotFor(w, 0);
  EXPECT_EQ(slot.active, 1);
  EXPECT_EQ(slot.window, w);
  EXPECT_EQ(slot.root, nullptr);
  EXPECT_EQ(slot.inject, 0);
}

TEST_F(SlotTest, ClaimingDiscardsEverythingTheSlotHeld) {
  ScrollSlot& slot = motion.slots[0];
  // The initializer is positional and follows the field order of ScrollSlot, so reordering fields
  // there shifts these values. Everything except the two handles is non-zero, which exposes any
  // field that a claim fails to clear.
  slot = ScrollSlot{nullptr, nullptr, 5,  6,  7.0, 0.5, 2.0, 40.0, 0.7, 1,
                    9.5,     0.01,    11, 12, 13,  8,   1,   1,    1,   1};
  const desk::HWND w = simdesk::CreateSimWindow(u"Ordinary");
  // ClaimSlot is called directly because SlotFor would pass over this active slot and take a free
  // one.
  ClaimSlot(slot, w, 0);
  EXPECT_EQ(slot.window, w);
  EXPECT_EQ(slot.root, w);
  EXPECT_EQ(slot.x, 0);
  EXPECT_EQ(slot.y, 0);
  EXPECT_EQ(slot.pending, 0.0);
  EXPECT_EQ(slot.carry, 0.0);
  EXPECT_EQ(slot.velocity, 0.0);
  EXPECT_EQ(slot.intensityAtEvent, 0.0);
  EXPECT_EQ(slot.glideSpin, 0.0);
  EXPECT_EQ(slot.glideStarted, 0);
  EXPECT_EQ(slot.cutGlideTau, 0.0);
  EXPECT_EQ(slot.glideDecel, 0.0);
  EXPECT_EQ(slot.lastEventTick, 0);
  EXPECT_EQ(slot.holdUntilTick, 0);
  EXPECT_EQ(slot.lastOutputTick, 0);
  EXPECT_EQ(slot.keyState, 0);
  EXPECT_EQ(slot.horizontal, 0);
  EXPECT_EQ(slot.inject, 0);
  EXPECT_EQ(slot.hasPosition, 0);
  EXPECT_EQ(slot.active, 1);
}

}  // namespace
}  // namespace quorvel::test
