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
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "Clock.h"
#include "CountingForm.h"
#include "Forms.h"
#include "Ispunit.h"
#include "Paralleliic.h"
#include "Portio.h"
#include "QtApp.h"
#include "Rtd2120Model.h"
#include "Simworld.h"
#include "Sysutils.h"

namespace {

constexpr int BankBytes = 0x10000;
constexpr int Pages = BankBytes / 256;

std::vector<std::uint8_t> RandomBank(unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<std::uint8_t> out(BankBytes);
  for (auto& b : out) b = static_cast<std::uint8_t>(gen());
  return out;
}

struct TBenchFolder {
  TBenchFolder() {
    char pattern[] = "/tmp/zorfel-parallel-bench-XXXXXX";
    Path = mkdtemp(pattern);
    SetProgramFileNameForTesting(Path + "/Zorfel");
  }
  ~TBenchFolder() {
    SetProgramFileNameForTesting("");
    std::error_code ec;
    std::filesystem::remove_all(Path, ec);
  }
  std::string Path;
};

void BM_ParallelBurn64K(benchmark::State& state, int delay, bool tracing) {
  TestApp();
  TBenchFolder folder;
  ScopedFakeClock clock;
  setenv("ZORFEL_SIM", "rtd2120", 1);
  unsetenv("ZORFEL_SIM_FLASH");
  unsetenv("ZORFEL_SIM_TRACE");
  simworld::TSimWorld::ResetForTesting();
  PortIoResetForTesting(nullptr, 0);
  simworld::TSimWorld* world = simworld::TSimWorld::Get();
  if (world == nullptr) {
    state.SkipWithError("no simulated world");
    return;
  }
  {
    TParallel_IIC_Base adapter(0x378);
    adapter.SetDelay(delay);
    TCountingForm form;
    TIspUnit engine;
    engine.SetAdapter(&adapter);
    engine.SetMainForm(&form);
    if (!engine.EnterIsp() || !engine.EraseChip()) {
      state.SkipWithError("the simulated chip did not enter programming mode");
      return;
    }
    const auto data = RandomBank(7);
    sim::Rtd2120Model* chip = world->Rtd2120();
    sim::I2cLineBus& lines = world->Lines();
    lines.SetTracing(tracing);
    std::uint64_t edges = 0;
    for (auto _ : state) {
      state.PauseTiming();
      chip->EraseAll();
      form.Received.clear();
      lines.ClearTrace();
      const std::uint64_t before = lines.EdgeCount();
      state.ResumeTiming();
      if (!engine.WriteData(data.data(), BankBytes, 0)) {
        state.SkipWithError("page write did not finish");
        break;
      }
      state.PauseTiming();
      edges += lines.EdgeCount() - before;
      state.ResumeTiming();
    }
    lines.SetTracing(false);
    lines.ClearTrace();
    Application->ProcessMessages();
    if (chip->Bank(0) != data) state.SkipWithError("bank differs from the data written");
    const double pages = static_cast<double>(state.iterations()) * Pages;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * BankBytes);
    state.counters["per_page"] =
        benchmark::Counter(pages, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["edges_per_page"] = static_cast<double>(edges) / pages;
  }
  simworld::TSimWorld::ResetForTesting();
  unsetenv("ZORFEL_SIM");
}

BENCHMARK_CAPTURE(BM_ParallelBurn64K, delay0, 0, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParallelBurn64K, delay0_traced, 0, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParallelBurn64K, delay3, 3, false)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
