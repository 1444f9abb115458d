// Converts the room's statistics JSON into the application's RtcStats record:
// the transport figures, one local entry per published stream and one remote
// entry per remote peer, ordered by peer number.
//
//   VexoEngine::ParsedRtcStats parsed = VexoEngine::parseStatsFromJSON(json, device_info);
//   handler->onRtcStats(connection, parsed.view());   // valid while `parsed` lives
//
// The text comes from the room client, which builds it from the peer
// connection's statistics and the server's reports, so it is read with the
// bounded JSON reader. A text that is not JSON, or a member of an unexpected
// type, ends the reading with an error line; what was read until then is
// kept and delivered.
#ifndef VEXO_NATIVE_VEXOENGINE_VENGINE_VEXOENGINESTATS_H_
#define VEXO_NATIVE_VEXOENGINE_VENGINE_VEXOENGINESTATS_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "vexo_native/VexoEngine/VEngine/IRtcEngine.h"

namespace VexoEngine {

class IDeviceInfo;

// Owns the entry arrays and user-id texts an RtcStats points into.
struct ParsedRtcStats {
  RtcStats totals;  // the scalar figures; the pointers are set by view()
  std::vector<RtcLocalStats> local;
  // Their userId pointers are set by view(), so copies stay valid too.
  mutable std::vector<RtcRemoteStats> remote;
  std::vector<std::string> remote_user_ids;  // one per remote entry

  // The record with its pointers into this object.
  RtcStats view() const;
};

// `device_info` (may be null) gives the two CPU figures.
ParsedRtcStats parseStatsFromJSON(const std::string& json, IDeviceInfo* device_info);

// 2 when `stream_id` contains "screen", else 0.
VideoSourceType SourceTypeOfStream(const std::string& stream_id);

}  // namespace VexoEngine

#endif  // VEXO_NATIVE_VEXOENGINE_VENGINE_VEXOENGINESTATS_H_
