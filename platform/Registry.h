#pragma once
// The registry's exception. The file-type associations stand in for the
// registry's keys with freedesktop files; a write they cannot make raises it.
#include "Platformapi.h"
#include "Sysutils.h"

class PLATFORM_API ERegistryException : public Exception {
 public:
  using Exception::Exception;
};
