#pragma once
// The host's own About window: built anew each time it is opened, shown
// modally over the main window.
#include "Forms.h"
#include "ui_Aboutfrm.h"

class TAboutForm : public TForm, public Ui::TAboutForm {
 public:
  explicit TAboutForm(TForm* owner);
  void Button1Click();
};
