// What `quorvel-host --status` prints for the running instance: plain code, tested natively; the
// running host fills the record and sends the text to the instance that asked.
#pragma once

#include "host/passthrough.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvel::host {

inline constexpr std::size_t kVerdictCount = static_cast<std::size_t>(Verdict::kUnreachable) + 1;

// The four physics values of the settings in force.
struct PhysicsInForce {
  double distanceScale = 0.0;
  double smoothingMs = 0.0;
  double accelerationGain = 0.0;
  double momentumGain = 0.0;
};

struct HostStatus {
  bool paused = false;
  std::string settingsFile;  // UTF-8; empty: no file, the defaults are in force
  // The last read of the settings file that was refused ("FILE:LINE:COLUMN: MESSAGE"); empty
  // when the last read was applied. The settings of `settingsFile` stay in force meanwhile.
  std::string settingsRefusal;
  PhysicsInForce physics;         // the global physics in force
  std::size_t programTables = 0;  // the [[program]] tables in force
  std::uint32_t hookInstalls = 0;
  std::uint32_t hookReinstalls = 0;
  // The hook watch found the hook alive but without the wheel: another program's hook, called
  // before ours, keeps the wheel input.
  bool wheelTakenAhead = false;
  std::array<std::uint64_t, kVerdictCount> verdicts{};  // wheel events, by verdict
  Verdict everyWindowRule = Verdict::kSmooth;           // kSmooth: none applies now
  // The raw input the hook watch reads on the main thread (mouse movement included).
  std::uint64_t rawMessages = 0;
  std::uint64_t rawWheelEvents = 0;
  double rawHandlingMs = 0.0;     // time spent handling them, in all
  double mainThreadCpuMs = -1.0;  // the main thread's processor time so far; < 0: unknown
  bool trayIcon = false;          // the notification-area icon is there
  std::string trayTip;            // its tip (UTF-8)
  std::uint32_t balloons = 0;     // the balloons it has shown
};

// What `--status` and the icon's tip say of a wheel that another program's hook keeps.
inline constexpr char kWheelTakenAheadText[] = "another program takes wheel input before Quorvel";

// Why a rule that applies to every window applies, in words ("Windows' animations are off");
// empty for any other verdict.
std::string EveryWindowReason(Verdict rule);

// The lines of the report, each ending with '\n'.
std::string StatusText(const HostStatus& status);

}  // namespace quorvel::host
