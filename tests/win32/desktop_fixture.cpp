/*
 * Gives the tests one shared copy of the library, simulated held keys, a known state around each
 * test, and time-limited waits for output. SetUp and TearDown pass through the same engine reset,
 * and windows a test makes stay listed in windows_ until TearDown destroys them. The fixture's
 * waits pump messages, because posted wheel messages reach windows of this thread only while it
 * pumps; the key waits just poll and sleep. Waiting for a distance has two stages: the sum comes
 * near the target, then the message count settles, and only then is the sum read.
 */
#include "desktop_fixture.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>

namespace quorvel::win32test {

// The lambda runs at the first call, and the language makes other threads that arrive meanwhile
// wait for it, so worker threads may call this too. A failed load is not reported here; SetUp
// checks the module.
const QuorvelLibrary& Quorvel() {
  static const QuorvelLibrary library = [] {
    QuorvelLibrary loaded;
    LoadQuorvel(loaded);
    return loaded;
  }();
  return library;
}

::testing::AssertionResult IsWholeDistance(int sum, int units) {
  // One short means one nearer zero: 780 also accepts 779, and -780 also accepts -779.
  const int short_by_one = units > 0 ? units - 1 : units + 1;
  if (sum == units || sum == short_by_one) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "delivered " << sum << " wheel units, expected " << units << " or " << short_by_one;
}

// --- Held keys --------------------------------------------------------------------------------

namespace {

void SendKey(WORD key, bool up) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = key;
  input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC));
  input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  SendInput(1, &input, static_cast<int>(sizeof input));
}

bool KeyDown(WORD key) {
  // The high bit is the key's state now; the mask drops the low bit, which concerns earlier
  // presses.
  return (static_cast<unsigned>(GetAsyncKeyState(key)) & 0x8000u) != 0;
}

// Polls `holds` every millisecond until it is true or the patience ran out.
bool WaitWithoutPumping(const std::function<bool()>& holds) {
  const ULONGLONG start = GetTickCount64();
  while (!holds()) {
    if (GetTickCount64() - start >= kPatienceMs) return false;
    Sleep(1);
  }
  return true;
}

}  // namespace

HeldKeys::HeldKeys(std::vector<WORD> keys) : keys_(std::move(keys)) {
  // SendInput only queues the presses, so a test that depends on them calls WaitAllDown before
  // going on.
  for (const WORD key : keys_) SendKey(key, false);
}

HeldKeys::~HeldKeys() {
  for (auto key = keys_.rbegin(); key != keys_.rend(); ++key) SendKey(*key, true);
}

bool HeldKeys::WaitAllDown() const {
  return WaitWithoutPumping([&] {
    for (const WORD key : keys_)
      if (!KeyDown(key)) return false;
    return true;
  });
}

bool HeldKeys::WaitAllUp(const std::vector<WORD>& keys) {
  return WaitWithoutPumping([&] {
    for (const WORD key : keys)
      if (KeyDown(key)) return false;
    return true;
  });
}

// --- The fixture ------------------------------------------------------------------------------

namespace {

// Leaves the engine as a fresh load would: stopped, no motion, the default physics.
void ResetEngine(const QuorvelLibrary& library) {
  // The stop comes first, so that no glide is being delivered while motion and physics are put
  // back.
  library.stopSmoothScroll();
  library.clearScrollVelocity();
  SetDefaultPhysics(library);
}

}  // namespace

void DesktopTest::SetUp() {
  ASSERT_NE(q().module, nullptr) << "Quorvel.dll could not be loaded from beside the program";
  ResetEngine(q());
  // A test program that ended while holding keys would leave them down for the next one.
  for (const WORD key : {WORD{VK_CONTROL}, WORD{VK_SHIFT}}) SendKey(key, true);
  ASSERT_TRUE(HeldKeys::WaitAllUp({VK_CONTROL, VK_SHIFT})) << "Ctrl or Shift stays down";
  ASSERT_TRUE(MoveCursor(kParkingSpot.x, kParkingSpot.y));
}

void DesktopTest::TearDown() {
  // GoogleTest runs TearDown even after a fatal failure in SetUp, so a missing library has to be
  // handled here again.
  if (q().module == nullptr) return;
  ResetEngine(q());
  for (const HWND window : windows_) {
    // A window closed early by DestroyNow is still listed, hence the IsWindow check; ForgetWindow
    // is then called a second time for its handle.
    if (IsWindow(window)) DestroyWindow(window);
    ForgetWindow(window);
  }
  windows_.clear();
  PumpPending();
}

HWND DesktopTest::NewWindow(const wchar_t* className, int x, int y, int width, int height,
                            HWND parent) {
  const HWND window = CreateRecordingWindow(className, x, y, width, height, parent);
  if (window == nullptr) {
    ADD_FAILURE() << "CreateWindowExW failed, error " << GetLastError();
    return nullptr;
  }
  windows_.push_back(window);
  PumpPending();
  return window;
}

void DesktopTest::DestroyNow(HWND window) {
  DestroyWindow(window);
  ForgetWindow(window);
}

bool DesktopTest::MoveCursor(int x, int y) {
  if (SetCursorPos(x, y) == 0) return false;
  return PumpUntil(
      [&] {
        POINT cursor{};
        return GetCursorPos(&cursor) != 0 && cursor.x == x && cursor.y == y;
      },
      kPatienceMs);
}

// A count that last changes after 350 ms, with quietMs at 200, ends the wait at about 550 ms. The
// outer limit is longer by quietMs, which leaves the decision to the inner test.
void DesktopTest::PumpUntilQuiet(const std::function<std::size_t()>& count, DWORD quietMs) {
  const ULONGLONG start = GetTickCount64();
  std::size_t seen = count();
  ULONGLONG changedAt = GetTickCount64();
  PumpUntil(
      [&] {
        const std::size_t now = count();
        const ULONGLONG tick = GetTickCount64();
        if (now != seen) {
          seen = now;
          changedAt = tick;
        }
        return tick - changedAt >= quietMs || tick - start >= kPatienceMs;
      },
      kPatienceMs + quietMs);
}

void DesktopTest::WaitForDistances(UINT message,
                                   const std::vector<std::pair<HWND, int>>& expected) {
  PumpUntil(
      [&] {
        // Magnitudes are compared so that one test serves both directions: a target of -780 is
        // near enough at -779. The sign is left to the caller's check.
        for (const auto& [window, units] : expected)
          if (std::abs(ReceivedSum(window, message)) < std::abs(units) - 1) return false;
        return true;
      },
      kPatienceMs);
  PumpUntilQuiet(ReceivedWheelCountAll);
}

int DesktopTest::WaitForDistance(HWND window, UINT message, int units) {
  WaitForDistances(message, {{window, units}});
  return ReceivedSum(window, message);
}

void HookedDesktopTest::SetUp() {
  DesktopTest::SetUp();
  // A fatal assertion returns only from the function it is in, so the base class's failure must be
  // asked for here.
  if (HasFatalFailure()) return;
  ASSERT_TRUE(hook_.Start()) << "the WH_MOUSE_LL hook could not be installed";
}

void HookedDesktopTest::TearDown() {
  // The engine is stopped and the windows are gone before the hook ends.
  DesktopTest::TearDown();
  hook_.Stop();
}

double DesktopTest::RunOnThread(const std::function<void()>& work) {
  std::atomic<bool> finished{false};
  std::atomic<double> tookMs{0.0};
  std::thread worker([&] {
    const auto start = std::chrono::steady_clock::now();
    work();
    tookMs.store(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
    // Stored after tookMs, so the duration is complete once the pumping thread sees the flag.
    finished.store(true);
  });
  if (!PumpUntil([&] { return finished.load(); }, kPatienceMs)) {
    std::fprintf(stderr, "a call on another thread never returned\n");
    std::fflush(stderr);
    // Returning instead would destroy a joinable std::thread and the locals that the worker still
    // refers to. The flush above is needed because TerminateProcess does not write out buffered
    // output.
    TerminateProcess(GetCurrentProcess(), 1);
  }
  worker.join();
  return tookMs.load();
}

int HookedDesktopTest::WaitForHookedDistance(UINT message, int units) {
  PumpUntil([&] { return std::abs(HookedSum(hook_.Events(), message)) >= std::abs(units) - 1; },
            kPatienceMs);
  PumpUntilQuiet([&] { return hook_.Count(); });
  return HookedSum(hook_.Events(), message);
}

}  // namespace quorvel::win32test
