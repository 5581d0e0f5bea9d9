// Writing the settings file, for the settings window and the tray menu: the whole file in the
// example file's layout (WriteSettingsText), written so that a reader never sees half of it,
// with the previous file kept beside it as a whole backup.
#pragma once

#include "settings/settings.h"

#include <functional>
#include <string>

namespace quorvel::host {

// Writes `settings` to the file at `path` (creating the file and the folders on its way when
// needed). The new text goes whole to a temporary file in the same folder, and a whole copy of
// the previous file to another; then the new one replaces the file in one step (MoveFileExW,
// written through), so that the host's settings watch sees the old file or the new one and never
// a part, and only after that does the copy replace `<path>.bak`: a save that fails, or a writer
// killed on its way, leaves the file and its last backup as they were. A backup that cannot be
// replaced (held open elsewhere) stays as it was, and the save still counts. The temporary files
// are named "<path>.<process id>-<process start>-<n>.tmp" (the start as 16 hexadecimal digits of
// the process's creation FILETIME), so no two writers' names meet; each save first removes those
// left by writers that no longer run (and those of the earlier "<path>.<process id>-<n>.tmp"
// form). A record that would not read back as itself (a value outside its limits, a name the
// file refuses) is refused before anything is touched. False with `error` (UTF-8, in words: what
// could not be done, to which file or folder, and the system's reason) on any failure; the file
// in force is then as it was.
bool WriteSettingsFile(const std::wstring& path, const Settings& settings, std::string& error);

// Reads the settings file at `path` (a missing one stands for the defaults), lets `change` alter
// the record, and writes it as WriteSettingsFile does; a `change` that returns false leaves the
// file untouched. A file that cannot be read or is not valid settings is never overwritten:
// false, and `error` says why (with its line and column).
bool ChangeSettingsFile(const std::wstring& path, const std::function<bool(Settings&)>& change,
                        std::string& error);

// Adds `program` (UTF-8, an executable's file name) to excluded_programs of the settings file at
// `path` and writes it as WriteSettingsFile does, every other value kept (the file's own
// comments and layout give way to the example file's; the .bak keeps them). A missing file
// stands for the defaults and is created; a name already in the list (in any case) leaves the
// file untouched. A file that cannot be read or is not valid settings is never overwritten:
// false, and `error` says why (with its line and column).
bool AddExcludedProgram(const std::wstring& path, const std::string& program, std::string& error);

}  // namespace quorvel::host
