#pragma once
// The standard error box, recorded instead of shown.
#include <string>
#include <vector>

#include "Forms.h"

// Takes the standard error box's messages while it exists.
class TErrorBoxes {
 public:
  TErrorBoxes() {
    Shown().clear();
    Application->SetErrorSink([](const std::string& m) { Shown().push_back(m); });
  }
  ~TErrorBoxes() { Application->SetErrorSink(nullptr); }
  TErrorBoxes(const TErrorBoxes&) = delete;
  TErrorBoxes& operator=(const TErrorBoxes&) = delete;

  static std::vector<std::string>& Shown() {
    static std::vector<std::string> shown;
    return shown;
  }
};
