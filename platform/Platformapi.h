#pragma once
// The platform runtime is one shared library used by the host, every plug-in
// and the tests, so that process-wide state (the clock, the application
// object) is the same on both sides of the plug-in boundary.
#define PLATFORM_API __attribute__((visibility("default")))
