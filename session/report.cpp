/*
 * Turns a session's deliveries into CSV rows, JSON or a summary in words. For each run, BeginRun
 * opens the report, Report adds each delivery to its axis totals and streams it at once, and
 * EndRun closes the JSON object; Finish keeps the figures that WriteSummary prints later. The JSON
 * is written piece by piece, so these calls must come in that order, between BeginJson and
 * EndJson. Set number 0 marks a run without a number, which changes the columns, keys and
 * headings.
 */
#include "session/report.h"

#include "settings/physics_names.h"
#include "settings/shortest.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstdio>
#include <system_error>

namespace quorvel::sim {
namespace {

const char* AxisName(bool horizontal) {
  return horizontal ? "h" : "v";
}
const char* RouteName(bool injected) {
  return injected ? "inject" : "post";
}

// The order must match kPhysicsNames, because the functions below pair values with names and
// limits by index, and ClampedPhysics turns the array back into fields by position.
std::array<double, kPhysicsValueCount> AsArray(const PhysicsValues& p) {
  return {p.distanceScale, p.smoothingMs, p.accelerationGain, p.momentumGain};
}

double SpeedOf(const RunReport& run, const Delivery& d) {
  // Wheel units per millisecond, as if the amount were spread over one frame: 120 at an interval
  // of 16 ms is 7.5. The sign gives the direction.
  return static_cast<double>(d.amount) / run.header.frameIntervalMs;
}

// Six decimals, like the times: 11.232000.
std::string FormatSpeed(double speed) {
  char text[48];
  std::snprintf(text, sizeof text, "%.6f", speed);
  return text;
}

nlohmann::ordered_json PhysicsObject(const PhysicsValues& p) {
  // The ordered type keeps the keys in the order of kPhysicsNames; plain nlohmann::json would sort
  // them by name.
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  const auto values = AsArray(p);
  for (std::size_t i = 0; i < kPhysicsValueCount; ++i) object[kPhysicsNames[i].key] = values[i];
  return object;
}

}  // namespace

// Works in integers, so no nanosecond is lost to rounding: 16666667 gives 16.666667 and -1500000
// gives -1.500000.
std::string FormatMs(std::int64_t ns) {
  const bool negative = ns < 0;
  const std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(ns) : static_cast<std::uint64_t>(ns);
  char text[40];
  std::snprintf(text, sizeof text, "%s%llu.%06llu", negative ? "-" : "",
                static_cast<unsigned long long>(magnitude / 1'000'000),
                static_cast<unsigned long long>(magnitude % 1'000'000));
  return text;
}

PhysicsValues ClampedPhysics(const PhysicsValues& requested) {
  const auto values = AsArray(requested);
  std::array<double, kPhysicsValueCount> clamped{};
  for (std::size_t i = 0; i < kPhysicsValueCount; ++i) {
    clamped[i] = ClampPhysicsValue(values[i], kPhysicsNames[i].limits);
  }
  return {clamped[0], clamped[1], clamped[2], clamped[3]};
}

bool SamePhysics(const PhysicsValues& a, const PhysicsValues& b) {
  const auto x = AsArray(a);
  const auto y = AsArray(b);
  for (std::size_t i = 0; i < kPhysicsValueCount; ++i) {
    // NaN differs from itself under ==, so two NaNs in the same place are counted as equal
    // explicitly.
    if (!(x[i] == y[i]) && !(std::isnan(x[i]) && std::isnan(y[i]))) return false;
  }
  return true;
}

bool IsDefaultPhysics(const PhysicsValues& p) {
  const auto values = AsArray(p);
  for (std::size_t i = 0; i < kPhysicsValueCount; ++i) {
    // Exact comparison, with no tolerance; a NaN makes the set non-default.
    if (!(values[i] == kPhysicsNames[i].limits.defaultValue)) return false;
  }
  return true;
}

// Describes the values as passed, without clamping them; a caller who wants the values within
// their limits runs ClampedPhysics first.
std::string PhysicsInWords(const PhysicsValues& p) {
  const auto values = AsArray(p);
  std::string text;
  for (std::size_t i = 0; i < kPhysicsValueCount; ++i) {
    if (i > 0) text += ", ";
    text += kPhysicsNames[i].word;
    text += ' ';
    text += ShortestText(values[i]);
    text += kPhysicsNames[i].inlineUnit;
  }
  if (IsDefaultPhysics(p)) text += " (default)";
  return text;
}

// `numbered` must agree with the runs that follow: Report writes the set number and the physics
// columns when run.set is above 0, and the rows would not fit the header otherwise.
void WriteCsvHeader(std::ostream& out, bool numbered) {
  out << (numbered ? "set," : "") << "time_ms,window,axis,amount,route,position,speed";
  if (numbered) {
    for (const PhysicsName& n : kPhysicsNames) out << ',' << n.key;
  }
  out << '\n';
}

void BeginJson(std::ostream& out) {
  out << "{\n  \"runs\": [";
}

void EndJson(std::ostream& out) {
  out << "\n  ]\n}\n";
}

// For JSON, writes the run's opening and leaves its deliveries array open for Report and EndRun.
// For the other formats it writes nothing. `out` is kept as a pointer, so the stream must outlive
// the run, and it may be null only if the format writes no rows.
RunReport BeginRun(std::ostream* out, StreamFormat format, std::size_t set,
                   const RunHeader& header) {
  RunReport run;
  run.out = out;
  run.format = format;
  run.set = set;
  run.header = header;
  if (format == StreamFormat::kJson) {
    nlohmann::ordered_json physics = PhysicsObject(header.physics);
    *out << (set > 1 ? ",\n" : "\n") << "    {\n";
    // Numbered sets begin at 1, so a number above 1 means another run was written before this one
    // and needs a comma in front.
    if (set > 0) *out << "      \"set\": " << set << ",\n";
    *out << "      \"physics\": " << physics.dump() << ",\n"
         << "      \"default_physics\": " << (IsDefaultPhysics(header.physics) ? "true" : "false")
         << ",\n"
         << "      \"frame_interval_ms\": " << nlohmann::ordered_json(header.frameIntervalMs).dump()
         << ",\n"
         << "      \"deliveries\": [";
  }
  return run;
}

void Report(RunReport& run, const Delivery& d) {
  const WindowAxis target{d.window, d.horizontal};
  // The entry is made at the axis's first delivery and found again afterwards. A last output of -1
  // stands for none, as 0 is a real time.
  auto [it, added] = run.axes.try_emplace(target, AxisSummary{target, 0, 0, -1, false});
  AxisSummary& s = it->second;
  // Added before the row is written, so the position includes this delivery: amounts 120 and -40
  // give positions 120 and 80.
  s.total += d.amount;
  // Counts calls, and so relies on an axis getting at most one delivery in a frame.
  ++s.framesWithOutput;
  s.lastOutputNs = d.atNs;
  // Read before the flag is set: the first row follows the open bracket directly, later ones need
  // a comma.
  const bool first = !run.anyDelivery;
  run.anyDelivery = true;

  if (run.format == StreamFormat::kCsv) {
    std::ostream& out = *run.out;
    if (run.set > 0) out << run.set << ',';
    out << FormatMs(d.atNs) << ',' << d.window << ',' << AxisName(d.horizontal) << ',' << d.amount
        << ',' << RouteName(d.injected) << ',' << s.total << ',' << FormatSpeed(SpeedOf(run, d));
    if (run.set > 0) {
      for (double v : AsArray(run.header.physics)) out << ',' << ShortestText(v);
    }
    out << '\n';
  } else if (run.format == StreamFormat::kJson) {
    // time_ms is a floating-point value for reading; time_ns carries the exact integer.
    const nlohmann::ordered_json row = {{"time_ms", static_cast<double>(d.atNs) / 1e6},
                                        {"time_ns", d.atNs},
                                        {"window", d.window},
                                        {"axis", AxisName(d.horizontal)},
                                        {"amount", d.amount},
                                        {"route", RouteName(d.injected)},
                                        {"position", s.total},
                                        {"speed", SpeedOf(run, d)}};
    *run.out << (first ? "\n        " : ",\n        ") << row.dump();
  }
}

std::vector<AxisSummary> Summarize(const RunReport& run, const SessionEnd& end) {
  // Works on a copy, so the run stays unchanged and both EndRun and Finish can ask for the
  // summary.
  std::map<WindowAxis, AxisSummary> byTarget = run.axes;
  for (const WindowAxis& target : end.activeAtEnd) {
    // An axis can still be active without having sent anything; it gets an entry with total 0 and
    // no last output instead of being left out.
    auto [it, added] = byTarget.try_emplace(target, AxisSummary{target, 0, 0, -1, false});
    it->second.activeAtEnd = true;
  }
  std::vector<AxisSummary> out;
  out.reserve(byTarget.size());
  for (const auto& [target, summary] : byTarget) out.push_back(summary);
  return out;
}

void EndRun(RunReport& run, const SessionEnd& end) {
  // CSV rows are complete as they stand; only JSON has an array and an object to close.
  if (run.format != StreamFormat::kJson) return;
  nlohmann::ordered_json summary = nlohmann::ordered_json::array();
  for (const AxisSummary& s : Summarize(run, end)) {
    nlohmann::ordered_json entry = {{"window", s.target.window},
                                    {"axis", AxisName(s.target.horizontal)},
                                    {"total", s.total},
                                    {"frames_with_output", s.framesWithOutput}};
    // A last output at 0 ns is valid and written as 0; null is for an axis that had none.
    if (s.lastOutputNs >= 0) {
      entry["last_output_ms"] = static_cast<double>(s.lastOutputNs) / 1e6;
      entry["last_output_ns"] = s.lastOutputNs;
    } else {
      entry["last_output_ms"] = nullptr;
      entry["last_output_ns"] = nullptr;
    }
    entry["active_at_end"] = s.activeAtEnd;
    summary.push_back(std::move(entry));
  }
  *run.out << (run.anyDelivery ? "\n      ],\n" : "],\n") << "      \"summary\": " << summary.dump()
           << ",\n"
           << "      \"frames\": " << end.frames << ",\n"
           << "      \"end_ms\": " << nlohmann::ordered_json(static_cast<double>(end.endNs) / 1e6)
           << ",\n"
           << "      \"end_ns\": " << end.endNs << ",\n"
           << "      \"commands_not_performed\": " << end.commandsNotPerformed << "\n    }";
}

// Uses the same Summarize as EndRun, so the summary in words and the JSON give the same totals.
FinishedRun Finish(const RunReport& run, const SessionEnd& end) {
  return {run.set,    run.header, Summarize(run, end),
          end.frames, end.endNs,  end.commandsNotPerformed};
}

void WriteSummary(std::ostream& out, const std::vector<FinishedRun>& runs) {
  for (const FinishedRun& run : runs) {
    if (run.set > 0) {
      out << "set " << run.set << ": " << PhysicsInWords(run.header.physics) << '\n';
    } else {
      out << "physics: " << PhysicsInWords(run.header.physics) << '\n';
    }
    if (run.summary.empty()) out << "no output\n";
    for (const AxisSummary& s : run.summary) {
      out << "window " << s.target.window << ' '
          << (s.target.horizontal ? "horizontal" : "vertical") << ": total " << s.total << ", "
          << s.framesWithOutput << " frames with output, ";
      // Only axes that Summarize added because they were active at the end have no last output.
      if (s.lastOutputNs < 0) {
        out << "no output";
      } else {
        out << "last output at " << FormatMs(s.lastOutputNs) << " ms";
      }
      out << (s.activeAtEnd ? ", still active at the end\n" : ", finished\n");
    }
    char interval[32];
    // Six significant digits without trailing zeros: 1000/60 prints as 16.6667, and 10 as 10.
    std::snprintf(interval, sizeof interval, "%.6g", run.header.frameIntervalMs);
    out << run.frames << " frames, one every " << interval << " ms, ended at "
        << FormatMs(run.endNs) << " ms\n";
    if (run.commandsNotPerformed > 0) {
      out << run.commandsNotPerformed
          << " commands came at or after the end and were not performed (without 'until' a run "
             "ends by 3600000 ms)\n";
    }
  }
}

}  // namespace quorvel::sim
