// What quorvel-sim prints: the wheel stream as CSV or JSON, written delivery by delivery as the
// session runs, and a summary per window and axis kept as running totals. Nothing here grows
// with the number of deliveries.
#pragma once

#include "session/script.h"
#include "session/session.h"

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel::sim {

// Exact milliseconds with six decimals: 16.666666 for 16,666,666 ns.
std::string FormatMs(std::int64_t ns);

// The four values after the engine's clamping: what a run uses.
PhysicsValues ClampedPhysics(const PhysicsValues& requested);
bool SamePhysics(const PhysicsValues& a, const PhysicsValues& b);  // NaN equals NaN
bool IsDefaultPhysics(const PhysicsValues& p);

// For a person: "distance 6.5, smoothing 70 ms, acceleration 1, momentum 1", with " (default)"
// after the engine's defaults.
std::string PhysicsInWords(const PhysicsValues& p);

// What a run starts with.
struct RunHeader {
  PhysicsValues physics;   // in force at the start, after clamping
  double frameIntervalMs;  // what the display gives
};

struct AxisSummary {
  WindowAxis target;
  std::int64_t total;  // sum of the amounts delivered
  std::int64_t framesWithOutput;
  std::int64_t lastOutputNs;  // -1: never
  bool activeAtEnd;
};

enum class StreamFormat { kNone, kCsv, kJson };

// One run's report in progress: its running totals and, for CSV or JSON, the output it writes
// as each delivery arrives.
struct RunReport {
  std::ostream* out = nullptr;  // null with kNone
  StreamFormat format = StreamFormat::kNone;
  std::size_t set = 0;  // 1-based with --compare; 0 for a single run
  RunHeader header{};
  std::map<WindowAxis, AxisSummary> axes;  // running totals, one entry per window and axis
  bool anyDelivery = false;
};

// Columns of the CSV: `time_ms,window,axis,amount,route,position,speed` (position: the running
// sum of the amounts for that window and axis, this row's included; speed: the amount over the
// frame interval, in wheel units per ms). With --compare, `set` leads and the set's four physics
// values follow, under the settings file's keys.
void WriteCsvHeader(std::ostream& out, bool numbered);

// The JSON document's opening and closing; between them, each run's BeginRun .. EndRun.
void BeginJson(std::ostream& out);
void EndJson(std::ostream& out);

RunReport BeginRun(std::ostream* out, StreamFormat format, std::size_t set,
                   const RunHeader& header);
void Report(RunReport& run, const Delivery& d);

// The summary of a finished run: one entry per window and axis that received output or still
// has an active slot, ordered by window ID, vertical before horizontal.
std::vector<AxisSummary> Summarize(const RunReport& run, const SessionEnd& end);

// Closes the run's part of the JSON document (its summary, frames and end).
void EndRun(RunReport& run, const SessionEnd& end);

struct FinishedRun {
  std::size_t set;  // 0 for a single run
  RunHeader header;
  std::vector<AxisSummary> summary;
  std::int64_t frames;
  std::int64_t endNs;
  std::size_t commandsNotPerformed;
};

FinishedRun Finish(const RunReport& run, const SessionEnd& end);

// The summary as text lines, for a person.
void WriteSummary(std::ostream& out, const std::vector<FinishedRun>& runs);

}  // namespace quorvel::sim
