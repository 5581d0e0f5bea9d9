// quorvel-host's settings window: the four physics values as sliders with a live preview of
// what they do (computed by the engine's own code in virtual time), the named presets, the
// pass-through switches and the exclusion lists, and OK / Apply / Cancel. Per-monitor DPI aware
// and usable with the keyboard alone (the caller's message loop hands it its messages through
// SettingsWindowMessage). One window at a time.
#pragma once

#include "settings/settings.h"

#include <windows.h>

#include <cstdint>
#include <string>

namespace quorvel::host {

inline constexpr wchar_t kSettingsWindowClass[] = L"QuorvelSettingsWindow";

// What became of the window's Apply.
enum class WindowWrite : std::uint8_t {
  kWritten,           // the file holds the window's values
  kFailed,            // it could not be written: the reason in `error`
  kChangedElsewhere,  // the file changed since the window read it: left as it is, its settings
                      // in `fresh`
  kInvalidElsewhere,  // the file changed since the window read it and has a mistake: left as it
                      // is, the mistake in `error`
};

// How the window reaches the rest of the program.
struct SettingsWindowLinks {
  // Writes `settings` to the file, unless the file is no longer the one the window was opened on
  // (or last wrote): a file changed behind the window is never written over.
  WindowWrite (*write)(void* context, const Settings& settings, Settings& fresh,
                       std::string& error) = nullptr;
  // After a successful write (the running host applies the file); may be null.
  void (*applied)(void* context) = nullptr;
  // When the window has closed; may be null.
  void (*closed)(void* context) = nullptr;
  void* context = nullptr;
};

// Opens the window on `settings`, for the file `fileName` (shown in the title bar), or brings
// the open one to the front. Null when it cannot be made.
HWND OpenSettingsWindow(const Settings& settings, const std::wstring& fileName,
                        const SettingsWindowLinks& links);

// The open window, or null.
HWND SettingsWindow();

// Gives the window its keyboard navigation (Tab, arrows, Enter, Esc, Alt+letter): true when the
// message was the window's and has been handled.
bool SettingsWindowMessage(MSG& message);

}  // namespace quorvel::host
