/*
 * Builds the About dialog from its designer form with an 11-pixel font, centres it on its owner,
 * and closes it when Button1 is clicked.
 */
#include "Aboutfrm.h"

#include <QFont>
#include <QPushButton>

TAboutForm::TAboutForm(TForm* owner) : TForm(owner) {
  setupUi(this);
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setPixelSize(11);
  setFont(font);
  CentreOn(owner);
  QObject::connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
}

void TAboutForm::Button1Click() { Close(); }
