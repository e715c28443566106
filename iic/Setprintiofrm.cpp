/*
 * Lets the user set the parallel board's delay and shows the port's base address. The constructor
 * fills the address label, then reads PARALLEL_IIC_DELAY into the adapter and the bar, falling
 * back to 3. Each bar move goes to the adapter, and the label then reads back the adapter's Delay.
 * So the user sees, and WMDestroy saves, whatever SetDelay made of the value, not the raw bar
 * position.
 */
#include "Setprintiofrm.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "Sysutils.h"
#include "Wqsysfun.h"

TSetPrintIOFrame* SetPrintIOFrame = nullptr;

namespace {

const char* const DelayKey = "PARALLEL_IIC_DELAY";

QString SettingText(std::int32_t value) {
  return QString::fromStdString("Parallel isp board Setting :" + IntToStr(value));
}

}  // namespace

TSetPrintIOFrame::TSetPrintIOFrame(QWidget* Owner, TParallel_IIC_Base* AAdapter)
    : TFrame(Owner), Adapter(AAdapter) {
  setupUi(this);
  connect(TrackBar1, &TTrackBar::Change, this, [this] { TrackBar1Change(TrackBar1); });
  // Upper-case hex, at least three digits; the address as the port's 32 bits.
  char digits[16];
  // For example, a PortBase of 0x378 prints as 378, 0x3BC as 3BC, and a small base such as 0x78 is
  // padded to 078.
  std::snprintf(digits, sizeof digits, "%03X", static_cast<std::uint32_t>(Adapter->PortBase));
  Label4->setText(QString::fromStdString(std::string("Parallel Base Address:0x") + digits));
  LoadSettings();
}

TSetPrintIOFrame::~TSetPrintIOFrame() { DestroyWindow(); }

void TSetPrintIOFrame::LoadSettings() {
  std::unique_ptr<TIniFile> ini(OpenSettingsFile());
  const int value = ini->ReadInteger("APP", DelayKey, 3);
  Adapter->SetDelay(value);
  // Clamped to the bar's range; a real move reports itself through
  // TrackBar1Change.
  TrackBar1->SetPosition(value);
  Label3->setText(SettingText(Adapter->Delay));
}

void TSetPrintIOFrame::SaveSettings() {
  std::unique_ptr<TIniFile> ini(OpenSettingsFile());
  ini->WriteInteger("APP", DelayKey, Adapter->Delay);
}

void TSetPrintIOFrame::TrackBar1Change(QObject*) {
  Adapter->SetDelay(TrackBar1->Position());
  Label3->setText(SettingText(Adapter->Delay));
}

void TSetPrintIOFrame::WMDestroy(TMessage&) { SaveSettings(); }

void TSetPrintIOFrame::Dispatch(TMessage& Message) {
  if (Message.Msg == WM_DESTROY)
    WMDestroy(Message);
  else
    TFrame::Dispatch(Message);
}
