// What the helper program quorvel_win32_child does for each mode, and the exit statuses it ends
// with: its own status for each mode when everything went as expected, one of the failure
// statuses otherwise.
#pragma once

#include <windows.h>

namespace quorvel::win32test::child {

// Each mode loads Quorvel.dll, starts the engine and pushes one notch for a window of its own,
// with a glide well over a second long, and waits for the first wheel message. Then:
// Returns kReturnStatus from main.
inline constexpr const wchar_t* kReturnWhileGliding = L"return-while-gliding";
// Calls ExitProcess(kExitStatus).
inline constexpr const wchar_t* kExitProcessWhileGliding = L"exit-process-while-gliding";
// FreeLibrary while the engine runs, then 500 ms of pumping; the library must still be loaded
// and the glide still arriving; returns 0 from main.
inline constexpr const wchar_t* kUnloadWhileRunning = L"unload-while-running";
// StopSmoothScroll, then FreeLibrary: the library must be gone, and nothing may arrive in the
// next 300 ms; returns 0 from main.
inline constexpr const wchar_t* kUnloadAfterStop = L"unload-after-stop";

// Another program's window, for quorvel-host's tests: loads no library, makes a top-level window
// of class kOtherProgramClass at kOtherProgramRect, writes "ready" to its standard output, then a
// line "wheel AMOUNT" for every WM_MOUSEWHEEL the window handles, and returns 0 once the window
// is closed (WM_CLOSE), or kNoOutput after a minute.
inline constexpr const wchar_t* kOtherProgram = L"other-program";
inline constexpr const wchar_t* kOtherProgramClass = L"QuorvelTestOtherProgram";
inline constexpr RECT kOtherProgramRect{1000, 200, 1400, 500};  // left, top, right, bottom

inline constexpr int kReturnStatus = 23;     // returned from main by kReturnWhileGliding
inline constexpr unsigned kExitStatus = 41;  // ExitProcess status of kExitProcessWhileGliding

// Failures.
inline constexpr int kUsage = 90;                 // no known mode on the command line
inline constexpr int kNoLibrary = 91;             // Quorvel.dll or an export missing
inline constexpr int kNoWindow = 92;              // the window could not be made
inline constexpr int kNoOutput = 93;              // no wheel message within 10 s
inline constexpr int kGlideOver = 94;             // the glide had ended before the next step
inline constexpr int kUnloadedWhileRunning = 95;  // the library was unmapped under the engine
inline constexpr int kNoOutputAfterUnload = 96;   // the engine stopped delivering after it
inline constexpr int kStillLoadedAfterStop = 97;  // FreeLibrary after a stop left it loaded
inline constexpr int kOutputAfterStop = 98;       // a wheel message arrived after the stop

}  // namespace quorvel::win32test::child
