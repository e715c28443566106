// The host program's start on the simulated boards with the real clock: the
// plug-in scan alone, the main window's construction to its first show in
// this process, and the real program from its process start until its
// window is mapped on an X server (Xvfb). Each start detects the boards
// (three adapter constructions: three calibrations of 1/16 s, the parallel
// port's 20 ms, the FTDI open's 100 ms) and builds the selected parallel
// board's adapter (one more calibration and 20 ms): floor_ms. over_floor_ms
// is what the start costs beyond it.
#include <benchmark/benchmark.h>

#include <QTest>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "Desktop.h"
#include "Dllmanagerunit.h"
#include "Mainfrm.h"
#include "PluginLibrary.h"
#include "ProgramFolder.h"
#include "QtApp.h"
#include "SimWorldEnv.h"

namespace {

constexpr double CalibrationMs = 1000.0 / 16;
constexpr double StartFloorMs = 3 * CalibrationMs + 20 + 100 + CalibrationMs + 20;

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

void Report(benchmark::State& state, double floorMs, double totalMs) {
  state.counters["floor_ms"] = floorMs;
  if (state.iterations() > 0)
    state.counters["over_floor_ms"] = totalMs / static_cast<double>(state.iterations()) - floorMs;
}

// A program folder with the build's two plug-ins.
struct TBenchFolder {
  TProgramFolder Folder{"zorfel-host-bench"};
  TBenchFolder() {
    std::filesystem::create_directories(Folder.Path + "/mcu");
    for (const char* plugin : {"Mondrake.so", "Quillet_2120.so"})
      std::filesystem::copy_file(PluginLibrary::BuiltFile(std::string("mcu/") + plugin),
                                 Folder.Path + "/mcu/" + plugin);
  }
};

void BM_PluginScan(benchmark::State& state) {
  TestApp();
  TBenchFolder folder;
  for (auto _ : state) {
    TDllManager manager;
    benchmark::DoNotOptimize(manager.CurrentIndex);
  }
}
BENCHMARK(BM_PluginScan)->Unit(benchmark::kMillisecond);

void BM_MainWindowToFirstShow(benchmark::State& state) {
  TestApp();
  TBenchFolder folder;
  TSimWorldEnv world("mtv512");
  double totalMs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto form = std::make_unique<TMainForm>();
    form->show();
    if (!QTest::qWaitForWindowExposed(form.get())) state.SkipWithError("the window did not show");
    totalMs += Since(start);
    state.PauseTiming();
    form->close();
    form.reset();
    state.ResumeTiming();
  }
  Report(state, StartFloorMs, totalMs);
}
BENCHMARK(BM_MainWindowToFirstShow)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ProgramStartToWindowMapped(benchmark::State& state) {
  if (!e2e::HaveTool("Xvfb") || !e2e::HaveTool("xdotool")) {
    state.SkipWithError("Xvfb and xdotool are needed");
    return;
  }
  e2e::TXServer x;
  e2e::TProgramCopy copy;
  double totalMs = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    e2e::TProcess program({copy.Program()},
                          copy.Environment(x, (copy.Root / "flash.bin").string()));
    if (!e2e::WaitFor([&] { return !x.Windows(program.Pid).empty(); }, 30))
      state.SkipWithError("the window was not mapped");
    totalMs += Since(start);
    state.PauseTiming();
    program.Kill();
    program.Wait(10);
    state.ResumeTiming();
  }
  Report(state, StartFloorMs, totalMs);
}
BENCHMARK(BM_ProgramStartToWindowMapped)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
