#pragma once
// Runs a test inside a simulated world of its own: sets ZORFEL_SIM and its
// companions, drops any world built before, and on the way out drops this one
// (which saves its flash file) and restores the environment.
#include <cstdlib>
#include <string>

#include "Simworld.h"

class TSimWorldEnv {
 public:
  // chip "" leaves ZORFEL_SIM unset: no world, the real hardware.
  explicit TSimWorldEnv(const std::string& chip, const std::string& flashFile = "",
                        const std::string& traceFile = "") {
    Set("ZORFEL_SIM", chip);
    Set("ZORFEL_SIM_FLASH", flashFile);
    Set("ZORFEL_SIM_TRACE", traceFile);
    simworld::TSimWorld::ResetForTesting();
  }
  ~TSimWorldEnv() {
    simworld::TSimWorld::ResetForTesting();
    ::unsetenv("ZORFEL_SIM");
    ::unsetenv("ZORFEL_SIM_FLASH");
    ::unsetenv("ZORFEL_SIM_TRACE");
  }
  TSimWorldEnv(const TSimWorldEnv&) = delete;
  TSimWorldEnv& operator=(const TSimWorldEnv&) = delete;

  simworld::TSimWorld* World() const { return simworld::TSimWorld::Get(); }

 private:
  static void Set(const char* name, const std::string& value) {
    if (value.empty())
      ::unsetenv(name);
    else
      ::setenv(name, value.c_str(), 1);
  }
};
