#pragma once
// What the board manager and the setup frames run in during a test: the fake
// clock for the adapters' pauses, a scratch host folder (its "Zorfel.ini" is
// the settings file, its "windows/system32/drivers/CyUSB.sys" the CyUSB
// driver file when wanted), a simulated world whose boards all reach the
// RTD2120, and an offscreen stand-in for the main window. The recorder of
// the standard error box comes along.
#include <QApplication>
#include <string>
#include <vector>

#include "BoardHostWindow.h"
#include "Clock.h"
#include "ErrorBoxes.h"
#include "Forms.h"
#include "Inifiles.h"
#include "Portio.h"
#include "ProgramFolder.h"
#include "QtApp.h"
#include "SimWorldEnv.h"
#include "Texts.h"

class TBoardWorld {
 public:
  // chip: the simulated world's chip, "" for none (the real backends).
  explicit TBoardWorld(bool cyUsbDriver = true, const std::string& chip = "rtd2120") : Env(chip) {
    if (cyUsbDriver) Folder.Put("windows/system32/drivers/CyUSB.sys", "driver");
    // Ports decided in an earlier world are decided anew in this one.
    PortIoResetForTesting(nullptr, 0);
  }
  ~TBoardWorld() { PortIoResetForTesting(nullptr, 0); }
  TBoardWorld(const TBoardWorld&) = delete;
  TBoardWorld& operator=(const TBoardWorld&) = delete;

  std::string SettingsPath() const { return Folder.Path + "/Zorfel.ini"; }
  void PutSettings(const std::string& text) const { Folder.Put("Zorfel.ini", text); }
  std::string Settings() const { return FileText(SettingsPath()); }
  // The integer under [APP] key; `missing` when there is none.
  int Stored(const std::string& key, int missing = -999) const {
    return TIniFile(SettingsPath()).ReadInteger("APP", key, missing);
  }

  QApplication& App = TestApp();  // before any window
  ScopedFakeClock Clock;
  TProgramFolder Folder{"zorfel-boards"};
  TSimWorldEnv Env;
  TBoardHostWindow Window;
};
