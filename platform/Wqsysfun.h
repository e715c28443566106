#pragma once
#include "Inifiles.h"

// "Zorfel.ini" in the folder of the running program file (the host's, also
// when called from a plug-in). The caller deletes the object.
TIniFile* OpenSettingsFile();
