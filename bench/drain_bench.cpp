// The frame thread's drain of a full ring: 255 queued events copied out under queueLock.
//
// A drain leaves the ring's entries in place and only moves its tail, so putting the two indices
// back refills the ring with the same 255 events in constant time. BM_Drain255 times that refill
// and the drain together, BM_Drain255_Refill the refill alone; the summary reports the
// difference. BM_Drain255_Manual refills with 255 ordinary pushes instead, the ring wrapping
// around as in use, and times only the drain.
//
// Its floor: 255 events copied between two plain arrays under a bare std::mutex; for the drain
// timed alone, the same timed the same way, after the 255 events were written.
#include "bench_support.h"

#include "engine/engine_state.h"
#include "intake/event_ring.h"
#include "platform/sim_desktop.h"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace quorvel::bench {
namespace {

constexpr std::int32_t kFullRing = kRingCapacity - 1;  // 255 events

desk::HWND const kDrainWindow = reinterpret_cast<desk::HWND>(std::uintptr_t{0x10010});

void QueueFullRing(std::int64_t firstTick) {
  for (std::int32_t i = 0; i < kFullRing; ++i)
    Enqueue(Engine().queue, MakeEvent(120, firstTick + i, kDrainWindow, 960, 540));
}

// The ring as QueueFullRing leaves it after a Clear: entries 0 to 254 queued.
void RestoreFullRing() {
  EventQueue& queue = Engine().queue;
  std::lock_guard lock(queue.queueLock);
  queue.ring.tail = 0;
  queue.ring.head = kFullRing;
}

void CountEvents(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kFullRing);
}

void BM_Drain255(benchmark::State& state) {
  ResetEngineAndDesktop();
  QueueFullRing(simdesk::Counter());
  EventBatch batch;
  batch.count = 0;
  std::int64_t drained = 0;
  for (auto _ : state) {
    RestoreFullRing();
    drained += DrainInto(Engine().queue, batch);
  }
  if (drained != state.iterations() * kFullRing) state.SkipWithError("a drain came out short");
  CountEvents(state);
  state.SetLabel("index refill + DrainInto of 255");
}

void BM_Drain255_Refill(benchmark::State& state) {
  ResetEngineAndDesktop();
  QueueFullRing(simdesk::Counter());
  for (auto _ : state) RestoreFullRing();
  state.SetLabel("index refill only");
}

std::mutex gFloorLock;
std::array<WheelEvent, kRingCapacity> gFloorSource{};
EventBatch gFloorBatch{};

// The floor's drain: the 255 source events copied into the batch under a bare mutex.
void CopyUnderFloorLock() {
  std::lock_guard lock(gFloorLock);
  for (std::size_t i = 0; i < static_cast<std::size_t>(kFullRing); ++i)
    gFloorBatch.events[i] = gFloorSource[i];
  gFloorBatch.count = kFullRing;
  benchmark::DoNotOptimize(gFloorBatch.events.data());
  benchmark::ClobberMemory();
}

void BM_Drain255_Floor(benchmark::State& state) {
  for (std::size_t i = 0; i < gFloorSource.size(); ++i)
    gFloorSource[i] = MakeEvent(120, static_cast<std::int64_t>(i), kDrainWindow, 960, 540);
  for (auto _ : state) CopyUnderFloorLock();
  CountEvents(state);
  state.SetLabel("floor: mutex + 255 plain event copies");
}

void BM_Drain255_Manual(benchmark::State& state) {
  ResetEngineAndDesktop();
  EventBatch batch;
  batch.count = 0;
  std::int64_t tick = simdesk::Counter();
  std::int64_t drained = 0;
  for (auto _ : state) {
    QueueFullRing(tick);
    tick += kFullRing;
    const auto start = std::chrono::steady_clock::now();
    drained += DrainInto(Engine().queue, batch);
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  if (drained != state.iterations() * kFullRing) state.SkipWithError("a drain came out short");
  CountEvents(state);
  state.SetLabel("DrainInto of 255 pushed events, timed alone");
}

// The floor of BM_Drain255_Manual, timed the same way: the 255 events written into the source
// array first (untimed, as the pushes write the ring), then the copy under the mutex alone.
void BM_Drain255_Floor_Manual(benchmark::State& state) {
  std::int64_t tick = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < static_cast<std::size_t>(kFullRing); ++i)
      gFloorSource[i] = MakeEvent(120, tick++, kDrainWindow, 960, 540);
    benchmark::ClobberMemory();
    const auto start = std::chrono::steady_clock::now();
    CopyUnderFloorLock();
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  CountEvents(state);
  state.SetLabel("floor: 255 events written, then mutex + 255 plain copies, timed alone");
}

BENCHMARK(BM_Drain255);
BENCHMARK(BM_Drain255_Refill);
BENCHMARK(BM_Drain255_Floor);
BENCHMARK(BM_Drain255_Manual)->UseManualTime();
BENCHMARK(BM_Drain255_Floor_Manual)->UseManualTime();

}  // namespace
}  // namespace quorvel::bench
