#include "Mtv512aboutfrm.h"

#include <QPushButton>

#include "ui_Mtv512aboutfrm.h"

TMtv512AboutForm::TMtv512AboutForm(TForm* owner)
    : TForm(owner), Form(std::make_unique<Ui::Mtv512AboutForm>()) {
  Form->setupUi(this);
  // A fixed dialog: a title bar with the system menu's close box only.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  QObject::connect(Form->Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
}

TMtv512AboutForm::~TMtv512AboutForm() = default;

void TMtv512AboutForm::Button1Click() { Close(); }
