#pragma once
// The plug-in's Setup window: edits the engine's use count, bounded by the
// largest count the host allows.
#include "Forms.h"
#include "Ispunit.h"
#include "ui_Setupfrm.h"

class TSetupForm : public TForm, public Ui::TSetupForm {
  Q_OBJECT

 public:
  // Built from its form resource, owned by (and later centred on) the host's
  // main window; shows the engine's UseCount and MaxUseCount.
  TSetupForm(TForm* owner, TIspUnit* engine);

  // Stores the entered count, at most MaxUseCount, and closes the window.
  // Text that is no integer shows the conversion error and changes nothing.
  void Button1Click(QObject* sender);

 private:
  TIspUnit* Engine;
};
