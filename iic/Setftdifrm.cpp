#include "Setftdifrm.h"

#include <QLocale>
#include <QString>
#include <cstdint>
#include <memory>

#include "Wqsysfun.h"

TFTDISetupFrame* FTDISetupFrame = nullptr;

namespace {

const char* const DelayKey = "FTDI_IIC_DELAY";

// "Speed :" + the bus clock of a clock divisor in whole kHz as the pattern
// "0.00" formats it: its digits, the user's decimal separator and two zeros;
// Western digits and no grouping, whatever the locale would otherwise use.
QString SpeedText(std::int32_t Divisor) {
  const std::uint32_t kHz =
      TFtdiIIC_Base::ClockFrequency(static_cast<std::uint16_t>(Divisor)) / 1000;
  return "Speed :" + QString::number(kHz) + QLocale().decimalPoint() + "00K";
}

}  // namespace

TFTDISetupFrame::TFTDISetupFrame(QWidget* Owner, TFtdiIIC_Base* AAdapter)
    : TFrame(Owner), Adapter(AAdapter) {
  setupUi(this);
  connect(TrackBar1, &TTrackBar::Change, this, [this] { TrackBar1Change(TrackBar1); });
  LoadSettings();
}

TFTDISetupFrame::~TFTDISetupFrame() { DestroyWindow(); }

void TFTDISetupFrame::LoadSettings() {
  std::unique_ptr<TIniFile> ini(OpenSettingsFile());
  const int value = ini->ReadInteger("APP", DelayKey, 3);
  // The adapter raises anything below its smallest divisor.
  Adapter->SetDelay(value);
  TrackBar1->SetPosition(value);
  Label4->setText(SpeedText(Adapter->Delay));
}

void TFTDISetupFrame::SaveSettings() {
  std::unique_ptr<TIniFile> ini(OpenSettingsFile());
  ini->WriteInteger("APP", DelayKey, Adapter->Delay);
}

void TFTDISetupFrame::TrackBar1Change(QObject*) {
  Adapter->SetDelay(TrackBar1->Position());
  Label4->setText(SpeedText(Adapter->Delay));
}

void TFTDISetupFrame::WMDestroy(TMessage&) { SaveSettings(); }

void TFTDISetupFrame::Dispatch(TMessage& Message) {
  if (Message.Msg == WM_DESTROY)
    WMDestroy(Message);
  else
    TFrame::Dispatch(Message);
}
