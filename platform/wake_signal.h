// The wake signal's waiting and giving, shared by both desktops: a flag under the signal's lock
// and a condition variable, so a signal given before the wait is never lost.
#pragma once

#include "platform/desktop.h"

namespace quorvel::desk {

inline void GiveSignal(WakeSignal& signal) {
  {
    std::lock_guard lock(signal.lock);
    signal.given = true;
  }
  signal.woken.notify_one();
}

inline void TakeSignal(WakeSignal& signal) {
  std::unique_lock lock(signal.lock);
  signal.woken.wait(lock, [&signal] { return signal.given; });
  signal.given = false;
}

inline void ForgetSignal(WakeSignal& signal) {
  std::lock_guard lock(signal.lock);
  signal.given = false;
}

}  // namespace quorvel::desk
