/*
 * Judges the wheel hook from timestamps alone. The first raw wheel event opens a window, later
 * ones add to its count, and closing it sets that count against the hook's last sightings. All
 * state sits in the caller's HookWatch, without a lock, and no new window opens until the current
 * one is closed.
 */
#include "host/hook_watch.h"

#include <algorithm>

namespace quorvel::host {

namespace {

// `later` - `earlier` on wrapping tick counts, as a signed difference.
std::int32_t Since(std::uint32_t later, std::uint32_t earlier) {
  // Unsigned subtraction survives the wrap: later 5 and earlier 0xFFFFFFFB give 10.
  return static_cast<std::int32_t>(later - earlier);
}

}  // namespace

bool OnRawWheel(HookWatch& watch, std::uint32_t nowMs) {
  if (watch.open) {
    ++watch.rawEvents;
    return false;
  }
  watch.open = true;
  watch.openedMs = nowMs;
  watch.rawEvents = 1;
  return true;
}

WatchVerdict CloseWatchWindow(HookWatch& watch, std::uint32_t nowMs, HookSighting wheel,
                              HookSighting moves) {
  watch.open = false;
  const auto within = [&watch](HookSighting seen) {
    // With a window opened at 1000, a sighting at 750 gives -250 and counts; one at 749 does not.
    return seen.any &&
           Since(seen.lastMs, watch.openedMs) >= -static_cast<std::int32_t>(kHookLeadMs);
  };
  if (within(wheel)) {
    watch.wheelTakenAhead = false;
    return WatchVerdict::kHookAlive;
  }
  // Tested after the wheel, since one sighting proves the hook alive however few raw events came.
  if (watch.rawEvents < kGoneAfterRawEvents) return WatchVerdict::kTooFew;
  if (within(moves)) {
    watch.wheelTakenAhead = true;
    return WatchVerdict::kWheelTakenAhead;
  }
  if (watch.reinstalledOnce &&
      Since(nowMs, watch.lastReinstallMs) < static_cast<std::int32_t>(watch.reinstallGapMs)) {
    return WatchVerdict::kGoneWaiting;
  }
  return WatchVerdict::kHookGone;
}

void NoteReinstall(HookWatch& watch, std::uint32_t nowMs) {
  if (watch.reinstalledOnce &&
      Since(nowMs, watch.lastReinstallMs) < static_cast<std::int32_t>(kCalmMs)) {
    watch.reinstallGapMs = std::min(watch.reinstallGapMs * 2, kLongestReinstallGapMs);
  } else {
    watch.reinstallGapMs = kFirstReinstallGapMs;
  }
  watch.reinstalledOnce = true;
  watch.lastReinstallMs = nowMs;
  watch.wheelTakenAhead = false;
}

}  // namespace quorvel::host
