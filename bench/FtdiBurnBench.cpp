// A 64 KB bank burned through the FTDI adapter into the simulated RTD2120:
// the RTD2120 engine's transactions become MPSSE command streams, the
// simulated FTDI chip runs them on the line-level bus and the chip model
// answers. The fake clock takes the engine's pauses and the chip's busy
// times out of the figures. Two cases: the adapter's own waits for an answer
// (100 x divisor microseconds per read, plus its 10-microsecond polls) as
// they run on the time-stamp counter, and the same with those waits made
// instant, which leaves what the host computes.
//
// Counters: per_page (host time per 256-byte page), bytes_per_page (MPSSE
// command bytes written to the chip per page, status polls included),
// and writes_per_page (USB writes per page).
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
#include "Ftd2xx.h"
#include "Ftdiiic.h"
#include "Ispunit.h"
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
    char pattern[] = "/tmp/zorfel-ftdi-bench-XXXXXX";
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

void BM_FtdiBurn64K(benchmark::State& state, bool adapterWaits) {
  TestApp();
  TBenchFolder folder;
  ScopedFakeClock clock;
  setenv("ZORFEL_SIM", "rtd2120", 1);
  unsetenv("ZORFEL_SIM_FLASH");
  unsetenv("ZORFEL_SIM_TRACE");
  simworld::TSimWorld::ResetForTesting();
  simworld::TSimWorld* world = simworld::TSimWorld::Get();
  if (world == nullptr) {
    state.SkipWithError("no simulated world");
    return;
  }
  {
    TFtdiIIC_Base adapter;
    // The divisor the setup frame sets at the least: 400 kHz.
    adapter.SetDelay(14);
    if (!adapterWaits) adapter.TicksPerMicrosecond = 0;
    TCountingForm form;
    TIspUnit engine;
    engine.SetAdapter(&adapter);
    engine.SetMainForm(&form);
    if (!adapter.Ready || !engine.EnterIsp() || !engine.EraseChip()) {
      state.SkipWithError("the simulated chip did not enter programming mode");
      return;
    }
    const auto data = RandomBank(7);
    sim::Rtd2120Model* chip = world->Rtd2120();
    ftd2xx::Counters total;
    for (auto _ : state) {
      state.PauseTiming();
      chip->EraseAll();
      form.Received.clear();
      ftd2xx::ResetCounters();
      state.ResumeTiming();
      if (!engine.WriteData(data.data(), BankBytes, 0)) {
        state.SkipWithError("page write did not finish");
        break;
      }
      state.PauseTiming();
      const ftd2xx::Counters c = ftd2xx::GetCounters();
      total.Writes += c.Writes;
      total.BytesWritten += c.BytesWritten;
      state.ResumeTiming();
    }
    Application->ProcessMessages();
    if (chip->Bank(0) != data) state.SkipWithError("bank differs from the data written");
    const double pages = static_cast<double>(state.iterations()) * Pages;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * BankBytes);
    state.counters["per_page"] =
        benchmark::Counter(pages, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["bytes_per_page"] = static_cast<double>(total.BytesWritten) / pages;
    state.counters["writes_per_page"] = static_cast<double>(total.Writes) / pages;
  }
  simworld::TSimWorld::ResetForTesting();
  unsetenv("ZORFEL_SIM");
}

BENCHMARK_CAPTURE(BM_FtdiBurn64K, adapter_waits, true)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_FtdiBurn64K, host_only, false)->Unit(benchmark::kMillisecond);

}  // namespace
