#include "Fontsubst.h"

#include <fontconfig/fontconfig.h>

#include "ZorfelFontsConf.h"

// The rules are added to the configuration fontconfig already built from the
// system's files, so the user's own settings still apply; Qt's font database
// reads that same configuration when it is first used.
bool LoadFontSubstitutes() {
  static const bool loaded = [] {
    FcConfig* config = FcConfigGetCurrent();
    if (config == nullptr) return false;
    return FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(ZorfelFontsConf),
                                          FcTrue) == FcTrue;
  }();
  return loaded;
}
