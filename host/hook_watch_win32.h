// The Windows half of the hook watch (hook_watch.h judges): raw mouse input tells the host window
// of every physical wheel event, the session's notifications of resumes and unlocks, and the
// hook thread is asked to install the hook again when the watch finds it gone; its answer is
// reported. Everything here runs on the main thread.
#pragma once

#include "host/hook_watch.h"
#include "host/hook_win32.h"
#include "host/report_win32.h"
#include "host/tray_win32.h"

#include <windows.h>

#include <cstdint>

namespace quorvel::host {

// The host window's timer that closes the watch's window of raw wheel events.
inline constexpr UINT_PTR kHookWatchTimer = 2;

struct Watch {
  HookWatch judge;
  bool rawInput = false;      // raw mouse input is registered for the window
  bool sessionNotes = false;  // the window hears of session changes
  std::uint64_t rawMessages = 0;
  std::uint64_t rawWheelEvents = 0;
  LONGLONG rawTicks = 0;   // performance-counter ticks spent handling raw input
  bool ballooned = false;  // the balloon about a reinstall has been shown (once per session)
  DWORD lastSessionReinstallMs = 0;
  bool sessionReinstalled = false;
};

// Raw mouse input for `window` (even while another window has the focus), and the session's
// notifications. The host works on without either: it then does not notice a lost hook.
void StartWatch(Watch& watch, HWND window);
void EndWatch(Watch& watch, HWND window);

// One WM_INPUT: a physical wheel event (not the engine's own injected output) feeds the watch;
// everything else (mouse movement) is only counted. The time spent here is summed for --status.
void OnRawInput(Watch& watch, HWND window, LPARAM data);

// kHookWatchTimer: the watch's window is over; a hook that saw none of its wheel events, nor a
// mouse move meanwhile, is installed again. A hook that saw moves but no wheel is left as it is,
// and a report line (once, until the hook sees the wheel again) says another program's hook
// keeps the wheel.
void OnHookWatchTimer(Watch& watch, HWND window, HookThread& thread, const HookState& state,
                      Reporter& reporter);

// After a resume or an unlock, where Windows may have dropped the hook without a word.
void ReinstallAfterSessionChange(Watch& watch, HookThread& thread, ReinstallReason reason);

// kHookReinstalledMessage, the hook thread's answer: a report line, and (once per session, never
// under --quiet) a balloon when the hook had been lost or cannot come back.
void OnHookReinstalled(Watch& watch, const HookThread& thread, Reporter& reporter, Tray& tray,
                       WPARAM reason, LPARAM error);

}  // namespace quorvel::host
