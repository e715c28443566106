/*
 * Opens the settings file beside the program file; the caller deletes the returned object.
 */
#include "Wqsysfun.h"

#include "Sysutils.h"

TIniFile* OpenSettingsFile() {
  return new TIniFile(ExtractFilePath(ProgramFileName()) + "Zorfel.ini");
}
