// The engine on real threads: the frame loop in virtual time (deterministic, through the sleep
// hook) and in real time, pushes from several threads, clearing and stopping while running, a
// stress run for ThreadSanitizer, and processes that end while the engine runs.
#include "engine_fixture.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace quorvel::test {
namespace {

using namespace std::chrono_literals;

// Generous: a hang, not slowness, is what these guards catch.
constexpr auto kHangGuard = 20s;

// Stops the engine on another thread and fails the test if the stop does not return.
void StopWithinGuard() {
  auto stop = std::async(std::launch::async, [] { StopSmoothScroll(); });
  if (stop.wait_for(kHangGuard) != std::future_status::ready) {
    ADD_FAILURE() << "StopSmoothScroll did not return";
    std::abort();  // the engine is wedged: nothing later in this process can be trusted
  }
}

// The amounts each window received, by either route, in order.
std::map<desk::HWND, std::vector<std::int32_t>> OutputByWindow() {
  std::map<desk::HWND, std::vector<std::int32_t>> out;
  for (const auto& m : simdesk::Posted()) out[m.window].push_back(AmountOf(m));
  return out;
}

std::int64_t Sum(const std::vector<std::int32_t>& amounts) {
  std::int64_t total = 0;
  for (std::int32_t a : amounts) total += a;
  return total;
}

// --- Virtual time --------------------------------------------------------------------------------

struct ScriptedPush {
  double atMs;
  std::int32_t delta;
  desk::HWND window;
  std::int32_t x, y;
  std::int32_t horizontal;
  bool clear = false;  // instead of a push: ClearScrollVelocity, as a host thread could call it
};

// Plays pushes into the running engine on the virtual clock: each push happens with the clock at
// its time, before any frame that starts at or after it; the session ends at `endMs`.
class VirtualSession {
 public:
  static void Run(const std::vector<ScriptedPush>& script, double endMs) {
    script_ = &script;
    next_ = 0;
    endNs_ = static_cast<std::int64_t>(endMs * 1e6);
    {
      std::lock_guard lock(mutex_);
      done_ = false;
    }
    simdesk::SetSleepHook(Hook);
    simdesk::SetParkHook(Park);
    StartSmoothScroll();
    {
      std::unique_lock lock(mutex_);
      if (!doneSignal_.wait_for(lock, kHangGuard, [] { return done_; })) {
        ADD_FAILURE() << "the virtual session never reached its end";
        std::abort();
      }
    }
    StopWithinGuard();
    simdesk::SetSleepHook(nullptr);
    simdesk::SetParkHook(nullptr);
  }

 private:
  static std::int64_t Ns(double ms) { return static_cast<std::int64_t>(ms * 1e6 + 0.5); }

  // Performs every entry due at or before `ns`, each with the clock at its time.
  static void PlayUpTo(std::int64_t ns) {
    while (next_ < script_->size() && Ns((*script_)[next_].atMs) <= ns) {
      const ScriptedPush& p = (*script_)[next_++];
      simdesk::SetNowNs(Ns(p.atMs));
      if (p.clear) {
        ClearScrollVelocity();
        continue;
      }
      simdesk::SetCursor(p.x, p.y);
      PushScrollEvent(p.delta, p.window, p.x, p.y, p.horizontal);
    }
  }

  static void End() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    doneSignal_.notify_all();
    // Hold the frame thread here until the stop has been asked for, so that no frame runs past
    // the end whatever the controlling thread's timing.
    while (gEngine.running.load()) std::this_thread::yield();
  }

  static void Hook(std::int64_t deadlineNs) {
    PlayUpTo(deadlineNs);
    if (deadlineNs >= endNs_) End();
  }

  // The loop parks when nothing moves: the next push, at its own time, wakes it (a clear does
  // not); without one before the end, the session ends.
  static bool Park(std::int64_t) {
    std::size_t push = next_;
    while (push < script_->size() && (*script_)[push].clear) ++push;
    if (push == script_->size() || Ns((*script_)[push].atMs) >= endNs_) {
      PlayUpTo(endNs_ - 1);
      End();
      return true;
    }
    PlayUpTo(Ns((*script_)[push].atMs));
    return true;
  }

  static inline const std::vector<ScriptedPush>* script_ = nullptr;
  static inline std::size_t next_ = 0;
  static inline std::int64_t endNs_ = 0;
  static inline std::mutex mutex_;
  static inline std::condition_variable doneSignal_;
  static inline bool done_ = false;
};

std::vector<ScriptedPush> Spins(const std::vector<desk::HWND>& windows, int notches,
                                double spacingMs) {
  std::vector<ScriptedPush> script;
  for (int n = 0; n < notches; ++n) {
    for (std::size_t w = 0; w < windows.size(); ++w) {
      const auto offset = static_cast<double>(w) * 0.5;
      script.push_back({n * spacingMs + offset, w % 2 == 0 ? 120 : -120, windows[w],
                        static_cast<std::int32_t>(100 + 300 * w), 200, 0});
    }
  }
  return script;
}

using ThreadsTest = EngineTest;

TEST_F(ThreadsTest, TheFrameLoopInVirtualTimeIsDeterministic) {
  std::vector<std::vector<simdesk::PostedMessage>> runs;
  for (int run = 0; run < 2; ++run) {
    simdesk::Reset();
    ResetEngine();
    std::vector<desk::HWND> windows;
    for (int i = 0; i < 3; ++i) windows.push_back(simdesk::CreateSimWindow(u"Ordinary"));
    VirtualSession::Run(Spins(windows, 8, 20.0), 3000.0);
    runs.push_back(simdesk::Posted());
    ASSERT_FALSE(runs.back().empty());
  }
  ASSERT_EQ(runs[0].size(), runs[1].size());
  for (std::size_t i = 0; i < runs[0].size(); ++i) {
    EXPECT_EQ(runs[0][i].message, runs[1][i].message) << i;
    EXPECT_EQ(runs[0][i].wParam, runs[1][i].wParam) << i;
    EXPECT_EQ(runs[0][i].lParam, runs[1][i].lParam) << i;
  }
}

TEST_F(ThreadsTest, AVirtualSessionPacesAtTheDisplayRate) {
  const desk::HWND window = simdesk::CreateSimWindow(u"Ordinary");
  VirtualSession::Run({{0.0, 120, window, 10, 10, 0}}, 1000.0);
  // Frame 0 finds nothing and parks; the push at 0 ms wakes it, and from there frame k starts at
  // k x 8333333 ns, each ending in one sleep, until the frame after the last output retires the
  // slot and parks again.
  const std::vector<simdesk::PostedMessage> posted = simdesk::Posted();
  ASSERT_FALSE(posted.empty());
  for (std::size_t k = 0; k < posted.size(); ++k)
    EXPECT_EQ(posted[k].atNs, static_cast<std::int64_t>(k) * 8'333'333);
  EXPECT_EQ(simdesk::ParkCount(), 2);
  EXPECT_EQ(simdesk::SleepCount(), static_cast<int>(posted.size()));
  // One notch, less the fraction below one unit that retirement drops.
  EXPECT_GE(Sum(OutputByWindow()[window]), 779);
  EXPECT_LE(Sum(OutputByWindow()[window]), 780);
}

TEST_F(ThreadsTest, ClearWhileRunningEndsAllMotionAndTheEngineGoesOn) {
  const desk::HWND a = simdesk::CreateSimWindow(u"Ordinary");
  VirtualSession::Run({{0.0, 1200, a, 10, 10, 0}}, 2000.0);
  const std::int64_t whole = Sum(OutputByWindow()[a]);
  ASSERT_GT(whole, 7800);  // ten notches, accelerated

  simdesk::Reset();
  ResetEngine();
  const desk::HWND a2 = simdesk::CreateSimWindow(u"Ordinary");
  const desk::HWND b2 = simdesk::CreateSimWindow(u"Ordinary");
  VirtualSession::Run(
      {{0.0, 1200, a2, 10, 10, 0}, {30.0, 0, nullptr, 0, 0, 0, true}, {40.0, 120, b2, 10, 10, 0}},
      2000.0);
  auto out = OutputByWindow();
  EXPECT_GT(Sum(out[a2]), 0);
  EXPECT_LT(Sum(out[a2]), whole / 2);  // cut off 30 ms into its glide
  EXPECT_GE(Sum(out[b2]), 779);        // the engine went on running
  EXPECT_LE(Sum(out[b2]), 780);
}

// --- Real time -----------------------------------------------------------------------------------

class RealThreadsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    simdesk::SetClockMode(simdesk::ClockMode::kReal);
  }

  static bool Idle() { return !MotionInFlight(); }

  // Waits (bounded) until nothing is queued and no slot is active.
  static void WaitUntilIdle() {
    const auto giveUp = std::chrono::steady_clock::now() + kHangGuard;
    while (!Idle()) {
      ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "the engine never came to rest";
      std::this_thread::sleep_for(5ms);
    }
  }
};

TEST_F(RealThreadsTest, PushesFromSeveralThreadsDeliverWhatTheSameEventsDoInVirtualTime) {
  // Without acceleration or momentum every notch is worth exactly 780 units whatever its timing,
  // so each window's total is fixed by its events alone.
  SetScrollPhysics(6.5, 70.0, 0.0, 0.0);
  std::vector<desk::HWND> windows;
  for (int i = 0; i < 4; ++i) windows.push_back(simdesk::CreateSimWindow(u"Ordinary"));
  constexpr int kNotches = 12;

  StartSmoothScroll();
  std::vector<std::thread> pushers;
  for (std::size_t w = 0; w < windows.size(); ++w) {
    pushers.emplace_back([&windows, w] {
      for (int n = 0; n < kNotches; ++n) {
        PushScrollEvent(w % 2 == 0 ? 120 : -120, windows[w], static_cast<std::int32_t>(w * 300), 50,
                        0);
        std::this_thread::sleep_for(3ms);
      }
    });
  }
  for (std::thread& t : pushers) t.join();
  WaitUntilIdle();
  StopWithinGuard();
  auto real = OutputByWindow();

  simdesk::Reset();
  ResetEngine();
  SetScrollPhysics(6.5, 70.0, 0.0, 0.0);
  std::vector<desk::HWND> twins;
  for (int i = 0; i < 4; ++i) twins.push_back(simdesk::CreateSimWindow(u"Ordinary"));
  std::vector<ScriptedPush> script;
  for (int n = 0; n < kNotches; ++n) {
    for (std::size_t w = 0; w < twins.size(); ++w) {
      script.push_back(
          {n * 3.0, w % 2 == 0 ? 120 : -120, twins[w], static_cast<std::int32_t>(w * 300), 50, 0});
    }
  }
  VirtualSession::Run(script, 5000.0);
  auto virtualRun = OutputByWindow();

  for (std::size_t w = 0; w < windows.size(); ++w) {
    const std::int64_t expected = (w % 2 == 0 ? 1 : -1) * 780 * kNotches;
    const std::int64_t inVirtualTime = Sum(virtualRun[twins[w]]);
    const std::int64_t inRealTime = Sum(real[windows[w]]);
    // Equal, but for the fraction below one unit that a retiring slot drops.
    EXPECT_LE(std::llabs(inRealTime - inVirtualTime), 1) << "window " << w;
    EXPECT_LE(std::llabs(inRealTime - expected), 1) << "window " << w;
  }
}

TEST_F(RealThreadsTest, ClearWhileRunningStopsTheOutputAndTheEngineRunsOn) {
  const desk::HWND window = simdesk::CreateSimWindow(u"Ordinary");
  SetScrollPhysics(20.0, 400.0, 4.0, 4.0);  // a long glide
  StartSmoothScroll();
  for (int i = 0; i < 10; ++i) PushScrollEvent(1200, window, 10, 10, 0);
  // Wait until the glide is under way and the queue has been drained.
  const auto giveUp = std::chrono::steady_clock::now() + kHangGuard;
  while (simdesk::PostedCount() < 3) {
    ASSERT_LT(std::chrono::steady_clock::now(), giveUp);
    std::this_thread::sleep_for(1ms);
  }
  std::this_thread::sleep_for(20ms);
  ClearScrollVelocity();
  const std::uint64_t atClear = simdesk::PostedCount();
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(simdesk::PostedCount(), atClear);
  EXPECT_TRUE(gEngine.running.load());
  // And it still works.
  PushScrollEvent(120, window, 10, 10, 0);
  WaitUntilIdle();
  EXPECT_GT(simdesk::PostedCount(), atClear);
  StopWithinGuard();
}

TEST_F(RealThreadsTest, NothingIsDeliveredOnceAStopHasReturned) {
  const desk::HWND window = simdesk::CreateSimWindow(u"#32768");
  simdesk::SetCursor(10, 10);
  SetScrollPhysics(20.0, 400.0, 4.0, 4.0);
  StartSmoothScroll();
  for (int i = 0; i < 10; ++i) PushScrollEvent(1200, window, 10, 10, 0);
  std::this_thread::sleep_for(30ms);
  StopWithinGuard();
  const std::uint64_t atStop = simdesk::InjectedCount() + simdesk::PostedCount();
  EXPECT_GT(atStop, 0u);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(simdesk::InjectedCount() + simdesk::PostedCount(), atStop);
  EXPECT_EQ(gEngine.frameThread, nullptr);
}

TEST_F(RealThreadsTest, AStopRightAfterAStartReturns) {
  for (int i = 0; i < 50; ++i) {
    StartSmoothScroll();
    StopWithinGuard();
  }
  EXPECT_FALSE(gEngine.running.load());
}

// Eight threads push and tune, one clears, and the controlling thread starts and stops the
// engine in a loop. Bounded in count and in time; run under ThreadSanitizer by its preset.
// Waits (bounded) until the frame thread has parked `parks` times in all.
void WaitForParks(int parks) {
  const auto giveUp = std::chrono::steady_clock::now() + kHangGuard;
  while (simdesk::ParkCount() < parks) {
    ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "the frame thread never parked";
    std::this_thread::sleep_for(1ms);
  }
}

TEST_F(RealThreadsTest, AStopOfAParkedEngineReturnsAtOnce) {
  StartSmoothScroll();
  WaitForParks(1);
  std::this_thread::sleep_for(20ms);  // well into the park
  const auto start = std::chrono::steady_clock::now();
  StopWithinGuard();
  // A parked loop has no frame to finish: the stop needs no deadline, only the thread's end.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_FALSE(gEngine.running.load());
  EXPECT_EQ(gEngine.frameThread, nullptr);
}

// No push is lost to the park: pushes land at every moment around the frame that finds nothing
// left to do, some just before it decides to park, some just after. Every notch must arrive
// whole (no acceleration, no glide: 780 each, less the fraction below one unit that each
// retirement drops).
TEST_F(RealThreadsTest, APushRacingTheDecisionToParkIsAnswered) {
  SetScrollPhysics(6.5, 10.0, 0.0, 0.0);
  const desk::HWND window = simdesk::CreateSimWindow(u"Ordinary");
  StartSmoothScroll();
  std::mt19937 rng(7);
  constexpr int kPushes = 40;
  for (int i = 0; i < kPushes; ++i) {
    // A notch at smoothing 10 runs out within about 60 ms: the pushes fall before, around and
    // after its last frame.
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<int>(20'000, 90'000)(rng)));
    PushScrollEvent(120, window, 10, 10, 0);
  }
  WaitUntilIdle();
  StopWithinGuard();
  const std::int64_t total = Sum(OutputByWindow()[window]);
  EXPECT_LE(total, kPushes * 780);
  EXPECT_GE(total, kPushes * 780 - kPushes);
  EXPECT_GT(simdesk::ParkCount(), 1) << "the loop never parked between the notches";
}

TEST_F(RealThreadsTest, StressOfPushesPhysicsClearsAndRestarts) {
  std::vector<desk::HWND> windows;
  for (int i = 0; i < 8; ++i) {
    windows.push_back(simdesk::CreateSimWindow(i % 3 == 0 ? u"#32768" : u"Ordinary"));
  }
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t) {
    workers.emplace_back([&, t] {
      std::uint32_t x = 12345u + static_cast<std::uint32_t>(t);
      for (int i = 0; i < 20000 && !stop.load(); ++i) {
        x = x * 1664525u + 1013904223u;
        PushScrollEvent((x >> 8) % 2 == 0 ? 120 : -240, windows[(x >> 12) % windows.size()],
                        static_cast<std::int32_t>((x >> 4) % 1920), 300, (x >> 20) % 4 == 0);
        if (i % 64 == 0) SetScrollPhysics(1.0 + (x % 19), 10.0 + (x % 390), (x % 5), (x % 3));
        if (i % 16 == 0) std::this_thread::sleep_for(50us);
      }
    });
  }
  std::thread clearer([&] {
    while (!stop.load()) {
      ClearScrollVelocity();
      std::this_thread::sleep_for(2ms);
    }
  });
  const auto until = std::chrono::steady_clock::now() + 2s;
  for (int cycle = 0; cycle < 200 && std::chrono::steady_clock::now() < until; ++cycle) {
    StartSmoothScroll();
    std::this_thread::sleep_for(std::chrono::milliseconds(cycle % 7));
    StopWithinGuard();
  }
  stop = true;
  for (std::thread& t : workers) t.join();
  clearer.join();
  EXPECT_FALSE(gEngine.running.load());
  EXPECT_EQ(gEngine.frameThread, nullptr);
  for (const ScrollSlot& s : gEngine.motion.slots) {
    EXPECT_LE(std::fabs(s.pending), 36000.0);
    EXPECT_LT(std::fabs(s.carry), 1.0);
  }
}

// --- Ending the process while the engine runs ----------------------------------------------------

void StartAGlide() {
  simdesk::SetClockMode(simdesk::ClockMode::kReal);
  const desk::HWND window = simdesk::CreateSimWindow(u"Ordinary");
  SetScrollPhysics(20.0, 400.0, 4.0, 4.0);
  StartSmoothScroll();
  for (int i = 0; i < 20; ++i) PushScrollEvent(1200, window, 10, 10, 0);
  const auto giveUp = std::chrono::steady_clock::now() + kHangGuard;
  while (simdesk::PostedCount() < 2 && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(1ms);
}

using ExitWhileRunningDeathTest = EngineTest;

TEST_F(ExitWhileRunningDeathTest, ExitEndsWithTheProgramsOwnStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        StartAGlide();
        std::exit(7);
      },
      ::testing::ExitedWithCode(7), "");
}

TEST_F(ExitWhileRunningDeathTest, ExitWithStatusZeroIsNoFailure) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        StartAGlide();
        std::this_thread::sleep_for(20ms);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quorvel::test
