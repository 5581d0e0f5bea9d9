// Sleeping until a deadline on a timer that may end early or late: wait, read the clock again,
// and wait again until the deadline has passed; the last 0.1 ms at most is spent yielding.
#pragma once

#include <cstdint>

namespace quorvel::desk {

// Below this much remaining time the sleeper yields instead of arming the timer again.
inline constexpr std::int64_t kSpinBelowNs = 100'000;

// Returns once now() >= deadlineNs. `wait(ns)` sleeps for about ns nanoseconds and may return
// early or late; `yield()` gives up the processor once.
template <typename Now, typename Wait, typename Yield>
void SleepUntilWith(std::int64_t deadlineNs, Now now, Wait wait, Yield yield) {
  for (;;) {
    const std::int64_t t = now();
    if (t >= deadlineNs) return;
    const std::int64_t remaining = deadlineNs - t;
    if (remaining <= kSpinBelowNs) {
      while (now() < deadlineNs) yield();
      return;
    }
    wait(remaining);
  }
}

}  // namespace quorvel::desk
