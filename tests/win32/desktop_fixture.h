// The GoogleTest side of the Win32 host tests: the library loaded once per process, a fixture
// that leaves the engine stopped, cleared and at the default physics around every test, and the
// bounded waits for a glide's whole distance.
#pragma once

#include "host_support.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <vector>

namespace quorvel::win32test {

// Quorvel.dll beside the test program, loaded on first use and kept for the whole process; its
// module is null when it could not be loaded.
const QuorvelLibrary& Quorvel();

// The distance one notch delivers, in wheel units, for a distance scale with both gains at 0 (or
// for the default physics at a single notch): 120 x scale.
constexpr int NotchUnits(double distanceScale) {
  return static_cast<int>(120.0 * distanceScale + 0.5);
}
inline constexpr int kDefaultNotchUnits = NotchUnits(QUORVEL_DISTANCE_SCALE_DEFAULT);  // 780

// Success when `sum` is the whole distance `units` (signed), or one unit short of it: the last
// fraction under one unit is dropped when the glide ends.
::testing::AssertionResult IsWholeDistance(int sum, int units);

// A screen position where no test window ever lies.
inline constexpr POINT kParkingSpot{1900, 1060};

// How long a test waits for something that should take well under a second, at most.
inline constexpr DWORD kPatienceMs = 10000;

// Holds keys down with SendInput keyboard input for its lifetime; releases them in reverse.
class HeldKeys {
 public:
  explicit HeldKeys(std::vector<WORD> keys);
  HeldKeys(const HeldKeys&) = delete;
  HeldKeys& operator=(const HeldKeys&) = delete;
  ~HeldKeys();
  // Waits (without pumping) until GetAsyncKeyState reports every one of the keys down; false
  // when that never happens within the patience.
  bool WaitAllDown() const;
  // The same for the keys all being up.
  static bool WaitAllUp(const std::vector<WORD>& keys);

 private:
  std::vector<WORD> keys_;
};

// Around every test: the engine stopped and cleared at the default physics, Ctrl and Shift up,
// the cursor at the parking spot; afterwards the test's windows are destroyed.
class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const QuorvelLibrary& q() const { return Quorvel(); }

  // A recording window (see CreateRecordingWindow) destroyed at the end of the test. Fails the
  // test when it cannot be made.
  HWND NewWindow(const wchar_t* className, int x, int y, int width, int height,
                 HWND parent = nullptr);
  // Destroys a window made by NewWindow before the end of the test.
  void DestroyNow(HWND window);
  // Remembers a window made some other way, to destroy it at the end of the test.
  void Track(HWND window) { windows_.push_back(window); }

  // Moves the cursor and pumps until GetCursorPos reports the new position; false when it never
  // does within the patience.
  static bool MoveCursor(int x, int y);

  // Pumps until every window's sum of `message` amounts has come within one unit of its whole
  // distance (or the patience ran out), then until no wheel message has arrived for 200 ms, so
  // that an overshoot would show.
  static void WaitForDistances(UINT message, const std::vector<std::pair<HWND, int>>& expected);
  static int WaitForDistance(HWND window, UINT message, int units);

  // Pumps until `count` has not changed for `quietMs` (at most the patience).
  static void PumpUntilQuiet(const std::function<std::size_t()>& count, DWORD quietMs = 200);

  // Runs `work` on a thread of its own while this thread pumps its messages, and returns how long
  // it took, in ms. Work that does not finish within the patience means a call that never
  // returns: the process then ends at once with status 1, since the thread still uses the
  // test's state.
  static double RunOnThread(const std::function<void()>& work);

 private:
  std::vector<HWND> windows_;
};

// A DesktopTest with the low-level mouse hook running for the whole test.
class HookedDesktopTest : public DesktopTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Pumps until the hooked sum of `message` amounts has come within one unit of `units`, then
  // until the hook has been quiet for 200 ms; returns the hooked sum.
  int WaitForHookedDistance(UINT message, int units);

  WheelHook hook_;
};

}  // namespace quorvel::win32test
