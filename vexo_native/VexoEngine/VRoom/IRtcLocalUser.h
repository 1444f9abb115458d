// The local participant (VexoEngine::IRtcLocalUser) and the observer through
// which it reports its publish states (VexoEngine::IRtcLocalUserObserver). The
// room makes exactly one local user, before any join, and is its observer.
//
//   std::unique_ptr<VexoEngine::IRtcLocalUser> user = ...;  // with the room context
//   user->setObserver(room);
//   user->setPeerId(peer_id_from_join_answer);
//   user->muteLocalAudioStream(false);                      // publishes the microphone
#ifndef VEXO_NATIVE_VEXOENGINE_VROOM_IRTCLOCALUSER_H_
#define VEXO_NATIVE_VEXOENGINE_VROOM_IRTCLOCALUSER_H_

#include <stdint.h>

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "vexo_native/VexoEngine/VEngine/IRtcEngine.h"


namespace vrtc {
class VideoTrackInterface;
}  // namespace vrtc

namespace VexoEngine {

struct EncodedVideoFrame;

class IRtcLocalUserObserver {
 public:
  virtual void onVideoStreamPublishStateChanged(VideoSourceType sourceType, int32_t oldState,
                                                int32_t newState, int32_t elapsed) = 0;
  virtual void onScreenStreamPublishStateChanged(int32_t oldState, int32_t newState,
                                                 int32_t elapsed) = 0;
  virtual void onAudioStreamPublishStateChanged(int32_t oldState, int32_t newState,
                                                int32_t elapsed) = 0;

 protected:
  ~IRtcLocalUserObserver() = default;
};

class IRtcLocalUser {
 public:
  virtual ~IRtcLocalUser() = default;
  virtual void setObserver(IRtcLocalUserObserver* observer) = 0;
  virtual int32_t setupLocalVideo(const VideoCanvas& canvas) = 0;
  virtual int32_t muteLocalVideoStream(bool mute, VideoSourceType sourceType) = 0;
  virtual int32_t muteLocalScreenStream(bool mute, VideoSourceType sourceType) = 0;
  virtual int32_t muteLocalAudioStream(bool mute) = 0;
  virtual int32_t setVideoEncoderConfiguration(const VideoEncoderConfiguration& config) = 0;
  virtual int32_t setScreenEncoderConfiguration(const VideoEncoderConfiguration& config) = 0;
  virtual void onPublishStreamSuccess(const nlohmann::json& answer) = 0;
  virtual void onTimerTick() = 0;
  virtual void setVideoTrack(vrtc::VideoTrackInterface* track) = 0;
  virtual int32_t startPreview(VideoSourceType sourceType) = 0;
  virtual int32_t stopPreview(VideoSourceType sourceType) = 0;
  virtual int32_t pushEncodedVideoFrame(const EncodedVideoFrame& frame) = 0;
  // Used by the room: reached through the interface so that the room can be
  // driven with a recording local user in tests.
  virtual void reset() = 0;
  virtual void setPeerId(const std::string& peerId) = 0;
  virtual std::string getCameraStreamId() = 0;
  virtual std::string getScreenStreamId() = 0;
  virtual std::string getAudioStreamId() = 0;
};

}  // namespace VexoEngine

#endif  // VEXO_NATIVE_VEXOENGINE_VROOM_IRTCLOCALUSER_H_
