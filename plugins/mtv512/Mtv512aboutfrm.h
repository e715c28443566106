#pragma once
// The plug-in's About window, built from its form resource.
#include <memory>

#include "Forms.h"

namespace Ui {
class Mtv512AboutForm;
}

// No Q_OBJECT here: the library is unloaded and loaded again while the host
// runs, and a meta-object of ours must not outlive it inside Qt.
class TMtv512AboutForm : public TForm {
 public:
  explicit TMtv512AboutForm(TForm* owner);
  ~TMtv512AboutForm() override;

  void Button1Click();

 private:
  std::unique_ptr<Ui::Mtv512AboutForm> Form;
};
