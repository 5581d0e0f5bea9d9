// quorvel_win32_child MODE: a host process that ends, or unloads the library, while the engine
// runs (see child_protocol.h). Its exit status tells the test what happened.
#include "child_protocol.h"
#include "host_support.h"

// After <windows.h>, which host_support.h includes.
#include <shellapi.h>

#include <cwchar>
#include <string>

namespace {

using namespace quorvel::win32test;
namespace child = quorvel::win32test::child;

// Runs one scenario, named by the single argument, and reports the outcome as the exit status. One
// mode plays a foreign window that prints the wheel amounts it receives. The others load the
// library, start a glide into a window of this process, and then return, call ExitProcess, or
// unload the library with the engine running or stopped. The glide must have begun and not yet
// finished when that last step happens, so both are checked first. Failures get statuses from
// child_protocol.h, which show the step that went wrong.
constexpr DWORD kPatienceMs = 10000;

void WriteOut(const std::string& line) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written,
            nullptr);
}

LRESULT CALLBACK OtherProgramProc(HWND window, UINT message, WPARAM wParam,
                                  LPARAM lParam) noexcept {
  if (message == WM_MOUSEWHEEL) {
    WriteOut("wheel " + std::to_string(WheelAmount(wParam)) + "\n");
    return 0;
  }
  if (message == WM_CLOSE) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// Announces "ready" only after the window is shown, so a parent that waits for that line can send
// input at once. WM_CLOSE ends the loop through PostQuitMessage and gives 0.
int RunOtherProgram() {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = OtherProgramProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = child::kOtherProgramClass;
  if (RegisterClassW(&windowClass) == 0) return child::kNoWindow;
  const RECT& r = child::kOtherProgramRect;
  const HWND window = CreateWindowExW(WS_EX_TOOLWINDOW, child::kOtherProgramClass, L"other",
                                      WS_POPUP, r.left, r.top, r.right - r.left, r.bottom - r.top,
                                      nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) return child::kNoWindow;
  ShowWithoutActivating(window);
  WriteOut("ready\n");
  // With no window, the timer posts WM_TIMER with a null hwnd, which the loop matches by id. It
  // ends a child that nobody closes after 60 seconds.
  const UINT_PTR timer = SetTimer(nullptr, 0, 60000, nullptr);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.message == WM_TIMER && message.hwnd == nullptr && message.wParam == timer) {
      return child::kNoOutput;
    }
    DispatchMessageW(&message);
  }
  return 0;
}

int Run(const wchar_t* mode) {
  if (std::wcscmp(mode, child::kOtherProgram) == 0) return RunOtherProgram();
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
  // One unit short of 780 already counts as finished, which leaves room for rounding. Past that
  // point the modes below would no longer catch a running glide.
  if (ReceivedSum(window, WM_MOUSEWHEEL) >= 779) return child::kGlideOver;

  if (std::wcscmp(mode, child::kReturnWhileGliding) == 0) return child::kReturnStatus;
  if (std::wcscmp(mode, child::kExitProcessWhileGliding) == 0) ExitProcess(child::kExitStatus);

  if (std::wcscmp(mode, child::kUnloadWhileRunning) == 0) {
    FreeLibrary(library.module);
    // The engine's thread holds its own reference: the library stays, and so does the glide.
    if (GetModuleHandleW(L"Quorvel.dll") == nullptr) return child::kUnloadedWhileRunning;
    // Any wheel message beyond this count, within the next 500 ms, shows that the glide outlived
    // FreeLibrary.
    const int before = ReceivedCount(window, WM_MOUSEWHEEL);
    PumpFor(500);
    if (ReceivedCount(window, WM_MOUSEWHEEL) == before) return child::kNoOutputAfterUnload;
    return 0;
  }

  // kUnloadAfterStop
  library.stopSmoothScroll();
  // Posted after the stop and before the unload, it divides the wheel messages: those received
  // ahead of it are not counted, those behind it fail the mode.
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
  // The count includes the program's own name, so 2 means exactly one mode.
  if (arguments == nullptr || count != 2) return child::kUsage;
  const int status = Run(arguments[1]);
  LocalFree(arguments);
  return status;
}
