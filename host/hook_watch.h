// Noticing that the wheel hook is gone. Windows removes a low-level hook without a word when it
// answers too slowly once, and a session change can leave it dead; raw input still reports every
// physical wheel event to the host's window. The watch compares the two over a window of time
// (they see an event at different moments): several raw wheel events within it while the hook
// saw nothing mean the hook is gone. Reinstalls are rate-limited, so that a hook that keeps dying
// cannot start a loop of reinstalls. Plain code on millisecond tick counts (which wrap), tested
// natively; the Windows host feeds it.
#pragma once

#include <cstdint>

namespace quorvel::host {

// How long the watch collects raw wheel events before it judges the hook.
inline constexpr std::uint32_t kWatchWindowMs = 600;
// A hook event this long before the window opened still counts as seen within it: the hook sees
// an event before raw input reports it.
inline constexpr std::uint32_t kHookLeadMs = 250;
// The fewest raw wheel events in a window that judge the hook gone.
inline constexpr std::uint32_t kGoneAfterRawEvents = 2;
// The least time between two reinstalls the watch asks for; it doubles, up to the most, while
// each reinstall follows the previous one within kCalmMs.
inline constexpr std::uint32_t kFirstReinstallGapMs = 5'000;
inline constexpr std::uint32_t kLongestReinstallGapMs = 300'000;
inline constexpr std::uint32_t kCalmMs = 60'000;

struct HookWatch {
  bool open = false;  // a window of raw wheel events is being collected
  std::uint32_t openedMs = 0;
  std::uint32_t rawEvents = 0;  // in the open window
  bool reinstalledOnce = false;
  std::uint32_t lastReinstallMs = 0;
  std::uint32_t reinstallGapMs = kFirstReinstallGapMs;
};

// A raw wheel event that is not the engine's own output, at `nowMs`. True when it opens a
// window: the caller then looks again with CloseWatchWindow after kWatchWindowMs.
bool OnRawWheel(HookWatch& watch, std::uint32_t nowMs);

enum class WatchVerdict : std::uint8_t {
  kHookAlive,    // the hook saw wheel input during the window (or just before it)
  kTooFew,       // too few raw events to judge
  kHookGone,     // reinstall now (the caller does, and calls NoteReinstall)
  kGoneWaiting,  // gone, but the last reinstall was too recent: a later window asks again
};

// The window's end, at `nowMs`. `hookSawAny` and `hookLastSeenMs` tell when the hook last saw a
// wheel event that was not the engine's output.
WatchVerdict CloseWatchWindow(HookWatch& watch, std::uint32_t nowMs, bool hookSawAny,
                              std::uint32_t hookLastSeenMs);

// A reinstall at `nowMs`, for whatever reason: the next one the watch asks for waits longer when
// this one came soon after the previous.
void NoteReinstall(HookWatch& watch, std::uint32_t nowMs);

}  // namespace quorvel::host
