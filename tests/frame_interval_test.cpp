#include "engine_fixture.h"

#include "engine/frame_interval.h"
#include "platform/sim_desktop.h"

#include <cstdint>

namespace quorvel::test {
namespace {

using simdesk::Call;

// Written out rather than taken from the header, so a wrong constant there shows.
constexpr double kFallbackMs = 1000.0 / 120.0;
static_assert(kFallbackMs == 8.333333333333334);

using FrameIntervalTest = EngineTest;

struct RateCase {
  desk::DWORD hz;
  double expectedMs;
};

// The simulated desktop refuses a MONITORINFOEXW whose cbSize is not 104, a DEVMODEW whose dmSize
// is not 220 and any mode but ENUM_CURRENT_SETTINGS, so every rate that maps to its own value
// here also shows that the records were passed as Windows expects them.
TEST_F(FrameIntervalTest, HalfTheRefreshPeriodHeldWithinTwoToTwentyMs) {
  const RateCase cases[] = {
      {0, kFallbackMs},
      {1, kFallbackMs},
      {23, kFallbackMs},
      {24, 20.0},  // 20.83 ms, capped
      {25, 20.0},  // exactly the cap
      {30, 1000.0 / 60.0},
      {60, 8.333333333333334},
      {75, 1000.0 / 150.0},
      {100, 5.0},
      {120, 1000.0 / 240.0},
      {144, 1000.0 / 288.0},
      {165, 1000.0 / 330.0},
      {240, 1000.0 / 480.0},
      {249, 1000.0 / 498.0},
      {250, 2.0},  // exactly the floor
      {251, 2.0},
      {360, 2.0},
      {480, 2.0},
      {481, kFallbackMs},
      {1000, kFallbackMs},
      {0xFFFFFFFFu, kFallbackMs},
  };
  for (const RateCase& c : cases) {
    simdesk::SetRefreshRate(0, c.hz);
    EXPECT_EQ(QueryFrameInterval(), c.expectedMs) << c.hz << " Hz";
  }
}

// A 144 Hz display, so the fallback differs from the value a successful query gives (at 60 Hz
// both are 8.333333333333334 ms).
TEST_F(FrameIntervalTest, EachFailedDesktopCallGivesTheFallbackAndTheNextCallRecovers) {
  const Call calls[] = {Call::GetCursorPos, Call::MonitorFromPoint, Call::GetMonitorInfoW,
                        Call::EnumDisplaySettingsW};
  simdesk::SetRefreshRate(0, 144);
  for (const Call call : calls) {
    SCOPED_TRACE(static_cast<int>(call));
    simdesk::FailCall(call, 2);
    EXPECT_EQ(QueryFrameInterval(), kFallbackMs);
    EXPECT_EQ(QueryFrameInterval(), kFallbackMs);
    EXPECT_EQ(QueryFrameInterval(), 1000.0 / 288.0);

    simdesk::FailCall(call, simdesk::kAlways);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(QueryFrameInterval(), kFallbackMs);
    simdesk::ClearFailures();
    EXPECT_EQ(QueryFrameInterval(), 1000.0 / 288.0);
  }
}

// Three side-by-side displays at different rates: the primary (100 Hz), one to its right
// (144 Hz) and one to its left at negative coordinates (250 Hz).
class FrameIntervalMonitorsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    simdesk::SetRefreshRate(0, 100);  // {0, 0, 1920, 1080}
    right_ = simdesk::AddMonitor({1920, 0, 3840, 1080}, 144);
    left_ = simdesk::AddMonitor({-1280, 0, 0, 1024}, 250);
  }
  int right_ = -1;
  int left_ = -1;
};

struct CursorCase {
  desk::LONG x;
  desk::LONG y;
  double expectedMs;
};

TEST_F(FrameIntervalMonitorsTest, FollowsTheMonitorUnderTheCursor) {
  const CursorCase cases[] = {
      {0, 0, 5.0},
      {1919, 1079, 5.0},
      {1920, 0, 1000.0 / 288.0},
      {3839, 1079, 1000.0 / 288.0},
      {-1, 0, 2.0},
      {-1280, 1023, 2.0},
      // Outside every monitor: the primary's rate.
      {-1281, 0, 5.0},
      {-1, 1024, 5.0},
      {3840, 0, 5.0},
      {100, -1, 5.0},
      {100000, 100000, 5.0},
  };
  for (const CursorCase& c : cases) {
    simdesk::SetCursor(c.x, c.y);
    EXPECT_EQ(QueryFrameInterval(), c.expectedMs) << "cursor (" << c.x << ", " << c.y << ")";
  }
}

TEST_F(FrameIntervalMonitorsTest, ReadsTheRateAnewOnEveryCall) {
  simdesk::SetCursor(2000, 500);
  EXPECT_EQ(QueryFrameInterval(), 1000.0 / 288.0);
  simdesk::SetRefreshRate(right_, 60);
  EXPECT_EQ(QueryFrameInterval(), 8.333333333333334);
  simdesk::SetCursor(-500, 500);
  EXPECT_EQ(QueryFrameInterval(), 2.0);
  simdesk::SetRefreshRate(left_, 48);
  EXPECT_EQ(QueryFrameInterval(), 1000.0 / 96.0);
  simdesk::SetCursor(500, 500);
  EXPECT_EQ(QueryFrameInterval(), 5.0);
}

// The rate of the monitor under the cursor decides alone: an unusable rate there gives the
// fallback, not the rate of the primary or of another monitor.
TEST_F(FrameIntervalMonitorsTest, AnUnusableRateUnderTheCursorGivesTheFallback) {
  for (const desk::DWORD hz : {0u, 23u, 481u}) {
    simdesk::SetRefreshRate(right_, hz);
    simdesk::SetCursor(2000, 500);
    EXPECT_EQ(QueryFrameInterval(), kFallbackMs) << hz << " Hz";
    simdesk::SetCursor(500, 500);
    EXPECT_EQ(QueryFrameInterval(), 5.0) << hz << " Hz";
  }
}

}  // namespace
}  // namespace quorvel::test
