/*
 * Checks how one scroll amount leaves a slot: as a wheel message posted to the slot's window, or
 * as a single injected input that lands wherever the cursor is. Most tests put a slot in
 * mid-motion, copy it, arrange windows, cursor and failing calls on the simulated desktop, deliver
 * once, and then compare the output, the call counts and the whole slot with the copy. A delivery
 * either changes just the last output tick and the route, or clears the slot entirely. The last
 * two tests run whole frames instead, to show when the window is tested at all. The simulated
 * desktop is shared state, so each case has to clear or rebuild it before delivering.
 */
#include "engine_fixture.h"

#include "output/deliver.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace quorvel::test {
namespace {

using simdesk::Call;

constexpr std::int64_t kFrameTick = kBaseTick + 500'000;  // 50 ms after the base tick
// One 120 Hz step later: 8.3333 ms at 10,000 ticks per ms. It differs from kFrameTick so that a
// second delivery must visibly write the output tick again.
constexpr std::int64_t kNextFrameTick = kFrameTick + 83'333;

desk::HWND MakeWindow(desk::RECT rect, desk::HWND parent = nullptr) {
  simdesk::WindowShape shape;
  shape.parent = parent;
  shape.rect = rect;
  return simdesk::CreateSimWindow(shape);
}

// Every field of a slot, so that a difference names the field.
void ExpectSameSlot(const ScrollSlot& actual, const ScrollSlot& expected, const char* what) {
  EXPECT_EQ(actual.window, expected.window) << what;
  EXPECT_EQ(actual.root, expected.root) << what;
  EXPECT_EQ(actual.x, expected.x) << what;
  EXPECT_EQ(actual.y, expected.y) << what;
  // The doubles are compared exactly on purpose: a delivery may keep or clear them but has no
  // reason to recompute them, so even a rounding difference is an error.
  EXPECT_EQ(actual.pending, expected.pending) << what;
  EXPECT_EQ(actual.carry, expected.carry) << what;
  EXPECT_EQ(actual.velocity, expected.velocity) << what;
  EXPECT_EQ(actual.intensityAtEvent, expected.intensityAtEvent) << what;
  EXPECT_EQ(actual.glideSpin, expected.glideSpin) << what;
  EXPECT_EQ(actual.glideStarted, expected.glideStarted) << what;
  EXPECT_EQ(actual.lastEventTick, expected.lastEventTick) << what;
  EXPECT_EQ(actual.holdUntilTick, expected.holdUntilTick) << what;
  EXPECT_EQ(actual.lastOutputTick, expected.lastOutputTick) << what;
  EXPECT_EQ(actual.keyState, expected.keyState) << what;
  EXPECT_EQ(actual.horizontal, expected.horizontal) << what;
  EXPECT_EQ(actual.inject, expected.inject) << what;
  EXPECT_EQ(actual.hasPosition, expected.hasPosition) << what;
  EXPECT_EQ(actual.active, expected.active) << what;
}

// Free means equal to a default ScrollSlot in every compared field, which is stricter than active
// being 0: a slot that merely retired may still hold its window.
void ExpectFree(const ScrollSlot& slot, const char* what) {
  ExpectSameSlot(slot, ScrollSlot{}, what);
}

// The slot after a delivery that went out: unchanged but for its last output tick and route.
ScrollSlot AfterOutput(ScrollSlot before, std::int64_t frameTick, std::uint8_t inject) {
  // The slot was taken by value, so the caller's copy stays as it was and can serve as the
  // baseline for a second delivery.
  before.lastOutputTick = frameTick;
  before.inject = inject;
  return before;
}

// The bytes of a record in hex, eight to a group, so that a mismatch shows where it lies.
std::string Hex(const void* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    // The separator goes before bytes 8, 16, 24 and so on, never before the first, so a 40-byte
    // record gives five groups.
    if (i != 0 && i % 8 == 0) text += ' ';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0xF];
  }
  return text;
}

class DeliverTest : public MotionTest {
 protected:
  // Slot 0 in mid-motion for `window`, with its root as a claim would have found it. Call counts
  // start from 0 afterwards.
  ScrollSlot& Slot(desk::HWND window, std::uint8_t horizontal, std::uint8_t inject) {
    // Every call reuses slot 0, so references from earlier cases alias the same slot. Tests must
    // therefore copy it before delivering if they want to compare.
    ScrollSlot& slot = motion.slots[0];
    // Fields not assigned below, such as holdUntilTick, start as ClearSlot leaves them and not as
    // the previous case did.
    ClearSlot(slot);
    slot.window = window;
    // The root is looked up while the window still exists and GetAncestor still works. Tests that
    // destroy windows or make that call fail have to do so after Slot returns.
    slot.root = desk::GetAncestor(window, desk::GA_ROOT);
    slot.x = 150;
    slot.y = 160;
    // The motion values are nonzero and differ from one another, so a field that is wrongly
    // cleared or overwritten shows up in the comparison.
    slot.pending = -437.5;
    slot.carry = -0.25;
    slot.velocity = -3.5;
    slot.intensityAtEvent = 12.0;
    slot.glideSpin = SpinFactor(12.0, kGlideThreshold, kGlideScale);
    slot.glideStarted = 1;
    slot.lastEventTick = kBaseTick;
    slot.lastOutputTick = kBaseTick + 100;
    slot.keyState = desk::MK_SHIFT;
    slot.horizontal = horizontal;
    slot.inject = inject;
    slot.hasPosition = 1;
    slot.active = 1;
    // This comes last because the GetAncestor call above would otherwise be counted too.
    simdesk::ResetCallCounts();
    return slot;
  }
};

// --- Posted messages ---------------------------------------------------------------------------

TEST_F(DeliverTest, APostingSlotPostsTheAmountOverTheKeysAndThePosition) {
  // The expected parameters are written out as literals rather than computed with WheelWParam and
  // WheelLParam, so a mistake in those helpers cannot hide in the expectation.
  struct Case {
    std::uint8_t horizontal;
    std::int32_t amount;
    std::uint16_t keyState;
    std::int32_t x;
    std::int32_t y;
    desk::UINT message;
    desk::WPARAM wParam;
    desk::LPARAM lParam;
  };
  // In the first case -120 is 0xFF88 in 16 bits and goes above the key state 0x0008, giving
  // 0xFF880008; y = 10 goes above x = -5 (0xFFFB), giving 0x000AFFFB. In the last, 70000 is
  // 0x11170 and keeps 0x1170, while -70000 keeps 0xEE90.
  const Case cases[] = {
      {0, -120, desk::MK_CONTROL, -5, 10, desk::WM_MOUSEWHEEL, 0xFF880008u, 0x000AFFFB},
      {1, 1200, 0, 0, 0, desk::WM_MOUSEHWHEEL, 0x04B00000u, 0},
      {0, 1, 0, 1, 1, desk::WM_MOUSEWHEEL, 0x00010000u, 0x00010001},
      {0, -1, desk::MK_SHIFT, 0, 0, desk::WM_MOUSEWHEEL, 0xFFFF0004u, 0},
      // Negative coordinates: no bit above 31, no sign extension into the upper half.
      {1, -1200, desk::MK_SHIFT | desk::MK_CONTROL, -1, -1, desk::WM_MOUSEHWHEEL, 0xFB50000Cu,
       0xFFFFFFFF},
      {0, 119, 0, -32768, -32768, desk::WM_MOUSEWHEEL, 0x00770000u,
       static_cast<desk::LPARAM>(0x80008000u)},
      // Coordinates beyond 16 bits keep only their low 16 bits.
      {0, 600, 0, 70000, -70000, desk::WM_MOUSEWHEEL, 0x02580000u,
       static_cast<desk::LPARAM>(0xEE901170u)},
  };
  // A child window, so that the message cannot go to its root instead.
  const desk::HWND w = simdesk::CreateSimWindow(u"Ordinary", simdesk::CreateSimWindow(u"Frame"));
  for (const Case& c : cases) {
    // Each case expects exactly one message, so those of the case before must go first.
    simdesk::ClearOutput();
    ScrollSlot& slot = Slot(w, c.horizontal, 0);
    slot.keyState = c.keyState;
    slot.x = c.x;
    slot.y = c.y;
    const ScrollSlot before = slot;

    DeliverAndSend(slot, c.amount, kFrameTick);

    const std::vector<simdesk::PostedMessage> posted = simdesk::Posted();
    ASSERT_EQ(posted.size(), 1u) << c.amount;
    EXPECT_EQ(posted[0].window, w) << c.amount;
    EXPECT_EQ(posted[0].message, c.message) << c.amount;
    EXPECT_EQ(posted[0].wParam, c.wParam) << std::hex << posted[0].wParam;
    EXPECT_EQ(posted[0].lParam, c.lParam) << std::hex << posted[0].lParam;
    // Reading the amount back through a signed 16-bit value proves that the sign survives the
    // packing: 0xFF88 becomes -120 again.
    EXPECT_EQ(AmountOf(posted[0]), c.amount);
    EXPECT_TRUE(simdesk::Injected().empty()) << c.amount;
    // Posting needs no cursor.
    EXPECT_EQ(simdesk::CallCount(Call::GetCursorPos), 0) << c.amount;
    // DeliverAndSend hands over the batch even after a post; the count of 0 shows that an empty
    // batch does not reach SendInput.
    EXPECT_EQ(simdesk::CallCount(Call::SendInput), 0) << c.amount;
    ExpectSameSlot(slot, AfterOutput(before, kFrameTick, 0), "posted");
  }
}

// A negative value that is widened with its sign would fill the upper half: -1 for both
// coordinates must give 0xFFFFFFFF, a positive 64-bit number, and not -1. The key state 0xFFFF
// sets every low bit, so nothing from it may spill upwards either.
TEST_F(DeliverTest, PackedParametersKeepEveryBitAbove31Clear) {
  for (std::int32_t v : {-70000, -32768, -1200, -1, 0, 1, 1200, 65535, 70000}) {
    EXPECT_EQ(WheelWParam(v, 0xFFFF) >> 32, 0u) << v;
    const desk::LPARAM l = WheelLParam(v, v);
    EXPECT_GE(l, 0) << v;
    EXPECT_EQ(static_cast<std::uint64_t>(l) >> 32, 0u) << v;
  }
}

// --- Injected input ----------------------------------------------------------------------------

TEST_F(DeliverTest, AnInjectingSlotSendsOneWheelRecordZeroedButForTheWheelFields) {
  // The flags are literal as well: 0x0800 marks a vertical wheel record and 0x1000 a horizontal
  // one, whatever the sign of the amount.
  struct Case {
    std::uint8_t horizontal;
    std::int32_t amount;
    desk::DWORD flags;
  };
  const Case cases[] = {
      {1, -1200, 0x1000}, {0, -1200, 0x0800}, {0, 1, 0x0800}, {1, 1200, 0x1000}, {0, -7, 0x0800},
  };
  const desk::HWND w = simdesk::CreateSimWindow(u"Windows.UI.Core.CoreWindow");
  // An injecting slot sends only if the cursor is over its root, so the cursor has to lie on this
  // window.
  simdesk::SetCursor(10, 10);
  for (const Case& c : cases) {
    simdesk::ClearOutput();
    ScrollSlot& slot = Slot(w, c.horizontal, 1);
    const ScrollSlot before = slot;

    DeliverAndSend(slot, c.amount, kFrameTick);

    const std::vector<simdesk::InjectedInput> injected = simdesk::Injected();
    ASSERT_EQ(injected.size(), 1u) << c.amount;
    EXPECT_EQ(injected[0].count, 1u);
    // The size of a 64-bit INPUT: 4 bytes of type, 4 of padding and 32 of MOUSEINPUT. SendInput
    // needs the exact record size to accept the array.
    EXPECT_EQ(injected[0].recordSize, 40);
    const desk::INPUT& r = injected[0].record;
    EXPECT_EQ(r.type, desk::INPUT_MOUSE);
    EXPECT_EQ(r.mi.dx, 0);
    EXPECT_EQ(r.mi.dy, 0);
    EXPECT_EQ(r.mi.time, 0u);
    // The injected amount keeps all 32 bits, unlike the 16 bits of a posted message: -1200 is
    // 0xFFFFFB50 here.
    EXPECT_EQ(r.mi.mouseData, static_cast<desk::DWORD>(c.amount)) << c.amount;
    EXPECT_EQ(r.mi.dwFlags, c.flags) << c.amount;
    // The same value as the public QUORVEL_INJECTED_INPUT_MARKER, by which a receiver can
    // recognise this input.
    EXPECT_EQ(r.mi.dwExtraInfo, 0xBEEF1234u);

    // Byte for byte, padding included: every byte not named above is 0.
    std::array<unsigned char, sizeof(desk::INPUT)> expected{};
    const desk::DWORD mouseData = static_cast<desk::DWORD>(c.amount);
    const desk::ULONG_PTR marker = 0xBEEF1234u;
    // Each value is copied at its field's own width, with 8 bytes for the marker. Added up, the
    // offsets are 16 for the amount, 20 for the flags and 32 for the marker. The type needs no
    // write because INPUT_MOUSE is 0.
    std::memcpy(&expected[offsetof(desk::INPUT, mi) + offsetof(desk::MOUSEINPUT, mouseData)],
                &mouseData, sizeof mouseData);
    std::memcpy(&expected[offsetof(desk::INPUT, mi) + offsetof(desk::MOUSEINPUT, dwFlags)],
                &c.flags, sizeof c.flags);
    std::memcpy(&expected[offsetof(desk::INPUT, mi) + offsetof(desk::MOUSEINPUT, dwExtraInfo)],
                &marker, sizeof marker);
    // The record as built for sending, and as the desktop received it.
    desk::INPUT built;
    // The record starts full of 0xA5 so that any byte FillWheelInput leaves untouched, padding
    // included, appears as a5 in the hex text.
    std::memset(&built, 0xA5, sizeof built);
    FillWheelInput(built, c.amount, c.horizontal == 1);
    EXPECT_EQ(Hex(&built, sizeof built), Hex(expected.data(), expected.size())) << c.amount;
    EXPECT_EQ(Hex(injected[0].bytes.data(), injected[0].bytes.size()),
              Hex(expected.data(), expected.size()))
        << c.amount;

    EXPECT_TRUE(simdesk::Posted().empty());
    EXPECT_EQ(simdesk::CallCount(Call::PostMessageW), 0);
    ExpectSameSlot(slot, AfterOutput(before, kFrameTick, 1), "injected");
  }
}

// --- The cursor tests of an injecting slot -----------------------------------------------------

// Root R (0..400 x 0..400) with the scrolled child C (100..300), a grandchild G of C
// (120..140), and a second top-level window O (400..800 x 0..400) beside R.
struct Scene {
  desk::HWND root;
  desk::HWND child;
  desk::HWND grandchild;
  desk::HWND other;
};

Scene MakeScene() {
  Scene s{};
  s.root = MakeWindow({0, 0, 400, 400});
  s.child = MakeWindow({100, 100, 300, 300}, s.root);
  s.grandchild = MakeWindow({120, 120, 140, 140}, s.child);
  // Right and bottom edges are exclusive, so R and O share the edge x = 400 without overlapping:
  // (399, 399) belongs to R and (400, 399) to O.
  s.other = MakeWindow({400, 0, 800, 400});
  return s;
}

struct CursorCase {
  const char* what;
  desk::POINT cursor;
  Call failing;  // made to fail always; Call::kCount: none
  bool sent;
};

void ArrangeCursor(const CursorCase& c) {
  // A call set to fail without a count keeps failing, so the previous case's failure has to be
  // lifted before this one is arranged.
  simdesk::ClearFailures();
  simdesk::SetCursor(c.cursor.x, c.cursor.y);
  if (c.failing != Call::kCount) simdesk::FailCall(c.failing);
}

TEST_F(DeliverTest, AnInjectingSlotSendsOnlyWhileTheCursorIsOverItsOwnRoot) {
  // What counts is the root of the window under the cursor, not the window itself: (130, 130) hits
  // the grandchild G, whose root is R, and is accepted. (450, 50) hits O, which is its own root,
  // and is refused. A failing call is treated like a cursor elsewhere.
  const CursorCase cases[] = {
      {"over the scrolled window", {200, 200}, Call::kCount, true},
      {"over its root", {50, 50}, Call::kCount, true},
      {"over a child of the scrolled window", {130, 130}, Call::kCount, true},
      {"over the root's last pixel", {399, 399}, Call::kCount, true},
      {"over another root", {450, 50}, Call::kCount, false},
      {"just past the root", {400, 399}, Call::kCount, false},
      {"over no window", {1000, 1000}, Call::kCount, false},
      {"cursor read fails", {200, 200}, Call::GetCursorPos, false},
      {"no window from the point", {200, 200}, Call::WindowFromPoint, false},
      {"no root for the window under the cursor", {200, 200}, Call::GetAncestor, false},
  };
  const Scene scene = MakeScene();
  for (const CursorCase& c : cases) {
    simdesk::ClearOutput();
    ScrollSlot& slot = Slot(scene.child, 0, 1);
    // Without this the cases could pass for the wrong reason, since a null root follows different
    // rules.
    ASSERT_EQ(slot.root, scene.root);
    const ScrollSlot before = slot;
    // Failures are armed only after Slot, which itself asks GetAncestor for the root; armed
    // earlier, the GetAncestor case would store a null root and so test something else.
    ArrangeCursor(c);

    DeliverAndSend(slot, 360, kFrameTick);

    const std::vector<simdesk::InjectedInput> injected = simdesk::Injected();
    if (c.sent) {
      ASSERT_EQ(injected.size(), 1u) << c.what;
      EXPECT_EQ(AmountOf(injected[0]), 360) << c.what;
      EXPECT_EQ(injected[0].record.mi.dwFlags, desk::MOUSEEVENTF_WHEEL) << c.what;
      ExpectSameSlot(slot, AfterOutput(before, kFrameTick, 1), c.what);
    } else {
      EXPECT_TRUE(injected.empty()) << c.what;
      EXPECT_EQ(simdesk::CallCount(Call::SendInput), 0) << c.what;
      // An amount that may not be injected is not kept for later: the whole slot is cleared, with
      // its pending distance, so the motion ends here.
      ExpectFree(slot, c.what);
    }
    EXPECT_TRUE(simdesk::Posted().empty()) << c.what;
    // The refusal does not fall back to posting, even though the slot's window would accept a
    // message.
    EXPECT_EQ(simdesk::CallCount(Call::PostMessageW), 0) << c.what;
  }
}

TEST_F(DeliverTest, ANullRootMatchesOnlyANullAncestorUnderTheCursor) {
  struct Case {
    const char* what;
    desk::POINT cursor;
    bool ancestorFails;
    bool sent;
  };
  // In the second case the failing GetAncestor yields null, which equals the slot's null root, so
  // the input is sent. The third shows that a missing window is refused by itself: its ancestor
  // would be null too, yet nothing goes out.
  const Case cases[] = {
      {"the window under the cursor has a root", {200, 200}, false, false},
      {"the window under the cursor yields no root", {200, 200}, true, true},
      {"no window under the cursor", {1000, 1000}, true, false},
  };
  const Scene scene = MakeScene();
  for (const Case& c : cases) {
    simdesk::ClearOutput();
    simdesk::ClearFailures();
    ScrollSlot& slot = Slot(scene.child, 1, 1);
    slot.root = nullptr;  // as when GetAncestor failed at claim time
    const ScrollSlot before = slot;
    simdesk::SetCursor(c.cursor.x, c.cursor.y);
    if (c.ancestorFails) simdesk::FailCall(Call::GetAncestor);

    DeliverAndSend(slot, -240, kFrameTick);

    const std::vector<simdesk::InjectedInput> injected = simdesk::Injected();
    if (c.sent) {
      ASSERT_EQ(injected.size(), 1u) << c.what;
      EXPECT_EQ(AmountOf(injected[0]), -240) << c.what;
      EXPECT_EQ(injected[0].record.mi.dwFlags, desk::MOUSEEVENTF_HWHEEL) << c.what;
      ExpectSameSlot(slot, AfterOutput(before, kFrameTick, 1), c.what);
    } else {
      EXPECT_TRUE(injected.empty()) << c.what;
      ExpectFree(slot, c.what);
    }
  }
}

// --- A refused post ----------------------------------------------------------------------------

// A refused post switches the slot to injection for good. The same amount is injected at once
// only where injected input reaches the slot's window: it goes wherever the cursor is, so a
// cursor over another root (or none, or an unreadable one) clears the slot instead of
// scrolling a window the user never aimed at.
TEST_F(DeliverTest, ARefusedPostInjectsTheSameAmountOnlyWhereInjectionReachesTheWindow) {
  struct Case {
    const char* what;
    std::uint8_t horizontal;
    desk::POINT cursor;
    Call failing;          // made to fail always; Call::kCount: none
    bool failOnePostOnly;  // the post fails by a one-time switch instead of the window refusing
    bool sent;             // whether the amount (and the next one) is injected
  };
  const Case cases[] = {
      {"cursor over the window", 0, {200, 200}, Call::kCount, false, true},
      {"cursor over another root", 0, {450, 50}, Call::kCount, false, false},
      {"cursor over no window", 1, {1000, 1000}, Call::kCount, false, false},
      {"cursor read fails", 1, {200, 200}, Call::GetCursorPos, false, false},
      {"a single failed post", 0, {200, 200}, Call::kCount, true, true},
  };
  for (const Case& c : cases) {
    // A reset invalidates earlier window handles, so the scene has to be built anew for each case,
    // followed by the refusal and the slot.
    simdesk::Reset();
    const Scene scene = MakeScene();
    if (!c.failOnePostOnly) simdesk::SetRefusesPosts(scene.child, true);
    ScrollSlot& slot = Slot(scene.child, c.horizontal, 0);
    const ScrollSlot before = slot;
    simdesk::SetCursor(c.cursor.x, c.cursor.y);
    if (c.failing != Call::kCount) simdesk::FailCall(c.failing);
    // Just the next post fails. The window would accept a later one, so this case proves that the
    // slot remembers the switch to injection and does not simply fail again.
    if (c.failOnePostOnly) simdesk::FailCall(Call::PostMessageW, 1);
    const desk::DWORD flags =
        c.horizontal == 1 ? desk::MOUSEEVENTF_HWHEEL : desk::MOUSEEVENTF_WHEEL;

    DeliverAndSend(slot, -480, kFrameTick);

    EXPECT_EQ(simdesk::CallCount(Call::PostMessageW), 1) << c.what;
    EXPECT_TRUE(simdesk::Posted().empty()) << c.what;
    // The fallback reads the cursor once, through the same test that a slot injecting from the
    // start has to pass.
    EXPECT_EQ(simdesk::CallCount(Call::GetCursorPos), 1) << c.what;
    std::vector<simdesk::InjectedInput> injected = simdesk::Injected();
    if (!c.sent) {
      EXPECT_TRUE(injected.empty()) << c.what;
      // The route is back at its default too, so the switch to injection does not outlive the
      // motion and pass to the slot's next user.
      ExpectFree(slot, c.what);
      continue;
    }
    ASSERT_EQ(injected.size(), 1u) << c.what;
    EXPECT_EQ(AmountOf(injected[0]), -480) << c.what;
    EXPECT_EQ(injected[0].record.mi.dwFlags, flags) << c.what;
    EXPECT_EQ(injected[0].count, 1u) << c.what;
    EXPECT_EQ(injected[0].recordSize, 40) << c.what;
    ExpectSameSlot(slot, AfterOutput(before, kFrameTick, 1), c.what);

    // The slot injects from now on, through the cursor tests, and never posts again.
    DeliverAndSend(slot, 96, kNextFrameTick);

    // The counts run on from the first delivery: still one post attempt in total, but a second
    // cursor read, because the cursor is tested again for every amount.
    EXPECT_EQ(simdesk::CallCount(Call::PostMessageW), 1) << c.what;
    EXPECT_EQ(simdesk::CallCount(Call::GetCursorPos), 2) << c.what;
    EXPECT_TRUE(simdesk::Posted().empty()) << c.what;
    injected = simdesk::Injected();
    // The output was not cleared in between, so entry 0 is still the -480 and entry 1 is the new
    // amount.
    ASSERT_EQ(injected.size(), 2u) << c.what;
    EXPECT_EQ(AmountOf(injected[1]), 96) << c.what;
    EXPECT_EQ(injected[1].record.mi.dwFlags, flags) << c.what;
    // The original copy still serves as the baseline, since both deliveries change the same two
    // fields and the later tick replaces the earlier one.
    ExpectSameSlot(slot, AfterOutput(before, kNextFrameTick, 1), c.what);
  }
}

// --- SendInput inserting nothing ---------------------------------------------------------------

TEST_F(DeliverTest, InjectionThatInsertsNothingStillCountsAsOutput) {
  struct Case {
    const char* what;
    std::uint8_t inject;  // 0: a posting slot whose window refuses posts
  };
  const Case cases[] = {
      {"injecting slot", 1},
      {"posting slot falling back to injection", 0},
  };
  for (const Case& c : cases) {
    simdesk::Reset();
    const Scene scene = MakeScene();
    // Refusal is set in both cases but matters only to the posting slot, which has to fail its
    // post before it reaches SendInput.
    simdesk::SetRefusesPosts(scene.child, true);
    simdesk::SetCursor(200, 200);
    ScrollSlot& slot = Slot(scene.child, 0, c.inject);
    const ScrollSlot before = slot;
    // One call inserts nothing; the next one works again.
    simdesk::FailCall(Call::SendInput, 1);

    DeliverAndSend(slot, 240, kFrameTick);

    EXPECT_EQ(simdesk::CallCount(Call::SendInput), 1) << c.what;
    EXPECT_TRUE(simdesk::Injected().empty()) << c.what;
    // The lost 240 is neither returned to the pending distance nor cause for clearing the slot;
    // the output tick advances as if it had arrived.
    ExpectSameSlot(slot, AfterOutput(before, kFrameTick, 1), c.what);

    DeliverAndSend(slot, 120, kNextFrameTick);

    const std::vector<simdesk::InjectedInput> injected = simdesk::Injected();
    ASSERT_EQ(injected.size(), 1u) << c.what;
    // Only the new 120 goes out. A retry of the lost amount would show up here as 360 or as a
    // second record.
    EXPECT_EQ(AmountOf(injected[0]), 120) << c.what;
    ExpectSameSlot(slot, AfterOutput(before, kNextFrameTick, 1), c.what);
  }
}

// --- A window that is gone ---------------------------------------------------------------------

TEST_F(DeliverTest, AWindowThatIsGoneClearsTheSlotOnEitherRoute) {
  // The four ways a slot's window can be invalid: destroyed alone, destroyed along with its root,
  // left over from an earlier desktop, or never set.
  enum class Gone { kDestroyed, kRootDestroyed, kFromBeforeReset, kNull };
  struct Case {
    const char* what;
    Gone gone;
    std::uint8_t inject;
  };
  const Case cases[] = {
      {"destroyed, posting", Gone::kDestroyed, 0},
      {"destroyed, injecting", Gone::kDestroyed, 1},
      {"destroyed with its root, posting", Gone::kRootDestroyed, 0},
      {"destroyed with its root, injecting", Gone::kRootDestroyed, 1},
      {"from before a reset, posting", Gone::kFromBeforeReset, 0},
      {"from before a reset, injecting", Gone::kFromBeforeReset, 1},
      {"null, posting", Gone::kNull, 0},
      {"null, injecting", Gone::kNull, 1},
  };
  for (const Case& c : cases) {
    simdesk::Reset();
    Scene scene = MakeScene();
    ScrollSlot& slot = Slot(scene.child, 0, c.inject);
    switch (c.gone) {
      case Gone::kDestroyed:
        // The root stays and lies under the cursor: only the window test can stop the output.
        simdesk::DestroySimWindow(scene.child);
        break;
      case Gone::kRootDestroyed:
        simdesk::DestroySimWindow(scene.root);
        break;
      case Gone::kFromBeforeReset:
        // The new scene puts live windows in the same places, so the old handle must be rejected
        // although the cursor will be over a valid root. The slot itself survives, as it belongs
        // to the fixture and not to the desktop.
        simdesk::Reset();
        scene = MakeScene();
        break;
      case Gone::kNull:
        slot.window = nullptr;
        break;
    }
    simdesk::SetCursor(50, 50);
    // Whatever the set-up called is dropped here, so the counts below belong to the delivery
    // alone.
    simdesk::ResetCallCounts();

    DeliverAndSend(slot, 120, kFrameTick);

    ExpectFree(slot, c.what);
    // Exactly one window test, made before the route is chosen: even the injecting cases read no
    // cursor, and a null handle goes through the same test.
    EXPECT_EQ(simdesk::CallCount(Call::IsWindow), 1) << c.what;
    EXPECT_EQ(simdesk::CallCount(Call::GetCursorPos), 0) << c.what;
    EXPECT_EQ(simdesk::CallCount(Call::PostMessageW), 0) << c.what;
    EXPECT_EQ(simdesk::CallCount(Call::SendInput), 0) << c.what;
    EXPECT_TRUE(simdesk::Posted().empty()) << c.what;
    EXPECT_TRUE(simdesk::Injected().empty()) << c.what;
  }
}

TEST_F(DeliverTest, AWindowDestroyedMidGlideClearsTheSlotAtTheNextOutput) {
  const desk::HWND w = simdesk::CreateSimWindow(u"Ordinary");
  // Here the slot comes from a real wheel event and not from Slot, so the motion values are those
  // the engine produces itself.
  Ingest(Event(120, kBaseTick, w));
  ScrollSlot& slot = motion.slots[0];
  ASSERT_EQ(slot.active, 1);
  ASSERT_EQ(slot.window, w);

  std::int64_t tick = kBaseTick;
  // The limit of 100 frames, about 833 ms of simulated time, keeps the loop from running forever
  // if the glide never starts; the assertions after it then fail.
  for (int frame = 0; frame < 100 && slot.glideStarted == 0; ++frame) {
    tick += Ticks(kStepMs);
    StepAll(tick);
  }
  ASSERT_EQ(slot.glideStarted, 1);
  ASSERT_EQ(slot.active, 1);
  // The window is tested only when there is a whole unit to send, so with too little distance left
  // the next frame would pass over the destroyed window unnoticed.
  ASSERT_GT(std::fabs(slot.pending), 20.0);  // the next frame has a whole unit to send
  // The messages from before the destruction stay in the list, so the check below compares its
  // size and does not expect it to be empty.
  const std::size_t postedBefore = simdesk::Posted().size();
  ASSERT_GT(postedBefore, 0u);

  simdesk::DestroySimWindow(w);
  simdesk::ResetCallCounts();
  tick += Ticks(kStepMs);
  StepAll(tick);

  EXPECT_EQ(simdesk::CallCount(Call::IsWindow), 1);
  EXPECT_EQ(simdesk::CallCount(Call::PostMessageW), 0);
  EXPECT_EQ(simdesk::Posted().size(), postedBefore);
  EXPECT_TRUE(simdesk::Injected().empty());
  ExpectFree(slot, "after the window went away");

  tick += Ticks(kStepMs);
  // A further frame must leave the count at 1: the cleared slot is skipped and does not ask about
  // its window again.
  StepAll(tick);
  EXPECT_EQ(simdesk::CallCount(Call::IsWindow), 1);  // a free slot is not stepped
}

TEST_F(DeliverTest, AFrameWithoutAWholeUnitDoesNotTestTheWindow) {
  const desk::HWND w = simdesk::CreateSimWindow(u"Ordinary");
  ScrollSlot& slot = Slot(w, 0, 0);
  // The end of a drive: a third of a unit left and a half in the carry. The first frame takes it
  // and sends nothing; the second retires the slot without a window call either.
  slot.pending = 0.3;
  // Even if the frame takes all that is left, 0.3 + 0.5 = 0.8 stays below one whole unit, so there
  // is nothing to deliver.
  slot.carry = 0.5;
  slot.velocity = 2.0;
  slot.intensityAtEvent = 0.0;
  slot.glideSpin = 0.0;
  slot.glideStarted = 0;
  slot.lastEventTick = kFrameTick;
  const std::int64_t lastOutput = slot.lastOutputTick;
  // With the window gone, any delivery attempt would clear the slot, and the checks below would
  // notice.
  simdesk::DestroySimWindow(w);

  std::int64_t tick = kFrameTick + Ticks(1);
  StepAll(tick);

  EXPECT_EQ(simdesk::CallCount(Call::IsWindow), 0);
  EXPECT_EQ(slot.active, 0);
  // The slot has retired but was not cleared: the handle is still there, which also shows that the
  // path for a vanished window was not taken.
  EXPECT_EQ(slot.window, w);
  // No output went out, so the tick of the last output must not move.
  EXPECT_EQ(slot.lastOutputTick, lastOutput);
  EXPECT_TRUE(simdesk::Posted().empty());
  EXPECT_TRUE(simdesk::Injected().empty());
}

}  // namespace
}  // namespace quorvel::test
