// The hook's decision: which wheel events are smoothed and which pass through unchanged.
#include "host/passthrough.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::host {
namespace {

// Wraps SetName so that a name can be built inside an initialiser, as the tables below need. Text
// longer than kNameCapacity is cut.
ShortName Name(std::wstring_view text) {
  ShortName name;
  SetName(name, text);
  return name;
}

// An ordinary target: a text box inside an editor's main window, in a reachable process.
TargetFacts EditorTarget() {
  // Fields not set here keep their defaults, and the "ordinary notch" case relies on those
  // defaults leading to kSmooth.
  TargetFacts target;
  SetName(target.className, L"Edit");
  // Index 0 is the nearest ancestor and higher indexes lie further out; the program rules further
  // down depend on this order.
  SetName(target.ancestorClasses[0], L"EditorPane");
  SetName(target.ancestorClasses[1], L"EditorMain");
  // Only entries below this count take part in a decision. Cases that write to index 2 use that to
  // place a name just outside the range.
  target.ancestorCount = 2;
  SetName(target.programName, L"editor.exe");
  return target;
}

// A delta of 120 is one whole wheel notch on Windows, so the default event is not a partial step.
WheelInput Notch(std::int32_t delta = 120) {
  WheelInput event;
  event.delta = delta;
  event.x = 400;
  event.y = 300;
  // Large enough that the history cases can subtract up to 300 ms without wrapping below zero.
  event.timeMs = 10'000;
  return event;
}

// What a case changes from the ordinary smoothed event.
struct Case {
  const char* name;
  // Edits the prepared input, target and settings in place. It runs after they are linked
  // together, so it may also set the input's target to null.
  void (*change)(DecisionInput&, TargetFacts&, PassThroughSettings&);
  Verdict expected;
};

// PassThroughSettings takes pointers and counts, not copies, so these lists live at namespace
// scope and outlast each decision that reads them.
const std::vector<ShortName> kPrograms = {Name(L"game.exe"), Name(L"paint.exe")};
// EditorPane is also the nearest ancestor class of EditorTarget. Applying these lists to an
// otherwise unchanged target therefore already gives kExcludedClass.
const std::vector<ShortName> kClasses = {Name(L"EditorPane"), Name(L"Chrome_WidgetWin_1")};

// Turns on both lists at once. A case that needs to test program names alone sets
// excludedClassCount back to 0 afterwards.
void Excluding(PassThroughSettings& settings) {
  settings.excludedPrograms = kPrograms.data();
  settings.excludedProgramCount = kPrograms.size();
  settings.excludedClasses = kClasses.data();
  settings.excludedClassCount = kClasses.size();
}

// Each row starts from the ordinary smoothed event and changes only what it names. Rows that meet
// several conditions at once fix the order of the rules, since the verdict shows which one was
// applied first.
const Case kCases[] = {
    {"ordinary notch", [](DecisionInput&, TargetFacts&, PassThroughSettings&) {}, Verdict::kSmooth},
    {"notch down",
     [](DecisionInput& in, TargetFacts&, PassThroughSettings&) { in.event.delta = -120; },
     Verdict::kSmooth},
    {"three notches at once",
     [](DecisionInput& in, TargetFacts&, PassThroughSettings&) { in.event.delta = 360; },
     Verdict::kSmooth},
    {"horizontal wheel",
     [](DecisionInput& in, TargetFacts&, PassThroughSettings&) { in.event.horizontal = true; },
     Verdict::kSmooth},
    {"injected by another program, without the marker",
     [](DecisionInput& in, TargetFacts&, PassThroughSettings&) {
       in.event.injected = true;
       // An extraInfo other than the marker leaves the event an ordinary one, even though it is
       // injected.
       in.event.extraInfo = 0x1234;
     },
     Verdict::kSmooth},
    {"marker without the injected flag is a plain event",
     [](DecisionInput& in, TargetFacts&, PassThroughSettings&) {
       // The marker counts only together with the injected flag, so here the event is treated like
       // any other wheel input.
       in.event.extraInfo = QUORVEL_INJECTED_INPUT_MARKER;
     },
     Verdict::kSmooth},
    {"the engine's own output",
     [](DecisionInput& in, TargetFacts&, PassThroughSettings&) {
       in.event.injected = true;
       in.event.extraInfo = QUORVEL_INJECTED_INPUT_MARKER;
     },
     Verdict::kEngineOutput},
    {"the engine's own output while paused, with Ctrl, over nothing",
     [](DecisionInput& in, TargetFacts&, PassThroughSettings&) {
       in.event.injected = true;
       in.event.extraInfo = QUORVEL_INJECTED_INPUT_MARKER;
       in.paused = true;
       in.event.ctrlDown = true;
       // Paused, Ctrl held and no target would each give another verdict, so this row shows that
       // the engine's own output is recognised before all three.
       in.target = nullptr;
     },
     Verdict::kEngineOutput},
    {"paused", [](DecisionInput& in, TargetFacts&, PassThroughSettings&) { in.paused = true; },
     Verdict::kPaused},
    {"remote session",
     [](DecisionInput& in, TargetFacts&, PassThroughSettings&) { in.system.remoteSession = true; },
     Verdict::kRemoteSession},
    {"remote session, rule off",
     [](DecisionInput& in, TargetFacts&, PassThroughSettings& s) {
       in.system.remoteSession = true;
       s.remoteSession = false;
     },
     Verdict::kSmooth},
    {"remote session over no window, with Ctrl: the session's rule first",
     [](DecisionInput& in, TargetFacts&, PassThroughSettings&) {
       in.system.remoteSession = true;
       in.event.ctrlDown = true;
       // Three rules could apply here and the remote session must win, which places it before both
       // the missing target and the Ctrl check.
       in.target = nullptr;
     },
     Verdict::kRemoteSession},
    {"remote session while paused: paused",
     [](DecisionInput& in, TargetFacts&, PassThroughSettings&) {
       in.system.remoteSession = true;
       // The pause is checked before the remote session, so the verdict reports the pause.
       in.paused = true;
     },
     Verdict::kPaused},
    {"animations off",
     [](DecisionInput& in, TargetFacts&, PassThroughSettings&) { in.system.animationsOff = true; },
     Verdict::kReducedMotion},
    {"animations off, rule off",
     [](DecisionInput& in, TargetFacts&, PassThroughSettings& s) {
       in.system.animationsOff = true;
       s.reducedMotion = false;
     },
     Verdict::kSmooth},
    {"animations off in a remote session: the remote rule",
     [](DecisionInput& in, TargetFacts&, PassThroughSettings&) {
       in.system.animationsOff = true;
       // Both system states are set, and the remote session is reported because its rule comes
       // before the one for animations.
       in.system.remoteSession = true;
     },
     Verdict::kRemoteSession},
    {"animations off in a remote session, remote rule off",
     [](DecisionInput& in, TargetFacts&, PassThroughSettings& s) {
       in.system.animationsOff = true;
       in.system.remoteSession = true;
       // Turning the remote rule off does not end the decision; it falls through to the animations
       // rule, which is still on.
       s.remoteSession = false;
     },
     Verdict::kReducedMotion},
    {"the engine's own output with animations off",
     [](DecisionInput& in, TargetFacts&, PassThroughSettings&) {
       in.event.injected = true;
       in.event.extraInfo = QUORVEL_INJECTED_INPUT_MARKER;
       in.system.animationsOff = true;
     },
     Verdict::kEngineOutput},
    {"no window under the cursor",
     [](DecisionInput& in, TargetFacts&, PassThroughSettings&) { in.target = nullptr; },
     Verdict::kNoTarget},
    {"delta 0", [](DecisionInput& in, TargetFacts&, PassThroughSettings&) { in.event.delta = 0; },
     Verdict::kZeroDelta},
    {"delta 0 with the high-resolution rule off",
     [](DecisionInput& in, TargetFacts&, PassThroughSettings& s) {
       in.event.delta = 0;
       // A zero delta has its own verdict, separate from high resolution, so switching that rule
       // off does not make the event smoothed.
       s.highResolution = false;
     },
     Verdict::kZeroDelta},
    {"Ctrl held",
     [](DecisionInput& in, TargetFacts&, PassThroughSettings&) { in.event.ctrlDown = true; },
     Verdict::kCtrlHeld},
    {"Ctrl held, rule off",
     [](DecisionInput& in, TargetFacts&, PassThroughSettings& s) {
       in.event.ctrlDown = true;
       s.ctrlWheel = false;
     },
     Verdict::kSmooth},
    {"delta 30", [](DecisionInput& in, TargetFacts&, PassThroughSettings&) { in.event.delta = 30; },
     Verdict::kHighResolution},
    {"delta -1", [](DecisionInput& in, TargetFacts&, PassThroughSettings&) { in.event.delta = -1; },
     Verdict::kHighResolution},
    {"delta 121",
     [](DecisionInput& in, TargetFacts&, PassThroughSettings&) { in.event.delta = 121; },
     Verdict::kHighResolution},
    {"delta 30, rule off",
     [](DecisionInput& in, TargetFacts&, PassThroughSettings& s) {
       in.event.delta = 30;
       s.highResolution = false;
     },
     Verdict::kSmooth},
    {"whole notch 299 ms after a partial one",
     [](DecisionInput& in, TargetFacts&, PassThroughSettings&) {
       // The history holds whether a partial delta was seen and when. The event is at 10000 and
       // the partial one at 9701, a gap of 299 ms, which is still inside the 300 ms hold.
       in.history = {true, in.event.timeMs - 299};
     },
     Verdict::kHighResolution},
    {"whole notch 300 ms after a partial one",
     [](DecisionInput& in, TargetFacts&, PassThroughSettings&) {
       // The partial delta is at 9700, exactly 300 ms earlier. The end of the hold is exclusive,
       // so the notch is smoothed again.
       in.history = {true, in.event.timeMs - 300};
     },
     Verdict::kSmooth},
    {"whole notch 100 ms after a partial one, across the time-stamp wrap",
     [](DecisionInput& in, TargetFacts&, PassThroughSettings&) {
       in.event.timeMs = 40;
       // The earlier stamp is 60 ms before the 32-bit counter wraps to 0 and the event is 40 ms
       // after it. Unsigned subtraction gives 100, so the wrap must not end the hold early.
       in.history = {true, 0xFFFF'FFFFu - 59u};
     },
     Verdict::kHighResolution},
    {"a time stamp before the partial one is not within the hold",
     [](DecisionInput& in, TargetFacts&, PassThroughSettings&) {
       // The event is 5 ms older than the recorded partial one. Subtracted as unsigned values,
       // that becomes 4294967291, far beyond 300, so the hold does not apply.
       in.history = {true, in.event.timeMs + 5};
     },
     Verdict::kSmooth},
    {"whole notch within the hold, rule off",
     [](DecisionInput& in, TargetFacts&, PassThroughSettings& s) {
       in.history = {true, in.event.timeMs - 10};
       s.highResolution = false;
     },
     Verdict::kSmooth},
    {"excluded program",
     [](DecisionInput&, TargetFacts& t, PassThroughSettings& s) {
       Excluding(s);
       // The class list is active too and matches EditorPane, so this verdict also shows that
       // programs are checked before classes.
       SetName(t.programName, L"paint.exe");
     },
     Verdict::kExcludedProgram},
    {"excluded program owns an ancestor (an embedded window)",
     [](DecisionInput&, TargetFacts& t, PassThroughSettings& s) {
       Excluding(s);
       // With no classes excluded, only the program list can stop the smoothing in this case.
       s.excludedClassCount = 0;
       SetName(t.ancestorPrograms[1], L"game.exe");
     },
     Verdict::kExcludedProgram},
    {"excluded program's name left beyond the counted ancestors",
     [](DecisionInput&, TargetFacts& t, PassThroughSettings& s) {
       Excluding(s);
       s.excludedClassCount = 0;
       // The target counts two ancestors, at indexes 0 and 1, so a name at index 2 is leftover
       // data that the decision must ignore.
       SetName(t.ancestorPrograms[2], L"game.exe");
     },
     Verdict::kSmooth},
    {"a program whose name only starts like an excluded one",
     [](DecisionInput&, TargetFacts& t, PassThroughSettings& s) {
       Excluding(s);
       s.excludedClassCount = 0;
       // Program names are compared whole; a match on the first characters alone would exclude
       // this one by mistake.
       SetName(t.programName, L"paint.exe.bak");
     },
     Verdict::kSmooth},
    {"excluded class on the window itself",
     [](DecisionInput&, TargetFacts& t, PassThroughSettings& s) {
       Excluding(s);
       SetName(t.className, L"Chrome_WidgetWin_1");
     },
     Verdict::kExcludedClass},
    {"excluded class on an ancestor",
     [](DecisionInput&, TargetFacts&, PassThroughSettings& s) { Excluding(s); },
     Verdict::kExcludedClass},
    {"excluded class differs in case: classes compare exactly",
     [](DecisionInput&, TargetFacts& t, PassThroughSettings& s) {
       Excluding(s);
       // This replaces the one ancestor class that matched. The new name differs only in case, so
       // a comparison that ignored case would exclude the window.
       SetName(t.ancestorClasses[0], L"editorpane");
     },
     Verdict::kSmooth},
    {"excluded class beyond the kept ancestors is not looked at",
     [](DecisionInput&, TargetFacts& t, PassThroughSettings& s) {
       Excluding(s);
       SetName(t.ancestorClasses[0], L"Other");
       t.ancestorCount = 0;  // the pane's name is left in the array, but not counted
     },
     Verdict::kSmooth},
    {"an unknown program name never matches",
     [](DecisionInput&, TargetFacts& t, PassThroughSettings& s) {
       // The settings keep a pointer to this list after the lambda returns, so it is static. Its
       // one entry is an empty name, and even that must not match a target whose program name is
       // unknown.
       static const std::vector<ShortName> empty = {ShortName{}};
       s.excludedPrograms = empty.data();
       s.excludedProgramCount = empty.size();
       t.programName = ShortName{};
     },
     Verdict::kSmooth},
    {"fullscreen foreground window",
     [](DecisionInput&, TargetFacts& t, PassThroughSettings&) { t.fullscreenForeground = true; },
     Verdict::kFullscreen},
    {"fullscreen foreground window, rule off",
     [](DecisionInput&, TargetFacts& t, PassThroughSettings& s) {
       t.fullscreenForeground = true;
       s.fullscreen = false;
     },
     Verdict::kSmooth},
    {"the desktop is never the fullscreen window",
     [](DecisionInput&, TargetFacts& t, PassThroughSettings&) {
       t.fullscreenForeground = true;
       // The desktop flag overrides the fullscreen one, so wheel input over the desktop is still
       // smoothed.
       t.isDesktop = true;
     },
     Verdict::kSmooth},
    {"unreachable process",
     [](DecisionInput&, TargetFacts& t, PassThroughSettings&) { t.reachable = false; },
     Verdict::kUnreachable},
    {"unreachable process, every switch off",
     [](DecisionInput&, TargetFacts& t, PassThroughSettings& s) {
       t.reachable = false;
       // Clearing the Ctrl, high-resolution and fullscreen rules does not help here, because
       // reachability is not governed by any of them.
       s.ctrlWheel = s.highResolution = s.fullscreen = false;
     },
     Verdict::kUnreachable},
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's description
// instead of its raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// A test name from the case's description: letters and digits kept, the rest as underscores.
std::string CaseName(const testing::TestParamInfo<Case>& param) {
  std::string name;
  for (const char* p = param.param.name; *p != '\0'; ++p) {
    const char c = *p;
    // Spelled out as ASCII ranges because GoogleTest accepts only letters, digits and underscores
    // in a parameter name.
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    name += word ? c : '_';
  }
  // The index keeps names unique when two descriptions differ only in punctuation. The first row
  // becomes "ordinary_notch_0".
  return name + "_" + std::to_string(param.index);
}

class DecideTable : public testing::TestWithParam<Case> {};

TEST_P(DecideTable, GivesTheExpectedVerdict) {
  const Case& c = GetParam();
  // The input only points at the target and the settings, so all three are locals of the test and
  // live until the decision is made.
  TargetFacts target = EditorTarget();
  PassThroughSettings settings;
  DecisionInput input;
  input.event = Notch();
  input.target = &target;
  input.settings = &settings;
  // Called last, so the case's changes override the defaults above and are visible through the
  // pointers already stored in the input.
  c.change(input, target, settings);
  // Comparing names instead of enum values makes a failure print readable verdicts.
  EXPECT_EQ(VerdictName(Decide(input)), VerdictName(c.expected)) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, DecideTable, testing::ValuesIn(kCases), CaseName);

// --- Programs with rules of their own ---------------------------------------------------------

ProgramRule Rule(std::wstring_view name, bool enabled, double distanceScale) {
  // Only distanceScale is set; the other physics values keep their defaults. The scale sets the
  // rules apart, while the cases below identify a rule by its name.
  ProgramRule rule;
  SetName(rule.name, name);
  rule.enabled = enabled;
  rule.physics.distanceScale = distanceScale;
  return rule;
}

// excel.exe and editor.exe have values of their own, viewer.exe is off, paint.exe has a rule but
// is in excluded_programs too (with game.exe).
const std::vector<ProgramRule> kRules = {Rule(L"excel.exe", true, 3), Rule(L"viewer.exe", false, 1),
                                         Rule(L"paint.exe", true, 2), Rule(L"editor.exe", true, 4)};

// Like Case, but it also states which program rule the decision must report, since a rule can be
// named even when the event is not smoothed.
struct ProgramCase {
  const char* name;
  void (*change)(DecisionInput&, TargetFacts&, PassThroughSettings&);
  Verdict expected;
  const wchar_t* rule;  // the program rule the decision names; null: none
};

// Sets the excluded programs and the program rules but no excluded classes, so the EditorPane
// ancestor does not interfere unless a case adds the class list itself.
void WithRules(PassThroughSettings& settings) {
  settings.excludedPrograms = kPrograms.data();
  settings.excludedProgramCount = kPrograms.size();
  settings.programs = kRules.data();
  settings.programCount = kRules.size();
}

const ProgramCase kProgramCases[] = {
    {"no rules", [](DecisionInput&, TargetFacts&, PassThroughSettings&) {}, Verdict::kSmooth,
     nullptr},
    {"a program without a rule",
     [](DecisionInput&, TargetFacts& t, PassThroughSettings& s) {
       WithRules(s);
       SetName(t.programName, L"notepad.exe");
     },
     Verdict::kSmooth, nullptr},
    {"the window's own program",
     [](DecisionInput&, TargetFacts& t, PassThroughSettings& s) {
       WithRules(s);
       SetName(t.programName, L"excel.exe");
     },
     Verdict::kSmooth, L"excel.exe"},
    {"an ancestor's program (an embedded window)",
     [](DecisionInput&, TargetFacts& t, PassThroughSettings& s) {
       WithRules(s);
       SetName(t.programName, L"notepad.exe");
       // The window's own program has no rule, so the search goes on outwards through the
       // ancestors until it finds one.
       SetName(t.ancestorPrograms[1], L"excel.exe");
     },
     Verdict::kSmooth, L"excel.exe"},
    {"the window's own program before an ancestor's",
     [](DecisionInput&, TargetFacts& t, PassThroughSettings& s) {
       WithRules(s);
       // The target keeps its own program, editor.exe, which has a rule as well. That one must be
       // found before the ancestor's.
       SetName(t.ancestorPrograms[0], L"excel.exe");
     },
     Verdict::kSmooth, L"editor.exe"},
    {"the nearest ancestor's program first",
     [](DecisionInput&, TargetFacts& t, PassThroughSettings& s) {
       WithRules(s);
       SetName(t.programName, L"notepad.exe");
       SetName(t.ancestorPrograms[0], L"viewer.exe");
       // excel.exe further out has an enabled rule, but viewer.exe at index 0 is nearer and is
       // off. The nearest rule decides even when it turns smoothing off.
       SetName(t.ancestorPrograms[1], L"excel.exe");
     },
     Verdict::kProgramDisabled, L"viewer.exe"},
    {"a program that is off",
     [](DecisionInput&, TargetFacts& t, PassThroughSettings& s) {
       WithRules(s);
       SetName(t.programName, L"viewer.exe");
     },
     Verdict::kProgramDisabled, L"viewer.exe"},
    {"an ancestor's program that is off",
     [](DecisionInput&, TargetFacts& t, PassThroughSettings& s) {
       WithRules(s);
       SetName(t.programName, L"notepad.exe");
       SetName(t.ancestorPrograms[1], L"viewer.exe");
     },
     Verdict::kProgramDisabled, L"viewer.exe"},
    {"excluded_programs wins over the program's rule",
     [](DecisionInput&, TargetFacts& t, PassThroughSettings& s) {
       WithRules(s);
       // paint.exe is in both lists. The exclusion is decided first, so no rule is reported.
       SetName(t.programName, L"paint.exe");
     },
     Verdict::kExcludedProgram, nullptr},
    {"an excluded ancestor's program wins over the window's own rule",
     [](DecisionInput&, TargetFacts& t, PassThroughSettings& s) {
       WithRules(s);
       SetName(t.programName, L"excel.exe");
       // The exclusion is checked over the window and its counted ancestors before any rule is
       // looked up; otherwise excel.exe would be reported here.
       SetName(t.ancestorPrograms[0], L"paint.exe");
     },
     Verdict::kExcludedProgram, nullptr},
    {"a rule beyond the counted ancestors is not looked at",
     [](DecisionInput&, TargetFacts& t, PassThroughSettings& s) {
       WithRules(s);
       SetName(t.programName, L"notepad.exe");
       SetName(t.ancestorPrograms[2], L"excel.exe");
     },
     Verdict::kSmooth, nullptr},
    {"Ctrl held over a program that is off passes as Ctrl",
     [](DecisionInput& in, TargetFacts& t, PassThroughSettings& s) {
       WithRules(s);
       SetName(t.programName, L"viewer.exe");
       // Ctrl is decided before the program rules are searched, so the decision names no rule
       // although viewer.exe has one.
       in.event.ctrlDown = true;
     },
     Verdict::kCtrlHeld, nullptr},
    {"a program with a rule in an excluded class",
     [](DecisionInput&, TargetFacts& t, PassThroughSettings& s) {
       WithRules(s);
       s.excludedClasses = kClasses.data();
       s.excludedClassCount = kClasses.size();
       // The class exclusion comes from the EditorPane ancestor. The rule is still named, so it
       // must be looked up before the classes are checked.
       SetName(t.programName, L"excel.exe");
     },
     Verdict::kExcludedClass, L"excel.exe"},
    {"an unknown program name matches no rule",
     [](DecisionInput&, TargetFacts& t, PassThroughSettings& s) {
       // Static for the same reason as the empty exclusion list above: the settings point at it
       // after the lambda has returned. The rule's name is empty, and an unknown program must not
       // match it.
       static const std::vector<ProgramRule> unnamed = {ProgramRule{}};
       s.programs = unnamed.data();
       s.programCount = unnamed.size();
       t.programName = ShortName{};
     },
     Verdict::kSmooth, nullptr},
};

TEST(DecideProgram, NamesTheRuleThatAppliesAndPassesProgramsThatAreOff) {
  for (const ProgramCase& c : kProgramCases) {
    SCOPED_TRACE(c.name);
    TargetFacts target = EditorTarget();
    PassThroughSettings settings;
    DecisionInput input;
    input.event = Notch();
    input.target = &target;
    input.settings = &settings;
    c.change(input, target, settings);
    const Decision decision = DecideWithProgram(input);
    EXPECT_EQ(VerdictName(decision.verdict), VerdictName(c.expected));
    // Decide and DecideWithProgram must agree on each case, so that a change to one entry point
    // cannot leave the other behind.
    EXPECT_EQ(VerdictName(Decide(input)), VerdictName(c.expected));
    if (c.rule == nullptr) {
      EXPECT_EQ(decision.program, nullptr);
    } else {
      // The next line dereferences the rule, so a null pointer has to end the test here.
      ASSERT_NE(decision.program, nullptr);
      EXPECT_TRUE(decision.program->name.view() == std::wstring_view(c.rule));
    }
  }
}

// A burst from a high-resolution wheel: 30-unit steps, then a whole notch the device sends now
// and then, then quiet; the whole notch passes, and so does one 299 ms after the last partial.
TEST(PassThroughHistory, HoldRunsFromTheLastPartialDelta) {
  TargetFacts target = EditorTarget();
  PassThroughSettings settings;
  PassThroughHistory history;
  struct Step {
    std::uint32_t timeMs;
    std::int32_t delta;
    Verdict expected;
  };
  // The last partial delta is at 1150, so the hold covers stamps up to 1449. The whole notches at
  // 1300 and 1449 must not extend it, or the one at 1450 would still pass through.
  const Step steps[] = {
      {1'000, 120, Verdict::kSmooth},          // no partial delta seen yet
      {1'100, 30, Verdict::kHighResolution},   // starts the hold
      {1'150, 30, Verdict::kHighResolution},   // restarts it
      {1'300, 120, Verdict::kHighResolution},  // whole notch inside the hold
      {1'449, 120, Verdict::kHighResolution},  // 299 ms after the last partial
      {1'450, 120, Verdict::kSmooth},          // 300 ms after: the hold is over
      {1'460, 0, Verdict::kZeroDelta},         // a zero delta does not restart it
      {1'470, 120, Verdict::kSmooth},
  };
  for (const Step& step : steps) {
    DecisionInput input;
    input.event = Notch(step.delta);
    input.event.timeMs = step.timeMs;
    input.target = &target;
    input.settings = &settings;
    // Decide sees the history of the earlier events only; the current event is added after its
    // verdict has been checked.
    input.history = history;
    EXPECT_EQ(VerdictName(Decide(input)), VerdictName(step.expected)) << "at " << step.timeMs;
    history = NextHistory(history, input.event);
  }
}

// The engine injects parts of a notch into some windows; those must not hold back the user's
// next notches, or a spin over such a window would only ever smooth its first notch.
TEST(PassThroughHistory, TheEnginesOwnOutputDoesNotStartTheHold) {
  TargetFacts target = EditorTarget();
  PassThroughSettings settings;
  // 37 is not a multiple of 120, so by its size alone this event would start the hold. Only the
  // injected flag together with the marker exempts it.
  WheelInput output = Notch(37);
  output.injected = true;
  output.extraInfo = QUORVEL_INJECTED_INPUT_MARKER;
  const PassThroughHistory history = NextHistory(PassThroughHistory{}, output);
  EXPECT_FALSE(history.sawPartial);

  DecisionInput input;
  input.event = Notch();
  // 16 ms is well within the 300 ms hold, so a smoothed result shows that the output really left
  // no trace in the history.
  input.event.timeMs = output.timeMs + 16;
  input.target = &target;
  input.settings = &settings;
  input.history = history;
  EXPECT_EQ(VerdictName(Decide(input)), VerdictName(Verdict::kSmooth));

  // Another program's injected part of a notch does start it.
  WheelInput foreign = output;
  // The injected flag stays set and only the marker is gone, which makes this another program's
  // event.
  foreign.extraInfo = 0;
  // The input still holds the whole notch 16 ms later, so only the history differs from the check
  // above.
  input.history = NextHistory(PassThroughHistory{}, foreign);
  EXPECT_EQ(VerdictName(Decide(input)), VerdictName(Verdict::kHighResolution));
}

// A reversed axis turns the smoothed delta round; the other axis, and Ctrl+wheel, keep theirs.
TEST(SmoothedDelta, TurnsOnlyTheReversedAxisAndNeverCtrlWheel) {
  const struct {
    const char* name;
    // The braces in the table give the vertical axis first and the horizontal one second; empty
    // braces reverse neither.
    WheelDirection direction;
    bool horizontal;
    bool ctrl;
    std::int32_t delta;
    // INT32_MIN has no positive counterpart in 32 bits and negating it would overflow, so it must
    // come back unchanged even on a reversed axis.
    std::int32_t expected;
  } cases[] = {
      {"NoneReversed", {}, false, false, -120, -120},
      {"VerticalReversed", {true, false}, false, false, -120, 120},
      {"VerticalReversedHorizontalEvent", {true, false}, true, false, 240, 240},
      {"HorizontalReversed", {false, true}, true, false, 240, -240},
      {"HorizontalReversedVerticalEvent", {false, true}, false, false, 120, 120},
      {"CtrlWheelIsNeverReversed", {true, true}, false, true, -120, -120},
      {"TheLowestDeltaHasNoNegative", {true, true}, false, false, INT32_MIN, INT32_MIN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WheelInput event;
    event.delta = c.delta;
    event.horizontal = c.horizontal;
    // The Ctrl row reverses both axes, so only this flag can be what keeps its delta at -120.
    event.ctrlDown = c.ctrl;
    EXPECT_EQ(SmoothedDelta(event, c.direction), c.expected);
  }
}

TEST(ShortName, LongNamesAreCutToCapacity) {
  // Ten characters over the limit, so the stored name has to stop at exactly kNameCapacity
  // characters.
  const std::wstring longName(kNameCapacity + 10, L'x');
  const ShortName name = Name(longName);
  EXPECT_EQ(name.view(), std::wstring(kNameCapacity, L'x'));
  // Filled to capacity first, so that the short name set next would show any leftover characters
  // if its length were not updated.
  ShortName reused = Name(longName);
  SetName(reused, L"ab");
  EXPECT_EQ(reused.view(), L"ab");
}

}  // namespace
}  // namespace quorvel::host
