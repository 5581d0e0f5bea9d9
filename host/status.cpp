/*
 * Turns one HostStatus record into the plain-text report, from the running state down to the
 * notification-area icon. StatusText appends line after line to one string and asks
 * EveryWindowReason to word the rule in force. Lines with nothing to tell are left out, such as a
 * refusal, a wheel taken ahead or a verdict with a zero count.
 */
#include "host/status.h"

#include "settings/physics_names.h"
#include "settings/shortest.h"

#include <cstdio>

namespace quorvel::host {

std::string EveryWindowReason(Verdict rule) {
  switch (rule) {
    case Verdict::kRemoteSession:
      return "this is a remote session";
    case Verdict::kReducedMotion:
      return "Windows' animations are off";
    default:
      // The empty string tells StatusText that no such rule applies, so a new every-window verdict
      // needs its own case here.
      return {};
  }
}

std::string StatusText(const HostStatus& s) {
  std::string text = s.paused
                         ? "quorvel-host is running, paused: every wheel event passes through\n"
                         : "quorvel-host is running\n";
  text +=
      "settings: " +
      (s.settingsFile.empty() ? std::string("the defaults (no settings file)") : s.settingsFile) +
      "\n";
  if (!s.settingsRefusal.empty()) {
    text += "settings refused: " + s.settingsRefusal + "\n";
    text += "  in force instead: " +
            (s.settingsFile.empty() ? std::string("the defaults")
                                    : "the settings read before from " + s.settingsFile) +
            ":";
    // Kept in the order of kPhysicsNames, since the loop pairs value and key by index. If
    // kPhysicsValueCount grows, this list must grow with it, or the loop reads past its end.
    const double values[] = {s.physics.distanceScale, s.physics.smoothingMs,
                             s.physics.accelerationGain, s.physics.momentumGain};
    for (std::size_t i = 0; i < kPhysicsValueCount; ++i) {
      text += std::string(i == 0 ? " " : ", ") + std::string(kPhysicsNames[i].key) + " = " +
              ShortestText(values[i]);
    }
    text += ", " + std::to_string(s.programTables) + " [[program]] table" +
            (s.programTables == 1 ? "" : "s") + "\n";
  }
  text += "wheel hook: installed " + std::to_string(s.hookInstalls) + " time" +
          (s.hookInstalls == 1 ? "" : "s") + ", of which " + std::to_string(s.hookReinstalls) +
          (s.hookReinstalls == 1 ? " was a reinstall" : " were reinstalls") + "\n";
  if (s.wheelTakenAhead) {
    text += std::string("wheel input: ") + kWheelTakenAheadText +
            " (its hook keeps the wheel; Quorvel's hook is alive and still sees the mouse move)\n";
  }
  const std::uint64_t smoothed = s.verdicts[static_cast<std::size_t>(Verdict::kSmooth)];
  std::uint64_t passed = 0;
  // Engine output counts in neither total: 5 smoothed, 2 engine output and 3 remote session give
  // "5 smoothed, 3 passed through".
  for (std::size_t i = 0; i < kVerdictCount; ++i) {
    if (i != static_cast<std::size_t>(Verdict::kSmooth) &&
        i != static_cast<std::size_t>(Verdict::kEngineOutput)) {
      passed += s.verdicts[i];
    }
  }
  text += "wheel events: " + std::to_string(smoothed) + " smoothed, " + std::to_string(passed) +
          " passed through\n";
  // Skips the same two verdicts as the sum above, so the counts listed here add up to the
  // passed-through total.
  for (std::size_t i = 0; i < kVerdictCount; ++i) {
    const auto verdict = static_cast<Verdict>(i);
    if (verdict == Verdict::kSmooth || verdict == Verdict::kEngineOutput || s.verdicts[i] == 0) {
      continue;
    }
    text += "  passed through, " + std::string(VerdictName(verdict)) + ": " +
            std::to_string(s.verdicts[i]) + "\n";
  }
  const std::string reason = EveryWindowReason(s.everyWindowRule);
  text += "now: " +
          (reason.empty() ? std::string("no rule passes every window through")
                          : "every window's wheel passes through: " + reason) +
          "\n";
  // Shared by both timing lines, each appended before the next overwrites it. Text over 159
  // characters would be cut, losing its newline, so check the size when lengthening a format.
  char cost[160];
  std::snprintf(cost, sizeof cost,
                "raw input: %llu messages (%llu of them wheel events), %.3f ms handling them "
                "on the main thread\n",
                static_cast<unsigned long long>(s.rawMessages),
                static_cast<unsigned long long>(s.rawWheelEvents), s.rawHandlingMs);
  text += cost;
  if (s.mainThreadCpuMs >= 0.0) {
    std::snprintf(cost, sizeof cost, "main thread: %.1f ms of processor time\n", s.mainThreadCpuMs);
    text += cost;
  }
  text += s.trayIcon
              ? "notification-area icon: \"" + s.trayTip + "\", " + std::to_string(s.balloons) +
                    " balloon" + (s.balloons == 1 ? "" : "s") + " shown\n"
              : std::string("notification-area icon: none\n");
  return text;
}

}  // namespace quorvel::host
