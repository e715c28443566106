#include "Setupfrm.h"

#include <exception>

#include "Sysutils.h"

TSetupForm::TSetupForm(TForm* owner, TIspUnit* engine) : TForm(owner), Engine(engine) {
  setupUi(this);
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  Edit1->setText(QString::fromStdString(IntToStr(Engine->UseCount)));
  Label2->setText(QString::fromStdString("Max: " + IntToStr(Engine->MaxUseCount)));
  ensurePolished();
  Label2->adjustSize();
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(Button1); });
}

void TSetupForm::Button1Click(QObject*) {
  // Nothing may leave a handler into the event loop: a failed conversion
  // goes to the standard error box, as the class library does with every
  // exception of an event handler, and the window stays open.
  try {
    int value = StrToInt(Edit1->text().toStdString());
    if (value > Engine->MaxUseCount) value = Engine->MaxUseCount;
    Engine->UseCount = value;
    Close();
  } catch (const std::exception& e) {
    Application->ShowException(e);
  }
}
