#include "host/hook_watch.h"

#include <algorithm>

namespace quorvel::host {

namespace {

// `later` - `earlier` on wrapping tick counts, as a signed difference.
std::int32_t Since(std::uint32_t later, std::uint32_t earlier) {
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

WatchVerdict CloseWatchWindow(HookWatch& watch, std::uint32_t nowMs, bool hookSawAny,
                              std::uint32_t hookLastSeenMs) {
  watch.open = false;
  if (hookSawAny &&
      Since(hookLastSeenMs, watch.openedMs) >= -static_cast<std::int32_t>(kHookLeadMs))
    return WatchVerdict::kHookAlive;
  if (watch.rawEvents < kGoneAfterRawEvents) return WatchVerdict::kTooFew;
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
}

}  // namespace quorvel::host
