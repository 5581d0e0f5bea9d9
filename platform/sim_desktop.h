// The simulated desktop: a deterministic stand-in for the Windows desktop that the operations of
// desktop.h run against when the build links desktop_sim.cpp (every native build, and the test
// programs of the Windows build).
//
// Its state lives in one place and starts from fixed, documented defaults (see Reset). Tests and
// tools shape it with the functions below: windows with class names, parents and rectangles, a
// cursor, monitors with refresh rates, a performance counter, key states, and switches that make a
// chosen operation fail. Everything the engine sends out is recorded: every posted message and
// every injected input record, with the count and size passed alongside it.
//
// All functions here and all operations of desktop.h are safe to call from any thread: one mutex
// guards the whole simulated state.
#pragma once

#include "platform/desktop.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::simdesk {

// ---------------------------------------------------------------------------------------------
// Defaults after Reset()
// ---------------------------------------------------------------------------------------------

inline constexpr desk::LONGLONG kDefaultCounterFrequency = 10'000'000;  // ticks per second
inline constexpr desk::LONGLONG kDefaultCounter = 10'000'000;           // a real counter is never 0
inline constexpr desk::RECT kDefaultScreen = {0, 0, 1920, 1080};        // the primary monitor
inline constexpr desk::DWORD kDefaultRefreshHz = 60;
inline constexpr char16_t kPrimaryDeviceName[] = u"\\\\.\\DISPLAY1";  // monitor i: DISPLAY<i+1>

// Returns the simulated desktop to its defaults: no windows, the cursor at (0, 0), one primary
// monitor covering kDefaultScreen at kDefaultRefreshHz, the counter at kDefaultCounter running at
// kDefaultCounterFrequency, every key up, no failure switch set, call counts at 0, call logging
// off and no recorded output. Window handles are never reused, not even across resets.
void Reset();

// ---------------------------------------------------------------------------------------------
// Windows
// ---------------------------------------------------------------------------------------------

struct WindowSpec {
  std::u16string className = u"QuorvelSimWindow";  // an ordinary class: selects no injection
  desk::HWND parent = nullptr;                     // null: a top-level window, its own root
  desk::RECT rect =
      kDefaultScreen;         // screen coordinates; holds left <= x < right, top <= y < bottom
  bool refusesPosts = false;  // PostMessageW to it fails, as for a process that refuses input
};

// Creates a window and returns its handle. A parent that is not a live window is a test fault and
// aborts the program.
desk::HWND CreateSimWindow(const WindowSpec& spec);
// Shorthand for a full-screen window of the given class.
desk::HWND CreateSimWindow(std::u16string_view className, desk::HWND parent = nullptr);

// Destroys a window and all its descendants; their handles stay invalid for good. A handle that is
// not a live window is ignored.
void DestroySimWindow(desk::HWND window);

// Makes PostMessageW to a live window fail (or work again).
void SetRefusesPosts(desk::HWND window, bool refuses);

// Whether the handle names a live window. Unlike IsWindow, it is not counted, not logged and
// never failed by a switch.
bool IsLive(desk::HWND window);

// ---------------------------------------------------------------------------------------------
// Cursor, keys, counter
// ---------------------------------------------------------------------------------------------

void SetCursor(desk::LONG x, desk::LONG y);
desk::POINT Cursor();  // not counted, not logged, never failed
void SetKeyDown(int virtualKey, bool down);

void SetCounter(desk::LONGLONG ticks);
void AdvanceCounter(desk::LONGLONG ticks);
desk::LONGLONG Counter();
void SetCounterFrequency(desk::LONGLONG ticksPerSecond);

// ---------------------------------------------------------------------------------------------
// Monitors
// ---------------------------------------------------------------------------------------------

// Adds a monitor and returns its index (the primary monitor is 0). Its device name is
// \\.\DISPLAY<index + 1>.
int AddMonitor(const desk::RECT& area, desk::DWORD refreshHz);
void SetRefreshRate(int monitorIndex, desk::DWORD refreshHz);

// ---------------------------------------------------------------------------------------------
// Failure switches and call accounting
// ---------------------------------------------------------------------------------------------

enum class Call : int {
  QueryPerformanceCounter,
  QueryPerformanceFrequency,
  GetAsyncKeyState,
  GetCursorPos,
  WindowFromPoint,
  GetAncestor,
  IsWindow,
  GetClassNameW,
  PostMessageW,
  SendInput,
  MonitorFromPoint,
  GetMonitorInfoW,
  EnumDisplaySettingsW,
  GetCurrentThread,
  SetThreadPriority,
  kCount,
};

inline constexpr int kAlways = -1;

// Makes the next `times` calls of the operation fail (kAlways: until cleared). A failing call
// returns what Windows returns on failure (0, FALSE or null; SendInput inserts nothing and returns
// 0; QueryPerformanceCounter reads 0) and changes nothing. Calls that fail are counted and logged
// like any other.
void FailCall(Call call, int times = kAlways);
void ClearFailures();

// How often the operation was called since the last Reset or ResetCallCounts.
int CallCount(Call call);
void ResetCallCounts();

struct CallRecord {
  Call call;
  desk::HWND window;  // the window argument, null for calls without one
};
// Logging of every call in order, off by default.
void SetCallLogging(bool on);
std::vector<CallRecord> CallLog();

// ---------------------------------------------------------------------------------------------
// Recorded output
// ---------------------------------------------------------------------------------------------

struct PostedMessage {
  desk::HWND window;
  desk::UINT message;
  desk::WPARAM wParam;
  desk::LPARAM lParam;
};

struct InjectedInput {
  desk::INPUT record;                                   // the fields as the caller passed them
  std::array<std::uint8_t, sizeof(desk::INPUT)> bytes;  // every byte, padding included
  desk::UINT count;                                     // the count passed with it
  int recordSize;                                       // the record size passed with it
};

// Messages that were queued (a failed post records nothing), oldest first.
std::vector<PostedMessage> Posted();
// Input records that were inserted (a failed SendInput records nothing), oldest first.
std::vector<InjectedInput> Injected();
void ClearOutput();

// The last priority set with SetThreadPriority, 0 when none was.
int LastThreadPriority();

}  // namespace quorvel::simdesk
