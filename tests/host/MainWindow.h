#pragma once
// A main window in a program folder of its own, on the simulated boards:
// the settings file, the plug-in folder and the CyUSB driver file are the
// folder's, the chip is the simulated world's, and standard error boxes are
// recorded instead of shown.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Classes.h"
#include "ErrorBoxes.h"
#include "Forms.h"
#include "Mainfrm.h"
#include "PluginLibrary.h"
#include "ProgramFolder.h"
#include "QtApp.h"
#include "SimWorldEnv.h"
#include "Texts.h"

namespace hosttest {

class MainWindowTest : public ::testing::Test {
 protected:
  explicit MainWindowTest(const std::string& chip = "mtv512") : Sim(chip) {}

  void SetUp() override {
    TestApp();
    // The desktop's folders are the program folder's, so nothing of the
    // user running the tests is touched.
    ::setenv("XDG_DATA_HOME", (Program.Path + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (Program.Path + "/config").c_str(), 1);
  }
  void TearDown() override {
    Form.reset();
    Application->SetTitle("");
  }

  // The build's plug-ins, in the program's "mcu" folder.
  void InstallPlugins(const std::vector<std::string>& files = {"Mondrake.so", "Quillet_2120.so"}) {
    for (const std::string& file : files) {
      const auto to = std::filesystem::path(Program.Path) / "mcu" / file;
      std::filesystem::create_directories(to.parent_path());
      std::filesystem::copy_file(PluginLibrary::BuiltFile("mcu/" + file), to,
                                 std::filesystem::copy_options::overwrite_existing);
    }
  }
  // Makes the CyUSB board be offered: its driver file in the Windows folder.
  void InstallCyUsbDriver() { Program.Put("windows/system32/drivers/CyUSB.sys", ""); }

  void WriteSettings(const std::string& text) { Program.Put("Zorfel.ini", text); }
  std::string Settings() const { return FileText(Program.Path + "/Zorfel.ini"); }

  TMainForm& Open() {
    Form = std::make_unique<TMainForm>();
    return *Form;
  }
  // The close as the user asks for it; true when the window closed.
  bool CloseWindow() {
    Form->show();
    return Form->close();
  }

  TErrorBoxes Boxes;
  TProgramFolder Program{"zorfel-main"};
  TSimWorldEnv Sim;
  std::unique_ptr<TMainForm> Form;
};

}  // namespace hosttest
