/*
 * Feeds the hook watch from raw input and acts on its verdicts. A physical wheel event opens a
 * window and starts a timer; when that fires, the events are weighed against what the hook thread
 * last saw, and a hook judged gone is requested again from that thread. Session changes make the
 * same request without the judge. The thread answers later with a reason and an error code, which
 * become a report line and at most one balloon.
 */
#include "host/hook_watch_win32.h"

#include "quorvel/quorvel.h"

#include <wtsapi32.h>

#include <string>

namespace quorvel::host {

namespace {

// A second resume or unlock this soon after the first installs nothing more.
constexpr DWORD kSessionReinstallDebounceMs = 2000;
// A raw input message's time is taken as when its input came unless it lies further back than
// this (or in the future): then the time it is handled is.
constexpr DWORD kLongestInputWaitMs = 10'000;

const char* ReinstallCause(WPARAM reason) {
  switch (static_cast<ReinstallReason>(reason)) {
    case ReinstallReason::kStoppedReceiving:
      return "it had stopped receiving wheel input";
    case ReinstallReason::kResumed:
      return "the computer resumed from sleep";
    case ReinstallReason::kUnlocked:
      return "the session was unlocked";
  }
  // The reason arrives as a plain WPARAM, so a value outside the cases still gets a text.
  return "asked to";
}

}  // namespace

void StartWatch(Watch& watch, HWND window) {
  const RAWINPUTDEVICE mouse{0x01, 0x02, RIDEV_INPUTSINK, window};
  watch.rawInput = RegisterRawInputDevices(&mouse, 1, sizeof mouse) != 0;
  watch.sessionNotes = WTSRegisterSessionNotification(window, NOTIFY_FOR_THIS_SESSION) != 0;
}

void EndWatch(Watch& watch, HWND window) {
  if (window != nullptr) KillTimer(window, kHookWatchTimer);
  if (watch.rawInput) {
    // RIDEV_REMOVE requires a null target window; with a window given, the call fails.
    const RAWINPUTDEVICE mouse{0x01, 0x02, RIDEV_REMOVE, nullptr};
    RegisterRawInputDevices(&mouse, 1, sizeof mouse);
    watch.rawInput = false;
  }
  if (watch.sessionNotes && window != nullptr) WTSUnRegisterSessionNotification(window);
  watch.sessionNotes = false;
}

void OnRawInput(Watch& watch, HWND window, LPARAM data) {
  LARGE_INTEGER start{};
  QueryPerformanceCounter(&start);
  RAWINPUT input{};
  UINT size = sizeof input;
  // A failed read returns UINT -1; such a message still counts in rawMessages and rawTicks below.
  if (GetRawInputData(reinterpret_cast<HRAWINPUT>(data), RID_INPUT, &input, &size,
                      sizeof(RAWINPUTHEADER)) != static_cast<UINT>(-1) &&
      input.header.dwType == RIM_TYPEMOUSE) {
    const RAWMOUSE& mouse = input.data.mouse;
    // The hook leaves the engine's own events out of its sightings, so counting them here would
    // make a live hook look gone.
    if ((mouse.usButtonFlags & (RI_MOUSE_WHEEL | RI_MOUSE_HWHEEL)) != 0 &&
        mouse.ulExtraInformation != QUORVEL_INJECTED_INPUT_MARKER) {
      ++watch.rawWheelEvents;
      // When the input came, not when it is handled: input that waited behind other work of the
      // main thread is compared with what the hook saw at that time.
      const DWORD now = GetTickCount();
      const auto sent = static_cast<DWORD>(GetMessageTime());
      // With now at 50000, a message sent at 49200 is 800 ms old and keeps its time; one stamped
      // 50010 wraps to a huge difference, so now is used.
      const DWORD at = now - sent <= kLongestInputWaitMs ? sent : now;
      if (OnRawWheel(watch.judge, at)) {
        // Only the opening event sets the timer: setting it again on each event would postpone the
        // verdict for as long as the user scrolls.
        SetTimer(window, kHookWatchTimer, kWatchWindowMs, nullptr);
      }
    }
  }
  ++watch.rawMessages;
  LARGE_INTEGER end{};
  QueryPerformanceCounter(&end);
  watch.rawTicks += end.QuadPart - start.QuadPart;
}

void OnHookWatchTimer(Watch& watch, HWND window, HookThread& thread, const HookState& state,
                      Reporter& reporter) {
  // A window timer repeats until it is killed, and each window needs one verdict.
  KillTimer(window, kHookWatchTimer);
  const DWORD now = GetTickCount();
  // Read first, because CloseWatchWindow may change the flag; the comparison limits the report to
  // the change.
  const bool takenBefore = watch.judge.wheelTakenAhead;
  const WatchVerdict verdict =
      CloseWatchWindow(watch.judge, now, {state.sawAny.load(), state.lastSeenMs.load()},
                       {state.sawMove.load(), state.lastMoveMs.load()});
  if (verdict == WatchVerdict::kWheelTakenAhead && !takenBefore) {
    ReportLine(reporter, std::string("quorvel-host: ") + kWheelTakenAheadText +
                             "; its hook keeps the wheel, so the wheel is not smoothed (Quorvel's "
                             "hook is alive and is not installed again)");
  }
  if (verdict == WatchVerdict::kHookGone &&
      RequestReinstall(thread, ReinstallReason::kStoppedReceiving)) {
    // Noted once the request is posted, before its outcome is known, so a failed install also
    // counts towards the gap. A request that could not be posted leaves the gap as it was.
    NoteReinstall(watch.judge, now);
  }
}

void ReinstallAfterSessionChange(Watch& watch, HookThread& thread, ReinstallReason reason) {
  const DWORD now = GetTickCount();
  // The flag is needed because the stored time starts at 0, which would look recent just after the
  // tick count starts or wraps. An unlock 1500 ms after a resume is skipped.
  if (watch.sessionReinstalled &&
      now - watch.lastSessionReinstallMs < kSessionReinstallDebounceMs) {
    return;
  }
  if (RequestReinstall(thread, reason)) {
    watch.sessionReinstalled = true;
    watch.lastSessionReinstallMs = now;
  }
}

void OnHookReinstalled(Watch& watch, const HookThread& thread, Reporter& reporter, Tray& tray,
                       WPARAM reason, LPARAM error) {
  const std::string cause = ReinstallCause(reason);
  const bool lost = static_cast<ReinstallReason>(reason) == ReinstallReason::kStoppedReceiving;
  std::string text;
  // The hook thread sends 1 when an install fails without an error code, so 0 means success alone.
  if (error == 0) {
    text = "quorvel-host: the wheel hook was installed again (" + cause +
           "); reinstalls: " + std::to_string(thread.reinstalls.load());
  } else {
    text = "quorvel-host: cannot install the wheel hook again (error " + std::to_string(error) +
           ") after " + cause + "; the wheel is not smoothed until the host is restarted";
  }
  ReportLine(reporter, text);
  // A successful reinstall after a resume or unlock gets the report line only. Both balloon texts
  // share one flag, so a failure after an earlier balloon is told by the report line alone.
  if ((lost || error != 0) && !reporter.quiet && !watch.ballooned) {
    watch.ballooned = true;
    ShowTrayBalloon(&tray,
                    error == 0 ? L"Windows had removed the wheel hook, and smooth scrolling had "
                                 L"stopped. The hook is back."
                               : L"Windows removed the wheel hook and it cannot be installed "
                                 L"again: restart quorvel-host.",
                    error == 0 ? ReportKind::kNote : ReportKind::kError);
  }
}

}  // namespace quorvel::host
