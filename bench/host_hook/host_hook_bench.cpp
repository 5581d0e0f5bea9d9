// What one wheel event costs quorvel-host's hook, against its floor, in the same run.
//
//   hook path   HandleWheel, the function the hook procedure calls: the decision, the fact
//               cache (a hit: the same window as before) and the push.
//   floor       what no hook can do without: GetAsyncKeyState(VK_CONTROL), WindowFromPoint and
//               a bare PushScrollEvent.
//   cache miss  HandleWheel with the window and process tables and the foreground answer
//               emptied before each call (the first event over a window: class names,
//               ancestors, process name, integrity level, and the fullscreen test).
//
// The variants run in interleaved rounds, so that drift of the machine or of Wine affects all
// alike; each call is timed on its own with QueryPerformanceCounter. The engine runs, as in the
// host, and its posted output is pumped away between rounds. Prints the median and the 99th
// percentile per variant, the hook path's ratio to the floor, and the goal (within 1.5 times the
// floor, and far below 1 ms); asserts nothing.
//
// With --busy N, N threads spin beside it for the whole run (each one core's worth of load), as
// other programs do on a busy desktop.
//
//   quorvel_host_hook_bench [--calls N] [--rounds N] [--busy N]
#include "host/facts_win32.h"
#include "host/hook_win32.h"
#include "host/library_win32.h"
#include "settings/settings.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace quorvel::host;

constexpr int kWindowX = 100, kWindowY = 100, kWindowWidth = 600, kWindowHeight = 400;
constexpr POINT kPoint{kWindowX + 300, kWindowY + 200};  // inside the child window

double gTicksPerMicrosecond = 10.0;

LONGLONG Now() {
  LARGE_INTEGER count;
  QueryPerformanceCounter(&count);
  return count.QuadPart;
}

struct Figures {
  double median = 0, p99 = 0, mean = 0;
};

Figures Summarize(std::vector<double> samples) {
  Figures figures;
  if (samples.empty()) return figures;
  std::sort(samples.begin(), samples.end());
  figures.median = samples[samples.size() / 2];
  figures.p99 = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
  double sum = 0;
  for (const double sample : samples) sum += sample;
  figures.mean = sum / static_cast<double>(samples.size());
  return figures;
}

void Pump() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE) != 0) DispatchMessageW(&message);
}

HWND MakeWindows() {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"QuorvelHookBenchWindow";
  RegisterClassW(&windowClass);
  const HWND top = CreateWindowExW(WS_EX_TOPMOST | WS_EX_NOACTIVATE, windowClass.lpszClassName,
                                   L"hook bench", WS_POPUP, kWindowX, kWindowY, kWindowWidth,
                                   kWindowHeight, nullptr, nullptr, windowClass.hInstance, nullptr);
  if (top == nullptr) return nullptr;
  // A child, so that the hook path reads a chain of ancestors as it would in an application.
  CreateWindowExW(0, windowClass.lpszClassName, L"pane", WS_CHILD | WS_VISIBLE, 50, 50, 500, 300,
                  top, nullptr, windowClass.hInstance, nullptr);
  SetWindowPos(top, HWND_TOPMOST, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
  Pump();
  return top;
}

MSLLHOOKSTRUCT WheelEvent() {
  MSLLHOOKSTRUCT event{};
  event.pt = kPoint;
  event.mouseData = static_cast<DWORD>(120) << 16;
  event.time = GetTickCount();
  return event;
}

void PrintRow(const char* name, const Figures& figures) {
  std::printf("  %-12s median %8.2f us   p99 %8.2f us   mean %8.2f us\n", name, figures.median,
              figures.p99, figures.mean);
}

}  // namespace

int main(int argc, char** argv) {
  int calls = 1000;  // per variant and round
  int rounds = 20;
  int busy = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--calls") == 0) calls = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--busy") == 0) busy = std::max(0, std::atoi(argv[i + 1]));
  }
  std::atomic<bool> spinning{true};
  std::vector<std::thread> spinners;
  for (int i = 0; i < busy; ++i) {
    spinners.emplace_back([&spinning] {
      volatile unsigned long long sink = 0;
      while (spinning.load(std::memory_order_relaxed)) sink = sink + 1;
    });
  }
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  gTicksPerMicrosecond = static_cast<double>(frequency.QuadPart) / 1e6;

  QuorvelApi api;
  std::string error;
  if (!LoadQuorvel(api, error)) {
    std::fprintf(stderr, "host_hook_bench: %s\n", error.c_str());
    return 1;
  }
  const HWND window = MakeWindows();
  const HWND target = WindowFromPoint(kPoint);
  if (window == nullptr || target == nullptr) {
    std::fprintf(stderr, "host_hook_bench: no window under the point (no display?)\n");
    ReleaseQuorvel(api);
    return 1;
  }
  api.setScrollPhysics(QUORVEL_DISTANCE_SCALE_DEFAULT, QUORVEL_SMOOTHING_MS_DEFAULT,
                       QUORVEL_ACCELERATION_GAIN_DEFAULT, QUORVEL_MOMENTUM_GAIN_DEFAULT);
  api.startSmoothScroll();

  const std::unique_ptr<ActiveSettings> settings = MakeActiveSettings(Settings{});
  const auto state = std::make_unique<HookState>();
  InitHookState(*state, api.pushScrollEvent, settings.get());

  // Warm-up: the cache holds the window afterwards, and the check that the event is smoothed.
  MSLLHOOKSTRUCT event = WheelEvent();
  const bool smoothed = HandleWheel(*state, WM_MOUSEWHEEL, event);
  wchar_t targetClass[64] = {};
  GetClassNameW(target, targetClass, 64);

  std::vector<double> hook, floor, miss, keyState, fromPoint, push;
  const int missCalls = std::max(1, calls / 10);
  hook.reserve(static_cast<std::size_t>(calls * rounds));
  floor.reserve(static_cast<std::size_t>(calls * rounds));
  miss.reserve(static_cast<std::size_t>(missCalls * rounds));
  int swallowed = 0;
  for (int round = 0; round < rounds; ++round) {
    for (int i = 0; i < calls; ++i) {
      event.time = GetTickCount();
      const LONGLONG start = Now();
      swallowed += HandleWheel(*state, WM_MOUSEWHEEL, event) ? 1 : 0;
      hook.push_back(static_cast<double>(Now() - start) / gTicksPerMicrosecond);
    }
    Pump();
    for (int i = 0; i < calls; ++i) {
      const LONGLONG start = Now();
      const bool ctrl = (GetAsyncKeyState(VK_CONTROL) & 0x8000) != 0;
      const HWND under = WindowFromPoint(event.pt);
      api.pushScrollEvent(ctrl ? 0 : 120, under, event.pt.x, event.pt.y, 0);
      floor.push_back(static_cast<double>(Now() - start) / gTicksPerMicrosecond);
    }
    Pump();
    // The floor's parts, for telling where its time goes.
    for (int i = 0; i < missCalls; ++i) {
      LONGLONG start = Now();
      const bool ctrl = (GetAsyncKeyState(VK_CONTROL) & 0x8000) != 0;
      LONGLONG end = Now();
      keyState.push_back(static_cast<double>(end - start) / gTicksPerMicrosecond);
      start = end;
      const HWND under = WindowFromPoint(event.pt);
      end = Now();
      fromPoint.push_back(static_cast<double>(end - start) / gTicksPerMicrosecond);
      start = end;
      api.pushScrollEvent(ctrl ? 0 : 120, under, event.pt.x, event.pt.y, 0);
      push.push_back(static_cast<double>(Now() - start) / gTicksPerMicrosecond);
    }
    Pump();
    for (int i = 0; i < missCalls; ++i) {
      ForgetWindows(state->facts);
      ForgetForeground(state->facts);
      event.time = GetTickCount();
      const LONGLONG start = Now();
      HandleWheel(*state, WM_MOUSEWHEEL, event);
      miss.push_back(static_cast<double>(Now() - start) / gTicksPerMicrosecond);
    }
    Pump();
  }
  api.stopSmoothScroll();
  spinning.store(false);
  for (std::thread& spinner : spinners) spinner.join();

  const Figures hookFigures = Summarize(hook);
  const Figures floorFigures = Summarize(floor);
  const Figures missFigures = Summarize(miss);
  std::printf(
      "quorvel-host hook path, per wheel event (%d rounds of %d calls; cache miss: %d; %d busy "
      "threads beside it)\n",
      rounds, calls, missCalls, busy);
  std::printf("  target class %ls, smoothed %s, swallowed %d of %d\n", targetClass,
              smoothed ? "yes" : "no", swallowed, calls * rounds);
  PrintRow("hook path", hookFigures);
  PrintRow("floor", floorFigures);
  PrintRow("cache miss", missFigures);
  std::printf("  the floor's parts:\n");
  PrintRow("key state", Summarize(keyState));
  PrintRow("from point", Summarize(fromPoint));
  PrintRow("push", Summarize(push));
  const double medianRatio = hookFigures.median / floorFigures.median;
  const double p99Ratio = hookFigures.p99 / floorFigures.p99;
  std::printf("  hook / floor: median %.2f x, p99 %.2f x\n", medianRatio, p99Ratio);
  // "Far below 1 ms" read as: the 99th percentile under a quarter of it.
  const bool met = medianRatio <= 1.5 && p99Ratio <= 1.5 && hookFigures.p99 < 250.0;
  std::printf("  goal (median and p99 within 1.5 x the floor's, p99 under 250 us): %s\n",
              met ? "met" : "NOT met");

  DestroyWindow(window);
  ReleaseQuorvel(api);
  return 0;
}
