// The notification-area icon and its menu. The host works on without it (Explorer may be
// missing, or restarting: TaskbarCreated adds the icon again).
#pragma once

#include "host/host_protocol.h"
#include "host/report_win32.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel::host {

// The icon's ID among the window's icons (its callback is kTrayCallbackMessage).
inline constexpr UINT kTrayIconId = 1;

struct Tray {
  HWND window = nullptr;
  bool added = false;
  // Why every window's wheel passes through right now (for the tip), or null.
  const wchar_t* passingBecause = nullptr;
  // For the tip's second line: a refused settings file ("settings refused (line 3, column 16):
  // ..."), or empty; and that another program's hook keeps the wheel.
  std::wstring refused;
  bool wheelTakenAhead = false;
  std::uint32_t balloons = 0;  // balloons shown
};

enum class TrayChoice {
  kNothing,
  kSettings,  // the settings window
  kTogglePause,
  kDontSmooth,  // add the program last scrolled to the exclusion list
  kToggleStartWithWindows,
  kEditFile,  // the settings file in its editor
  kAbout,
  kExit,
};

// What the menu shows besides the pause state.
struct TrayMenuState {
  bool paused = false;
  bool startsWithWindows = false;
  std::wstring lastProgram;  // the program last smoothed for; empty: no "Don't smooth" item
};

// Adds the icon (or adds it again after Explorer restarted). False when the shell refused.
bool AddTray(Tray& tray, HWND window, bool paused);
// Shows the state in the icon's tip; adds the icon again with NIM_ADD when the shell has lost it.
void UpdateTray(Tray& tray, bool paused);
void RemoveTray(Tray& tray);
// The icon's tip for the state.
std::wstring TrayTip(const Tray& tray, bool paused);
// A balloon with a report; false when there is no icon. Fits Reporter::balloon (context: Tray*).
bool ShowTrayBalloon(void* tray, std::wstring_view text, ReportKind kind);
// The menu at the cursor; what was chosen.
TrayChoice ShowTrayMenu(Tray& tray, const TrayMenuState& menu);

}  // namespace quorvel::host
