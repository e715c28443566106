#pragma once
// Ctrl+C in a terminal, a kill and the end of the session (SIGINT, SIGTERM,
// SIGHUP) would end the process on the spot: no settings saved, no device
// given back. Instead each such signal reaches the program as a call on the
// user-interface thread, from its event loop, so it can end through its own
// close.
#include <functional>

#include "Platformapi.h"

// Installs the handler, replacing an earlier one; needs the application
// object. A signal that comes while no event loop runs is delivered when one
// runs again.
PLATFORM_API void OnTerminationSignal(std::function<void(int signal)> handler);
