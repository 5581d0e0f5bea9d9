// The desktop operations the engine calls: window system, input and timing.
//
// Every operation carries its Windows name and signature, and every constant and record that
// crosses the boundary has the Windows value and the 64-bit Windows layout. The build links
// exactly one implementation of these declarations:
//   - desktop_win32.cpp forwards each call to the real Win32 API (the DLL);
//   - desktop_sim.cpp is the simulated desktop of sim_desktop.h (tests, tools, every platform).
// Nothing here is virtual and nothing is chosen at run time.
//
// The names live in quorvel::desk so that they never clash with <windows.h>. The constants share
// the Windows macro names, so a translation unit that needs both includes this header first.
#pragma once

#if defined(WM_MOUSEWHEEL) || defined(MK_CONTROL) || defined(INPUT_MOUSE)
#error "include platform/desktop.h before <windows.h>: its constants carry the Windows macro names"
#endif

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace quorvel::desk {

// ---------------------------------------------------------------------------------------------
// Scalar and handle types (64-bit Windows widths)
// ---------------------------------------------------------------------------------------------

using BOOL = std::int32_t;
using UINT = std::uint32_t;
using LONG = std::int32_t;
using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using SHORT = std::int16_t;
using WCHAR = char16_t;  // UTF-16 code unit, as Windows' wchar_t
using LONGLONG = std::int64_t;
// Pointer-sized on Windows, so 64 bits there; fixed at 64 bits everywhere, so that the records
// keep the 64-bit Windows layout on a 32-bit target too (WebAssembly, for the simulated desktop).
using ULONG_PTR = std::uint64_t;
using WPARAM = std::uint64_t;
using LPARAM = std::int64_t;

struct HWND__;
using HWND = HWND__*;  // a window; compared by identity only
struct HMONITOR__;
using HMONITOR = HMONITOR__*;
using HANDLE = void*;

// ---------------------------------------------------------------------------------------------
// Constants that cross the boundary
// ---------------------------------------------------------------------------------------------

inline constexpr UINT WM_MOUSEWHEEL = 0x020A;
inline constexpr UINT WM_MOUSEHWHEEL = 0x020E;

inline constexpr WORD MK_SHIFT = 0x0004;    // key-state bit: Shift down
inline constexpr WORD MK_CONTROL = 0x0008;  // key-state bit: Ctrl down

inline constexpr int VK_SHIFT = 0x10;
inline constexpr int VK_CONTROL = 0x11;

inline constexpr UINT GA_ROOT = 2;  // GetAncestor: the topmost ancestor

inline constexpr DWORD INPUT_MOUSE = 0;
inline constexpr DWORD MOUSEEVENTF_WHEEL = 0x0800;
inline constexpr DWORD MOUSEEVENTF_HWHEEL = 0x1000;

inline constexpr DWORD MONITOR_DEFAULTTOPRIMARY = 1;
inline constexpr DWORD ENUM_CURRENT_SETTINGS = 0xFFFFFFFFu;  // (DWORD)-1

inline constexpr int THREAD_PRIORITY_HIGHEST = 2;

inline constexpr int CCHDEVICENAME = 32;
inline constexpr int CCHFORMNAME = 32;

// GetClassNameW buffers hold this many UTF-16 code units, terminator included.
inline constexpr int kClassNameCapacity = 256;

// ---------------------------------------------------------------------------------------------
// Records that cross the boundary
// ---------------------------------------------------------------------------------------------

struct POINT {
  LONG x;
  LONG y;
};

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};

struct MOUSEINPUT {
  LONG dx;
  LONG dy;
  DWORD mouseData;  // wheel amount as the 32-bit two's-complement pattern of the signed value
  DWORD dwFlags;
  DWORD time;
  ULONG_PTR dwExtraInfo;
};

// The mouse form of the platform's INPUT. Windows' union also holds keyboard and hardware input,
// both smaller than MOUSEINPUT, so the record is 40 bytes either way.
struct INPUT {
  DWORD type;
  MOUSEINPUT mi;
};

struct MONITORINFOEXW {
  DWORD cbSize;
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags;
  WCHAR szDevice[CCHDEVICENAME];
};

// DEVMODEW, display form: the printer fields that share its unions keep their places as padding.
struct DEVMODEW {
  WCHAR dmDeviceName[CCHDEVICENAME];
  WORD dmSpecVersion;
  WORD dmDriverVersion;
  WORD dmSize;
  WORD dmDriverExtra;
  DWORD dmFields;
  struct {
    LONG x;
    LONG y;
  } dmPosition;
  DWORD dmDisplayOrientation;
  DWORD dmDisplayFixedOutput;
  SHORT dmColor;
  SHORT dmDuplex;
  SHORT dmYResolution;
  SHORT dmTTOption;
  SHORT dmCollate;
  WCHAR dmFormName[CCHFORMNAME];
  WORD dmLogPixels;
  DWORD dmBitsPerPel;
  DWORD dmPelsWidth;
  DWORD dmPelsHeight;
  DWORD dmDisplayFlags;
  DWORD dmDisplayFrequency;
  DWORD dmICMMethod;
  DWORD dmICMIntent;
  DWORD dmMediaType;
  DWORD dmDitherType;
  DWORD dmReserved1;
  DWORD dmReserved2;
  DWORD dmPanningWidth;
  DWORD dmPanningHeight;
};

static_assert(sizeof(INPUT) == 40 && offsetof(INPUT, mi) == 8);
static_assert(offsetof(MOUSEINPUT, mouseData) == 8 && offsetof(MOUSEINPUT, dwExtraInfo) == 24);
static_assert(sizeof(MONITORINFOEXW) == 104 && offsetof(MONITORINFOEXW, szDevice) == 40);
static_assert(sizeof(DEVMODEW) == 220);
static_assert(offsetof(DEVMODEW, dmSize) == 68 && offsetof(DEVMODEW, dmDisplayFrequency) == 184);

// ---------------------------------------------------------------------------------------------
// Operations
// ---------------------------------------------------------------------------------------------

// Timing (kernel32).
BOOL QueryPerformanceCounter(LONGLONG* count);
BOOL QueryPerformanceFrequency(LONGLONG* frequency);

// Keyboard: bit 15 of the result is set while the key is down.
SHORT GetAsyncKeyState(int virtualKey);

// Cursor and windows.
BOOL GetCursorPos(POINT* point);
HWND WindowFromPoint(POINT point);
HWND GetAncestor(HWND window, UINT flags);
BOOL IsWindow(HWND window);
// Copies the class name, terminated, into `buffer`; returns its length, 0 on failure.
int GetClassNameW(HWND window, WCHAR* buffer, int capacity);

// Output: a posted wheel message, or injected input records.
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
UINT SendInput(UINT count, INPUT* inputs, int recordSize);

// Displays.
HMONITOR MonitorFromPoint(POINT point, DWORD flags);
BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFOEXW* info);
BOOL EnumDisplaySettingsW(const WCHAR* deviceName, DWORD modeNumber, DEVMODEW* mode);

// Threads.
HANDLE GetCurrentThread();
BOOL SetThreadPriority(HANDLE thread, int priority);

// ---------------------------------------------------------------------------------------------
// Clock, sleeping and the frame thread (the engine's own needs beyond the Win32 calls above)
// ---------------------------------------------------------------------------------------------

// The monotonic clock, in whole nanoseconds: never goes backwards.
std::int64_t MonotonicNowNs();

// Precise sleeping for the calling thread, the frame thread: BeginPreciseSleep at its start,
// EndPreciseSleep as it ends, PausePreciseSleep as it parks and ResumePreciseSleep when a push
// ends the park. On Windows the thread holds a high-resolution waitable timer from its start
// to its end, parks included (unarmed while parked); where the system has none, an ordinary
// timer with the system timer resolution raised while the thread runs frames: released for
// each park, raised again as it ends, released at most once for each raise, a stop while
// parked included.
void BeginPreciseSleep();
void EndPreciseSleep();
void PausePreciseSleep();
void ResumePreciseSleep();

// Returns once MonotonicNowNs() has reached the deadline, never before it; at once when it
// already has. The timer is armed a learned margin early (0 where it is precise, at most 2 ms)
// and the rest waited out: busy (yielding) for at most that margin plus 0.1 ms.
void SleepUntilNs(std::int64_t deadlineNs);

// Parking: a signal that the frame thread waits for while it has nothing to do, and that a
// push gives. A signal given while nobody waits is kept for the next wait.
struct WakeSignal {
  std::mutex lock;
  std::condition_variable woken;
  bool given = false;
};

// Gives the signal: the thread waiting for it (or the next to wait) goes on.
void Wake(WakeSignal& signal);

// Waits until the signal is given, takes it and returns true. `deadlineNs` is where the
// caller's frame would otherwise sleep to. The simulated desktop's park hook may find that the
// frame's work lasted past it with input arriving meanwhile: then this returns false at once
// and the signal is taken back, for the caller goes on as if it had not parked. On Windows the
// result is always true.
bool WaitForWake(WakeSignal& signal, std::int64_t deadlineNs);

// Forgets a signal that was given while nobody waited.
void ResetWake(WakeSignal& signal);

// The injected inputs of one frame, sent together once the frame's lock is released: at most one
// a slot. With each record, the window it is meant for and its place among all the outputs,
// reserved when the record was decided (the simulated desktop orders what windows receive by
// these; Windows needs neither).
inline constexpr int kMaxBatchedInputs = 6;
struct InputBatch {
  INPUT records[kMaxBatchedInputs];
  HWND windows[kMaxBatchedInputs];
  std::uint64_t places[kMaxBatchedInputs];
  UINT count;
};

// A place among the outputs for a record sent later. On Windows always 0.
std::uint64_t ReserveOutputPlace();

// SendInput(count, records, 40) for the batch, with its result; a count of 0 sends nothing.
UINT SendInputBatch(InputBatch& batch);

// A thread of the engine's, or null.
using ThreadHandle = void*;

// Starts a thread that runs `body` and then ends. Returns null when the thread cannot be made.
// On Windows the thread keeps its module loaded until it has ended.
ThreadHandle StartThread(void (*body)());

// Waits for the thread to end and releases its handle. Refuses (returns false, the handle still
// valid) a join from the thread itself.
bool JoinThread(ThreadHandle thread);

}  // namespace quorvel::desk
