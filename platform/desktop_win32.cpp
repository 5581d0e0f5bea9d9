// The desktop operations on Windows: each one forwards to the Win32 call of the same name.
//
// The records of desktop.h have the Windows layouts (checked below against <windows.h> itself),
// so pointers to them are passed through as they are.
#include "platform/desktop.h"
#include "platform/trace.h"

namespace {
namespace ours = quorvel::desk;

// The constants share the Windows macro names, so they are taken before <windows.h> is included
// and compared with its macros afterwards.
constexpr ours::UINT kOurWheel = ours::WM_MOUSEWHEEL;
constexpr ours::UINT kOurHWheel = ours::WM_MOUSEHWHEEL;
constexpr ours::WORD kOurShift = ours::MK_SHIFT;
constexpr ours::WORD kOurControl = ours::MK_CONTROL;
constexpr int kOurVkShift = ours::VK_SHIFT;
constexpr int kOurVkControl = ours::VK_CONTROL;
constexpr ours::UINT kOurGaRoot = ours::GA_ROOT;
constexpr ours::DWORD kOurInputMouse = ours::INPUT_MOUSE;
constexpr ours::DWORD kOurFlagWheel = ours::MOUSEEVENTF_WHEEL;
constexpr ours::DWORD kOurFlagHWheel = ours::MOUSEEVENTF_HWHEEL;
constexpr ours::DWORD kOurToPrimary = ours::MONITOR_DEFAULTTOPRIMARY;
constexpr ours::DWORD kOurCurrentSettings = ours::ENUM_CURRENT_SETTINGS;
constexpr int kOurHighest = ours::THREAD_PRIORITY_HIGHEST;
}  // namespace

#include <windows.h>

// After <windows.h>, which it needs.
#include <timeapi.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <new>

#include "platform/precise_sleep.h"
#include "platform/wake_signal.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
// Headers that lack this flag still compile. If the system refuses it when the timer is made,
// makeHighResolution returns null and OpenSleepTimer falls back to the ordinary timer.
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace {

static_assert(kOurWheel == WM_MOUSEWHEEL && kOurHWheel == WM_MOUSEHWHEEL);
static_assert(kOurShift == MK_SHIFT && kOurControl == MK_CONTROL);
static_assert(kOurVkShift == VK_SHIFT && kOurVkControl == VK_CONTROL);
static_assert(kOurGaRoot == GA_ROOT);
static_assert(kOurInputMouse == INPUT_MOUSE);
static_assert(kOurFlagWheel == MOUSEEVENTF_WHEEL && kOurFlagHWheel == MOUSEEVENTF_HWHEEL);
static_assert(kOurToPrimary == MONITOR_DEFAULTTOPRIMARY);
static_assert(kOurCurrentSettings == ENUM_CURRENT_SETTINGS);
static_assert(kOurHighest == THREAD_PRIORITY_HIGHEST);

// GetClassNameW and EnumDisplaySettingsW cast string pointers between the two character types,
// which works only while both have the same width.
static_assert(sizeof(ours::WCHAR) == sizeof(WCHAR));
static_assert(sizeof(ours::POINT) == sizeof(POINT) &&
              offsetof(ours::POINT, y) == offsetof(POINT, y));
// SendInput steps through the array by record size, so a size mismatch would misread every record
// after the first.
static_assert(sizeof(ours::INPUT) == sizeof(INPUT) &&
              offsetof(ours::INPUT, mi) == offsetof(INPUT, mi));
static_assert(offsetof(ours::MOUSEINPUT, mouseData) == offsetof(MOUSEINPUT, mouseData));
static_assert(offsetof(ours::MOUSEINPUT, dwFlags) == offsetof(MOUSEINPUT, dwFlags));
static_assert(offsetof(ours::MOUSEINPUT, time) == offsetof(MOUSEINPUT, time));
static_assert(offsetof(ours::MOUSEINPUT, dwExtraInfo) == offsetof(MOUSEINPUT, dwExtraInfo));
static_assert(sizeof(ours::MONITORINFOEXW) == sizeof(MONITORINFOEXW));
// In C++ the Windows headers derive MONITORINFOEXW from MONITORINFO; szDevice follows it.
static_assert(offsetof(ours::MONITORINFOEXW, szDevice) == sizeof(MONITORINFO));
// Only the size and the two fields named here are compared; code that starts using another field
// of the record needs its own check.
static_assert(sizeof(ours::DEVMODEW) == sizeof(DEVMODEW));
static_assert(offsetof(ours::DEVMODEW, dmSize) == offsetof(DEVMODEW, dmSize));
static_assert(offsetof(ours::DEVMODEW, dmDisplayFrequency) ==
              offsetof(DEVMODEW, dmDisplayFrequency));

HWND Native(ours::HWND window) {
  return reinterpret_cast<HWND>(window);
}
ours::HWND Ours(HWND window) {
  return reinterpret_cast<ours::HWND>(window);
}
POINT Native(ours::POINT point) {
  return POINT{point.x, point.y};
}

}  // namespace

namespace quorvel::desk {

// *count is written even when the call fails, so the return value must be tested before the
// reading is used.
BOOL QueryPerformanceCounter(LONGLONG* count) {
  LARGE_INTEGER value{};
  const BOOL ok = ::QueryPerformanceCounter(&value);
  *count = value.QuadPart;
  return ok;
}

BOOL QueryPerformanceFrequency(LONGLONG* frequency) {
  LARGE_INTEGER value{};
  const BOOL ok = ::QueryPerformanceFrequency(&value);
  *frequency = value.QuadPart;
  return ok;
}

SHORT GetAsyncKeyState(int virtualKey) {
  return ::GetAsyncKeyState(virtualKey);
}

// As with the counter, *point is overwritten even on failure.
BOOL GetCursorPos(POINT* point) {
  ::POINT native{};
  const BOOL ok = ::GetCursorPos(&native);
  point->x = native.x;
  point->y = native.y;
  return ok;
}

HWND WindowFromPoint(POINT point) {
  return Ours(::WindowFromPoint(Native(point)));
}

HWND GetAncestor(HWND window, UINT flags) {
  return Ours(::GetAncestor(Native(window), flags));
}

BOOL IsWindow(HWND window) {
  return ::IsWindow(Native(window));
}

int GetClassNameW(HWND window, WCHAR* buffer, int capacity) {
  return ::GetClassNameW(Native(window), reinterpret_cast<wchar_t*>(buffer), capacity);
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const BOOL posted = ::PostMessageW(Native(window), message, wParam, lParam);
  // Only messages that were really queued are marked, so refused posts don't count in the trace.
  if (posted != 0) trace::MarkPost();
  return posted;
}

UINT SendInput(UINT count, INPUT* inputs, int recordSize) {
  return ::SendInput(count, reinterpret_cast<::INPUT*>(inputs), recordSize);
}

std::uint64_t ReserveOutputPlace() {
  return 0;
}

// The unqualified SendInput and INPUT are this namespace's own. The whole batch goes out in one
// call, so other input can't land between its records. The result is the number inserted, which
// may be less than batch.count.
UINT SendInputBatch(InputBatch& batch) {
  if (batch.count == 0) return 0;
  return SendInput(batch.count, batch.records, static_cast<int>(sizeof(INPUT)));
}

void Wake(WakeSignal& signal) {
  GiveSignal(signal);
}

// The deadline is ignored here: the return depends on the signal alone, and the result is always
// true.
bool WaitForWake(WakeSignal& signal, std::int64_t) {
  TakeSignal(signal);
  return true;
}

void ResetWake(WakeSignal& signal) {
  ForgetSignal(signal);
}

HMONITOR MonitorFromPoint(POINT point, DWORD flags) {
  return reinterpret_cast<HMONITOR>(::MonitorFromPoint(Native(point), flags));
}

// The caller must set the size field to that of the full MONITORINFOEXW beforehand. The pointer is
// passed as the base MONITORINFO, and that size is what tells Windows there is room for szDevice.
BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFOEXW* info) {
  return ::GetMonitorInfoW(reinterpret_cast<::HMONITOR>(monitor),
                           reinterpret_cast<::MONITORINFO*>(info));
}

BOOL EnumDisplaySettingsW(const WCHAR* deviceName, DWORD modeNumber, DEVMODEW* mode) {
  return ::EnumDisplaySettingsW(reinterpret_cast<const wchar_t*>(deviceName), modeNumber,
                                reinterpret_cast<::DEVMODEW*>(mode));
}

// This is a pseudo-handle meaning "the calling thread": it needs no closing, and in another thread
// it would name that thread instead.
HANDLE GetCurrentThread() {
  return ::GetCurrentThread();
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
  return ::SetThreadPriority(thread, priority);
}

// --- Clock and precise sleeping ---------------------------------------------------------------

namespace {

// The frame thread's timer and what its sleeps have learned of it, between BeginPreciseSleep
// and EndPreciseSleep. Only that one thread uses these.
SleepTimer gSleepTimer{};
WakeMargin gWakeMargin{};

// The platform side that the templates of precise_sleep.h call. It holds no state, so each caller
// below makes a fresh one; what must last is in gSleepTimer.
struct TimerOps {
  static void* makeHighResolution() {
    return ::CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                    TIMER_ALL_ACCESS);
  }
  // TRUE makes this one manual-reset while the high-resolution one resets itself. Both suit
  // WaitFor, because arming a timer clears its signal before each wait.
  static void* makeOrdinary() { return ::CreateWaitableTimerW(nullptr, TRUE, nullptr); }
  static bool raiseResolution() { return ::timeBeginPeriod(1) == TIMERR_NOERROR; }
  static void releaseResolution() { ::timeEndPeriod(1); }
  static void close(void* handle) { ::CloseHandle(handle); }
};

// Waits about `ns` nanoseconds on the timer (or with Sleep where none could be made).
void WaitFor(std::int64_t ns) {
  trace::CountWait();
  if (gSleepTimer.handle != nullptr) {
    LARGE_INTEGER due;
    // A request of 1,250,000 ns becomes -12,500. The floor of 1 keeps requests under 100 ns
    // negative, since 0 would not be a relative time.
    due.QuadPart = -std::max<LONGLONG>(1, ns / 100);  // relative, in 100 ns units
    // The endless wait is entered only once the timer is armed, or it might never end. Otherwise
    // Sleep takes over in whole milliseconds: 1,900,000 ns sleeps 1 ms, and so does 400,000 ns.
    // SleepUntilWith measures the error either way.
    if (::SetWaitableTimer(gSleepTimer.handle, &due, 0, nullptr, nullptr, FALSE) != 0) {
      ::WaitForSingleObject(gSleepTimer.handle, INFINITE);
      return;
    }
  }
  ::Sleep(static_cast<DWORD>(std::max<std::int64_t>(1, ns / 1'000'000)));
}

}  // namespace

// The epoch is arbitrary, so deadlines for SleepUntilNs must be built from this clock's readings.
std::int64_t MonotonicNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void BeginPreciseSleep() {
  TimerOps ops;
  OpenSleepTimer(gSleepTimer, ops);
  // Forgets lateness learned earlier, even if the timer was already open. With rank 4 the margin
  // stays 0 until four waits have run over 0.3 ms: after four that end 1.5 ms late it is 1.2 ms.
  gWakeMargin = WakeMargin{};
}

// Also correct while paused, as the resolution is then already released. A later SleepUntilNs
// would still work, through Sleep.
void EndPreciseSleep() {
  TimerOps ops;
  CloseSleepTimer(gSleepTimer, ops);
}

void PausePreciseSleep() {
  TimerOps ops;
  PauseSleepTimer(gSleepTimer, ops);
}

// Does nothing with a high-resolution timer or after EndPreciseSleep. If an earlier raise failed,
// it is tried again here.
void ResumePreciseSleep() {
  TimerOps ops;
  ResumeSleepTimer(gSleepTimer, ops);
}

void SleepUntilNs(std::int64_t deadlineNs) {
  // Copied first because the sleep itself updates gWakeMargin; the trace gets the margin this
  // sleep started with.
  const std::int64_t marginNs = gWakeMargin.marginNs;
  // With 5 ms left and a 1.2 ms margin, WaitFor is asked for 3.8 ms. If it ends on time, the last
  // 1.2 ms are yielded away.
  SleepUntilWith(deadlineNs, gWakeMargin, MonotonicNowNs, WaitFor, [] { ::SwitchToThread(); });
  if constexpr (trace::kOn) trace::MarkSleep(deadlineNs, MonotonicNowNs(), marginNs);
}

// --- Threads -----------------------------------------------------------------------------------

namespace {

// Allocated by StartThread and owned by the new thread once CreateThread succeeds.
struct ThreadStart {
  void (*body)();
  HMODULE module;  // held by the thread until it ends
};

// Runs the body, then releases the module reference and ends the thread in one step, so that a
// FreeLibrary of the host while the thread runs never unmaps the code under it.
::DWORD WINAPI ThreadMain(LPVOID parameter) {
  ThreadStart* start = static_cast<ThreadStart*>(parameter);
  void (*body)() = start->body;
  const HMODULE module = start->module;
  // Freed before the body runs, with both fields already copied, because FreeLibraryAndExitThread
  // never returns.
  delete start;
  body();
  ::FreeLibraryAndExitThread(module, 0);
}

}  // namespace

ThreadHandle StartThread(void (*body)()) {
  HMODULE module = nullptr;
  // Looks up the module containing ThreadMain and adds a reference to it. Each failure path below
  // must give that reference back.
  if (::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                           reinterpret_cast<LPCWSTR>(&ThreadMain), &module) == 0) {
    return nullptr;
  }
  ThreadStart* start = new (std::nothrow) ThreadStart{body, module};
  if (start == nullptr) {
    ::FreeLibrary(module);
    return nullptr;
  }
  // The new thread may delete start before this call returns, so start may be touched afterwards
  // only if the call failed.
  const HANDLE thread = ::CreateThread(nullptr, 0, ThreadMain, start, 0, nullptr);
  if (thread == nullptr) {
    delete start;
    ::FreeLibrary(module);
  }
  return thread;
}

bool JoinThread(ThreadHandle thread) {
  // A thread waiting for its own end would wait forever, so joining oneself is refused.
  if (thread == nullptr || ::GetThreadId(thread) == ::GetCurrentThreadId()) return false;
  // On false the handle stays open and still belongs to the caller; after true it is closed and
  // must not be used again.
  if (::WaitForSingleObject(thread, INFINITE) != WAIT_OBJECT_0) return false;
  ::CloseHandle(thread);
  return true;
}

}  // namespace quorvel::desk
