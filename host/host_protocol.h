// The names through which quorvel-host instances, their user and tests find one another: the
// single-instance mutex, the hidden window that takes commands, the event that tells that the
// wheel hook is installed, the private window messages and the exit statuses.
#pragma once

#include <cstdint>

namespace quorvel::host {

// Held by the running instance; "Local\" makes it one instance per user session.
inline constexpr wchar_t kInstanceMutexName[] = L"Local\\QuorvelHost.Instance";
// Manual-reset event, set once the low-level mouse hook is installed, reset when it is removed.
// A test may create it before it starts the host.
inline constexpr wchar_t kHookReadyEventName[] = L"Local\\QuorvelHost.HookReady";
// Class of the running instance's hidden top-level window.
inline constexpr wchar_t kHostWindowClass[] = L"QuorvelHostWindow";

// Every private window message of quorvel-host, each in WM_APP's range (WM_APP is 0x8000; this
// header is also read where <windows.h> is not, and app_win32.cpp checks that number).
enum HostMessage : std::uint32_t {
  // Posted to the hook thread (no window): lParam is the new ActiveSettings*, which it takes.
  kSwapSettingsMessage = 0x8000u + 0x100u,
  // Posted to the host window by the hook thread: lParam is a retired ActiveSettings*, to delete.
  kRetiredSettingsMessage = 0x8000u + 0x101u,
  // The notification-area icon's callback to the host window: the event in LOWORD(lParam).
  kTrayCallbackMessage = 0x8000u + 0x102u,
  // Posted to the host window by the hook thread after a reinstall: the ReinstallReason in
  // wParam; in lParam 0 on success or the error of SetWindowsHookExW.
  kHookReinstalledMessage = 0x8000u + 0x103u,
  // Posted to the hook thread: install the hook again (wParam: the ReinstallReason), or remove
  // it quietly (diagnostics).
  kReinstallMessage = 0x8000u + 0x104u,
  kDropHookMessage = 0x8000u + 0x105u,
  // Posted to the host window by the thread that read the settings file: its result is ready.
  kSettingsReadMessage = 0x8000u + 0x106u,
  // The commands of a second start: this + a HostCommand, sent to the running instance's host
  // window with SendMessageTimeoutW (so that the second start knows, once it returns, that the
  // command was acted on); the console handler posts kQuit.
  kHostCommandMessageBase = 0x8000u + 0x200u,
};

// Commands that a second start hands to the running instance (kHostCommandMessageBase + this).
enum class HostCommand : std::uint32_t {
  kQuit = 1,
  kPause = 2,
  kResume = 3,
  kReload = 4,
  kStatus = 5,    // wParam: the asking instance's window, which receives the text as WM_COPYDATA
  kDropHook = 6,  // diagnostics
  // Open the settings window. wParam: the asking instance's window, which receives as
  // WM_COPYDATA why the window did not open (a settings file with a mistake), or empty text.
  kConfigure = 7,
  // wParam: the asking instance's window, which receives as WM_COPYDATA the command line that
  // starts the running instance again as it runs (its program and options, with full paths).
  kCommandLine = 8,
};
inline constexpr HostCommand kLastHostCommand = HostCommand::kCommandLine;
// WM_COPYDATA's dwData for the text of a --status answer (UTF-8, without a terminating zero).
inline constexpr std::uintptr_t kStatusCopyDataId = 0x51534154u;
// WM_COPYDATA's dwData for the answer to kCommandLine (UTF-8, without a terminating zero).
inline constexpr std::uintptr_t kCommandLineCopyDataId = 0x51434d44u;
// WM_COPYDATA's dwData for the answer to kConfigure (UTF-8, without a terminating zero).
inline constexpr std::uintptr_t kConfigureCopyDataId = 0x51434647u;

// Where --stop-for-upgrade notes how to start the instance it stopped, for
// --start-after-upgrade (and the installer): a REG_SZ command line under HKEY_CURRENT_USER.
inline constexpr wchar_t kUpgradeKey[] = L"Software\\Quorvel";
inline constexpr wchar_t kRestartAfterUpgradeValue[] = L"RestartAfterUpgrade";

// Exit statuses.
enum ExitStatus : int {
  kExitOk = 0,               // ran and ended cleanly, or handed its command over
  kExitFailure = 1,          // could not run: no library, no hook, no running instance to command
  kExitInvalidSettings = 2,  // the settings file or the command line is invalid
  kExitAlreadyRunning = 3,   // a plain second start while one runs
};

// Where the settings file is looked for when no --config is given: first in the user's
// application-data folder (%APPDATA%\Quorvel\quorvel-host.toml), then beside the program.
inline constexpr wchar_t kSettingsFolderName[] = L"Quorvel";
inline constexpr wchar_t kSettingsFileName[] = L"quorvel-host.toml";
// The example settings file shipped beside the program; its values are the defaults.
inline constexpr wchar_t kExampleSettingsFileName[] = L"quorvel-host.example.toml";

// Starts of the report lines that tell what became of a settings file while the host runs.
inline constexpr char kReportSettingsApplied[] = "quorvel-host: settings applied from ";
inline constexpr char kReportSettingsRefused[] = "quorvel-host: settings refused: ";
inline constexpr char kReportSettingsWarning[] = "quorvel-host: settings warning: ";

}  // namespace quorvel::host
