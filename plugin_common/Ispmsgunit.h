#pragma once
// Base of each plug-in's engine: keeps the host's main window, which the
// engine uses as owner of its windows and as target of its progress posts.
#include "Forms.h"

class TIspMsgUnit {
 public:
  TIspMsgUnit() = default;
  ~TIspMsgUnit() = default;
  void SetMainForm(TForm* form) { MainForm = form; }
  TForm* GetMainForm() const { return MainForm; }

  // Borrowed from the host; never freed here.
  TForm* MainForm = nullptr;
};
