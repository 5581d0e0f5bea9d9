#include "engine_fixture.h"

#include "platform/precise_sleep.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

namespace quorvel::test {
namespace {

using desk::kSpinBelowNs;

constexpr std::int64_t kUs = 1'000;
constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kYieldStepNs = 1 * kUs;  // the fake clock's advance per yield
constexpr std::int64_t kBusyLimitNs = 100 * kUs + kYieldStepNs;

// A timer model: how far the fake clock moves during wait(ns), given the clock when it starts.
using Timer = std::int64_t (*)(std::int64_t nowNs, std::int64_t ns, std::mt19937_64& rng);

std::int64_t Exact(std::int64_t, std::int64_t ns, std::mt19937_64&) {
  return ns;
}

// Every wait ends on the next tick of a 15.6 ms system timer.
constexpr std::int64_t kCoarseGridNs = 15'600'000;
std::int64_t CoarseGrid(std::int64_t nowNs, std::int64_t ns, std::mt19937_64&) {
  const std::int64_t end = (nowNs + ns + kCoarseGridNs - 1) / kCoarseGridNs * kCoarseGridNs;
  return end - nowNs;
}

// Ends 0.35 ms early; a wait that short ends after half its time.
std::int64_t EarlyFixed(std::int64_t, std::int64_t ns, std::mt19937_64&) {
  return std::max(ns - 350 * kUs, ns / 2);
}

// Ends early by a random amount of up to half the wait.
std::int64_t EarlyRandom(std::int64_t, std::int64_t ns, std::mt19937_64& rng) {
  return ns - std::uniform_int_distribution<std::int64_t>(0, ns / 2)(rng);
}

constexpr std::int64_t kLateNs = 800 * kUs;
std::int64_t Late(std::int64_t, std::int64_t ns, std::mt19937_64&) {
  return ns + kLateNs;
}

// Half the waits, at random, return at once; the others are exact.
std::int64_t AtOnceOrExact(std::int64_t, std::int64_t ns, std::mt19937_64& rng) {
  return (rng() & 1u) != 0 ? 0 : ns;
}

// Half the waits, at random, return at once; the others end early by up to half the wait.
std::int64_t AtOnceOrEarly(std::int64_t nowNs, std::int64_t ns, std::mt19937_64& rng) {
  return (rng() & 1u) != 0 ? 0 : EarlyRandom(nowNs, ns, rng);
}

// What one sleep did, as the fake clock saw it.
struct Trace {
  std::int64_t endNs = 0;          // the clock as SleepUntilWith returned
  std::int64_t lastReadingNs = 0;  // the last now() result
  int readingsAtOrAfterDeadline = 0;
  int waits = 0;
  int yields = 0;
  std::int64_t busyNs = 0;  // clock advance spent in yield calls
  // Waits not asked for exactly the time left less the margin as it stood, or for 0.1 ms or
  // less.
  int badWaits = 0;
};

// Guards against a sleeper that never returns: the fake clock gives up after this many calls.
constexpr int kCallLimit = 1'000'000;

// One sleep from `startNs` to `deadlineNs` on the fake clock, `margin` learning as it goes.
Trace Sleep(std::int64_t startNs, std::int64_t deadlineNs, Timer timer, std::mt19937_64& rng,
            desk::WakeMargin& margin) {
  Trace trace;
  std::int64_t clock = startNs;
  auto now = [&] {
    if (clock >= deadlineNs) ++trace.readingsAtOrAfterDeadline;
    trace.lastReadingNs = clock;
    return clock;
  };
  auto wait = [&](std::int64_t ns) {
    if (++trace.waits > kCallLimit) throw std::runtime_error("the sleeper never returned");
    if (ns <= kSpinBelowNs || ns != deadlineNs - trace.lastReadingNs - margin.marginNs)
      ++trace.badWaits;
    clock += timer(clock, ns, rng);
  };
  auto yield = [&] {
    if (++trace.yields > kCallLimit) throw std::runtime_error("the sleeper never returned");
    clock += kYieldStepNs;
    trace.busyNs += kYieldStepNs;
  };
  desk::SleepUntilWith(deadlineNs, margin, now, wait, yield);
  trace.endNs = clock;
  return trace;
}

// The same with a sleeper that has learned nothing yet: no margin.
Trace Sleep(std::int64_t startNs, std::int64_t deadlineNs, Timer timer, std::mt19937_64& rng) {
  desk::WakeMargin fresh{};
  return Sleep(startNs, deadlineNs, timer, rng, fresh);
}

TEST(PreciseSleepTest, ADeadlineAlreadyReachedReturnsAfterOneReading) {
  constexpr std::int64_t kStart = 5 * kMs;
  const std::int64_t deadlines[] = {kStart, kStart - 1, 0, -kMs,
                                    std::numeric_limits<std::int64_t>::min()};
  std::mt19937_64 rng(1);
  for (const std::int64_t deadline : deadlines) {
    const Trace t = Sleep(kStart, deadline, Exact, rng);
    EXPECT_EQ(t.readingsAtOrAfterDeadline, 1) << deadline;
    EXPECT_EQ(t.waits, 0) << deadline;
    EXPECT_EQ(t.yields, 0) << deadline;
    EXPECT_EQ(t.endNs, kStart) << deadline;
  }
}

struct ShortCase {
  std::int64_t remainingNs;
  int waits;   // with an exact timer
  int yields;  // at kYieldStepNs each
};

// 0.1 ms or less is yielded away; anything longer is waited for.
TEST(PreciseSleepTest, TheLastTenthOfAMillisecondIsYieldedAndNoMore) {
  const ShortCase cases[] = {
      {1, 0, 1},
      {999, 0, 1},
      {1'000, 0, 1},
      {1'001, 0, 2},
      {57'300, 0, 58},
      {kSpinBelowNs - 1, 0, 100},
      {kSpinBelowNs, 0, 100},
      {kSpinBelowNs + 1, 1, 0},
      {350 * kUs, 1, 0},
  };
  constexpr std::int64_t kStart = 123 * kMs + 456;
  std::mt19937_64 rng(2);
  for (const ShortCase& c : cases) {
    SCOPED_TRACE(c.remainingNs);
    const Trace t = Sleep(kStart, kStart + c.remainingNs, Exact, rng);
    EXPECT_EQ(t.waits, c.waits);
    EXPECT_EQ(t.yields, c.yields);
    EXPECT_EQ(t.badWaits, 0);
    EXPECT_EQ(t.readingsAtOrAfterDeadline, 1);
    EXPECT_GE(t.endNs, kStart + c.remainingNs);
    EXPECT_LT(t.endNs, kStart + c.remainingNs + kYieldStepNs);
  }
}

TEST(PreciseSleepTest, AnExactTimerEndsTheSleepAtTheDeadlineWithOneWait) {
  std::mt19937_64 rng(3);
  const std::int64_t durations[] = {kSpinBelowNs + 1, 1 * kMs, 8'333'333, 20 * kMs, 1'000 * kMs};
  for (const std::int64_t duration : durations) {
    SCOPED_TRACE(duration);
    const Trace t = Sleep(kMs, kMs + duration, Exact, rng);
    EXPECT_EQ(t.endNs, kMs + duration);
    EXPECT_EQ(t.waits, 1);
    EXPECT_EQ(t.yields, 0);
    EXPECT_EQ(t.readingsAtOrAfterDeadline, 1);
  }
}

struct TimerCase {
  const char* name;
  Timer timer;
  std::int64_t maxOvershootNs;  // how far past the deadline the sleep may end, exclusive
};

// For every timer and many deadlines, one sleeper learning throughout as the frame thread does:
// the sleep never ends before the deadline, ends at the first clock reading at or after it,
// asks each wait for exactly the time left less the margin, spends at most the margin plus
// 0.1 ms (plus one yield step) yielding, and overshoots no more than the timer itself does.
TEST(PreciseSleepTest, EveryTimerEndsTheSleepAtOrJustAfterTheDeadline) {
  const TimerCase timers[] = {
      {"exact", Exact, kYieldStepNs},
      {"coarse 15.6 ms grid", CoarseGrid, kCoarseGridNs},
      {"0.35 ms early", EarlyFixed, kYieldStepNs},
      {"early by up to half", EarlyRandom, kYieldStepNs},
      {"0.8 ms late", Late, kLateNs + 1},
      {"at once or exact", AtOnceOrExact, kYieldStepNs},
      {"at once or early", AtOnceOrEarly, kYieldStepNs},
  };
  const std::int64_t fixedDurations[] = {0,
                                         1,
                                         kSpinBelowNs,
                                         kSpinBelowNs + 1,
                                         350 * kUs,
                                         350 * kUs + 1,
                                         700 * kUs,
                                         kLateNs,
                                         1 * kMs,
                                         2 * kMs,
                                         8'333'333,
                                         kCoarseGridNs - 1,
                                         kCoarseGridNs,
                                         kCoarseGridNs + 1,
                                         20 * kMs,
                                         100 * kMs};
  for (const TimerCase& tc : timers) {
    SCOPED_TRACE(tc.name);
    std::mt19937_64 rng(0x5eed);
    std::uniform_int_distribution<std::int64_t> startOf(0, 1'000 * kMs);
    std::uniform_int_distribution<std::int64_t> durationOf(0, 40 * kMs);
    std::vector<std::int64_t> durations(std::begin(fixedDurations), std::end(fixedDurations));
    for (int i = 0; i < 300; ++i) durations.push_back(durationOf(rng));

    int failures = 0;
    desk::WakeMargin margin{};
    for (const std::int64_t duration : durations) {
      const std::int64_t start = startOf(rng);
      const std::int64_t deadline = start + duration;
      const std::int64_t busyLimit = margin.marginNs + kBusyLimitNs;
      const Trace t = Sleep(start, deadline, tc.timer, rng, margin);
      const bool ok = t.endNs >= deadline && t.lastReadingNs >= deadline &&
                      t.readingsAtOrAfterDeadline == 1 && t.badWaits == 0 &&
                      t.busyNs <= busyLimit && t.endNs - deadline < tc.maxOvershootNs &&
                      margin.marginNs <= desk::kMaxMarginNs;
      if (!ok && ++failures <= 5) {
        ADD_FAILURE() << "start " << start << ", duration " << duration << ": ended "
                      << t.endNs - deadline << " ns after the deadline, last reading "
                      << t.lastReadingNs - deadline << " ns after it, "
                      << t.readingsAtOrAfterDeadline << " readings at or after it, " << t.waits
                      << " waits (" << t.badWaits << " not for the time left), " << t.yields
                      << " yields, " << t.busyNs << " ns yielding, margin now " << margin.marginNs;
      }
    }
    EXPECT_EQ(failures, 0);
  }
}

// --- The learned margin --------------------------------------------------------------------

struct LearnCase {
  const char* name;
  std::vector<std::int64_t> lateness;  // the waits' lateness, oldest first
  std::int64_t marginNs;
};

std::vector<std::int64_t> Repeat(int count, std::int64_t ns, std::vector<std::int64_t> then = {}) {
  std::vector<std::int64_t> out(static_cast<std::size_t>(count), ns);
  out.insert(out.end(), then.begin(), then.end());
  return out;
}

// The margin is the fourth largest lateness of the last 64 waits less the 0.3 ms allowance: a
// few stray late wakes leave it alone, lateness within the allowance costs nothing, and it
// follows the timer both ways within one window.
TEST(WakeMarginTest, IsTheFourthLargestLatenessOfTheLast64WaitsLessTheAllowance) {
  constexpr std::int64_t kLate = 1'200 * kUs;
  constexpr std::int64_t kAllowance = desk::kLateAllowanceNs;
  static_assert(kAllowance == 300 * kUs);
  const LearnCase cases[] = {
      {"NothingYet", {}, 0},
      {"WithinTheAllowance", Repeat(64, kAllowance), 0},
      {"JustBeyondIt", Repeat(64, kAllowance + 1), 1},
      {"SteadyLateness", Repeat(64, kLate), kLate - kAllowance},
      {"ThreeStrayWakesAreIgnored", Repeat(3, 50 * kMs, Repeat(61, 0)), 0},
      {"FourAreNot", Repeat(4, kLate, Repeat(60, 0)), kLate - kAllowance},
      {"TheFourthLargestCounts",
       {3 * kMs, 900 * kUs, 800 * kUs, 700 * kUs, 600 * kUs, 0},
       700 * kUs - kAllowance},
      {"AnEarlyEndCountsAsOnTime", Repeat(64, -3 * kMs), 0},
      {"HeldAtTwoMilliseconds", Repeat(64, 10 * kMs), desk::kMaxMarginNs},
      {"ForgottenAfterAWindow", Repeat(64, kLate, Repeat(61, 0)), 0},
      {"NotBefore", Repeat(64, kLate, Repeat(60, 0)), kLate - kAllowance},
      {"RisesWithinFourWaits", Repeat(64, 0, Repeat(4, kLate)), kLate - kAllowance},
  };
  for (const LearnCase& c : cases) {
    SCOPED_TRACE(c.name);
    desk::WakeMargin m{};
    for (const std::int64_t late : c.lateness) desk::LearnLateness(m, late);
    EXPECT_EQ(m.marginNs, c.marginNs);
  }
}

// A timer that wakes `lateness` after every due time, as a granular one can.
template <std::int64_t kLatenessNs>
std::int64_t LateBy(std::int64_t, std::int64_t ns, std::mt19937_64&) {
  return ns + kLatenessNs;
}

// Late by 0.3 to 1.5 ms, evenly: a timer that wakes on whole milliseconds plus a remainder.
std::int64_t LateUpTo1500Us(std::int64_t, std::int64_t ns, std::mt19937_64& rng) {
  return ns + std::uniform_int_distribution<std::int64_t>(300 * kUs, 1'500 * kUs)(rng);
}

struct FrameSleepCase {
  const char* name;
  Timer timer;
  std::int64_t startsAtMostNs;    // after the deadline, once learned
  std::int64_t meanBusyAtMostNs;  // yielding, per sleep, once learned
  std::int64_t marginNs;          // once learned
};

// Frame after frame of 8.333 ms (a little work each, then the sleep to the next absolute
// deadline): once the sleeper has seen a window of its timer's waits, a frame starts within the
// allowance after its deadline, and the yielding it costs is what its timer's spread calls for:
// none where the timer is within the allowance.
TEST(WakeMarginTest, FramesStartWithinTheAllowanceOfTheirDeadlineOnceLearned) {
  constexpr std::int64_t kAllowance = desk::kLateAllowanceNs;
  const FrameSleepCase cases[] = {
      {"Exact", Exact, kYieldStepNs, 0, 0},
      {"LateBy200Us", LateBy<200 * kUs>, 200 * kUs + 1, 0, 0},
      {"LateBy1200Us", LateBy<1'200 * kUs>, kAllowance + 1, 0, 1'200 * kUs - kAllowance},
      // The allowance, plus what the estimate misses of the top: the fourth largest of 64
      // evenly spread values lies about 1/16 of the spread below it, now and then 1/5. The
      // yielding: the margin (about 1.1 ms) less the lateness, where that is positive, on
      // average about 0.3 ms.
      {"LateBy300To1500Us", LateUpTo1500Us, kAllowance + 250 * kUs, 350 * kUs, -1},
  };
  constexpr std::int64_t kFrameNs = 8'333'333;
  constexpr std::int64_t kWorkNs = 150 * kUs;
  constexpr int kLearning = desk::kLatenessWindow;
  constexpr int kFrames = 2'000;
  for (const FrameSleepCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 rng(11);
    desk::WakeMargin margin{};
    std::int64_t deadline = 0;
    std::int64_t frameStart = 0;
    std::int64_t latest = 0;
    std::int64_t busy = 0;
    for (int frame = 0; frame < kLearning + kFrames; ++frame) {
      deadline += kFrameNs;
      const Trace t = Sleep(frameStart + kWorkNs, deadline, c.timer, rng, margin);
      ASSERT_GE(t.endNs, deadline);
      ASSERT_LE(margin.marginNs, desk::kMaxMarginNs);
      frameStart = t.endNs;
      if (frame < kLearning) continue;
      latest = std::max(latest, t.endNs - deadline);
      busy += t.busyNs;
      if (c.marginNs >= 0) {
        ASSERT_EQ(margin.marginNs, c.marginNs);
      }
    }
    EXPECT_LE(latest, c.startsAtMostNs);
    EXPECT_LE(busy / kFrames, c.meanBusyAtMostNs) << "yielding per frame, ns";
  }
}

}  // namespace
}  // namespace quorvel::test
