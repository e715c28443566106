/*
 * Lets the user set the CyUSB board's delay and shows whether the board is present. On
 * construction the stored delay goes to the adapter, the track bar and the label. Each bar move
 * goes to the adapter first, and the label then shows the adapter's Delay. On WM_DESTROY that
 * Delay is written back. Label1 starts from the adapter's Ready state and then follows the
 * adapter's OnAttach and OnDetach callbacks, which the frame holds until it is destroyed.
 */
#include "Setcyusbfrm.h"

#include <memory>

#include "Sysutils.h"
#include "Wqsysfun.h"

TSetCyUsbFrame* SetCyUsbFrame = nullptr;

namespace {

const char* const DelayKey = "CY_IIC_DELAY";

QString SettingText(std::int32_t value) {
  return QString::fromStdString("CyUSB isp board Setting :" + IntToStr(value));
}

}  // namespace

TSetCyUsbFrame::TSetCyUsbFrame(QWidget* Owner, TCyUsbIIC_Base* AAdapter)
    : TFrame(Owner), Adapter(AAdapter) {
  setupUi(this);
  connect(TrackBar1, &TTrackBar::Change, this, [this] { TrackBar1Change(TrackBar1); });
  LoadSettings();
  if (Adapter->Ready)
    DeviceArrived();
  else
    DeviceRemoved();
  Adapter->OnAttach = [this] { DeviceArrived(); };
  Adapter->OnDetach = [this] { DeviceRemoved(); };
}

TSetCyUsbFrame::~TSetCyUsbFrame() { DestroyWindow(); }

void TSetCyUsbFrame::LoadSettings() {
  std::unique_ptr<TIniFile> ini(OpenSettingsFile());
  // 3 is used when the settings file has no CY_IIC_DELAY entry.
  const int value = ini->ReadInteger("APP", DelayKey, 3);
  Adapter->SetDelay(value);
  TrackBar1->SetPosition(value);
  // The stored value, even where the bar had to clamp it.
  Label3->setText(SettingText(value));
}

void TSetCyUsbFrame::SaveSettings() {
  std::unique_ptr<TIniFile> ini(OpenSettingsFile());
  ini->WriteInteger("APP", DelayKey, Adapter->Delay);
}

void TSetCyUsbFrame::TrackBar1Change(QObject*) {
  Adapter->SetDelay(TrackBar1->Position());
  Label3->setText(SettingText(Adapter->Delay));
}

void TSetCyUsbFrame::DeviceArrived() { Label1->setText(QString()); }

void TSetCyUsbFrame::DeviceRemoved() { Label1->setText("Not found cyusb device."); }

void TSetCyUsbFrame::WMDestroy(TMessage&) {
  // The adapter outlives the frame and must not call into it afterwards,
  // also when the settings write is refused.
  struct TReleaseEvents {
    TCyUsbIIC_Base* Adapter;
    ~TReleaseEvents() {
      Adapter->OnAttach = nullptr;
      Adapter->OnDetach = nullptr;
    }
  } release{Adapter};
  SaveSettings();
}

void TSetCyUsbFrame::Dispatch(TMessage& Message) {
  if (Message.Msg == WM_DESTROY)
    WMDestroy(Message);
  else
    TFrame::Dispatch(Message);
}
