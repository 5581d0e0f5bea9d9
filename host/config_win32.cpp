/*
 * Finds the settings file, notices when it changes, and keeps two per-user registry values: the
 * Run entry and the restart note. FindSettingsPlaces works out the candidate paths once;
 * SettingsFileInForce then chooses among them anew on each poll, so a file that appears or
 * disappears can change the choice. The watch compares stamps, not contents, and its state lives
 * in the caller's SettingsWatch. MarkSettingsRead sets the baseline that PollSettings compares
 * against, so it belongs before the first poll.
 */
#include "host/config_win32.h"

#include "host/host_protocol.h"
#include "host/library_win32.h"
#include "host/strings_win32.h"

#include <shlobj.h>

namespace quorvel::host {

namespace {

// kRunEntryName in the header spells out this key and value again for messages, so change them
// together.
constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kRunValue[] = L"Quorvel";

std::wstring FullPath(const std::wstring& path) {
  const DWORD length = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  // The sizing call counts the terminator, while the second call returns the length without it. A
  // result that no longer fits, or a failure, falls back to the path as given.
  if (length == 0) return path;
  std::wstring full(length, L'\0');
  const DWORD written = GetFullPathNameW(path.c_str(), length, full.data(), nullptr);
  if (written == 0 || written >= length) return path;
  full.resize(written);
  return full;
}

bool Exists(const std::wstring& path) {
  if (path.empty()) return false;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring AppDataFolder() {
  PWSTR folder = nullptr;
  std::wstring result;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder))) {
    result = folder;
  }
  // Freed on failure too; CoTaskMemFree accepts null.
  CoTaskMemFree(folder);
  return result;
}

}  // namespace

SettingsPlaces FindSettingsPlaces(const std::string& configArgument) {
  SettingsPlaces places;
  if (!configArgument.empty()) {
    places.explicitAsGiven = configArgument;
    places.explicitPath = FullPath(Widen(configArgument));
  }
  const std::wstring appData = AppDataFolder();
  if (!appData.empty()) {
    places.appDataPath = appData + L"\\" + kSettingsFolderName + L"\\" + kSettingsFileName;
  }
  places.programPath = ProgramFolder() + kSettingsFileName;
  return places;
}

std::wstring SettingsFileInForce(const SettingsPlaces& places) {
  // Returned without checking that it exists, so a missing --config file never falls back to the
  // other places.
  if (!places.explicitPath.empty()) return places.explicitPath;
  if (Exists(places.appDataPath)) return places.appDataPath;
  if (Exists(places.programPath)) return places.programPath;
  return std::wstring();
}

FileStamp StampOf(const std::wstring& path) {
  FileStamp stamp;
  stamp.path = path;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (path.empty() || GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) == 0 ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    // A missing file or a directory keeps its path with zero size and time, so two polls that both
    // find nothing compare equal.
    return stamp;
  }
  stamp.exists = true;
  stamp.size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  stamp.lastWrite = (static_cast<ULONGLONG>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                    data.ftLastWriteTime.dwLowDateTime;
  return stamp;
}

std::string ReportedName(const SettingsPlaces& places, const std::wstring& path) {
  if (!places.explicitPath.empty() && path == places.explicitPath) return places.explicitAsGiven;
  return Narrow(path);
}

// Example: applied has size 100. A poll that sees size 0 makes that pending, the next sees 140 and
// replaces it, and a third that sees 140 again returns kChanged.
WatchStep PollSettings(SettingsWatch& watch, const SettingsPlaces& places) {
  const FileStamp now = StampOf(SettingsFileInForce(places));
  if (now == watch.applied) {
    // Back at the applied stamp, so a half-seen change is dropped and must be seen twice again.
    watch.pending.reset();
    return WatchStep::kNothing;
  }
  if (!watch.pending || !(*watch.pending == now)) {
    watch.pending = now;
    return WatchStep::kNothing;
  }
  watch.pending.reset();
  // Recorded before the caller reads the file, so a failed read is not reported again until the
  // stamp changes.
  watch.applied = now;
  return WatchStep::kChanged;
}

void MarkSettingsRead(SettingsWatch& watch, const SettingsPlaces& places) {
  watch.applied = StampOf(SettingsFileInForce(places));
  watch.pending.reset();
}

bool SetStartWithWindows(bool on, const std::wstring& command, std::string& error) {
  LSTATUS status = ERROR_SUCCESS;
  if (on) {
    // REG_SZ data is sized in bytes with its terminator: 5 characters give 12 bytes.
    const auto bytes = static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t));
    status = RegSetKeyValueW(HKEY_CURRENT_USER, kRunKey, kRunValue, REG_SZ, command.c_str(), bytes);
  } else {
    status = RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kRunValue);
    // An entry that is already absent counts as removed.
    if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND) status = ERROR_SUCCESS;
  }
  if (status == ERROR_SUCCESS) return true;
  error = std::string("cannot ") + (on ? "add" : "remove") +
          " the Run entry for starting with Windows (error " + std::to_string(status) + ")";
  return false;
}

std::optional<std::wstring> RestartAfterUpgrade() {
  DWORD bytes = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, kUpgradeKey, kRestartAfterUpgradeValue, RRF_RT_REG_SZ,
                   nullptr, nullptr, &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // One character more than reported: 24 bytes give room for 13.
  std::wstring command(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(command.size() * sizeof(wchar_t));
  if (RegGetValueW(HKEY_CURRENT_USER, kUpgradeKey, kRestartAfterUpgradeValue, RRF_RT_REG_SZ,
                   nullptr, command.data(), &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // Cuts the spare room and the terminator, so the string's size matches its text.
  command.resize(wcslen(command.c_str()));
  return command;
}

bool SetRestartAfterUpgrade(const std::wstring& command, std::string& error) {
  LSTATUS status = ERROR_SUCCESS;
  if (!command.empty()) {
    const auto bytes = static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t));
    status = RegSetKeyValueW(HKEY_CURRENT_USER, kUpgradeKey, kRestartAfterUpgradeValue, REG_SZ,
                             command.c_str(), bytes);
  } else {
    status = RegDeleteKeyValueW(HKEY_CURRENT_USER, kUpgradeKey, kRestartAfterUpgradeValue);
    if (status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND) status = ERROR_SUCCESS;
    // The key goes with its last value (a key with anything else in it stays).
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kUpgradeKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
      // Starting at 1 means a failed query leaves the key in place. The outcome of this tidying
      // does not alter `status`.
      DWORD subkeys = 1, values = 1;
      RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                       nullptr, nullptr, nullptr);
      RegCloseKey(key);
      if (subkeys == 0 && values == 0) RegDeleteKeyW(HKEY_CURRENT_USER, kUpgradeKey);
    }
  }
  if (status == ERROR_SUCCESS) return true;
  error = "cannot note how to start quorvel-host again (error " + std::to_string(status) + ")";
  return false;
}

bool StartsWithWindows() {
  // Tests presence only: any value type counts, and the stored command is not compared.
  return RegGetValueW(HKEY_CURRENT_USER, kRunKey, kRunValue, RRF_RT_ANY, nullptr, nullptr,
                      nullptr) == ERROR_SUCCESS;
}

}  // namespace quorvel::host
