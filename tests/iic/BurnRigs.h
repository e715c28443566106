#pragma once
// One rig per adapter kind for whole burns into a simulated chip: the fake
// clock for every pause, a scratch host folder (with a cache folder for the
// RTD2120 plug-in's copy of what it programmed), the host's main window, a
// simulated world holding the chip, and the adapter on that world's board.
// A rig differs from the others only in how its adapter is attached.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BurnSupport.h"
#include "Clock.h"
#include "CountingForm.h"
#include "CyusbFixtures.h"
#include "Cyusbiicunit.h"
#include "Cyusbsim.h"
#include "Ftdiiic.h"
#include "Ispunit.h"
#include "Paralleliic.h"
#include "Portio.h"
#include "QtApp.h"
#include "SimWorldEnv.h"

// The host's main window: progress is counted, device changes go to the
// CyUSB adapter (when one is set), and a test can act when a given progress
// arrives.
class TBurnForm : public TRelayForm {
 public:
  void Dispatch(TMessage& m) override {
    TRelayForm::Dispatch(m);
    if (m.Msg == WM_ISP_PROGRESS && OnProgress) OnProgress(static_cast<int>(m.WParam));
  }
  std::vector<int> Progress() const {
    std::vector<int> out;
    for (const TMessage& m : Received)
      if (m.Msg == WM_ISP_PROGRESS) out.push_back(static_cast<int>(m.WParam));
    return out;
  }
  std::function<void(int)> OnProgress;
};

class TBurnRig {
 public:
  TBurnRig() { setenv("XDG_CACHE_HOME", (Host.Path + "/cache").c_str(), 1); }
  virtual ~TBurnRig() {
    Detach();
    Env.reset();
    unsetenv("XDG_CACHE_HOME");
  }
  TBurnRig(const TBurnRig&) = delete;
  TBurnRig& operator=(const TBurnRig&) = delete;

  // A fresh world holding `chip` ("rtd2120" or "mtv512"), whose flash is kept
  // in a file of the host folder when keepFlash and whose lines go to
  // `traceFile` when one is named, and the adapter on it.
  void Use(const char* chip, bool keepFlash = false, const std::string& traceFile = "") {
    Detach();
    Env.reset();
    Env =
        std::make_unique<TSimWorldEnv>(chip, keepFlash ? Host.Path + "/flash.bin" : "", traceFile);
    World = Env->World();
    ASSERT_NE(World, nullptr);
    Attach();
  }
  // The end of the run: the adapter goes, then the world.
  void End() {
    Detach();
    Env.reset();
    World = nullptr;
  }
  // The end of a run and the start of the next, on the same flash file: the
  // adapter goes, the world saves its flash and is built again from it.
  void Rerun() {
    Detach();
    simworld::TSimWorld::ResetForTesting();
    World = Env->World();
    ASSERT_NE(World, nullptr);
  }
  // The RTD2120 burn of two banks through a fresh engine on this adapter.
  bool BurnRtd2120(const burntest::Bytes& bank0, const burntest::Bytes& bank1) {
    TIspUnit engine;
    engine.SetAdapter(Adapter.get());
    engine.SetMainForm(&Form);
    return burntest::BurnRtd2120(engine, bank0, bank1);
  }

  QApplication& App = TestApp();  // before any window
  ScopedFakeClock Clock;
  TProgramFolder Host{"zorfel-burn"};
  TBurnForm Form;
  std::unique_ptr<TSimWorldEnv> Env;
  simworld::TSimWorld* World = nullptr;
  std::unique_ptr<TIICBase> Adapter;

 protected:
  virtual void Attach() = 0;
  void Detach() {
    Form.Adapter = nullptr;
    Adapter.reset();
  }
};

// The parallel-port adapter through the real port-I/O library, whose
// simulated board moves the world's lines. Delay 0: the bit steps cost
// nothing.
class TParallelRig : public TBurnRig {
 protected:
  void Attach() override {
    PortIoResetForTesting(nullptr, 0);
    auto adapter = std::make_unique<TParallel_IIC_Base>(0x378);
    adapter->SetDelay(0);
    Adapter = std::move(adapter);
  }
};

// The FTDI adapter through the real driver library, whose simulated backend
// runs the MPSSE command stream on the world's lines.
class TFtdiRig : public TBurnRig {
 protected:
  void Attach() override {
    Adapter = std::make_unique<TFtdiIIC_Base>();
    ASSERT_TRUE(Adapter->Ready);
    // The waits for an answer spin on the time-stamp counter; the simulated
    // chip answers at once, so they are made instant.
    Adapter->TicksPerMicrosecond = 0;
  }
};

// The CyUSB adapter through the CyUSB library, which hands its command
// packets to the board's firmware on the simulated ports; the host folder
// holds the driver file it looks for.
class TCyUsbRig : public TBurnRig {
 public:
  TCyUsbRig() { Host.Put("windows/system32/drivers/CyUSB.sys", "driver"); }

 protected:
  void Attach() override {
    auto adapter = std::make_unique<TCyUsbIIC_Base>(&Form);
    Form.Adapter = adapter.get();
    Adapter = std::move(adapter);
    ASSERT_TRUE(Adapter->Ready);
    ASSERT_NE(cyusb::SimWorldBoard(), nullptr);
    EXPECT_EQ(cyusb::SimWorldBoard()->Delay(), 3) << "the speed reaches the board on attach";
  }
};
