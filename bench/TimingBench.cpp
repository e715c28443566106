// The adapters' common timing: how close the calibration comes to the
// counter's rate measured over a longer span (counter "ratio", 1 is exact),
// and what a delay of nothing costs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "Iicunit.h"
#include "Winapi.h"

namespace {

void BM_Calibration(benchmark::State& state) {
  double ratio = 0;
  for (auto _ : state) {
    TIICBase adapter;
    const auto start = std::chrono::steady_clock::now();
    const std::int64_t t0 = ReadTimeStampCounter();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(250)) {
    }
    const std::int64_t t1 = ReadTimeStampCounter();
    const double micros =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    ratio = static_cast<double>(adapter.TicksPerMicrosecond) /
            (static_cast<double>(t1 - t0) / micros);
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
