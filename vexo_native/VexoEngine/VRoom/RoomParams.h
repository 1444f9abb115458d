// The records the room's own operations take: the join parameters the engine
// copies from the application's connection, authentication, room
// configuration and media options; the link to a user of another room; the
// mix-stream parameters; an encoded frame the application pushes.
//
//   VexoEngine::RoomJoinParams params;
//   params.roomId = "r1"; params.userId = "u1"; params.token = token;
//   room->joinRoom(params);
#ifndef VEXO_NATIVE_VEXOENGINE_VROOM_ROOMPARAMS_H_
#define VEXO_NATIVE_VEXOENGINE_VROOM_ROOMPARAMS_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "vexo_native/VexoEngine/VEngine/IRtcEngine.h"

namespace VexoEngine {

struct RoomJoinParams {
  // From the connection.
  std::string roomId;
  std::string userId;
  // From the authentication.
  std::string appId;
  std::string token;
  std::string nonce;
  std::string timestamp;
  // From the room configuration.
  std::string pushLiveUrl;
  int32_t roomTemplate = 0;
  bool usedLive = false;
  bool isBroadcaster = false;
  // From the media options.
  bool publishEncodedVideo = false;
  bool enableCustomAudioCapture = false;
};

struct OtherRoomLink {
  std::string userRoomId;
  std::string userId;
  bool mutualPulling = false;
  bool connected = true;
};

struct MixStreamParams {
  std::string pushLiveUrl;
  int32_t audioSampleRate = 0;
  int32_t audioBitrate = 0;
  int32_t audioChannels = 0;
  int32_t videoBitrate = 0;
  int32_t videoWidth = 0;
  int32_t videoHeight = 0;
  int32_t videoFrame = 0;
  int32_t videoGop = 0;
  std::string seiText;
  uint32_t backgroundColor = 0;
  std::string backgroundImg;
  std::vector<MixStreamLayout> layouts;
};

// An already-encoded video frame the application pushes into its camera
// stream; the bytes are borrowed for the call.
struct EncodedVideoFrame {
  const uint8_t* data = nullptr;
  uint64_t dataSize = 0;
  // Capture time, monotonic nanoseconds; 0 or less: now.
  int64_t captureTimeNs = 0;
  // Carried to the room client's frame record unchanged.
  int64_t extra64 = 0;
  int32_t extra32 = 0;
};

}  // namespace VexoEngine

#endif  // VEXO_NATIVE_VEXOENGINE_VROOM_ROOMPARAMS_H_
