// The RTD2120 engine's host-side cost: its two checksums over a bank, and a
// whole 64 KB bank written through the engine into the simulated chip. The
// fake clock takes the engine's pauses and the chip's busy times out of the
// figures, so what is left is the engine, the adapter, the bus and the
// progress messages.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "BankWriteBench.h"
#include "BurnImages.h"
#include "Clock.h"
#include "CountingForm.h"
#include "I2cBus.h"
#include "Ispunit.h"
#include "ProgramFolder.h"
#include "QtApp.h"
#include "Rtd2120Model.h"
#include "SimAdapter.h"

namespace {

using burntest::RandomImage;

void BM_CalcCrc8(benchmark::State& state) {
  // The engine reads and writes its use count in the program's folder.
  TProgramFolder folder("zorfel-bench");
  TIspUnit engine;
  const auto data = RandomImage(1, BankBytes);
  for (auto _ : state)
    benchmark::DoNotOptimize(engine.CalcCrc8(data.data(), static_cast<int>(data.size())));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * BankBytes);
}
BENCHMARK(BM_CalcCrc8);

void BM_Crc16Update(benchmark::State& state) {
  const auto data = RandomImage(2, BankBytes);
  for (auto _ : state) {
    std::int32_t crc = 0xFFFF;
    Crc16Update(data.data(), static_cast<int>(data.size()), &crc);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * BankBytes);
}
BENCHMARK(BM_Crc16Update);

// One bank of 256 pages, erased between runs outside the timing. The bus log
// is off, as it would only measure the recorder.
void BM_WriteBankIntoModel(benchmark::State& state) {
  TestApp();
  TProgramFolder folder("zorfel-bench");
  ScopedFakeClock clock;
  sim::I2cBus bus;
  bus.SetLogging(false);
  sim::Rtd2120Model chip([] { return Clock().MonotonicMicros(); });
  bus.Attach(&chip);
  TSimBusAdapter adapter(bus);
  TCountingForm form;
  TimeBankWrites(state, adapter, form, chip, RandomImage(3, BankBytes));
}
BENCHMARK(BM_WriteBankIntoModel)->Unit(benchmark::kMillisecond);

}  // namespace
