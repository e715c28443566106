#pragma once
// Maps the fonts the windows were designed with onto free fonts of the same
// metrics, through a fontconfig file of ours. Call before the application
// object draws anything.
#include "Platformapi.h"

// True when the rules were taken into the process's fontconfig set-up.
PLATFORM_API bool LoadFontSubstitutes();
