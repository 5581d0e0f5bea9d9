// Quorvel's latency and pacing probe: loads Quorvel.dll at run time and prints, each beside its
// goal, how soon a push is answered by the first posted WM_MOUSEWHEEL message when the engine
// has been at rest, how evenly and how punctually the frames come while the wheel keeps moving,
// what the running engine costs when nothing moves, and how long ClearScrollVelocity takes when
// it is called from inside a low-level mouse hook that sees the engine's injected input. It
// prints figures and asserts nothing.
//
// One thread creates the windows, pushes every event and pumps the messages; each message is
// stamped with QueryPerformanceCounter as soon as PeekMessageW hands it over, so every figure
// includes the time the system takes to carry a posted message to this thread and wake it.
// While the wheel keeps moving the frames follow deadlines start + k x interval; that grid is
// fitted from the message times of the same run.
//
// --summary FILE writes the headline figures as tab-separated `label value` lines, so that
// scripts/wine-probe.sh can set the figures of two libraries side by side.
#include <windows.h>

// After <windows.h>, which it needs.
#include <timeapi.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <random>
#include <string>
#include <vector>

// Only for the function types: the functions themselves come from GetProcAddress.
#include "quorvel/quorvel.h"
// The records of a traced build's own timings (QuorvelTraced.dll).
#include "platform/trace_records.h"

namespace {

// --- Settings ------------------------------------------------------------------------------------

constexpr int kDefaultPushes = 200;       // pushes from rest, and pushes during motion
constexpr double kRestMinMs = 100.0;      // quiet time after each clear before a push from rest
constexpr double kRestMaxMs = 150.0;      // (randomized, so pushes fall at every frame phase)
constexpr double kFirstWatchMs = 100.0;   // how long a push from rest waits for its first message
constexpr double kMotionGapMinMs = 30.0;  // the gaps between pushes during motion: always
constexpr double kMotionGapMaxMs = 70.0;  // shorter than a notch's glide, so frames never stop
constexpr double kDefaultIdleSeconds = 5.0;
constexpr double kTimerLoopSeconds = 3.0;
constexpr int kCursorReads = 200;
constexpr int kCalibrationPosts = 200;
constexpr int kWakeSamples = 100;  // each after a rest as long as the pushes from rest get
constexpr int kDefaultHookClears = 10;
constexpr double kHookBudgetMs = 15'000.0;  // the hook phase ends after this, whatever the count
constexpr double kHookWaitMs = 5'000.0;     // how long one push waits for the hook's clear
constexpr double kHookRestMs = 150.0;       // quiet time before each of its pushes
constexpr int kBlocks = 4;
constexpr int kTimerWaits = 150;
constexpr int kPaceFrames = 600;  // frames of each bare frame loop

// The frame-grid fit (FitPhase) and the early allowance of the lateness figures.
constexpr double kDenseMs = 1.0;
constexpr double kClusterBeforeMs = 2.0;
constexpr double kPhasePercentile = 0.5;
constexpr double kEarlyMs = 1.0;

// The engine's frame interval: half the refresh period of the display under the cursor, held
// within 2 to 20 ms, or 1000 / 120 ms when the rate is unknown or outside 24..480 Hz.
constexpr double kFallbackIntervalMs = 1000.0 / 120.0;
constexpr unsigned kMinRefreshHz = 24;
constexpr unsigned kMaxRefreshHz = 480;

// Goals printed beside the figures.
constexpr double kGoalRestP50Ms = 0.35;
constexpr double kGoalRestP99Ms = 0.6;
constexpr double kGoalPeriodP99Ms = 0.6;
constexpr double kGoalOffByMsPerThousand = 2.0;
constexpr double kGoalIdleCpuPercent = 0.05;

constexpr UINT kCalibrationMessage = WM_APP + 1;
constexpr UINT kCalibrationDone = WM_APP + 2;
constexpr UINT kWakeMessage = WM_APP + 3;
constexpr UINT kPaceMessage = WM_APP + 4;

constexpr const wchar_t* kProbeClass = L"QuorvelWineProbe";
// A class whose windows the engine scrolls with injected input.
constexpr const wchar_t* kInjectedClass = L"ApplicationFrameWindow";

// --- Clock ---------------------------------------------------------------------------------------

double gTicksPerMs = 10'000.0;

std::int64_t Now() {
  LARGE_INTEGER value;
  ::QueryPerformanceCounter(&value);
  return value.QuadPart;
}

double TicksToMs(std::int64_t ticks) {
  return static_cast<double>(ticks) / gTicksPerMs;
}

std::int64_t MsToTicks(double ms) {
  return static_cast<std::int64_t>(std::llround(ms * gTicksPerMs));
}

// --- The library ---------------------------------------------------------------------------------

struct Exports {
  decltype(&ClearScrollVelocity) clear = nullptr;
  decltype(&PushScrollEvent) push = nullptr;
  decltype(&SetScrollPhysics) setPhysics = nullptr;
  decltype(&StartSmoothScroll) start = nullptr;
  decltype(&StopSmoothScroll) stop = nullptr;
  QuorvelTakeTraceFunction take = nullptr;  // only in a traced build
};

// The loaded library's exports, for the hook procedure, which has no other way to them.
Exports gExports;

template <typename Function>
bool Resolve(HMODULE module, const char* name, Function& out) {
  const FARPROC address = ::GetProcAddress(module, name);
  if (address == nullptr) {
    std::fprintf(stderr, "wine_probe: Quorvel.dll does not export %s\n", name);
    return false;
  }
  static_assert(sizeof(Function) == sizeof(address));
  std::memcpy(&out, &address, sizeof out);
  return true;
}

std::wstring DllBesideProgram() {
  std::vector<wchar_t> path(32768);
  const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  std::wstring full(path.data(), length);
  const std::size_t slash = full.find_last_of(L"\\/");
  return (slash == std::wstring::npos ? std::wstring() : full.substr(0, slash + 1)) +
         L"Quorvel.dll";
}

// --- Window and message pump ---------------------------------------------------------------------

// One sample of the floor of a wake from rest (WakeWaiter): QueryPerformanceCounter readings.
struct WakeSample {
  std::int64_t given = 0;        // the giver, just before it gives the signal
  std::int64_t givenAfter = 0;   // the giver, once giving returned
  std::int64_t woken = 0;        // the waiting thread, as its wait returns
  std::int64_t windowCalls = 0;  // ... after a first frame's window calls, before PostMessageW
  std::int64_t posted = 0;       // ... once PostMessageW returned
  std::int64_t cursor = 0;       // ... then, off the path, after GetCursorPos
  std::int64_t monitor = 0;      // ... after MonitorFromPoint
  std::int64_t info = 0;         // ... after GetMonitorInfoW
  std::int64_t mode = 0;         // ... after EnumDisplaySettingsW
  std::int64_t received = 0;     // this thread, as PeekMessageW returns the posted message
};

struct PumpState {
  HWND window = nullptr;
  std::vector<std::int64_t>* wheel = nullptr;  // receives the stamps of wheel messages, if set
  std::int64_t cleared = 0;                    // when the last ClearScrollVelocity returned, if any
  int drained = 0;                             // wheel messages received while `wheel` is unset
  std::int64_t latestDrained = 0;              // the longest such a message came after a clear
  std::vector<double>* calibration = nullptr;  // post-to-receipt delays of the calibration posts
  bool calibrationDone = false;
  std::vector<WakeSample>* wake = nullptr;  // the rest-wake samples, stamped on receipt
  int wakeReceived = 0;
  std::vector<std::int64_t>* pace = nullptr;  // receipt stamps of a bare frame loop's posts
};

PumpState gPump;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return ::DefWindowProcW(window, message, wParam, lParam);
}

void Handle(const MSG& msg, std::int64_t stamp) {
  if (msg.hwnd == gPump.window && msg.message == WM_MOUSEWHEEL) {
    if (gPump.wheel != nullptr) {
      gPump.wheel->push_back(stamp);
    } else {
      if (gPump.cleared != 0) {
        ++gPump.drained;
        gPump.latestDrained = std::max(gPump.latestDrained, stamp - gPump.cleared);
      }
    }
    return;
  }
  if (msg.hwnd == gPump.window && msg.message == kCalibrationMessage) {
    if (gPump.calibration != nullptr)
      gPump.calibration->push_back(TicksToMs(stamp - static_cast<std::int64_t>(msg.wParam)));
    return;
  }
  if (msg.hwnd == gPump.window && msg.message == kCalibrationDone) {
    gPump.calibrationDone = true;
    return;
  }
  if (msg.hwnd == gPump.window && msg.message == kPaceMessage) {
    if (gPump.pace != nullptr) gPump.pace->push_back(stamp);
    return;
  }
  if (msg.hwnd == gPump.window && msg.message == kWakeMessage) {
    if (gPump.wake != nullptr && msg.wParam < gPump.wake->size()) {
      (*gPump.wake)[msg.wParam].received = stamp;
      ++gPump.wakeReceived;
    }
    return;
  }
  ::TranslateMessage(&msg);
  ::DispatchMessageW(&msg);
}

// Handles every message until `until` or until `done` holds, sleeping in
// MsgWaitForMultipleObjectsEx in between.
template <typename Done>
void PumpUntil(std::int64_t until, Done done) {
  for (;;) {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE) != 0) Handle(msg, Now());
    if (done()) return;
    const std::int64_t now = Now();
    if (now >= until) return;
    const double remainingMs = std::ceil(TicksToMs(until - now));
    ::MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(remainingMs), QS_ALLINPUT,
                                  MWMO_INPUTAVAILABLE);
  }
}

void PumpUntil(std::int64_t until) {
  PumpUntil(until, [] { return false; });
}

HWND CreateProbeWindow() {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  const HWND window = ::CreateWindowExW(0, kProbeClass, L"Quorvel probe", WS_OVERLAPPEDWINDOW, 100,
                                        100, 480, 360, nullptr, nullptr, instance, nullptr);
  if (window != nullptr) {
    ::ShowWindow(window, SW_SHOW);
    ::UpdateWindow(window);
  }
  return window;
}

// A borderless window that the engine scrolls with injected input, shown without activation
// beside the probe's own window.
HWND CreateInjectedWindow(RECT& rect) {
  rect = RECT{700, 150, 1100, 450};
  const HWND window = ::CreateWindowExW(
      WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE | WS_EX_TOPMOST, kInjectedClass, L"Quorvel probe target",
      WS_POPUP, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, nullptr,
      nullptr, ::GetModuleHandleW(nullptr), nullptr);
  if (window != nullptr) {
    ::SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    ::UpdateWindow(window);
  }
  return window;
}

bool RegisterClasses() {
  for (const wchar_t* name : {kProbeClass, kInjectedClass}) {
    WNDCLASSEXW windowClass;
    std::memset(&windowClass, 0, sizeof windowClass);
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    windowClass.lpszClassName = name;
    if (::RegisterClassExW(&windowClass) == 0) return false;
  }
  return true;
}

// --- Delivery calibration ------------------------------------------------------------------------

struct Calibration {
  HWND window;
  std::uint32_t seed;
};

// Posts stamped messages to the window at random moments, from a thread of the same priority
// as the engine's frame thread: the time the system itself needs to carry a posted message.
DWORD WINAPI CalibrationPoster(LPVOID parameter) {
  const Calibration calibration = *static_cast<const Calibration*>(parameter);
  ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
  std::mt19937 random(calibration.seed);
  std::uniform_int_distribution<int> pause(1, 4);
  for (int i = 0; i < kCalibrationPosts; ++i) {
    ::Sleep(static_cast<DWORD>(pause(random)));
    ::PostMessageW(calibration.window, kCalibrationMessage, static_cast<WPARAM>(Now()), 0);
  }
  ::PostMessageW(calibration.window, kCalibrationDone, 0, 0);
  return 0;
}

// --- Timer calibration ---------------------------------------------------------------------------

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

struct TimerCalibration {
  std::vector<double>* lateness;
  std::uint32_t seed;
  bool highResolution;
};

// Waits random 2-8 ms on a waitable timer (high-resolution where there is one) and records how
// long after each due time the wait ended.
DWORD WINAPI TimerProbe(LPVOID parameter) {
  TimerCalibration& calibration = *static_cast<TimerCalibration*>(parameter);
  ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
  HANDLE timer = ::CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                          TIMER_ALL_ACCESS);
  calibration.highResolution = timer != nullptr;
  if (timer == nullptr) timer = ::CreateWaitableTimerW(nullptr, TRUE, nullptr);
  if (timer == nullptr) return 0;
  std::mt19937 random(calibration.seed);
  std::uniform_real_distribution<double> wait(2.0, 8.0);
  for (int i = 0; i < kTimerWaits; ++i) {
    const double ms = wait(random);
    LARGE_INTEGER due;
    due.QuadPart = -std::llround(ms * 10'000.0);  // relative, in 100 ns units
    const std::int64_t start = Now();
    if (::SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) == 0) break;
    ::WaitForSingleObject(timer, INFINITE);
    calibration.lateness->push_back(TicksToMs(Now() - start) - ms);
  }
  ::CloseHandle(timer);
  return 0;
}

std::atomic<bool> gTimerLoopRunning{false};

// Waits one frame interval after another on a waitable timer, doing nothing else, while
// gTimerLoopRunning is set: the least a thread waking at the frame rate costs on this system.
DWORD WINAPI TimerLoop(LPVOID parameter) {
  const double intervalMs = *static_cast<const double*>(parameter);
  ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
  HANDLE timer = ::CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                          TIMER_ALL_ACCESS);
  if (timer == nullptr) timer = ::CreateWaitableTimerW(nullptr, TRUE, nullptr);
  if (timer == nullptr) return 0;
  while (gTimerLoopRunning.load()) {
    LARGE_INTEGER due;
    due.QuadPart = -std::llround(intervalMs * 10'000.0);
    if (::SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) == 0) break;
    ::WaitForSingleObject(timer, INFINITE);
  }
  ::CloseHandle(timer);
  return 0;
}

// --- A bare frame loop --------------------------------------------------------------------------

struct PaceLoop {
  HWND window;
  double intervalMs;
  bool readCursor;
  std::vector<double>* lateness;  // each sleep's end after its deadline, ms
};

// The engine's pacing without the engine: a thread at its priority sleeps to absolute deadlines
// one interval apart as the frame thread does (the high-resolution timer for the whole remaining
// time, again while it is early, yielding for the last 0.1 ms) and posts one message a frame,
// after a GetCursorPos when `readCursor` is set.
DWORD WINAPI PaceLoopMain(LPVOID parameter) {
  const PaceLoop loop = *static_cast<const PaceLoop*>(parameter);
  ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
  HANDLE timer = ::CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                          TIMER_ALL_ACCESS);
  if (timer == nullptr) timer = ::CreateWaitableTimerW(nullptr, TRUE, nullptr);
  if (timer == nullptr) return 0;
  const std::int64_t interval = MsToTicks(loop.intervalMs);
  const std::int64_t spinBelow = MsToTicks(0.1);
  std::int64_t deadline = Now();
  for (int frame = 0; frame < kPaceFrames; ++frame) {
    if (loop.readCursor) {
      POINT cursor{};
      ::GetCursorPos(&cursor);
    }
    ::PostMessageW(loop.window, kPaceMessage, 0, 0);
    deadline += interval;
    for (;;) {
      const std::int64_t now = Now();
      if (now >= deadline) break;
      if (deadline - now <= spinBelow) {
        while (Now() < deadline) ::SwitchToThread();
        break;
      }
      LARGE_INTEGER due;
      due.QuadPart = -std::max<std::int64_t>(1, (deadline - now) * 10'000 / MsToTicks(1.0));
      if (::SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) == 0) break;
      ::WaitForSingleObject(timer, INFINITE);
    }
    loop.lateness->push_back(TicksToMs(Now() - deadline));
  }
  ::CloseHandle(timer);
  return 0;
}

// The gaps between the receipts of a bare frame loop's messages, in ms; `lateness` receives how
// long after its deadline each of its sleeps ended.
std::vector<double> MeasurePace(HWND window, double intervalMs, bool readCursor,
                                std::vector<double>& lateness) {
  std::vector<std::int64_t> stamps;
  gPump.pace = &stamps;
  PaceLoop loop{window, intervalMs, readCursor, &lateness};
  const HANDLE thread = ::CreateThread(nullptr, 0, PaceLoopMain, &loop, 0, nullptr);
  if (thread != nullptr) {
    PumpUntil(Now() + MsToTicks(intervalMs * (kPaceFrames + 100)),
              [&] { return stamps.size() >= static_cast<std::size_t>(kPaceFrames); });
    ::WaitForSingleObject(thread, INFINITE);
    ::CloseHandle(thread);
  }
  gPump.pace = nullptr;
  std::vector<double> gaps;
  for (std::size_t i = 1; i < stamps.size(); ++i)
    gaps.push_back(TicksToMs(stamps[i] - stamps[i - 1]));
  return gaps;
}

// --- The floor of a wake from rest, without the engine -------------------------------------------

// A thread at the frame thread's priority that waits on a signal built as the engine's is (a
// flag under a std::mutex and a std::condition_variable) and, once woken, does the least a first
// frame must: the calls a first frame makes for a posting window, and one PostMessageW to the
// probe's window. Then, off that path, it times the four calls that derive a frame interval, as
// the reference for the engine's derivation. Each step is stamped.
struct WakeWaiter {
  std::mutex lock;
  std::condition_variable woken;
  bool given = false;
  bool quit = false;
  std::size_t index = 0;  // the sample the next wake fills, under `lock`
  std::vector<WakeSample>* samples = nullptr;
  HWND window = nullptr;
};

DWORD WINAPI WakeWaiterMain(LPVOID parameter) {
  WakeWaiter& w = *static_cast<WakeWaiter*>(parameter);
  ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
  for (;;) {
    std::size_t index = 0;
    {
      std::unique_lock guard(w.lock);
      w.woken.wait(guard, [&w] { return w.given || w.quit; });
      if (w.quit) return 0;
      w.given = false;
      index = w.index;
    }
    WakeSample& s = (*w.samples)[index];
    s.woken = Now();
    // Claiming a slot for a posting window and delivering to it.
    wchar_t name[64];
    ::IsWindow(w.window);
    ::GetAncestor(w.window, GA_ROOT);
    ::GetClassNameW(w.window, name, 64);
    ::IsWindow(w.window);
    s.windowCalls = Now();
    ::PostMessageW(w.window, kWakeMessage, static_cast<WPARAM>(index), 0);
    s.posted = Now();
    POINT cursor{};
    ::GetCursorPos(&cursor);
    s.cursor = Now();
    const HMONITOR monitor = ::MonitorFromPoint(cursor, MONITOR_DEFAULTTOPRIMARY);
    s.monitor = Now();
    MONITORINFOEXW info;
    std::memset(&info, 0, sizeof info);
    info.cbSize = sizeof info;
    ::GetMonitorInfoW(monitor, &info);
    s.info = Now();
    DEVMODEW mode;
    std::memset(&mode, 0, sizeof mode);
    mode.dmSize = sizeof mode;
    ::EnumDisplaySettingsW(info.szDevice, ENUM_CURRENT_SETTINGS, &mode);
    s.mode = Now();
  }
}

// Gives the waiter its signal kWakeSamples times, each after a random rest as long as the pushes
// from rest get (this thread pumps meanwhile), and collects the stamped samples.
std::vector<WakeSample> MeasureRestWake(HWND window, std::uint32_t seed) {
  std::vector<WakeSample> samples(static_cast<std::size_t>(kWakeSamples));
  WakeWaiter waiter;
  waiter.samples = &samples;
  waiter.window = window;
  const HANDLE thread = ::CreateThread(nullptr, 0, WakeWaiterMain, &waiter, 0, nullptr);
  if (thread == nullptr) return {};
  gPump.wake = &samples;
  gPump.wakeReceived = 0;
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> pause(kRestMinMs, kRestMaxMs);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    PumpUntil(Now() + MsToTicks(pause(random)));
    WakeSample& s = samples[i];
    s.given = Now();
    {
      std::lock_guard guard(waiter.lock);
      waiter.given = true;
      waiter.index = i;
    }
    waiter.woken.notify_one();
    s.givenAfter = Now();
    const int expected = static_cast<int>(i) + 1;
    PumpUntil(Now() + MsToTicks(1000.0), [&] { return gPump.wakeReceived >= expected; });
  }
  {
    std::lock_guard guard(waiter.lock);
    waiter.quit = true;
  }
  waiter.woken.notify_one();
  ::WaitForSingleObject(thread, INFINITE);
  ::CloseHandle(thread);
  gPump.wake = nullptr;
  return samples;
}

// --- ClearScrollVelocity inside a low-level mouse hook -------------------------------------------

// Written by the hook thread, read by the probe's thread once `clears` has moved.
struct HookRecord {
  std::atomic<int> marked{0};  // wheel inputs carrying the engine's marker
  std::atomic<int> clears{0};  // ClearScrollVelocity calls from the hook that returned
  std::atomic<std::int64_t> lastClearTicks{0};
};

HookRecord gHook;

// For each wheel input carrying the engine's marker: ClearScrollVelocity, timed, before the input
// is let through, as a host whose wheel capture clears the engine's motion would.
LRESULT CALLBACK ClearingHookProc(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HC_ACTION && (wParam == WM_MOUSEWHEEL || wParam == WM_MOUSEHWHEEL)) {
    const auto* info = reinterpret_cast<const MSLLHOOKSTRUCT*>(lParam);
    if (info->dwExtraInfo == QUORVEL_INJECTED_INPUT_MARKER) {
      gHook.marked.fetch_add(1);
      const std::int64_t start = Now();
      gExports.clear();
      gHook.lastClearTicks.store(Now() - start);
      gHook.clears.fetch_add(1);
    }
  }
  return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

struct HookThread {
  HANDLE ready = nullptr;
  std::atomic<DWORD> id{0};
  std::atomic<bool> installed{false};
};

DWORD WINAPI HookThreadMain(LPVOID parameter) {
  HookThread& hook = *static_cast<HookThread*>(parameter);
  MSG msg;
  ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the queue, before anyone posts to it
  hook.id.store(::GetCurrentThreadId());
  const HHOOK handle =
      ::SetWindowsHookExW(WH_MOUSE_LL, ClearingHookProc, ::GetModuleHandleW(nullptr), 0);
  hook.installed.store(handle != nullptr);
  ::SetEvent(hook.ready);
  if (handle == nullptr) return 1;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  ::UnhookWindowsHookEx(handle);
  return 0;
}

struct HookRun {
  std::vector<double> clearMs;  // one per push that the hook answered with a clear
  int unanswered = 0;           // pushes whose injected input the hook never saw in time
  bool installed = false;
  bool cursorPlaced = false;
};

// With a hook thread installed, pushes at the injected window under the cursor, each after a
// rest, and collects how long the hook's clear took; at most `count` pushes and kHookBudgetMs.
HookRun MeasureClearFromHook(const Exports& q, HWND target, const RECT& rect, int count) {
  HookRun run;
  const POINT at{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
  ::SetCursorPos(at.x, at.y);
  PumpUntil(Now() + MsToTicks(2000.0), [&] {
    POINT cursor{};
    return ::GetCursorPos(&cursor) != 0 && cursor.x == at.x && cursor.y == at.y;
  });
  run.cursorPlaced = ::WindowFromPoint(at) == target;
  if (!run.cursorPlaced) return run;

  HookThread hook;
  hook.ready = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const HANDLE thread = ::CreateThread(nullptr, 0, HookThreadMain, &hook, 0, nullptr);
  if (thread == nullptr) return run;
  ::WaitForSingleObject(hook.ready, 10'000);
  run.installed = hook.installed.load();
  const std::int64_t start = Now();
  for (int i = 0; run.installed && i < count; ++i) {
    if (TicksToMs(Now() - start) > kHookBudgetMs) break;
    q.clear();
    PumpUntil(Now() + MsToTicks(kHookRestMs));
    const int before = gHook.clears.load();
    q.push(120, target, at.x, at.y, 0);
    PumpUntil(Now() + MsToTicks(kHookWaitMs), [&] { return gHook.clears.load() > before; });
    if (gHook.clears.load() > before) {
      run.clearMs.push_back(TicksToMs(gHook.lastClearTicks.load()));
    } else {
      ++run.unanswered;
    }
  }
  q.clear();
  PumpUntil(Now() + MsToTicks(200.0));
  ::PostThreadMessageW(hook.id.load(), WM_QUIT, 0, 0);
  ::WaitForSingleObject(thread, 10'000);
  ::CloseHandle(thread);
  ::CloseHandle(hook.ready);
  return run;
}

// --- CPU time ------------------------------------------------------------------------------------

double FileTimeMs(const FILETIME& time) {
  const std::uint64_t value =
      (std::uint64_t{time.dwHighDateTime} << 32) | std::uint64_t{time.dwLowDateTime};
  return static_cast<double>(value) / 10'000.0;  // 100 ns units
}

struct ProcessCpu {
  double kernelMs = 0.0;
  double userMs = 0.0;
};

ProcessCpu ReadProcessCpu() {
  FILETIME created;
  FILETIME exited;
  FILETIME kernel;
  FILETIME user;
  ProcessCpu cpu;
  if (::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user) != 0) {
    cpu.kernelMs = FileTimeMs(kernel);
    cpu.userMs = FileTimeMs(user);
  }
  return cpu;
}

// A Linux process outside this program (the Wine server, the X server) whose CPU time is read
// from /proc through Wine's Z: drive.
struct HostProcess {
  std::wstring label;
  unsigned long pid = 0;
};

// The whole text of a file, at most `limit` bytes, or empty.
std::string ReadFileText(const std::wstring& path, std::size_t limit = 2047) {
  std::FILE* file = ::_wfopen(path.c_str(), L"rb");
  if (file == nullptr) return {};
  std::string text(limit, '\0');
  const std::size_t length = std::fread(text.data(), 1, limit, file);
  std::fclose(file);
  text.resize(length);
  return text;
}

// This program's own Linux process, which Wine does not name: /proc/self is no help, for the Wine
// server, not this process, opens the files. scripts/wine-probe.sh starts each run with
// QUORVEL_PROBE_TAG=<a value of its own> in the environment, and the process whose
// /proc/PID/environ holds it is this one. 0 when there is no tag or no such process.
unsigned long FindOwnLinuxPid() {
  wchar_t tag[128];
  const DWORD length = ::GetEnvironmentVariableW(L"QUORVEL_PROBE_TAG", tag, 128);
  if (length == 0 || length >= 128) return 0;
  std::string wanted = "QUORVEL_PROBE_TAG=";
  for (DWORD i = 0; i < length; ++i) wanted += static_cast<char>(tag[i] & 0x7f);
  wanted += '\0';
  WIN32_FIND_DATAW found;
  const HANDLE find = ::FindFirstFileW(L"Z:\\proc\\*", &found);
  if (find == INVALID_HANDLE_VALUE) return 0;
  unsigned long pid = 0;
  int matches = 0;
  do {
    wchar_t* end = nullptr;
    const unsigned long candidate = std::wcstoul(found.cFileName, &end, 10);
    if (candidate == 0 || end == nullptr || *end != L'\0') continue;
    const std::string environment =
        '\0' + ReadFileText(L"Z:\\proc\\" + std::wstring(found.cFileName) + L"\\environ", 1 << 20);
    if (environment.find('\0' + wanted) == std::string::npos) continue;
    pid = candidate;
    ++matches;
  } while (::FindNextFileW(find, &found) != 0);
  ::FindClose(find);
  return matches == 1 ? pid : 0;
}

constexpr double kLinuxTickMs = 10.0;  // /proc/PID/stat counts CPU time in 1/100 s

// utime + stime of a Linux process from /proc/PID/stat in ms (the whole process, in 10 ms
// ticks), or a negative value when it cannot be read.
double ReadStatCpuMs(unsigned long pid) {
  const std::string text = ReadFileText(L"Z:\\proc\\" + std::to_wstring(pid) + L"\\stat");
  // Fields after the command name, which ends at the last ')': state is field 3, utime 14 and
  // stime 15.
  const std::size_t paren = text.rfind(')');
  if (paren == std::string::npos) return -1.0;
  const char* rest = text.c_str() + paren + 1;
  double ticks = 0.0;
  for (int field = 3; field <= 15; ++field) {
    while (*rest == ' ') ++rest;
    if (*rest == '\0') return -1.0;
    if (field >= 14) ticks += std::strtod(rest, nullptr);
    while (*rest != ' ' && *rest != '\0') ++rest;
  }
  return ticks * kLinuxTickMs;
}

// The CPU time of a Linux process's live threads in ms, to the nanosecond: the first field of
// /proc/PID/task/TID/schedstat, summed. Negative when it cannot be read.
double ReadSchedCpuMs(unsigned long pid) {
  const std::wstring tasks = L"Z:\\proc\\" + std::to_wstring(pid) + L"\\task\\";
  WIN32_FIND_DATAW found;
  const HANDLE find = ::FindFirstFileW((tasks + L"*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return -1.0;
  double ns = 0.0;
  bool any = false;
  do {
    if (found.cFileName[0] == L'.') continue;
    const std::string text = ReadFileText(tasks + found.cFileName + L"\\schedstat");
    if (text.empty()) continue;
    ns += std::strtod(text.c_str(), nullptr);
    any = true;
  } while (::FindNextFileW(find, &found) != 0);
  ::FindClose(find);
  return any ? ns / 1e6 : -1.0;
}

// The finest CPU reading there is for a Linux process: schedstat, else stat.
struct LinuxCpu {
  double ms = -1.0;
  bool fine = false;  // from schedstat
};

LinuxCpu ReadLinuxCpu(unsigned long pid) {
  if (pid == 0) return {};
  const double sched = ReadSchedCpuMs(pid);
  if (sched >= 0.0) return {sched, true};
  return {ReadStatCpuMs(pid), false};
}

unsigned long gOwnLinuxPid = 0;

struct CpuWindow {
  double wallMs = 0.0;
  ProcessCpu process;           // this process by GetProcessTimes, over the window
  LinuxCpu self;                // this process from /proc, over the window
  std::vector<LinuxCpu> hosts;  // each host process, over the window (negative: unreadable)
};

LinuxCpu Difference(const LinuxCpu& before, const LinuxCpu& after) {
  if (before.ms < 0.0 || after.ms < 0.0 || before.fine != after.fine) return {};
  return {after.ms - before.ms, after.fine};
}

// Runs `during` and measures the CPU time spent meanwhile.
template <typename During>
CpuWindow MeasureCpu(const std::vector<HostProcess>& hosts, During during) {
  std::vector<LinuxCpu> hostBefore;
  for (const HostProcess& host : hosts) hostBefore.push_back(ReadLinuxCpu(host.pid));
  const LinuxCpu selfBefore = ReadLinuxCpu(gOwnLinuxPid);
  const ProcessCpu before = ReadProcessCpu();
  const std::int64_t start = Now();
  during();
  const std::int64_t end = Now();
  const ProcessCpu after = ReadProcessCpu();
  CpuWindow window;
  window.self = Difference(selfBefore, ReadLinuxCpu(gOwnLinuxPid));
  window.wallMs = TicksToMs(end - start);
  window.process.kernelMs = after.kernelMs - before.kernelMs;
  window.process.userMs = after.userMs - before.userMs;
  for (std::size_t i = 0; i < hosts.size(); ++i)
    window.hosts.push_back(Difference(hostBefore[i], ReadLinuxCpu(hosts[i].pid)));
  return window;
}

// Sleeps `seconds` and measures the CPU time spent meanwhile.
CpuWindow MeasureIdle(double seconds, const std::vector<HostProcess>& hosts) {
  return MeasureCpu(hosts, [seconds] { ::Sleep(static_cast<DWORD>(seconds * 1000.0)); });
}

// This process (from /proc when it can be read there, else GetProcessTimes) and every host
// process labelled "wineserver", in % of a core; negative when the Wine server was not read.
double SelfCpuPercent(const CpuWindow& window) {
  const double ms =
      window.self.ms >= 0.0 ? window.self.ms : window.process.kernelMs + window.process.userMs;
  return 100.0 * ms / window.wallMs;
}

double EngineSideCpuPercent(const CpuWindow& window, const std::vector<HostProcess>& hosts) {
  double ms =
      window.self.ms >= 0.0 ? window.self.ms : window.process.kernelMs + window.process.userMs;
  bool server = false;
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    if (hosts[i].label != L"wineserver" || window.hosts[i].ms < 0.0) continue;
    ms += window.hosts[i].ms;
    server = true;
  }
  return server ? 100.0 * ms / window.wallMs : -1.0;
}

// --- Statistics ----------------------------------------------------------------------------------

// Nearest-rank percentile of `values` (copied and sorted), p in 0..100.
double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return std::nan("");
  std::sort(values.begin(), values.end());
  const double rank = std::ceil(p / 100.0 * static_cast<double>(values.size()));
  const auto index =
      static_cast<std::size_t>(std::clamp(rank, 1.0, static_cast<double>(values.size())));
  return values[index - 1];
}

double Mean(const std::vector<double>& values) {
  if (values.empty()) return std::nan("");
  double sum = 0.0;
  for (const double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

double Max(const std::vector<double>& values) {
  return values.empty() ? std::nan("") : *std::max_element(values.begin(), values.end());
}

double Min(const std::vector<double>& values) {
  return values.empty() ? std::nan("") : *std::min_element(values.begin(), values.end());
}

// x mod period, in [0, period).
double Wrap(double x, double period) {
  const double r = std::fmod(x, period);
  return r < 0.0 ? r + period : r;
}

// The grid phase (in [0, period)) of times that each lie a little after a grid point. The
// densest kDenseMs of the residuals modulo the period marks the cluster; the phase is the
// kPhasePercentile-th percentile of the residuals from kClusterBeforeMs before that stretch to
// half a period after it. A low percentile rather than the minimum, so that the few messages of
// late frames, which fall anywhere on the circle, do not move it.
double FitPhase(const std::vector<double>& times, double period) {
  std::vector<double> residuals;
  residuals.reserve(times.size());
  for (const double t : times) residuals.push_back(Wrap(t, period));
  std::sort(residuals.begin(), residuals.end());
  const std::size_t n = residuals.size();
  if (n == 0) return 0.0;
  // Residual j of the sequence that goes round the circle twice.
  const auto around = [&](std::size_t j) {
    return j < n ? residuals[j] : residuals[j - n] + period;
  };
  std::size_t densest = 0;
  std::size_t most = 0;
  std::size_t end = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (end < i) end = i;
    while (end < i + n && around(end) < residuals[i] + kDenseMs) ++end;
    if (end - i > most) {
      most = end - i;
      densest = i;
    }
  }
  const double from = residuals[densest] - kClusterBeforeMs;
  std::vector<double> cluster;
  for (const double r : residuals) {
    const double unwrapped = from + Wrap(r - from, period);
    if (unwrapped < residuals[densest] + 0.5 * period) cluster.push_back(unwrapped);
  }
  return Wrap(Percentile(cluster, kPhasePercentile), period);
}

// The differences b - a of the wake samples that were received, in ms.
template <typename A, typename B>
std::vector<double> Steps(const std::vector<WakeSample>& samples, A a, B b) {
  std::vector<double> out;
  for (const WakeSample& s : samples)
    if (s.received != 0) out.push_back(TicksToMs(b(s) - a(s)));
  return out;
}

// --- The engine's own timings (a traced build) ---------------------------------------------------

template <typename Record>
std::vector<Record> TakeTrace(const Exports& q, quorvel::trace::TraceKind kind, int capacity) {
  std::vector<Record> records;
  if (q.take == nullptr) return records;
  records.resize(static_cast<std::size_t>(capacity));
  const int n = q.take(kind, records.data(), capacity);
  records.resize(static_cast<std::size_t>(std::max(0, n)));
  return records;
}

// Forgets whatever the engine kept so far.
void DropTrace(const Exports& q) {
  TakeTrace<quorvel::trace::WakeRecord>(q, quorvel::trace::kWakes, quorvel::trace::kWakeCapacity);
  TakeTrace<quorvel::trace::SleepRecord>(q, quorvel::trace::kSleeps,
                                         quorvel::trace::kSleepCapacity);
}

// --- Runs ----------------------------------------------------------------------------------------

struct PushRecord {
  std::int64_t before = 0;  // just before PushScrollEvent
  std::int64_t after = 0;   // just after it returned: the event is queued
  std::vector<std::int64_t> messages;
  quorvel::trace::WakeRecord wake{};  // the engine's own marks of the wake it caused, if traced
};

struct Options {
  std::wstring dll;
  int pushes = kDefaultPushes;
  int hookClears = kDefaultHookClears;
  std::uint32_t seed = 0;
  bool haveSeed = false;
  double idleSeconds = kDefaultIdleSeconds;
  std::vector<HostProcess> hosts;
  std::wstring csv;      // per-push rows, if set
  std::wstring summary;  // the headline figures as `label<TAB>value` lines, if set
  bool help = false;
};

void PrintUsage() {
  std::fprintf(
      stderr,
      "usage: quorvel_wine_probe [--dll PATH] [--pushes N] [--hook-clears N] [--seed N]\n"
      "                          [--idle-seconds S] [--csv FILE] [--summary FILE]\n"
      "                          [--host-pid NAME=PID]...\n"
      "  --dll PATH         Quorvel.dll to load (default: the one beside this program)\n"
      "  --pushes N         single-notch pushes to time from rest, and as many during motion\n"
      "                     (default %d each)\n"
      "  --hook-clears N    pushes whose injected input a low-level hook answers with\n"
      "                     ClearScrollVelocity (default %d; the phase ends after %.0f s)\n"
      "  --seed N           seed of the random pauses (default: from the clock)\n"
      "  --idle-seconds S   length of the idle CPU measurement (default %.0f)\n"
      "  --csv FILE         write one row per push (times in ms from the engine's start)\n"
      "  --summary FILE     write the headline figures, one `label<TAB>value` line each\n"
      "  --host-pid N=PID   a Linux process (e.g. wineserver, Xvfb) whose CPU time from /proc\n"
      "                     is shown beside the idle figures; `wineserver` counts into the goal\n",
      kDefaultPushes, kDefaultHookClears, kHookBudgetMs / 1000.0, kDefaultIdleSeconds);
}

bool ParseOptions(int argc, wchar_t** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::wstring arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == L"--help") {
      options.help = true;
    } else if (arg == L"--dll" && hasValue) {
      options.dll = argv[++i];
    } else if (arg == L"--pushes" && hasValue) {
      options.pushes = std::max(1, static_cast<int>(std::wcstol(argv[++i], nullptr, 10)));
    } else if (arg == L"--hook-clears" && hasValue) {
      options.hookClears = std::max(0, static_cast<int>(std::wcstol(argv[++i], nullptr, 10)));
    } else if (arg == L"--seed" && hasValue) {
      options.seed = static_cast<std::uint32_t>(std::wcstoul(argv[++i], nullptr, 10));
      options.haveSeed = true;
    } else if (arg == L"--idle-seconds" && hasValue) {
      options.idleSeconds = std::clamp(std::wcstod(argv[++i], nullptr), 0.5, 60.0);
    } else if (arg == L"--csv" && hasValue) {
      options.csv = argv[++i];
    } else if (arg == L"--summary" && hasValue) {
      options.summary = argv[++i];
    } else if (arg == L"--host-pid" && hasValue) {
      const std::wstring value = argv[++i];
      const std::size_t equals = value.find(L'=');
      if (equals == std::wstring::npos) return false;
      HostProcess host;
      host.label = value.substr(0, equals);
      host.pid = std::wcstoul(value.c_str() + equals + 1, nullptr, 10);
      if (host.pid == 0) return false;
      options.hosts.push_back(host);
    } else {
      return false;
    }
  }
  return true;
}

// The frame interval the engine derives for the display under the cursor, and that display's
// reported refresh rate.
double ExpectedInterval(unsigned& hz) {
  hz = 0;
  POINT cursor{};
  if (::GetCursorPos(&cursor) == 0) return kFallbackIntervalMs;
  MONITORINFOEXW info;
  std::memset(&info, 0, sizeof info);
  info.cbSize = sizeof info;
  if (::GetMonitorInfoW(::MonitorFromPoint(cursor, MONITOR_DEFAULTTOPRIMARY), &info) == 0)
    return kFallbackIntervalMs;
  DEVMODEW mode;
  std::memset(&mode, 0, sizeof mode);
  mode.dmSize = sizeof mode;
  if (::EnumDisplaySettingsW(info.szDevice, ENUM_CURRENT_SETTINGS, &mode) == 0)
    return kFallbackIntervalMs;
  hz = mode.dmDisplayFrequency;
  if (hz < kMinRefreshHz || hz > kMaxRefreshHz) return kFallbackIntervalMs;
  return std::clamp(1000.0 / (2.0 * hz), 2.0, 20.0);
}

const char* Verdict(bool met) {
  return met ? "met" : "NOT met";
}

// The headline figures, also written to --summary.
struct Summary {
  std::vector<std::pair<std::string, double>> rows;
  void Add(const char* label, double value) { rows.emplace_back(label, value); }
  void Write(const std::wstring& path) const {
    std::FILE* file = ::_wfopen(path.c_str(), L"w");
    if (file == nullptr) return;
    for (const auto& [label, value] : rows) std::fprintf(file, "%s\t%.4f\n", label.c_str(), value);
    std::fclose(file);
  }
};

void PrintLinuxCpu(const char* label, const LinuxCpu& cpu, double wallMs) {
  if (cpu.ms < 0.0) {
    std::printf("    %-38s unreadable\n", label);
  } else if (cpu.fine) {
    std::printf("    %-38s %7.4f %% of a core  (%.2f ms, from /proc schedstat)\n", label,
                100.0 * cpu.ms / wallMs, cpu.ms);
  } else {
    std::printf("    %-38s %7.4f %% of a core  (%.0f ms, from /proc stat in 10 ms ticks)\n", label,
                100.0 * cpu.ms / wallMs, cpu.ms);
  }
}

void PrintCpu(const char* title, const CpuWindow& window, const std::vector<HostProcess>& hosts) {
  const double cpuMs = window.process.kernelMs + window.process.userMs;
  std::printf("  %s, %.0f ms\n", title, window.wallMs);
  std::printf("    %-38s %7.4f %% of a core  (%.1f ms kernel + %.1f ms user, GetProcessTimes)\n",
              "this process", 100.0 * cpuMs / window.wallMs, window.process.kernelMs,
              window.process.userMs);
  PrintLinuxCpu("this process, its Linux threads", window.self, window.wallMs);
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    char label[64];
    std::snprintf(label, sizeof label, "%ls (pid %lu)", hosts[i].label.c_str(), hosts[i].pid);
    PrintLinuxCpu(label, window.hosts[i], window.wallMs);
  }
  const double side = EngineSideCpuPercent(window, hosts);
  if (side >= 0.0) {
    std::printf("    %-38s %7.4f %% of a core\n", "this process + the Wine server", side);
  } else {
    std::printf("    %-38s not measured (no --host-pid wineserver=PID)\n",
                "this process + the Wine server");
  }
}

// One row of the breakdown: the engine's step (or "-" when not measured) beside its floor.
void PrintStepWithFloor(const char* name, const std::vector<double>& engine,
                        const std::vector<double>& floor, const char* what) {
  char mine[64] = "-";
  if (!engine.empty())
    std::snprintf(mine, sizeof mine, "p50 %.3f  p99 %.3f", Percentile(engine, 50),
                  Percentile(engine, 99));
  char least[64] = "-";
  if (!floor.empty())
    std::snprintf(least, sizeof least, "p50 %.3f  p99 %.3f", Percentile(floor, 50),
                  Percentile(floor, 99));
  std::printf("  %-44s engine %-24s floor %-24s %s\n", name, mine, least, what);
}

// |gap - interval| of a frame loop's gaps, and how many are off by more than 1 ms.
struct PaceFigures {
  double p50 = 0.0;
  double p99 = 0.0;
  double max = 0.0;
  int offByMs = 0;
};

PaceFigures Pace(const std::vector<double>& gaps, double interval) {
  std::vector<double> off;
  PaceFigures figures;
  for (const double g : gaps) {
    off.push_back(std::fabs(g - interval));
    if (off.back() > 1.0) ++figures.offByMs;
  }
  figures.p50 = Percentile(off, 50);
  figures.p99 = Percentile(off, 99);
  figures.max = Max(off);
  return figures;
}

void PrintPace(const char* name, const std::vector<double>& gaps, double interval) {
  const PaceFigures f = Pace(gaps, interval);
  std::printf(
      "  %-40s |gap - interval| p50 %.3f ms   p99 %.3f ms   max %.3f ms   %d of %zu gaps off by"
      " > 1 ms\n",
      name, f.p50, f.p99, f.max, f.offByMs, gaps.size());
}

int Run(const Options& options) {
  LARGE_INTEGER frequency;
  ::QueryPerformanceFrequency(&frequency);
  gTicksPerMs = static_cast<double>(frequency.QuadPart) / 1000.0;
  const std::int64_t probeStart = Now();
  const std::uint32_t seed =
      options.haveSeed ? options.seed : static_cast<std::uint32_t>(Now() & 0x7fffffff);

  gOwnLinuxPid = FindOwnLinuxPid();
  const std::wstring dllPath = options.dll.empty() ? DllBesideProgram() : options.dll;
  const HMODULE library = ::LoadLibraryW(dllPath.c_str());
  if (library == nullptr) {
    std::fprintf(stderr, "wine_probe: cannot load %ls (error %lu)\n", dllPath.c_str(),
                 ::GetLastError());
    return 1;
  }
  Exports& q = gExports;
  if (!Resolve(library, "ClearScrollVelocity", q.clear) ||
      !Resolve(library, "PushScrollEvent", q.push) ||
      !Resolve(library, "SetScrollPhysics", q.setPhysics) ||
      !Resolve(library, "StartSmoothScroll", q.start) ||
      !Resolve(library, "StopSmoothScroll", q.stop)) {
    return 1;
  }
  if (const FARPROC take = ::GetProcAddress(library, "QuorvelTakeTrace")) {
    static_assert(sizeof q.take == sizeof take);
    std::memcpy(&q.take, &take, sizeof q.take);
  }

  RECT injectedRect{};
  if (RegisterClasses()) {
    gPump.window = CreateProbeWindow();
  }
  const HWND injected = gPump.window != nullptr ? CreateInjectedWindow(injectedRect) : nullptr;
  if (gPump.window == nullptr || injected == nullptr) {
    std::fprintf(stderr, "wine_probe: cannot create its windows (error %lu)\n", ::GetLastError());
    return 1;
  }
  PumpUntil(Now() + MsToTicks(200.0));  // the windows' own start-up messages
  RECT rect{};
  ::GetWindowRect(gPump.window, &rect);
  const int x = (rect.left + rect.right) / 2;
  const int y = (rect.top + rect.bottom) / 2;

  unsigned hz = 0;
  const double interval = ExpectedInterval(hz);

  std::printf("Quorvel latency and pacing probe\n");
  std::printf("  library                                  %ls\n", dllPath.c_str());
  if (gOwnLinuxPid != 0) {
    std::printf("  Linux process                            pid %lu\n", gOwnLinuxPid);
  } else {
    std::printf("  Linux process                            not found (no QUORVEL_PROBE_TAG)\n");
  }
  std::printf("  counter frequency                        %lld Hz\n",
              static_cast<long long>(frequency.QuadPart));
  std::printf("  display under the cursor                 %u Hz -> frame interval %.6f ms%s\n", hz,
              interval, hz < kMinRefreshHz || hz > kMaxRefreshHz ? " (fallback)" : "");
  std::printf(
      "  from rest                                %d single notches, each %.0f-%.0f ms after a"
      " clear (seed %u)\n",
      options.pushes, kRestMinMs, kRestMaxMs, seed);
  std::printf(
      "  during motion                            %d single notches %.0f-%.0f ms apart, no"
      " clear between them\n",
      options.pushes, kMotionGapMinMs, kMotionGapMaxMs);
  std::printf(
      "  threads                                  one thread (normal priority) pushes and pumps;"
      " messages stamped as PeekMessageW returns them\n\n");
  std::fflush(stdout);

  // The system's own delivery time for a posted message, with the engine stopped.
  std::vector<double> delivery;
  {
    gPump.calibration = &delivery;
    gPump.calibrationDone = false;
    Calibration calibration{gPump.window, seed ^ 0x5eedu};
    const HANDLE poster = ::CreateThread(nullptr, 0, CalibrationPoster, &calibration, 0, nullptr);
    if (poster != nullptr) {
      PumpUntil(Now() + MsToTicks(10'000.0), [] { return gPump.calibrationDone; });
      ::WaitForSingleObject(poster, INFINITE);
      ::CloseHandle(poster);
    }
    gPump.calibration = nullptr;
  }

  // The system's own timer lateness: relative waits on a high-resolution waitable timer from a
  // thread of the same priority as the engine's frame thread, with the engine stopped.
  std::vector<double> timerLateness;
  bool highResolutionTimer = false;
  {
    TimerCalibration calibration{&timerLateness, seed ^ 0x7137u, false};
    const HANDLE thread = ::CreateThread(nullptr, 0, TimerProbe, &calibration, 0, nullptr);
    if (thread != nullptr) {
      ::WaitForSingleObject(thread, INFINITE);
      ::CloseHandle(thread);
    }
    highResolutionTimer = calibration.highResolution;
  }

  // The cost of one GetCursorPos, back to back.
  std::vector<double> cursorMs;
  for (int i = 0; i < kCursorReads; ++i) {
    POINT cursor{};
    const std::int64_t start = Now();
    ::GetCursorPos(&cursor);
    cursorMs.push_back(TicksToMs(Now() - start));
  }

  // The push's own desktop reads: the Ctrl and Shift keys.
  std::vector<double> keyReadsMs;
  for (int i = 0; i < kCursorReads; ++i) {
    const std::int64_t start = Now();
    ::GetAsyncKeyState(VK_CONTROL);
    ::GetAsyncKeyState(VK_SHIFT);
    keyReadsMs.push_back(TicksToMs(Now() - start));
  }

  // The floor of a wake from rest, without the engine.
  const std::vector<WakeSample> wake = MeasureRestWake(gPump.window, seed ^ 0x3a4eu);

  // The system's own pacing of a frame loop, with and without a cursor read each frame.
  std::vector<double> paceLateness;
  std::vector<double> paceCursorLateness;
  const std::vector<double> paceGaps = MeasurePace(gPump.window, interval, false, paceLateness);
  const std::vector<double> paceCursorGaps =
      MeasurePace(gPump.window, interval, true, paceCursorLateness);

  q.setPhysics(QUORVEL_DISTANCE_SCALE_DEFAULT, QUORVEL_SMOOTHING_MS_DEFAULT,
               QUORVEL_ACCELERATION_GAIN_DEFAULT, QUORVEL_MOMENTUM_GAIN_DEFAULT);

  // The engine starts, and one untimed push warms up the frame thread's path to the window.
  const std::int64_t runStart = Now();
  q.start();
  PumpUntil(Now() + MsToTicks(50.0));
  q.push(120, gPump.window, x, y, 0);
  PumpUntil(Now() + MsToTicks(kFirstWatchMs));

  std::mt19937 random(seed);

  // During motion: a notch every 30-70 ms keeps the frames going the whole time.
  std::vector<std::int64_t> motionMessages;
  std::vector<double> motionCallMs;
  CpuWindow motionCpu;
  {
    q.clear();
    PumpUntil(Now() + MsToTicks(kRestMaxMs));
    DropTrace(q);
    std::uniform_real_distribution<double> gap(kMotionGapMinMs, kMotionGapMaxMs);
    gPump.wheel = &motionMessages;
    motionCpu = MeasureCpu(options.hosts, [&] {
      for (int i = 0; i < options.pushes; ++i) {
        const std::int64_t before = Now();
        q.push(120, gPump.window, x, y, 0);
        motionCallMs.push_back(TicksToMs(Now() - before));
        PumpUntil(before + MsToTicks(gap(random)));
      }
    });
    gPump.wheel = nullptr;
  }
  const std::vector<quorvel::trace::SleepRecord> motionSleeps =
      TakeTrace<quorvel::trace::SleepRecord>(q, quorvel::trace::kSleeps,
                                             quorvel::trace::kSleepCapacity);

  // From rest: each push comes 100-150 ms after a clear ended all motion.
  std::uniform_real_distribution<double> rest(kRestMinMs, kRestMaxMs);
  std::vector<PushRecord> pushes(static_cast<std::size_t>(options.pushes));
  DropTrace(q);
  for (PushRecord& record : pushes) {
    q.clear();
    gPump.cleared = Now();
    PumpUntil(gPump.cleared + MsToTicks(rest(random)));
    gPump.wheel = &record.messages;
    record.before = Now();
    q.push(120, gPump.window, x, y, 0);
    record.after = Now();
    PumpUntil(record.after + MsToTicks(kFirstWatchMs), [&] { return !record.messages.empty(); });
    gPump.wheel = nullptr;
  }
  q.clear();
  gPump.cleared = Now();
  PumpUntil(gPump.cleared + MsToTicks(300.0));
  // Each push from rest woke the engine once: its record is the one stamped inside the call.
  for (const quorvel::trace::WakeRecord& w : TakeTrace<quorvel::trace::WakeRecord>(
           q, quorvel::trace::kWakes, quorvel::trace::kWakeCapacity)) {
    for (PushRecord& record : pushes) {
      const std::int64_t pushed = w.at[quorvel::trace::kPushed];
      if (pushed >= record.before && pushed <= record.after) record.wake = w;
    }
  }

  const CpuWindow running = MeasureIdle(options.idleSeconds, options.hosts);
  const HookRun hooked = MeasureClearFromHook(q, injected, injectedRect, options.hookClears);
  q.stop();
  PumpUntil(Now() + MsToTicks(100.0));
  const CpuWindow stopped = MeasureIdle(options.idleSeconds, options.hosts);
  CpuWindow timerLoop;
  {
    gTimerLoopRunning.store(true);
    double loopInterval = interval;
    const HANDLE thread = ::CreateThread(nullptr, 0, TimerLoop, &loopInterval, 0, nullptr);
    if (thread != nullptr) {
      timerLoop = MeasureIdle(kTimerLoopSeconds, options.hosts);
      gTimerLoopRunning.store(false);
      ::WaitForSingleObject(thread, INFINITE);
      ::CloseHandle(thread);
    }
  }

  // --- Analysis: times in ms from the engine's start ---
  const auto at = [&](std::int64_t tick) { return TicksToMs(tick - runStart); };

  std::FILE* csv = nullptr;
  if (!options.csv.empty()) {
    csv = ::_wfopen(options.csv.c_str(), L"w");
    if (csv != nullptr) std::fprintf(csv, "push,before_ms,after_ms,first_ms,latency_ms\n");
  }
  std::vector<double> latency;
  std::vector<double> callMs;
  int missing = 0;
  for (std::size_t i = 0; i < pushes.size(); ++i) {
    const PushRecord& record = pushes[i];
    callMs.push_back(TicksToMs(record.after - record.before));
    if (record.messages.empty()) {
      ++missing;
      continue;
    }
    latency.push_back(TicksToMs(record.messages.front() - record.before));
    if (csv != nullptr) {
      std::fprintf(csv, "%zu,%.4f,%.4f,%.4f,%.4f\n", i, at(record.before), at(record.after),
                   at(record.messages.front()), latency.back());
    }
  }
  if (csv != nullptr) std::fclose(csv);

  // The frame grid during motion, and each message's lateness after its grid point.
  std::vector<double> allMessages;
  std::vector<std::vector<double>> blockMessages(kBlocks);
  for (std::size_t i = 0; i < motionMessages.size(); ++i) {
    allMessages.push_back(at(motionMessages[i]));
    blockMessages[i * kBlocks / motionMessages.size()].push_back(allMessages.back());
  }
  const double phase = FitPhase(allMessages, interval);
  // How far a message lies after the grid point before it; the few messages up to kEarlyMs
  // before a grid point (the phase is a low percentile, not the minimum) count as early.
  const auto afterGrid = [&](double t) { return Wrap(t - phase + kEarlyMs, interval) - kEarlyMs; };
  std::vector<double> lateness;
  std::vector<double> gaps;
  for (std::size_t i = 0; i < motionMessages.size(); ++i) {
    lateness.push_back(afterGrid(allMessages[i]));
    if (i > 0) gaps.push_back(TicksToMs(motionMessages[i] - motionMessages[i - 1]));
  }
  std::vector<double> deviation;
  std::vector<double> absDeviation;
  int gapsOffByMs = 0;
  for (const double g : gaps) {
    deviation.push_back(g - interval);
    absDeviation.push_back(std::fabs(g - interval));
    if (std::fabs(g - interval) > 1.0) ++gapsOffByMs;
  }

  // The floor of a wake from rest.
  const auto given = [](const WakeSample& s) { return s.given; };
  const auto givenAfter = [](const WakeSample& s) { return s.givenAfter; };
  const auto woken = [](const WakeSample& s) { return s.woken; };
  const auto posted = [](const WakeSample& s) { return s.posted; };
  const auto cursor = [](const WakeSample& s) { return s.cursor; };
  const auto mode = [](const WakeSample& s) { return s.mode; };
  const auto received = [](const WakeSample& s) { return s.received; };
  const std::vector<double> giveMs = Steps(wake, given, givenAfter);
  const std::vector<double> wakeMs = Steps(wake, given, woken);
  const std::vector<double> firstPostMs = Steps(wake, woken, posted);
  const std::vector<double> hopMs = Steps(wake, posted, received);
  const std::vector<double> pathMs = Steps(wake, given, received);
  const std::vector<double> derivationMs = Steps(wake, posted, mode);
  const std::vector<double> derivationAtPointMs = Steps(wake, cursor, mode);
  const std::vector<double> cursorStepMs = Steps(wake, posted, cursor);
  std::vector<double> floorEndToEndMs;
  for (std::size_t i = 0; i < pathMs.size() && i < keyReadsMs.size(); ++i)
    floorEndToEndMs.push_back(keyReadsMs[i] + pathMs[i]);

  // The engine's own marks of each wake from rest (a traced build).
  namespace tr = quorvel::trace;
  const auto engineStep = [&](tr::WakeMark from, tr::WakeMark to) {
    std::vector<double> out;
    for (const PushRecord& r : pushes) {
      if (r.wake.at[from] == 0 || r.wake.at[to] == 0) continue;
      out.push_back(TicksToMs(r.wake.at[to] - r.wake.at[from]));
    }
    return out;
  };
  std::vector<double> engineHopMs;
  std::vector<double> engineEndToEndMs;
  int traced = 0;
  int kept = 0;
  int atEvent = 0;
  int atCursor = 0;
  for (const PushRecord& r : pushes) {
    if (r.wake.at[tr::kPushed] == 0) continue;
    ++traced;
    kept += r.wake.interval == tr::kIntervalKept ? 1 : 0;
    atEvent += r.wake.interval == tr::kIntervalAtEvent ? 1 : 0;
    atCursor += r.wake.interval == tr::kIntervalAtCursor ? 1 : 0;
    if (r.messages.empty()) continue;
    engineEndToEndMs.push_back(TicksToMs(r.messages.front() - r.wake.at[tr::kPushed]));
    if (r.wake.at[tr::kFirstPost] != 0)
      engineHopMs.push_back(TicksToMs(r.messages.front() - r.wake.at[tr::kFirstPost]));
  }

  // The engine's own sleeps during motion (a traced build): how long after its deadline each
  // frame started, the margin its timer was armed with, and its timer waits.
  std::vector<double> frameStartMs;
  std::vector<double> marginMs;
  std::vector<double> waitsPerSleep;
  for (const tr::SleepRecord& r : motionSleeps) {
    frameStartMs.push_back(static_cast<double>(r.endNs - r.deadlineNs) / 1e6);
    marginMs.push_back(static_cast<double>(r.marginNs) / 1e6);
    waitsPerSleep.push_back(static_cast<double>(r.waits));
  }

  Summary summary;

  // --- Report ---
  std::printf(
      "The system alone, engine stopped (posting and timer threads at THREAD_PRIORITY_HIGHEST)\n");
  std::printf(
      "  PostMessageW -> PeekMessageW here        p50 %.3f ms   p99 %.3f ms   max %.3f ms"
      "   (n=%zu)\n",
      Percentile(delivery, 50), Percentile(delivery, 99), Max(delivery), delivery.size());
  std::printf("  %-40s p50 %.3f ms   p99 %.3f ms   max %.3f ms   (n=%zu)\n",
              highResolutionTimer ? "high-resolution timer, lateness"
                                  : "timer (no high-resolution one), lateness",
              Percentile(timerLateness, 50), Percentile(timerLateness, 99), Max(timerLateness),
              timerLateness.size());
  std::printf("  GetCursorPos call, back to back          p50 %.4f ms   p99 %.4f ms   (n=%zu)\n",
              Percentile(cursorMs, 50), Percentile(cursorMs, 99), cursorMs.size());
  std::printf(
      "  a bare frame loop at the interval (the engine's sleep to absolute deadlines, one"
      " PostMessageW a frame, gaps as received here):\n");
  PrintPace("  posting only", paceGaps, interval);
  PrintPace("  a GetCursorPos, then posting", paceCursorGaps, interval);
  std::printf("\n");

  const double rest50 = Percentile(latency, 50);
  const double rest99 = Percentile(latency, 99);
  std::printf(
      "Push to first message from rest (each push %.0f-%.0f ms after a clear ended all motion)\n",
      kRestMinMs, kRestMaxMs);
  std::printf(
      "  pushes                                   %zu timed, %d without a message within"
      " %.0f ms\n",
      pushes.size(), missing, kFirstWatchMs);
  std::printf(
      "  raw                                      p50 %.3f ms   p99 %.3f ms   (min %.3f, max %.3f)"
      "   goal p50 <= %.2f, p99 <= %.2f ms: %s\n"
      "  floor (see the wake's steps below)       p50 %.3f ms   p99 %.3f ms\n",
      rest50, rest99, Min(latency), Max(latency), kGoalRestP50Ms, kGoalRestP99Ms,
      Verdict(rest50 <= kGoalRestP50Ms && rest99 <= kGoalRestP99Ms),
      Percentile(floorEndToEndMs, 50), Percentile(floorEndToEndMs, 99));
  std::vector<double> latencyIntervals;
  for (const double l : latency) latencyIntervals.push_back(l / interval);
  std::printf("  in frame intervals                       p50 %.3f      p99 %.3f\n",
              Percentile(latencyIntervals, 50), Percentile(latencyIntervals, 99));
  std::printf("  PushScrollEvent call                     p50 %.4f ms   p99 %.4f ms\n\n",
              Percentile(callMs, 50), Percentile(callMs, 99));
  summary.Add("from rest: push -> first message p50 (ms; goal <= 0.35)", rest50);
  summary.Add("from rest: push -> first message p99 (ms; goal <= 0.6)", rest99);
  summary.Add("from rest: PushScrollEvent call p99 (ms)", Percentile(callMs, 99));

  if (q.take != nullptr) {
    std::printf(
        "The engine's own steps of a wake from rest (%d of %zu pushes traced: the interval kept"
        " %d times, derived first at the event %d, at the cursor %d), each beside its floor:"
        " a thread at THREAD_PRIORITY_HIGHEST\nthat waits on a std::mutex + std::condition_variable"
        " flag, as the parked frame thread does, and does the least a first frame must (%zu of"
        " %d samples)\n",
        traced, pushes.size(), kept, atEvent, atCursor, pathMs.size(), kWakeSamples);
  } else {
    std::printf(
        "A wake from rest: this library keeps no timings of its own (QuorvelTraced.dll does);"
        " the floor alone, a thread at THREAD_PRIORITY_HIGHEST\nthat waits on a std::mutex +"
        " std::condition_variable flag and does the least a first frame must (%zu of %d"
        " samples)\n",
        pathMs.size(), kWakeSamples);
  }
  const std::vector<double> none;
  const std::vector<double> zero{0.0};
  PrintStepWithFloor("the push's own work", engineStep(tr::kPushed, tr::kSignalGiving), keyReadsMs,
                     "stamped -> giving the signal; floor: its two GetAsyncKeyState");
  PrintStepWithFloor("give the signal", engineStep(tr::kSignalGiving, tr::kSignalGiven), giveMs,
                     "lock, set the flag, notify, on the pushing thread");
  PrintStepWithFloor("the wake", engineStep(tr::kSignalGiving, tr::kWoken), wakeMs,
                     "signal given -> the frame thread runs");
  PrintStepWithFloor("precise sleep resumed", engineStep(tr::kWoken, tr::kTimerReady), zero,
                     "the timer stays open across a park: nothing to make");
  PrintStepWithFloor("the interval chosen", engineStep(tr::kTimerReady, tr::kIntervalReady), zero,
                     "kept when the event lies on its monitor: nothing to derive");
  PrintStepWithFloor("to the first frame", engineStep(tr::kIntervalReady, tr::kFrameStart), zero,
                     "the frame clock started -> the frame's counter reading");
  PrintStepWithFloor("the first frame to its post", engineStep(tr::kFrameStart, tr::kFirstPost),
                     firstPostMs,
                     "drain, ingest, step, PostMessageW returned; floor: IsWindow, GetAncestor,"
                     " GetClassNameW, IsWindow, PostMessageW");
  PrintStepWithFloor("PostMessageW -> PeekMessageW here", engineHopMs, hopMs,
                     "the posted message carried to this thread");
  PrintStepWithFloor("end to end", engineEndToEndMs, floorEndToEndMs,
                     "stamped inside PushScrollEvent -> message received");
  PrintStepWithFloor("off the path: derived afresh", engineStep(tr::kFrameDone, tr::kDerived),
                     derivationAtPointMs,
                     "after the first frame, at the event (3 calls); the 4 calls with"
                     " GetCursorPos below");
  PrintStepWithFloor("  the 4 calls of a derivation at the cursor", none, derivationMs,
                     "GetCursorPos, MonitorFromPoint, GetMonitorInfoW, EnumDisplaySettingsW");
  PrintStepWithFloor("  of which GetCursorPos", none, cursorStepMs, "");
  std::printf("\n");
  summary.Add("wake floor: end to end p50 (ms)", Percentile(floorEndToEndMs, 50));
  summary.Add("wake floor: end to end p99 (ms)", Percentile(floorEndToEndMs, 99));
  summary.Add("wake floor: the wake p50 (ms)", Percentile(wakeMs, 50));
  summary.Add("wake floor: post hop p50 (ms)", Percentile(hopMs, 50));
  summary.Add("wake floor: a derivation at the cursor p50 (ms)", Percentile(derivationMs, 50));
  if (q.take != nullptr) {
    summary.Add("engine wake: end to end p50 (ms)", Percentile(engineEndToEndMs, 50));
    summary.Add("engine wake: end to end p99 (ms)", Percentile(engineEndToEndMs, 99));
    summary.Add("engine wake: the wake p50 (ms)",
                Percentile(engineStep(tr::kSignalGiving, tr::kWoken), 50));
    summary.Add("engine wake: timer resumed p50 (ms)",
                Percentile(engineStep(tr::kWoken, tr::kTimerReady), 50));
    summary.Add("engine wake: interval chosen p50 (ms)",
                Percentile(engineStep(tr::kTimerReady, tr::kIntervalReady), 50));
    summary.Add("engine wake: first frame to its post p50 (ms)",
                Percentile(engineStep(tr::kFrameStart, tr::kFirstPost), 50));
    summary.Add("engine wake: post hop p50 (ms)", Percentile(engineHopMs, 50));
    summary.Add("engine wake: intervals kept (of the pushes)", kept);
  }

  std::printf(
      "During motion (%zu messages; pushes %.0f-%.0f ms apart keep the frames going: the frame"
      " grid is fitted from them)\n",
      motionMessages.size(), kMotionGapMinMs, kMotionGapMaxMs);
  std::printf("  grid phase by quarter of the phase, against the whole phase's:");
  for (const std::vector<double>& block : blockMessages) {
    if (block.empty()) continue;
    const double d =
        Wrap(FitPhase(block, interval) - phase + 0.5 * interval, interval) - 0.5 * interval;
    std::printf(" %+.3f", d);
  }
  std::printf(" ms\n");
  std::printf(
      "  message after its grid deadline          p50 %.3f ms   p99 %.3f ms   max %.3f ms"
      "   (min %.3f)   goal: no worse than before\n",
      Percentile(lateness, 50), Percentile(lateness, 99), Max(lateness), Min(lateness));
  const double period99 = Percentile(absDeviation, 99);
  const double offPerThousand =
      gaps.empty() ? 0.0 : 1000.0 * gapsOffByMs / static_cast<double>(gaps.size());
  const PaceFigures bare = Pace(paceGaps, interval);
  std::printf(
      "  frame period, %zu gaps                  mean %.4f ms (%+.4f ms)   |gap - interval| p50"
      " %.3f ms   p99 %.3f ms   max %.3f ms\n"
      "  %-40s %d gaps off by > 1 ms (%.1f per 1000)   goal p99 <= %.1f ms and <= %.0f per 1000:"
      " %s\n"
      "  %-40s |gap - interval| p99 %.3f ms, %.1f per 1000 off by > 1 ms\n",
      gaps.size(), Mean(gaps), Mean(deviation), Percentile(absDeviation, 50), period99,
      Max(absDeviation), "", gapsOffByMs, offPerThousand, kGoalPeriodP99Ms, kGoalOffByMsPerThousand,
      Verdict(period99 <= kGoalPeriodP99Ms && offPerThousand <= kGoalOffByMsPerThousand),
      "floor: the bare frame loop, posting only", bare.p99,
      paceGaps.empty() ? 0.0 : 1000.0 * bare.offByMs / static_cast<double>(paceGaps.size()));
  std::printf("  PushScrollEvent call                     p50 %.4f ms   p99 %.4f ms\n",
              Percentile(motionCallMs, 50), Percentile(motionCallMs, 99));
  PrintCpu("CPU time during motion (this thread pushes and pumps meanwhile)", motionCpu,
           options.hosts);
  if (q.take != nullptr) {
    std::printf(
        "  the engine's own sleeps (%zu): its frames' starts after their deadlines, each beside"
        " its floor (0) and a bare loop that\n  sleeps without waking early (the engine's sleep"
        " before its margin was learned)\n",
        frameStartMs.size());
    PrintStepWithFloor("frame start after its deadline", frameStartMs, zero, "");
    PrintStepWithFloor("  the bare loop's", paceLateness, zero, "");
    std::printf("  %-44s p50 %.3f ms   max %.3f ms   timer waits per sleep: mean %.2f\n",
                "the margin its timer was armed with", Percentile(marginMs, 50), Max(marginMs),
                Mean(waitsPerSleep));
    summary.Add("engine sleeps: frame start after deadline p50 (ms)", Percentile(frameStartMs, 50));
    summary.Add("engine sleeps: frame start after deadline p99 (ms)", Percentile(frameStartMs, 99));
    summary.Add("engine sleeps: margin p50 (ms)", Percentile(marginMs, 50));
  }
  summary.Add("bare loop: sleep end after deadline p99 (ms)", Percentile(paceLateness, 99));
  std::printf("\n");
  summary.Add("motion: CPU, this process (% of a core)", SelfCpuPercent(motionCpu));
  summary.Add("motion: CPU, process + wineserver (% of a core)",
              EngineSideCpuPercent(motionCpu, options.hosts));
  summary.Add("motion: message after grid deadline p50 (ms)", Percentile(lateness, 50));
  summary.Add("motion: message after grid deadline p99 (ms)", Percentile(lateness, 99));
  summary.Add("motion: message after grid deadline max (ms)", Max(lateness));
  summary.Add("motion: |gap - interval| p50 (ms)", Percentile(absDeviation, 50));
  summary.Add("motion: |gap - interval| p99 (ms; goal <= 0.6)", period99);
  summary.Add("motion: gaps off by > 1 ms", gapsOffByMs);
  summary.Add("motion: gaps off by > 1 ms per 1000 (goal <= 2)", offPerThousand);
  summary.Add("bare loop, posting only: |gap - interval| p99 (ms)", Pace(paceGaps, interval).p99);
  summary.Add("bare loop, posting only: gaps off by > 1 ms", Pace(paceGaps, interval).offByMs);
  summary.Add("bare loop, cursor + posting: |gap - interval| p99 (ms)",
              Pace(paceCursorGaps, interval).p99);
  summary.Add("bare loop, cursor + posting: gaps off by > 1 ms",
              Pace(paceCursorGaps, interval).offByMs);

  std::printf(
      "ClearScrollVelocity from a thread whose own WH_MOUSE_LL hook sees the engine's injected"
      " input (an %ls window\nunder the cursor; the hook calls it for each wheel input carrying"
      " QUORVEL_INJECTED_INPUT_MARKER)\n",
      kInjectedClass);
  if (!hooked.cursorPlaced) {
    std::printf("  not measured: the injected window is not under the cursor\n\n");
  } else if (!hooked.installed) {
    std::printf("  not measured: the hook could not be installed\n\n");
  } else {
    const double clear50 = Percentile(hooked.clearMs, 50);
    const double clearMax = Max(hooked.clearMs);
    std::printf(
        "  the call inside the hook                 p50 %.3f ms   max %.3f ms   (n=%zu, %d pushes"
        " unanswered within %.0f ms)   goal <= one frame interval (%.3f ms): %s\n\n",
        clear50, clearMax, hooked.clearMs.size(), hooked.unanswered, kHookWaitMs, interval,
        Verdict(!hooked.clearMs.empty() && hooked.unanswered == 0 && clearMax <= interval));
    summary.Add("clear inside the hook p50 (ms; goal <= one frame interval)", clear50);
    summary.Add("clear inside the hook max (ms; goal <= one frame interval)", clearMax);
  }

  std::printf(
      "CPU time with nothing moving (this thread sleeps; the Linux processes' figures come"
      " from /proc)\n");
  PrintCpu("engine running, no motion", running, options.hosts);
  PrintCpu("engine stopped", stopped, options.hosts);
  if (timerLoop.wallMs > 0.0)
    PrintCpu("no engine, a bare timer loop at its rate", timerLoop, options.hosts);
  const double runningSide = EngineSideCpuPercent(running, options.hosts);
  const double stoppedSide = EngineSideCpuPercent(stopped, options.hosts);
  const bool sideMeasured = runningSide >= 0.0 && stoppedSide >= 0.0;
  const double share = runningSide - stoppedSide;
  const double selfShare = SelfCpuPercent(running) - SelfCpuPercent(stopped);
  if (sideMeasured) {
    std::printf(
        "  the engine's share at rest, running - stopped, this process + the Wine server:"
        " %+.4f %% of a core\n"
        "    (this process %+.4f, the Wine server %+.4f; the Wine server's own background work,\n"
        "    the same whether the engine runs or not, is in both windows and varies between them)\n"
        "    goal: as with the engine stopped, <= %.2f %% of a core: %s\n",
        share, selfShare, share - selfShare, kGoalIdleCpuPercent,
        Verdict(share <= kGoalIdleCpuPercent));
  } else {
    std::printf(
        "  the engine's share at rest: not measured (needs this process's Linux pid, found"
        " through QUORVEL_PROBE_TAG, and --host-pid wineserver=PID)\n");
  }
  summary.Add("idle, engine running: process + wineserver (% of a core)", runningSide);
  summary.Add("idle, engine stopped: process + wineserver (% of a core)", stoppedSide);
  if (sideMeasured)
    summary.Add("idle, the engine's share, running - stopped (% of a core; goal <= 0.05)", share);
  summary.Add("idle, the engine's share, this process only (% of a core)", selfShare);
  std::printf("\nProbe run time %.1f s\n", TicksToMs(Now() - probeStart) / 1000.0);
  if (!options.summary.empty()) summary.Write(options.summary);

  ::DestroyWindow(injected);
  ::DestroyWindow(gPump.window);
  ::FreeLibrary(library);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  Options options;
  const bool parsed = ParseOptions(argc, argv, options);
  if (options.help || !parsed) {
    PrintUsage();
    return parsed ? 0 : 2;
  }
  return Run(options);
}
