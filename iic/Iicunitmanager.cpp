#include "Iicunitmanager.h"

#include <QComboBox>
#include <QGroupBox>
#include <QSignalBlocker>

#include "Cyusbiicunit.h"
#include "Ftdiiic.h"
#include "Paralleliic.h"
#include "Setcyusbfrm.h"
#include "Setftdifrm.h"
#include "Setprintiofrm.h"

TIICBase* IICAdapter = nullptr;

TIICDeviceManager::TIICDeviceManager()
    : ItemIndex(-1),
      LptBaseAddress(0x378),
      MainForm(nullptr),
      GroupBox(nullptr),
      ComboBox(nullptr),
      BoardKinds{bkNone, bkNone, bkNone},
      SetupPanel(nullptr),
      BoardNames(new TStringList) {
  IICAdapter = nullptr;
  SetPrintIOFrame = nullptr;
  SetCyUsbFrame = nullptr;
  FTDISetupFrame = nullptr;
}

TIICDeviceManager::~TIICDeviceManager() {
  CloseSetupFrame();
  FreeAdapter();
  delete BoardNames;
}

void TIICDeviceManager::SetMainForm(TForm* form) { MainForm = form; }

void TIICDeviceManager::DetectBoards() {
  FreeAdapter();
  BoardNames->Clear();
  struct TProbe {
    void (TIICDeviceManager::*Create)();
    const char* Name;
  };
  static const TProbe probes[] = {
      {&TIICDeviceManager::CreateParallelAdapter, "Parallel Isp Board"},
      {&TIICDeviceManager::CreateCyUsbAdapter, "CyUsb Isp Board"},
      {&TIICDeviceManager::CreateFtdiAdapter, "FTDI Isp Board"},
  };
  int n = 0;
  for (const TProbe& probe : probes) {
    (this->*probe.Create)();
    if (IICAdapter->Available) {
      BoardNames->Add(probe.Name);
      BoardKinds[n] = IICAdapter->BoardKind;
      ++n;
    }
    FreeAdapter();
  }
}

TIICBoardKind TIICDeviceManager::KindOf(int index) const {
  if (index < 0 || index >= BoardCount()) return bkNone;
  return BoardKinds[index];
}

void TIICDeviceManager::SelectBoard(int index) {
  ItemIndex = index;
  if (IICAdapter != nullptr && IICAdapter->BoardKind == KindOf(index)) return;
  Rebuild(index);
}

void TIICDeviceManager::ReselectBoard(int index) {
  ItemIndex = index;
  Rebuild(index);
}

void TIICDeviceManager::Rebuild(int index) {
  CloseSetupFrame();
  FreeAdapter();
  switch (KindOf(index)) {
    case bkParallel:
      CreateParallelAdapter();
      break;
    case bkCyUsb:
      CreateCyUsbAdapter();
      break;
    case bkFtdi:
      CreateFtdiAdapter();
      break;
    case bkNone:
      IICAdapter = new TIICBase();
      return;
  }
  ShowSetupFrame(index);
}

void TIICDeviceManager::SetGroupBox(QGroupBox* box) {
  GroupBox = box;
  CloseSetupFrame();
  ShowSetupFrame(ItemIndex);
}

void TIICDeviceManager::SetComboBox(QComboBox* box) {
  ComboBox = box;
  if (ComboBox == nullptr) return;
  // Filling the list is no choice of the user's: nobody listening to the
  // list may hear of it.
  const QSignalBlocker blocker(ComboBox);
  ComboBox->clear();
  for (int i = 0; i < BoardNames->Count(); ++i)
    ComboBox->addItem(QString::fromStdString(BoardNames->Get(i)));
  ComboBox->setCurrentIndex(ItemIndex);
}

int TIICDeviceManager::BoardCount() const { return BoardNames->Count(); }

void TIICDeviceManager::FreeAdapter() {
  // A frame reads and drives its adapter until it is gone.
  CloseSetupFrame();
  if (IICAdapter == nullptr) return;
  TIICBase* adapter = IICAdapter;
  IICAdapter = nullptr;
  delete adapter;
}

void TIICDeviceManager::CreateParallelAdapter() {
  FreeAdapter();
  IICAdapter = new TParallel_IIC_Base(LptBaseAddress);
}

void TIICDeviceManager::CreateCyUsbAdapter() {
  FreeAdapter();
  IICAdapter = new TCyUsbIIC_Base(MainForm);
}

void TIICDeviceManager::CreateFtdiAdapter() {
  FreeAdapter();
  IICAdapter = new TFtdiIIC_Base();
}

void TIICDeviceManager::ShowSetupFrame(int index) {
  if (GroupBox == nullptr || ItemIndex == -1) return;
  const TIICBoardKind kind = KindOf(index);
  // A frame drives its adapter as the adapter of its own kind.
  if (kind == bkNone || IICAdapter == nullptr || IICAdapter->BoardKind != kind) return;
  CloseSetupFrame();

  SetupPanel = new TPanel();
  SetupPanel->SetName("SetupPanel");
  SetupPanel->SetLeft(6);
  SetupPanel->SetTop(72);
  SetupPanel->SetWidth(GroupBox->width() - 2 * SetupPanel->Left());
  SetupPanel->SetHeight(72);
  SetupPanel->SetCaption("Opon setup frame success.");
  switch (kind) {
    case bkParallel:
      SetPrintIOFrame =
          new TSetPrintIOFrame(SetupPanel, static_cast<TParallel_IIC_Base*>(IICAdapter));
      SetPrintIOFrame->SetParent(SetupPanel);
      break;
    case bkCyUsb:
      SetCyUsbFrame = new TSetCyUsbFrame(SetupPanel, static_cast<TCyUsbIIC_Base*>(IICAdapter));
      SetCyUsbFrame->SetParent(SetupPanel);
      break;
    case bkFtdi:
      FTDISetupFrame = new TFTDISetupFrame(SetupPanel, static_cast<TFtdiIIC_Base*>(IICAdapter));
      FTDISetupFrame->SetParent(SetupPanel);
      break;
    case bkNone:
      break;
  }
  // Placed last, so the group shows the panel only once its frame is in.
  SetupPanel->SetParent(GroupBox);
}

void TIICDeviceManager::CloseSetupFrame() {
  // Each pointer is cleared before its frame goes: a frame writes the
  // settings file as it goes, and the error box of a refused write runs the
  // event loop while nothing may find the half-destroyed frame.
  if (SetPrintIOFrame != nullptr) {
    TSetPrintIOFrame* frame = SetPrintIOFrame;
    SetPrintIOFrame = nullptr;
    delete frame;
  }
  if (SetCyUsbFrame != nullptr) {
    TSetCyUsbFrame* frame = SetCyUsbFrame;
    SetCyUsbFrame = nullptr;
    delete frame;
  }
  if (SetupPanel != nullptr) {
    // The FTDI frame goes with the panel that owns it.
    TPanel* panel = SetupPanel;
    SetupPanel = nullptr;
    FTDISetupFrame = nullptr;
    delete panel;
  }
}
