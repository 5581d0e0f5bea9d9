// A 60 s virtual session with six windows (three posting, three injecting), run through the
// engine as quorvel-sim runs it. Goal: well under 0.1 s of real time per session.
#include "session/bench_script.h"
#include "session/script.h"
#include "session/session.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace quorvel::sim;

void BM_SixWindowMinute(benchmark::State& state) {
  const auto parsed = ParseScript(SixWindowMinute());
  if (!std::holds_alternative<Script>(parsed)) {
    state.SkipWithError("the benchmark's script does not parse");
    return;
  }
  const Script& script = std::get<Script>(parsed);
  std::size_t deliveries = 0;
  for (auto _ : state) {
    const SessionResult result = RunSession(script, std::nullopt);
    deliveries = result.deliveries.size();
    benchmark::DoNotOptimize(deliveries);
  }
  state.counters["deliveries"] = static_cast<double>(deliveries);
  state.counters["frames_per_session"] = 7200;
  state.SetLabel("60 s of virtual time, 6 windows, 1200 wheel events");
}
BENCHMARK(BM_SixWindowMinute)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
