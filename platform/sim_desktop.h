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
// monitor covering kDefaultScreen at kDefaultRefreshHz, the virtual clock at 0 ns with the
// counter reading kDefaultCounter and running at kDefaultCounterFrequency, no sleep hook, a
// high-resolution timer available and none open, every key up, no failure switch set, call counts
// at 0, call logging off and output recorded but none yet. Window handles are never reused, not
// even across resets. Threads the desktop started are not touched: stop the engine before
// resetting.
void Reset();

// ---------------------------------------------------------------------------------------------
// Windows
// ---------------------------------------------------------------------------------------------

struct WindowShape {
  std::u16string className = u"QuorvelSimWindow";  // an ordinary class: selects no injection
  desk::HWND parent = nullptr;                     // null: a top-level window, its own root
  desk::RECT rect =
      kDefaultScreen;         // screen coordinates; holds left <= x < right, top <= y < bottom
  bool refusesPosts = false;  // PostMessageW to it fails, as for a process that refuses input
};

// Creates a window and returns its handle. A parent that is not a live window is a test fault and
// aborts the program.
desk::HWND CreateSimWindow(const WindowShape& shape);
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

// The performance counter follows the monotonic clock: it reads a base value plus the clock's
// nanoseconds converted at the counter frequency (floor(ns / 100) at 10 MHz). Setting or
// advancing the counter moves the base, not the clock.
void SetCounter(desk::LONGLONG ticks);
void AdvanceCounter(desk::LONGLONG ticks);
desk::LONGLONG Counter();
void SetCounterFrequency(desk::LONGLONG ticksPerSecond);

// ---------------------------------------------------------------------------------------------
// Clock and sleeping
// ---------------------------------------------------------------------------------------------

enum class ClockMode {
  kVirtual,  // time moves only when set, advanced, or slept forward: deterministic
  kReal,     // the host's steady clock, counted from the moment the mode was chosen
};

// Chooses the clock; either mode starts again from 0 ns, the counter keeping its reading.
void SetClockMode(ClockMode mode);

// The monotonic clock's reading (not counted, never failed).
std::int64_t NowNs();
// Virtual clock only: moves the clock forward to `ns` (a reading in the past is ignored), or by
// `ns`.
void SetNowNs(std::int64_t ns);
void AdvanceNs(std::int64_t ns);

// Called by SleepUntilNs on the sleeping thread, with no lock of the desktop's held, before a
// virtual clock moves to the deadline. The hook may move the clock itself (to run something at
// a moment before the deadline), call the engine's exported functions other than the start and
// stop, or block until the controlling thread has asked the engine to stop. Null: none.
using SleepHook = void (*)(std::int64_t deadlineNs);
void SetSleepHook(SleepHook hook);

// Virtual clock only: called by WaitForWake on the parking thread, with no lock of the
// desktop's held, with the deadline the thread would otherwise have slept to. The hook may do
// what a sleep hook may; it returns false when the frame turns out not to park after all (its
// work lasted past input that arrived meanwhile): WaitForWake then returns false at once.
// Otherwise WaitForWake waits for the signal as usual. Null: none.
using ParkHook = bool (*)(std::int64_t deadlineNs);
void SetParkHook(ParkHook hook);

// How many times WaitForWake was called since the last Reset.
int ParkCount();

// Called on every thread that StartThread makes, before its body, with no lock of the
// desktop's held: a driver's chance to act before the thread's first frame. Null: none.
using ThreadStartHook = void (*)();
void SetThreadStartHook(ThreadStartHook hook);

// How many times SleepUntilNs was called since the last Reset.
int SleepCount();

// Precise sleeping as on Windows (desk::BeginPreciseSleep and the rest): a timer, and where
// no high-resolution timer exists, the system timer resolution raised and released. Releasing
// it more often than it was raised is an engine fault and aborts the program.
void SetHighResolutionTimer(bool available);  // true after Reset
struct PreciseSleepState {
  bool timerOpen;        // between BeginPreciseSleep and EndPreciseSleep
  bool highResolution;   // the open timer is a high-resolution one
  int raisedResolution;  // raises of the system timer resolution not yet released
};
PreciseSleepState PreciseSleep();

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
  StartThread,  // a failing call makes no thread and returns null
  JoinThread,   // a failing call refuses the join: returns false, the thread keeps running
  BeginPreciseSleep,
  EndPreciseSleep,
  PausePreciseSleep,
  ResumePreciseSleep,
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
  std::int64_t atNs;    // the clock when it was posted
  std::uint64_t order;  // place among all output, posted and injected, from 0 at a Reset
};

struct InjectedInput {
  desk::INPUT record;                                   // the fields as the caller passed them
  std::array<std::uint8_t, sizeof(desk::INPUT)> bytes;  // every byte, padding included
  desk::UINT count;                                     // the count passed with it
  int recordSize;                                       // the record size passed with it
  std::int64_t atNs;                                    // the clock when it was inserted
  std::uint64_t order;  // place among all output, posted and injected, from 0 at a Reset
  // The window the input was meant for, as a batch names it (SendInputBatch); null for a plain
  // SendInput, which names none.
  desk::HWND meantFor;
};

// Messages that were queued (a failed post records nothing), oldest first.
std::vector<PostedMessage> Posted();
// Input records that were inserted (a failed SendInput records nothing), oldest first.
std::vector<InjectedInput> Injected();
void ClearOutput();

// One piece of output as it is sent: a posted message, or one inserted input record.
struct SentOutput {
  bool injected;
  const PostedMessage* posted;  // when !injected
  const InjectedInput* input;   // when injected
  // SleepUntilNs and WaitForWake calls so far (SleepCount() + ParkCount()). Every frame of the
  // one frame thread ends in one or both, so output with the same count came from one frame.
  int pauses;
};

// Called for every message queued and every input record inserted, as it is sent, whether
// recording is on or not, with the desktop's lock held: the hook must not call the desktop.
// Null: none. Reset clears it.
using OutputHook = void (*)(void* context, const SentOutput& output);
void SetOutputHook(OutputHook hook, void* context);

// With recording off, output is only counted: nothing is stored, so long runs and benchmarks
// neither grow memory nor measure the fixture. On by default.
void SetOutputRecording(bool on);
// Messages queued and records inserted since the last Reset, recorded or not.
std::uint64_t PostedCount();
std::uint64_t InjectedCount();

// The last priority set with SetThreadPriority, 0 when none was.
int LastThreadPriority();

}  // namespace quorvel::simdesk
