// A 64 KB bank burned through the CyUSB adapter into the simulated RTD2120:
// the engine's transactions become command packets, the CyUSB library hands
// them to the board's firmware on the simulated ports and the chip model
// answers on the world's bus. The fake clock takes the engine's pauses and
// the chip's busy times out of the figures; what is left is the host's own
// work, the adapter's fixed pause between command and reply included.
//
// Counters: per_page (host time per 256-byte page), packets_per_page
// (command packets sent per page, status polls included), bytes_per_page
// (command bytes sent per page). BM_CyUsbTransaction times one write and
// one read of a byte, the unit every engine step is made of.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "BankWriteBench.h"
#include "BurnImages.h"
#include "Clock.h"
#include "CountingForm.h"
#include "Cyusbiicunit.h"
#include "Cyusbsim.h"
#include "ProgramFolder.h"
#include "QtApp.h"
#include "Rtd2120Model.h"
#include "SimWorldEnv.h"

namespace {

// A host folder with the driver file, a simulated world with the RTD2120,
// and a CyUSB adapter on the world's board.
struct TBenchBoard {
  QApplication& App = TestApp();  // before any window
  ScopedFakeClock Clock;
  TProgramFolder Folder{"zorfel-cyusb-bench"};
  std::string Driver = Folder.Put("windows/system32/drivers/CyUSB.sys", "driver");
  TSimWorldEnv Env{"rtd2120"};
  TCountingForm Form;
  TCyUsbIIC_Base Adapter{&Form};
  sim::CyUsbBoard* Board = cyusb::SimWorldBoard();
};

void BM_CyUsbBurn64K(benchmark::State& state) {
  TBenchBoard bench;
  sim::CyUsbBoard* board = bench.Board;
  if (bench.Env.World() == nullptr || board == nullptr) {
    state.SkipWithError("the simulated chip did not enter programming mode");
    return;
  }
  double packets = 0, bytes = 0;
  const double pages = TimeBankWrites(
      state, bench.Adapter, bench.Form, *bench.Env.World()->Rtd2120(),
      burntest::RandomImage(9, BankBytes), [&] { board->ClearCommands(); },
      [&] {
        packets += static_cast<double>(board->Commands().size());
        for (const auto& p : board->Commands()) bytes += static_cast<double>(p.size());
      });
  state.counters["packets_per_page"] = packets / pages;
  state.counters["bytes_per_page"] = bytes / pages;
}

void BM_CyUsbTransaction(benchmark::State& state) {
  TBenchBoard bench;
  TCyUsbIIC_Base& adapter = bench.Adapter;
  sim::CyUsbBoard* board = bench.Board;
  if (!adapter.Ready || board == nullptr) {
    state.SkipWithError("no board");
    return;
  }
  board->SetRecording(false);
  // A register write and a status read of the chip's programming port.
  const std::uint8_t select[2] = {0x90, 0x00};
  std::uint8_t status = 0;
  for (auto _ : state) {
    adapter.IICWrite(0x94, 2, select);
    adapter.IICRead(0x95, 1, &status);
  }
  state.counters["per_pair"] =
      benchmark::Counter(static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_CyUsbBurn64K)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CyUsbTransaction)->Unit(benchmark::kMicrosecond);

}  // namespace
