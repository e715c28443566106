#pragma once
// One QApplication for a test process (offscreen), made on first use, with
// the program's font rules, so windows are laid out with the fonts users see.
// Closing a test's last window does not end the application.
#include <QApplication>

#include "Fontsubst.h"

inline QApplication& TestApp() {
  static int argc = 1;
  static char name[] = "zorfel-test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    LoadFontSubstitutes();
    auto* a = new QApplication(argc, argv);
    a->setQuitOnLastWindowClosed(false);
    return a;
  }();
  return *app;
}
