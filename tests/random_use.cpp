// quorvel_random_use: the five exported functions under random use, on the simulated desktop,
// for a bounded time. Built for every native preset; scripts/test.sh runs it under
// AddressSanitizer + UndefinedBehaviorSanitizer and under ThreadSanitizer.
//
// Each round, from its seed: a desktop (one or two monitors at rates that include refused ones,
// windows of ordinary and injecting classes, children, windows that refuse posts), the virtual
// clock or the real one, and the engine started. Three host threads then make a fixed number of
// random calls each: pushes to live, destroyed, null and made-up windows with extreme deltas,
// positions and axis values; SetScrollPhysics with NaN, infinities, denormals and values far
// out of range; clears; windows destroyed and made; the cursor moved, a display's rate changed,
// single desktop calls made to fail; on the virtual clock, time moved on (stalls included).
// Meanwhile the controlling thread stops and starts the engine (a start that cannot make its
// thread included), the only thread that does, as the header asks.
//
// Checked as it goes, on every record the desktop receives: at most one record per window and
// axis in one frame, none above 1200 units, none of 0 units, the time of each record not before
// the one before it, no record once a stop has returned, only the key bits and the marker the
// engine may set. Checked at each round's end: every motion ends (on the virtual clock, the
// engine parks within the longest glide the physics allows after the last push; on the real
// clock, a clear quiets it within one frame and it parks); a lone notch delivers its whole
// distance (the distance scale times 120, less a fraction below one unit) to its window and to
// no other; and the physics values in force always lie within their limits.
//
// A seed replays the round's calls on each thread, though not the threads' interleaving. A
// failing round prints its seed, and --keep-failures appends it to the regressions file, which
// every later run replays first.
#include "engine/engine_state.h"
#include "intake/event_ring.h"
#include "motion/physics.h"
#include "platform/sim_desktop.h"
#include "quorvel/quorvel.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace desk = quorvel::desk;
namespace simdesk = quorvel::simdesk;
using simdesk::Call;
using Clock = std::chrono::steady_clock;

constexpr int kHostThreads = 3;
constexpr std::int32_t kMaxFrameAmount = 1200;
constexpr double kLn6000 = 8.699514748210191;  // ln(36000 / 6)
// The longest a motion may last after its last event: the longest glide time constant the
// physics allows, (1 + momentum 4) x smoothing 400 ms, run down from the pending limit, with
// the hold before the glide and a margin; the same bound as the motion model's random test.
constexpr double kMotionBoundMs = 3400.0 + 2000.0 * (kLn6000 + 1.0) * 1.5;
// A lone notch on the real clock is judged only when no gap of its output came near the stall
// rule's 250 ms (a machine that stalled the frame thread that long resets the motion).
constexpr std::int64_t kJudgedGapNs = 200'000'000;
// Real time a round may wait for the engine before it counts as hung.
constexpr auto kHangGuard = std::chrono::seconds(60);

// --- Checking every record the desktop receives --------------------------------------------

struct Checker {
  std::mutex lock;
  bool stopped = false;  // a stop has returned and no start has come since
  std::int64_t lastAtNs = std::numeric_limits<std::int64_t>::min();
  std::map<std::pair<desk::HWND, bool>, int> lastPauses;  // window and axis: the last frame
  int latestPauses = 0;                                   // of the latest record
  int quietAfterPauses = -1;  // >= 0: a record of a frame after this one is a fault
  // The lone notch's window: what it received, and whether anything went elsewhere.
  desk::HWND watched = nullptr;
  std::int64_t watchedTotal = 0;
  std::int64_t watchedLastNs = 0;
  std::int64_t watchedMaxGapNs = 0;
  int elsewhere = 0;
  // Coverage.
  std::uint64_t posted = 0, injected = 0, capped = 0;
  std::string failure;  // the first fault seen

  void Fail(const std::string& what) {
    if (failure.empty()) failure = what;
  }
};

std::string HandleText(desk::HWND window) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", static_cast<void*>(window));
  return text;
}

// The desktop's output hook: on the frame thread, with the desktop's lock held.
void CheckOutput(void* context, const simdesk::SentOutput& out) {
  Checker& c = *static_cast<Checker*>(context);
  std::lock_guard lock(c.lock);
  desk::HWND window = nullptr;
  bool horizontal = false;
  std::int32_t amount = 0;
  std::int64_t atNs = 0;
  if (out.injected) {
    const desk::INPUT& in = out.input->record;
    window = out.input->meantFor;
    horizontal = in.mi.dwFlags == desk::MOUSEEVENTF_HWHEEL;
    amount = static_cast<std::int32_t>(in.mi.mouseData);
    atNs = out.input->atNs;
    ++c.injected;
    if (in.type != desk::INPUT_MOUSE ||
        (in.mi.dwFlags != desk::MOUSEEVENTF_WHEEL && in.mi.dwFlags != desk::MOUSEEVENTF_HWHEEL))
      c.Fail("an injected record that is no wheel input");
    if (in.mi.dwExtraInfo != QUORVEL_INJECTED_INPUT_MARKER)
      c.Fail("an injected record without the marker");
  } else {
    const simdesk::PostedMessage& m = *out.posted;
    window = m.window;
    horizontal = m.message == desk::WM_MOUSEHWHEEL;
    amount = static_cast<std::int16_t>(static_cast<std::uint16_t>(m.wParam >> 16));
    atNs = m.atNs;
    ++c.posted;
    if (m.message != desk::WM_MOUSEWHEEL && m.message != desk::WM_MOUSEHWHEEL)
      c.Fail("a posted message that is no wheel message");
    if ((m.wParam & 0xFFFFu & ~desk::WPARAM{desk::MK_CONTROL | desk::MK_SHIFT}) != 0)
      c.Fail("a posted message with key bits beyond Ctrl and Shift");
  }
  const auto where = [&] {
    return " (window " + HandleText(window) + (horizontal ? ", h" : ", v") + ", frame " +
           std::to_string(out.pauses) + ")";
  };
  if (c.stopped) c.Fail("a record after StopSmoothScroll returned" + where());
  if (amount == 0) c.Fail("a record of 0 units" + where());
  if (amount > kMaxFrameAmount || amount < -kMaxFrameAmount)
    c.Fail("a record of " + std::to_string(amount) + " units" + where());
  if (amount == kMaxFrameAmount || amount == -kMaxFrameAmount) ++c.capped;
  if (atNs < c.lastAtNs)
    c.Fail("time ran backwards: a record at " + std::to_string(atNs) + " ns after one at " +
           std::to_string(c.lastAtNs) + " ns" + where());
  c.lastAtNs = std::max(c.lastAtNs, atNs);
  const auto [slot, fresh] = c.lastPauses.try_emplace({window, horizontal}, out.pauses);
  if (!fresh && slot->second == out.pauses) c.Fail("two records in one frame" + where());
  slot->second = out.pauses;
  c.latestPauses = out.pauses;
  if (c.quietAfterPauses >= 0 && out.pauses > c.quietAfterPauses)
    c.Fail("a record in a frame after a clear with nothing queued and nothing moving" + where());
  if (c.watched != nullptr) {
    if (window != c.watched) {
      ++c.elsewhere;
    } else {
      if (c.watchedLastNs != 0)
        c.watchedMaxGapNs = std::max(c.watchedMaxGapNs, atNs - c.watchedLastNs);
      c.watchedLastNs = atNs;
      c.watchedTotal += amount;
    }
  }
}

// --- Random values ------------------------------------------------------------------------

using Rng = std::mt19937_64;

template <typename T, std::size_t N>
T Pick(Rng& rng, const std::array<T, N>& values) {
  return values[std::uniform_int_distribution<std::size_t>(0, N - 1)(rng)];
}

bool Chance(Rng& rng, double p) {
  return std::uniform_real_distribution<double>(0.0, 1.0)(rng) < p;
}

std::int32_t Delta(Rng& rng) {
  static constexpr std::array<std::int32_t, 16> kDeltas = {120,
                                                           -120,
                                                           120,
                                                           -120,
                                                           240,
                                                           -360,
                                                           1,
                                                           -1,
                                                           119,
                                                           -121,
                                                           1200,
                                                           -1200,
                                                           0,
                                                           std::numeric_limits<std::int32_t>::max(),
                                                           std::numeric_limits<std::int32_t>::min(),
                                                           120000};
  if (Chance(rng, 0.1)) return static_cast<std::int32_t>(rng());
  return Pick(rng, kDeltas);
}

std::int32_t Coordinate(Rng& rng) {
  static constexpr std::array<std::int32_t, 12> kEdges = {std::numeric_limits<std::int32_t>::min(),
                                                          std::numeric_limits<std::int32_t>::max(),
                                                          -1,
                                                          0,
                                                          1919,
                                                          1920,
                                                          3839,
                                                          3840,
                                                          1079,
                                                          1080,
                                                          -32768,
                                                          32767};
  if (Chance(rng, 0.1)) return Pick(rng, kEdges);
  return std::uniform_int_distribution<std::int32_t>(-200, 4000)(rng);
}

std::int32_t Axis(Rng& rng) {
  static constexpr std::array<std::int32_t, 8> kAxes = {
      0, 1, 0, 1, 0, 2, -1, std::numeric_limits<std::int32_t>::min()};
  return Pick(rng, kAxes);
}

double PhysicsValue(Rng& rng, const quorvel::PhysicsLimits& limits) {
  const std::array<double, 14> odd = {std::numeric_limits<double>::quiet_NaN(),
                                      -std::numeric_limits<double>::quiet_NaN(),
                                      std::numeric_limits<double>::infinity(),
                                      -std::numeric_limits<double>::infinity(),
                                      std::numeric_limits<double>::denorm_min(),
                                      -std::numeric_limits<double>::denorm_min(),
                                      std::numeric_limits<double>::min() / 4.0,
                                      0.0,
                                      -0.0,
                                      1e308,
                                      -1e308,
                                      limits.lower,
                                      limits.upper,
                                      limits.defaultValue};
  if (Chance(rng, 0.5)) return Pick(rng, odd);
  return std::uniform_real_distribution<double>(limits.lower, limits.upper)(rng);
}

bool WithinLimits(double value, const quorvel::PhysicsLimits& limits) {
  return value >= limits.lower && value <= limits.upper;  // false for NaN
}

// --- One round -------------------------------------------------------------------------------

struct Totals {
  std::uint64_t rounds = 0, calls = 0, pushes = 0, starts = 0, failedStarts = 0, stops = 0;
  std::uint64_t posted = 0, injected = 0, capped = 0, parks = 0, virtualRounds = 0;
  std::uint64_t notchesJudged = 0, notchesSkipped = 0;
};

// The round's windows, shared by its host threads.
struct Windows {
  std::mutex lock;
  std::vector<desk::HWND> live;
  std::vector<desk::HWND> dead;

  desk::HWND Any(Rng& rng) {
    std::lock_guard guard(lock);
    const int kind = std::uniform_int_distribution<int>(0, 19)(rng);
    if (kind < 14 && !live.empty())
      return live[std::uniform_int_distribution<std::size_t>(0, live.size() - 1)(rng)];
    if (kind < 17 && !dead.empty())
      return dead[std::uniform_int_distribution<std::size_t>(0, dead.size() - 1)(rng)];
    if (kind == 17) return nullptr;
    if (kind == 18) return reinterpret_cast<desk::HWND>(std::uintptr_t{1});
    return reinterpret_cast<desk::HWND>(static_cast<std::uintptr_t>(rng()));
  }
};

desk::HWND MakeWindow(Rng& rng, Windows& windows) {
  static constexpr std::array<const char16_t*, 8> kClasses = {u"QuorvelSimWindow",
                                                              u"QuorvelSimWindow",
                                                              u"Edit",
                                                              u"#32768",
                                                              u"ApplicationFrameWindow",
                                                              u"Windows.UI.Core.CoreWindow",
                                                              u"InputSiteWindowClass",
                                                              u"Microsoft.UI.Content.Bridge"};
  simdesk::WindowShape shape;
  shape.className = Pick(rng, kClasses);
  if (Chance(rng, 0.4)) {
    const desk::LONG left = std::uniform_int_distribution<desk::LONG>(0, 3000)(rng);
    const desk::LONG top = std::uniform_int_distribution<desk::LONG>(0, 900)(rng);
    shape.rect = {left, top, left + std::uniform_int_distribution<desk::LONG>(1, 900)(rng),
                  top + std::uniform_int_distribution<desk::LONG>(1, 600)(rng)};
  }
  shape.refusesPosts = Chance(rng, 0.1);
  // The parent is chosen under the lock that destroying threads take too: a parent destroyed
  // meanwhile would abort the desktop.
  std::lock_guard guard(windows.lock);
  if (!windows.live.empty() && Chance(rng, 0.3)) {
    const desk::HWND parent =
        windows.live[std::uniform_int_distribution<std::size_t>(0, windows.live.size() - 1)(rng)];
    if (simdesk::IsLive(parent)) shape.parent = parent;
  }
  const desk::HWND window = simdesk::CreateSimWindow(shape);
  windows.live.push_back(window);
  return window;
}

void DestroyOne(Rng& rng, Windows& windows) {
  std::lock_guard guard(windows.lock);
  if (windows.live.size() < 2) return;
  const std::size_t i = std::uniform_int_distribution<std::size_t>(0, windows.live.size() - 1)(rng);
  simdesk::DestroySimWindow(windows.live[i]);
  // Its children went with it.
  for (std::size_t j = 0; j < windows.live.size();) {
    if (simdesk::IsLive(windows.live[j])) {
      ++j;
      continue;
    }
    windows.dead.push_back(windows.live[j]);
    windows.live.erase(windows.live.begin() + static_cast<std::ptrdiff_t>(j));
  }
}

struct RoundSetup {
  bool virtualClock;
  int opsPerThread;
};

// One host thread's calls.
void HostThread(std::uint64_t seed, const RoundSetup& setup, Windows& windows,
                std::atomic<std::uint64_t>& calls, std::atomic<std::uint64_t>& pushes,
                std::atomic<std::int64_t>& lastPushNs, std::atomic<bool>& physicsOutOfLimits) {
  Rng rng(seed);
  static constexpr std::array<Call, 10> kFailing = {
      Call::GetCursorPos,    Call::WindowFromPoint,     Call::GetAncestor, Call::IsWindow,
      Call::GetClassNameW,   Call::PostMessageW,        Call::SendInput,   Call::MonitorFromPoint,
      Call::GetMonitorInfoW, Call::EnumDisplaySettingsW};
  static constexpr std::array<desk::DWORD, 8> kRates = {60, 144, 250, 480, 24, 0, 1000, 75};
  for (int op = 0; op < setup.opsPerThread; ++op) {
    const int kind = std::uniform_int_distribution<int>(0, 99)(rng);
    if (kind < 62) {
      // Often a burst of notches at one place, as a spinning wheel gives them; half the time
      // with the cursor there and to the window under it, as a host's wheel hook sees them.
      std::int32_t x = Coordinate(rng);
      std::int32_t y = Coordinate(rng);
      desk::HWND window = windows.Any(rng);
      if (Chance(rng, 0.5)) {
        const desk::POINT cursor = simdesk::Cursor();
        x = cursor.x;
        y = cursor.y;
        if (Chance(rng, 0.7)) window = desk::WindowFromPoint(cursor);
      }
      const std::int32_t axis = Axis(rng);
      const int burst = Chance(rng, 0.3) ? std::uniform_int_distribution<int>(2, 40)(rng) : 1;
      for (int i = 0; i < burst; ++i) {
        PushScrollEvent(Chance(rng, 0.7) ? 120 : Delta(rng), window, x, y, axis);
        pushes.fetch_add(1);
      }
      const std::int64_t now = simdesk::NowNs();
      std::int64_t seen = lastPushNs.load();
      while (seen < now && !lastPushNs.compare_exchange_weak(seen, now)) {
      }
    } else if (kind < 70) {
      SetScrollPhysics(PhysicsValue(rng, quorvel::kDistanceScaleLimits),
                       PhysicsValue(rng, quorvel::kSmoothingMsLimits),
                       PhysicsValue(rng, quorvel::kAccelerationGainLimits),
                       PhysicsValue(rng, quorvel::kMomentumGainLimits));
      const quorvel::ScrollPhysics& p = quorvel::gEngine.physics;
      if (!WithinLimits(p.distanceScale.load(), quorvel::kDistanceScaleLimits) ||
          !WithinLimits(p.smoothingMs.load(), quorvel::kSmoothingMsLimits) ||
          !WithinLimits(p.accelerationGain.load(), quorvel::kAccelerationGainLimits) ||
          !WithinLimits(p.momentumGain.load(), quorvel::kMomentumGainLimits))
        physicsOutOfLimits.store(true);
    } else if (kind < 74) {
      ClearScrollVelocity();
    } else if (kind < 77) {
      MakeWindow(rng, windows);
    } else if (kind < 80) {
      DestroyOne(rng, windows);
    } else if (kind < 88) {
      // Mostly a small move, as a hand makes; now and then a jump.
      const desk::POINT at = simdesk::Cursor();
      const std::int32_t step = std::uniform_int_distribution<std::int32_t>(-160, 160)(rng);
      const auto near = [](desk::LONG v) { return v > -10'000 && v < 10'000; };
      if (Chance(rng, 0.7) && near(at.x) && near(at.y))
        simdesk::SetCursor(at.x + step, at.y - step / 2);
      else
        simdesk::SetCursor(std::uniform_int_distribution<desk::LONG>(0, 3839)(rng),
                           std::uniform_int_distribution<desk::LONG>(0, 1079)(rng));
    } else if (kind < 90) {
      simdesk::SetRefreshRate(Chance(rng, 0.7) ? 0 : 1, Pick(rng, kRates));
    } else if (kind < 93) {
      simdesk::FailCall(Pick(rng, kFailing), std::uniform_int_distribution<int>(1, 3)(rng));
    } else if (setup.virtualClock) {
      // Time moves on: mostly less than a frame, now and then a stall of the frame thread.
      const std::int64_t ms = Chance(rng, 0.1) ? std::uniform_int_distribution<int>(200, 3000)(rng)
                                               : std::uniform_int_distribution<int>(0, 8)(rng);
      simdesk::AdvanceNs(ms * 1'000'000 + std::uniform_int_distribution<int>(0, 999'999)(rng));
    } else {
      std::this_thread::sleep_for(
          std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(rng)));
    }
    calls.fetch_add(1);
    if (!setup.virtualClock && Chance(rng, 0.3))
      std::this_thread::sleep_for(
          std::chrono::microseconds(std::uniform_int_distribution<int>(0, 400)(rng)));
  }
}

bool Parked() {
  quorvel::EventQueue& queue = quorvel::gEngine.queue;
  std::lock_guard lock(queue.queueLock);
  return queue.parked;
}

int Pauses() {
  return simdesk::SleepCount() + simdesk::ParkCount();
}

// Waits until `done()` holds; false once the hang guard has passed.
template <typename Done>
bool WaitFor(Done done) {
  const auto giveUp = Clock::now() + kHangGuard;
  while (!done()) {
    if (Clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

class Round {
 public:
  Round(std::uint64_t seed, Totals& totals) : seed_(seed), rng_(seed), totals_(totals) {}

  // The round's fault, or empty.
  std::string Run() {
    SetUpDesktop();
    Start();
    Chaos();
    if (failure_.empty()) MotionEnds();
    if (failure_.empty()) LoneNotch();
    Stop();
    {
      std::lock_guard lock(checker_.lock);
      if (failure_.empty() && !checker_.failure.empty()) failure_ = checker_.failure;
      totals_.posted += checker_.posted;
      totals_.injected += checker_.injected;
      totals_.capped += checker_.capped;
    }
    totals_.parks += static_cast<std::uint64_t>(simdesk::ParkCount());
    simdesk::SetOutputHook(nullptr, nullptr);
    simdesk::Reset();
    ++totals_.rounds;
    return failure_;
  }

 private:
  void Fail(const std::string& what) {
    if (failure_.empty()) failure_ = what;
  }

  void SetUpDesktop() {
    simdesk::Reset();
    static constexpr std::array<desk::DWORD, 7> kRates = {60, 60, 144, 250, 480, 0, 1000};
    setup_.virtualClock = Chance(rng_, 0.5);
    setup_.opsPerThread = setup_.virtualClock ? std::uniform_int_distribution<int>(200, 1500)(rng_)
                                              : std::uniform_int_distribution<int>(100, 600)(rng_);
    if (setup_.virtualClock) ++totals_.virtualRounds;
    simdesk::SetClockMode(setup_.virtualClock ? simdesk::ClockMode::kVirtual
                                              : simdesk::ClockMode::kReal);
    simdesk::SetRefreshRate(0, Pick(rng_, kRates));
    simdesk::AddMonitor({1920, 0, 3840, 1080}, Pick(rng_, kRates));
    simdesk::SetHighResolutionTimer(Chance(rng_, 0.7));
    simdesk::SetCursor(Coordinate(rng_), Coordinate(rng_));
    simdesk::SetOutputRecording(false);
    simdesk::SetOutputHook(CheckOutput, &checker_);
    const int count = std::uniform_int_distribution<int>(3, 12)(rng_);
    for (int i = 0; i < count; ++i) MakeWindow(rng_, windows_);
    SetScrollPhysics(QUORVEL_DISTANCE_SCALE_DEFAULT, QUORVEL_SMOOTHING_MS_DEFAULT,
                     QUORVEL_ACCELERATION_GAIN_DEFAULT, QUORVEL_MOMENTUM_GAIN_DEFAULT);
  }

  void Start() {
    {
      std::lock_guard lock(checker_.lock);
      checker_.stopped = false;
    }
    StartSmoothScroll();
    ++totals_.starts;
  }

  void Stop() {
    StopSmoothScroll();
    ++totals_.stops;
    std::lock_guard lock(checker_.lock);
    checker_.stopped = true;
  }

  // The host threads' calls, with stops and starts from this, the controlling thread.
  void Chaos() {
    std::atomic<std::uint64_t> calls{0};
    std::atomic<std::uint64_t> pushes{0};
    std::atomic<bool> outOfLimits{false};
    std::atomic<int> running{kHostThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kHostThreads; ++t) {
      const std::uint64_t threadSeed =
          seed_ * std::uint64_t{0x9E3779B97F4A7C15} + static_cast<std::uint64_t>(t);
      threads.emplace_back([&, threadSeed] {
        HostThread(threadSeed, setup_, windows_, calls, pushes, lastPushNs_, outOfLimits);
        running.fetch_sub(1);
      });
    }
    while (running.load() > 0) {
      std::this_thread::sleep_for(
          std::chrono::microseconds(std::uniform_int_distribution<int>(100, 20000)(rng_)));
      if (!Chance(rng_, 0.25)) continue;
      Stop();
      // Calls while stopped deliver nothing, now or after the next start.
      if (Chance(rng_, 0.5)) PushScrollEvent(120, windows_.Any(rng_), 10, 10, 0);
      std::this_thread::sleep_for(
          std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(rng_)));
      if (Chance(rng_, 0.1)) {
        simdesk::FailCall(Call::StartThread, 1);
        ++totals_.failedStarts;
      }
      Start();
    }
    for (std::thread& t : threads) t.join();
    totals_.calls += calls.load();
    totals_.pushes += pushes.load();
    if (outOfLimits.load()) Fail("a physics value in force outside its limits");
    simdesk::ClearFailures();
    // A start that could not make its thread: a stop clears the way for the next one.
    if (quorvel::gEngine.frameThread == nullptr) {
      Stop();
      Start();
    }
  }

  // Every motion ends: on the virtual clock by itself, within the longest glide after the last
  // push; on the real clock, where that could take half a minute, a clear ends it at once.
  void MotionEnds() {
    if (setup_.virtualClock) {
      if (!WaitFor(Parked)) {
        Fail("the engine never parked after the last push: a motion that does not end");
        return;
      }
      const double sinceMs = static_cast<double>(simdesk::NowNs() - lastPushNs_.load()) / 1e6;
      if (sinceMs > kMotionBoundMs)
        Fail("the last motion ended " + std::to_string(sinceMs) + " ms after the last push");
      return;
    }
    // Events drained by the frame under way when a clear comes start afresh: a frame later, a
    // second clear finds nothing left to start.
    ClearScrollVelocity();
    const int afterFirst = Pauses();
    if (!WaitFor([&] { return Pauses() > afterFirst || Parked(); })) {
      Fail("the frame thread never finished its frame after a clear");
      return;
    }
    ClearScrollVelocity();
    // Read before the checker's lock is taken: the desktop's output hook takes the two the
    // other way round.
    const int afterSecond = Pauses();
    {
      std::lock_guard lock(checker_.lock);
      checker_.quietAfterPauses = afterSecond;
    }
    if (!WaitFor(Parked)) Fail("the engine never parked after a clear");
    std::lock_guard lock(checker_.lock);
    checker_.quietAfterPauses = -1;
  }

  // One notch at rest, to a fresh posting window: its whole distance arrives, there and
  // nowhere else.
  void LoneNotch() {
    ClearScrollVelocity();
    if (!WaitFor(Parked)) {
      Fail("the engine never parked before the lone notch");
      return;
    }
    // On the real clock a short time constant keeps the motion brief.
    SetScrollPhysics(PhysicsValue(rng_, quorvel::kDistanceScaleLimits),
                     setup_.virtualClock ? PhysicsValue(rng_, quorvel::kSmoothingMsLimits)
                                         : std::uniform_real_distribution<double>(10.0, 70.0)(rng_),
                     PhysicsValue(rng_, quorvel::kAccelerationGainLimits),
                     PhysicsValue(rng_, quorvel::kMomentumGainLimits));
    simdesk::WindowShape shape;
    shape.className = u"QuorvelSimWindow";
    const desk::HWND window = simdesk::CreateSimWindow(shape);
    const std::int32_t delta = Chance(rng_, 0.5) ? 120 : -120;
    const std::int32_t axis = Chance(rng_, 0.3) ? 1 : 0;
    const double distanceScale = quorvel::gEngine.physics.distanceScale.load();
    const std::int64_t pushedNs = simdesk::NowNs();
    {
      std::lock_guard lock(checker_.lock);
      checker_.watched = window;
      checker_.watchedLastNs = pushedNs;
    }
    // Parked now: the push ends the park, and the next one begins once the motion has ended.
    const int parksBefore = simdesk::ParkCount();
    PushScrollEvent(delta, window, Coordinate(rng_), Coordinate(rng_), axis);
    if (!WaitFor([&] { return simdesk::ParkCount() > parksBefore && Parked(); })) {
      Fail("the engine never parked after a lone notch");
      return;
    }
    std::lock_guard lock(checker_.lock);
    const double expected = (delta / 120.0) * 120.0 * distanceScale;
    const double missing = expected - static_cast<double>(checker_.watchedTotal);
    if (!setup_.virtualClock && checker_.watchedMaxGapNs > kJudgedGapNs) {
      ++totals_.notchesSkipped;
    } else {
      ++totals_.notchesJudged;
      if (!(std::fabs(missing) < 1.0))
        Fail("a lone notch of " + std::to_string(delta) + " at distance scale " +
             std::to_string(distanceScale) + " delivered " + std::to_string(checker_.watchedTotal) +
             " of " + std::to_string(expected) + " units");
    }
    if (checker_.elsewhere != 0)
      Fail("a lone notch's motion went to " + std::to_string(checker_.elsewhere) +
           " records of another window");
    checker_.watched = nullptr;
  }

  std::uint64_t seed_;
  Rng rng_;
  Totals& totals_;
  RoundSetup setup_{};
  Windows windows_;
  Checker checker_;
  std::atomic<std::int64_t> lastPushNs_{0};
  std::string failure_;
};

// --- The program -----------------------------------------------------------------------------

constexpr char kUsage[] =
    "usage: quorvel_random_use [--seconds S] [--first-seed N] [--regressions FILE]\n"
    "                          [--keep-failures FILE] [--seed N]\n"
    "\n"
    "Drives Quorvel's five exported functions at random from several threads on the simulated\n"
    "desktop and checks every record the windows receive (at most 1200 units a frame, never 0,\n"
    "time never backwards, nothing after a stop) and, after each round, that every motion ends\n"
    "and that a lone notch delivers its whole distance.\n"
    "\n"
    "  --seconds S            run new rounds for S seconds (default 10), after the regressions\n"
    "  --first-seed N         the first new round's seed (default: taken from the clock; each\n"
    "                         later round takes the next number)\n"
    "  --regressions FILE     replay the seeds in FILE first (one a line; # starts a comment)\n"
    "  --keep-failures FILE   append a failing round's seed to FILE\n"
    "  --seed N               run round N alone (replays its calls, not the threads' timing)\n"
    "  --help                 this text\n"
    "\n"
    "Exit status: 0 when every round passed, 1 when one failed, 2 for bad arguments.\n";

bool ParseNumber(const char* text, std::uint64_t& value) {
  if (text == nullptr || *text == '\0' || *text == '-') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long parsed = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0') return false;
  value = parsed;
  return true;
}

bool ReadSeeds(const std::string& path, std::vector<std::uint64_t>& seeds) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "quorvel_random_use: cannot read %s\n", path.c_str());
    return false;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    line.erase(0, line.find_first_not_of(" \t\r"));
    line.erase(line.find_last_not_of(" \t\r") + 1);
    if (line.empty()) continue;
    std::uint64_t seed = 0;
    if (!ParseNumber(line.c_str(), seed)) {
      std::fprintf(stderr, "quorvel_random_use: %s:%d: not a seed: %s\n", path.c_str(), number,
                   line.c_str());
      return false;
    }
    seeds.push_back(seed);
  }
  return true;
}

// A round that never finishes: its seed is reported before the program ends.
std::atomic<std::uint64_t> gCurrentSeed{0};
std::atomic<std::int64_t> gRoundStartMs{0};
std::string gKeepFile;

void KeepSeed(std::uint64_t seed) {
  std::printf("replay with: quorvel_random_use --seed %llu\n",
              static_cast<unsigned long long>(seed));
  if (gKeepFile.empty()) return;
  std::ofstream out(gKeepFile, std::ios::app);
  out << seed << '\n';
  std::printf("seed %llu added to %s: keep it there as a regression case\n",
              static_cast<unsigned long long>(seed), gKeepFile.c_str());
}

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
      .count();
}

int RunRound(std::uint64_t seed, Totals& totals) {
  gCurrentSeed.store(seed);
  gRoundStartMs.store(NowMs());
  const std::string failure = Round(seed, totals).Run();
  gRoundStartMs.store(0);
  if (failure.empty()) return 0;
  std::printf("quorvel_random_use: round %llu FAILED: %s\n", static_cast<unsigned long long>(seed),
              failure.c_str());
  KeepSeed(seed);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10.0;
  std::uint64_t firstSeed = static_cast<std::uint64_t>(NowMs()) * 1000u;
  bool one = false;
  std::uint64_t oneSeed = 0;
  std::vector<std::uint64_t> regressions;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    std::uint64_t number = 0;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (value == nullptr) {
      std::fprintf(stderr, "quorvel_random_use: %s needs a value (or unknown option)\n%s",
                   arg.c_str(), kUsage);
      return 2;
    }
    ++i;
    if (arg == "--seconds") {
      char* end = nullptr;
      seconds = std::strtod(value, &end);
      if (*end != '\0' || !(seconds >= 0.0 && seconds <= 86400.0)) {
        std::fprintf(stderr, "quorvel_random_use: --seconds takes 0 to 86400, not %s\n", value);
        return 2;
      }
    } else if (arg == "--first-seed" && ParseNumber(value, number)) {
      firstSeed = number;
    } else if (arg == "--seed" && ParseNumber(value, number)) {
      one = true;
      oneSeed = number;
    } else if (arg == "--regressions") {
      if (!ReadSeeds(value, regressions)) return 2;
    } else if (arg == "--keep-failures") {
      gKeepFile = value;
    } else {
      std::fprintf(stderr, "quorvel_random_use: bad option or value: %s %s\n%s", arg.c_str(), value,
                   kUsage);
      return 2;
    }
  }

  // A hung round ends the program with its seed reported.
  std::thread([] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      const std::int64_t started = gRoundStartMs.load();
      if (started != 0 && NowMs() - started > 300'000) {
        std::printf("quorvel_random_use: round %llu hung for 5 minutes\n",
                    static_cast<unsigned long long>(gCurrentSeed.load()));
        KeepSeed(gCurrentSeed.load());
        std::fflush(stdout);
        std::_Exit(1);
      }
    }
  }).detach();

  Totals totals;
  const auto start = Clock::now();
  if (one) return RunRound(oneSeed, totals);
  for (const std::uint64_t seed : regressions)
    if (RunRound(seed, totals) != 0) return 1;
  const std::uint64_t replayed = totals.rounds;
  std::uint64_t seed = firstSeed;
  const auto budget = std::chrono::duration<double>(seconds);
  while (Clock::now() - start < budget) {
    if (RunRound(seed, totals) != 0) return 1;
    ++seed;
  }
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf(
      "quorvel_random_use: %llu rounds passed in %.1f s (%llu regressions replayed, new seeds "
      "%llu to %llu; %llu on the virtual clock)\n"
      "  %llu host calls (%llu pushes), %llu starts (%llu made to fail), %llu stops, %llu parks\n"
      "  %llu records posted, %llu injected, %llu of 1200 units; lone notches: %llu judged, "
      "%llu not judged (a stalled machine)\n",
      static_cast<unsigned long long>(totals.rounds), took,
      static_cast<unsigned long long>(replayed), static_cast<unsigned long long>(firstSeed),
      static_cast<unsigned long long>(seed == firstSeed ? seed : seed - 1),
      static_cast<unsigned long long>(totals.virtualRounds),
      static_cast<unsigned long long>(totals.calls), static_cast<unsigned long long>(totals.pushes),
      static_cast<unsigned long long>(totals.starts),
      static_cast<unsigned long long>(totals.failedStarts),
      static_cast<unsigned long long>(totals.stops), static_cast<unsigned long long>(totals.parks),
      static_cast<unsigned long long>(totals.posted),
      static_cast<unsigned long long>(totals.injected),
      static_cast<unsigned long long>(totals.capped),
      static_cast<unsigned long long>(totals.notchesJudged),
      static_cast<unsigned long long>(totals.notchesSkipped));
  return 0;
}
