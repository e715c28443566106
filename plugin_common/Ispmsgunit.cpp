#include "Ispmsgunit.h"
