// Quorvel's latency and pacing probe: loads Quorvel.dll at run time, pushes single wheel notches
// at random moments for its own window and prints how soon and how evenly the posted
// WM_MOUSEWHEEL messages arrive, how far behind the frame deadlines they come, and what the
// running engine costs at rest. It prints figures and asserts nothing.
//
// One thread creates the window, pushes every event and pumps the messages; each message is
// stamped with QueryPerformanceCounter as soon as PeekMessageW hands it over, so every figure
// includes the time the system takes to carry a posted message to this thread and wake it.
// The frame schedule is fitted from the message times of the same run: each message arrives at
// a frame start plus a small delay, and frame starts follow deadlines start + k x interval.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <random>
#include <string>
#include <vector>

// Only for the function types: the functions themselves come from GetProcAddress.
#include "quorvel/quorvel.h"

namespace {

// --- Settings ------------------------------------------------------------------------------------

constexpr int kDefaultPushes = 240;
constexpr double kWatchMs = 100.0;    // how long the messages of one push are collected
constexpr double kPauseMinMs = 40.0;  // quiet time after each clear, before the next push
constexpr double kPauseMaxMs = 60.0;  // (randomized, so pushes fall at every frame phase)
constexpr double kDefaultIdleSeconds = 5.0;
constexpr double kStoppedIdleSeconds = 2.0;
constexpr double kTimerLoopSeconds = 3.0;
constexpr int kCursorReads = 200;
constexpr int kCalibrationPosts = 200;
constexpr int kPhaseBins = 8;
constexpr int kBlocks = 4;
constexpr int kTimerWaits = 150;

// The frame-grid fit (FitPhase) and the early allowance of the lateness figures.
constexpr double kDenseMs = 1.0;
constexpr double kClusterBeforeMs = 2.0;
constexpr double kPhasePercentile = 0.5;
constexpr double kEarlyMs = 1.0;
constexpr double kBoundaryWindowMs = 1.5;

// The engine's frame interval: half the refresh period of the display under the cursor, held
// within 2 to 20 ms, or 1000 / 120 ms when the rate is unknown or outside 24..480 Hz.
constexpr double kFallbackIntervalMs = 1000.0 / 120.0;
constexpr unsigned kMinRefreshHz = 24;
constexpr unsigned kMaxRefreshHz = 480;

// Goals printed beside the figures.
constexpr double kGoalBeyondP50Ms = 0.5;
constexpr double kGoalBeyondP99Ms = 1.5;
constexpr double kGoalPeriodP99Ms = 1.0;
constexpr double kGoalIdleCpuPercent = 0.5;

constexpr UINT kCalibrationMessage = WM_APP + 1;
constexpr UINT kCalibrationDone = WM_APP + 2;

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
};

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

struct PumpState {
  HWND window = nullptr;
  std::vector<std::int64_t>* wheel = nullptr;  // receives the stamps of wheel messages, if set
  std::int64_t cleared = 0;                    // when the last ClearScrollVelocity returned, if any
  int drained = 0;                             // wheel messages received while `wheel` is unset
  std::int64_t latestDrained = 0;              // the longest such a message came after a clear
  std::vector<double>* calibration = nullptr;  // post-to-receipt delays of the calibration posts
  bool calibrationDone = false;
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
  ::TranslateMessage(&msg);
  ::DispatchMessageW(&msg);
}

// Handles every message until `until`, sleeping in MsgWaitForMultipleObjectsEx in between.
void PumpUntil(std::int64_t until) {
  for (;;) {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE) != 0) Handle(msg, Now());
    if (gPump.calibrationDone && gPump.calibration != nullptr) return;
    const std::int64_t now = Now();
    if (now >= until) return;
    const double remainingMs = std::ceil(TicksToMs(until - now));
    ::MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(remainingMs), QS_ALLINPUT,
                                  MWMO_INPUTAVAILABLE);
  }
}

HWND CreateProbeWindow() {
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass;
  std::memset(&windowClass, 0, sizeof windowClass);
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = L"QuorvelWineProbe";
  if (::RegisterClassExW(&windowClass) == 0) return nullptr;
  const HWND window =
      ::CreateWindowExW(0, L"QuorvelWineProbe", L"Quorvel probe", WS_OVERLAPPEDWINDOW, 100, 100,
                        480, 360, nullptr, nullptr, instance, nullptr);
  if (window != nullptr) {
    ::ShowWindow(window, SW_SHOW);
    ::UpdateWindow(window);
  }
  return window;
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

constexpr double kLinuxTickMs = 10.0;  // /proc counts CPU time in 1/100 s

// utime + stime of a Linux process in ms, or a negative value when it cannot be read.
double ReadHostCpuMs(unsigned long pid) {
  char path[64];
  std::snprintf(path, sizeof path, "Z:\\proc\\%lu\\stat", pid);
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return -1.0;
  char text[2048];
  const std::size_t length = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  text[length] = '\0';
  // Fields after the command name, which ends at the last ')': state is field 3, utime 14 and
  // stime 15.
  const char* rest = std::strrchr(text, ')');
  if (rest == nullptr) return -1.0;
  ++rest;
  double ticks = 0.0;
  for (int field = 3; field <= 15; ++field) {
    while (*rest == ' ') ++rest;
    if (*rest == '\0') return -1.0;
    if (field >= 14) ticks += std::strtod(rest, nullptr);
    while (*rest != ' ' && *rest != '\0') ++rest;
  }
  return ticks * kLinuxTickMs;
}

struct CpuWindow {
  double wallMs = 0.0;
  ProcessCpu process;          // this process, over the window
  std::vector<double> hostMs;  // each host process, over the window (negative: unreadable)
};

// Sleeps `seconds` and measures the CPU time spent meanwhile.
CpuWindow MeasureIdle(double seconds, const std::vector<HostProcess>& hosts) {
  std::vector<double> hostBefore;
  for (const HostProcess& host : hosts) hostBefore.push_back(ReadHostCpuMs(host.pid));
  const ProcessCpu before = ReadProcessCpu();
  const std::int64_t start = Now();
  ::Sleep(static_cast<DWORD>(seconds * 1000.0));
  const std::int64_t end = Now();
  const ProcessCpu after = ReadProcessCpu();
  CpuWindow window;
  window.wallMs = TicksToMs(end - start);
  window.process.kernelMs = after.kernelMs - before.kernelMs;
  window.process.userMs = after.userMs - before.userMs;
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    const double now = ReadHostCpuMs(hosts[i].pid);
    window.hostMs.push_back(now < 0.0 || hostBefore[i] < 0.0 ? -1.0 : now - hostBefore[i]);
  }
  return window;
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

// --- Runs ----------------------------------------------------------------------------------------

struct PushRecord {
  std::int64_t before = 0;  // just before PushScrollEvent
  std::int64_t after = 0;   // just after it returned: the event is queued
  std::vector<std::int64_t> messages;
};

struct Options {
  std::wstring dll;
  int pushes = kDefaultPushes;
  std::uint32_t seed = 0;
  bool haveSeed = false;
  double idleSeconds = kDefaultIdleSeconds;
  std::vector<HostProcess> hosts;
  std::wstring csv;  // per-push rows, if set
  bool help = false;
};

void PrintUsage() {
  std::fprintf(stderr,
               "usage: quorvel_wine_probe [--dll PATH] [--pushes N] [--seed N] [--idle-seconds S]\n"
               "                          [--csv FILE] [--host-pid NAME=PID]...\n"
               "  --dll PATH        Quorvel.dll to load (default: the one beside this program)\n"
               "  --pushes N        single-notch pushes to time (default %d)\n"
               "  --seed N          seed of the random pauses (default: from the clock)\n"
               "  --idle-seconds S  length of the idle CPU measurement (default %.0f)\n"
               "  --csv FILE        write one row per push (times in ms from the engine's start)\n"
               "  --host-pid N=PID  a Linux process (e.g. wineserver, Xvfb) whose CPU time from\n"
               "                    /proc is shown beside the idle figures\n",
               kDefaultPushes, kDefaultIdleSeconds);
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
    } else if (arg == L"--seed" && hasValue) {
      options.seed = static_cast<std::uint32_t>(std::wcstoul(argv[++i], nullptr, 10));
      options.haveSeed = true;
    } else if (arg == L"--idle-seconds" && hasValue) {
      options.idleSeconds = std::clamp(std::wcstod(argv[++i], nullptr), 0.5, 60.0);
    } else if (arg == L"--csv" && hasValue) {
      options.csv = argv[++i];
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

void PrintCpu(const char* title, const CpuWindow& window, const std::vector<HostProcess>& hosts) {
  const double cpuMs = window.process.kernelMs + window.process.userMs;
  std::printf("  %-40s %6.3f %% of a core  (%.1f ms kernel + %.1f ms user in %.0f ms)\n", title,
              100.0 * cpuMs / window.wallMs, window.process.kernelMs, window.process.userMs,
              window.wallMs);
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    const double ms = window.hostMs[i];
    if (ms < 0.0) {
      std::printf("    %-38ls unreadable (pid %lu)\n", hosts[i].label.c_str(), hosts[i].pid);
    } else {
      std::printf("    %-38ls %6.3f %% of a core  (%.0f ms, from /proc in 10 ms ticks)\n",
                  hosts[i].label.c_str(), 100.0 * ms / window.wallMs, ms);
    }
  }
}

int Run(const Options& options) {
  LARGE_INTEGER frequency;
  ::QueryPerformanceFrequency(&frequency);
  gTicksPerMs = static_cast<double>(frequency.QuadPart) / 1000.0;
  const std::int64_t probeStart = Now();
  const std::uint32_t seed =
      options.haveSeed ? options.seed : static_cast<std::uint32_t>(Now() & 0x7fffffff);

  const std::wstring dllPath = options.dll.empty() ? DllBesideProgram() : options.dll;
  const HMODULE library = ::LoadLibraryW(dllPath.c_str());
  if (library == nullptr) {
    std::fprintf(stderr, "wine_probe: cannot load %ls (error %lu)\n", dllPath.c_str(),
                 ::GetLastError());
    return 1;
  }
  Exports q;
  if (!Resolve(library, "ClearScrollVelocity", q.clear) ||
      !Resolve(library, "PushScrollEvent", q.push) ||
      !Resolve(library, "SetScrollPhysics", q.setPhysics) ||
      !Resolve(library, "StartSmoothScroll", q.start) ||
      !Resolve(library, "StopSmoothScroll", q.stop)) {
    return 1;
  }

  gPump.window = CreateProbeWindow();
  if (gPump.window == nullptr) {
    std::fprintf(stderr, "wine_probe: cannot create a window (error %lu)\n", ::GetLastError());
    return 1;
  }
  PumpUntil(Now() + MsToTicks(200.0));  // the window's own start-up messages
  RECT rect{};
  ::GetWindowRect(gPump.window, &rect);
  const int x = (rect.left + rect.right) / 2;
  const int y = (rect.top + rect.bottom) / 2;

  unsigned hz = 0;
  const double interval = ExpectedInterval(hz);

  std::printf("Quorvel latency and pacing probe\n");
  std::printf("  library                                  %ls\n", dllPath.c_str());
  std::printf("  counter frequency                        %lld Hz\n",
              static_cast<long long>(frequency.QuadPart));
  std::printf("  display under the cursor                 %u Hz -> frame interval %.6f ms%s\n", hz,
              interval, hz < kMinRefreshHz || hz > kMaxRefreshHz ? " (fallback)" : "");
  std::printf(
      "  pushes                                   %d single notches, each watched %.0f ms,"
      " after a clear and a %.0f-%.0f ms pause (seed %u)\n",
      options.pushes, kWatchMs, kPauseMinMs, kPauseMaxMs, seed);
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
      PumpUntil(Now() + MsToTicks(10'000.0));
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

  // The cost of one GetCursorPos, a call every frame of the engine makes.
  std::vector<double> cursorMs;
  for (int i = 0; i < kCursorReads; ++i) {
    POINT cursor{};
    const std::int64_t start = Now();
    ::GetCursorPos(&cursor);
    cursorMs.push_back(TicksToMs(Now() - start));
  }

  q.setPhysics(QUORVEL_DISTANCE_SCALE_DEFAULT, QUORVEL_SMOOTHING_MS_DEFAULT,
               QUORVEL_ACCELERATION_GAIN_DEFAULT, QUORVEL_MOMENTUM_GAIN_DEFAULT);

  // The engine starts, and one untimed push warms up the frame thread's path to the window.
  const std::int64_t runStart = Now();
  q.start();
  PumpUntil(Now() + MsToTicks(50.0));
  q.push(120, gPump.window, x, y, 0);
  PumpUntil(Now() + MsToTicks(kWatchMs));

  std::mt19937 random(seed);
  std::uniform_real_distribution<double> pause(kPauseMinMs, kPauseMaxMs);
  std::vector<PushRecord> pushes(static_cast<std::size_t>(options.pushes));
  for (PushRecord& record : pushes) {
    q.clear();
    gPump.cleared = Now();
    PumpUntil(gPump.cleared + MsToTicks(pause(random)));
    gPump.wheel = &record.messages;
    record.before = Now();
    q.push(120, gPump.window, x, y, 0);
    record.after = Now();
    PumpUntil(record.after + MsToTicks(kWatchMs));
    gPump.wheel = nullptr;
  }
  q.clear();
  gPump.cleared = Now();
  PumpUntil(gPump.cleared + MsToTicks(300.0));

  const CpuWindow running = MeasureIdle(options.idleSeconds, options.hosts);
  q.stop();
  const CpuWindow stopped = MeasureIdle(kStoppedIdleSeconds, options.hosts);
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

  std::vector<double> allMessages;
  std::vector<std::vector<double>> blockMessages(kBlocks);
  int missing = 0;
  for (std::size_t i = 0; i < pushes.size(); ++i) {
    if (pushes[i].messages.empty()) ++missing;
    const std::size_t block = i * kBlocks / pushes.size();
    for (const std::int64_t m : pushes[i].messages) {
      allMessages.push_back(at(m));
      blockMessages[block].push_back(at(m));
    }
  }
  const double phase = FitPhase(allMessages, interval);
  // How far a message lies after the grid point before it; the few messages up to kEarlyMs
  // before a grid point (the phase is a low percentile, not the minimum) count as early.
  const auto afterGrid = [&](double t) { return Wrap(t - phase + kEarlyMs, interval) - kEarlyMs; };
  const auto nextDeadline = [&](double t) {
    return phase + std::ceil((t - phase) / interval) * interval;
  };

  std::FILE* csv = nullptr;
  if (!options.csv.empty()) {
    csv = ::_wfopen(options.csv.c_str(), L"w");
    if (csv != nullptr)
      std::fprintf(csv,
                   "push,before_ms,after_ms,phase_ms,first_ms,latency_ms,beyond_ms,messages\n");
  }

  std::vector<double> latency;
  std::vector<double> beyond;
  std::vector<double> callMs;
  std::vector<int> phaseBins(kPhaseBins, 0);
  std::vector<double> gaps;
  std::vector<double> lateness;
  int missedFrames = 0;  // pushes answered only by the frame after the next deadline
  double messagesSeen = 0.0;
  for (const PushRecord& record : pushes) {
    callMs.push_back(TicksToMs(record.after - record.before));
    const double after = at(record.after);
    const double pushPhase = Wrap(after - phase, interval);
    const int bin = static_cast<int>(pushPhase / interval * kPhaseBins);
    ++phaseBins[static_cast<std::size_t>(std::clamp(bin, 0, kPhaseBins - 1))];
    if (record.messages.empty()) continue;
    const double first = at(record.messages.front());
    latency.push_back(TicksToMs(record.messages.front() - record.before));
    beyond.push_back(first - nextDeadline(after));
    if (beyond.back() > 0.5 * interval) ++missedFrames;
    if (csv != nullptr) {
      std::fprintf(csv, "%zu,%.4f,%.4f,%.4f,%.4f,%.4f,%.4f,%zu\n", latency.size(),
                   at(record.before), after, pushPhase, first, latency.back(), beyond.back(),
                   record.messages.size());
    }
    messagesSeen += static_cast<double>(record.messages.size());
    for (std::size_t i = 0; i < record.messages.size(); ++i) {
      lateness.push_back(afterGrid(at(record.messages[i])));
      if (i > 0) gaps.push_back(TicksToMs(record.messages[i] - record.messages[i - 1]));
    }
  }
  if (csv != nullptr) std::fclose(csv);

  // The grid is fitted to message times, which come a little after each frame took its events
  // from the queue; a push in that short stretch before a grid point is answered only by the
  // following frame. The stretch's start is the push phase, within kBoundaryWindowMs before a
  // grid point, that best separates the pushes answered by the next frame from those answered
  // one frame later (none answered later: no shift).
  struct NearPush {
    double offset;  // push time minus the grid point after it, ms (negative)
    bool later;
  };
  std::vector<NearPush> nearGrid;
  for (const PushRecord& record : pushes) {
    if (record.messages.empty()) continue;
    const double after = at(record.after);
    const double offset = after - nextDeadline(after);
    if (offset < -kBoundaryWindowMs) continue;
    nearGrid.push_back(
        {offset, at(record.messages.front()) - nextDeadline(after) > 0.5 * interval});
  }
  std::sort(nearGrid.begin(), nearGrid.end(),
            [](const NearPush& a, const NearPush& b) { return a.offset < b.offset; });
  double takeShift = 0.0;
  {
    // Errors with the boundary before nearGrid[k]: later-answered pushes before it, and pushes
    // answered in time from it on.
    std::size_t fewest = nearGrid.size() + 1;
    for (std::size_t k = 0; k <= nearGrid.size(); ++k) {
      std::size_t errors = 0;
      for (std::size_t i = 0; i < nearGrid.size(); ++i)
        if (nearGrid[i].later == (i < k)) ++errors;
      if (errors < fewest) {
        fewest = errors;
        if (k == nearGrid.size()) {
          takeShift = 0.0;
        } else {
          takeShift =
              k == 0 ? nearGrid[0].offset : 0.5 * (nearGrid[k - 1].offset + nearGrid[k].offset);
        }
      }
    }
  }
  const double takePhase = Wrap(phase + takeShift, interval);
  std::vector<double> beyondTake;
  for (const PushRecord& record : pushes) {
    if (record.messages.empty()) continue;
    const double after = at(record.after);
    const double deadline = takePhase + std::ceil((after - takePhase) / interval) * interval;
    beyondTake.push_back(at(record.messages.front()) - deadline);
  }

  std::vector<double> latencyIntervals;
  for (const double l : latency) latencyIntervals.push_back(l / interval);
  std::vector<double> deviation;
  std::vector<double> absDeviation;
  int gapsOffByMs = 0;
  for (const double g : gaps) {
    deviation.push_back(g - interval);
    absDeviation.push_back(std::fabs(g - interval));
    if (std::fabs(g - interval) > 1.0) ++gapsOffByMs;
  }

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
  std::printf("  GetCursorPos call                        p50 %.4f ms   p99 %.4f ms   (n=%zu)\n\n",
              Percentile(cursorMs, 50), Percentile(cursorMs, 99), cursorMs.size());

  std::printf(
      "Pushes: %zu timed, %d without a message, %.1f messages each within %.0f ms;"
      " %d messages drained after clears, the latest %.3f ms after one\n",
      pushes.size(), missing,
      latency.empty() ? 0.0 : messagesSeen / static_cast<double>(latency.size()), kWatchMs,
      gPump.drained, TicksToMs(gPump.latestDrained));
  std::printf("  PushScrollEvent call                     p50 %.4f ms   p99 %.4f ms\n",
              Percentile(callMs, 50), Percentile(callMs, 99));
  std::printf("  push phase in the frame, %d bins          ", kPhaseBins);
  for (const int count : phaseBins) std::printf(" %d", count);
  std::printf("\n\n");

  std::printf("Latency, PushScrollEvent -> first message\n");
  std::printf(
      "  raw                                      p50 %.3f ms   p99 %.3f ms   "
      "(min %.3f, max %.3f)\n",
      Percentile(latency, 50), Percentile(latency, 99), Min(latency), Max(latency));
  std::printf("  in frame intervals                       p50 %.3f      p99 %.3f\n",
              Percentile(latencyIntervals, 50), Percentile(latencyIntervals, 99));
  const double beyond50 = Percentile(beyond, 50);
  const double beyond99 = Percentile(beyond, 99);
  std::printf(
      "  beyond the next frame deadline           p50 %.3f ms   p99 %.3f ms   "
      "(min %.3f, max %.3f)   goal p50 <= %.1f, p99 <= %.1f ms: %s\n",
      beyond50, beyond99, Min(beyond), Max(beyond), kGoalBeyondP50Ms, kGoalBeyondP99Ms,
      Verdict(beyond50 <= kGoalBeyondP50Ms && beyond99 <= kGoalBeyondP99Ms));
  std::printf("  answered a frame later than that         %d of %zu pushes\n", missedFrames,
              beyond.size());
  const double take50 = Percentile(beyondTake, 50);
  const double take99 = Percentile(beyondTake, 99);
  std::printf(
      "  frames take their events                 %.3f ms before the fitted grid point"
      " (from %zu pushes within %.1f ms before one)\n",
      -takeShift, nearGrid.size(), kBoundaryWindowMs);
  std::printf(
      "  same, grid moved to where frames take   p50 %.3f ms   p99 %.3f ms   "
      "(min %.3f, max %.3f)   goal p50 <= %.1f, p99 <= %.1f ms: %s\n\n",
      take50, take99, Min(beyondTake), Max(beyondTake), kGoalBeyondP50Ms, kGoalBeyondP99Ms,
      Verdict(take50 <= kGoalBeyondP50Ms && take99 <= kGoalBeyondP99Ms));

  std::printf("Frame schedule fitted from %zu message times (interval %.6f ms)\n",
              allMessages.size(), interval);
  std::printf("  grid phase by quarter of the run, against the whole run's:");
  for (const std::vector<double>& block : blockMessages) {
    if (block.empty()) continue;
    const double d =
        Wrap(FitPhase(block, interval) - phase + 0.5 * interval, interval) - 0.5 * interval;
    std::printf(" %+.3f", d);
  }
  std::printf(" ms\n");
  std::printf(
      "  message after its grid deadline          p50 %.3f ms   p99 %.3f ms   max %.3f ms"
      "   (min %.3f)\n",
      Percentile(lateness, 50), Percentile(lateness, 99), Max(lateness), Min(lateness));
  std::printf("\n");

  const double period99 = Percentile(absDeviation, 99);
  std::printf("Frame period from %zu consecutive message gaps within glides\n", gaps.size());
  std::printf(
      "  mean %.4f ms (%+.4f ms)   |gap - interval| p50 %.3f ms   p99 %.3f ms"
      "   max %.3f ms   %d gaps off by > 1 ms   goal p99 <= %.1f ms: %s\n\n",
      Mean(gaps), Mean(deviation), Percentile(absDeviation, 50), period99, Max(absDeviation),
      gapsOffByMs, kGoalPeriodP99Ms, Verdict(period99 <= kGoalPeriodP99Ms));

  std::printf("CPU time at rest (GetProcessTimes of this process while its thread sleeps)\n");
  const double runningPercent =
      100.0 * (running.process.kernelMs + running.process.userMs) / running.wallMs;
  PrintCpu("engine running, no motion", running, options.hosts);
  std::printf("    goal <= %.1f %% of a core at the fallback interval: %s\n", kGoalIdleCpuPercent,
              Verdict(runningPercent <= kGoalIdleCpuPercent));
  PrintCpu("engine stopped", stopped, options.hosts);
  if (timerLoop.wallMs > 0.0)
    PrintCpu("no engine, a bare timer loop at its rate", timerLoop, options.hosts);
  std::printf("\nProbe run time %.1f s\n", TicksToMs(Now() - probeStart) / 1000.0);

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
