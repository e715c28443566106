// The host program's start on the simulated boards with the real clock: the
// plug-in scan alone, the main window's construction to its first show in
// this process, and the real program from its process start until its
// window is mapped on an X server (Xvfb). Each start detects the boards
// (three adapter constructions: three calibrations of 1/16 s, the parallel
// port's 20 ms, the FTDI open's 100 ms) and builds the selected parallel
// board's adapter (one more calibration and 20 ms): floor_ms. over_floor_ms
// is what the start costs beyond it.
//
// BM_BurnThroughHostVsPlugin: the demo image burned into the simulated
// MTV512 on the parallel board with the real clock, in turns through the
// main window (shown, offscreen) and by the plug-in alone (a copy of the
// library of its own, called directly, its progress going to a window that
// is never shown), both on the window's adapter. host_ms and plugin_ms are
// the medians of the two, host_ratio their ratio; extra_per_message_ms
// spreads the difference over the burn's progress messages, which is what
// the window's panel, title and repaint cost.
#include <benchmark/benchmark.h>

#include <QTest>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Classes.h"
#include "CountingForm.h"
#include "Desktop.h"
#include "Dllmanagerunit.h"
#include "Iicunitmanager.h"
#include "Mainfrm.h"
#include "PluginLibrary.h"
#include "ProgramFolder.h"
#include "QtApp.h"
#include "SimWorldEnv.h"
#include "Texts.h"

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

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

void BM_BurnThroughHostVsPlugin(benchmark::State& state) {
  TestApp();
  TBenchFolder folder;
  TSimWorldEnv world("mtv512");
  const std::string own = folder.Folder.Path + "/own/Mondrake.so";
  std::filesystem::create_directories(folder.Folder.Path + "/own");
  std::filesystem::copy_file(folder.Folder.Path + "/mcu/Mondrake.so", own);
  folder.Folder.Put("Zorfel.ini", "[APP]\nLAST_ISP=0\nISPBOARD=0\n");
  TMainForm form;
  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) state.SkipWithError("the window did not show");
  form.SetCurrentFile(ZORFEL_DEMO_IMAGE);

  PluginLibrary plugin(own);
  auto* setAdapter = plugin.Bind<void(TIICBase*)>("SetIICInterFace");
  auto* setForm = plugin.Bind<void(TForm*)>("SetMainFrm");
  auto* setLines = plugin.Bind<void(TStrings*)>("SetInfoList");
  auto* write = plugin.Bind<bool(const char*)>("Write");
  if (setAdapter == nullptr || setForm == nullptr || setLines == nullptr || write == nullptr) {
    state.SkipWithError("the plug-in's exports are missing");
    return;
  }
  // The window's own adapter: one calibration of the time-stamp counter for
  // both, so the bit timing is the same.
  TCountingForm unseen;
  TStringList lines;
  setAdapter(IICAdapter);
  setForm(&unseen);
  setLines(&lines);

  std::vector<double> host, alone;
  std::size_t messages = 0;
  const auto throughHost = [&] {
    const auto start = std::chrono::steady_clock::now();
    form.Button6Click();
    host.push_back(Since(start));
    if (Lines(form.Memo1->Lines()).back() != "Success")
      state.SkipWithError("the window's burn failed");
  };
  const auto byPlugin = [&] {
    unseen.Received.clear();
    const auto start = std::chrono::steady_clock::now();
    const bool burned = write(ZORFEL_DEMO_IMAGE);
    Application->ProcessMessages();
    alone.push_back(Since(start));
    messages = unseen.Progress().size();
    if (!burned) state.SkipWithError("the plug-in's burn failed");
  };
  // Each goes first every other time, so a slow spell of the machine falls
  // on both alike.
  for (auto _ : state) {
    if (host.size() % 2 == 0) {
      throughHost();
      byPlugin();
    } else {
      byPlugin();
      throughHost();
    }
  }
  const double hostMs = Median(host);
  const double pluginMs = Median(alone);
  state.counters["host_ms"] = hostMs;
  state.counters["plugin_ms"] = pluginMs;
  if (pluginMs > 0) state.counters["host_ratio"] = hostMs / pluginMs;
  if (messages > 0)
    state.counters["extra_per_message_ms"] = (hostMs - pluginMs) / static_cast<double>(messages);
  form.close();
}
BENCHMARK(BM_BurnThroughHostVsPlugin)->Unit(benchmark::kMillisecond)->Iterations(20);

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
