// The participant on this device. It publishes and unpublishes the camera,
// the screen and the microphone through the room context, learns their
// stream ids from the publish answers, keeps a publish state and a requested
// state for each of the three streams, gives up a publication that gets no
// answer within 10 seconds, and renders the local camera (the published track
// or, before that, the preview source) into the application's canvases.
//
//   VexoEngine::VexoLocalUserImp user(room_context, "", "");
//   user.setObserver(room);
//   user.muteLocalAudioStream(false);          // Idle -> Publishing
//   user.onPublishStreamSuccess(answer);       // Publishing -> Published
//   user.onTimerTick();                        // once a second: time-outs
//
// Threads: the room calls it on "sdk_thread" only (the room context brings
// room-client events there), so it takes no lock.
#ifndef VEXO_NATIVE_VEXOENGINE_VROOM_VEXOLOCALUSERIMP_H_
#define VEXO_NATIVE_VEXOENGINE_VROOM_VEXOLOCALUSERIMP_H_

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api/media_stream_interface.h"
#include "api/scoped_refptr.h"
#include "rtc_base/monotonic_clock.h"
#include "vexo_native/VexoEngine/VRoom/IRtcLocalUser.h"
#include "vexo_native/VexoEngine/VRoom/IRtcRoomContext.h"

namespace VexoEngine {

// The publish states passed to the application as old and new state.
enum LocalPublishState : int32_t {
  kPublishIdle = 0,
  kPublishPublishing = 1,
  kPublishPublished = 2,
  kPublishUnpublished = 3,
};

// What the application asked for last: nothing yet, on, off.
enum RequestedState : int32_t {
  kRequestNone = 0,
  kRequestOn = 1,
  kRequestOff = 2,
};

class VexoLocalUserImp : public IRtcLocalUser {
 public:
  // A publication without an answer for this long is given up.
  static constexpr int64_t kPublishTimeoutNs = 10000000000;

  VexoLocalUserImp(std::shared_ptr<IRtcRoomContext> roomContext, const std::string& roomId,
                   const std::string& userId);
  ~VexoLocalUserImp() override;
  VexoLocalUserImp(const VexoLocalUserImp&) = delete;
  VexoLocalUserImp& operator=(const VexoLocalUserImp&) = delete;

  // IRtcLocalUser.
  void setObserver(IRtcLocalUserObserver* observer) override { observer_ = observer; }
  int32_t setupLocalVideo(const VideoCanvas& canvas) override;
  int32_t muteLocalVideoStream(bool mute, VideoSourceType sourceType) override;
  int32_t muteLocalScreenStream(bool mute, VideoSourceType sourceType) override;
  int32_t muteLocalAudioStream(bool mute) override;
  int32_t setVideoEncoderConfiguration(const VideoEncoderConfiguration& config) override;
  int32_t setScreenEncoderConfiguration(const VideoEncoderConfiguration& config) override;
  void onPublishStreamSuccess(const nlohmann::json& answer) override;
  void onTimerTick() override;
  void setVideoTrack(vrtc::VideoTrackInterface* track) override;
  int32_t startPreview(VideoSourceType sourceType) override;
  int32_t stopPreview(VideoSourceType sourceType) override;
  int32_t pushEncodedVideoFrame(const EncodedVideoFrame& frame) override;
  void reset() override;
  void setPeerId(const std::string& peerId) override { peerId_ = peerId; }
  std::string getCameraStreamId() override { return cameraStreamId_; }
  std::string getScreenStreamId() override { return screenStreamId_; }
  std::string getAudioStreamId() override { return audioStreamId_; }

  // Read-only views (the room and tests).
  int32_t videoPublishState() const { return videoState_; }
  int32_t screenPublishState() const { return screenState_; }
  int32_t audioPublishState() const { return audioState_; }
  int32_t uiVideoState() const { return uiVideoState_; }
  int32_t uiScreenState() const { return uiScreenState_; }
  int32_t uiAudioState() const { return uiAudioState_; }
  VideoSourceType cameraSourceType() const { return cameraSourceType_; }
  const std::vector<VideoCanvas>& canvases() const { return canvases_; }
  const VideoEncoderConfiguration& cameraConfiguration() const { return videoConfig_; }
  const VideoEncoderConfiguration& screenConfiguration() const { return screenConfig_; }
  const std::string& peerId() const { return peerId_; }
  bool hasVideoTrack() const { return videoTrack_ != nullptr; }
  bool hasPreviewSource() const { return previewSource_ != nullptr; }

  // Time-outs read this clock (not owned; null: the system clock).
  void setClockForTesting(const rtc::MonotonicClock* clock) { clock_ = clock; }

 private:
  int64_t NowNs() const;
  // The render JSON for this user's camera; `renderMode` < 0 leaves it out.
  std::string RenderJson(bool withRenderMode, int32_t renderMode) const;
  int32_t renderCanvas(const VideoCanvas& canvas);
  void startRenderLocalVideoStream();
  void stopRenderLocalVideoStream();
  rtc::scoped_refptr<vrtc::VideoTrackSourceInterface> getVideoSourceBySourceType(
      VideoSourceType sourceType);
  // One publish answer element of a stream kind; false stops the answer.
  void ApplyPublished(const std::string& kind, const std::string& streamId);

  std::string cameraStreamId_;
  std::string screenStreamId_;
  std::string audioStreamId_;
  IRtcLocalUserObserver* observer_ = nullptr;
  std::shared_ptr<IRtcRoomContext> roomContext_;
  // Held counted: the room context may drop its share of the track while a
  // canvas still renders it.
  rtc::scoped_refptr<vrtc::VideoTrackInterface> videoTrack_;
  rtc::scoped_refptr<vrtc::VideoTrackSourceInterface> previewSource_;
  int32_t videoState_ = kPublishIdle;
  int32_t screenState_ = kPublishIdle;
  int32_t audioState_ = kPublishIdle;
  int32_t uiVideoState_ = kRequestNone;
  int32_t uiScreenState_ = kRequestNone;
  int32_t uiAudioState_ = kRequestNone;
  std::vector<VideoCanvas> canvases_;
  VideoEncoderConfiguration videoConfig_;
  VideoEncoderConfiguration screenConfig_;
  VideoSourceType cameraSourceType_ = kVideoSourceCamera;
  std::string peerId_;
  std::string roomId_;
  std::string userId_;
  int64_t videoPublishStartNs_ = 0;
  int64_t screenPublishStartNs_ = 0;
  int64_t audioPublishStartNs_ = 0;
  const rtc::MonotonicClock* clock_ = nullptr;
};

}  // namespace VexoEngine

#endif  // VEXO_NATIVE_VEXOENGINE_VROOM_VEXOLOCALUSERIMP_H_
