// quorvel_win32_child MODE: a host process that ends, or unloads the library, while the engine
// runs (see child_protocol.h). Its exit status tells the test what happened.
#include "child_protocol.h"
#include "host_support.h"

// After <windows.h>, which host_support.h includes.
#include <shellapi.h>

#include <cwchar>

namespace {

using namespace quorvel::win32test;
namespace child = quorvel::win32test::child;

constexpr DWORD kPatienceMs = 10000;

int Run(const wchar_t* mode) {
  const bool known = std::wcscmp(mode, child::kReturnWhileGliding) == 0 ||
                     std::wcscmp(mode, child::kExitProcessWhileGliding) == 0 ||
                     std::wcscmp(mode, child::kUnloadWhileRunning) == 0 ||
                     std::wcscmp(mode, child::kUnloadAfterStop) == 0;
  if (!known) return child::kUsage;

  QuorvelLibrary library;
  if (!LoadQuorvel(library)) return child::kNoLibrary;
  const HWND window = CreateRecordingWindow(L"QuorvelTestChildHost", 100, 100, 300, 200);
  if (window == nullptr) return child::kNoWindow;

  // 780 units that glide for well over a second.
  library.setScrollPhysics(QUORVEL_DISTANCE_SCALE_DEFAULT, 200.0, 0.0, 0.0);
  library.startSmoothScroll();
  library.pushScrollEvent(120, window, 150, 150, 0);
  if (!PumpUntil([&] { return ReceivedCount(window, WM_MOUSEWHEEL) > 0; }, kPatienceMs))
    return child::kNoOutput;
  if (ReceivedSum(window, WM_MOUSEWHEEL) >= 779) return child::kGlideOver;

  if (std::wcscmp(mode, child::kReturnWhileGliding) == 0) return child::kReturnStatus;
  if (std::wcscmp(mode, child::kExitProcessWhileGliding) == 0) ExitProcess(child::kExitStatus);

  if (std::wcscmp(mode, child::kUnloadWhileRunning) == 0) {
    FreeLibrary(library.module);
    // The engine's thread holds its own reference: the library stays, and so does the glide.
    if (GetModuleHandleW(L"Quorvel.dll") == nullptr) return child::kUnloadedWhileRunning;
    const int before = ReceivedCount(window, WM_MOUSEWHEEL);
    PumpFor(500);
    if (ReceivedCount(window, WM_MOUSEWHEEL) == before) return child::kNoOutputAfterUnload;
    return 0;
  }

  // kUnloadAfterStop
  library.stopSmoothScroll();
  PostSentinel(window);
  FreeLibrary(library.module);
  if (GetModuleHandleW(L"Quorvel.dll") != nullptr) return child::kStillLoadedAfterStop;
  PumpFor(300);
  if (ReceivedCountAfterSentinel(window, WM_MOUSEWHEEL) != 0) return child::kOutputAfterStop;
  return 0;
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr || count != 2) return child::kUsage;
  const int status = Run(arguments[1]);
  LocalFree(arguments);
  return status;
}
