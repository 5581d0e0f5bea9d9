/*
 * Feeds made-up raw wheel events and tick counts to the hook watch and checks the verdict it gives
 * when a window closes, so no real hook or waiting is involved. OnRawWheel opens a window,
 * CloseWatchWindow judges it from the hook's last sightings, and NoteReinstall starts the gap that
 * the next reinstall has to wait for. They share one HookWatch, so the windows of a scenario build
 * on each other and their order matters.
 */
#include "host/hook_watch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace quorvel::host {
namespace {

// One window of raw wheel events: `raw` events from `atMs` on, the hook's last sighting of the
// wheel (and of a mouse move), and what the window's end must say. A kHookGone verdict is
// followed by a reinstall.
struct Window {
  std::uint32_t atMs;
  std::uint32_t raw;
  bool hookSawAny;
  std::uint32_t hookLastSeenMs;
  WatchVerdict expected;
  // Left empty by the scenarios without mouse moves, which makes {} mean that the hook saw none.
  HookSighting moves{};
};

struct Scenario {
  const char* name;
  std::vector<Window> windows;
};

const char* Name(WatchVerdict v) {
  switch (v) {
    case WatchVerdict::kHookAlive:
      return "alive";
    case WatchVerdict::kTooFew:
      return "too few";
    case WatchVerdict::kHookGone:
      return "gone";
    case WatchVerdict::kGoneWaiting:
      return "gone, waiting";
    case WatchVerdict::kWheelTakenAhead:
      return "wheel taken ahead";
  }
  return "?";
}

TEST(HookWatch, JudgesTheHookOverAWindowAndRateLimitsReinstalls) {
  using enum WatchVerdict;
  // 0x100 ms before the 32-bit tick count wraps: kNearWrap + 0x200 is 0x100, a smaller number but
  // a later time.
  constexpr std::uint32_t kNearWrap = 0xFFFFFF00u;
  // Reinstalls are noted at window ends, but each window ends kWatchWindowMs after its start, so
  // differences between starts equal those between ends. In the doubling scenario the second
  // reinstall comes one first gap after the first, so the next gap is two. The window 100 ms past
  // one gap must wait, and the one at exactly two gaps may reinstall.
  const Scenario scenarios[] = {
      {"the hook saw the notches as raw input reported them", {{1000, 3, true, 1010, kHookAlive}}},
      {"the hook saw the first notch a little before raw input did",
       {{1000, 3, true, 1000 - kHookLeadMs, kHookAlive}}},
      {"the hook's last sighting is older than the lead",
       {{10000, 3, true, 10000 - kHookLeadMs - 1, kHookGone}}},
      {"the hook never saw a wheel event", {{1000, kGoneAfterRawEvents, false, 0, kHookGone}}},
      {"one raw event alone judges nothing", {{1000, 1, false, 0, kTooFew}}},
      {"after a reinstall the next is held off for the gap, then allowed",
       {{1000, 3, false, 0, kHookGone},
        {2000, 3, false, 0, kGoneWaiting},
        {1000 + kFirstReinstallGapMs, 3, false, 0, kHookGone}}},
      {"reinstalls in quick succession double the gap",
       {{1000, 3, false, 0, kHookGone},
        {1000 + kFirstReinstallGapMs, 3, false, 0, kHookGone},
        {1000 + 2 * kFirstReinstallGapMs + 100, 3, false, 0, kGoneWaiting},
        {1000 + 3 * kFirstReinstallGapMs, 3, false, 0, kHookGone}}},
      {"a calm spell brings the first gap back",
       {{1000, 3, false, 0, kHookGone},
        {1000 + kFirstReinstallGapMs, 3, false, 0, kHookGone},
        {1000 + kFirstReinstallGapMs + kCalmMs, 3, false, 0, kHookGone},
        {1000 + 2 * kFirstReinstallGapMs + kCalmMs, 3, false, 0, kHookGone}}},
      {"a hook that works again after a reinstall",
       {{1000, 3, false, 0, kHookGone}, {3000, 3, true, 3005, kHookAlive}}},
      {"no wheel but a mouse move within the window: another hook keeps the wheel",
       {{1000, 3, false, 0, kWheelTakenAhead, {true, 1200}},
        {9000, 3, true, 1000, kWheelTakenAhead, {true, 9000 - kHookLeadMs}}}},
      {"a mouse move before the lead proves nothing",
       {{10000, 3, false, 0, kHookGone, {true, 10000 - kHookLeadMs - 1}}}},
      {"one raw event with moves judges nothing", {{1000, 1, false, 0, kTooFew, {true, 1100}}}},
      {"tick counts that wrap inside the window",
       {{kNearWrap, 3, true, kNearWrap + 0x200, kHookAlive},
        {kNearWrap, 3, true, kNearWrap - kHookLeadMs - 1, kHookGone}}},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    HookWatch watch;
    for (const Window& w : s.windows) {
      EXPECT_TRUE(OnRawWheel(watch, w.atMs)) << "the first raw event opens a window";
      for (std::uint32_t i = 1; i < w.raw; ++i) {
        EXPECT_FALSE(OnRawWheel(watch, w.atMs + i * 10)) << "later events join the open window";
      }
      const std::uint32_t end = w.atMs + kWatchWindowMs;
      const WatchVerdict verdict =
          CloseWatchWindow(watch, end, {w.hookSawAny, w.hookLastSeenMs}, w.moves);
      EXPECT_STREQ(Name(verdict), Name(w.expected)) << "window at " << w.atMs;
      EXPECT_FALSE(watch.open);
      // Only a kHookGone verdict leads to a reinstall. Noting one after kGoneWaiting as well would
      // move the start of the gap and break the later windows of the scenario.
      if (verdict == kHookGone) NoteReinstall(watch, end);
    }
  }
}

TEST(HookWatch, AWheelTakenAheadIsToldUntilTheHookSeesTheWheelAgain) {
  HookWatch watch;
  OnRawWheel(watch, 1000);
  OnRawWheel(watch, 1010);
  EXPECT_EQ(CloseWatchWindow(watch, 1600, {}, {true, 1300}), WatchVerdict::kWheelTakenAhead);
  EXPECT_TRUE(watch.wheelTakenAhead);
  OnRawWheel(watch, 5000);
  // The moves sighting of 1300 is long past by now, but with one raw event the window is not
  // judged at all, so the flag keeps its earlier value.
  EXPECT_EQ(CloseWatchWindow(watch, 5600, {}, {true, 1300}), WatchVerdict::kTooFew);
  EXPECT_TRUE(watch.wheelTakenAhead) << "one raw event says nothing new";
  OnRawWheel(watch, 8000);
  EXPECT_EQ(CloseWatchWindow(watch, 8600, {true, 8010}, {true, 8000}), WatchVerdict::kHookAlive);
  EXPECT_FALSE(watch.wheelTakenAhead);
}

TEST(HookWatch, TheGapNeverGrowsPastTheLongest) {
  HookWatch watch;
  std::uint32_t now = 0;
  // The calls come 1000 ms apart, far too close for a calm spell. Forty doublings would overflow
  // 32 bits, so the limit has to hold at each step and not just at the end.
  for (int i = 0; i < 40; ++i) {
    NoteReinstall(watch, now);
    now += 1000;
  }
  EXPECT_EQ(watch.reinstallGapMs, kLongestReinstallGapMs);
}

}  // namespace
}  // namespace quorvel::host
