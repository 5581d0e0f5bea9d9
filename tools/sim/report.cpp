/*
 * Turns the deliveries of one or more simulated runs into CSV, a readable summary or JSON. The
 * three writers take the same list of labelled runs and only read it. CSV lists the raw
 * deliveries, the summary shows totals per window and axis, and JSON holds both; the totals in
 * both come from Summarize. Times stay integer nanoseconds until FormatMs makes text of them.
 */
#include "tools/sim/report.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>

namespace quorvel::sim {
namespace {

const char* AxisName(bool horizontal) {
  return horizontal ? "h" : "v";
}
const char* RouteName(bool injected) {
  return injected ? "inject" : "post";
}

}  // namespace

// Integer division and remainder keep every nanosecond, with no floating-point rounding: 1'500'000
// gives "1.500000" and -1 gives "-0.000001".
std::string FormatMs(std::int64_t ns) {
  const bool negative = ns < 0;
  // Negated as unsigned, because the magnitude of the smallest int64 does not fit a signed one.
  const std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(ns) : static_cast<std::uint64_t>(ns);
  char text[40];
  std::snprintf(text, sizeof text, "%s%llu.%06llu", negative ? "-" : "",
                static_cast<unsigned long long>(magnitude / 1'000'000),
                static_cast<unsigned long long>(magnitude % 1'000'000));
  return text;
}

std::vector<AxisSummary> Summarize(const SessionResult& result) {
  // The map's key order fixes the order of the rows, whichever target delivered first.
  std::map<WindowAxis, AxisSummary> byTarget;
  const auto entry = [&byTarget](WindowAxis target) -> AxisSummary& {
    // try_emplace leaves an existing row as it is; -1 stands for no output yet, since 0 is a valid
    // delivery time.
    auto [it, added] = byTarget.try_emplace(target, AxisSummary{target, 0, 0, -1, false});
    return it->second;
  };
  for (const Delivery& d : result.deliveries) {
    AxisSummary& s = entry({d.window, d.horizontal});
    s.total += d.amount;
    ++s.framesWithOutput;
    // The last delivery wins, so this relies on deliveries being in time order.
    s.lastOutputNs = d.atNs;
  }
  // A target that is active but never delivered gets its row here, with total 0 and lastOutputNs
  // still -1.
  for (const WindowAxis& target : result.activeAtEnd) entry(target).activeAtEnd = true;
  std::vector<AxisSummary> out;
  for (const auto& [target, summary] : byTarget) out.push_back(summary);
  return out;
}

void WriteCsv(std::ostream& out, const std::vector<LabelledRun>& runs) {
  // The set column appears only with several runs, so header and rows must test the same flag.
  const bool numbered = runs.size() > 1;
  out << (numbered ? "set," : "") << "time_ms,window,axis,amount,route\n";
  for (std::size_t r = 0; r < runs.size(); ++r) {
    for (const Delivery& d : runs[r].result.deliveries) {
      if (numbered) out << r + 1 << ',';
      out << FormatMs(d.atNs) << ',' << d.window << ',' << AxisName(d.horizontal) << ',' << d.amount
          << ',' << RouteName(d.injected) << '\n';
    }
  }
}

void WriteSummary(std::ostream& out, const std::vector<LabelledRun>& runs) {
  for (const LabelledRun& run : runs) {
    if (!run.label.empty()) out << "set " << run.label << ":\n";
    const std::vector<AxisSummary> summary = Summarize(run.result);
    if (summary.empty()) out << "no output\n";
    for (const AxisSummary& s : summary) {
      out << "window " << s.target.window << ' '
          << (s.target.horizontal ? "horizontal" : "vertical") << ": total " << s.total << ", "
          << s.framesWithOutput << " frames with output, ";
      // Reached by a target that was active at the end without a delivery.
      if (s.lastOutputNs < 0) {
        out << "no output";
      } else {
        out << "last output at " << FormatMs(s.lastOutputNs) << " ms";
      }
      out << (s.activeAtEnd ? ", still active at the end\n" : ", finished\n");
    }
    out << run.result.frames << " frames, ended at " << FormatMs(run.result.endNs) << " ms\n";
    if (run.result.commandsNotPerformed > 0) {
      out << run.result.commandsNotPerformed
          << " commands came after the end and were not performed (without 'until' a run ends "
             "by 60000 ms)\n";
    }
  }
}

void WriteJson(std::ostream& out, const std::vector<LabelledRun>& runs) {
  // The ordered type keeps keys in the order they are assigned; the plain json type would sort
  // them.
  nlohmann::ordered_json document;
  document["runs"] = nlohmann::ordered_json::array();
  for (const LabelledRun& run : runs) {
    nlohmann::ordered_json r;
    r["physics"] = run.label;
    r["frame_interval_ms"] = run.result.frameIntervalMs;
    r["frames"] = run.result.frames;
    r["end_ns"] = run.result.endNs;
    r["commands_not_performed"] = run.result.commandsNotPerformed;
    r["deliveries"] = nlohmann::ordered_json::array();
    for (const Delivery& d : run.result.deliveries) {
      // time_ns is a number and time_ms is FormatMs's text, so its six decimals survive.
      r["deliveries"].push_back({{"time_ns", d.atNs},
                                 {"time_ms", FormatMs(d.atNs)},
                                 {"window", d.window},
                                 {"axis", AxisName(d.horizontal)},
                                 {"amount", d.amount},
                                 {"route", RouteName(d.injected)}});
    }
    r["summary"] = nlohmann::ordered_json::array();
    for (const AxisSummary& s : Summarize(run.result)) {
      // Unlike the text summary, last_output_ns passes the -1 for no output through to the reader.
      r["summary"].push_back({{"window", s.target.window},
                              {"axis", AxisName(s.target.horizontal)},
                              {"total", s.total},
                              {"frames_with_output", s.framesWithOutput},
                              {"last_output_ns", s.lastOutputNs},
                              {"active_at_end", s.activeAtEnd}});
    }
    document["runs"].push_back(std::move(r));
  }
  out << document.dump(2) << '\n';
}

}  // namespace quorvel::sim
