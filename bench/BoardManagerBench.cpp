// The board manager on the simulated boards with the real clock: board
// detection and one selection of each kind, with the frame it builds. Every
// adapter construction calibrates the time-stamp counter for 1/16 s; the
// parallel port's open sequence pauses 20 ms, the FTDI open 100 ms. The
// counter floor_ms is that floor for the case, over_floor_ms what the case
// costs beyond it (the host's own work: device search, frame, settings).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include "BoardHostWindow.h"
#include "Portio.h"
#include "ProgramFolder.h"
#include "QtApp.h"
#include "SimWorldEnv.h"

namespace {

constexpr double CalibrationMs = 1000.0 / 16;
constexpr double ParallelOpenMs = 20;
constexpr double FtdiOpenMs = 100;

// A host folder with the CyUSB driver file, a simulated world and the main
// window with its manager after detection, its group box and its list.
struct TBenchHost {
  QApplication& App = TestApp();  // before any window
  TProgramFolder Folder{"zorfel-boards-bench"};
  std::string Driver = Folder.Put("windows/system32/drivers/CyUSB.sys", "driver");
  TSimWorldEnv Env{"rtd2120"};
  TBoardHostWindow Window;
  std::unique_ptr<TIICDeviceManager> Manager;

  TBenchHost() {
    PortIoResetForTesting(nullptr, 0);
    Manager = std::make_unique<TIICDeviceManager>();
    Manager->SetMainForm(&Window);
  }
  ~TBenchHost() { Manager.reset(); }
};

// Times one run of `work` on the steady clock, adding it to `totalMs`.
template <class Work>
void Timed(double& totalMs, Work work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  totalMs +=
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void SetFloor(benchmark::State& state, double floorMs, double totalMs) {
  state.counters["floor_ms"] = floorMs;
  if (state.iterations() > 0)
    state.counters["over_floor_ms"] = totalMs / static_cast<double>(state.iterations()) - floorMs;
}

void BM_DetectBoards(benchmark::State& state) {
  TBenchHost host;
  double totalMs = 0;
  for (auto _ : state) Timed(totalMs, [&] { host.Manager->DetectBoards(); });
  if (host.Manager->BoardCount() != 3) state.SkipWithError("not every board was listed");
  SetFloor(state, 3 * CalibrationMs + ParallelOpenMs + FtdiOpenMs, totalMs);
}

// From no board to the board of list entry state.range(0), frame included.
void BM_SelectBoard(benchmark::State& state) {
  TBenchHost host;
  TIICDeviceManager& m = *host.Manager;
  m.DetectBoards();
  m.SetGroupBox(host.Window.GroupBox1);
  m.SetComboBox(host.Window.ComboBox2);
  const int index = static_cast<int>(state.range(0));
  double totalMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    m.SelectBoard(-1);
    state.ResumeTiming();
    Timed(totalMs, [&] { m.SelectBoard(index); });
  }
  if (m.SetupPanel == nullptr || IICAdapter == nullptr || !IICAdapter->Ready)
    state.SkipWithError("the board is not ready");
  const double opening[] = {ParallelOpenMs, 0, FtdiOpenMs};
  SetFloor(state, CalibrationMs + opening[index], totalMs);
  state.SetLabel(m.BoardNames->Get(index));
}

BENCHMARK(BM_DetectBoards)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SelectBoard)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
