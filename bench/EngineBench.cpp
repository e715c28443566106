// The RTD2120 engine's host-side cost: its two checksums over a bank, and a
// whole 64 KB bank written through the engine into the simulated chip. The
// fake clock takes the engine's pauses and the chip's busy times out of the
// figures, so what is left is the engine, the adapter, the bus and the
// progress messages.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "Clock.h"
#include "CountingForm.h"
#include "Forms.h"
#include "I2cBus.h"
#include "Ispunit.h"
#include "QtApp.h"
#include "Rtd2120Model.h"
#include "SimAdapter.h"
#include "Sysutils.h"

namespace {

std::vector<std::uint8_t> RandomBank(unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<std::uint8_t> out(0x10000);
  for (auto& b : out) b = static_cast<std::uint8_t>(gen());
  return out;
}

// The engine reads and writes its use count in the program's folder.
struct TBenchFolder {
  TBenchFolder() {
    char pattern[] = "/tmp/zorfel-bench-XXXXXX";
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

void BM_CalcCrc8(benchmark::State& state) {
  TBenchFolder folder;
  TIspUnit engine;
  const auto data = RandomBank(1);
  for (auto _ : state)
    benchmark::DoNotOptimize(engine.CalcCrc8(data.data(), static_cast<int>(data.size())));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 0x10000);
}
BENCHMARK(BM_CalcCrc8);

void BM_Crc16Update(benchmark::State& state) {
  const auto data = RandomBank(2);
  for (auto _ : state) {
    std::int32_t crc = 0xFFFF;
    Crc16Update(data.data(), static_cast<int>(data.size()), &crc);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 0x10000);
}
BENCHMARK(BM_Crc16Update);

// One bank of 256 pages, erased between runs outside the timing. The bus log
// is off, as it would only measure the recorder.
void BM_WriteBankIntoModel(benchmark::State& state) {
  TestApp();
  TBenchFolder folder;
  ScopedFakeClock clock;
  sim::I2cBus bus;
  bus.SetLogging(false);
  sim::Rtd2120Model chip([] { return Clock().MonotonicMicros(); });
  bus.Attach(&chip);
  TSimBusAdapter adapter(bus);
  TCountingForm form;
  TIspUnit engine;
  engine.SetAdapter(&adapter);
  engine.SetMainForm(&form);
  if (!engine.EnterIsp() || !engine.EraseChip()) {
    state.SkipWithError("the simulated chip did not enter programming mode");
    return;
  }
  const auto data = RandomBank(3);
  for (auto _ : state) {
    state.PauseTiming();
    chip.EraseAll();
    form.Received.clear();
    state.ResumeTiming();
    if (!engine.WriteData(data.data(), 0x10000, 0)) {
      state.SkipWithError("page write did not finish");
      break;
    }
  }
  Application->ProcessMessages();
  if (chip.Bank(0) != data) state.SkipWithError("bank differs from the data written");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 0x10000);
  state.counters["per_page"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * 256,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_WriteBankIntoModel)->Unit(benchmark::kMillisecond);

}  // namespace
