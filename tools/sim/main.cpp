// quorvel-sim: runs the real engine over a scripted wheel session in virtual time and reports
// what the windows received.
#include "tools/sim/plot.h"

#include "engine/frame_interval.h"
#include "quorvel/quorvel.h"
#include "session/report.h"
#include "session/script.h"
#include "session/session.h"
#include "settings/physics_names.h"
#include "settings/settings.h"
#include "settings/shortest.h"

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <new>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#ifndef QUORVEL_VERSION
#error "the build gives QUORVEL_VERSION"
#endif

namespace {

using namespace quorvel::sim;
using quorvel::kPhysicsNames;
using quorvel::kPhysicsValueCount;
using quorvel::ShortestText;

// Memory ran out, on whichever thread: the one message, and status 1. Allocates nothing.
[[noreturn]] void OutOfMemory() {
  // Static storage keeps the text out of the heap, which is exhausted when this runs. The length
  // passed below is sizeof minus 1, to leave out the terminating NUL.
  static constexpr char kMessage[] =
      "quorvel-sim: out of memory; the output written so far is incomplete.\n";
  // write goes straight to the descriptor, without the stdio or iostream layers, which might
  // allocate. The result is named just to be discarded: there is nothing left to do if the message
  // cannot be written.
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  // _exit runs no static destructors or atexit handlers and flushes no stdio buffers, so it can be
  // called from whichever thread failed. Output still buffered is lost, which is why the message
  // calls it incomplete.
  _exit(1);
}

// An exception that leaves a thread: out of memory as above, anything else named.
[[noreturn]] void OnTerminate() {
  // The pointer is null when terminate was called without an exception in flight, as when a
  // joinable std::thread is destroyed. Such a call goes straight to abort.
  if (const std::exception_ptr current = std::current_exception()) {
    try {
      // Rethrowing is the way to get the type back from an exception_ptr. bad_alloc has to be
      // caught before std::exception, its base class, or running out of memory would be reported
      // as an internal error.
      std::rethrow_exception(current);
    } catch (const std::bad_alloc&) {
      OutOfMemory();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "quorvel-sim: internal error: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "quorvel-sim: internal error\n");
    }
  }
  // A terminate handler must not return. abort ends the process by signal, so an internal error
  // differs from the documented statuses 0, 1 and 2.
  std::abort();
}

std::string Limit(double v) {
  return ShortestText(v);
}

// Every name a --compare NAME=VALUE word takes, one value a line after `indent`:
// "distance_scale, distance, DS (any case) or distanceScale".
std::string AcceptedNames(std::size_t indent) {
  std::string lines;
  for (const quorvel::PhysicsName& n : kPhysicsNames) {
    lines += std::string(indent, ' ') + std::string(n.key) + ", " + std::string(n.word) + ", " +
             std::string(n.shortName) + " (any case) or " + std::string(n.fieldName) + "\n";
  }
  return lines;
}

// Builds the text after the option list in --help from fixed passages and three generated ones:
// the limits table, the preset names and the accepted value names. Those come from the same tables
// ParsePhysicsSet uses, so a changed limit or a new preset shows up here by itself.
std::string Footer() {
  std::string physicsTable;
  const auto padded = [](std::string text, std::size_t width) {
    // Pads to the column width, but keeps at least one space: an 8-character text in a column of
    // 14 gets 6 spaces, a 14-character one grows to 15, so neighbouring columns never run
    // together.
    text.resize(std::max(width, text.size() + 1), ' ');
    return text;
  };
  for (const quorvel::PhysicsName& n : kPhysicsNames) {
    physicsTable += std::string(31, ' ') + padded(std::string(n.word), 14) +
                    padded(Limit(n.limits.lower) + " to " + Limit(n.limits.upper), 14) +
                    padded("default " + Limit(n.limits.defaultValue), 14) + std::string(n.unit) +
                    "\n";
  }
  std::string presets;
  for (std::size_t i = 0; i < quorvel::kPhysicsPresets.size(); ++i) {
    const std::string_view name = quorvel::kPhysicsPresets[i].name;
    // Puts nothing before the first name, " or " before the last and a comma before those between,
    // giving "A, B or C".
    if (i > 0) presets += i + 1 == quorvel::kPhysicsPresets.size() ? " or " : ", ";
    // A --compare set is a single argument, so a preset name with a space in it is shown in the
    // quotes it needs on a command line.
    presets += name.find(' ') == std::string_view::npos ? std::string(name)
                                                        : "\"" + std::string(name) + "\"";
  }
  return R"(Script, one command a line (times in ms, 0 to 3600000):
  physics DISTANCE SMOOTHING ACCELERATION MOMENTUM
                             the four physics values at the start, each within its limits:
)" + physicsTable +
         R"(                             nan, inf and -inf are allowed; a value outside its limits
                             is clamped to them (nan and inf to the upper one), with a
                             warning on standard error
  display HZ                 refresh rate of the simulated display (default 60); frames run
                             at half its period, 2 to 20 ms; outside 24 to 480 Hz the engine
                             falls back to 8.333 ms frames, with a warning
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
  at MS physics DISTANCE SMOOTHING ACCELERATION MOMENTUM
                             SetScrollPhysics while running
  at MS stall D              the first frame starting at or after MS takes D ms
  until MS                   run every frame that starts before MS (default: until the last
                             command has been performed and all motion has ended, at most
                             3600000 ms)

Comments: a comment runs to the end of its line from a '#' that begins the line's first word,
or from a '#' that begins a later word and is followed by a space or ends the line. So
`window 2 class #32768 # a menu` declares the class #32768, with the comment "a menu".

Frames: the engine rests when nothing moves. After a frame that leaves nothing moving and
nothing queued, no frame runs until the next wheel command; a frame starts at that command's
time and the frames after it follow at whole intervals from there. Other commands wake
nothing, and a stall that falls while the engine rests does nothing. The engine sends at most
1200 wheel units a frame to one window and axis.

Physics at the start: the engine's defaults, or with --settings FILE the four [physics] values
of that quorvel-host settings file; then the script's `physics` lines, which take their place
when the script has any. `at MS physics` commands apply where the script puts them. --compare
sets take the place of both (so --compare and --settings do not go together). The rest of the
settings file is checked but not simulated. A --compare set is four numbers in the order
above, NAME=VALUE words (the others keep their defaults), or the name of a preset:
)" + presets +
         R"(.
A NAME is a value's settings key, word, short form or field name:
)" + AcceptedNames(2) +
         R"(
Output: CSV on standard output, one row per delivery:
  time_ms,window,axis,amount,route,position,speed
(time_ms: the frame's start; axis v or h; route post or inject; position: the running sum of
the amounts for that window and axis; speed: the amount over the frame interval, in wheel
units per ms). With --compare each row starts with the set's number and ends with its four
values: set,...,speed,distance_scale,smoothing_ms,acceleration_gain,momentum_gain. A summary
per window and axis goes to standard error. With --plot and standard output a terminal, the
CSV is left out unless --csv asks for it.

Exit status 0 on success, 1 when a file cannot be read or written or memory runs out, 2 for a
bad script, a bad settings file or bad arguments (the script's line number, or the settings
file's line and column, is given).

Example:
  printf 'window 1\nat 0 wheel 120 1 500 400\nat 10 wheel 120 1 500 400\n' > two.qvs
  quorvel-sim two.qvs --plot two.png
  quorvel-sim examples/fast-spin.qvs --compare Default smoothing=150 --plot spin.svg)";
}

// Accepts a word when strtod consumes the whole of it: "1.5" passes, "1.5x" and an empty word do
// not. nan and inf pass too and are left to the clamping. `value` is overwritten even when the
// result is false.
bool ReadNumber(const std::string& word, double& value) {
  const char* begin = word.c_str();
  char* end = nullptr;
  value = std::strtod(begin, &end);
  return end != begin && *end == '\0';
}

// A --compare set: four numbers, NAME=VALUE words over the defaults, or a preset's name.
std::optional<PhysicsValues> ParsePhysicsSet(const std::string& text, std::string& problem) {
  // The whole text is tried as a preset before it is split, because a preset's name may contain
  // spaces. The preset's values are in the order of the PhysicsValues members.
  if (const quorvel::PhysicsPreset* preset = quorvel::FindPreset(text)) {
    const auto& v = preset->values;
    return PhysicsValues{v[0], v[1], v[2], v[3]};
  }
  std::istringstream stream(text);
  std::vector<std::string> words;
  for (std::string word; stream >> word;) words.push_back(word);
  // Starts from the defaults, so that "smoothing=150" changes one value and keeps the other three.
  // Four plain numbers overwrite them all.
  std::array<double, kPhysicsValueCount> values{};
  for (std::size_t i = 0; i < kPhysicsValueCount; ++i) {
    values[i] = kPhysicsNames[i].limits.defaultValue;
  }
  // One '=' anywhere selects the NAME=VALUE form for the whole set. "1 2 3 momentum=4" is
  // therefore refused for its word "1", not read as a mixture.
  const bool named = std::any_of(words.begin(), words.end(), [](const std::string& w) {
    return w.find('=') != std::string::npos;
  });
  if (!named) {
    // An empty or blank set has no words and ends up here as well.
    if (words.size() != kPhysicsValueCount) {
      problem = "expects four numbers, NAME=VALUE words or a preset's name";
      return std::nullopt;
    }
    for (std::size_t i = 0; i < kPhysicsValueCount; ++i) {
      if (!ReadNumber(words[i], values[i])) {
        problem = "has '" + words[i] + "' where the " + std::string(kPhysicsNames[i].word) +
                  " value, a number, belongs";
        return std::nullopt;
      }
    }
  } else {
    // Holds table entries rather than the spellings used, so that "distance=1 DS=2" counts as
    // giving one value twice.
    std::set<const quorvel::PhysicsName*> seen;
    for (const std::string& word : words) {
      const std::size_t equals = word.find('=');
      // A word without '=' gets a null name, and so the same message as a word with an unknown
      // name.
      const quorvel::PhysicsName* name =
          equals == std::string::npos
              ? nullptr
              : quorvel::FindPhysicsName(std::string_view(word).substr(0, equals));
      if (name == nullptr) {
        std::string names;
        for (const quorvel::PhysicsName& n : kPhysicsNames) {
          if (!names.empty()) names += "; ";
          names += std::string(n.key) + ", " + std::string(n.word) + ", " +
                   std::string(n.shortName) + ", " + std::string(n.fieldName);
        }
        problem = "has '" + word + "', which is not NAME=VALUE with a NAME of " + names +
                  " (short forms in any case)";
        return std::nullopt;
      }
      // insert reports false in `second` when the entry was already there.
      if (!seen.insert(name).second) {
        problem = "gives the " + std::string(name->word) + " value twice";
        return std::nullopt;
      }
      // The distance from the start of the table is the value's index. This relies on
      // FindPhysicsName returning a pointer into kPhysicsNames itself, not to a copy.
      const auto index = static_cast<std::size_t>(name - kPhysicsNames.data());
      // The value is what follows the first '='. "distance=" leaves an empty text and
      // "distance=1=2" leaves "1=2", and ReadNumber refuses both.
      if (!ReadNumber(word.substr(equals + 1), values[index])) {
        problem = "has '" + word + "', whose value is not a number";
        return std::nullopt;
      }
    }
  }
  // The order of kPhysicsNames must match the member order of PhysicsValues. Values outside their
  // limits are not refused here: Run warns of them and labels the run with the clamped ones.
  return PhysicsValues{values[0], values[1], values[2], values[3]};
}

// Returns the bytes of the file, or of standard input for "-". On failure it returns nothing and
// puts a finished sentence in `error`, to which the caller adds the program's name.
std::optional<std::string> ReadAll(const std::string& path, std::string& error) {
  std::FILE* file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  const std::string shown = path == "-" ? "standard input" : "'" + path + "'";
  if (file == nullptr) {
    error = "cannot read " + shown + ": " + std::strerror(errno) + ".";
    return std::nullopt;
  }
  // One byte past the limit is enough for the script reader to refuse it: an endless stream
  // is read no further.
  std::string text;
  char buffer[1 << 16];
  std::size_t got = 0;
  // Cleared so that the cause reported after a failed read is not left over from an earlier call.
  errno = 0;
  // The size is tested first, so once the text is past the limit there is no further read, which
  // could block on a pipe. A short read does not end the loop; 0 does, at the end of the file or
  // on an error. The text can exceed the limit by at most one buffer, 65536 bytes.
  while (text.size() <= kMaxScriptBytes && (got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    text.append(buffer, got);
  }
  // fread returns 0 both at the end of the file and on an error, and ferror tells them apart. It
  // and errno are read before fclose, which may change errno and makes the stream unusable.
  const bool failed = std::ferror(file) != 0;
  const int cause = errno;
  if (file != stdin) std::fclose(file);
  if (failed) {
    error = "cannot read " + shown + ": " + std::strerror(cause) + ".";
    return std::nullopt;
  }
  return text;
}

// Every physics value the session will be given that lies outside its limits, as
// "where: distance 1e+09 to 20", in one line.
void WarnOfClamping(const std::vector<std::pair<std::string, PhysicsValues>>& given) {
  std::string clamped;
  for (const auto& [where, requested] : given) {
    const PhysicsValues used = ClampedPhysics(requested);
    // Both arrays follow the order of kPhysicsNames, so that index i finds the value's word and
    // unit below.
    const std::array<double, kPhysicsValueCount> a{requested.distanceScale, requested.smoothingMs,
                                                   requested.accelerationGain,
                                                   requested.momentumGain};
    const std::array<double, kPhysicsValueCount> b{used.distanceScale, used.smoothingMs,
                                                   used.accelerationGain, used.momentumGain};
    std::string changes;
    for (std::size_t i = 0; i < kPhysicsValueCount; ++i) {
      // A nan compares unequal to everything, itself included, so a nan that was clamped to a
      // limit is always reported.
      if (a[i] == b[i]) continue;
      if (!changes.empty()) changes += ", ";
      changes += std::string(kPhysicsNames[i].word) + " " + ShortestText(a[i]) + " to " +
                 ShortestText(b[i]) + std::string(kPhysicsNames[i].inlineUnit);
    }
    // Sets that clamping leaves unchanged are not mentioned, and with no changes at all nothing is
    // printed.
    if (changes.empty()) continue;
    if (!clamped.empty()) clamped += "; ";
    clamped += where + ": " + changes;
  }
  if (!clamped.empty()) {
    std::cerr << "quorvel-sim: warning: physics values outside their limits were clamped ("
              << clamped << ").\n";
  }
}

// One run's outputs, fed delivery by delivery as the session sends them. They are opened at the
// first delivery, when the engine has taken its frame interval from the display.
struct Feed {
  StreamFormat format = StreamFormat::kNone;
  // The --compare set's number, counted from 1; 0 when the run is not part of a comparison.
  std::size_t set = 0;
  // The clamped values the run starts with. They go into the report and the plot's label, and must
  // be set before Open.
  PhysicsValues inForce{};
  bool plotting = false;
  bool opened = false;
  RunReport report;
  PlotRun plot;
};

// Starts the report and the plot run. It reads format, set and inForce, so they must be filled in
// by then, and it must run once per feed, before Report or EndRun.
void Open(Feed& feed, double frameIntervalMs) {
  feed.report = BeginRun(&std::cout, feed.format, feed.set, {feed.inForce, frameIntervalMs});
  feed.plot = {PhysicsInWords(feed.inForce), frameIntervalMs, {}};
  feed.opened = true;
}

// The callback RunSession gets along with a pointer to the run's Feed, which comes back as
// `context`. The feed must therefore outlive the session.
void TakeDelivery(void* context, const Delivery& d) {
  Feed& feed = *static_cast<Feed*>(context);
  if (!feed.opened) Open(feed, quorvel::QueryFrameInterval());
  Report(feed.report, d);
  if (feed.plotting) AddToPlot(feed.plot, d);
}

// The parser writes into these members through references, so the object has to exist for as long
// as parsing goes on. The optional members tell an option that was not given from one with an
// empty value.
struct Options {
  std::string scriptPath;
  bool summaryOnly = false;
  bool json = false;
  bool csv = false;
  std::optional<std::string> plotPath;
  std::vector<std::string> compare;
  std::optional<std::string> settingsPath;
};

// Checks the arguments, compare sets, settings file, script and plot size, in that order, before
// the first run, so bad input leaves no partial CSV or JSON behind. Then it runs one session per
// set, writes the plot and prints the summary. The return value is the exit status.
int Run(int argc, char** argv) {
  CLI::App app{
      "quorvel-sim: run the Quorvel smoothing engine over a scripted wheel session in virtual "
      "time, and report (and plot) what the windows receive.",
      "quorvel-sim"};
  Options o;
  app.set_version_flag("--version", std::string("quorvel-sim ") + QUORVEL_VERSION,
                       "print the version and exit");
  app.add_option("script", o.scriptPath, "the session script, or - for standard input")->required();
  auto* summaryFlag =
      app.add_flag("--summary", o.summaryOnly, "print the summary on standard output, no CSV");
  auto* jsonFlag =
      app.add_flag("--json", o.json, "print deliveries and summary as one JSON document")
          ->excludes(summaryFlag);
  app.add_flag("--csv", o.csv, "print the CSV even with --plot on a terminal")
      ->excludes(summaryFlag)
      ->excludes(jsonFlag);
  app.add_option("--plot", o.plotPath,
                 "write position and speed over time to FILE, which ends in .svg or .png");
  // Takes as many words as follow it, one set each, so a script path placed after the sets would
  // be read as another set.
  auto* compareOption = app.add_option("--compare", o.compare,
                                       "run once per physics set (see below) in place of the "
                                       "script's physics lines, and show all of them together; "
                                       "give the script before it");
  app.add_option("--settings", o.settingsPath,
                 "start with the four [physics] values of FILE, a quorvel-host settings "
                 "file, in place of the engine's defaults (physics lines in the script "
                 "override them)")
      ->excludes(compareOption);
  app.footer(Footer());
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 reports --help and --version by throwing too, with exit code 0; app.exit then prints
    // their text.
    if (e.get_exit_code() == 0) {
      // --help or --version: their text on standard output, which must take it.
      app.exit(e);
      // A full disk or a closed pipe may not show until the buffer is written, so the flush comes
      // before the stream is tested.
      std::cout.flush();
      if (!std::cout) {
        std::cerr << "quorvel-sim: cannot write standard output: " << std::strerror(errno) << ".\n";
        return 1;
      }
      return 0;
    }
    std::cerr << "quorvel-sim: " << e.what() << "\n(see quorvel-sim --help)\n";
    return 2;
  }

  if (o.plotPath && !IsPlotPath(*o.plotPath)) {
    std::cerr << "quorvel-sim: --plot needs a file name ending in .svg or .png, not '"
              << *o.plotPath << "'.\n";
    return 2;
  }

  std::vector<PhysicsValues> sets;
  for (const std::string& text : o.compare) {
    std::string problem;
    const std::optional<PhysicsValues> set = ParsePhysicsSet(text, problem);
    if (!set) {
      std::cerr << "quorvel-sim: the --compare set \"" << text << "\" " << problem
                << " (see quorvel-sim --help).\n";
      return 2;
    }
    sets.push_back(*set);
  }

  std::optional<PhysicsValues> fromSettings;
  if (o.settingsPath) {
    // A file with invalid contents gives status 2, like a bad script; another failure to load it
    // gives 1.
    const quorvel::host::SettingsResult read = quorvel::host::LoadSettingsFile(*o.settingsPath);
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
  std::optional<std::string> text = ReadAll(o.scriptPath, error);
  if (!text) {
    std::cerr << "quorvel-sim: " << error << '\n';
    return 1;
  }
  const auto parsed = ParseScript(*text);
  text.reset();  // the parsed script holds all of it
  const std::string shownPath = o.scriptPath == "-" ? "<stdin>" : o.scriptPath;
  if (const auto* bad = std::get_if<ParseError>(&parsed)) {
    std::cerr << shownPath;
    if (bad->line > 0) std::cerr << ':' << bad->line;
    std::cerr << ": " << bad->message << '\n';
    return 2;
  }
  // A reference into `parsed`, which therefore has to live until the last run is over.
  const Script& script = std::get<Script>(parsed);

  // A warning, not a refusal: the run goes on at the fallback interval.
  if (script.hasDisplay &&
      (script.displayHz < quorvel::kMinRefreshHz || script.displayHz > quorvel::kMaxRefreshHz)) {
    std::cerr << shownPath << ':' << script.displayLine << ": warning: the engine reads no rate "
              << "from a " << script.displayHz << " Hz display (it takes " << quorvel::kMinRefreshHz
              << " to " << quorvel::kMaxRefreshHz
              << " Hz) and falls back to a 60 Hz display's frames, every "
              << ShortestText(std::round(quorvel::kFallbackFrameIntervalMs * 1000.0) / 1000.0)
              << " ms.\n";
  }

  // The physics a run without --compare asks for, each later source replacing the one before:
  // defaults, settings file, last `physics` line. It serves for the labels and the plot's shape,
  // while `start` is what the session is given, so the two must keep agreeing.
  PhysicsValues requested{QUORVEL_DISTANCE_SCALE_DEFAULT, QUORVEL_SMOOTHING_MS_DEFAULT,
                          QUORVEL_ACCELERATION_GAIN_DEFAULT, QUORVEL_MOMENTUM_GAIN_DEFAULT};
  if (fromSettings) requested = *fromSettings;
  if (!script.startPhysics.empty()) requested = script.startPhysics.back();
  // Each `physics` line sets all four values: with any, the settings file's are not used.
  std::optional<PhysicsValues> start;
  // Left empty when the script has physics lines of its own or there is no settings file, so that
  // the session is handed no values to put in their place.
  if (fromSettings && script.startPhysics.empty()) start = fromSettings;
  if (fromSettings && !script.startPhysics.empty()) {
    std::cerr << "quorvel-sim: the script's physics lines take the place of the physics of '"
              << *o.settingsPath << "'.\n";
  }

  std::vector<std::pair<std::string, PhysicsValues>> given;
  for (std::size_t i = 0; i < sets.size(); ++i) {
    given.emplace_back("--compare set " + std::to_string(i + 1), sets[i]);
  }
  // With --compare the script's starting physics are not used, so clamping them is not worth a
  // warning. The `at MS physics` commands below still apply to every run and are always checked.
  if (sets.empty()) {
    for (std::size_t i = 0; i < script.startPhysics.size(); ++i) {
      given.emplace_back("physics line " + std::to_string(script.startPhysicsLines[i]),
                         script.startPhysics[i]);
    }
  }
  for (const Command& c : script.commands) {
    if (c.kind == CommandKind::kPhysics) {
      given.emplace_back("line " + std::to_string(c.line), c.physics);
    }
  }
  WarnOfClamping(given);

  // Standard output: the CSV, the JSON or the summary. A plot on a terminal leaves the CSV out.
  const bool csvLeftOut =
      o.plotPath && !o.csv && !o.json && !o.summaryOnly && isatty(STDOUT_FILENO) == 1;
  // JSON comes first, then the cases without rows, and CSV is what remains.
  const StreamFormat format = o.json                        ? StreamFormat::kJson
                              : o.summaryOnly || csvLeftOut ? StreamFormat::kNone
                                                            : StreamFormat::kCsv;
  // The plot's panels are known before the runs: one for each window and axis a wheel command
  // names (the only ones output can go to). A picture they cannot fit is refused before any run.
  PlotInput plot;
  if (o.plotPath) {
    plot.title = o.scriptPath == "-" ? std::string("standard input")
                                     : std::filesystem::path(o.scriptPath).filename().string();
    for (const Command& c : script.commands) {
      if (c.kind != CommandKind::kWheel) continue;
      // Wheel events for window 0, the null handle, are handed to the plot too, but get no panel,
      // as no window receives their output.
      plot.wheels.push_back({c.atMs, c.window, c.horizontal, c.delta});
      if (c.window != 0) plot.panels.push_back({c.window, c.horizontal});
    }
    // unique removes only neighbouring duplicates, so the panels are sorted first. Ten events for
    // one window and axis leave one panel.
    std::sort(plot.panels.begin(), plot.panels.end());
    plot.panels.erase(std::unique(plot.panels.begin(), plot.panels.end()), plot.panels.end());
    // A trial copy with the number of runs and the labels the real plot will have, but no traces.
    // The fallback interval fills in for the display's, which is not known until a session has
    // run.
    PlotInput shape = plot;
    for (std::size_t r = 0; r < std::max<std::size_t>(1, sets.size()); ++r) {
      shape.runs.push_back({PhysicsInWords(ClampedPhysics(sets.empty() ? requested : sets[r])),
                            quorvel::kFallbackFrameIntervalMs,
                            {}});
    }
    // An empty text means the picture fits.
    if (const std::string refusal = PlotRefusal(*o.plotPath, shape); !refusal.empty()) {
      std::cerr << "quorvel-sim: " << refusal << ".\n";
      return 2;
    }
  }

  if (csvLeftOut) {
    std::cerr << "quorvel-sim: the CSV is left out on a terminal with --plot (--csv prints it).\n";
  }
  const bool numbered = !sets.empty();
  // Written before the runs, because rows are streamed while a session is still going.
  if (format == StreamFormat::kCsv) WriteCsvHeader(std::cout, numbered);
  if (format == StreamFormat::kJson) BeginJson(std::cout);

  std::vector<FinishedRun> finished;
  double endMs = 0.0;
  const std::size_t runs = std::max<std::size_t>(1, sets.size());
  for (std::size_t r = 0; r < runs; ++r) {
    // A compare set takes precedence over the settings file and the script's starting lines;
    // without sets `start` applies, and may be empty.
    const std::optional<PhysicsValues> physics =
        sets.empty() ? start : std::optional<PhysicsValues>(sets[r]);
    // A new feed for each run, so that its sums, traces and `opened` flag start afresh.
    Feed feed;
    feed.format = format;
    feed.set = numbered ? r + 1 : 0;
    // Clamped here so that the labels show the values in force, not those asked for. It has to
    // precede RunSession, whose first delivery opens the feed.
    feed.inForce = ClampedPhysics(sets.empty() ? requested : sets[r]);
    feed.plotting = o.plotPath.has_value();
    const SessionEnd end = RunSession(script, physics, TakeDelivery, &feed);
    // A run that delivered nothing was never opened. It still needs a report and an entry in the
    // plot, so it is opened now with the interval the session reports.
    if (!feed.opened) Open(feed, end.frameIntervalMs);
    EndRun(feed.report, end);
    finished.push_back(Finish(feed.report, end));
    // The plot ends with the longest run; 2,500,000 ns become 2.5 ms.
    endMs = std::max(endMs, static_cast<double>(end.endNs) / 1e6);
    if (o.plotPath) {
      // Panels are also added for whatever was actually delivered. The traces must be read before
      // feed.plot is moved away below.
      for (const auto& [target, trace] : feed.plot.traces) plot.panels.push_back(target);
      plot.runs.push_back(std::move(feed.plot));
    }
  }
  if (format == StreamFormat::kJson) EndJson(std::cout);

  if (o.plotPath) {
    // The loop above added most targets a second time, so the panels are sorted and reduced once
    // more.
    std::sort(plot.panels.begin(), plot.panels.end());
    plot.panels.erase(std::unique(plot.panels.begin(), plot.panels.end()), plot.panels.end());
    plot.endMs = endMs;
    if (!WritePlot(*o.plotPath, plot, error)) {
      std::cerr << "quorvel-sim: " << error << '\n';
      return 1;
    }
  }

  // With CSV on standard output the summary goes to standard error, so that the rows can be piped
  // on undisturbed. The JSON document contains its own summary.
  if (o.summaryOnly) {
    WriteSummary(std::cout, finished);
  } else if (!o.json) {
    WriteSummary(std::cerr, finished);
  }
  // Flushing first brings out a failure that was still hidden in the buffer, so that truncated
  // output does not end with status 0.
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "quorvel-sim: cannot write standard output: " << std::strerror(errno) << ".\n";
    return 1;
  }
  // A summary or a warning that standard error did not take: nothing more can be said.
  if (!std::cerr) return 1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // operator new calls this handler when an allocation fails, and as it never returns, such a
  // failure ends the process on the spot, on any thread.
  std::set_new_handler(OutOfMemory);
  // Also reached by exceptions other than bad_alloc that leave Run, since main does not catch
  // those.
  std::set_terminate(OnTerminate);
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    // For a bad_alloc thrown without the new handler being called, such as the
    // bad_array_new_length of an impossible array size.
    OutOfMemory();
  }
}
