// The audio-level record of producers and consumers as the room client reads
// it.
#ifndef VEXO_NATIVE_DEPS_LIBSFUCLIENT_SRC_INTERNAL_AUDIO_LEVEL_JSON_H_
#define VEXO_NATIVE_DEPS_LIBSFUCLIENT_SRC_INTERNAL_AUDIO_LEVEL_JSON_H_

#include <string>

#include "api/rtp_sender_interface.h"
#include "nlohmann/json.hpp"

namespace sfuclient {
namespace internal {

// {"peerId": "<id as unsigned decimal>", "volume": <level>}, or null for the
// identifier 0 (no level known).
inline nlohmann::json AudioLevelJson(const vrtc::VEXOAudioLevel& level) {
  if (level.peer_id == 0) return nlohmann::json();
  return {{"peerId", std::to_string(level.peer_id)}, {"volume", level.volume}};
}

}  // namespace internal
}  // namespace sfuclient

#endif  // VEXO_NATIVE_DEPS_LIBSFUCLIENT_SRC_INTERNAL_AUDIO_LEVEL_JSON_H_
