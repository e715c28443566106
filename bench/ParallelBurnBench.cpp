// A 64 KB bank burned through the parallel-port adapter into the simulated
// RTD2120: each of the engine's transactions becomes one port write per line
// change through the port-I/O library, whose simulated board moves the lines
// of the line-level bus, where the front end hands bytes to the chip model.
// The fake clock takes the engine's pauses and the chip's busy times out of
// the figures. With Delay 0 the bit steps cost nothing either, which leaves
// what the host computes; the second case also keeps the line trace in
// memory, as a test that decodes it does. The third runs the default Delay of
// 3 microseconds per bit step on the time-stamp counter, as a real board is
// clocked.
//
// Counters: per_page (host time per 256-byte page) and edges_per_page (line
// changes per page, status polls included).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "BankWriteBench.h"
#include "BurnImages.h"
#include "Clock.h"
#include "CountingForm.h"
#include "Paralleliic.h"
#include "Portio.h"
#include "ProgramFolder.h"
#include "QtApp.h"
#include "Rtd2120Model.h"
#include "SimWorldEnv.h"

namespace {

void BM_ParallelBurn64K(benchmark::State& state, int delay, bool tracing) {
  TestApp();
  TProgramFolder folder("zorfel-parallel-bench");
  ScopedFakeClock clock;
  TSimWorldEnv env("rtd2120");
  PortIoResetForTesting(nullptr, 0);
  simworld::TSimWorld* world = env.World();
  if (world == nullptr) {
    state.SkipWithError("no simulated world");
    return;
  }
  TParallel_IIC_Base adapter(0x378);
  adapter.SetDelay(delay);
  TCountingForm form;
  sim::I2cLineBus& lines = world->Lines();
  lines.SetTracing(tracing);
  std::uint64_t edges = 0, before = 0;
  const double pages = TimeBankWrites(
      state, adapter, form, *world->Rtd2120(), burntest::RandomImage(7, BankBytes),
      [&] {
        lines.ClearTrace();
        before = lines.EdgeCount();
      },
      [&] { edges += lines.EdgeCount() - before; });
  lines.SetTracing(false);
  lines.ClearTrace();
  state.counters["edges_per_page"] = static_cast<double>(edges) / pages;
}

BENCHMARK_CAPTURE(BM_ParallelBurn64K, delay0, 0, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParallelBurn64K, delay0_traced, 0, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParallelBurn64K, delay3, 3, false)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace
