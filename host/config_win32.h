// Where the settings file is, how its changes are noticed, and the one setting that lives
// outside the host: the Run entry that starts it with Windows.
#pragma once

#include "settings/settings.h"

#include <windows.h>

#include <optional>
#include <string>

namespace quorvel::host {

// The places the settings file is looked for.
struct SettingsPlaces {
  std::wstring explicitPath;    // full path from --config; empty: look it up
  std::string explicitAsGiven;  // the --config argument as written (UTF-8), for reports
  std::wstring appDataPath;     // %APPDATA%\Quorvel\quorvel-host.toml (empty if unknown)
  std::wstring programPath;     // quorvel-host.toml beside the program
};

// The application-data folder's settings file, the program folder's, and the --config file.
SettingsPlaces FindSettingsPlaces(const std::string& configArgument);

// The file that is in force: the --config file, else the first of the other two that exists;
// empty when there is none.
std::wstring SettingsFileInForce(const SettingsPlaces& places);

// What the watch compares: which file, whether it exists, its size and last write.
struct FileStamp {
  std::wstring path;
  bool exists = false;
  ULONGLONG size = 0;
  ULONGLONG lastWrite = 0;

  bool operator==(const FileStamp&) const = default;
};

FileStamp StampOf(const std::wstring& path);

// The file as reports name it: the --config argument as given, else the full path.
std::string ReportedName(const SettingsPlaces& places, const std::wstring& path);

// The settings watch: polled by the main thread. A change is acted on once the file has kept
// the same stamp for one more poll (an editor that truncates and then writes is not caught
// half way).
struct SettingsWatch {
  FileStamp applied;                 // the stamp that was last acted on
  std::optional<FileStamp> pending;  // a new stamp seen once
};

enum class WatchStep {
  kNothing,  // no change, or one still settling
  kChanged,  // the file in force changed (or appeared, or disappeared): read it again
};

// One poll: the stamp of the file now in force compared with what was acted on.
WatchStep PollSettings(SettingsWatch& watch, const SettingsPlaces& places);

// Records that the current stamp has been acted on (at start, and on --reload).
void MarkSettingsRead(SettingsWatch& watch, const SettingsPlaces& places);

// Adds or removes the HKCU Run entry "Quorvel" that starts `command` at sign-in. False when the
// registry refused (the reason in `error`).
bool SetStartWithWindows(bool on, const std::wstring& command, std::string& error);

// Whether the Run entry "Quorvel" is there.
bool StartsWithWindows();

// The command line that --stop-for-upgrade noted (kRestartAfterUpgradeValue), if any.
std::optional<std::wstring> RestartAfterUpgrade();

// Notes `command` as the one to start after an upgrade, or (empty) removes the note and the
// key when nothing else is in it. False when the registry refused (the reason in `error`).
bool SetRestartAfterUpgrade(const std::wstring& command, std::string& error);

// Where the Run entry lives, for messages.
inline constexpr char kRunEntryName[] =
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\Quorvel";

}  // namespace quorvel::host
