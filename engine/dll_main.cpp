// The library's entry routine: it reports success for every notification and does nothing
// else. The engine starts and stops only through the exported functions.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
  return TRUE;
}
