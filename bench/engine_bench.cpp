// The benchmark program: Google Benchmark's console output, followed by a summary that sets each
// benchmark against its floor (or takes its refill part off) and checks the performance goals.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// How one summary line is made from the runs' real time per iteration, in nanoseconds.
struct Relation {
  const char* label;
  const char* name;    // the measured benchmark
  const char* refill;  // nullptr, or a benchmark whose time is taken off `name`'s
  const char* floor;   // nullptr, or the benchmark `name` is compared with
  double maxRatio;     // > 0: goal on the ratio to the floor
  double maxNs;        // > 0: goal on the time itself
};

constexpr Relation kRelations[] = {
    {"push, 1 thread", "BM_PushScrollEvent/repeats:5/real_time/threads:1", nullptr,
     "BM_PushScrollEvent_Floor/repeats:5/real_time/threads:1", 1.5, 0.0},
    {"push, 8 threads (wall/push)", "BM_PushScrollEvent/real_time/threads:8", nullptr,
     "BM_PushScrollEvent_Floor/real_time/threads:8", 0.0, 0.0},
    {"push to a parked loop", "BM_PushToParkedLoop/iterations:20000/manual_time", nullptr,
     "BM_PushToParkedLoop_Floor/iterations:20000/manual_time", 0.0, 0.0},
    {"frame, 6 active slots", "BM_FrameSixSlots", nullptr, "BM_FrameSixSlots_Floor", 1.2, 2000.0},
    {"  its 6 glide steps alone", "BM_FrameSixSlots_Steps", nullptr, nullptr, 0.0, 0.0},
    {"frame, 6 slots + 6 events", "BM_FrameSixSlotsEvents/events:6",
     "BM_FrameSixSlotsEvents_Refill/events:6", nullptr, 0.0, 0.0},
    {"  same, timed alone", "BM_FrameSixSlotsEvents_Manual/events:6/manual_time", nullptr, nullptr,
     0.0, 0.0},
    {"frame, 6 slots + 24 events", "BM_FrameSixSlotsEvents/events:24",
     "BM_FrameSixSlotsEvents_Refill/events:24", nullptr, 0.0, 0.0},
    {"  same, timed alone", "BM_FrameSixSlotsEvents_Manual/events:24/manual_time", nullptr, nullptr,
     0.0, 0.0},
    {"drain of 255", "BM_Drain255", "BM_Drain255_Refill", "BM_Drain255_Floor", 1.2, 0.0},
    {"  same, timed alone", "BM_Drain255_Manual/manual_time", nullptr,
     "BM_Drain255_Floor_Manual/manual_time", 1.2, 0.0},
};

double NsPerUnit(benchmark::TimeUnit unit) {
  switch (unit) {
    case benchmark::kNanosecond:
      return 1.0;
    case benchmark::kMicrosecond:
      return 1e3;
    case benchmark::kMillisecond:
      return 1e6;
    case benchmark::kSecond:
      return 1e9;
  }
  return 1.0;
}

// Plain console output (no colour codes, so that it reads the same when piped), then the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  SummaryReporter() : ConsoleReporter(OO_None) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const double ns = run.GetAdjustedRealTime() * NsPerUnit(run.time_unit);
      Times& times = times_[run.run_name.str()];
      if (run.run_type == Run::RT_Iteration) {
        times.repetitions.push_back(ns);
      } else if (run.aggregate_name == "median") {
        times.median = ns;
        times.haveMedian = true;
      }
    }
  }

  void Finalize() override {
    std::FILE* out = stdout;
    std::fflush(out);
    std::fprintf(out, "\nSummary: real time per iteration (median of repetitions)\n");
    for (const Relation& r : kRelations) PrintRelation(out, r);
    std::fflush(out);
    ConsoleReporter::Finalize();
  }

 private:
  struct Times {
    std::vector<double> repetitions;  // ns per iteration of each repetition shown to us
    double median = 0.0;              // the median aggregate, when one was reported
    bool haveMedian = false;
  };

  // The median over the benchmark's repetitions (its one run when it has no repetitions).
  bool Lookup(const char* name, double& ns) const {
    if (name == nullptr) return false;
    const auto it = times_.find(name);
    if (it == times_.end()) return false;
    const Times& t = it->second;
    if (t.haveMedian) {
      ns = t.median;
      return true;
    }
    if (t.repetitions.empty()) return false;
    std::vector<double> sorted = t.repetitions;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    ns = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0;
    return true;
  }

  void PrintRelation(std::FILE* out, const Relation& r) const {
    double ns = 0.0;
    if (!Lookup(r.name, ns)) return;
    double refillNs = 0.0;
    const bool net = Lookup(r.refill, refillNs);
    if (net) ns -= refillNs;
    std::fprintf(out, "  %-28s %10.1f ns", r.label, ns);
    if (net) std::fprintf(out, " (refill %.1f ns taken off)", refillNs);
    double floorNs = 0.0;
    if (Lookup(r.floor, floorNs) && floorNs > 0.0) {
      const double ratio = ns / floorNs;
      std::fprintf(out, "   floor %.1f ns, %.2fx", floorNs, ratio);
      if (r.maxRatio > 0.0)
        std::fprintf(out, " [goal <= %.1fx: %s]", r.maxRatio,
                     ratio <= r.maxRatio ? "met" : "MISSED");
    }
    if (r.maxNs > 0.0)
      std::fprintf(out, " [goal < %.0f ns: %s]", r.maxNs, ns < r.maxNs ? "met" : "MISSED");
    std::fprintf(out, "\n");
  }

  std::map<std::string, Times> times_;
};

// The summary belongs to the console output; any other display format runs without it.
bool ConsoleFormat(int argc, char** argv) {
  constexpr char kFlag[] = "--benchmark_format=";
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], kFlag, sizeof kFlag - 1) == 0)
      return std::strcmp(argv[i] + sizeof kFlag - 1, "console") == 0;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool console = ConsoleFormat(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (console) {
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
  } else {
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();
  return 0;
}
