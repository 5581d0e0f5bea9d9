// Noticing that the wheel hook is gone. Windows removes a low-level hook without a word when it
// answers too slowly once, and a session change can leave it dead; raw input still reports every
// physical wheel event to the host's window. The watch compares the two over a window of time
// (they see an event at different moments): several raw wheel events within it while the hook
// saw nothing mean the hook is gone, unless the hook saw the mouse move meanwhile: then it is
// alive, and another program's hook, called before ours, keeps the wheel input to itself (a
// reinstall would only put ours ahead of it). Reinstalls are rate-limited, so that a hook that
// keeps dying cannot start a loop of reinstalls. Plain code on millisecond tick counts (which
// wrap), tested natively; the Windows host feeds it.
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
  // The last window found the hook alive but without the wheel (kWheelTakenAhead); a window in
  // which the hook sees the wheel again, or a reinstall, clears it.
  bool wheelTakenAhead = false;
};

// When the hook last saw input of one kind (wheel events that are not the engine's output, or
// mouse moves): `any` is false while it has seen none.
struct HookSighting {
  bool any = false;
  std::uint32_t lastMs = 0;
};

// A raw wheel event that is not the engine's own output, at `nowMs`. True when it opens a
// window: the caller then looks again with CloseWatchWindow after kWatchWindowMs.
bool OnRawWheel(HookWatch& watch, std::uint32_t nowMs);

enum class WatchVerdict : std::uint8_t {
  kHookAlive,        // the hook saw wheel input during the window (or just before it)
  kTooFew,           // too few raw events to judge
  kHookGone,         // reinstall now (the caller does, and calls NoteReinstall)
  kGoneWaiting,      // gone, but the last reinstall was too recent: a later window asks again
  kWheelTakenAhead,  // no wheel, but mouse moves: another hook ahead of ours keeps the wheel
};

// The window's end, at `nowMs`: what the hook saw of the wheel and of mouse moves, each counted
// within the window when it came at most kHookLeadMs before the window opened.
WatchVerdict CloseWatchWindow(HookWatch& watch, std::uint32_t nowMs, HookSighting wheel,
                              HookSighting moves);

// A reinstall at `nowMs`, for whatever reason: the next one the watch asks for waits longer when
// this one came soon after the previous.
void NoteReinstall(HookWatch& watch, std::uint32_t nowMs);

}  // namespace quorvel::host
