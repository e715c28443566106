#pragma once
// What the test plug-ins saw: one line per call into them, and their attach
// and detach, in order. The log lives in a library of its own that the test
// and every test plug-in share.
#include <functional>
#include <string>
#include <vector>

#define FAKE_PLUGIN_LOG_API __attribute__((visibility("default")))

FAKE_PLUGIN_LOG_API std::vector<std::string>& FakePluginEvents();
// The host's settings file as each test plug-in found it when it was
// unloaded ("" when there was none): shows what the host wrote before.
FAKE_PLUGIN_LOG_API std::vector<std::string>& FakePluginIniAtDetach();
// Called with the log line of every Write, ExtFunc, Erase and Reset while
// that call runs, so a test can look at the host in the middle of it.
FAKE_PLUGIN_LOG_API std::function<void(const std::string&)>& FakePluginHook();
// What the test plug-ins' Write, ExtFunc, Erase and Reset return; true unless
// a test says otherwise.
FAKE_PLUGIN_LOG_API bool& FakePluginResult();
