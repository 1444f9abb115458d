// A participant of the room other than this device (VexoEngine::IRtcRemoteUser)
// and the observer through which it reports subscription states, mutes and
// audio (VexoEngine::IRtcRemoteUserObserver). The room owns one per user id.
//
//   std::unique_ptr<VexoEngine::IRtcRemoteUser> user = ...;  // room context, ids
//   user->setObserver(room);
//   user->setVideoStreamId(stream_id);    // from the join answer or a publish notice
//   user->onTimerTick();                  // once a second: subscription time-outs
#ifndef VEXO_NATIVE_VEXOENGINE_VROOM_IRTCREMOTEUSER_H_
#define VEXO_NATIVE_VEXOENGINE_VROOM_IRTCREMOTEUSER_H_

#include <stdint.h>

#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "vexo_native/VexoEngine/VEngine/IRtcEngine.h"

namespace VexoEngine {

class IRtcRemoteUserObserver {
 public:
  virtual void onVideoSubscribeStateChanged(const std::string& userId, int32_t oldState,
                                            int32_t newState, int32_t elapsed) = 0;
  virtual void onAudioSubscribeStateChanged(const std::string& userId, int32_t oldState,
                                            int32_t newState, int32_t elapsed) = 0;
  virtual void onUserMuteAudio(const std::string& userId, bool muted) = 0;
  virtual void onUserMuteVideo(const std::string& userId, bool muted) = 0;
  virtual void onRemoteAudioFrame(const std::string& userId, const AudioFrame& frame) = 0;

 protected:
  ~IRtcRemoteUserObserver() = default;
};

using RemoteAudioFrameCallback =
    std::function<void(const std::string& userId, const AudioFrame& frame)>;

class IRtcRemoteUser {
 public:
  virtual ~IRtcRemoteUser() = default;
  virtual void setObserver(IRtcRemoteUserObserver* observer) = 0;
  virtual int32_t setupRemoteVideo(const VideoCanvas& canvas) = 0;
  virtual int32_t muteRemoteAudioStream(bool mute) = 0;
  virtual int32_t muteRemoteVideoStream(bool mute) = 0;
  virtual void onPublishStreamSuccess(const nlohmann::json& notice) = 0;
  virtual void onTimerTick() = 0;
  virtual void setAudioFrameCallback(RemoteAudioFrameCallback callback) = 0;
  // Used by the room: reached through the interface so that the room can be
  // driven with recording remote users in tests.
  virtual std::string getPeerId() = 0;
  virtual void setVideoStreamId(const std::string& streamId) = 0;
  virtual void setAudioStreamId(const std::string& streamId) = 0;
  virtual std::string getVideoStreamId() = 0;
  virtual std::string getAudioStreamId() = 0;
};

}  // namespace VexoEngine

#endif  // VEXO_NATIVE_VEXOENGINE_VROOM_IRTCREMOTEUSER_H_
