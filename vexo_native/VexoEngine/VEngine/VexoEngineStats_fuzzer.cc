// Random statistics texts through the conversion the room's statistics event
// takes: it must never crash, and every entry it delivers must carry a user
// id.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "vexo_native/VexoEngine/VEngine/VexoEngineStats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  VexoEngine::ParsedRtcStats parsed = VexoEngine::parseStatsFromJSON(text, nullptr);
  VexoEngine::RtcStats stats = parsed.view();
  for (int i = 0; i < stats.remoteStatsCount; ++i) {
    if (stats.remoteStats[i].userId == nullptr) __builtin_trap();
  }
  return 0;
}
