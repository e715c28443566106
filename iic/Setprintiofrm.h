#pragma once
// The setup frame of the parallel-port board: the speed track bar with its
// value label, and the port's base address.
#include <QWidget>

#include "Extctrls.h"
#include "Paralleliic.h"
#include "ui_Setprintiofrm.h"

class TSetPrintIOFrame : public TFrame, public Ui::TSetPrintIOFrame {
 public:
  // Built from its form resource, owned by Owner; reads PARALLEL_IIC_DELAY
  // and applies it to AAdapter, which must outlive the frame.
  TSetPrintIOFrame(QWidget* Owner, TParallel_IIC_Base* AAdapter);
  // Writes the adapter's Delay back (WM_DESTROY).
  ~TSetPrintIOFrame() override;

  void LoadSettings();
  void SaveSettings();
  void TrackBar1Change(QObject* Sender);
  void WMDestroy(TMessage& Message);
  void Dispatch(TMessage& Message) override;

  TParallel_IIC_Base* Adapter;
};

// The frame while it exists; set and cleared by the board manager.
extern TSetPrintIOFrame* SetPrintIOFrame;
