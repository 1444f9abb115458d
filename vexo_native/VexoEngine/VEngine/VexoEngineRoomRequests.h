// The records the engine's operations build for the room's own operations:
// the join parameters, the mix-stream request and the link to another room.
// Every text is an owned copy, so a posted task keeps them after the
// application has freed its own.
//
//   VexoEngine::RoomJoinParams params = VexoEngine::MakeRoomJoinParams(conn, auth, config, options);
//   room->joinRoom(params);                        // on "sdk_thread"
#ifndef VEXO_NATIVE_VEXOENGINE_VENGINE_VEXOENGINEROOMREQUESTS_H_
#define VEXO_NATIVE_VEXOENGINE_VENGINE_VEXOENGINEROOMREQUESTS_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "vexo_native/VexoEngine/VEngine/IRtcEngine.h"

namespace VexoEngine {

struct RoomJoinParams {
  std::string roomId;
  std::string userId;
  std::string appId;
  std::string token;
  std::string nonce;
  std::string timestamp;
  std::string pushLiveUrl;
  int32_t roomTemplate = 1;
  bool usedLive = false;
  bool isBroadcaster = false;
  bool reservedFlag1 = true;
  bool reservedFlag2 = true;
  bool reservedFlag3 = true;
  bool reservedFlag4 = true;
  bool publishEncodedVideo = false;
  bool enableCustomAudioCapture = false;
};

struct MixStreamLayoutEntry {
  std::string userId;
  int32_t locationX = 0;
  int32_t locationY = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t layer = 0;
  bool audioMix = true;
  bool videoMix = true;
  uint32_t backgroundColor = 0;
  int32_t sourceType = 0;
  std::string backgroundImg;
  int32_t renderMode = 2;
};

struct MixStreamParams {
  std::string pushLiveUrl;
  int32_t audioSampleRate = 44100;
  int32_t audioBitrate = 64;
  int32_t audioChannels = 2;
  int32_t videoBitrate = 1000;
  int32_t videoWidth = 640;
  int32_t videoHeight = 480;
  int32_t videoFrame = 15;
  int32_t videoGop = 30;
  std::string seiText;
  uint32_t backgroundColor = 0;
  std::string backgroundImg;
  std::vector<MixStreamLayoutEntry> layouts;
};

struct OtherRoomLink {
  std::string remoteRoomId;
  std::string remoteUserId;
  bool isMutual = true;
  bool reservedFlag = true;
};

// A null text becomes "".
inline std::string OwnedText(const char* text) { return text ? std::string(text) : std::string(); }

RoomJoinParams MakeRoomJoinParams(const RtcConnection& connection, const RtcAuthInfo& auth,
                                  const RtcRoomConfigInfo& config, const RoomMediaOptions& options);
// Layout entries are read only when the config has them and a positive count.
MixStreamParams MakeMixStreamParams(const StreamEncoderParam& param,
                                    const StreamMixingConfig& config);

}  // namespace VexoEngine

#endif  // VEXO_NATIVE_VEXOENGINE_VENGINE_VEXOENGINEROOMREQUESTS_H_
