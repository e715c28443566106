/*
 * Keeps the state that the fake plug-ins and their tests share, each piece a function-local static
 * built on first use and returned by reference.
 */
#include "FakePluginLog.h"

std::vector<std::string>& FakePluginEvents() {
  static std::vector<std::string> events;
  return events;
}

std::vector<std::string>& FakePluginIniAtDetach() {
  static std::vector<std::string> snapshots;
  return snapshots;
}

std::function<void(const std::string&)>& FakePluginHook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

bool& FakePluginResult() {
  // Starts true, so the fake operations report success until a test sets it false.
  static bool result = true;
  return result;
}
