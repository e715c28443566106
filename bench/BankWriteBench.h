#pragma once
// The timed part every bank-write benchmark shares: a 64 KB bank written
// through the RTD2120 engine into the simulated chip once per iteration, the
// chip erased and the window's messages dropped outside the timing. The fake
// clock the caller installs takes the engine's pauses and the chip's busy
// times out of the figures.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "CountingForm.h"
#include "Forms.h"
#include "Iicunit.h"
#include "Ispunit.h"
#include "Rtd2120Model.h"

constexpr int BankBytes = 0x10000;
constexpr int PagesPerBank = BankBytes / 256;

// Enters programming mode and erases, then times the writes of `data` into
// bank 0; `before` and `after` run untimed around each write, for the
// caller's own counters. Sets the bytes processed and per_page (host time
// per 256-byte page) and returns the pages written.
template <class Before, class After>
double TimeBankWrites(benchmark::State& state, TIICBase& adapter, TCountingForm& form,
                      sim::Rtd2120Model& chip, const std::vector<std::uint8_t>& data, Before before,
                      After after) {
  TIspUnit engine;
  engine.SetAdapter(&adapter);
  engine.SetMainForm(&form);
  if (!adapter.Ready || !engine.EnterIsp() || !engine.EraseChip()) {
    state.SkipWithError("the simulated chip did not enter programming mode");
    return 0;
  }
  for (auto _ : state) {
    state.PauseTiming();
    chip.EraseAll();
    form.Received.clear();
    before();
    state.ResumeTiming();
    if (!engine.WriteData(data.data(), BankBytes, 0)) {
      state.SkipWithError("page write did not finish");
      break;
    }
    state.PauseTiming();
    after();
    state.ResumeTiming();
  }
  Application->ProcessMessages();
  if (chip.Bank(0) != data) state.SkipWithError("bank differs from the data written");
  const double pages = static_cast<double>(state.iterations()) * PagesPerBank;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * BankBytes);
  state.counters["per_page"] =
      benchmark::Counter(pages, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  return pages;
}

inline double TimeBankWrites(benchmark::State& state, TIICBase& adapter, TCountingForm& form,
                             sim::Rtd2120Model& chip, const std::vector<std::uint8_t>& data) {
  return TimeBankWrites(
      state, adapter, form, chip, data, [] {}, [] {});
}
