// Posted output: an ordinary window of this thread receives its scroll as WM_MOUSEWHEEL /
// WM_MOUSEHWHEEL messages carrying the pushed position and the key state at push time.
#include "desktop_fixture.h"

namespace quorvel::win32test {
namespace {

// Each test creates recording windows on its own thread, starts the engine, pushes notches at a
// window handle and waits for the expected distance before reading the records. Posted messages
// reach a window only while its thread pumps, so the sums are checked after a wait. The sums prove
// that the whole distance arrived on the right axis; the loops over the records prove sign,
// position or key state message by message.
constexpr const wchar_t* kOrdinaryClass = L"QuorvelTestOrdinary";

class Win32Posted : public DesktopTest {
 protected:
  // Both gains at 0: every notch is exactly 120 x the distance scale, however fast they come.
  void SetPlainPhysics() const {
    q().setScrollPhysics(QUORVEL_DISTANCE_SCALE_DEFAULT, QUORVEL_SMOOTHING_MS_DEFAULT, 0.0, 0.0);
  }
};

// The window handled no horizontal message and no test here posts a sentinel, so every record in
// the loop is a vertical wheel message. A positive amount in each one means the glide neither
// sends empty messages nor turns back.
TEST_F(Win32Posted, OneNotchArrivesAsSeveralWheelMessagesAtThePushedPosition) {
  const HWND window = NewWindow(kOrdinaryClass, 100, 100, 400, 300);
  ASSERT_NE(window, nullptr);
  q().startSmoothScroll();
  q().pushScrollEvent(120, window, 250, 230, 0);

  EXPECT_TRUE(IsWholeDistance(WaitForDistance(window, WM_MOUSEWHEEL, kDefaultNotchUnits),
                              kDefaultNotchUnits));
  EXPECT_GT(ReceivedCount(window, WM_MOUSEWHEEL), 1);
  EXPECT_EQ(ReceivedCount(window, WM_MOUSEHWHEEL), 0);
  for (const ReceivedMessage& m : Received(window)) {
    EXPECT_GT(WheelAmount(m.wParam), 0);
    EXPECT_LE(WheelAmount(m.wParam), 1200);
    EXPECT_EQ(KeyStateBits(m.wParam), 0u);
    EXPECT_EQ(m.lParam, PositionLParam(250, 230));
    EXPECT_EQ(m.extraInfo, 0u) << "a posted message carries no input extra info";
  }
}

TEST_F(Win32Posted, ADownwardNotchAtNegativeCoordinatesKeepsTheLow16BitsOfEach) {
  const HWND window = NewWindow(kOrdinaryClass, 100, 100, 400, 300);
  ASSERT_NE(window, nullptr);
  q().startSmoothScroll();
  // A position on a monitor left of and above the primary one.
  q().pushScrollEvent(-120, window, -300, -2, 0);

  EXPECT_TRUE(IsWholeDistance(WaitForDistance(window, WM_MOUSEWHEEL, -kDefaultNotchUnits),
                              -kDefaultNotchUnits));
  EXPECT_EQ(ReceivedCount(window, WM_MOUSEHWHEEL), 0);
  // Without at least one record the loop below would pass without checking anything.
  ASSERT_GT(ReceivedCount(window, WM_MOUSEWHEEL), 0);
  for (const ReceivedMessage& m : Received(window)) {
    EXPECT_LT(WheelAmount(m.wParam), 0);
    // As 16-bit values -300 is 0xFED4 and -2 is 0xFFFE; y goes in the high word, which gives
    // 0xFFFEFED4. Reading each half back as a signed 16-bit number restores the pushed
    // coordinates.
    EXPECT_EQ(m.lParam, static_cast<LPARAM>(0xFFFEFED4));
    EXPECT_EQ(static_cast<std::int16_t>(m.lParam & 0xFFFF), -300);
    EXPECT_EQ(static_cast<std::int16_t>((m.lParam >> 16) & 0xFFFF), -2);
  }
}

TEST_F(Win32Posted, TheHorizontalWheelArrivesAsHorizontalMessagesBesideTheVerticalOne) {
  // With the gains off, the -240 push below is worth exactly two notches, so -2 x
  // kDefaultNotchUnits can be expected.
  SetPlainPhysics();
  const HWND horizontalOnly = NewWindow(kOrdinaryClass, 100, 100, 300, 200);
  const HWND anyNonZeroFlag = NewWindow(kOrdinaryClass, 420, 100, 300, 200);
  const HWND bothAxes = NewWindow(kOrdinaryClass, 740, 100, 300, 200);
  ASSERT_TRUE(horizontalOnly && anyNonZeroFlag && bothAxes);
  q().startSmoothScroll();
  q().pushScrollEvent(120, horizontalOnly, 150, 150, 1);
  // Any non-zero flag selects the horizontal wheel, negative ones included; the sign of the
  // distance comes from the amount alone.
  q().pushScrollEvent(-120, anyNonZeroFlag, 470, 150, -7);
  // Two axes of one window scroll side by side, each in its own slot.
  q().pushScrollEvent(120, bothAxes, 790, 150, 0);
  q().pushScrollEvent(-240, bothAxes, 790, 150, 1);

  WaitForDistances(WM_MOUSEHWHEEL, {{horizontalOnly, kDefaultNotchUnits},
                                    {anyNonZeroFlag, -kDefaultNotchUnits},
                                    {bothAxes, -2 * kDefaultNotchUnits}});
  // Records accumulate from the window's creation, so vertical messages handled during the
  // horizontal wait still count here.
  WaitForDistances(WM_MOUSEWHEEL, {{bothAxes, kDefaultNotchUnits}});
  EXPECT_TRUE(IsWholeDistance(ReceivedSum(horizontalOnly, WM_MOUSEHWHEEL), kDefaultNotchUnits));
  EXPECT_TRUE(IsWholeDistance(ReceivedSum(anyNonZeroFlag, WM_MOUSEHWHEEL), -kDefaultNotchUnits));
  EXPECT_TRUE(IsWholeDistance(ReceivedSum(bothAxes, WM_MOUSEHWHEEL), -2 * kDefaultNotchUnits));
  EXPECT_TRUE(IsWholeDistance(ReceivedSum(bothAxes, WM_MOUSEWHEEL), kDefaultNotchUnits));
  EXPECT_EQ(ReceivedCount(horizontalOnly, WM_MOUSEWHEEL), 0);
  EXPECT_EQ(ReceivedCount(anyNonZeroFlag, WM_MOUSEWHEEL), 0);
  for (const ReceivedMessage& m : Received(horizontalOnly)) {
    EXPECT_EQ(m.lParam, PositionLParam(150, 150));
    EXPECT_EQ(KeyStateBits(m.wParam), 0u);
  }
}

TEST_F(Win32Posted, CtrlAndShiftHeldAtPushTimeReachTheKeyStateOfEveryMessage) {
  SetPlainPhysics();
  struct Case {
    std::vector<WORD> keys;
    unsigned expected;
    HWND window;
  };
  Case cases[] = {
      {{VK_CONTROL}, MK_CONTROL, nullptr},
      {{VK_SHIFT}, MK_SHIFT, nullptr},
      {{VK_CONTROL, VK_SHIFT}, MK_CONTROL | MK_SHIFT, nullptr},
      {{}, 0u, nullptr},  // after every key has been released again
  };
  int left = 100;
  for (Case& c : cases) {
    c.window = NewWindow(kOrdinaryClass, left, 100, 200, 200);
    ASSERT_NE(c.window, nullptr);
    // Windows 200 wide at steps of 220 leave a gap of 20 pixels, so none overlaps another.
    left += 220;
  }
  q().startSmoothScroll();
  for (Case& c : cases) {
    {
      // The object needs a name to live until the block ends, which keeps the keys down across the
      // push.
      const HeldKeys held(c.keys);
      ASSERT_TRUE(held.WaitAllDown()) << "the keys sent with SendInput never went down";
      // The point 150, 150 lies over the first window only; the others still get their scroll
      // because posted output follows the pushed handle, not the position.
      q().pushScrollEvent(120, c.window, 150, 150, 0);
    }
    // The keys are up again before the engine delivers: only the state at push time counts.
    ASSERT_TRUE(HeldKeys::WaitAllUp({VK_CONTROL, VK_SHIFT}));
  }

  std::vector<std::pair<HWND, int>> expected;
  for (const Case& c : cases) expected.emplace_back(c.window, kDefaultNotchUnits);
  WaitForDistances(WM_MOUSEWHEEL, expected);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "key state " << c.expected);
    EXPECT_TRUE(IsWholeDistance(ReceivedSum(c.window, WM_MOUSEWHEEL), kDefaultNotchUnits));
    for (const ReceivedMessage& m : Received(c.window))
      EXPECT_EQ(KeyStateBits(m.wParam), c.expected);
  }
}

}  // namespace
}  // namespace quorvel::win32test
