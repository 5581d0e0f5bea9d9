// The engine at rest and around it: with nothing moving, the frame thread waits for the next
// push or stop; a stop then returns at once, and a push wakes it and scrolls in full. A host
// thread whose own low-level mouse hook sees the engine's injected input may call
// ClearScrollVelocity from inside that hook: the engine sends its input without holding the
// lock the clear takes, so the clear never waits for the hook's own timeout.
#include "desktop_fixture.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>

namespace quorvel::win32test {
namespace {

constexpr const wchar_t* kOrdinaryClass = L"QuorvelTestOrdinary";
constexpr const wchar_t* kFrameClass = L"ApplicationFrameWindow";

// Long enough for the frame thread to have finished its last frame and parked: many frames.
constexpr DWORD kSettleMs = 200;

// Wine gives up on a low-level hook after 2000 ms; a call that waited for the hook would take
// about that long.
constexpr double kClearBoundMs = 1000.0;
constexpr double kStopBoundMs = 500.0;

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// --- A host's hook that clears from inside itself --------------------------------------------

// What the clearing hook saw; written on the hook thread, read by the test.
struct ClearingRecord {
  std::atomic<int> marked{0};  // wheel inputs carrying the engine's marker
  std::atomic<int> clears{0};  // ClearScrollVelocity calls made from the hook that returned
  std::atomic<double> longestClearMs{0.0};
};

ClearingRecord gClearing;

void ResetClearingRecord() {
  gClearing.marked.store(0);
  gClearing.clears.store(0);
  gClearing.longestClearMs.store(0.0);
}

// For every wheel input carrying the engine's marker: ClearScrollVelocity, timed, before the
// input is let through.
LRESULT CALLBACK ClearingHookProc(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HC_ACTION && (wParam == WM_MOUSEWHEEL || wParam == WM_MOUSEHWHEEL)) {
    const auto* info = reinterpret_cast<const MSLLHOOKSTRUCT*>(lParam);
    if (info->dwExtraInfo == QUORVEL_INJECTED_INPUT_MARKER) {
      gClearing.marked.fetch_add(1);
      const Clock::time_point start = Clock::now();
      Quorvel().clearScrollVelocity();
      const double took = MsSince(start);
      if (took > gClearing.longestClearMs.load()) gClearing.longestClearMs.store(took);
      gClearing.clears.fetch_add(1);
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

// A thread that installs ClearingHookProc as a WH_MOUSE_LL hook and runs its message loop, as a
// host's wheel capture does.
class ClearingHook {
 public:
  ClearingHook() = default;
  ClearingHook(const ClearingHook&) = delete;
  ClearingHook& operator=(const ClearingHook&) = delete;
  ~ClearingHook() { Stop(); }

  bool Start() {
    ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (ready_ == nullptr) return false;
    thread_ = std::thread([this] { Run(); });
    return WaitForSingleObject(ready_, kPatienceMs) == WAIT_OBJECT_0 && installed_.load();
  }

  void Stop() {
    if (thread_.joinable()) {
      PostThreadMessageW(threadId_.load(), WM_QUIT, 0, 0);
      thread_.join();
    }
    if (ready_ != nullptr) CloseHandle(ready_);
    ready_ = nullptr;
  }

 private:
  void Run() {
    MSG message;
    PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);  // the queue, before anyone posts to it
    threadId_.store(GetCurrentThreadId());
    const HHOOK hook =
        SetWindowsHookExW(WH_MOUSE_LL, ClearingHookProc, GetModuleHandleW(nullptr), 0);
    installed_.store(hook != nullptr);
    SetEvent(ready_);
    if (hook == nullptr) return;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    UnhookWindowsHookEx(hook);
  }

  std::thread thread_;
  std::atomic<DWORD> threadId_{0};
  HANDLE ready_ = nullptr;
  std::atomic<bool> installed_{false};
};

class Win32ClearFromHook : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (HasFatalFailure()) return;
    ResetClearingRecord();
    ASSERT_TRUE(hook_.Start()) << "the WH_MOUSE_LL hook could not be installed";
  }
  void TearDown() override {
    DesktopTest::TearDown();
    hook_.Stop();
  }

  // A window of the popup menu's system class, shown as a menu shows it and recorded.
  HWND NewMenuWindow(int x, int y, int width, int height) {
    const HWND menu =
        CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, L"#32768", L"", WS_POPUP, x, y, width,
                        height, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (menu == nullptr) return nullptr;
    Track(menu);
    ShowWithoutActivating(menu);
    RecordWindow(menu);
    return menu;
  }

  ClearingHook hook_;
};

TEST_F(Win32ClearFromHook, AClearFromTheHookThatSeesTheInjectedInputReturnsPromptly) {
  struct Case {
    const char* name;
    bool menu;  // a popup menu window, else an ApplicationFrameWindow
    int horizontal;
  };
  const Case cases[] = {
      {"application frame, vertical wheel", false, 0},
      {"application frame, horizontal wheel", false, 1},
      {"popup menu, vertical wheel", true, 0},
  };
  q().startSmoothScroll();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HWND window =
        c.menu ? NewMenuWindow(300, 300, 300, 200) : NewWindow(kFrameClass, 300, 300, 300, 200);
    ASSERT_NE(window, nullptr) << "error " << GetLastError();
    const POINT at{450, 400};
    ASSERT_TRUE(MoveCursor(at.x, at.y));
    ASSERT_EQ(WindowFromPoint(at), window);
    // The engine is at rest when the push comes: the frame that answers it runs after a wake.
    PumpFor(kSettleMs);
    ResetClearingRecord();

    q().pushScrollEvent(120, window, at.x, at.y, c.horizontal);
    PumpUntil([] { return gClearing.clears.load() > 0; }, kPatienceMs);
    ASSERT_GT(gClearing.marked.load(), 0) << "the hook never saw the engine's injected input";
    EXPECT_GT(gClearing.clears.load(), 0) << "the clear inside the hook never returned";
    EXPECT_LT(gClearing.longestClearMs.load(), kClearBoundMs)
        << "the clear waited for the hook it was called from";

    PumpUntilQuiet([] { return static_cast<std::size_t>(gClearing.marked.load()); });
    DestroyNow(window);
    ASSERT_TRUE(MoveCursor(kParkingSpot.x, kParkingSpot.y));
  }
}

// --- The engine at rest ----------------------------------------------------------------------

class Win32Parked : public DesktopTest {
 protected:
  // Both gains at 0: every notch is exactly 120 x the distance scale.
  void SetPlainPhysics() const {
    q().setScrollPhysics(QUORVEL_DISTANCE_SCALE_DEFAULT, QUORVEL_SMOOTHING_MS_DEFAULT, 0.0, 0.0);
  }
  HWND OneWindow() { return NewWindow(kOrdinaryClass, 100, 100, 300, 200); }
};

TEST_F(Win32Parked, AStopReturnsPromptlyAndTheNextStartScrollsAgain) {
  enum class Before { kNothing, kGlide };
  struct Case {
    const char* name;
    Before before;
    DWORD restMs;  // the pause before the stop
  };
  const Case cases[] = {
      {"stopped right after the start", Before::kNothing, 0},
      {"parked since the start", Before::kNothing, kSettleMs},
      {"stopped as the last frame of a glide ends", Before::kGlide, 0},
      {"parked after a glide", Before::kGlide, kSettleMs},
  };
  SetPlainPhysics();
  const HWND window = OneWindow();
  ASSERT_NE(window, nullptr);
  int delivered = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    q().startSmoothScroll();
    if (c.before == Before::kGlide) {
      q().pushScrollEvent(120, window, 150, 150, 0);
      // Up to the glide's last message, without waiting for quiet afterwards.
      PumpUntil(
          [&] { return ReceivedSum(window, WM_MOUSEWHEEL) - delivered >= kDefaultNotchUnits - 1; },
          kPatienceMs);
      ASSERT_TRUE(
          IsWholeDistance(ReceivedSum(window, WM_MOUSEWHEEL) - delivered, kDefaultNotchUnits));
    }
    PumpFor(c.restMs);
    EXPECT_LT(RunOnThread([&] { q().stopSmoothScroll(); }), kStopBoundMs);
    PumpFor(kSettleMs);
    delivered = ReceivedSum(window, WM_MOUSEWHEEL);

    // The thread that ended at rest leaves nothing behind that keeps the next one from waking.
    q().startSmoothScroll();
    PumpFor(kSettleMs);
    q().pushScrollEvent(120, window, 150, 150, 0);
    WaitForDistance(window, WM_MOUSEWHEEL, delivered + kDefaultNotchUnits);
    EXPECT_TRUE(
        IsWholeDistance(ReceivedSum(window, WM_MOUSEWHEEL) - delivered, kDefaultNotchUnits));
    delivered = ReceivedSum(window, WM_MOUSEWHEEL);
    q().stopSmoothScroll();
  }
}

TEST_F(Win32Parked, EveryPushAfterARestIsDeliveredInFull) {
  struct Case {
    const char* name;
    bool fromAnotherThread;
  };
  const Case cases[] = {
      {"pushed by the window's thread", false},
      {"pushed by another thread", true},
  };
  SetPlainPhysics();
  const HWND window = OneWindow();
  ASSERT_NE(window, nullptr);
  q().startSmoothScroll();
  int delivered = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Several rests in a row: each wake must leave the engine able to park and wake again.
    for (int rest = 0; rest < 3; ++rest) {
      SCOPED_TRACE(::testing::Message() << "rest " << rest);
      PumpFor(kSettleMs);
      const int messagesBefore = ReceivedCount(window, WM_MOUSEWHEEL);
      if (c.fromAnotherThread) {
        RunOnThread([&] { q().pushScrollEvent(-120, window, 150, 150, 0); });
      } else {
        q().pushScrollEvent(-120, window, 150, 150, 0);
      }
      WaitForDistance(window, WM_MOUSEWHEEL, delivered - kDefaultNotchUnits);
      EXPECT_TRUE(
          IsWholeDistance(ReceivedSum(window, WM_MOUSEWHEEL) - delivered, -kDefaultNotchUnits));
      // A glide of many frames, not one message: the frames go on after the wake.
      EXPECT_GT(ReceivedCount(window, WM_MOUSEWHEEL) - messagesBefore, 1);
      delivered = ReceivedSum(window, WM_MOUSEWHEEL);
    }
  }
}

}  // namespace
}  // namespace quorvel::win32test
