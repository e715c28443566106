#pragma once
// The setup frame of the CyUSB board: the speed track bar with its value
// label, and whether the adapter has a board open, following the adapter's
// attach and detach events while the frame exists.
#include <QWidget>

#include "Cyusbiicunit.h"
#include "Extctrls.h"
#include "ui_Setcyusbfrm.h"

class TSetCyUsbFrame : public TFrame, public Ui::TSetCyUsbFrame {
 public:
  // Built from its form resource, owned by Owner; reads CY_IIC_DELAY,
  // applies it to AAdapter and installs itself as the adapter's OnAttach and
  // OnDetach. AAdapter must outlive the frame.
  TSetCyUsbFrame(QWidget* Owner, TCyUsbIIC_Base* AAdapter);
  // Writes the adapter's Delay back and releases its events (WM_DESTROY).
  ~TSetCyUsbFrame() override;

  void LoadSettings();
  void SaveSettings();
  void TrackBar1Change(QObject* Sender);
  void DeviceArrived();
  void DeviceRemoved();
  void WMDestroy(TMessage& Message);
  void Dispatch(TMessage& Message) override;

  TCyUsbIIC_Base* Adapter;
};

// The frame while it exists; set and cleared by the board manager.
extern TSetCyUsbFrame* SetCyUsbFrame;
