/*
 * Implements the text copy and the eleven-second knock shared by both plug-in libraries; the knock
 * pumps the host's message queue between tries so its window stays responsive.
 */
#include "Pluginglue.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Clock.h"
#include "Messages.h"

char* CopyPluginText(char* buffer, std::string_view text) {
  if (buffer == nullptr) return buffer;
  const std::size_t length = std::min(text.size(), PluginTextBufferSize - 1);
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
  return buffer;
}

bool KnockForElevenSeconds(const TIspMsgUnit& engine, const std::function<void()>& enterIsp) {
  const TDateTime start = Time();
  for (;;) {
    enterIsp();
    const std::int64_t seconds = SecondsBetween(Time(), start);
    if (seconds > 10) return true;
    if (engine.MainForm != nullptr)
      engine.MainForm->PostMessage(WM_ISP_PROGRESS, static_cast<WPARAM>(seconds * 10), 0);
    Application->ProcessMessages();
  }
}
