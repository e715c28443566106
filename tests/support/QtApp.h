#pragma once
// One QApplication for a test process (offscreen), made on first use.
#include <QApplication>

inline QApplication& TestApp() {
  static int argc = 1;
  static char name[] = "zorfel-test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}
