// What quorvel-sim prints: the wheel stream as CSV or JSON, and a summary per window and axis.
#pragma once

#include "tools/sim/session.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace quorvel::sim {

// Exact milliseconds with six decimals: 16.666666 for 16,666,666 ns.
std::string FormatMs(std::int64_t ns);

struct AxisSummary {
  WindowAxis target;
  std::int64_t total;  // sum of the amounts delivered
  std::int64_t framesWithOutput;
  std::int64_t lastOutputNs;  // -1: never
  bool activeAtEnd;
};

// One entry per window and axis that received output or still has an active slot, ordered by
// window ID, vertical before horizontal.
std::vector<AxisSummary> Summarize(const SessionResult& result);

struct LabelledRun {
  std::string label;  // the physics set, with --compare; empty for a single run
  SessionResult result;
};

// `time_ms,window,axis,amount,route` and a row per delivery; with several runs a leading `set`
// column numbers them from 1.
void WriteCsv(std::ostream& out, const std::vector<LabelledRun>& runs);

// The summary as text lines.
void WriteSummary(std::ostream& out, const std::vector<LabelledRun>& runs);

// Everything as one JSON document: per run its label, frames, end, deliveries and summary.
void WriteJson(std::ostream& out, const std::vector<LabelledRun>& runs);

}  // namespace quorvel::sim
