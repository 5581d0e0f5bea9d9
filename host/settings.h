// The host's settings file: TOML, read with toml++. Every key has a default; a missing file
// means the defaults; an invalid file is refused whole, with the file, the line and what was
// expected, and nothing of it is applied.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::host {

// Everything the settings file can set, with the defaults.
struct Settings {
  // [physics]: the four values of SetScrollPhysics; a value outside its limits is refused.
  double distanceScale = 6.5;
  double smoothingMs = 70.0;
  double accelerationGain = 1.0;
  double momentumGain = 1.0;
  // [pass_through]
  bool ctrlWheel = true;
  bool highResolution = true;
  bool fullscreen = true;
  std::vector<std::string> excludedPrograms;  // UTF-8 executable base names, any case
  std::vector<std::string> excludedClasses;   // UTF-8 window class names, exact
  // [startup]
  bool startWithWindows = false;

  bool operator==(const Settings&) const = default;
};

// Why a settings file was refused.
struct SettingsError {
  std::string file;     // the path as given
  int line = 0;         // 1-based; 0 when the error concerns the whole file (e.g. unreadable)
  int column = 0;       // 1-based; 0 when unknown
  std::string message;  // what was found and what was expected

  // "FILE:LINE:COLUMN: MESSAGE" (line and column left out when 0).
  std::string Describe() const;
};

// The settings read from a file, or why not.
struct SettingsResult {
  std::optional<Settings> settings;  // set when the file is valid
  std::optional<SettingsError> error;
};

// Parses settings text; `file` names it in errors.
SettingsResult ParseSettings(std::string_view text, std::string_view file);

// Reads and parses a file. A file that does not exist, or cannot be read, is an error here:
// callers that treat a missing file as the defaults check for it first.
SettingsResult LoadSettingsFile(const std::string& path);

}  // namespace quorvel::host
