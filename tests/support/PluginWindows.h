#pragma once
// A look at a window a plug-in shows modally: found once its modal loop
// runs, read while it is open, closed through its button.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <string>
#include <utility>

#include "Forms.h"
#include "Modal.h"

// Runs `act` on the plug-in's window `name` once its modal showing has
// begun; `act` must close it.
inline void WhenShown(const char* name, std::function<void(TForm*)> act) {
  WhenShown<TForm>(std::move(act), 500, QString::fromLatin1(name));
}

// What a plug-in's window showed, read while it was open.
struct TSeenForm {
  bool Modal = false;
  std::string Caption;
  int Left = 0, Top = 0, Width = 0, Height = 0;
  QWidget* Owner = nullptr;
  std::string Label1, Label2, Button, Edit;
  int ButtonWidth = 0, ButtonHeight = 0;
  QFont Font1, Font2;
};

inline TSeenForm Look(TForm* form) {
  TSeenForm seen;
  seen.Modal = QApplication::activeModalWidget() == form;
  seen.Caption = form->Caption();
  seen.Left = form->Left();
  seen.Top = form->Top();
  seen.Width = form->Width();
  seen.Height = form->Height();
  seen.Owner = form->Owner();
  if (auto* l = form->findChild<QLabel*>("Label1"))
    seen.Label1 = l->text().toStdString(), seen.Font1 = l->font();
  if (auto* l = form->findChild<QLabel*>("Label2"))
    seen.Label2 = l->text().toStdString(), seen.Font2 = l->font();
  if (auto* b = form->findChild<QPushButton*>("Button1")) {
    seen.Button = b->text().toStdString();
    seen.ButtonWidth = b->width();
    seen.ButtonHeight = b->height();
  }
  if (auto* e = form->findChild<QLineEdit*>("Edit1")) seen.Edit = e->text().toStdString();
  return seen;
}

// Presses the window's button; a window without one is closed instead.
inline void Click(TForm* form) {
  if (auto* b = form->findChild<QPushButton*>("Button1"))
    b->click();
  else
    form->Close();
}

// Presses the window's button from the keyboard: the focus on it, Enter
// through the window system. A window that Enter did not close fails the
// test and is closed through its button.
inline void PressEnter(TForm* form) {
  if (auto* b = form->findChild<QPushButton*>("Button1")) b->setFocus();
  QTest::keyClick(form->windowHandle(), Qt::Key_Return);
  if (form->isVisible() && form->ModalResult() == mrNone) {
    ADD_FAILURE() << "Enter did not press the focused button";
    Click(form);
  }
}

inline bool AnyWindowNamed(const char* name) {
  for (QWidget* w : QApplication::allWidgets())
    if (w->objectName() == name) return true;
  return false;
}
