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

#include "BankWriteBench.h"
#include "BurnImages.h"
#include "Clock.h"
#include "CountingForm.h"
#include "Ftd2xx.h"
#include "Ftdiiic.h"
#include "ProgramFolder.h"
#include "QtApp.h"
#include "Rtd2120Model.h"
#include "SimWorldEnv.h"

namespace {

void BM_FtdiBurn64K(benchmark::State& state, bool adapterWaits) {
  TestApp();
  TProgramFolder folder("zorfel-ftdi-bench");
  ScopedFakeClock clock;
  TSimWorldEnv env("rtd2120");
  simworld::TSimWorld* world = env.World();
  if (world == nullptr) {
    state.SkipWithError("no simulated world");
    return;
  }
  TFtdiIIC_Base adapter;
  // The divisor the setup frame sets at the least: 400 kHz.
  adapter.SetDelay(14);
  if (!adapterWaits) adapter.TicksPerMicrosecond = 0;
  TCountingForm form;
  ftd2xx::Counters total;
  const double pages = TimeBankWrites(
      state, adapter, form, *world->Rtd2120(), burntest::RandomImage(7, BankBytes),
      [] { ftd2xx::ResetCounters(); },
      [&] {
        const ftd2xx::Counters c = ftd2xx::GetCounters();
        total.Writes += c.Writes;
        total.BytesWritten += c.BytesWritten;
      });
  state.counters["bytes_per_page"] = static_cast<double>(total.BytesWritten) / pages;
  state.counters["writes_per_page"] = static_cast<double>(total.Writes) / pages;
}

BENCHMARK_CAPTURE(BM_FtdiBurn64K, adapter_waits, true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_FtdiBurn64K, host_only, false)->Unit(benchmark::kMillisecond);

}  // namespace
