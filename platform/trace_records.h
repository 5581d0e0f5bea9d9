// The records of the engine's own timings, as a traced build keeps them (platform/trace.h) and
// hands them out through its one extra export, QuorvelTakeTrace. Plain 64-bit fields and
// nothing else, so that a program that loads a traced Quorvel.dll (the Wine probe) reads them
// with this header alone; it includes neither the desktop layer nor <windows.h>.
#pragma once

#include <cstdint>

namespace quorvel::trace {

// The moments of one wake from rest, in counter ticks (QueryPerformanceCounter); 0: not seen.
enum WakeMark : int {
  kPushed,         // the waking push was stamped (its event's tick)
  kSignalGiving,   // the push, about to give the wake signal
  kSignalGiven,    // the push, once giving it returned
  kWoken,          // the frame thread, as its wait for the signal returned
  kTimerReady,     // ... once precise sleep was resumed
  kIntervalReady,  // ... once the interval was chosen and the frame clock started
  kFrameStart,     // ... as the first frame began (its counter reading)
  kFirstPost,      // ... as the first PostMessageW of that frame returned
  kFrameDone,      // ... as the frame's work, injected input included, was done
  kDerived,        // ... as the interval was derived afresh after the frame (kept interval)
  kWakeMarkCount,
};

// How the wake's frame clock got its interval.
enum WakeInterval : std::int64_t {
  kIntervalKept = 1,      // kept from before the park: the event lay on its monitor
  kIntervalAtEvent = 2,   // derived first, at the newest event's position
  kIntervalAtCursor = 3,  // derived first, at the cursor (no event queued any more)
};

struct WakeRecord {
  std::int64_t at[kWakeMarkCount];
  std::int64_t interval;  // a WakeInterval
};

// One sleep of the frame thread to its next deadline, in ns on the monotonic clock.
struct SleepRecord {
  std::int64_t deadlineNs;
  std::int64_t endNs;     // as the sleep returned: the next frame's start
  std::int64_t marginNs;  // how early the timer was armed
  std::int64_t waits;     // timer waits the sleep made
};

// What QuorvelTakeTrace(kind, out, capacity) copies: `capacity` records at most of the kind,
// oldest first, forgetting them; it returns how many it copied.
enum TraceKind : int {
  kWakes = 0,   // WakeRecord
  kSleeps = 1,  // SleepRecord
};

inline constexpr int kWakeCapacity = 1024;
inline constexpr int kSleepCapacity = 8192;

}  // namespace quorvel::trace

extern "C" {
// Only in a traced build.
typedef int (*QuorvelTakeTraceFunction)(int kind, void* out, int capacity);
}
