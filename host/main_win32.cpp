// quorvel-host.exe: smooth scrolling for the whole Windows desktop.
#include "host/app_win32.h"
#include "host/host_protocol.h"

#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Libraries loaded later (and their imports) come from the system folder only; Quorvel.dll is
  // loaded by its full path.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  try {
    return quorvel::host::RunHost(quorvel::host::CommandLineArguments());
  } catch (...) {
    return quorvel::host::kExitFailure;
  }
}
