// Sleeping until a deadline on a timer that may end early or late, shared by both desktops.
//
// The timer is armed `margin` before the deadline, the clock read again, and the rest waited
// out: armed again while more than the margin (and 0.1 ms) remains, else yielded away. The
// margin is learned from how late the timer's waits actually ended: the lateness that nearly
// every recent wait stayed within, less the 0.3 ms a frame may start late. Where the timer is
// that precise the margin is 0 and nothing is yielded beyond the last 0.1 ms; under a timer
// that wakes up to 1.5 ms late, the margin is about 1.2 ms. It never exceeds 2 ms.
//
// Also here: the life of the sleeping thread's timer, and of the raised system timer
// resolution that stands in where there is no high-resolution timer, across the thread's
// parks.
#pragma once

#include <array>
#include <cstdint>

namespace quorvel::desk {

// Below this much remaining time (beyond the margin) the sleeper yields instead of arming the
// timer again.
inline constexpr std::int64_t kSpinBelowNs = 100'000;

// The learned margin: the kLatenessRank-th largest lateness of the last kLatenessWindow waits
// (each counted as at most kMaxMarginNs + kLateAllowanceNs), less kLateAllowanceNs, and never
// below 0.
inline constexpr int kLatenessWindow = 64;
inline constexpr int kLatenessRank = 4;
inline constexpr std::int64_t kLateAllowanceNs = 300'000;
inline constexpr std::int64_t kMaxMarginNs = 2'000'000;
inline constexpr std::int64_t kMaxLatenessNs = kMaxMarginNs + kLateAllowanceNs;

// What the sleeper has learned of its timer; one per sleeping thread. All zero: nothing yet,
// no margin.
struct WakeMargin {
  std::array<std::int64_t, kLatenessWindow> lateness;  // ns, each within 0 and kMaxLatenessNs
  int next;                                            // the entry the next wait overwrites
  std::int64_t marginNs;                               // how early the timer is armed
};

// Takes the lateness of one wait (ns past its due time; an early end counts as 0) into the
// window and sets the margin from it.
inline void LearnLateness(WakeMargin& m, std::int64_t latenessNs) {
  const std::int64_t late = latenessNs < 0                ? 0
                            : latenessNs > kMaxLatenessNs ? kMaxLatenessNs
                                                          : latenessNs;
  m.lateness[static_cast<std::size_t>(m.next)] = late;
  m.next = (m.next + 1) % kLatenessWindow;
  // The kLatenessRank largest entries, largest first.
  std::array<std::int64_t, kLatenessRank> top{};
  for (const std::int64_t v : m.lateness) {
    if (v <= top[kLatenessRank - 1]) continue;
    int i = kLatenessRank - 1;
    for (; i > 0 && top[static_cast<std::size_t>(i - 1)] < v; --i)
      top[static_cast<std::size_t>(i)] = top[static_cast<std::size_t>(i - 1)];
    top[static_cast<std::size_t>(i)] = v;
  }
  const std::int64_t margin = top[kLatenessRank - 1] - kLateAllowanceNs;
  m.marginNs = margin > 0 ? margin : 0;
}

// Returns once now() >= deadlineNs. `wait(ns)` sleeps for about ns nanoseconds and may return
// early or late; `yield()` gives up the processor once. Each wait teaches `margin` its lateness.
// Yields for at most the margin plus 0.1 ms.
template <typename Now, typename Wait, typename Yield>
void SleepUntilWith(std::int64_t deadlineNs, WakeMargin& margin, Now now, Wait wait, Yield yield) {
  std::int64_t t = now();
  for (;;) {
    if (t >= deadlineNs) return;
    const std::int64_t remaining = deadlineNs - t;
    if (remaining <= kSpinBelowNs + margin.marginNs) {
      while (now() < deadlineNs) yield();
      return;
    }
    const std::int64_t request = remaining - margin.marginNs;
    wait(request);
    const std::int64_t after = now();
    LearnLateness(margin, after - (t + request));
    t = after;
  }
}

// --- The sleeping thread's timer --------------------------------------------------------------

// The frame thread's timer: open from the thread's start to its end, parks included. Where the
// system has no high-resolution timer an ordinary one stands in, with the system timer
// resolution raised while the thread runs frames: released for each park and raised again at
// its end, released at most once for each raise.
struct SleepTimer {
  void* handle;           // the waitable timer; null when none could be made
  bool open;              // between OpenSleepTimer and CloseSleepTimer
  bool highResolution;    // `handle` is a high-resolution timer
  bool resolutionRaised;  // the system timer resolution is raised, once, for this thread
};

// The platform's side, as plain functions of `Ops`: makeHighResolution() and makeOrdinary()
// return a timer or null; raiseResolution() returns true when the resolution was raised;
// releaseResolution() undoes one raise; close(handle) closes a timer.
template <typename Ops>
void OpenSleepTimer(SleepTimer& t, Ops& ops) {
  if (t.open) return;
  t.open = true;
  t.handle = ops.makeHighResolution();
  t.highResolution = t.handle != nullptr;
  t.resolutionRaised = false;
  if (t.highResolution) return;
  t.resolutionRaised = ops.raiseResolution();
  t.handle = ops.makeOrdinary();
}

// A park begins: the timer stays (unarmed); a raised resolution is released.
template <typename Ops>
void PauseSleepTimer(SleepTimer& t, Ops& ops) {
  if (!t.resolutionRaised) return;
  ops.releaseResolution();
  t.resolutionRaised = false;
}

// A park ends with more frames to come: the fallback's resolution is raised again.
template <typename Ops>
void ResumeSleepTimer(SleepTimer& t, Ops& ops) {
  if (!t.open || t.highResolution || t.resolutionRaised) return;
  t.resolutionRaised = ops.raiseResolution();
}

// The thread ends (parked or not): a raised resolution released, the timer closed.
template <typename Ops>
void CloseSleepTimer(SleepTimer& t, Ops& ops) {
  PauseSleepTimer(t, ops);
  if (t.handle != nullptr) ops.close(t.handle);
  t.handle = nullptr;
  t.open = false;
  t.highResolution = false;
}

}  // namespace quorvel::desk
