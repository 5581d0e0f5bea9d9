// PushScrollEvent from one and from eight host threads, with the engine stopped: nothing drains
// the ring, so after 255 pushes every push drops the oldest event, in constant time.
//
// Its floor is what any push must do at least: the push's own platform reads (the counter, then
// the Ctrl and Shift key states) on the simulated desktop, and one event copied into a static
// array under a bare std::mutex.
#include "bench_support.h"

#include "intake/wheel_event.h"
#include "platform/desktop.h"
#include "platform/sim_desktop.h"
#include "quorvel/quorvel.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <mutex>

namespace quorvel::bench {
namespace {

// Any value will do: the push stores the handle without looking at it.
desk::HWND const kPushWindow = reinterpret_cast<desk::HWND>(std::uintptr_t{0x10010});
constexpr std::int32_t kPushX = 960;
constexpr std::int32_t kPushY = 540;

void SetUpPush(const benchmark::State&) {
  ResetEngineAndDesktop();
}

// Pushes per second over all threads; its inverse, the wall time per push with every thread
// pushing at once; and the wall time between two pushes of one thread.
void CountPushes(benchmark::State& state) {
  using benchmark::Counter;
  const auto pushes = static_cast<double>(state.iterations());
  state.counters["pushes"] = Counter(pushes, Counter::kIsRate);
  state.counters["wall_per_push"] = Counter(pushes, Counter::kIsRate | Counter::kInvert);
  state.counters["thread_per_push"] =
      Counter(pushes, Counter::kIsRate | Counter::kAvgThreads | Counter::kInvert);
}

void BM_PushScrollEvent(benchmark::State& state) {
  void* const window = kPushWindow;
  for (auto _ : state) PushScrollEvent(120, window, kPushX, kPushY, 0);
  CountPushes(state);
  state.SetLabel("exported push");
}

// The floor's ring stand-in: guarded by its own mutex, shared by every thread like queueLock.
std::mutex gFloorLock;
std::array<WheelEvent, 256> gFloorEntries{};
std::uint32_t gFloorHead = 0;

void BM_PushScrollEvent_Floor(benchmark::State& state) {
  for (auto _ : state) {
    desk::LONGLONG tick = 0;
    desk::QueryPerformanceCounter(&tick);
    std::uint16_t keys = 0;
    if ((static_cast<std::uint16_t>(desk::GetAsyncKeyState(desk::VK_CONTROL)) & 0x8000u) != 0)
      keys |= desk::MK_CONTROL;
    if ((static_cast<std::uint16_t>(desk::GetAsyncKeyState(desk::VK_SHIFT)) & 0x8000u) != 0)
      keys |= desk::MK_SHIFT;
    const WheelEvent event{120, tick, kPushWindow, kPushX, kPushY, keys, 0};
    {
      std::lock_guard lock(gFloorLock);
      WheelEvent& slot = gFloorEntries[gFloorHead];
      slot = event;
      gFloorHead = (gFloorHead + 1) & 255u;
      benchmark::DoNotOptimize(slot);
    }
  }
  CountPushes(state);
  state.SetLabel("floor: 1 counter + 2 key reads, mutex, 1 event copy");
}

// Registered one thread count at a time, so that each floor is listed next to its push. The
// single-thread pair carries the tight ratio goal: five repetitions, reported by their median,
// keep one disturbed repetition from deciding it.
BENCHMARK(BM_PushScrollEvent)
    ->Setup(SetUpPush)
    ->Threads(1)
    ->UseRealTime()
    ->Repetitions(5)
    ->DisplayAggregatesOnly();
BENCHMARK(BM_PushScrollEvent_Floor)
    ->Setup(SetUpPush)
    ->Threads(1)
    ->UseRealTime()
    ->Repetitions(5)
    ->DisplayAggregatesOnly();
BENCHMARK(BM_PushScrollEvent)->Setup(SetUpPush)->Threads(8)->UseRealTime();
BENCHMARK(BM_PushScrollEvent_Floor)->Setup(SetUpPush)->Threads(8)->UseRealTime();

}  // namespace
}  // namespace quorvel::bench
