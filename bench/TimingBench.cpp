// The adapters' common timing: how close the calibration comes to the
// counter's rate measured over a longer span (counter "ratio", 1 is exact),
// and what a delay of nothing costs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "CounterRate.h"
#include "Iicunit.h"

namespace {

void BM_Calibration(benchmark::State& state) {
  double ratio = 0;
  for (auto _ : state) {
    TIICBase adapter;
    ratio = static_cast<double>(adapter.TicksPerMicrosecond) /
            MeasuredTicksPerMicrosecond(std::chrono::milliseconds(250));
  }
  state.counters["ratio"] = ratio;
}
BENCHMARK(BM_Calibration)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_DelayOfNothing(benchmark::State& state) {
  TIICBase adapter;
  const std::int64_t count = state.range(0);
  for (auto _ : state) adapter.DelayMicroseconds(count);
}
BENCHMARK(BM_DelayOfNothing)->Arg(0)->Arg(-1000000);

}  // namespace
