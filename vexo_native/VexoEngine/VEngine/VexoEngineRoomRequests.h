// How the engine's operations build the room's records (VRoom/RoomParams.h)
// from the application's: the join parameters and the mix-stream request.
// Every text is an owned copy, so a posted task keeps them after the
// application has freed its own.
//
//   VexoEngine::RoomJoinParams params = VexoEngine::MakeRoomJoinParams(conn, auth, config, options);
//   room->joinRoom(params);                        // on "sdk_thread"
//   auto mix = VexoEngine::MakeMixStreamRequest(param, mixing);
//   room->startPublishMixStream(mix->params);
#ifndef VEXO_NATIVE_VEXOENGINE_VENGINE_VEXOENGINEROOMREQUESTS_H_
#define VEXO_NATIVE_VEXOENGINE_VENGINE_VEXOENGINEROOMREQUESTS_H_

#include <stdint.h>

#include <deque>
#include <memory>
#include <string>

#include "vexo_native/VexoEngine/VEngine/IRtcEngine.h"
#include "vexo_native/VexoEngine/VRoom/RoomParams.h"

namespace VexoEngine {

// The mix-stream request with the texts its layout entries point into: the
// request's layouts hold the application's text pointers replaced by
// pointers into `texts`, valid while this record lives (hold it by shared
// pointer; copying it would leave the pointers behind).
struct MixStreamRequest {
  MixStreamParams params;
  std::deque<std::string> texts;
};

// A null text becomes "".
inline std::string OwnedText(const char* text) { return text ? std::string(text) : std::string(); }

RoomJoinParams MakeRoomJoinParams(const RtcConnection& connection, const RtcAuthInfo& auth,
                                  const RtcRoomConfigInfo& config, const RoomMediaOptions& options);
// Layout entries are read only when the config has them and a positive count.
std::shared_ptr<MixStreamRequest> MakeMixStreamRequest(const StreamEncoderParam& param,
                                                       const StreamMixingConfig& config);

}  // namespace VexoEngine

#endif  // VEXO_NATIVE_VEXOENGINE_VENGINE_VEXOENGINEROOMREQUESTS_H_
