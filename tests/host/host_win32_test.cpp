// quorvel-host's Windows side, on real windows and files: the per-window fact cache, the hook's
// handling of one wheel event (the same function the hook procedure calls), the fullscreen
// test, the settings watch and the Run entry.
#include "host/config_win32.h"
#include "host/facts_win32.h"
#include "host/hook_win32.h"
#include "host/settings_file_win32.h"
#include "host/strings_win32.h"
#include "host/tray_win32.h"
#include "settings/program_name.h"
#include "settings/settings.h"

#include "test_folder.h"
#include "writer_versions.h"

#include <shellapi.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::host {
namespace {

// --- Windows ---------------------------------------------------------------------------------

void RegisterOnce(const std::wstring& name) {
  // The class must exist before CreateWindowExW can use it. DefWindowProcW is enough as its
  // procedure, since the tests look at classes, parents, styles and rectangles and not at what a
  // window does with messages.
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = name.c_str();
  RegisterClassW(&windowClass);  // a second registration fails harmlessly
}

// Destroys its windows at the end of a test.
struct Windows {
  // In order of creation, so a parent stands before its children.
  std::vector<HWND> made;

  // Returns null when the window cannot be made, which callers check before going on. With a
  // parent, x and y count from the parent's client area; without one they are screen coordinates.
  HWND Make(const std::wstring& className, HWND parent, int x, int y, int width, int height,
            DWORD style = 0, bool shown = true) {
    RegisterOnce(className);
    // A child is visible from its creation, so `shown` matters to top-level windows only.
    const DWORD kind = parent != nullptr ? WS_CHILD | WS_VISIBLE : WS_POPUP;
    const HWND window =
        CreateWindowExW(0, className.c_str(), L"test", kind | style, x, y, width, height, parent,
                        nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr) return nullptr;
    made.push_back(window);
    // Shown without activation: under Wine without a window manager, destroying an activated
    // top-level window waits two seconds for the absent manager.
    if (parent == nullptr && shown) {
      SetWindowPos(window, HWND_TOP, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    }
    return window;
  }

  ~Windows() {
    // Newest first, so children go before their parents. Destroying a parent first would destroy
    // its children with it and leave stale handles for the rest of the loop.
    for (auto it = made.rbegin(); it != made.rend(); ++it) DestroyWindow(*it);
  }
};

// Gives the name in the folded form that the facts hold, so a test can compare it directly with
// programName.
std::wstring OwnProgramName() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  // The length returned by GetModuleFileNameW leaves out the terminating null, so the view ends at
  // the last character of the path.
  std::wstring base(BaseName(std::wstring_view(path, length)));
  FoldProgramName(base.data(), base.size());
  return base;
}

// --- The fact cache ----------------------------------------------------------------------------

TEST(FactCache, ReadsTheClassChainAndKeepsTheTopLevelWindowWhenItIsDeep) {
  Windows windows;
  const HWND top = windows.Make(L"QvTop", nullptr, 10, 10, 300, 300);
  ASSERT_NE(top, nullptr);
  // Ten levels under the top-level window: more than the record's eight ancestors.
  HWND parent = top;
  // Each window becomes the parent of the next, so `parent` ends as the deepest one, QvLevel10.
  for (int level = 1; level <= 10; ++level) {
    parent = windows.Make(L"QvLevel" + std::to_wstring(level), parent, 0, 0, 200, 200);
    ASSERT_NE(parent, nullptr);
  }
  const HWND shallow = windows.Make(L"QvShallow", top, 250, 250, 20, 20);

  auto cache = std::make_unique<FactCache>();
  InitFactCache(*cache);
  // The facts are copied out of the returned pointer, so later lookups in the same cache cannot
  // change what is checked here.
  const TargetFacts deep = *FactsFor(*cache, parent, 1000);
  EXPECT_EQ(deep.className.view(), L"QvLevel10");
  ASSERT_EQ(deep.ancestorCount, kAncestorCapacity);
  // The deepest window has ten ancestors, QvLevel9 down to QvLevel1 and then QvTop. Slots 0 to 6
  // hold QvLevel9 to QvLevel3, nearest first. The last slot is kept for the top-level window, so
  // QvLevel2 and QvLevel1 are the ones left out.
  for (std::size_t i = 0; i + 1 < kAncestorCapacity; ++i) {
    EXPECT_EQ(deep.ancestorClasses[i].view(), L"QvLevel" + std::to_wstring(9 - i));
  }
  EXPECT_EQ(deep.ancestorClasses[kAncestorCapacity - 1].view(), L"QvTop");
  // Ancestors of the window's own process name no program of their own.
  for (const ShortName& program : deep.ancestorPrograms) EXPECT_EQ(program.length, 0);
  EXPECT_EQ(deep.programName.view(), OwnProgramName());
  EXPECT_TRUE(deep.reachable);
  EXPECT_FALSE(deep.isDesktop);

  const TargetFacts nearer = *FactsFor(*cache, shallow, 1000);
  EXPECT_EQ(nearer.className.view(), L"QvShallow");
  // A chain that fits has no gap: the single ancestor is both the parent and the top-level window.
  ASSERT_EQ(nearer.ancestorCount, 1);
  EXPECT_EQ(nearer.ancestorClasses[0].view(), L"QvTop");

  const TargetFacts desktop = *FactsFor(*cache, GetDesktopWindow(), 1000);
  EXPECT_TRUE(desktop.isDesktop);
  EXPECT_EQ(desktop.ancestorCount, 0);
}

// A changed parent makes the age of the facts visible: the old parent's class in the answer means
// they came from the cache, the new one's that the window was read again.
TEST(FactCache, ServesCachedFactsUntilTheyExpireAlsoAcrossTheTickCountWrap) {
  Windows windows;
  const HWND first = windows.Make(L"QvFirstParent", nullptr, 10, 10, 200, 200);
  const HWND second = windows.Make(L"QvSecondParent", nullptr, 220, 10, 200, 200);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);

  struct Case {
    const char* name;
    // Both times are handed in as arguments, so no case has to wait for the lifetime to pass.
    DWORD readAt;
    DWORD askedAt;
    bool stillCached;
  };
  // The lifetime ends at exactly kFactLifetimeMs, not one later. Across the wrap 0xFFFFFF00 + 500
  // becomes 244, still 500 ms after the read in DWORD arithmetic. For a time stamp before the
  // read, 4000 - 5000 becomes 4294966296, an age far past the lifetime, so the facts are read
  // anew.
  const Case cases[] = {
      {"just read", 5000, 5000, true},
      {"a moment before expiry", 5000, 5000 + kFactLifetimeMs - 1, true},
      {"at expiry", 5000, 5000 + kFactLifetimeMs, false},
      {"within the lifetime across the wrap", 0xFFFFFF00u, 0xFFFFFF00u + 500u, true},
      {"past the lifetime across the wrap", 0xFFFFFF00u, 0xFFFFFF00u + kFactLifetimeMs, false},
      {"a time stamp from before the read", 5000, 4000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HWND child = windows.Make(L"QvMoved", first, 0, 0, 50, 50);
    ASSERT_NE(child, nullptr);
    // A cache of its own for each case, so the first lookup has to read the window and stamps the
    // facts with the case's readAt.
    auto cache = std::make_unique<FactCache>();
    InitFactCache(*cache);
    ASSERT_EQ(FactsFor(*cache, child, c.readAt)->ancestorClasses[0].view(), L"QvFirstParent");
    // The window changes: another parent.
    SetParent(child, second);
    const TargetFacts facts = *FactsFor(*cache, child, c.askedAt);
    EXPECT_EQ(facts.ancestorClasses[0].view(),
              c.stillCached ? L"QvFirstParent" : L"QvSecondParent");
  }
}

// With nine windows more than the cache has entries, some must give up their place to others. A
// lookup that trusted an entry without checking which window it belongs to would return another
// window's class.
TEST(FactCache, MoreWindowsThanEntriesEachGetTheirOwnFacts) {
  Windows windows;
  const HWND top = windows.Make(L"QvManyTop", nullptr, 10, 10, 400, 400);
  ASSERT_NE(top, nullptr);
  std::vector<HWND> many;
  for (std::size_t i = 0; i < kWindowCacheSize + 9; ++i) {
    many.push_back(windows.Make(L"QvMany" + std::to_wstring(i), top, 0, 0, 10, 10));
    ASSERT_NE(many.back(), nullptr);
  }
  auto cache = std::make_unique<FactCache>();
  InitFactCache(*cache);
  // The second pass asks at the same time as the first, so no entry has expired and wrong facts
  // could only come from mixing up windows. Each result is compared before the next lookup is
  // made.
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t i = 0; i < many.size(); ++i) {
      EXPECT_EQ(FactsFor(*cache, many[i], 1000)->className.view(), L"QvMany" + std::to_wstring(i))
          << "pass " << pass;
    }
  }
}

// The foreground answer has a lifetime of its own, apart from that of the window facts, so a
// window whose facts are still cached can change from fullscreen to not.
TEST(FactCache, TheFullscreenForegroundCoversItsChildrenOnlyAndIsReadAgainAfterItsLifetime) {
  Windows windows;
  const HWND game = windows.Make(L"QvGame", nullptr, 10, 10, 200, 200);
  const HWND gameChild = windows.Make(L"QvGameView", game, 0, 0, 100, 100);
  const HWND other = windows.Make(L"QvOther", nullptr, 220, 10, 200, 200);
  ASSERT_NE(gameChild, nullptr);
  ASSERT_NE(other, nullptr);
  auto cache = std::make_unique<FactCache>();
  InitFactCache(*cache);
  // As if `game` were the foreground window filling its monitor, read at 1000 ms. (Under Wine
  // without a window manager a real one would cost seconds per test.)
  cache->foreground = ForegroundFacts{true, game, true, 1000};
  EXPECT_TRUE(FactsFor(*cache, game, 1000)->fullscreenForeground);
  EXPECT_TRUE(FactsFor(*cache, gameChild, 1000)->fullscreenForeground);
  EXPECT_FALSE(FactsFor(*cache, other, 1000)->fullscreenForeground);
  // The last millisecond of the lifetime, paired with the lookup at exactly kForegroundLifetimeMs
  // below, which must no longer use the planted answer.
  EXPECT_TRUE(FactsFor(*cache, gameChild, 1000 + kForegroundLifetimeMs - 1)->fullscreenForeground);
  // Past its lifetime the real foreground window is read: never activated, `game` is not it.
  ASSERT_NE(GetForegroundWindow(), game);
  EXPECT_FALSE(FactsFor(*cache, gameChild, 1000 + kForegroundLifetimeMs)->fullscreenForeground);
  // A change of the foreground window forgets the answer at once.
  cache->foreground = ForegroundFacts{true, game, true, 5000};
  ForgetForeground(*cache);
  // The lookup carries the same time as the planted answer, so expiry cannot be the reason for the
  // change: only ForgetForeground can.
  EXPECT_FALSE(FactsFor(*cache, gameChild, 5000)->fullscreenForeground);
}

TEST(Fullscreen, OnlyACaptionlessWindowCoveringItsMonitor) {
  Windows windows;
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  // The monitor's whole rectangle is used, not its work area, since a fullscreen window covers the
  // taskbar too.
  ASSERT_NE(GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor), 0);
  const RECT& screen = monitor.rcMonitor;
  const int width = screen.right - screen.left, height = screen.bottom - screen.top;

  struct Case {
    const char* name;
    DWORD style;
    int inset;  // pixels left uncovered on each side (negative: larger than the monitor)
    bool fills;
  };
  // An inset of -8 starts 8 pixels outside the screen and adds 16 to the width and height, which
  // still covers every edge. An inset of 1 leaves one pixel free on each side, and that is enough
  // to fail. WS_THICKFRAME shows that a window may have a sizing frame and still count, as long as
  // it has no caption.
  const Case cases[] = {
      {"borderless, exactly the monitor", 0, 0, true},
      {"borderless, larger than the monitor", 0, -8, true},
      {"borderless, one pixel short", 0, 1, false},
      {"with a caption", WS_CAPTION, 0, false},
      {"with a frame but no caption", WS_THICKFRAME, 0, true},
  };
  // Hidden: the test needs the rectangle and the style only (and Wine hands a shown window
  // the size of the screen to the absent window manager as fullscreen, and waits for it).
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HWND window =
        windows.Make(L"QvFull", nullptr, screen.left + c.inset, screen.top + c.inset,
                     width - 2 * c.inset, height - 2 * c.inset, c.style, false);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(FillsMonitorWithoutCaption(window), c.fills);
    DestroyWindow(window);
    // The handle is taken off the list because the window is already gone; otherwise the
    // destructor of Windows would destroy it a second time.
    windows.made.pop_back();
  }
  // The desktop window covers the screen and has no caption, so it has to be ruled out for what it
  // is. Null is a plain no as well, which matters when there is no foreground window.
  EXPECT_FALSE(FillsMonitorWithoutCaption(GetDesktopWindow()));
  EXPECT_FALSE(FillsMonitorWithoutCaption(nullptr));
  // The windows that host the desktop's icons cover the monitor too, but are the desktop.
  for (const wchar_t* desktopClass : {L"WorkerW", L"Progman"}) {
    const HWND window =
        windows.Make(desktopClass, nullptr, screen.left, screen.top, width, height, 0, false);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(IsDesktopTopLevel(window));
    EXPECT_FALSE(FillsMonitorWithoutCaption(window));
  }
}

// --- One wheel event ---------------------------------------------------------------------------

struct Pushed {
  std::int32_t delta;
  void* window;
  std::int32_t x, y, horizontal;
};
// RecordPush gets no context argument, so it can reach its record only through a global. The
// fixture's SetUp empties it, since it outlives each test.
std::vector<Pushed> gPushed;

void RecordPush(std::int32_t delta, void* window, std::int32_t x, std::int32_t y,
                std::int32_t horizontal) {
  gPushed.push_back(Pushed{delta, window, x, y, horizontal});
}

// Builds the record as Windows gives it to a low-level mouse hook, with the signed delta in the
// high word of mouseData: -120 becomes 0xFF880000. The flags and dwExtraInfo stay zero, as for
// input from a real device.
MSLLHOOKSTRUCT Event(POINT point, std::int16_t delta, DWORD timeMs) {
  MSLLHOOKSTRUCT event{};
  event.pt = point;
  event.mouseData = static_cast<DWORD>(static_cast<std::uint16_t>(delta)) << 16;
  event.time = timeMs;
  return event;
}

// A top-level window with a child pane; the point lies in the pane.
struct WheelFixture : ::testing::Test {
  Windows windows;
  HWND top = nullptr;
  HWND pane = nullptr;
  // In screen coordinates. The frameless top-level window starts at (100, 100) and the pane 20
  // pixels further in, so the pane spans x 120 to 320 and y 120 to 220 around this point.
  POINT point{140, 160};
  std::unique_ptr<HookState> state = std::make_unique<HookState>();
  std::unique_ptr<ActiveSettings> settings;

  void SetUp() override {
    top = windows.Make(L"QvWheelTop", nullptr, 100, 100, 300, 200);
    pane = windows.Make(L"QvWheelPane", top, 20, 20, 200, 100);
    ASSERT_NE(pane, nullptr);
    // Makes sure that no other window on the screen covers the pane; otherwise the tests would
    // send their events to a stranger's window.
    ASSERT_EQ(WindowFromPoint(point), pane);
    Use(Settings{});
    gPushed.clear();
  }

  // The hook state keeps a plain pointer to the settings, so `settings` must own them for as long
  // as the state may use them. The old ones are freed before InitHookState hands over the new,
  // which is fine because no event is handled in between.
  void Use(const Settings& chosen) {
    settings = MakeActiveSettings(chosen);
    InitHookState(*state, RecordPush, settings.get());
  }
};

TEST_F(WheelFixture, SmoothedEventsArePushedForTheDeepestWindowAndSwallowed) {
  struct Case {
    const char* name;
    WPARAM message;
    std::int16_t delta;
    std::int32_t horizontal;
  };
  const Case cases[] = {
      {"one notch down", WM_MOUSEWHEEL, -120, 0},
      {"one notch up", WM_MOUSEWHEEL, 120, 0},
      {"three notches at once", WM_MOUSEWHEEL, -360, 0},
      {"horizontal, left", WM_MOUSEHWHEEL, -120, 1},
  };
  // A second between events keeps each case clear of any hold-back that an earlier event could
  // have started.
  DWORD time = 10'000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gPushed.clear();
    // A result of true means that the event is swallowed: the window under the pointer does not
    // get it from Windows and depends on the engine's output instead.
    EXPECT_TRUE(HandleWheel(*state, c.message, Event(point, c.delta, time += 1000)));
    ASSERT_EQ(gPushed.size(), 1u);
    EXPECT_EQ(gPushed[0].delta, c.delta);
    // The pane and not its top-level parent, because output sent to the outer window would miss
    // the part that scrolls.
    EXPECT_EQ(gPushed[0].window, pane);
    EXPECT_EQ(gPushed[0].x, point.x);
    EXPECT_EQ(gPushed[0].y, point.y);
    EXPECT_EQ(gPushed[0].horizontal, c.horizontal);
  }
}

TEST_F(WheelFixture, PassingEventsAreNeitherPushedNorSwallowed) {
  // Carries both the injected flag and the engine's marker, as the engine's own output does. If
  // the hook took it for user input, the output would be pushed again and feed itself.
  MSLLHOOKSTRUCT engineOutput = Event(point, 120, 10'000);
  engineOutput.flags = LLMHF_INJECTED;
  engineOutput.dwExtraInfo = QUORVEL_INJECTED_INPUT_MARKER;
  EXPECT_FALSE(HandleWheel(*state, WM_MOUSEWHEEL, engineOutput));

  // No window under the point.
  EXPECT_FALSE(HandleWheel(*state, WM_MOUSEWHEEL, Event(POINT{-30000, -30000}, 120, 10'100)));

  state->paused.store(true);
  EXPECT_FALSE(HandleWheel(*state, WM_MOUSEWHEEL, Event(point, 120, 10'200)));
  state->paused.store(false);
  // Checked once for all three events: each was refused by its return value, and none may have
  // reached the engine on the way.
  EXPECT_TRUE(gPushed.empty());
}

// A delta of 30 is no multiple of 120, which points to a device with fine steps. A whole notch 299
// ms later still passes through and one at 300 ms is smoothed. The notch at 20299 must not start
// the wait again, or the one at 20300 would be held back too.
TEST_F(WheelFixture, APartialDeltaHoldsBackWholeNotchesFor300Ms) {
  EXPECT_FALSE(HandleWheel(*state, WM_MOUSEWHEEL, Event(point, 30, 20'000)));
  EXPECT_FALSE(HandleWheel(*state, WM_MOUSEWHEEL, Event(point, 120, 20'299)));
  EXPECT_TRUE(gPushed.empty());
  EXPECT_TRUE(HandleWheel(*state, WM_MOUSEWHEEL, Event(point, 120, 20'300)));
  EXPECT_EQ(gPushed.size(), 1u);
}

// The same kind of partial delta as above, but marked as the engine's. Were it counted, whole
// notches would pass through until 25300 and the one at 25010 would not be swallowed, so smoothing
// would switch itself off by its own output.
TEST_F(WheelFixture, TheEnginesOwnPartsOfANotchDoNotHoldBackTheNextNotch) {
  MSLLHOOKSTRUCT output = Event(point, 37, 25'000);
  output.flags = LLMHF_INJECTED;
  output.dwExtraInfo = QUORVEL_INJECTED_INPUT_MARKER;
  EXPECT_FALSE(HandleWheel(*state, WM_MOUSEWHEEL, output));
  EXPECT_TRUE(HandleWheel(*state, WM_MOUSEWHEEL, Event(point, 120, 25'010)));
  EXPECT_EQ(gPushed.size(), 1u);
}

// Class names have to match exactly, while program names match in any case. A match on an ancestor
// is enough, so excluding a top-level class covers all panes inside it.
TEST_F(WheelFixture, ExclusionsMatchTheAncestorsClassAndTheProgramInAnyCase) {
  struct Case {
    const char* name;
    std::vector<std::string> programs;
    std::vector<std::string> classes;
    bool smoothed;
  };
  std::string program = Narrow(OwnProgramName());
  std::string shouted = program;
  // Changes ASCII letters only and leaves digits, dots and other bytes alone, so the result is
  // still the same program name to a comparison that ignores case.
  for (char& c : shouted) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  const Case cases[] = {
      {"the top-level window's class", {}, {"QvWheelTop"}, false},
      {"the pane's own class", {}, {"QvWheelPane"}, false},
      {"a class in another case", {}, {"qvwheeltop"}, true},
      {"the program", {program}, {}, false},
      {"the program in capitals", {shouted}, {}, false},
      {"another program", {"other.exe"}, {"OtherClass"}, true},
  };
  DWORD time = 30'000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings chosen;
    chosen.excludedPrograms = c.programs;
    chosen.excludedClasses = c.classes;
    // Sets the hook state up again, so each case is judged by its own lists.
    Use(chosen);
    gPushed.clear();
    EXPECT_EQ(HandleWheel(*state, WM_MOUSEWHEEL, Event(point, 120, time += 1000)), c.smoothed);
    EXPECT_EQ(gPushed.size(), c.smoothed ? 1u : 0u);
  }
}

struct PhysicsSet {
  double distanceScale, smoothingMs, accelerationGain, momentumGain;
  std::size_t pushesBefore;  // how many events had been pushed when they were set
};
std::vector<PhysicsSet> gPhysicsSet;

// Notes how many events had been pushed by the time of the call. That number is what proves the
// order: physics set after the push they belong to would show a count one too high.
void RecordPhysics(double distanceScale, double smoothingMs, double accelerationGain,
                   double momentumGain) {
  gPhysicsSet.push_back(
      PhysicsSet{distanceScale, smoothingMs, accelerationGain, momentumGain, gPushed.size()});
}

// The engine gets a program's own physics before the first event over it is pushed, the global
// ones before the next event over any other program, and no call while they stay the same.
TEST_F(WheelFixture, AProgramsOwnPhysicsAreSetBeforeItsEventsAndTheGlobalOnesAfter) {
  // The rule is written in capitals to show that program rules, like exclusions, match in any
  // case.
  std::string shouted = Narrow(OwnProgramName());
  for (char& c : shouted) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  Settings own;
  own.smoothingMs = 90;
  ProgramSettings rule;
  // Sets two of the values and leaves the others open. An open value falls back to the global one:
  // 90 for smoothingMs, which was changed above, and the default for momentumGain.
  rule.name = shouted;
  rule.distanceScale = 1;
  rule.accelerationGain = 0;
  own.programs = {rule};
  Settings other = own;
  other.programs[0].name = "other.exe";
  // Both sets live until the end of the test, because the hook state is switched between them by
  // pointer.
  const std::unique_ptr<ActiveSettings> forOwn = MakeActiveSettings(own);
  const std::unique_ptr<ActiveSettings> forOther = MakeActiveSettings(other);
  // The record is global and the fixture's SetUp does not clear it, so calls from an earlier test
  // could still be there.
  gPhysicsSet.clear();
  InitHookState(*state, RecordPush, forOwn.get(), RecordPhysics);

  DWORD time = 40'000;
  EXPECT_TRUE(HandleWheel(*state, WM_MOUSEWHEEL, Event(point, 120, time += 1000)));
  EXPECT_TRUE(HandleWheel(*state, WM_MOUSEWHEEL, Event(point, -120, time += 1000)));
  // Two events over the same program cause a single call, made before the first of them.
  ASSERT_EQ(gPhysicsSet.size(), 1u);
  EXPECT_EQ(gPhysicsSet[0].distanceScale, 1.0);
  EXPECT_EQ(gPhysicsSet[0].smoothingMs, 90.0);  // not set by the program: the global value
  EXPECT_EQ(gPhysicsSet[0].accelerationGain, 0.0);
  EXPECT_EQ(gPhysicsSet[0].momentumGain, QUORVEL_MOMENTUM_GAIN_DEFAULT);
  EXPECT_EQ(gPhysicsSet[0].pushesBefore, 0u);

  // The same window, now of a program without a rule (as if another program lay there).
  state->settings = forOther.get();
  EXPECT_TRUE(HandleWheel(*state, WM_MOUSEWHEEL, Event(point, 120, time += 1000)));
  EXPECT_TRUE(HandleWheel(*state, WM_MOUSEWHEEL, Event(point, 120, time += 1000)));
  ASSERT_EQ(gPhysicsSet.size(), 2u);
  EXPECT_EQ(gPhysicsSet[1].distanceScale, QUORVEL_DISTANCE_SCALE_DEFAULT);
  EXPECT_EQ(gPhysicsSet[1].smoothingMs, 90.0);
  EXPECT_EQ(gPhysicsSet[1].accelerationGain, QUORVEL_ACCELERATION_GAIN_DEFAULT);
  // The call came after the program's two events and before the third, so the global values did
  // not touch events already pushed.
  EXPECT_EQ(gPhysicsSet[1].pushesBefore, 2u);
  EXPECT_EQ(gPushed.size(), 4u);

  // An event that passes through sets nothing, and the program's own come back with it.
  state->paused.store(true);
  EXPECT_FALSE(HandleWheel(*state, WM_MOUSEWHEEL, Event(point, 120, time += 1000)));
  state->paused.store(false);
  state->settings = forOwn.get();
  EXPECT_TRUE(HandleWheel(*state, WM_MOUSEWHEEL, Event(point, 120, time += 1000)));
  // Five events were smoothed and one passed through, with three calls in all: the program's
  // values, the global ones and the program's again.
  ASSERT_EQ(gPhysicsSet.size(), 3u);
  EXPECT_EQ(gPhysicsSet[2].distanceScale, 1.0);
  EXPECT_EQ(gPhysicsSet[2].pushesBefore, 4u);
}

// Both settings hold a rule with a distanceScale of its own, so the empty physics record shows
// that a refused event does not touch the engine. In the second case the rule alone would let the
// event be smoothed; the verdict shows that the exclusion list is asked first.
TEST_F(WheelFixture, AProgramThatIsOffPassesThroughAndTheExclusionListWinsOverItsRule) {
  const std::string program = Narrow(OwnProgramName());
  ProgramSettings rule;
  rule.name = program;
  rule.distanceScale = 1;
  Settings off;
  off.programs = {rule};
  off.programs[0].enabled = false;
  Settings excluded;
  excluded.programs = {rule};
  excluded.excludedPrograms = {program};
  const struct {
    const char* name;
    const Settings* settings;
    Verdict verdict;
  } cases[] = {{"enabled = false", &off, Verdict::kProgramDisabled},
               {"also in excluded_programs", &excluded, Verdict::kExcludedProgram}};
  DWORD time = 50'000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings = MakeActiveSettings(*c.settings);
    // The cases share one state and its counters, so they are zeroed for the count of one to come
    // from this case's event alone.
    for (auto& count : state->verdicts) count.store(0);
    gPhysicsSet.clear();
    InitHookState(*state, RecordPush, settings.get(), RecordPhysics);
    EXPECT_FALSE(HandleWheel(*state, WM_MOUSEWHEEL, Event(point, 120, time += 1000)));
    EXPECT_EQ(state->verdicts[static_cast<std::size_t>(c.verdict)].load(), 1u);
    EXPECT_TRUE(gPhysicsSet.empty());
  }
  EXPECT_TRUE(gPushed.empty());
}

// --- Writing the settings file ---------------------------------------------------------------

struct SettingsWrite : TestFolder {
  // Takes UTF-8, so the tests can put non-ASCII names into plain string literals.
  std::wstring Path(const std::string& name) const { return Widen(Utf8Path(name)); }

  // Binary mode keeps the line ends as they are on disk, so tests can compare files byte for byte.
  // A missing file reads as an empty string; where absence is what matters, the tests ask
  // GetFileAttributesW.
  static std::string Read(const std::wstring& path) {
    std::ifstream file(std::filesystem::path(path), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  }

  static void Put(const std::wstring& path, const std::string& text) {
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // and no longer held when the next call opens it.
    std::ofstream(std::filesystem::path(path), std::ios::binary) << text;
  }

  static Settings Load(const std::wstring& path) {
    const SettingsResult r = LoadSettingsFile(Narrow(path));
    EXPECT_TRUE(r.settings.has_value()) << r.error->Describe();
    // After a failed load the defaults are returned, so the caller's comparison still runs and the
    // error text has already been reported.
    return r.settings.value_or(Settings{});
  }

  // The names in the folder of `path` other than the file and its .bak: no temporary file may
  // be left behind.
  static std::vector<std::wstring> Leftovers(const std::wstring& path) {
    const std::filesystem::path file(path);
    std::vector<std::wstring> left;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
      const std::wstring name = entry.path().filename().wstring();
      if (name != file.filename().wstring() && name != file.filename().wstring() + L".bak") {
        left.push_back(name);
      }
    }
    return left;
  }
};

// Values that are easy to lose on the way to disk and back: a program name with a non-ASCII letter
// in UTF-8, and a program rule that sets one value and must leave the others unset when loaded
// again.
Settings Tuned() {
  Settings s;
  s.smoothingMs = 120;
  s.excludedPrograms = {"game.exe", "caf\xC3\xA9.exe"};
  ProgramSettings excel;
  excel.name = "excel.exe";
  excel.distanceScale = 3;
  s.programs = {excel};
  return s;
}

TEST_F(SettingsWrite, IntoAFreshFolderTheFileAndItsFoldersAreCreated) {
  // Two folder levels are missing, and the first has a space and accented letters in its name.
  const std::wstring path = Path("Quorvel \xC3\xA9t\xC3\xA9\\deeper\\quorvel-host.toml");
  std::string error;
  ASSERT_TRUE(WriteSettingsFile(path, Tuned(), error)) << error;
  EXPECT_EQ(Load(path), Tuned());
  const std::string text = Read(path);
  // Searching backwards from position 0 can match at the very start only, so this tests that the
  // file begins with the header.
  EXPECT_EQ(text.rfind("# quorvel-host settings.", 0), 0u);
  EXPECT_NE(text.find("smoothing_ms = 120\r\n"), std::string::npos);  // Windows line ends
  // There was no earlier text to keep, so no backup may appear.
  EXPECT_EQ(GetFileAttributesW((path + L".bak").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(Leftovers(path).empty());
}

TEST_F(SettingsWrite, OverAnExistingFileThePreviousTextIsKeptAsBak) {
  const std::wstring path = Path("quorvel-host.toml");
  // Has a comment and bare line feeds, neither of which a rewrite from the loaded settings would
  // reproduce. The backup must therefore be a copy of the old file and not a newly written one.
  const std::string mine = "# my own notes\n[physics]\nsmoothing_ms = 90\n";
  Put(path, mine);
  std::string error;
  ASSERT_TRUE(WriteSettingsFile(path, Tuned(), error)) << error;
  EXPECT_EQ(Load(path), Tuned());
  EXPECT_EQ(Read(path + L".bak"), mine);

  // The next write keeps the one before it.
  const std::string first = Read(path);
  ASSERT_TRUE(WriteSettingsFile(path, Settings{}, error)) << error;
  EXPECT_EQ(Load(path), Settings{});
  // One backup level only: the user's notes from the first step are now gone, and the .bak holds
  // the text of the save just before.
  EXPECT_EQ(Read(path + L".bak"), first);
  EXPECT_TRUE(Leftovers(path).empty());
}

TEST_F(SettingsWrite, FailuresSayWhyAndLeaveTheFileAsItWas) {
  Put(Path("blocker"), "a file, not a folder");
  const std::wstring existing = Path("quorvel-host.toml");
  Put(existing, "[physics]\nsmoothing_ms = 90\n");
  Settings outOfLimits;
  outOfLimits.smoothingMs = 5;
  // A folder whose name looks like that of a settings file, for the case where the target itself
  // is in the way.
  std::filesystem::create_directories(std::filesystem::path(Path("folder.toml")));
  struct Case {
    const char* name;
    std::wstring path;
    Settings settings;
    std::string says;  // what the message holds
  };
  // The first two messages name the folder that stops the save, blocker and not blocker\sub, so
  // that the user knows what to move. In the second, the | is a character that Windows does not
  // allow in names, and the test leaves the system's own reason open.
  const Case cases[] = {
      {"a folder that cannot be created: a file is in the way",
       Path("blocker\\sub\\quorvel-host.toml"), Tuned(),
       "cannot create the folder " + Utf8Path("blocker") + ": there is a file of that name"},
      {"a folder the system refuses to make", Path("bad|name\\quorvel-host.toml"), Tuned(),
       "cannot create the folder " + Utf8Path("bad|name") + ": "},
      {"the path is a folder", Path("folder.toml"), Tuned(), "it is a folder"},
      {"a value outside its limits", existing, outOfLimits,
       "the settings are not valid, so " + Narrow(existing) +
           " is left as it is: smoothing_ms is 5, expected a number from 10 to 400"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(WriteSettingsFile(c.path, c.settings, error));
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
  // The last case aimed at this file. Its settings were refused before anything was written, so
  // there is neither a changed file nor a backup.
  EXPECT_EQ(Read(existing), "[physics]\nsmoothing_ms = 90\n");
  EXPECT_EQ(GetFileAttributesW((existing + L".bak").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesW(Path("bad|name").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(SettingsWrite, AProgramIsAddedToTheExclusionsWithEveryOtherValueKept) {
  const std::wstring path = Path("quorvel-host.toml");
  Put(path,
      "[physics]\nsmoothing_ms = 90\n[pass_through]\nexcluded_programs = ['a.exe']\n"
      "[[program]]\nname = 'excel.exe'\nenabled = false\n");
  std::string error;
  ASSERT_TRUE(AddExcludedProgram(path, "Game.exe", error)) << error;
  // The backup is the file as it was before the addition, so the expected settings come from there
  // and any value lost on the way shows as a difference.
  Settings expected = Load(path + L".bak");
  expected.excludedPrograms.push_back("Game.exe");
  EXPECT_EQ(Load(path), expected);

  // Already there, in another case: nothing is written.
  const std::string before = Read(path);
  ASSERT_TRUE(WriteSettingsFile(path, Load(path), error)) << error;  // the .bak now holds it too
  ASSERT_TRUE(AddExcludedProgram(path, "GAME.EXE", error)) << error;
  // The spelling that was there first stays, and success is reported although nothing had to be
  // done.
  EXPECT_EQ(Load(path).excludedPrograms, (std::vector<std::string>{"a.exe", "Game.exe"}));
  EXPECT_EQ(Read(path), before);

  // No file: the defaults with that one program.
  const std::wstring fresh = Path("new\\quorvel-host.toml");
  ASSERT_TRUE(AddExcludedProgram(fresh, "game.exe", error)) << error;
  Settings one;
  one.excludedPrograms = {"game.exe"};
  EXPECT_EQ(Load(fresh), one);
}

TEST_F(SettingsWrite, AnInvalidFileInForceIsNeverOverwritten) {
  const std::wstring path = Path("quorvel-host.toml");
  const std::string invalid = "[physics]\nsmoothing_ms = 5\n";
  Put(path, invalid);
  std::string error;
  EXPECT_FALSE(AddExcludedProgram(path, "game.exe", error));
  // The position is line and column, both counted from 1: in the second line, smoothing_ms takes
  // 12 columns and the space, equals sign and space three more, which puts the 5 in column 16.
  EXPECT_EQ(error, "the settings file is not valid, so it is left as it is: " + Narrow(path) +
                       ":2:16: smoothing_ms is 5, expected a number from 10 to 400");
  EXPECT_EQ(Read(path), invalid);
  EXPECT_EQ(GetFileAttributesW((path + L".bak").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(Leftovers(path).empty());

  // A bad name is refused too, before the file is touched.
  Put(path, "");
  // Exclusions compare bare program names, so an entry with a folder could not match and is
  // refused with a reason the user can act on.
  EXPECT_FALSE(AddExcludedProgram(path, "C:\\Games\\game.exe", error));
  EXPECT_NE(error.find("without its folder"), std::string::npos) << error;
  EXPECT_EQ(Read(path), "");
}

// A file held open by another program, for as long as the holder lives.
struct Held {
  HANDLE handle = INVALID_HANDLE_VALUE;
  // The file must already exist. What `share` leaves out is denied to every other open until the
  // holder is destroyed: 0 denies all of it, and leaving out FILE_SHARE_DELETE stops others from
  // deleting or replacing the file.
  Held(const std::wstring& path, DWORD share) {
    handle = CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  // A copy would close the same handle twice.
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};

TEST_F(SettingsWrite, AFailedSaveKeepsTheFileAndItsLastBackup) {
  const std::wstring path = Path("quorvel-host.toml");
  const std::string current = "[physics]\nsmoothing_ms = 90\n";
  const std::string backup = "[physics]\nsmoothing_ms = 95\n";
  struct Case {
    const char* name;
    // A suffix added to the settings path, so "" stands for the settings file itself.
    const wchar_t* held;  // the file another program holds open ("" for none)
    DWORD share;          // what that program lets others do with it
    bool saved;
    std::string says;  // for a failed save: what its message holds
  };
  // The order of importance behind the cases: the current file comes first, then its backup. When
  // the old text cannot be read for a backup, the save is given up. When only the backup cannot be
  // replaced, the save goes through and the older backup stays.
  const Case cases[] = {
      {"the file held open without leave to replace it", L"", FILE_SHARE_READ | FILE_SHARE_WRITE,
       false, "cannot replace " + Narrow(path) + " with the new text: "},
      {"the file held open without leave to read it", L"", 0, false,
       "cannot copy " + Narrow(path) + " to keep it as " + Narrow(path) +
           ".bak, so it is left "
           "as it is: "},
      {"the backup held open without leave to replace it", L".bak",
       FILE_SHARE_READ | FILE_SHARE_WRITE, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files are written anew for each case, because a case may have replaced the settings
    // file.
    Put(path, current);
    Put(path + L".bak", backup);
    std::string error;
    bool saved = false;
    {
      // The holder lives in this block only. With a share of 0 it would also keep out the test's
      // own reads below.
      const Held held(path + c.held, c.share);
      ASSERT_NE(held.handle, INVALID_HANDLE_VALUE) << "error " << GetLastError();
      saved = WriteSettingsFile(path, Tuned(), error);
    }
    EXPECT_EQ(saved, c.saved) << error;
    if (!c.saved) {
      EXPECT_NE(error.find(c.says), std::string::npos) << error;
      EXPECT_EQ(Read(path), current);
    } else {
      EXPECT_EQ(Load(path), Tuned());
    }
    EXPECT_EQ(Read(path + L".bak"), backup) << "the last backup was not kept";
    EXPECT_TRUE(Leftovers(path).empty());
  }

  // Nothing in the way: the file saved, and the backup is the whole file it replaced.
  Put(path, current);
  std::string error;
  ASSERT_TRUE(WriteSettingsFile(path, Tuned(), error)) << error;
  // With no holder in the way the same save does replace the backup, so the kept backups above
  // come from the held files.
  EXPECT_EQ(Read(path + L".bak"), current);
  EXPECT_TRUE(Leftovers(path).empty());
}

// For command lines, where a path with spaces would otherwise split into several arguments.
// Windows paths cannot contain a quotation mark, so none needs escaping.
std::wstring Quoted(const std::wstring& text) {
  return L"\"" + text + L"\"";
}

// The creation time of a process, as its temporary files name it.
ULONGLONG StartOf(HANDLE process) {
  // GetProcessTimes wants all four records, though only the first is used. Its two halves join
  // into one 64-bit count of 100 ns units.
  FILETIME created{}, exited{}, kernel{}, user{};
  EXPECT_NE(GetProcessTimes(process, &created, &exited, &kernel, &user), 0);
  return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

std::wstring Hex16(ULONGLONG value) {
  // Sixteen digits, zero-padded, and the terminating null.
  wchar_t digits[17] = {};
  swprintf(digits, 17, L"%016llx", value);
  return digits;
}

bool SetWriteTime(const std::wstring& path, ULONGLONG time) {
  const HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  // The first cast keeps the low 32 bits and the shift brings down the high ones, the reverse of
  // how StartOf joins them.
  const FILETIME stamp{static_cast<DWORD>(time), static_cast<DWORD>(time >> 32)};
  const bool set = SetFileTime(file, nullptr, nullptr, &stamp) != 0;
  CloseHandle(file);
  return set;
}

TEST_F(SettingsWrite, TheNextSaveRemovesWhatWritersThatNoLongerRunLeftBehind) {
  // A writer that has ended: a process of this program, started suspended and ended at once.
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION ended{};
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  // CreateProcessW may write into its command line, so it gets a string it can change and not a
  // literal.
  std::wstring commandLine = L"\"" + std::wstring(self) + L"\"";
  ASSERT_NE(CreateProcessW(self, commandLine.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                           nullptr, nullptr, &startup, &ended),
            0);
  // The id alone does not identify a writer, since Windows gives ids out again; together with the
  // creation time it does. The name is built while the process handle is still open, as StartOf
  // needs it.
  const std::wstring endedWriter =
      std::to_wstring(ended.dwProcessId) + L"-" + Hex16(StartOf(ended.hProcess));
  TerminateProcess(ended.hProcess, 0);
  // TerminateProcess returns before the process is gone. Closing both handles afterwards matters
  // too, because a process object lives on while a handle to it is open.
  WaitForSingleObject(ended.hProcess, 10000);
  CloseHandle(ended.hThread);
  CloseHandle(ended.hProcess);

  const std::wstring own = std::to_wstring(GetCurrentProcessId());
  const ULONGLONG ownStart = StartOf(GetCurrentProcess());
  const std::wstring path = Path("quorvel-host.toml");
  const std::wstring file = L"quorvel-host.toml";
  struct Case {
    const char* what;
    std::wstring name;
    bool stays;
    ULONGLONG writtenAt = 0;  // when set, the file's last write time
  };
  // Names come in two forms, id-start-number and the older id-number. With a start time, one that
  // differs by as little as 100 ns from the running process's marks another, dead writer. Without
  // one, the file's write time decides: one second (10'000'000 units) before this process began
  // means that the id belonged to someone else. Names in neither form, and those for other.toml,
  // are not this save's to remove.
  const Case cases[] = {
      {"a writer that has ended", file + L"." + endedWriter + L"-0.tmp", false},
      {"an earlier process with this one's id",
       file + L"." + own + L"-" + Hex16(ownStart - 1) + L"-3.tmp", false},
      {"an earlier version's writer whose id is now this process's, written before it began",
       file + L"." + own + L"-0.tmp", false, ownStart - 10'000'000},
      {"a writer that runs (this process)",
       file + L"." + own + L"-" + Hex16(ownStart) + L"-4000000000.tmp", true},
      {"an earlier version's writer that may run (this process, written since it began)",
       file + L"." + own + L"-1.tmp", true},
      {"not a writer's name", file + L".notes.tmp", true},
      {"not a writer's name either", file + L"." + own + L"-zz-1.tmp", true},
      {"another file's leftover", L"other.toml." + endedWriter + L"-0.tmp", true},
  };
  for (const Case& c : cases) {
    Put(Path(Narrow(c.name)), "left behind");
    if (c.writtenAt != 0) {
      ASSERT_TRUE(SetWriteTime(Path(Narrow(c.name)), c.writtenAt));
    }
  }
  // A dead writer's leftover that another program holds open cannot go; the save works
  // around it.
  const std::wstring stuck = file + L"." + endedWriter + L"-1.tmp";
  Put(Path(Narrow(stuck)), "held");
  // Shares reading and writing but not deleting, so the attempt to remove the file is refused.
  const Held held(Path(Narrow(stuck)), FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_NE(held.handle, INVALID_HANDLE_VALUE);

  std::string error;
  ASSERT_TRUE(WriteSettingsFile(path, Tuned(), error)) << error;
  EXPECT_EQ(Load(path), Tuned());
  // Compared in both directions: a leftover that stays clutters the folder, while removing a file
  // of a running writer would break that writer's save.
  for (const Case& c : cases) {
    EXPECT_EQ(GetFileAttributesW(Path(Narrow(c.name)).c_str()) != INVALID_FILE_ATTRIBUTES, c.stays)
        << c.what << ": " << Narrow(c.name) << (c.stays ? " was removed" : " is still there");
  }
}

// Writers killed at many points of their saves: the file and its backup are each always one
// whole version, and the next save leaves no temporary file of theirs behind.
TEST_F(SettingsWrite, AWriterKilledDuringItsSavesLeavesWholeFilesAndTheNextSaveTidiesUp) {
  // The two whole texts are found by saving each version into a folder of its own, so the test
  // does not need to know the format.
  const Settings versions[2] = {WriterVersion(0), WriterVersion(1)};
  std::string texts[2];
  for (int v = 0; v < 2; ++v) {
    const std::wstring scratch = Path("version" + std::to_string(v) + "\\quorvel-host.toml");
    std::string error;
    ASSERT_TRUE(WriteSettingsFile(scratch, versions[v], error)) << error;
    texts[v] = Read(scratch);
  }
  const auto isAVersion = [&texts](const std::string& text) {
    return text == texts[0] || text == texts[1];
  };

  const std::wstring folder = Path("killed");
  const std::wstring path = folder + L"\\quorvel-host.toml";
  std::string error;
  // Puts a whole version in place before the first kill. A writer stopped before its first save
  // would otherwise leave no file, which reads as an empty text and matches neither version.
  ASSERT_TRUE(WriteSettingsFile(path, versions[0], error)) << error;
  // The process id in the name keeps test programs that run at the same time from signalling each
  // other's event.
  const std::wstring eventName =
      L"Local\\QuorvelSettingsWriter." + std::to_wstring(GetCurrentProcessId());
  // A manual-reset event that starts unset. It stays set once the writer has signalled, so each
  // round has to reset it before starting the next writer.
  const HANDLE saving = CreateEventW(nullptr, TRUE, FALSE, eventName.c_str());
  ASSERT_NE(saving, nullptr);
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::wstring writerProgram =
      std::filesystem::path(self).replace_filename(L"quorvel_settings_writer.exe").wstring();
  // Kills from the first moments of the writer's loop on, a millisecond further each time.
  for (DWORD delayMs = 0; delayMs < 30; ++delayMs) {
    SCOPED_TRACE("killed " + std::to_string(delayMs) + " ms into its saves");
    ResetEvent(saving);
    std::wstring commandLine = Quoted(writerProgram) + L" " + Quoted(path) + L" " + eventName;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION writer{};
    ASSERT_NE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             nullptr, &startup, &writer),
              0)
        << "error " << GetLastError();
    // The process handle is in the wait as well, so a writer that ends early is noticed at once
    // and not after the full 20 seconds. The result is WAIT_OBJECT_0 only when the event was
    // signalled.
    const HANDLE waits[] = {saving, writer.hProcess};
    const bool started = WaitForMultipleObjects(2, waits, FALSE, 20000) == WAIT_OBJECT_0;
    if (started) Sleep(delayMs);
    // Done whether or not the writer got started, and before the assertion, so that no writer
    // keeps saving into the folder after the test has returned.
    TerminateProcess(writer.hProcess, 1);
    // The files are read only after the process has really ended; until then it could still hold
    // or change them.
    WaitForSingleObject(writer.hProcess, 10000);
    CloseHandle(writer.hThread);
    CloseHandle(writer.hProcess);
    ASSERT_TRUE(started) << "the writer did not start saving";
    EXPECT_TRUE(isAVersion(Read(path))) << "the file is not one whole version";
    // A writer killed before its first save was complete may leave no backup yet, which is
    // allowed. A partly written one is not.
    if (GetFileAttributesW((path + L".bak").c_str()) != INVALID_FILE_ATTRIBUTES) {
      EXPECT_TRUE(isAVersion(Read(path + L".bak"))) << "the backup is not one whole version";
    }
  }
  CloseHandle(saving);

  ASSERT_TRUE(WriteSettingsFile(path, versions[1], error)) << error;
  EXPECT_EQ(Read(path), texts[1]);
  EXPECT_TRUE(isAVersion(Read(path + L".bak")));
  // The writers are all dead by now, so this one save has to clear whatever temporary files their
  // thirty kills left.
  EXPECT_EQ(Leftovers(path), std::vector<std::wstring>{});
}

// --- The settings watch ------------------------------------------------------------------------

struct WatchFixture : TestFolder {
  std::wstring folder;
  SettingsPlaces places;
  SettingsWatch watch;

  void SetUp() override {
    TestFolder::SetUp();
    // A failed ASSERT in the base SetUp returns from that function only, so without this check the
    // test would go on without a folder.
    if (HasFatalFailure()) return;
    folder = folder_.wstring();
    places.appDataPath = folder + L"\\app.toml";
    places.programPath = folder + L"\\program.toml";
    // The starting point is a folder with neither file in it, so whatever appears later counts as
    // a change.
    MarkSettingsRead(watch, places);
  }
  static void Write(const std::wstring& path, const std::string& text) {
    std::ofstream file(Narrow(path), std::ios::binary | std::ios::trunc);
    file << text;
  }
};

TEST_F(WatchFixture, AChangeCountsOnceItHoldsForASecondPoll) {
  struct Step {
    const char* name;
    // A plain function pointer, which lambdas without captures convert to; that is why the fixture
    // is passed as an argument.
    void (*act)(WatchFixture&);
    WatchStep expected;
  };
  auto none = [](WatchFixture&) {};
  // The steps build on each other, one poll each. After "bb" the poll sees a new state and waits;
  // "bbb" is new again, so the wait starts over; only the poll that finds "bbb" unchanged reports
  // it, once for both edits. The texts grow with each edit, so their sizes differ even if two
  // write times are equal. A removal waits for a second poll in the same way.
  const Step steps[] = {
      {"nothing there", none, WatchStep::kNothing},
      {"program file appears", [](WatchFixture& f) { Write(f.places.programPath, "a"); },
       WatchStep::kNothing},
      {"it holds", none, WatchStep::kChanged},
      {"and stays", none, WatchStep::kNothing},
      {"app-data file appears", [](WatchFixture& f) { Write(f.places.appDataPath, "b"); },
       WatchStep::kNothing},
      {"it holds and wins", none, WatchStep::kChanged},
      {"edited", [](WatchFixture& f) { Write(f.places.appDataPath, "bb"); }, WatchStep::kNothing},
      {"edited again before the next poll",
       [](WatchFixture& f) { Write(f.places.appDataPath, "bbb"); }, WatchStep::kNothing},
      {"the last edit holds", none, WatchStep::kChanged},
      {"app-data file removed", [](WatchFixture& f) { DeleteFileW(f.places.appDataPath.c_str()); },
       WatchStep::kNothing},
      {"back to the program file", none, WatchStep::kChanged},
      {"program file removed too",
       [](WatchFixture& f) { DeleteFileW(f.places.programPath.c_str()); }, WatchStep::kNothing},
      {"none left", none, WatchStep::kChanged},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act(*this);
    EXPECT_EQ(PollSettings(watch, places), step.expected);
  }
}

TEST_F(WatchFixture, TheFileInForceFollowsTheLookupOrder) {
  // With no file in either place the answer is empty, which is no error: the defaults apply then.
  EXPECT_EQ(SettingsFileInForce(places), L"");
  Write(places.programPath, "x");
  EXPECT_EQ(SettingsFileInForce(places), places.programPath);
  Write(places.appDataPath, "x");
  EXPECT_EQ(SettingsFileInForce(places), places.appDataPath);
  // An explicit file is the one in force, even while it does not exist.
  places.explicitPath = folder + L"\\explicit.toml";
  // Falling back to another file when the named one is missing would hide a mistyped path from the
  // user.
  EXPECT_EQ(SettingsFileInForce(places), places.explicitPath);
}

// --- Reading the settings file -----------------------------------------------------------------

using SettingsRead = TestFolder;

// An editor may hold the file open while the host reads it: the host's read shares the file
// for writing and deleting, so only a holder that shares no reading keeps it out (unreadable,
// not missing).
TEST_F(SettingsRead, AFileHeldOpenElsewhereIsReadUnlessItsHolderSharesNoReading) {
  struct Case {
    const char* name;
    DWORD access;  // the holder's
    DWORD share;   // what the holder lets others do
    bool read;
  };
  // Sharing works both ways: the reader must allow the access the holder already has, and the
  // holder must allow reading. The first two cases would fail if the host's read did not share
  // writing and deleting; the third fails whatever the host does.
  const Case cases[] = {
      {"held for writing", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
      {"held for writing and deleting", GENERIC_WRITE | DELETE,
       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true},
      {"held with no sharing", GENERIC_WRITE, 0, false},
  };
  const std::wstring path = (folder_ / L"held.toml").wstring();
  {
    // In a block of its own, so the stream is closed before the first holder opens the file.
    std::ofstream file(folder_ / L"held.toml", std::ios::binary);
    file << "[physics]\ndistance_scale = 13\n";
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HANDLE holder = CreateFileW(path.c_str(), c.access, c.share, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE) << "error " << GetLastError();
    const SettingsResult r = LoadSettingsFile(std::filesystem::path(path), "held.toml");
    // Closed before the checks, since a failed ASSERT returns from the test and would leave the
    // file held.
    CloseHandle(holder);
    if (c.read) {
      ASSERT_TRUE(r.settings.has_value()) << r.error->Describe();
      EXPECT_EQ(r.settings->distanceScale, 13.0);
    } else {
      ASSERT_TRUE(r.error.has_value());
      EXPECT_EQ(r.error->fault, SettingsFault::kUnreadable);
      // Error 32 is Windows' sharing violation. The message uses the short name given as the
      // second argument, not the full path.
      EXPECT_EQ(r.error->Describe(), "held.toml: cannot be read: error 32");
    }
  }
}

// --- Starting with Windows -----------------------------------------------------------------------

std::wstring RunEntry() {
  wchar_t value[512] = {};
  DWORD size = sizeof(value);
  if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                   L"Quorvel", RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS) {
    return L"(none)";
  }
  return value;
}

// Puts back the entry a real installation may have had (on Windows the test runs on the user's
// own registry).
// --- The tray ----------------------------------------------------------------------------------

// The shell can lose the icon without a TaskbarCreated (or before it comes): the next update of
// the tip finds NIM_MODIFY refused and adds the icon again.
TEST(Tray, AnIconTheShellLostIsAddedAgainOnTheNextUpdate) {
  Windows windows;
  const HWND window = windows.Make(L"QuorvelTrayTest", nullptr, 0, 0, 10, 10, 0, false);
  ASSERT_NE(window, nullptr);
  Tray tray;
  ASSERT_TRUE(AddTray(tray, window, false));
  // The shell knows an icon by its window and id, so this record reaches the tray's own icon. With
  // no flags set, NIM_MODIFY changes nothing and only tells whether the icon exists.
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window;
  data.uID = kTrayIconId;
  ASSERT_NE(Shell_NotifyIconW(NIM_DELETE, &data), 0);  // gone behind the tray's back
  // Shows that the probe fails for a missing icon, which gives its success after the update a
  // meaning.
  ASSERT_EQ(Shell_NotifyIconW(NIM_MODIFY, &data), 0);

  UpdateTray(tray, true);

  EXPECT_TRUE(tray.added);
  EXPECT_NE(Shell_NotifyIconW(NIM_MODIFY, &data), 0) << "the icon was not added again";
  RemoveTray(tray);
  // RemoveTray must take away the icon that was added again, not just the one from AddTray.
  EXPECT_EQ(Shell_NotifyIconW(NIM_MODIFY, &data), 0);
}

struct RunEntryKept {
  // Read when the object is made, so it has to be made before the test changes the entry. The
  // destructor then writes this text back, or removes the entry when there was none.
  std::wstring saved = RunEntry();
  ~RunEntryKept() {
    std::string error;
    SetStartWithWindows(saved != L"(none)", saved, error);
  }
};

TEST(StartWithWindows, AddsAndRemovesTheRunEntry) {
  // Declared first, so the entry is put back even when an ASSERT below ends the test early.
  const RunEntryKept kept;
  // The quotes are part of the stored value; without them Windows could take the path to end at
  // the space in "Program Files".
  const std::wstring command = L"\"C:\\Program Files\\Quorvel\\quorvel-host.exe\"";
  std::string error;
  ASSERT_TRUE(SetStartWithWindows(true, command, error)) << error;
  EXPECT_EQ(RunEntry(), command);
  ASSERT_TRUE(SetStartWithWindows(false, command, error)) << error;
  EXPECT_EQ(RunEntry(), L"(none)");
  // Removing what is not there is no error.
  EXPECT_TRUE(SetStartWithWindows(false, command, error)) << error;
}

}  // namespace
}  // namespace quorvel::host
