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
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Clock.h"
#include "CountingForm.h"
#include "Cyusbiicunit.h"
#include "Cyusbsim.h"
#include "Forms.h"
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

// A host folder with the driver file, in a simulated world with the RTD2120.
struct TBenchWorld {
  TBenchWorld() {
    char pattern[] = "/tmp/zorfel-cyusb-bench-XXXXXX";
    Path = mkdtemp(pattern);
    SetProgramFileNameForTesting(Path + "/Zorfel");
    std::filesystem::create_directories(Path + "/windows/system32/drivers");
    std::ofstream(Path + "/windows/system32/drivers/CyUSB.sys") << "driver";
    setenv("ZORFEL_SIM", "rtd2120", 1);
    unsetenv("ZORFEL_SIM_FLASH");
    unsetenv("ZORFEL_SIM_TRACE");
    simworld::TSimWorld::ResetForTesting();
    World = simworld::TSimWorld::Get();
  }
  ~TBenchWorld() {
    simworld::TSimWorld::ResetForTesting();
    unsetenv("ZORFEL_SIM");
    SetProgramFileNameForTesting("");
    std::error_code ec;
    std::filesystem::remove_all(Path, ec);
  }
  std::string Path;
  simworld::TSimWorld* World = nullptr;
};

void BM_CyUsbBurn64K(benchmark::State& state) {
  TestApp();
  ScopedFakeClock clock;
  TBenchWorld bench;
  {
    TCountingForm form;
    TCyUsbIIC_Base adapter(&form);
    TIspUnit engine;
    engine.SetAdapter(&adapter);
    engine.SetMainForm(&form);
    sim::CyUsbBoard* board = cyusb::SimWorldBoard();
    if (bench.World == nullptr || board == nullptr || !adapter.Ready || !engine.EnterIsp() ||
        !engine.EraseChip()) {
      state.SkipWithError("the simulated chip did not enter programming mode");
      return;
    }
    const auto data = RandomBank(9);
    sim::Rtd2120Model* chip = bench.World->Rtd2120();
    double packets = 0, bytes = 0;
    for (auto _ : state) {
      state.PauseTiming();
      chip->EraseAll();
      form.Received.clear();
      board->ClearCommands();
      state.ResumeTiming();
      if (!engine.WriteData(data.data(), BankBytes, 0)) {
        state.SkipWithError("page write did not finish");
        break;
      }
      state.PauseTiming();
      packets += static_cast<double>(board->Commands().size());
      for (const auto& p : board->Commands()) bytes += static_cast<double>(p.size());
      state.ResumeTiming();
    }
    Application->ProcessMessages();
    if (chip->Bank(0) != data) state.SkipWithError("bank differs from the data written");
    const double pages = static_cast<double>(state.iterations()) * Pages;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * BankBytes);
    state.counters["per_page"] =
        benchmark::Counter(pages, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["packets_per_page"] = packets / pages;
    state.counters["bytes_per_page"] = bytes / pages;
  }
}

void BM_CyUsbTransaction(benchmark::State& state) {
  TestApp();
  ScopedFakeClock clock;
  TBenchWorld bench;
  TCountingForm form;
  TCyUsbIIC_Base adapter(&form);
  sim::CyUsbBoard* board = cyusb::SimWorldBoard();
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
