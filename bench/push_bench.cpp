// PushScrollEvent from one and from eight host threads, with the engine stopped: nothing drains
// the ring, so after 255 pushes every push drops the oldest event, in constant time.
//
// Its floor is what any push must do at least: the push's own platform reads (the counter, then
// the Ctrl and Shift key states) on the simulated desktop, and one event copied into a static
// array under a bare std::mutex.
#include "bench_support.h"

#include "intake/event_ring.h"
#include "intake/wheel_event.h"
#include "platform/desktop.h"
#include "platform/sim_desktop.h"
#include "quorvel/quorvel.h"

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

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
    const WheelEvent event{120, tick, kPushWindow, kPushX, kPushY, keys, 0, EventMotion{}};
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

// A push that ends a park: the queue is marked parked and a thread waits for its wake signal,
// as the frame thread does; the timed push queues the event and gives the signal. Untimed
// around it, the waiter takes the signal, drains and parks again.
struct ParkedWaiter {
  EventQueue& queue = Engine().queue;
  std::atomic<bool> waiting{false};
  std::atomic<bool> quit{false};
  std::thread thread;

  ParkedWaiter()
      : thread([this] {
          EventBatch batch;
          batch.count = 0;
          while (!quit.load()) {
            if (!BeginPark(queue)) {
              DrainInto(queue, batch);
              continue;
            }
            waiting.store(true);
            desk::WaitForWake(queue.wake, 0);
            waiting.store(false);
            EndPark(queue);
          }
        }) {}

  // Until the waiter is parked and, after a moment, inside its wait.
  void AwaitPark() {
    while (!waiting.load()) std::this_thread::yield();
    const auto settle = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
    while (std::chrono::steady_clock::now() < settle) std::this_thread::yield();
  }

  ~ParkedWaiter() {
    quit.store(true);
    desk::Wake(queue.wake);
    thread.join();
  }
};

void BM_PushToParkedLoop(benchmark::State& state) {
  ResetEngineAndDesktop();
  simdesk::SetClockMode(simdesk::ClockMode::kReal);
  ParkedWaiter waiter;
  for (auto _ : state) {
    waiter.AwaitPark();
    const auto start = std::chrono::steady_clock::now();
    desk::LONGLONG tick = 0;
    desk::QueryPerformanceCounter(&tick);
    Enqueue(waiter.queue, MakeEvent(120, tick, kPushWindow, kPushX, kPushY));
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.SetLabel("push + wake signal to a parked thread, timed alone");
}

// Its floor: one event copied under a bare mutex and a bare condition variable notified, with a
// thread waiting on it.
struct BareWaiter {
  std::mutex lock;
  std::condition_variable woken;
  bool given = false;
  std::atomic<bool> waiting{false};
  std::atomic<bool> quit{false};
  std::thread thread;

  BareWaiter()
      : thread([this] {
          while (!quit.load()) {
            std::unique_lock hold(lock);
            waiting.store(true);
            woken.wait(hold, [this] { return given; });
            given = false;
            waiting.store(false);
          }
        }) {}

  ~BareWaiter() {
    quit.store(true);
    {
      std::lock_guard hold(lock);
      given = true;
    }
    woken.notify_one();
    thread.join();
  }
};

void BM_PushToParkedLoop_Floor(benchmark::State& state) {
  BareWaiter waiter;
  for (auto _ : state) {
    while (!waiter.waiting.load()) std::this_thread::yield();
    const auto settle = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
    while (std::chrono::steady_clock::now() < settle) std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    {
      std::lock_guard hold(gFloorLock);
      gFloorEntries[gFloorHead] =
          WheelEvent{120, 0, kPushWindow, kPushX, kPushY, 0, 0, EventMotion{}};
      gFloorHead = (gFloorHead + 1) & 255u;
    }
    {
      std::lock_guard hold(waiter.lock);
      waiter.given = true;
    }
    waiter.woken.notify_one();
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.SetLabel("floor: mutex + 1 event copy, condition variable notified to a waiter");
}

BENCHMARK(BM_PushToParkedLoop)->UseManualTime()->Iterations(20000);
BENCHMARK(BM_PushToParkedLoop_Floor)->UseManualTime()->Iterations(20000);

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
