#pragma once
// The setup frame of the FTDI board: the speed track bar and the bus clock
// it gives.
#include <QWidget>

#include "Extctrls.h"
#include "Ftdiiic.h"
#include "ui_Setftdifrm.h"

class TFTDISetupFrame : public TFrame, public Ui::TFTDISetupFrame {
 public:
  // Built from its form resource, owned by Owner; reads FTDI_IIC_DELAY and
  // applies it to AAdapter, which must outlive the frame.
  TFTDISetupFrame(QWidget* Owner, TFtdiIIC_Base* AAdapter);
  // Writes the adapter's Delay back (WM_DESTROY).
  ~TFTDISetupFrame() override;

  void LoadSettings();
  void SaveSettings();
  void TrackBar1Change(QObject* Sender);
  void WMDestroy(TMessage& Message);
  void Dispatch(TMessage& Message) override;

  TFtdiIIC_Base* Adapter;
};

// The frame while it exists; set and cleared by the board manager.
extern TFTDISetupFrame* FTDISetupFrame;
