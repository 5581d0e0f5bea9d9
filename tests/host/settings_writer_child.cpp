// A writer of the settings file for the tests that kill one during its saves: saves two
// versions of the settings in turn, without end, to the file named by its first argument, and
// sets the event named by its second once its first save is done.
//
//   quorvel_settings_writer FILE EVENT
#include "host/settings_file_win32.h"
#include "writer_versions.h"

#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include <string>

int wmain() {
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr || count != 3) return 2;
  const std::wstring path = arguments[1];
  const HANDLE saving = OpenEventW(EVENT_MODIFY_STATE, FALSE, arguments[2]);
  LocalFree(arguments);
  if (saving == nullptr) return 1;
  const quorvel::host::Settings versions[2] = {quorvel::host::WriterVersion(0),
                                               quorvel::host::WriterVersion(1)};
  for (unsigned save = 0;; ++save) {
    std::string error;
    if (!quorvel::host::WriteSettingsFile(path, versions[save % 2], error)) return 1;
    if (save == 0) SetEvent(saving);
  }
}
