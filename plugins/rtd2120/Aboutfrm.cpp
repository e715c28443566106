#include "Aboutfrm.h"

TAboutForm::TAboutForm(TForm* owner, TBuildVariant variant) : TForm(owner) {
  setupUi(this);
  // A fixed dialog frame with nothing but the system menu and close box.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  Label1->setText(QString::fromLatin1(AboutCaption(variant)));
  // Labels size themselves to their caption, so the longer build name is
  // not cut off.
  ensurePolished();
  Label1->adjustSize();
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(Button1); });
}

void TAboutForm::Button1Click(QObject*) { Close(); }
