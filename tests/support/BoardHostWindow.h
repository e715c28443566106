#pragma once
// A stand-in for the host's main window as the board manager sees it: an
// offscreen form with the settings group "GroupBox1" (425 x 148) and the
// board list "ComboBox2" in it at the main window's places, which passes
// WM_DEVICECHANGE to the current adapter when that is a CyUSB one, as the
// host's message dispatch does. Every message is kept.
#include <QComboBox>
#include <QGroupBox>
#include <vector>

#include "Cyusbiicunit.h"
#include "Forms.h"
#include "Iicunitmanager.h"

class TBoardHostWindow : public TForm {
 public:
  TBoardHostWindow() {
    resize(486, 451);
    GroupBox1 = new QGroupBox("<< Setting  >>", this);
    GroupBox1->setObjectName("GroupBox1");
    GroupBox1->setGeometry(32, 4, 425, 148);
    ComboBox2 = new QComboBox(GroupBox1);
    ComboBox2->setObjectName("ComboBox2");
    ComboBox2->setGeometry(94, 42, 219, 24);
  }

  void Dispatch(TMessage& m) override {
    Received.push_back(m);
    if (m.Msg == WM_DEVICECHANGE && IICAdapter != nullptr && IICAdapter->BoardKind == bkCyUsb)
      static_cast<TCyUsbIIC_Base*>(IICAdapter)->HandleDeviceChange(m);
  }

  QGroupBox* GroupBox1;
  QComboBox* ComboBox2;
  std::vector<TMessage> Received;
};
