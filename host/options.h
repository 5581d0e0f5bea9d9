// quorvel-host's command line: parsed into one record, portable so that every form is tested
// natively. The Windows program turns its wide command line into UTF-8 first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::host {

// A command for the instance that already runs.
enum class Command : std::uint8_t {
  kNone,  // start the host
  kQuit,
  kPause,
  kResume,
  kReload,
  kStatus,     // print the running instance's state
  kDropHook,   // diagnostics: the running instance's hook removed behind its back
  kConfigure,  // the settings window (of the running instance, else of this start)
  // For the installer: the running instance stopped, with how to start it again recorded.
  kStopForUpgrade,
  // For the installer: the instance stopped by kStopForUpgrade started again as it ran.
  kStartAfterUpgrade,
};

// What the command line asks for.
struct Options {
  std::string configPath;  // UTF-8; empty: the settings file is looked up
  bool quiet = false;      // never a message box
  bool silent = false;     // never a message box, and nothing written to a console or stream
  Command command = Command::kNone;
  bool help = false;
  bool version = false;
  bool uninstall = false;  // stop a running host, remove the startup entry
  bool purge = false;      // with uninstall: remove the settings folder too
  // Set: start_with_windows in the settings file (and the startup entry) turned on or off.
  std::optional<bool> startWithWindows;

  bool operator==(const Options&) const = default;
};

// The parsed options, or why the command line was refused.
struct OptionsResult {
  std::optional<Options> options;  // set when the command line is valid
  std::string error;               // what is wrong, and a hint at --help
  int status = 0;                  // the exit status for a refused command line (2), else 0
};

// Parses the arguments that follow the program name.
OptionsResult ParseOptions(const std::vector<std::string>& arguments);

// The settings files the --help text names, as the running system has them (UTF-8).
struct HelpFolders {
  std::string appDataFile;  // e.g. C:\Users\ann\AppData\Roaming\Quorvel\quorvel-host.toml
  std::string programFile;  // quorvel-host.toml beside the program
};

// The --help text: the options, where the settings file is looked for, the exit statuses.
std::string HelpText(const HelpFolders& folders);

// The --version text: the program name and the project version.
std::string VersionText();

}  // namespace quorvel::host
