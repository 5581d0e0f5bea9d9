// The simulated desktop: the operations of desktop.h over one in-memory desktop, and the controls
// of sim_desktop.h that shape it.
#include "platform/sim_desktop.h"

#include "platform/precise_sleep.h"
#include "platform/trace.h"
#include "platform/wake_signal.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

namespace quorvel::simdesk {
namespace {

// =============================================================================================
// State
// =============================================================================================

// Handles are multiples of 16 above this base, numbered by a serial that only ever grows.
constexpr std::uintptr_t kHandleBase = 0x10000;
// The stride lets Find and MonitorIndex turn away values between two handles, since a handle minus
// its base has to be a multiple of it.
constexpr std::uintptr_t kHandleStride = 0x10;

// A destroyed window stays in Desktop::windows with `alive` off. Erasing it would shift the later
// entries, and a serial is turned into an index by plain subtraction.
struct Window {
  std::u16string className;
  // Zero is free to mean "no parent" because serials start at 1.
  std::uint64_t parentSerial = 0;  // 0: top level
  // The live children, in no particular order, and this window's place among its parent's.
  std::vector<std::uint64_t> children;
  // Means something only while parentSerial is not 0: the parent's children[placeInParent] is then
  // this window's serial. That lets DestroySimWindow unlink a window without searching its
  // siblings.
  std::size_t placeInParent = 0;
  desk::RECT rect{};
  bool refusesPosts = false;
  bool alive = true;
};

struct Monitor {
  desk::RECT area{};
  desk::DWORD refreshHz = 0;
};

// Everything the simulation knows, guarded by gMutex. The initial values given here are also what
// Reset goes back to, the two serials aside.
struct Desktop {
  // Windows: windows[i] has serial firstSerial + i; a serial below firstSerial is from before the
  // last Reset and names no window.
  std::vector<Window> windows;
  std::uint64_t firstSerial = 1;
  // Equals firstSerial + windows.size() whenever gMutex is free; Find relies on this for its range
  // check before WindowOf indexes the vector.
  std::uint64_t nextSerial = 1;

  desk::POINT cursor{0, 0};
  std::array<bool, 256> keyDown{};
  // Monitors are added but not removed one by one, so an index stays good until Reset and [0] is
  // there for MonitorFromPoint to fall back on.
  std::vector<Monitor> monitors{{kDefaultScreen, kDefaultRefreshHz}};  // [0] is the primary

  // Clock: the counter reads counterBase + the clock's nanoseconds at `frequency`.
  ClockMode clockMode = ClockMode::kVirtual;
  // Stands still unless SetNowNs, AdvanceNs or SleepUntilNs moves it forward; SetClockMode and
  // Reset start it again at 0.
  std::int64_t virtualNowNs = 0;
  std::chrono::steady_clock::time_point realOrigin{};
  desk::LONGLONG counterBase = kDefaultCounter;
  desk::LONGLONG frequency = kDefaultCounterFrequency;
  SleepHook sleepHook = nullptr;
  ParkHook parkHook = nullptr;
  ThreadStartHook threadStartHook = nullptr;
  // The next place among the outputs. An accepted post takes one as it is posted, a batched input
  // when ReserveOutputPlace is called for it, which is before it is sent.
  std::uint64_t outputOrder = 0;
  int sleepCount = 0;
  int parkCount = 0;
  bool highResolutionTimer = true;
  desk::SleepTimer sleepTimer{};
  // Raises not yet released; PreciseSleep reports it, so a raise left behind after a park or a
  // stop shows as a value above 0.
  int raisedResolution = 0;

  // Indexed by Call. Enter counts a positive entry down to 0 and leaves a negative one as it is,
  // so that one goes on failing until FailCall or ClearFailures replaces it.
  std::array<int, static_cast<int>(Call::kCount)> failuresLeft{};  // kAlways, 0 or a count
  std::array<int, static_cast<int>(Call::kCount)> callCount{};
  bool logCalls = false;
  std::vector<CallRecord> callLog;

  // Off, the lists stop growing, but the hook is still called and postedCount and injectedCount
  // still rise, so a long run can be measured without storing its output.
  bool recordOutput = true;
  OutputHook outputHook = nullptr;
  void* outputHookContext = nullptr;
  std::vector<PostedMessage> posted;
  std::vector<InjectedInput> injected;
  std::uint64_t postedCount = 0;
  std::uint64_t injectedCount = 0;
  int threadPriority = 0;
};

// The desktop outlives everything: a process may end while the engine's thread still calls in,
// so neither the state nor its mutex is ever destroyed.
std::mutex& gMutex = *new std::mutex;
Desktop& gDesk = *new Desktop;

// The caller holds gMutex, which is not recursive: code already under the lock has to use this and
// not MonotonicNowNs or NowNs, which would lock again.
std::int64_t NowLocked() {
  if (gDesk.clockMode == ClockMode::kVirtual) return gDesk.virtualNowNs;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                              gDesk.realOrigin)
      .count();
}

// Counter ticks in `ns` nanoseconds (ns >= 0), rounded down, without overflow for any clock
// reading of this century.
desk::LONGLONG TicksIn(std::int64_t ns) {
  // Whole seconds and the rest are converted apart. At 10,000,000 ticks a second, 1,500,000,050 ns
  // gives 10,000,000 + 5,000,000 = 15,000,000 ticks, the last half tick dropped. Multiplying the
  // full ns by that frequency first would overflow 64 bits after about 15 minutes.
  constexpr std::int64_t kNsPerSecond = 1'000'000'000;
  return ns / kNsPerSecond * gDesk.frequency + ns % kNsPerSecond * gDesk.frequency / kNsPerSecond;
}

desk::LONGLONG CounterLocked() {
  return gDesk.counterBase + TicksIn(NowLocked());
}

// Ends the process, even with gMutex held, so a wrong use by a test stops at its cause and callers
// need no path for going on after it.
[[noreturn]] void Misuse(const char* what) {
  std::fprintf(stderr, "simulated desktop misuse: %s\n", what);
  std::abort();
}

// Serial 3 gives 0x10000 + 3 * 0x10 = 0x10030. The value is a number in pointer form with no
// object behind it, so it must not be dereferenced.
desk::HWND HandleOf(std::uint64_t serial) {
  return reinterpret_cast<desk::HWND>(kHandleBase + serial * kHandleStride);
}

// The window of a serial of this desktop's (firstSerial <= serial < nextSerial), live or not.
Window& WindowOf(std::uint64_t serial) {
  // Makes no range check of its own; a serial outside the stated range would index outside the
  // vector.
  return gDesk.windows[static_cast<std::size_t>(serial - gDesk.firstSerial)];
}

// The live window behind a handle, or null.
Window* Find(desk::HWND handle) {
  const auto value = reinterpret_cast<std::uintptr_t>(handle);
  // Any value may come in, null and handles of destroyed windows included, so it is judged by
  // arithmetic alone. 0x10008 fails the stride test; 0x10000 passes it but yields serial 0, which
  // is below firstSerial.
  if (value < kHandleBase || (value - kHandleBase) % kHandleStride != 0) return nullptr;
  const std::uint64_t serial = (value - kHandleBase) / kHandleStride;
  if (serial < gDesk.firstSerial || serial >= gDesk.nextSerial) return nullptr;
  Window& w = WindowOf(serial);
  // The pointer leads into the windows vector: use it under the same lock, and not after a window
  // has been added, which may move the entries.
  return w.alive ? &w : nullptr;
}

// Checks nothing, so call it on a handle that Find has accepted; a null handle would wrap round to
// a huge serial.
std::uint64_t SerialOf(desk::HWND handle) {
  return (reinterpret_cast<std::uintptr_t>(handle) - kHandleBase) / kHandleStride;
}

// Hands one piece of output to the hook and, with recording on, keeps it.
void SendOut(const PostedMessage& message) {
  // The hook runs with gMutex held, so it must not call a control or operation that takes the
  // lock. The record it points to lives only for the call. The last value is the number of sleeps
  // and parks begun so far, by which outputs of the same frame can be grouped.
  if (gDesk.outputHook != nullptr)
    gDesk.outputHook(gDesk.outputHookContext,
                     {false, &message, nullptr, gDesk.sleepCount + gDesk.parkCount});
  if (gDesk.recordOutput) gDesk.posted.push_back(message);
}

void SendOut(const InjectedInput& input) {
  if (gDesk.outputHook != nullptr)
    gDesk.outputHook(gDesk.outputHookContext,
                     {true, nullptr, &input, gDesk.sleepCount + gDesk.parkCount});
  if (gDesk.recordOutput) gDesk.injected.push_back(input);
}

// Left and top edges are inside, right and bottom edges outside, so of two areas that meet at x =
// 1920 only the right one holds that column. An empty rectangle holds no point.
bool Contains(const desk::RECT& r, desk::POINT p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

// Counts and logs one call; true when a failure switch makes it fail.
bool Enter(Call call, desk::HWND window = nullptr) {
  const auto i = static_cast<std::size_t>(call);
  // Counted and logged before the failure switch is looked at, so a call that is made to fail
  // still appears in both.
  ++gDesk.callCount[i];
  if (gDesk.logCalls) gDesk.callLog.push_back({call, window});
  int& left = gDesk.failuresLeft[i];
  // With 2 failures set, two calls fail as the entry goes 2, 1, 0, and the third goes through.
  if (left == 0) return false;
  if (left > 0) --left;
  return true;
}

void DeviceName(int index, desk::WCHAR (&out)[desk::CCHDEVICENAME]) {
  // Clearing the whole buffer supplies the terminator, since only the characters are copied below.
  // The prefix is 11 units and an int index adds at most 10 digits, so at least one zero of the 32
  // is left.
  std::memset(out, 0, sizeof out);
  const std::u16string name = u"\\\\.\\DISPLAY" + [index] {
    std::u16string digits;
    for (char c : std::to_string(index + 1)) digits += static_cast<char16_t>(c);
    return digits;
  }();
  std::memcpy(out, name.data(), name.size() * sizeof(char16_t));
}

constexpr std::uintptr_t kMonitorBase = 0x20000;

desk::HMONITOR MonitorHandle(std::size_t index) {
  // Index 0 becomes 0x20010. The base itself is no monitor's handle, which is why MonitorIndex
  // refuses values up to and including it.
  return reinterpret_cast<desk::HMONITOR>(kMonitorBase + (index + 1) * kHandleStride);
}

// The index of the monitor behind a handle, or -1.
int MonitorIndex(desk::HMONITOR handle) {
  const auto value = reinterpret_cast<std::uintptr_t>(handle);
  if (value <= kMonitorBase || (value - kMonitorBase) % kHandleStride != 0) return -1;
  const std::uintptr_t index = (value - kMonitorBase) / kHandleStride - 1;
  return index < gDesk.monitors.size() ? static_cast<int>(index) : -1;
}

// The timer operations of precise sleeping, on the desktop's state; the caller holds gMutex.
struct TimerOps {
  // Null stands for a system without high-resolution timers, the case
  // SetHighResolutionTimer(false) sets up. The values returned by both makers are mere tokens:
  // nothing is allocated, so close has nothing to free.
  static void* makeHighResolution() {
    return gDesk.highResolutionTimer ? reinterpret_cast<void*>(std::uintptr_t{0x30010}) : nullptr;
  }
  static void* makeOrdinary() { return reinterpret_cast<void*>(std::uintptr_t{0x30020}); }
  static bool raiseResolution() {
    ++gDesk.raisedResolution;
    return true;
  }
  static void releaseResolution() {
    // Holds the engine to the rule in desktop.h that each raise is released at most once; an extra
    // release aborts at the spot and does not drive the count below 0.
    if (gDesk.raisedResolution == 0)
      Misuse("the timer resolution was released more often than it was raised");
    --gDesk.raisedResolution;
  }
  static void close(void*) {}
};

}  // namespace

// =============================================================================================
// Controls
// =============================================================================================

void Reset() {
  std::lock_guard lock(gMutex);
  // The serials carry on across a reset, so a handle kept from the old desktop cannot name a new
  // window. After three windows the next serial is 4, and old handle 0x10030 (serial 3) is then
  // below firstSerial. All else, hooks, clock and failure switches included, returns to its
  // defaults.
  const std::uint64_t next = gDesk.nextSerial;
  gDesk = Desktop{};
  gDesk.firstSerial = next;
  gDesk.nextSerial = next;
}

desk::HWND CreateSimWindow(const WindowShape& shape) {
  std::lock_guard lock(gMutex);
  Window w;
  w.className = shape.className;
  w.rect = shape.rect;
  w.refusesPosts = shape.refusesPosts;
  if (shape.parent != nullptr) {
    // Checked before SerialOf and WindowOf, which trust the handle they get.
    if (Find(shape.parent) == nullptr) Misuse("CreateSimWindow: the parent is not a live window");
    w.parentSerial = SerialOf(shape.parent);
    // This reference points into the parent's entry, so the child is linked before the new window
    // is pushed: growing the windows vector moves the entries.
    std::vector<std::uint64_t>& siblings = WindowOf(w.parentSerial).children;
    w.placeInParent = siblings.size();
    siblings.push_back(gDesk.nextSerial);
  }
  gDesk.windows.push_back(std::move(w));
  // The serial advances once the window is stored, which keeps the last index and the last serial
  // in step.
  return HandleOf(gDesk.nextSerial++);
}

desk::HWND CreateSimWindow(std::u16string_view className, desk::HWND parent) {
  WindowShape shape;
  shape.className = std::u16string(className);
  shape.parent = parent;
  // The other overload takes the lock; taking it here as well would deadlock.
  return CreateSimWindow(shape);
}

void DestroySimWindow(desk::HWND window) {
  std::lock_guard lock(gMutex);
  Window* target = Find(window);
  // Null, stale and already destroyed handles are accepted and change nothing.
  if (target == nullptr) return;
  // Out of its parent's children: the last child takes its place.
  if (target->parentSerial != 0) {
    std::vector<std::uint64_t>& siblings = WindowOf(target->parentSerial).children;
    // From children {5, 7, 9}, removing 5 moves 9 to place 0 and leaves {9, 7}, with 9's own place
    // corrected to match. If the target is itself the last child, the two writes change nothing
    // and the pop removes it.
    const std::uint64_t last = siblings.back();
    siblings[target->placeInParent] = last;
    WindowOf(last).placeInParent = target->placeInParent;
    siblings.pop_back();
  }
  // Then the window and everything below it, which are all live: a destroyed window leaves its
  // parent's children, so the walk costs what the subtree holds.
  std::vector<std::uint64_t> below{SerialOf(window)};
  // A list of serials still to visit takes the place of recursion, so a deep window tree does not
  // use up the call stack. The reference `w` stays good in the loop because no window is added
  // here.
  while (!below.empty()) {
    Window& w = WindowOf(below.back());
    below.pop_back();
    w.alive = false;
    below.insert(below.end(), w.children.begin(), w.children.end());
    w.children = {};
  }
}

void SetRefusesPosts(desk::HWND window, bool refuses) {
  std::lock_guard lock(gMutex);
  if (Window* w = Find(window)) w->refusesPosts = refuses;
}

bool IsLive(desk::HWND window) {
  std::lock_guard lock(gMutex);
  return Find(window) != nullptr;
}

desk::POINT Cursor() {
  std::lock_guard lock(gMutex);
  return gDesk.cursor;
}

void SetCursor(desk::LONG x, desk::LONG y) {
  std::lock_guard lock(gMutex);
  gDesk.cursor = {x, y};
}

void SetKeyDown(int virtualKey, bool down) {
  std::lock_guard lock(gMutex);
  // Out of range aborts here, where a test sets the state, while GetAsyncKeyState answers "up" for
  // such a code.
  if (virtualKey < 0 || virtualKey >= 256) Misuse("SetKeyDown: virtual-key code out of range");
  gDesk.keyDown[static_cast<std::size_t>(virtualKey)] = down;
}

void SetCounter(desk::LONGLONG ticks) {
  std::lock_guard lock(gMutex);
  // Solves base + elapsed ticks = wanted reading for the base. Two seconds in, at 10,000,000 ticks
  // a second, asking for 500 sets the base to 500 - 20,000,000. The counter then runs on from 500.
  gDesk.counterBase = ticks - TicksIn(NowLocked());
}

void AdvanceCounter(desk::LONGLONG ticks) {
  std::lock_guard lock(gMutex);
  // Shifts the performance counter alone; MonotonicNowNs and sleeping deadlines do not see it.
  gDesk.counterBase += ticks;
}

desk::LONGLONG Counter() {
  std::lock_guard lock(gMutex);
  return CounterLocked();
}

void SetCounterFrequency(desk::LONGLONG ticksPerSecond) {
  std::lock_guard lock(gMutex);
  // Read under the old frequency before it is replaced. The base is then worked out with the new
  // one, so the counter goes on from the same reading and only its pace changes.
  const desk::LONGLONG reading = CounterLocked();
  gDesk.frequency = ticksPerSecond;
  gDesk.counterBase = reading - TicksIn(NowLocked());
}

void SetClockMode(ClockMode mode) {
  std::lock_guard lock(gMutex);
  // Taken before the clock changes. The clock restarts at 0 in either mode, so the old reading
  // becomes the base as it is and the counter does not jump. MonotonicNowNs does start over, so a
  // deadline taken before the switch no longer fits.
  const desk::LONGLONG reading = CounterLocked();
  gDesk.clockMode = mode;
  gDesk.virtualNowNs = 0;
  gDesk.realOrigin = std::chrono::steady_clock::now();
  gDesk.counterBase = reading;
}

std::int64_t NowNs() {
  std::lock_guard lock(gMutex);
  return NowLocked();
}

void SetNowNs(std::int64_t ns) {
  std::lock_guard lock(gMutex);
  if (gDesk.clockMode != ClockMode::kVirtual) Misuse("SetNowNs: the clock is not virtual");
  // An earlier time is ignored, which keeps the clock's promise never to go backwards.
  gDesk.virtualNowNs = std::max(gDesk.virtualNowNs, ns);
}

void AdvanceNs(std::int64_t ns) {
  std::lock_guard lock(gMutex);
  if (gDesk.clockMode != ClockMode::kVirtual) Misuse("AdvanceNs: the clock is not virtual");
  if (ns > 0) gDesk.virtualNowNs += ns;
}

void SetParkHook(ParkHook hook) {
  std::lock_guard lock(gMutex);
  gDesk.parkHook = hook;
}

int ParkCount() {
  std::lock_guard lock(gMutex);
  return gDesk.parkCount;
}

void SetSleepHook(SleepHook hook) {
  std::lock_guard lock(gMutex);
  gDesk.sleepHook = hook;
}

void SetThreadStartHook(ThreadStartHook hook) {
  std::lock_guard lock(gMutex);
  gDesk.threadStartHook = hook;
}

int SleepCount() {
  std::lock_guard lock(gMutex);
  return gDesk.sleepCount;
}

void SetHighResolutionTimer(bool available) {
  std::lock_guard lock(gMutex);
  gDesk.highResolutionTimer = available;
}

PreciseSleepState PreciseSleep() {
  std::lock_guard lock(gMutex);
  return {gDesk.sleepTimer.open, gDesk.sleepTimer.highResolution, gDesk.raisedResolution};
}

// Returns the index that SetRefreshRate takes: 1 for the first monitor added, since the default
// primary is 0. Where areas overlap, MonitorFromPoint picks the lowest index.
int AddMonitor(const desk::RECT& area, desk::DWORD refreshHz) {
  std::lock_guard lock(gMutex);
  gDesk.monitors.push_back({area, refreshHz});
  return static_cast<int>(gDesk.monitors.size() - 1);
}

void SetRefreshRate(int monitorIndex, desk::DWORD refreshHz) {
  std::lock_guard lock(gMutex);
  if (monitorIndex < 0 || static_cast<std::size_t>(monitorIndex) >= gDesk.monitors.size())
    Misuse("SetRefreshRate: no such monitor");
  gDesk.monitors[static_cast<std::size_t>(monitorIndex)].refreshHz = refreshHz;
}

void FailCall(Call call, int times) {
  std::lock_guard lock(gMutex);
  // Replaces what was left from an earlier call and does not add to it; 0 ends the failures of
  // this one call.
  gDesk.failuresLeft[static_cast<std::size_t>(call)] = times < 0 ? kAlways : times;
}

void ClearFailures() {
  std::lock_guard lock(gMutex);
  gDesk.failuresLeft.fill(0);
}

int CallCount(Call call) {
  std::lock_guard lock(gMutex);
  return gDesk.callCount[static_cast<std::size_t>(call)];
}

void ResetCallCounts() {
  std::lock_guard lock(gMutex);
  gDesk.callCount.fill(0);
  gDesk.callLog.clear();
}

void SetCallLogging(bool on) {
  std::lock_guard lock(gMutex);
  gDesk.logCalls = on;
}

std::vector<CallRecord> CallLog() {
  std::lock_guard lock(gMutex);
  return gDesk.callLog;
}

// Returns a copy made under the lock, so the caller can read it while the engine's thread goes on
// adding output.
std::vector<PostedMessage> Posted() {
  std::lock_guard lock(gMutex);
  return gDesk.posted;
}

std::vector<InjectedInput> Injected() {
  std::lock_guard lock(gMutex);
  return gDesk.injected;
}

// The running totals and the order numbers are kept, so output recorded afterwards still sorts
// behind what was cleared.
void ClearOutput() {
  std::lock_guard lock(gMutex);
  gDesk.posted.clear();
  gDesk.injected.clear();
}

// Hooks run under gMutex, so once this returns the previous hook is neither running nor called
// again, and its context may be released.
void SetOutputHook(OutputHook hook, void* context) {
  std::lock_guard lock(gMutex);
  gDesk.outputHook = hook;
  gDesk.outputHookContext = context;
}

void SetOutputRecording(bool on) {
  std::lock_guard lock(gMutex);
  gDesk.recordOutput = on;
}

std::uint64_t PostedCount() {
  std::lock_guard lock(gMutex);
  return gDesk.postedCount;
}

std::uint64_t InjectedCount() {
  std::lock_guard lock(gMutex);
  return gDesk.injectedCount;
}

int LastThreadPriority() {
  std::lock_guard lock(gMutex);
  return gDesk.threadPriority;
}

}  // namespace quorvel::simdesk

// =============================================================================================
// The desktop operations
// =============================================================================================

namespace quorvel::desk {

using simdesk::Call;
using simdesk::Enter;
using simdesk::Find;
using simdesk::gDesk;
using simdesk::gMutex;

BOOL QueryPerformanceCounter(LONGLONG* count) {
  std::lock_guard lock(gMutex);
  // A failed read also stores 0, so a caller that ignores the result gets a fixed value and not
  // whatever its variable held.
  if (Enter(Call::QueryPerformanceCounter)) {
    *count = 0;
    return 0;
  }
  *count = simdesk::CounterLocked();
  return 1;
}

BOOL QueryPerformanceFrequency(LONGLONG* frequency) {
  std::lock_guard lock(gMutex);
  if (Enter(Call::QueryPerformanceFrequency)) {
    *frequency = 0;
    return 0;
  }
  *frequency = gDesk.frequency;
  return 1;
}

SHORT GetAsyncKeyState(int virtualKey) {
  std::lock_guard lock(gMutex);
  // Enter stands first so that the call is counted whatever the key code; a failed call looks just
  // like a key that is up.
  if (Enter(Call::GetAsyncKeyState) || virtualKey < 0 || virtualKey >= 256) return 0;
  return gDesk.keyDown[static_cast<std::size_t>(virtualKey)] ? static_cast<SHORT>(0x8000)
                                                             : SHORT{0};
}

BOOL GetCursorPos(POINT* point) {
  std::lock_guard lock(gMutex);
  if (Enter(Call::GetCursorPos)) return 0;
  *point = gDesk.cursor;
  return 1;
}

HWND WindowFromPoint(POINT point) {
  std::lock_guard lock(gMutex);
  if (Enter(Call::WindowFromPoint)) return nullptr;
  // The most recently created live window that holds the point: children are created after
  // their parents, so the deepest window under the point answers, as on Windows.
  for (std::size_t i = gDesk.windows.size(); i-- > 0;) {
    const simdesk::Window& w = gDesk.windows[i];
    if (w.alive && simdesk::Contains(w.rect, point))
      return simdesk::HandleOf(gDesk.firstSerial + i);
  }
  return nullptr;
}

HWND GetAncestor(HWND window, UINT flags) {
  std::lock_guard lock(gMutex);
  // Only the topmost ancestor is simulated; any other flag yields null.
  if (Enter(Call::GetAncestor, window) || flags != GA_ROOT) return nullptr;
  const simdesk::Window* w = Find(window);
  if (w == nullptr) return nullptr;
  std::uint64_t serial = simdesk::SerialOf(window);
  // The walk needs no liveness check: destroying a window also ends everything below it, so the
  // ancestors of a live window are live. A top-level window is its own root.
  while (w->parentSerial != 0) {
    serial = w->parentSerial;
    w = &simdesk::WindowOf(serial);
  }
  return simdesk::HandleOf(serial);
}

BOOL IsWindow(HWND window) {
  std::lock_guard lock(gMutex);
  if (Enter(Call::IsWindow, window)) return 0;
  return Find(window) != nullptr ? 1 : 0;
}

int GetClassNameW(HWND window, WCHAR* buffer, int capacity) {
  std::lock_guard lock(gMutex);
  if (Enter(Call::GetClassNameW, window) || capacity <= 0) return 0;
  const simdesk::Window* w = Find(window);
  if (w == nullptr) return 0;
  // Like Windows: at most capacity - 1 code units, always terminated.
  const std::size_t length = std::min(w->className.size(), static_cast<std::size_t>(capacity - 1));
  // With a capacity of 4, "Button" is stored as "But" plus the terminator and 3 is returned.
  std::memcpy(buffer, w->className.data(), length * sizeof(WCHAR));
  buffer[length] = 0;
  return static_cast<int>(length);
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  std::lock_guard lock(gMutex);
  if (Enter(Call::PostMessageW, window)) return 0;
  const simdesk::Window* w = Find(window);
  // A refused post, like one to a window that is gone, is neither counted nor given a place; the
  // caller sees only the 0.
  if (w == nullptr || w->refusesPosts) return 0;
  ++gDesk.postedCount;
  const std::uint64_t order = gDesk.outputOrder++;
  simdesk::SendOut(
      simdesk::PostedMessage{window, message, wParam, lParam, simdesk::NowLocked(), order});
  trace::MarkPost();
  return 1;
}

UINT SendInput(UINT count, INPUT* inputs, int recordSize) {
  std::lock_guard lock(gMutex);
  // Like Windows, a record size other than the platform's INPUT inserts nothing.
  if (Enter(Call::SendInput) || recordSize != static_cast<int>(sizeof(INPUT)) || inputs == nullptr)
    return 0;
  gDesk.injectedCount += count;
  // With no hook and recording off nobody would see the records, so building them is skipped; the
  // total above has been raised by then.
  const bool keep = gDesk.recordOutput || gDesk.outputHook != nullptr;
  for (UINT i = 0; keep && i < count; ++i) {
    simdesk::InjectedInput in;
    in.record = inputs[i];
    // The raw bytes are kept beside the record because assigning a struct need not carry its
    // padding over, and FillWheelInput promises zeros there too.
    std::memcpy(in.bytes.data(), &inputs[i], sizeof(INPUT));
    in.count = count;
    in.recordSize = recordSize;
    in.atNs = simdesk::NowLocked();
    in.order = gDesk.outputOrder++;
    in.meantFor = nullptr;  // a plain SendInput names no window
    simdesk::SendOut(in);
  }
  return count;
}

// If an input reserves place 4 and a post then takes 5, the input keeps 4 although it is sent
// after the post.
std::uint64_t ReserveOutputPlace() {
  std::lock_guard lock(gMutex);
  return gDesk.outputOrder++;
}

UINT SendInputBatch(InputBatch& batch) {
  // Returns ahead of Enter, so a frame without injections is not counted as a SendInput call and
  // does not use up a failure set for one.
  if (batch.count == 0) return 0;
  std::lock_guard lock(gMutex);
  // Shares the SendInput switch and count, so one setting covers both ways of injecting. Places
  // reserved for a batch that fails are not given out again, which leaves gaps in the order.
  if (Enter(Call::SendInput)) return 0;
  gDesk.injectedCount += batch.count;
  const bool keep = gDesk.recordOutput || gDesk.outputHook != nullptr;
  for (UINT i = 0; keep && i < batch.count; ++i) {
    simdesk::InjectedInput in;
    in.record = batch.records[i];
    std::memcpy(in.bytes.data(), &batch.records[i], sizeof(INPUT));
    in.count = batch.count;
    in.recordSize = static_cast<int>(sizeof(INPUT));
    in.atNs = simdesk::NowLocked();
    in.order = batch.places[i];
    in.meantFor = batch.windows[i];
    simdesk::SendOut(in);
  }
  // A batch's places are reserved in slot order, after those of every earlier batch: the
  // records stay in the order of their places.
  return batch.count;
}

void Wake(WakeSignal& signal) {
  GiveSignal(signal);
}

bool WaitForWake(WakeSignal& signal, std::int64_t deadlineNs) {
  simdesk::ParkHook hook = nullptr;
  {
    // The lock is let go before the hook and the wait. The hook may then use the controls, and
    // another thread can still call the desktop and give the signal while this one is parked.
    // Parks that the hook turns down are counted as well.
    std::lock_guard lock(gMutex);
    ++gDesk.parkCount;
    if (gDesk.clockMode == simdesk::ClockMode::kVirtual) hook = gDesk.parkHook;
  }
  if (hook != nullptr && !hook(deadlineNs)) {
    ForgetSignal(signal);
    return false;
  }
  TakeSignal(signal);
  return true;
}

void ResetWake(WakeSignal& signal) {
  ForgetSignal(signal);
}

HMONITOR MonitorFromPoint(POINT point, DWORD flags) {
  std::lock_guard lock(gMutex);
  if (Enter(Call::MonitorFromPoint)) return nullptr;
  for (std::size_t i = 0; i < gDesk.monitors.size(); ++i) {
    if (simdesk::Contains(gDesk.monitors[i].area, point)) return simdesk::MonitorHandle(i);
  }
  // Any flag but the primary one yields null for a point outside all monitors.
  return flags == MONITOR_DEFAULTTOPRIMARY ? simdesk::MonitorHandle(0) : nullptr;
}

BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFOEXW* info) {
  std::lock_guard lock(gMutex);
  // As on Windows, the caller has to set cbSize first. The device name written below is the key by
  // which EnumDisplaySettingsW finds the same monitor again.
  if (Enter(Call::GetMonitorInfoW) || info == nullptr || info->cbSize != sizeof(MONITORINFOEXW))
    return 0;
  const int index = simdesk::MonitorIndex(monitor);
  if (index < 0) return 0;
  const simdesk::Monitor& m = gDesk.monitors[static_cast<std::size_t>(index)];
  info->rcMonitor = m.area;
  info->rcWork = m.area;
  info->dwFlags = index == 0 ? 1u : 0u;  // MONITORINFOF_PRIMARY
  simdesk::DeviceName(index, info->szDevice);
  return 1;
}

BOOL EnumDisplaySettingsW(const WCHAR* deviceName, DWORD modeNumber, DEVMODEW* mode) {
  std::lock_guard lock(gMutex);
  if (Enter(Call::EnumDisplaySettingsW) || mode == nullptr || deviceName == nullptr ||
      mode->dmSize != sizeof(DEVMODEW) || modeNumber != ENUM_CURRENT_SETTINGS)
    return 0;
  for (std::size_t i = 0; i < gDesk.monitors.size(); ++i) {
    WCHAR name[CCHDEVICENAME];
    simdesk::DeviceName(static_cast<int>(i), name);
    // Both views end at the terminator, so the zeros after the name play no part in the
    // comparison.
    if (std::u16string_view(name) != std::u16string_view(deviceName)) continue;
    const simdesk::Monitor& m = gDesk.monitors[i];
    // Just the name, size and refresh rate are written; the other fields keep what the caller put
    // there.
    std::memcpy(mode->dmDeviceName, name, sizeof name);
    mode->dmPelsWidth = static_cast<DWORD>(m.area.right - m.area.left);
    mode->dmPelsHeight = static_cast<DWORD>(m.area.bottom - m.area.top);
    mode->dmDisplayFrequency = m.refreshHz;
    return 1;
  }
  return 0;
}

HANDLE GetCurrentThread() {
  std::lock_guard lock(gMutex);
  // The result is dropped: the call is counted, but a failure switch cannot make it fail.
  Enter(Call::GetCurrentThread);
  // Like Windows: a pseudo handle that always means "the calling thread".
  return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-2));
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
  std::lock_guard lock(gMutex);
  if (Enter(Call::SetThreadPriority) || thread == nullptr) return 0;
  // The handle is not told apart, so this holds the last priority set by any thread.
  gDesk.threadPriority = priority;
  return 1;
}

std::int64_t MonotonicNowNs() {
  std::lock_guard lock(gMutex);
  return simdesk::NowLocked();
}

// This and the three calls below run the shared timer logic of precise_sleep.h on the desktop's
// own timer state. Enter serves only to count and log them, as its result is ignored.
void BeginPreciseSleep() {
  std::lock_guard lock(gMutex);
  Enter(Call::BeginPreciseSleep);
  simdesk::TimerOps ops;
  OpenSleepTimer(gDesk.sleepTimer, ops);
}

void EndPreciseSleep() {
  std::lock_guard lock(gMutex);
  Enter(Call::EndPreciseSleep);
  simdesk::TimerOps ops;
  CloseSleepTimer(gDesk.sleepTimer, ops);
}

void PausePreciseSleep() {
  std::lock_guard lock(gMutex);
  Enter(Call::PausePreciseSleep);
  simdesk::TimerOps ops;
  PauseSleepTimer(gDesk.sleepTimer, ops);
}

void ResumePreciseSleep() {
  std::lock_guard lock(gMutex);
  Enter(Call::ResumePreciseSleep);
  simdesk::TimerOps ops;
  ResumeSleepTimer(gDesk.sleepTimer, ops);
}

void SleepUntilNs(std::int64_t deadlineNs) {
  simdesk::SleepHook hook = nullptr;
  simdesk::ClockMode mode{};
  {
    // Copied out so that the lock is free afterwards: the hook may call the controls, and the
    // real-clock path reads MonotonicNowNs, which locks gMutex itself.
    std::lock_guard lock(gMutex);
    ++gDesk.sleepCount;
    hook = gDesk.sleepHook;
    mode = gDesk.clockMode;
  }
  if (mode == simdesk::ClockMode::kReal) {
    // Some runtimes end a steady-clock sleep early: wait again until the deadline has passed.
    // Each sleeping thread learns its own margin.
    thread_local WakeMargin margin{};
    // Read ahead of the sleep so that the trace shows the margin this sleep started with.
    const std::int64_t marginNs = margin.marginNs;
    SleepUntilWith(
        deadlineNs, margin, [] { return MonotonicNowNs(); },
        [](std::int64_t ns) {
          trace::CountWait();
          std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
        },
        [] { std::this_thread::yield(); });
    // Compiled out when tracing is off, which also spares the extra clock reading and its lock.
    if constexpr (trace::kOn) trace::MarkSleep(deadlineNs, MonotonicNowNs(), marginNs);
    return;
  }
  // Runs while the clock still shows the time before the sleep, so it can add input or move the
  // clock as if that happened during the wait.
  if (hook != nullptr) hook(deadlineNs);
  std::int64_t endNs = 0;
  {
    std::lock_guard lock(gMutex);
    // If the hook has moved the clock to 12 ms and the deadline is 10 ms, the clock stays at 12:
    // an overrun, and not a step back. Otherwise it jumps straight to the deadline with no real
    // waiting.
    gDesk.virtualNowNs = std::max(gDesk.virtualNowNs, deadlineNs);
    endNs = gDesk.virtualNowNs;
  }
  trace::MarkSleep(deadlineNs, endNs, 0);
}

ThreadHandle StartThread(void (*body)()) {
  simdesk::ThreadStartHook hook = nullptr;
  {
    std::lock_guard lock(gMutex);
    if (Enter(Call::StartThread)) return nullptr;
    // Copied here and captured by value, so a later SetThreadStartHook does not affect a thread
    // already being started. The hook runs on the new thread, ahead of the body.
    hook = gDesk.threadStartHook;
  }
  try {
    // Never destroyed unless joined: a thread still running as the process ends is no fault.
    return new std::thread([body, hook] {
      if (hook != nullptr) hook();
      body();
    });
  } catch (...) {
    // Covers both a failed allocation and a system that refuses another thread.
    return nullptr;
  }
}

bool JoinThread(ThreadHandle thread) {
  {
    // Released before the join: the ending thread may still need gMutex for its last calls, and
    // holding it would leave both waiting.
    std::lock_guard lock(gMutex);
    if (Enter(Call::JoinThread)) return false;
  }
  auto* t = static_cast<std::thread*>(thread);
  // A thread joining itself would wait for ever. Here and on a simulated failure the handle is
  // left untouched, so another thread can still join it.
  if (t == nullptr || t->get_id() == std::this_thread::get_id()) return false;
  t->join();
  // Only after the join, because destroying a std::thread that is still joinable terminates the
  // process. Once true is returned the handle is gone and must not be used again.
  delete t;
  return true;
}

}  // namespace quorvel::desk
