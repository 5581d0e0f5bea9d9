#include "host/passthrough.h"

#include <algorithm>
#include <cstdint>

namespace quorvel::host {

void SetName(ShortName& name, std::wstring_view text) {
  const std::size_t length = std::min(text.size(), kNameCapacity);
  std::fill(std::begin(name.text), std::end(name.text), L'\0');
  std::copy_n(text.data(), length, name.text);
  name.length = static_cast<std::uint8_t>(length);
}

namespace {

bool IsWholeNotch(std::int32_t delta) {
  return delta % 120 == 0;
}

bool InList(const ShortName& name, const ShortName* list, std::size_t count) {
  if (name.length == 0 || list == nullptr) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (list[i].view() == name.view()) return true;
  }
  return false;
}

// The window's own class or any of its ancestors' classes is in the list.
bool ClassExcluded(const TargetFacts& target, const PassThroughSettings& settings) {
  if (InList(target.className, settings.excludedClasses, settings.excludedClassCount)) return true;
  const std::size_t ancestors = std::min<std::size_t>(target.ancestorCount, kAncestorCapacity);
  for (std::size_t i = 0; i < ancestors; ++i) {
    if (InList(target.ancestorClasses[i], settings.excludedClasses, settings.excludedClassCount)) {
      return true;
    }
  }
  return false;
}

// The window's program or the program of any of its ancestors is in the list.
bool ProgramExcluded(const TargetFacts& target, const PassThroughSettings& settings) {
  if (InList(target.programName, settings.excludedPrograms, settings.excludedProgramCount)) {
    return true;
  }
  const std::size_t ancestors = std::min<std::size_t>(target.ancestorCount, kAncestorCapacity);
  for (std::size_t i = 0; i < ancestors; ++i) {
    if (InList(target.ancestorPrograms[i], settings.excludedPrograms,
               settings.excludedProgramCount)) {
      return true;
    }
  }
  return false;
}

const ProgramRule* RuleFor(const ShortName& name, const PassThroughSettings& settings) {
  if (name.length == 0) return nullptr;
  for (std::size_t i = 0; i < settings.programCount; ++i) {
    if (settings.programs[i].name.view() == name.view()) return &settings.programs[i];
  }
  return nullptr;
}

// Within the hold after the last partial delta. Time stamps wrap after 49.7 days; the unsigned
// difference stays right across the wrap.
bool WithinPartialHold(const PassThroughHistory& history, std::uint32_t nowMs) {
  return history.sawPartial && nowMs - history.lastPartialMs < kHighResolutionHoldMs;
}

}  // namespace

bool IsEngineOutput(const WheelInput& event) {
  return event.injected && event.extraInfo == QUORVEL_INJECTED_INPUT_MARKER;
}

Verdict EveryWindowRule(const PassThroughSettings& settings, const SystemFacts& system) {
  // Remote desktop and virtual-machine viewers scroll the remote side themselves: smoothing
  // there multiplies the distance.
  if (settings.remoteSession && system.remoteSession) return Verdict::kRemoteSession;
  if (settings.reducedMotion && system.animationsOff) return Verdict::kReducedMotion;
  return Verdict::kSmooth;
}

const ProgramRule* MatchProgram(const TargetFacts& target, const PassThroughSettings& settings) {
  if (settings.programs == nullptr || settings.programCount == 0) return nullptr;
  if (const ProgramRule* own = RuleFor(target.programName, settings)) return own;
  const std::size_t ancestors = std::min<std::size_t>(target.ancestorCount, kAncestorCapacity);
  for (std::size_t i = 0; i < ancestors; ++i) {
    if (const ProgramRule* rule = RuleFor(target.ancestorPrograms[i], settings)) return rule;
  }
  return nullptr;
}

Verdict Decide(const DecisionInput& input) {
  return DecideWithProgram(input).verdict;
}

Decision DecideWithProgram(const DecisionInput& input) {
  const WheelInput& event = input.event;
  // The engine's own output must never come back to it, whatever the settings say.
  if (IsEngineOutput(event)) return {Verdict::kEngineOutput, nullptr};
  if (input.paused) return {Verdict::kPaused, nullptr};
  if (input.settings != nullptr) {
    const Verdict everyWindow = EveryWindowRule(*input.settings, input.system);
    if (everyWindow != Verdict::kSmooth) return {everyWindow, nullptr};
  }
  // Nothing to scroll, or a zero delta: pushing it would only swallow the original.
  if (input.target == nullptr || input.settings == nullptr) return {Verdict::kNoTarget, nullptr};
  if (event.delta == 0) return {Verdict::kZeroDelta, nullptr};

  const PassThroughSettings& settings = *input.settings;
  const TargetFacts& target = *input.target;
  if (settings.ctrlWheel && event.ctrlDown) return {Verdict::kCtrlHeld, nullptr};
  if (settings.highResolution &&
      (!IsWholeNotch(event.delta) || WithinPartialHold(input.history, event.timeMs))) {
    return {Verdict::kHighResolution, nullptr};
  }
  if (ProgramExcluded(target, settings)) return {Verdict::kExcludedProgram, nullptr};
  const ProgramRule* const program = MatchProgram(target, settings);
  if (program != nullptr && !program->enabled) return {Verdict::kProgramDisabled, program};
  if (ClassExcluded(target, settings)) return {Verdict::kExcludedClass, program};
  if (settings.fullscreen && target.fullscreenForeground && !target.isDesktop) {
    return {Verdict::kFullscreen, program};
  }
  // Windows drops posted and injected input to a process it ranks above ours, so smoothing
  // would lose the event entirely.
  if (!target.reachable) return {Verdict::kUnreachable, program};
  return {Verdict::kSmooth, program};
}

PassThroughHistory NextHistory(const PassThroughHistory& history, const WheelInput& event) {
  // The engine's own output is mostly parts of a notch; it says nothing about the user's wheel.
  if (IsEngineOutput(event)) return history;
  if (event.delta != 0 && !IsWholeNotch(event.delta)) return {true, event.timeMs};
  return history;
}

std::int32_t SmoothedDelta(const WheelInput& event, const WheelDirection& direction) {
  const bool reversed = event.horizontal ? direction.reverseHorizontal : direction.reverseVertical;
  // The lowest delta has no negative: it stays as it is.
  if (!reversed || event.ctrlDown || event.delta == INT32_MIN) return event.delta;
  return -event.delta;
}

std::string_view VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::kSmooth:
      return "smooth";
    case Verdict::kEngineOutput:
      return "engine output";
    case Verdict::kPaused:
      return "paused";
    case Verdict::kRemoteSession:
      return "remote session";
    case Verdict::kReducedMotion:
      return "reduced motion";
    case Verdict::kNoTarget:
      return "no target";
    case Verdict::kZeroDelta:
      return "zero delta";
    case Verdict::kCtrlHeld:
      return "ctrl held";
    case Verdict::kHighResolution:
      return "high resolution";
    case Verdict::kExcludedProgram:
      return "excluded program";
    case Verdict::kProgramDisabled:
      return "program disabled";
    case Verdict::kExcludedClass:
      return "excluded class";
    case Verdict::kFullscreen:
      return "fullscreen";
    case Verdict::kUnreachable:
      return "unreachable";
  }
  return "unknown";
}

}  // namespace quorvel::host
