// quorvel-sim: runs the real engine over a scripted wheel session in virtual time and reports
// what the windows received.
#include "tools/sim/plot.h"
#include "tools/sim/report.h"
#include "tools/sim/script.h"
#include "tools/sim/session.h"

#include "host/settings.h"
#include "quorvel/quorvel.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace quorvel::sim;

constexpr const char* kFooter =
    R"(Script, one command a line (times in ms, 0 to 3600000; '#' starts a comment line):
  physics DS SM AG MG        distanceScale smoothingMs accelerationGain momentumGain
                             (defaults 6.5 70 1 1; nan, inf, -inf allowed: the engine clamps)
  display HZ                 refresh rate of the simulated display (default 60)
  window ID [class NAME] [parent ID] [rect X Y W H] [noposts]
                             a window; without a rect it covers the 1920 x 1080 screen;
                             class "#32768" (a menu) or "ApplicationFrameWindow" etc. injects;
                             noposts makes posting fail, so the engine injects instead
  at MS wheel DELTA ID X Y [horizontal] [ctrl] [shift]
                             a wheel event (120 per notch) for window ID (0: a null handle)
                             with the cursor at X, Y
  at MS cursor X Y           move the cursor
  at MS destroy ID           destroy a window and its descendants
  at MS clear                ClearScrollVelocity
  at MS physics DS SM AG MG  SetScrollPhysics while running
  at MS stall D              the first frame starting at or after MS takes D ms
  until MS                   run every frame that starts before MS (default: until all
                             motion has ended, at most 60000 ms)

Frames: the engine rests when nothing moves. After a frame that leaves nothing moving and
nothing queued, no frame runs until the next wheel command; a frame starts at that command's
time and the frames after it follow at whole intervals from there. Other commands wake
nothing, and a stall that falls while the engine rests does nothing.

Physics at the start: the engine's defaults, or with --settings FILE the four [physics] values
of that quorvel-host settings file; then the script's `physics` lines, which take their place
when the script has any. `at MS physics` commands apply where the script puts them. --compare
sets take the place of both (so --compare and --settings do not go together). The rest of the
settings file is checked but not simulated.

Output: CSV on standard output, "time_ms,window,axis,amount,route", one row per delivery
(time_ms: the frame's start; axis v or h; route post or inject), and a summary per window
and axis on standard error. Exit status 0 on success, 1 when a file cannot be read or
written, 2 for a bad script, a bad settings file or bad arguments (the script's line number,
or the settings file's line and column, is given).

Example:
  printf 'window 1\nat 0 wheel 120 1 500 400\nat 10 wheel 120 1 500 400\n' > two.qvs
  quorvel-sim two.qvs --plot two.png
  quorvel-sim examples/fast-spin.qvs --compare "6.5 70 1 1" "6.5 70 0 0" --plot spin.svg)";

std::string FormatValue(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

std::string PhysicsLabel(const PhysicsValues& p) {
  return "DS " + FormatValue(p.distanceScale) + "  SM " + FormatValue(p.smoothingMs) + "  AG " +
         FormatValue(p.accelerationGain) + "  MG " + FormatValue(p.momentumGain);
}

// Four numbers (or nan, inf, -inf) separated by spaces.
std::optional<PhysicsValues> ParsePhysicsSet(const std::string& text) {
  std::istringstream words(text);
  double values[4];
  std::string word;
  for (double& value : values) {
    if (!(words >> word)) return std::nullopt;
    const char* begin = word.c_str();
    char* end = nullptr;
    errno = 0;
    value = std::strtod(begin, &end);
    if (end == begin || *end != '\0') return std::nullopt;
  }
  if (words >> word) return std::nullopt;
  return PhysicsValues{values[0], values[1], values[2], values[3]};
}

std::optional<std::string> ReadAll(const std::string& path, std::string& error) {
  std::FILE* file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  const std::string shown = path == "-" ? "standard input" : "'" + path + "'";
  if (file == nullptr) {
    error = "cannot read " + shown + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::string text;
  char buffer[1 << 16];
  std::size_t got = 0;
  errno = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  const bool failed = std::ferror(file) != 0;
  const int cause = errno;
  if (file != stdin) std::fclose(file);
  if (failed) {
    error = "cannot read " + shown + ": " + std::strerror(cause);
    return std::nullopt;
  }
  return text;
}

PlotInput MakePlotInput(const std::string& title, const Script& script,
                        const std::vector<LabelledRun>& runs, const std::string& singleLabel) {
  PlotInput input;
  input.title = title;
  std::set<WindowAxis> panels;
  double endMs = 0.0;
  for (const LabelledRun& run : runs) {
    input.runs.push_back({run.label.empty() ? singleLabel : run.label, run.result.deliveries,
                          run.result.frameIntervalMs});
    for (const Delivery& d : run.result.deliveries) panels.insert({d.window, d.horizontal});
    endMs = std::max(endMs, static_cast<double>(run.result.endNs) / 1e6);
  }
  for (const Command& c : script.commands) {
    if (c.kind != CommandKind::kWheel) continue;
    input.wheels.push_back({c.atMs, c.window, c.horizontal, c.delta});
    if (c.window != 0) panels.insert({c.window, c.horizontal});
  }
  input.panels.assign(panels.begin(), panels.end());
  input.endMs = endMs;
  return input;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "quorvel-sim: run the Quorvel smoothing engine over a scripted wheel session in virtual "
      "time, and report (and plot) what the windows receive.",
      "quorvel-sim"};
  std::string scriptPath;
  bool summaryOnly = false;
  bool json = false;
  std::string plotPath;
  std::vector<std::string> compare;
  std::string settingsPath;
  app.add_option("script", scriptPath, "the session script, or - for standard input")->required();
  auto* summaryFlag =
      app.add_flag("--summary", summaryOnly, "print the summary on standard output, no CSV");
  app.add_flag("--json", json, "print deliveries and summary as one JSON document")
      ->excludes(summaryFlag);
  app.add_option("--plot", plotPath,
                 "write position and speed over time to FILE (SVG; PNG if it ends in .png)");
  auto* compareOption =
      app.add_option("--compare", compare,
                     "run once per physics set \"DS SM AG MG\" (in place of the script's physics "
                     "lines) and show all of them together; give the script before it");
  auto* settingsOption =
      app.add_option("--settings", settingsPath,
                     "start with the four [physics] values of FILE, a quorvel-host settings "
                     "file, in place of the engine's defaults (physics lines in the script "
                     "override them)")
          ->excludes(compareOption);
  app.footer(kFooter);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);
    std::cerr << "quorvel-sim: " << e.what() << "\n(see quorvel-sim --help)\n";
    return 2;
  }

  std::vector<PhysicsValues> sets;
  for (const std::string& text : compare) {
    const std::optional<PhysicsValues> set = ParsePhysicsSet(text);
    if (!set) {
      std::cerr << "quorvel-sim: --compare expects four numbers \"DS SM AG MG\", got \"" << text
                << "\"\n";
      return 2;
    }
    sets.push_back(*set);
  }

  std::optional<PhysicsValues> fromSettings;
  if (settingsOption->count() > 0) {
    const quorvel::host::SettingsResult read = quorvel::host::LoadSettingsFile(settingsPath);
    if (!read.settings) {
      if (read.error->fault == quorvel::host::SettingsFault::kInvalid) {
        std::cerr << read.error->Describe() << '\n';
        return 2;
      }
      std::cerr << "quorvel-sim: " << read.error->Describe() << '\n';
      return 1;
    }
    const quorvel::host::Settings& s = *read.settings;
    fromSettings =
        PhysicsValues{s.distanceScale, s.smoothingMs, s.accelerationGain, s.momentumGain};
  }

  std::string error;
  const std::optional<std::string> text = ReadAll(scriptPath, error);
  if (!text) {
    std::cerr << "quorvel-sim: " << error << '\n';
    return 1;
  }
  const auto parsed = ParseScript(*text);
  if (const auto* bad = std::get_if<ParseError>(&parsed)) {
    std::cerr << (scriptPath == "-" ? "<stdin>" : scriptPath) << ':' << bad->line << ": "
              << bad->message << '\n';
    return 2;
  }
  const Script& script = std::get<Script>(parsed);

  PhysicsValues inForce{QUORVEL_DISTANCE_SCALE_DEFAULT, QUORVEL_SMOOTHING_MS_DEFAULT,
                        QUORVEL_ACCELERATION_GAIN_DEFAULT, QUORVEL_MOMENTUM_GAIN_DEFAULT};
  if (fromSettings) inForce = *fromSettings;
  if (!script.startPhysics.empty()) inForce = script.startPhysics.back();
  // Each `physics` line sets all four values: with any, the settings file's are not used.
  std::optional<PhysicsValues> start;
  if (fromSettings && script.startPhysics.empty()) start = fromSettings;
  if (fromSettings && !script.startPhysics.empty()) {
    std::cerr << "quorvel-sim: the script's physics lines take the place of the physics of '"
              << settingsPath << "'\n";
  }

  std::vector<LabelledRun> runs;
  if (sets.empty()) {
    runs.push_back({"", RunSession(script, start)});
  } else {
    for (const PhysicsValues& set : sets)
      runs.push_back({PhysicsLabel(set), RunSession(script, set)});
  }

  if (!plotPath.empty()) {
    const std::string title = scriptPath == "-" ? "standard input" : scriptPath;
    if (!WritePlot(plotPath, MakePlotInput(title, script, runs, PhysicsLabel(inForce)), error)) {
      std::cerr << "quorvel-sim: " << error << '\n';
      return 1;
    }
  }

  if (json) {
    WriteJson(std::cout, runs);
  } else if (summaryOnly) {
    WriteSummary(std::cout, runs);
  } else {
    WriteCsv(std::cout, runs);
    WriteSummary(std::cerr, runs);
  }
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "quorvel-sim: cannot write standard output\n";
    return 1;
  }
  return 0;
}
