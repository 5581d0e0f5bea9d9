/*
 * Checks the text that StatusText makes from a HostStatus: its wording, its number formats and
 * which lines appear. Each test sets the fields directly, so no host or hook has to run. The first
 * compares the whole report and so fixes the order of its lines; the others search for fragments.
 * Where a test changes its status and renders it again, the later checks still rest on the fields
 * set earlier.
 */
#include "host/status.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::host {
namespace {

// Returns a reference so that a test can assign a count; the verdict's numeric value is the index.
std::uint64_t& Count(HostStatus& s, Verdict v) {
  return s.verdicts[static_cast<std::size_t>(v)];
}

// The report leaves out what it has nothing to say about: here there are no lines by reason, no
// refusal and no processor time.
TEST(Status, ARunningHostWithTheDefaultsAndNothingYet) {
  const HostStatus s{};
  EXPECT_EQ(StatusText(s),
            "quorvel-host is running\n"
            "settings: the defaults (no settings file)\n"
            "wheel hook: installed 0 times, of which 0 were reinstalls\n"
            "wheel events: 0 smoothed, 0 passed through\n"
            "now: no rule passes every window through\n"
            "raw input: 0 messages (0 of them wheel events), 0.000 ms handling them on the main "
            "thread\n"
            "notification-area icon: none\n");
}

TEST(Status, ARefusedFileIsShownWithTheValuesInForceInstead) {
  HostStatus s;
  s.settingsRefusal = "C:\\q\\quorvel-host.toml:3:16: smoothing_ms is 5, expected 10 to 500";
  // Four different values, so that two swapped fields would show in the text.
  s.physics = {1.5, 90, 0.5, 0.25};
  s.programTables = 1;
  EXPECT_NE(
      StatusText(s).find("settings: the defaults (no settings file)\n"
                         "settings refused: C:\\q\\quorvel-host.toml:3:16: smoothing_ms is 5, "
                         "expected 10 to 500\n"
                         "  in force instead: the defaults: distance_scale = 1.5, "
                         "smoothing_ms = 90, acceleration_gain = 0.5, momentum_gain = 0.25, "
                         "1 [[program]] table\n"),
      std::string::npos)
      << StatusText(s);
  // The refusal is still set; naming a file turns the source of the values in force from the
  // defaults into the settings read before.
  s.settingsFile = "C:\\q\\quorvel-host.toml";
  s.programTables = 0;
  EXPECT_NE(StatusText(s).find("  in force instead: the settings read before from "
                               "C:\\q\\quorvel-host.toml: distance_scale = 1.5,"),
            std::string::npos)
      << StatusText(s);
  EXPECT_NE(StatusText(s).find(", 0 [[program]] tables\n"), std::string::npos) << StatusText(s);
}

TEST(Status, AWheelTakenAheadTheIconAndItsBalloons) {
  HostStatus s;
  s.wheelTakenAhead = true;
  s.trayIcon = true;
  s.trayTip = "Quorvel: smooth scrolling";
  s.balloons = 1;
  const std::string text = StatusText(s);
  EXPECT_NE(text.find("wheel input: another program takes wheel input before Quorvel ("),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("notification-area icon: \"Quorvel: smooth scrolling\", 1 balloon shown\n"),
            std::string::npos)
      << text;
}

TEST(Status, CountsByReasonTheRuleInForceAndThePause) {
  HostStatus s;
  s.paused = true;
  s.settingsFile = "C:\\Users\\ann\\AppData\\Roaming\\Quorvel\\quorvel-host.toml";
  s.hookInstalls = 3;
  s.hookReinstalls = 2;
  // The reasons add up to the total passed through: 2 + 5 = 7, apart from the 12 smoothed.
  Count(s, Verdict::kSmooth) = 12;
  Count(s, Verdict::kEngineOutput) = 400;  // the engine's own output is neither
  Count(s, Verdict::kCtrlHeld) = 2;
  Count(s, Verdict::kReducedMotion) = 5;
  s.everyWindowRule = Verdict::kReducedMotion;
  s.rawMessages = 1000;
  s.rawWheelEvents = 19;
  s.rawHandlingMs = 1.25;
  s.mainThreadCpuMs = 31.5;
  const std::string text = StatusText(s);
  // A line break at the end of a fragment also proves that nothing more follows on that line.
  for (const char* line :
       {"quorvel-host is running, paused: every wheel event passes through\n",
        "settings: C:\\Users\\ann\\AppData\\Roaming\\Quorvel\\quorvel-host.toml\n",
        "wheel hook: installed 3 times, of which 2 were reinstalls\n",
        "wheel events: 12 smoothed, 7 passed through\n", "  passed through, ctrl held: 2\n",
        "  passed through, reduced motion: 5\n",
        "now: every window's wheel passes through: Windows' animations are off\n",
        "raw input: 1000 messages (19 of them wheel events), 1.250 ms",
        "main thread: 31.5 ms of processor time\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
  }
  // The 400 must not get a reason line of their own either.
  EXPECT_EQ(text.find("engine output"), std::string::npos) << text;
}

// Each number picks its own form: "1 time" stands beside "0 were", and "2 times" beside "1 was a
// reinstall".
TEST(Status, OneInstallAndOneReinstallReadInTheSingular) {
  HostStatus s;
  s.hookInstalls = 1;
  EXPECT_NE(StatusText(s).find("installed 1 time, of which 0 were reinstalls"), std::string::npos);
  s.hookInstalls = 2;
  s.hookReinstalls = 1;
  EXPECT_NE(StatusText(s).find("installed 2 times, of which 1 was a reinstall"), std::string::npos);
  s.everyWindowRule = Verdict::kRemoteSession;
  EXPECT_NE(StatusText(s).find("passes through: this is a remote session"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::host
