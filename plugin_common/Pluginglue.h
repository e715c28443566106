#pragma once
// What both plug-in libraries do alike around their engine: the engine's
// life from load to unload, text handed out by copy, the About window's
// place and the extension function's run. Each library keeps only what is
// its own (names, texts, windows, sequences).
#include <cstddef>
#include <functional>
#include <string_view>

#include "Forms.h"
#include "Ispmsgunit.h"

// Callers hand over buffers of this size for every text.
inline constexpr std::size_t PluginTextBufferSize = 256;

// Copies text into the caller's buffer, cut to fit with its NUL; a null
// buffer is handed back untouched.
char* CopyPluginText(char* buffer, std::string_view text);

// Keeps entering programming mode for eleven seconds of time of day, so that
// a chip that only listens right after power-up is caught when the user
// switches it on, posting the progress (tenths of the run) to the engine's
// main window between knocks. Across midnight the difference of the two
// times of day jumps far above ten seconds, which ends the run at once.
// Always true.
bool KnockForElevenSeconds(const TIspMsgUnit& engine, const std::function<void()>& enterIsp);

// The library's one engine, made when the library is attached and deleted
// when it is detached, so whatever the engine does at birth and death (the
// RTD2120's use count) happens on every load and unload.
template <typename Engine>
class TLibraryEngine {
 public:
  explicit TLibraryEngine(Engine*& engine) : Slot(engine) { Slot = new Engine; }
  ~TLibraryEngine() {
    delete Slot;
    Slot = nullptr;
  }
  TLibraryEngine(const TLibraryEngine&) = delete;
  TLibraryEngine& operator=(const TLibraryEngine&) = delete;

 private:
  Engine*& Slot;
};
