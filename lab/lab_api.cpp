// Quorvel Lab's C interface: the engine on the simulated desktop, driven without a thread by the
// page. Live input runs on the frame loop's driver, one session per gesture, so a gesture saved as
// a script gives in quorvel-sim exactly what the page showed; scripts run through quorvel-sim's
// own session runner and CSV writer; settings files are read with quorvel-host's loader.
//
// Strings go out as UTF-8 in a buffer that stays valid until the next call that returns one.
// Times from the page are milliseconds on its own clock; inside a gesture they count in whole
// microseconds from its first event.
#include "engine/frame_interval.h"
#include "lab/settings_text.h"
#include "platform/sim_desktop.h"
#include "quorvel/quorvel.h"
#include "session/bench_script.h"
#include "session/driver.h"
#include "session/report.h"
#include "session/script.h"
#include "session/session.h"
#include "settings/file_bytes.h"
#include "settings/physics_names.h"
#include "settings/settings.h"

#include <emscripten.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace quorvel::lab {
namespace {

constexpr std::int32_t kCursorX = 500;  // where the page's wheel events point, on the one window
constexpr std::int32_t kCursorY = 500;

struct Taken {
  double atMs;  // from the gesture's first event, exactly the frame's start in ms
  double amount;
  double horizontal;
};

// qvlab_taken hands the page the records as one array of doubles.
static_assert(sizeof(Taken) == 3 * sizeof(double));

// What the gesture's script holds besides its windows, at its time from the gesture's start.
enum class StepKind { kWheel, kPhysics, kClear };

struct Step {
  std::int64_t atUs;
  StepKind kind;
  std::int32_t delta;
  bool horizontal;
  std::array<double, 4> physics;
  bool notches = false;  // a wheel event delivered as whole notches
};

struct Live {
  bool running = false;  // a gesture's session is on the driver
  double originMs = 0.0;
  unsigned displayHz = 60;
  std::array<double, 4> physics{QUORVEL_DISTANCE_SCALE_DEFAULT, QUORVEL_SMOOTHING_MS_DEFAULT,
                                QUORVEL_ACCELERATION_GAIN_DEFAULT, QUORVEL_MOMENTUM_GAIN_DEFAULT};
  std::array<double, 4> gesturePhysics = physics;  // at the gesture's start
  sim::Driver driver;
  desk::HWND window = nullptr;
  std::vector<Step> gesture;
  std::vector<Taken> untaken;
  std::vector<Taken> taken;
};

Live& TheLive() {
  static Live& live = *new Live;  // never destroyed, as the engine is not
  return live;
}

std::string& Out() {
  static std::string& out = *new std::string;
  return out;
}

const char* Give(std::string text) {
  Out() = std::move(text);
  return Out().c_str();
}

// JSON text, with any bytes that are not UTF-8 replaced: the page's own answers never throw.
const char* Give(const nlohmann::json& answer) {
  return Give(answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

sim::PhysicsValues Values(const std::array<double, 4>& v) {
  return {v[0], v[1], v[2], v[3]};
}

// The live clock in whole microseconds from the gesture's start, never before what already ran.
std::int64_t LiveNs(double pageMs) {
  const Live& live = TheLive();
  const auto us = static_cast<std::int64_t>(std::llround((pageMs - live.originMs) * 1000.0));
  return std::max(us * 1000, simdesk::NowNs());
}

void KeepSent(void* /*context*/, const sim::Sent& sent) {
  Live& live = TheLive();
  live.untaken.push_back({static_cast<double>(sent.atNs) / 1e6, static_cast<double>(sent.amount),
                          sent.horizontal ? 1.0 : 0.0});
}

// A gesture starts when the engine rests (or never ran): a fresh session, as quorvel-sim starts
// one for the gesture's script.
void StartGesture(double pageMs) {
  Live& live = TheLive();
  const sim::PhysicsValues start = Values(live.physics);
  sim::StartDriver(live.driver, live.displayHz, {&start, 1}, KeepSent, nullptr);
  live.window = simdesk::CreateSimWindow(simdesk::WindowShape{});
  live.originMs = pageMs;
  live.gesturePhysics = live.physics;
  live.gesture.clear();
  live.running = true;
}

bool Resting() {
  const Live& live = TheLive();
  return !live.running || live.driver.phase == sim::DriverPhase::kParked;
}

// "12.345" for 12345 us.
std::string FormatUs(std::int64_t us) {
  std::string text = std::to_string(us / 1000);
  const std::int64_t part = us % 1000;
  if (part != 0) {
    std::string digits = std::to_string(part);
    digits.insert(0, 3 - digits.size(), '0');
    while (digits.back() == '0') digits.pop_back();
    text += '.' + digits;
  }
  return text;
}

std::string PhysicsWords(const std::array<double, 4>& v) {
  return ShortestNumber(v[0]) + ' ' + ShortestNumber(v[1]) + ' ' + ShortestNumber(v[2]) + ' ' +
         ShortestNumber(v[3]);
}

std::string GestureScript() {
  const Live& live = TheLive();
  std::string text = "# A wheel gesture recorded in Quorvel Lab; run it with quorvel-sim.\n";
  text += "display " + std::to_string(live.displayHz) + "\n";
  text += "physics " + PhysicsWords(live.gesturePhysics) + "\n";
  text += "window 1\n";
  for (const Step& s : live.gesture) {
    text += "at " + FormatUs(s.atUs);
    switch (s.kind) {
      case StepKind::kWheel:
        text += " wheel " + std::to_string(s.delta) + " 1 " + std::to_string(kCursorX) + ' ' +
                std::to_string(kCursorY) + (s.horizontal ? " horizontal" : "") +
                (s.notches ? " notches" : "") + "\n";
        break;
      case StepKind::kPhysics:
        text += " physics " + PhysicsWords(s.physics) + "\n";
        break;
      case StepKind::kClear:
        // The page's position was set by something else than the engine, which then yields.
        text += " clear # the page scrolled by other means\n";
        break;
    }
  }
  return text;
}

// The page takes a run's CSV in pieces of whole rows as the run writes it (Module.onCsv), so
// the module's memory does not grow with the run's output.
EM_JS(void, HandCsvToPage, (const char* text, int length), {
  if (Module.onCsv) Module.onCsv(UTF8ToString(text, length));
});

constexpr std::streamoff kCsvPieceBytes = 1 << 20;

// quorvel-sim's CSV of one run, written by its own report as the deliveries arrive.
struct CsvFeed {
  std::ostringstream out;
  sim::PhysicsValues inForce{};
  bool opened = false;
  sim::RunReport report;
};

void HandOnCsv(CsvFeed& feed) {
  const std::string piece = feed.out.str();
  if (!piece.empty()) HandCsvToPage(piece.data(), static_cast<int>(piece.size()));
  feed.out.str({});
}

void OpenCsv(CsvFeed& feed, double frameIntervalMs) {
  feed.report =
      sim::BeginRun(&feed.out, sim::StreamFormat::kCsv, 0, {feed.inForce, frameIntervalMs});
  feed.opened = true;
}

void TakeCsvRow(void* context, const sim::Delivery& d) {
  CsvFeed& feed = *static_cast<CsvFeed*>(context);
  if (!feed.opened) OpenCsv(feed, QueryFrameInterval());
  sim::Report(feed.report, d);
  if (feed.out.tellp() >= kCsvPieceBytes) HandOnCsv(feed);
}

nlohmann::json ScriptRun(std::string_view text, const sim::PhysicsValues* physics) {
  const std::variant<sim::Script, sim::ParseError> parsed = sim::ParseScript(text);
  if (const auto* error = std::get_if<sim::ParseError>(&parsed)) {
    return {{"ok", false}, {"line", error->line}, {"message", error->message}};
  }
  const sim::Script& script = std::get<sim::Script>(parsed);
  // The script's run replaces the live session on the one simulated desktop.
  TheLive().running = false;
  // As quorvel-sim runs it: the physics in force at the start are the last `physics` line's, or
  // the given set's, or the defaults.
  sim::PhysicsValues requested{QUORVEL_DISTANCE_SCALE_DEFAULT, QUORVEL_SMOOTHING_MS_DEFAULT,
                               QUORVEL_ACCELERATION_GAIN_DEFAULT, QUORVEL_MOMENTUM_GAIN_DEFAULT};
  if (!script.startPhysics.empty()) requested = script.startPhysics.back();
  if (physics != nullptr) requested = *physics;
  CsvFeed feed;
  feed.inForce = sim::ClampedPhysics(requested);
  sim::WriteCsvHeader(feed.out, false);
  const sim::SessionEnd end = sim::RunSession(
      script, physics != nullptr ? std::optional(*physics) : std::nullopt, TakeCsvRow, &feed);
  if (!feed.opened) OpenCsv(feed, end.frameIntervalMs);
  sim::EndRun(feed.report, end);
  HandOnCsv(feed);
  std::ostringstream summary;
  sim::WriteSummary(summary, {sim::Finish(feed.report, end)});
  nlohmann::json wheels = nlohmann::json::array();
  for (const sim::Command& c : script.commands) {
    if (c.kind != sim::CommandKind::kWheel) continue;
    wheels.push_back({c.atMs, c.window, c.horizontal ? 1 : 0, c.delta});
  }
  const sim::PhysicsValues& f = feed.inForce;
  return {{"ok", true},
          {"summary", summary.str()},
          {"frameIntervalMs", end.frameIntervalMs},
          {"endMs", static_cast<double>(end.endNs) / 1e6},
          {"scriptPhysics", physics == nullptr && !script.startPhysics.empty()},
          {"physics", {f.distanceScale, f.smoothingMs, f.accelerationGain, f.momentumGain}},
          {"wheels", std::move(wheels)}};
}

nlohmann::json SettingsAnswer(const host::SettingsResult& result) {
  if (!result.settings.has_value()) {
    const host::SettingsError& e = *result.error;
    return {{"ok", false},
            {"line", e.line},
            {"column", e.column},
            {"message", e.message},
            {"text", e.Describe()}};
  }
  const host::Settings& s = *result.settings;
  return {{"ok", true},
          {"values", {s.distanceScale, s.smoothingMs, s.accelerationGain, s.momentumGain}}};
}

}  // namespace
}  // namespace quorvel::lab

using namespace quorvel;
using namespace quorvel::lab;

// The names, words, units and limits of the four values and the named presets, as JSON:
// {"values":[{key, word, label, unit, lower, upper, default}...], "presets":[{name, values}...],
//  "noPreset": the word for values that match none}.
extern "C" const char* qvlab_physics_table(void) {
  nlohmann::json values = nlohmann::json::array();
  const std::array<double, 4> defaults{QUORVEL_DISTANCE_SCALE_DEFAULT, QUORVEL_SMOOTHING_MS_DEFAULT,
                                       QUORVEL_ACCELERATION_GAIN_DEFAULT,
                                       QUORVEL_MOMENTUM_GAIN_DEFAULT};
  for (std::size_t i = 0; i < kPhysicsValueCount; ++i) {
    const PhysicsName& n = kPhysicsNames[i];
    values.push_back({{"key", n.key},
                      {"word", n.word},
                      {"label", n.label},
                      {"unit", n.unit},
                      {"lower", n.limits.lower},
                      {"upper", n.limits.upper},
                      {"default", defaults[i]}});
  }
  nlohmann::json presets = nlohmann::json::array();
  for (const PhysicsPreset& p : kPhysicsPresets) {
    presets.push_back({{"name", p.name}, {"values", p.values}});
  }
  return Give(
      nlohmann::json{{"values", values}, {"presets", presets}, {"noPreset", kNoPresetName}});
}

// The display rate the live sessions simulate (the engine runs at twice it), and the physics.
extern "C" void qvlab_configure(int displayHz, double distanceScale, double smoothingMs,
                                double accelerationGain, double momentumGain) {
  Live& live = TheLive();
  live.displayHz = static_cast<unsigned>(std::clamp(displayHz, 0, 1000));
  live.physics = {distanceScale, smoothingMs, accelerationGain, momentumGain};
}

// New physics, applied at once at `pageMs`: within a gesture from then on, as SetScrollPhysics
// does for a host.
extern "C" void qvlab_set_physics(double pageMs, double distanceScale, double smoothingMs,
                                  double accelerationGain, double momentumGain) {
  Live& live = TheLive();
  live.physics = {distanceScale, smoothingMs, accelerationGain, momentumGain};
  if (Resting()) return;
  const std::int64_t ns = LiveNs(pageMs);
  sim::AdvanceTo(live.driver, ns);
  SetScrollPhysics(distanceScale, smoothingMs, accelerationGain, momentumGain);
  live.gesture.push_back({ns / 1000, StepKind::kPhysics, 0, false, live.physics});
}

// A wheel event at `pageMs`: `delta` wheel units (120 a notch, positive away from the user).
// With `wholeNotches`, the event carries the physics in force as its own motion and asks for
// whole notches, as a program that counts notches gets them. Returns 1 when it starts a new
// gesture.
extern "C" int qvlab_push(double pageMs, int delta, int horizontal, int wholeNotches) {
  Live& live = TheLive();
  const bool starts = Resting();
  if (starts) StartGesture(pageMs);
  const std::int64_t ns = LiveNs(pageMs);
  sim::AdvanceTo(live.driver, ns);
  const QuorvelMotion motion{sizeof(QuorvelMotion), QUORVEL_MOTION_WHOLE_NOTCHES,
                             live.physics[0],       live.physics[1],
                             live.physics[2],       live.physics[3]};
  sim::PushWheel(live.driver, {delta, live.window, kCursorX, kCursorY, horizontal != 0, false,
                               false, wholeNotches != 0 ? &motion : nullptr});
  Step step{ns / 1000, StepKind::kWheel, delta, horizontal != 0, {}};
  step.notches = wholeNotches != 0;
  live.gesture.push_back(step);
  return starts ? 1 : 0;
}

// The page's position was changed at `pageMs` by other means than the engine (a key, the
// scroll bar, a script): the gesture's motion ends there, as ClearScrollVelocity ends it.
extern "C" void qvlab_clear(double pageMs) {
  Live& live = TheLive();
  if (Resting()) return;
  const std::int64_t ns = LiveNs(pageMs);
  sim::AdvanceTo(live.driver, ns);
  ClearScrollVelocity();
  live.gesture.push_back({ns / 1000, StepKind::kClear, 0, false, {}});
}

// Runs every frame that starts before `pageMs`. Returns 1 while the gesture still moves.
extern "C" int qvlab_advance(double pageMs) {
  Live& live = TheLive();
  if (!live.running) return 0;
  sim::AdvanceTo(live.driver, LiveNs(pageMs));
  return Resting() ? 0 : 1;
}

// The deliveries since the last take: returns their count; qvlab_taken then points at that many
// triples (ms from the gesture's first event, amount in wheel units, 1 for horizontal).
extern "C" int qvlab_take(void) {
  Live& live = TheLive();
  live.taken.swap(live.untaken);
  live.untaken.clear();
  return static_cast<int>(live.taken.size());
}

extern "C" const double* qvlab_taken(void) {
  return reinterpret_cast<const double*>(TheLive().taken.data());
}

// The last gesture as a quorvel-sim script (with the physics at its start).
extern "C" const char* qvlab_gesture_script(void) {
  return Give(GestureScript());
}

// The most bytes of a script: the page hands over at most one more, as quorvel-sim reads.
extern "C" int qvlab_max_script_bytes(void) {
  return static_cast<int>(sim::kMaxScriptBytes);
}

// Runs a quorvel-sim script (`length` bytes, exactly as read) as quorvel-sim does: its CSV goes
// to Module.onCsv in pieces of whole rows, and the answer is JSON {ok, summary,
// frameIntervalMs, endMs, scriptPhysics (its own physics lines are in force), physics (the four
// values in force at the start), wheels ([ms, window, horizontal, delta] each)}, or {ok: false,
// line (0: the whole text), message}. With `usePhysics`, the four values take the place of the
// script's `physics` lines, as quorvel-sim's --compare does.
extern "C" const char* qvlab_run_script(const char* bytes, int length, int usePhysics,
                                        double distanceScale, double smoothingMs,
                                        double accelerationGain, double momentumGain) {
  const sim::PhysicsValues physics{distanceScale, smoothingMs, accelerationGain, momentumGain};
  const std::string_view text(bytes, static_cast<std::size_t>(std::max(length, 0)));
  return Give(ScriptRun(text, usePhysics != 0 ? &physics : nullptr));
}

// Reads a quorvel-host settings file (its first bytes, at most the loader's limit + 1): JSON
// {ok, values} or {ok: false, line, column, message, text}.
extern "C" const char* qvlab_read_settings(const char* bytes, int length, const char* name) {
  host::FileBytes read;
  read.outcome = host::FileBytes::Outcome::kRead;
  read.bytes.assign(bytes, static_cast<std::size_t>(std::max(length, 0)));
  return Give(SettingsAnswer(host::SettingsFromFileBytes(read, name)));
}

// A settings file with the four values: `bytes` (a file the loader accepts) with its physics
// values replaced and every other byte kept, or, when `length` is negative, a new file with them
// alone. JSON {ok: true, text} or, when the opened file cannot be kept so, {ok: false, problem}.
extern "C" const char* qvlab_settings_with(const char* bytes, int length, double distanceScale,
                                           double smoothingMs, double accelerationGain,
                                           double momentumGain) {
  const std::array<double, 4> values{distanceScale, smoothingMs, accelerationGain, momentumGain};
  const std::string_view text =
      length < 0 ? std::string_view() : std::string_view(bytes, static_cast<std::size_t>(length));
  const SettingsText file = SettingsTextWith(text, length >= 0, values);
  if (!file.ok) return Give(nlohmann::json{{"ok", false}, {"problem", file.problem}});
  return Give(nlohmann::json{{"ok", true}, {"text", file.text}});
}

// The simulator's benchmark session (60 s, six windows) run `runs` times here: JSON {msPerRun,
// deliveries}, the time on the steady clock.
extern "C" const char* qvlab_bench_session(int runs) {
  const auto parsed = sim::ParseScript(sim::SixWindowMinute());
  const sim::Script& script = std::get<sim::Script>(parsed);
  TheLive().running = false;
  std::size_t deliveries = 0;
  const auto count = [](void* context, const sim::Delivery&) {
    ++*static_cast<std::size_t*>(context);
  };
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) {
    deliveries = 0;
    sim::RunSession(script, std::nullopt, count, &deliveries);
  }
  const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
  return Give(
      nlohmann::json{{"msPerRun", spent.count() / std::max(runs, 1)}, {"deliveries", deliveries}});
}
