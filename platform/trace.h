// The engine's own timings, kept only by a traced build (compiled with QUORVEL_TRACE=1: the
// Wine probe's QuorvelTraced.dll and the trace tests). In every other build each function here
// is empty and there is no storage: the marks cost nothing.
//
// What is kept (platform/trace_records.h): for each wake from rest, the moments from the
// waking push to the first frame's output; for each sleep of the frame thread, its deadline,
// its end, the margin it was armed with and its timer waits. The marks of a wake come from the
// pushing thread (Enqueue) and from the frame thread; everything else from the frame thread
// alone. Every field is an atomic value, so a reader may take the records at any time.
#pragma once

#include "platform/desktop.h"
#include "platform/trace_records.h"

#include <atomic>
#include <cstdint>
#include <cstring>

namespace quorvel::trace {

#if defined(QUORVEL_TRACE) && QUORVEL_TRACE
#define QUORVEL_TRACE_ON 1
#else
#define QUORVEL_TRACE_ON 0
#endif

#if QUORVEL_TRACE_ON
inline constexpr bool kOn = true;

struct Store {
  std::atomic<std::int64_t> wakes[kWakeCapacity][kWakeMarkCount + 1];
  std::atomic<std::int64_t> wakesClosed;  // the open record is wakes[wakesClosed % capacity]
  std::atomic<std::int64_t> wakesTaken;
  std::atomic<bool> inWakeFrame;  // the frame thread is between a wake and its first frame's end
  std::atomic<std::int64_t> sleeps[kSleepCapacity][4];
  std::atomic<std::int64_t> sleepsWritten;
  std::atomic<std::int64_t> sleepsTaken;
  std::atomic<std::int64_t> waits;  // timer waits of the sleep under way
};

inline Store gStore{};

inline std::int64_t Tick() {
  desk::LONGLONG tick = 0;
  desk::QueryPerformanceCounter(&tick);
  return tick;
}

inline std::atomic<std::int64_t>* OpenWake() {
  return gStore.wakes[gStore.wakesClosed.load() % kWakeCapacity];
}
#else
inline constexpr bool kOn = false;
#endif

// A push that ends a park: `pushed` is its event's tick; marks kSignalGiving now.
inline void MarkWakingPush([[maybe_unused]] std::int64_t pushed) {
#if QUORVEL_TRACE_ON
  std::atomic<std::int64_t>* record = OpenWake();
  record[kPushed].store(pushed);
  record[kSignalGiving].store(Tick());
#endif
}

// The same push, once it gave the signal.
inline void MarkSignalGiven() {
#if QUORVEL_TRACE_ON
  OpenWake()[kSignalGiven].store(Tick());
#endif
}

// The frame thread, woken by a push: opens the wake's frame.
inline void MarkWoken() {
#if QUORVEL_TRACE_ON
  OpenWake()[kWoken].store(Tick());
  gStore.inWakeFrame.store(true);
#endif
}

// One of the frame thread's marks of the wake (kTimerReady to kDerived), at `tick` (0: now);
// nothing outside the wake's frame.
inline void MarkWakeStep([[maybe_unused]] WakeMark mark, [[maybe_unused]] std::int64_t tick = 0) {
#if QUORVEL_TRACE_ON
  if (!gStore.inWakeFrame.load()) return;
  OpenWake()[mark].store(tick != 0 ? tick : Tick());
#endif
}

// How the wake's interval was chosen (a WakeInterval).
inline void MarkWakeInterval([[maybe_unused]] std::int64_t how) {
#if QUORVEL_TRACE_ON
  if (!gStore.inWakeFrame.load()) return;
  OpenWake()[kWakeMarkCount].store(how);
#endif
}

// A posted message went out: the first of the wake's frame is marked.
inline void MarkPost() {
#if QUORVEL_TRACE_ON
  if (!gStore.inWakeFrame.load()) return;
  std::atomic<std::int64_t>& first = OpenWake()[kFirstPost];
  if (first.load() == 0) first.store(Tick());
#endif
}

// The wake's frame is over: its record is closed and the next one cleared.
inline void CloseWake() {
#if QUORVEL_TRACE_ON
  if (!gStore.inWakeFrame.exchange(false)) return;
  const std::int64_t next = gStore.wakesClosed.load() + 1;
  for (std::atomic<std::int64_t>& field : gStore.wakes[next % kWakeCapacity]) field.store(0);
  gStore.wakesClosed.store(next);
#endif
}

// A timer wait of the frame thread's sleep.
inline void CountWait() {
#if QUORVEL_TRACE_ON
  gStore.waits.fetch_add(1);
#endif
}

// A sleep of the frame thread ended; the next one's waits count from 0.
inline void MarkSleep([[maybe_unused]] std::int64_t deadlineNs, [[maybe_unused]] std::int64_t endNs,
                      [[maybe_unused]] std::int64_t marginNs) {
#if QUORVEL_TRACE_ON
  const std::int64_t n = gStore.sleepsWritten.load();
  std::atomic<std::int64_t>* record = gStore.sleeps[n % kSleepCapacity];
  record[0].store(deadlineNs);
  record[1].store(endNs);
  record[2].store(marginNs);
  record[3].store(gStore.waits.exchange(0));
  gStore.sleepsWritten.store(n + 1);
#endif
}

// QuorvelTakeTrace's work: copies up to `capacity` records of `kind`, oldest first, into
// `out` and forgets them; returns how many. 0 in an untraced build.
inline int Take([[maybe_unused]] int kind, [[maybe_unused]] void* out,
                [[maybe_unused]] int capacity) {
#if QUORVEL_TRACE_ON
  if (out == nullptr || capacity <= 0) return 0;
  const bool wakes = kind == kWakes;
  if (!wakes && kind != kSleeps) return 0;
  const std::int64_t ringSize = wakes ? kWakeCapacity : kSleepCapacity;
  std::atomic<std::int64_t>& takenCount = wakes ? gStore.wakesTaken : gStore.sleepsTaken;
  const std::int64_t written = wakes ? gStore.wakesClosed.load() : gStore.sleepsWritten.load();
  std::int64_t from = takenCount.load();
  if (written - from > ringSize) from = written - ringSize;  // the oldest were overwritten
  int copied = 0;
  for (std::int64_t i = from; i < written && copied < capacity; ++i, ++copied) {
    if (wakes) {
      WakeRecord r{};
      for (int f = 0; f < kWakeMarkCount; ++f) r.at[f] = gStore.wakes[i % ringSize][f].load();
      r.interval = gStore.wakes[i % ringSize][kWakeMarkCount].load();
      std::memcpy(static_cast<WakeRecord*>(out) + copied, &r, sizeof r);
    } else {
      SleepRecord r{gStore.sleeps[i % ringSize][0].load(), gStore.sleeps[i % ringSize][1].load(),
                    gStore.sleeps[i % ringSize][2].load(), gStore.sleeps[i % ringSize][3].load()};
      std::memcpy(static_cast<SleepRecord*>(out) + copied, &r, sizeof r);
    }
  }
  takenCount.store(from + copied);
  return copied;
#else
  return 0;
#endif
}

}  // namespace quorvel::trace
