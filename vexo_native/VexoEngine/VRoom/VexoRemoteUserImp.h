// Another participant of the room as this device sees it: the ids of the
// streams it publishes, the subscription state and the application's wish
// for each of its audio and video, its remote tracks and the canvas its
// video is rendered into.
//
//   VexoEngine::VexoRemoteUserImp user(room_context, "room", "bob", "12");
//   user.setObserver(room);
//   user.setVideoStreamId("s.v");               // publication notice
//   user.muteRemoteVideoStream(false);          // subscribes: state 1
//   user.setVideoTrack(track);                  // track arrives: state 2, renders
//   user.onTimerTick();                         // once a second: time-outs
//
// Threads: the room calls it on "sdk_thread" only (the room context brings
// room-client events there), so it takes no lock.
#ifndef VEXO_NATIVE_VEXOENGINE_VROOM_VEXOREMOTEUSERIMP_H_
#define VEXO_NATIVE_VEXOENGINE_VROOM_VEXOREMOTEUSERIMP_H_

#include <stdint.h>

#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "api/media_stream_interface.h"
#include "api/scoped_refptr.h"
#include "rtc_base/monotonic_clock.h"
#include "vexo_native/VexoEngine/VRoom/IRtcRemoteUser.h"
#include "vexo_native/VexoEngine/VRoom/IRtcRoomContext.h"

namespace VexoEngine {

// Subscription states of a remote stream.
enum RemoteSubscribeState : int32_t {
  kSubscribeNone = 0,
  kSubscribeSubscribing = 1,
  kSubscribeSubscribed = 2,
  kSubscribeUnsubscribed = 3,
};

class VexoRemoteUserImp : public IRtcRemoteUser, public vrtc::AudioTrackSinkInterface {
 public:
  // A subscription without a track for longer than this is given up.
  static constexpr int64_t kSubscribeTimeoutNs = 9999999999;

  VexoRemoteUserImp(std::shared_ptr<IRtcRoomContext> roomContext, const std::string& roomId,
                    const std::string& userId);
  VexoRemoteUserImp(std::shared_ptr<IRtcRoomContext> roomContext, const std::string& roomId,
                    const std::string& userId, const std::string& peerId);
  ~VexoRemoteUserImp() override;
  VexoRemoteUserImp(const VexoRemoteUserImp&) = delete;
  VexoRemoteUserImp& operator=(const VexoRemoteUserImp&) = delete;

  // IRtcRemoteUser.
  void setObserver(IRtcRemoteUserObserver* observer) override { observer_ = observer; }
  int32_t setupRemoteVideo(const VideoCanvas& canvas) override;
  int32_t muteRemoteAudioStream(bool mute) override;
  int32_t muteRemoteVideoStream(bool mute) override;
  void onPublishStreamSuccess(const nlohmann::json& notice) override;
  void onTimerTick() override;
  void setAudioFrameCallback(RemoteAudioFrameCallback callback) override;
  std::string getPeerId() override { return peerId_; }
  void setVideoStreamId(const std::string& streamId) override;
  void setAudioStreamId(const std::string& streamId) override;
  std::string getVideoStreamId() override { return videoStreamId_; }
  std::string getAudioStreamId() override { return audioStreamId_; }

  // vrtc::AudioTrackSinkInterface (the thread that delivers remote audio).
  void OnData(const void* audio_data, int bits_per_sample, int sample_rate,
              size_t number_of_channels, size_t number_of_frames) override;

  // What the room calls directly.
  void setVideoTrack(rtc::scoped_refptr<vrtc::VideoTrackInterface> track);
  void setAudioTrack(rtc::scoped_refptr<vrtc::AudioTrackInterface> track);
  void stopRender();
  void setVideoSubscribeState(int32_t state);
  void setAudioSubscribeState(int32_t state);

  // Read-only views (the room and tests).
  const std::string& userId() const { return userId_; }
  int32_t videoSubscribeState() const { return videoSubscribeState_; }
  int32_t audioSubscribeState() const { return audioSubscribeState_; }
  int32_t uiVideoState() const { return uiVideoState_; }
  int32_t uiAudioState() const { return uiAudioState_; }
  bool hasVideoTrack() const { return videoTrack_ != nullptr; }
  bool hasAudioTrack() const { return audioTrack_ != nullptr; }

  // Time-outs read this clock (not owned; null: the system clock).
  void setClockForTesting(const rtc::MonotonicClock* clock) { clock_ = clock; }

 private:
  int64_t NowNs() const;
  bool HasRoomContext() const;
  void startRender();
  std::string RenderJson(bool withRenderMode) const;

  std::shared_ptr<IRtcRoomContext> roomContext_;
  IRtcRemoteUserObserver* observer_ = nullptr;
  std::string roomId_;
  std::string userId_;
  std::string peerId_;
  std::string videoStreamId_;
  std::string audioStreamId_;
  int32_t videoSubscribeState_ = kSubscribeNone;
  int32_t audioSubscribeState_ = kSubscribeNone;
  // The application's wish: 0 none yet, 1 subscribe, 2 not.
  int32_t uiVideoState_ = 0;
  int32_t uiAudioState_ = 0;
  VideoCanvas canvas_;
  // Counted: a track the room client releases must stay valid while this
  // user renders it or is its sink.
  rtc::scoped_refptr<vrtc::VideoTrackInterface> videoTrack_;
  rtc::scoped_refptr<vrtc::AudioTrackInterface> audioTrack_;
  RemoteAudioFrameCallback audioFrameCallback_;
  int64_t videoSubscribeStartTime_ = 0;
  int64_t audioSubscribeStartTime_ = 0;
  const rtc::MonotonicClock* clock_ = nullptr;
};

}  // namespace VexoEngine

#endif  // VEXO_NATIVE_VEXOENGINE_VROOM_VEXOREMOTEUSERIMP_H_
