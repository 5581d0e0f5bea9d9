/*
 * Undoes what the host leaves behind in three steps: end the running instance, drop the startup
 * entry, and on request empty the settings folder. The steps are independent: a failed one is
 * reported where it happens and sets a shared flag, and the next still runs. Successes gather as
 * lines that go out in one report at the end, while the flag alone decides the exit status.
 */
#include "host/uninstall_win32.h"

#include "host/config_win32.h"
#include "host/hand_over_win32.h"
#include "host/handle_win32.h"
#include "host/host_protocol.h"
#include "host/strings_win32.h"

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quorvel::host {

namespace {

// Asks the running instance to end and waits until its process has.
bool StopRunningHost(Reporter& reporter) {
  const HWND window = FindWindowW(kHostWindowClass, nullptr);
  if (window == nullptr) return false;
  DWORD processId = 0;
  GetWindowThreadProcessId(window, &processId);
  // The process handle is opened before the quit request, while the window still ties the ID to
  // the host; afterwards the process could be gone and its ID reused.
  const UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, processId));
  const bool asked = SendHostCommand(window, HostCommand::kQuit, 0, kCommandPatienceMs);
  // A delivered request is not enough: without a handle to wait on, or when the wait times out,
  // the host counts as still running.
  const bool ended =
      asked && process && WaitForSingleObject(process.get(), kCommandPatienceMs) == WAIT_OBJECT_0;
  if (!ended)
    ReportFailure(reporter, "the running quorvel-host did not end when asked", kExitFailure);
  return ended;
}

// --purge: the settings folder in the application-data folder, all but a --config file in it.
// What was removed, as lines; an empty list when there was nothing.
std::vector<std::string> PurgeSettingsFolder(Reporter& reporter, const Options& options,
                                             bool& failed) {
  std::vector<std::string> removed;
  const SettingsPlaces places = FindSettingsPlaces(options.configPath);
  if (places.appDataPath.empty()) return removed;
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(places.appDataPath).parent_path();
  std::error_code error;
  if (!fs::is_directory(folder, error)) return removed;
  const fs::path kept =
      places.explicitPath.empty() ? fs::path() : fs::path(places.explicitPath).lexically_normal();
  bool keptOne = false;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    // Compares the files themselves, not their spelling, so a --config path written differently
    // still protects its file. Only direct entries of the folder are compared.
    if (!kept.empty() && fs::equivalent(entry.path(), kept, error)) {
      keptOne = true;
      continue;
    }
    // Subfolders go with their contents. A failure is reported and the loop moves on, so one
    // locked file does not keep the others.
    fs::remove_all(entry.path(), error);
    if (error) {
      failed = true;
      ReportFailure(reporter,
                    "cannot remove " + Narrow(entry.path().wstring()) + ": " + error.message(),
                    kExitFailure);
    }
  }
  // Removes only an empty folder, so one that still holds an entry that could not be deleted
  // stays.
  if (!keptOne) fs::remove(folder, error);
  if (!failed) {
    removed.push_back(keptOne ? "the settings in " + Narrow(folder.wstring()) + " (kept " +
                                    Narrow(kept.wstring()) + ", named with --config)"
                              : "the settings folder " + Narrow(folder.wstring()));
  }
  return removed;
}

}  // namespace

int RunUninstall(Reporter& reporter, const Options& options) {
  std::vector<std::string> removed;
  bool failed = false;
  if (FindWindowW(kHostWindowClass, nullptr) != nullptr) {
    if (StopRunningHost(reporter)) {
      removed.push_back("stopped the running quorvel-host");
    } else {
      failed = true;
    }
  }
  if (StartsWithWindows()) {
    std::string error;
    if (SetStartWithWindows(false, L"", error)) {
      removed.push_back(std::string("removed the startup entry ") + kRunEntryName);
    } else {
      failed = true;
      ReportFailure(reporter, error, kExitFailure);
    }
  }
  if (options.purge) {
    for (std::string& line : PurgeSettingsFolder(reporter, options, failed)) {
      removed.push_back("removed " + line);
    }
  }
  // Said only without a failure, because a failed step means that something may remain.
  if (removed.empty() && !failed) removed.push_back("nothing left to remove");
  std::string text;
  for (const std::string& line : removed) {
    if (!text.empty()) text += '\n';
    text += "quorvel-host: " + line;
  }
  // When no step succeeded and one failed, there is no text, and the failure reports stand alone.
  if (!text.empty()) Report(reporter, text, ReportKind::kInfo);
  return failed ? kExitFailure : kExitOk;
}

}  // namespace quorvel::host
