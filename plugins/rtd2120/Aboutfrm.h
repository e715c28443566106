#pragma once
// The plug-in's About window: which build this is.
#include "Buildvariant.h"
#include "Forms.h"
#include "ui_Aboutfrm.h"

class TAboutForm : public TForm, public Ui::TAboutForm {
  Q_OBJECT

 public:
  // Built from its form resource, owned by (and later centred on) the host's
  // main window; Label1 then names the build.
  TAboutForm(TForm* owner, TBuildVariant variant);

  void Button1Click(QObject* sender);
};
