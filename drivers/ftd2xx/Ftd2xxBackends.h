#pragma once
// The backends the driver library chooses from (internal to the library).
#include "Ftd2xx.h"

namespace ftd2xx {

// libftdi1 on real hardware.
Backend& LibftdiBackendInstance();
// The MPSSE engine on the simulated bus; nullptr unless ZORFEL_SIM names a
// chip.
Backend* SimulatedBackendInstance();

}  // namespace ftd2xx
