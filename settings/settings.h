// The host's settings file: TOML, read with toml++. Every key has a default; a missing file
// means the defaults; an invalid file is refused whole, with the file, the line and what was
// expected, and nothing of it is applied.
#pragma once

#include "quorvel/quorvel.h"
#include "settings/file_bytes.h"
#include "settings/physics_names.h"
#include "settings/program_name.h"

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::host {

// The longest program or class name an exclusion list takes, in characters (UTF-16 units, as
// Windows counts them); the hook keeps names of this length whole.
inline constexpr std::size_t kMaxNameLength = 64;

// A key or table name of more dot-separated parts is refused before the file is parsed.
inline constexpr std::size_t kMaxKeyParts = 64;

// A larger file is refused unread: settings are a few lines.
inline constexpr std::size_t kMaxSettingsFileBytes = std::size_t{1} << 20;

// One [[program]] table: a program's own physics values (unset: the global [physics] value) and
// whether its wheel is smoothed at all.
struct ProgramSettings {
  std::string name;  // UTF-8 executable base name, any case
  std::optional<double> distanceScale;
  std::optional<double> smoothingMs;
  std::optional<double> accelerationGain;
  std::optional<double> momentumGain;
  bool enabled = true;  // false: the program's wheel passes through unchanged

  bool operator==(const ProgramSettings&) const = default;
};

// Everything the settings file can set, with the defaults.
struct Settings {
  // [physics]: the four values of SetScrollPhysics; a value outside its limits is refused.
  double distanceScale = QUORVEL_DISTANCE_SCALE_DEFAULT;
  double smoothingMs = QUORVEL_SMOOTHING_MS_DEFAULT;
  double accelerationGain = QUORVEL_ACCELERATION_GAIN_DEFAULT;
  double momentumGain = QUORVEL_MOMENTUM_GAIN_DEFAULT;
  // [pass_through]
  bool ctrlWheel = true;
  bool highResolution = true;
  bool fullscreen = true;
  bool remoteSession = true;
  bool reducedMotion = true;
  std::vector<std::string> excludedPrograms;  // UTF-8 executable base names, any case
  std::vector<std::string> excludedClasses;   // UTF-8 window class names, exact
  // [wheel]: the direction of the smoothed wheel turned round, per axis (Ctrl+wheel never is).
  bool reverseVertical = false;
  bool reverseHorizontal = false;
  // [startup]
  bool startWithWindows = false;
  // [[program]], in the order of the file; no two for one name (any case).
  std::vector<ProgramSettings> programs;

  bool operator==(const Settings&) const = default;
};

// The four physics fields, in the order of kPhysicsNames (and of SetScrollPhysics' arguments).
inline constexpr std::array<double Settings::*, kPhysicsValueCount> kPhysicsFields{
    &Settings::distanceScale, &Settings::smoothingMs, &Settings::accelerationGain,
    &Settings::momentumGain};
inline constexpr std::array<std::optional<double> ProgramSettings::*, kPhysicsValueCount>
    kProgramPhysicsFields{&ProgramSettings::distanceScale, &ProgramSettings::smoothingMs,
                          &ProgramSettings::accelerationGain, &ProgramSettings::momentumGain};

// Why a file gave no settings: its text, or the file itself.
enum class SettingsFault {
  kInvalid,     // the text is not valid settings, or the file is larger than settings can be
  kMissing,     // the file does not exist
  kUnreadable,  // it exists but cannot be read (a folder, no permission, an I/O error)
};

// Why a settings file was refused.
struct SettingsError {
  std::string file;     // the path as given
  int line = 0;         // 1-based; 0 when the error concerns the whole file (e.g. unreadable)
  int column = 0;       // 1-based; 0 when unknown
  std::string message;  // what was found and what was expected
  SettingsFault fault = SettingsFault::kInvalid;

  // "FILE:LINE:COLUMN: MESSAGE" (line and column left out when 0).
  std::string Describe() const;
};

// The settings read from a file, or why not.
struct SettingsResult {
  std::optional<Settings> settings;  // set when the file is valid
  std::optional<SettingsError> error;
  // Of a valid file: what it says that is allowed but likely not meant (a program name without
  // an extension, which no program's file name usually lacks), in the order of the file.
  std::vector<SettingsError> warnings;
};

// Parses settings text; `file` names it in errors. Empty text (or only comments) gives the
// defaults; a UTF-8 byte order mark is skipped. When the text holds several faults, the error
// is the first of them in the text.
SettingsResult ParseSettings(std::string_view text, std::string_view file);

// Reads and parses a settings file; `file` names it in errors (quorvel-host and quorvel-sim
// read their files through this one function, and so refuse a file alike). A file that does
// not exist, or cannot be read, is an error here: callers that treat a missing file as the
// defaults check for it first, or look for SettingsFault::kMissing. A file larger than
// kMaxSettingsFileBytes is invalid, and none of it is parsed.
SettingsResult LoadSettingsFile(const std::filesystem::path& path, const std::string& file);

// The same for a UTF-8 path (also on Windows), which errors name as given.
SettingsResult LoadSettingsFile(const std::string& path);

// What LoadSettingsFile makes of a raw read of the file `file` (read with at most
// kMaxSettingsFileBytes + 1 bytes asked for): the settings, or the fault and message.
SettingsResult SettingsFromFileBytes(const FileBytes& read, const std::string& file);

// The settings as the text of a settings file, in the example file's layout: every table and
// key with its comment, the values of `settings`, its [[program]] tables last (only the values
// an entry sets). Settings{} gives the example file itself. ParseSettings reads the text back as
// `settings` whenever the record is valid (values within their limits, names the file accepts).
std::string WriteSettingsText(const Settings& settings);

}  // namespace quorvel::host
