// The hook's one decision: smooth a wheel event (hand it to the engine and swallow it) or let
// it pass through unchanged. A pure function of one record, so that every rule is tested
// natively with tables of cases; the Windows hook fills the record from the hook's event, the
// per-window fact cache and the settings in force.
#pragma once

#include "quorvel/quorvel.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorvel::host {

// Longest class name and executable base name kept, in characters (longer ones are cut).
inline constexpr std::size_t kNameCapacity = 64;
// How many of a window's ancestors' classes are kept besides its own.
inline constexpr std::size_t kAncestorCapacity = 8;
// After a wheel event whose delta is not a whole notch, every wheel event within this many
// milliseconds passes through too (high-resolution wheels and touchpads send whole notches now
// and then).
inline constexpr std::uint32_t kHighResolutionHoldMs = 300;

// A name cut to kNameCapacity characters; length 0 when unknown.
struct ShortName {
  wchar_t text[kNameCapacity] = {};
  std::uint8_t length = 0;

  std::wstring_view view() const { return {text, length}; }
};

// Stores a name (cut to capacity).
void SetName(ShortName& name, std::wstring_view text);

// What the host knows about the window under the cursor, cached per window.
struct TargetFacts {
  ShortName className;                           // the window's own class
  ShortName ancestorClasses[kAncestorCapacity];  // parent first, then its parent, up to the root
  std::uint8_t ancestorCount = 0;
  ShortName programName;  // executable base name, case folded (e.g. L"notepad.exe")
  // The ancestors' programs, in the order of ancestorClasses; an embedded window's parents may
  // belong to another program. Length 0 where unknown or where it is the window's own program.
  ShortName ancestorPrograms[kAncestorCapacity];
  bool reachable = true;              // posted and injected input can reach the window's process
  bool fullscreenForeground = false;  // the foreground window fills its monitor without a
                                      // caption, and the target is it or one of its children
  bool isDesktop = false;             // the desktop (or the shell's desktop window) itself
};

// The wheel event as the hook saw it.
struct WheelInput {
  std::int32_t delta = 0;  // signed, 120 per notch
  bool horizontal = false;
  std::int32_t x = 0, y = 0;  // screen position, physical pixels
  bool injected = false;      // flagged as injected input
  std::uintptr_t extraInfo = 0;
  bool ctrlDown = false;
  std::uint32_t timeMs = 0;  // the event's time stamp, milliseconds (wraps)
};

// The four values of the engine's SetScrollPhysics, in the order of its arguments.
struct ScrollPhysicsValues {
  double distanceScale = QUORVEL_DISTANCE_SCALE_DEFAULT;
  double smoothingMs = QUORVEL_SMOOTHING_MS_DEFAULT;
  double accelerationGain = QUORVEL_ACCELERATION_GAIN_DEFAULT;
  double momentumGain = QUORVEL_MOMENTUM_GAIN_DEFAULT;

  bool operator==(const ScrollPhysicsValues&) const = default;
};

// A program with settings of its own.
struct ProgramRule {
  ShortName name;  // case folded base name
  bool enabled = true;
  ScrollPhysicsValues physics;  // in force over its windows (the global values where it sets none)
};

// The pass-through settings: the switches, the exclusion lists and the programs' own rules.
struct PassThroughSettings {
  bool ctrlWheel = true;       // wheel input while Ctrl is held passes (zoom stays one step)
  bool highResolution = true;  // deltas that are not whole notches, and 300 ms after, pass
  bool fullscreen = true;      // the caption-less foreground window filling its monitor
  bool remoteSession = true;   // every window, while the session is a remote one
  bool reducedMotion = true;   // every window, while Windows' "Show animations" is off
  const ShortName* excludedPrograms = nullptr;  // case folded base names
  std::size_t excludedProgramCount = 0;
  const ShortName* excludedClasses = nullptr;  // compared exactly
  std::size_t excludedClassCount = 0;
  const ProgramRule* programs = nullptr;  // no two for one name
  std::size_t programCount = 0;
};

// State the decision reads that lives between events.
struct PassThroughHistory {
  bool sawPartial = false;          // some earlier event had a delta that is not a whole notch
  std::uint32_t lastPartialMs = 0;  // that event's time stamp
};

// What the host knows about the whole session, read on the main thread when Windows says it
// changed.
struct SystemFacts {
  bool remoteSession = false;  // a remote desktop session (SM_REMOTESESSION)
  bool animationsOff = false;  // "Show animations in Windows" is off (SPI_GETCLIENTAREAANIMATION)
};

// Everything one decision looks at.
struct DecisionInput {
  WheelInput event;
  const TargetFacts* target = nullptr;  // null: no window under the cursor
  const PassThroughSettings* settings = nullptr;
  PassThroughHistory history;
  SystemFacts system;
  bool paused = false;
};

// Why an event passes through, or kSmooth.
enum class Verdict : std::uint8_t {
  kSmooth,
  kEngineOutput,  // the engine's own injected output
  kPaused,
  kRemoteSession,  // the session is a remote one: the remote side scrolls on its own
  kReducedMotion,  // Windows' animations are off: no animated scrolling either
  kNoTarget,       // no window under the cursor
  kZeroDelta,      // nothing to scroll
  kCtrlHeld,
  kHighResolution,  // not a whole notch, or within the hold after one
  kExcludedProgram,
  kProgramDisabled,  // its program's rule says enabled = false
  kExcludedClass,
  kFullscreen,
  kUnreachable,  // a process the host's input cannot reach
};

// A verdict, and the program rule that applies to the window (null: none).
struct Decision {
  Verdict verdict = Verdict::kSmooth;
  const ProgramRule* program = nullptr;
};

// The decision for one event: the rules in a fixed order, the first that applies wins. The
// program rule is the one of the window's own program, else of its nearest ancestor's program
// that has one; it is looked for only once the event reaches the program rules (never for an
// excluded program), and a smoothed event goes to the engine with its physics.
Decision DecideWithProgram(const DecisionInput& input);

// The verdict alone.
Verdict Decide(const DecisionInput& input);

// The rule for the window's program or the nearest ancestor's program that has one, or null.
const ProgramRule* MatchProgram(const TargetFacts& target, const PassThroughSettings& settings);

// The rule that passes every window's wheel through under these settings and facts, or kSmooth
// when none does.
Verdict EveryWindowRule(const PassThroughSettings& settings, const SystemFacts& system);

// The engine's own injected output: flagged as injected and carrying
// QUORVEL_INJECTED_INPUT_MARKER.
bool IsEngineOutput(const WheelInput& event);

// The history after an event (whatever its verdict): a partial delta restarts the hold; the
// engine's own output leaves it as it is.
PassThroughHistory NextHistory(const PassThroughHistory& history, const WheelInput& event);

// The directions the user turned round: a smoothed event's delta is negated on such an axis.
struct WheelDirection {
  bool reverseVertical = false;
  bool reverseHorizontal = false;
};

// The delta a smoothed event hands the engine: turned round on a reversed axis, but never while
// Ctrl is held (zooming keeps its direction whatever the scrolling does).
std::int32_t SmoothedDelta(const WheelInput& event, const WheelDirection& direction);

// A name for each verdict, for logs and test output.
std::string_view VerdictName(Verdict verdict);

}  // namespace quorvel::host
