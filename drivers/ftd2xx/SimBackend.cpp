#include "Ftd2xxBackends.h"

namespace ftd2xx {

Backend* SimulatedBackendInstance() { return nullptr; }

}  // namespace ftd2xx
