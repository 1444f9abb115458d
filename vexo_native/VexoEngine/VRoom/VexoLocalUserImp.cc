/*
 * Tracks the local participant's three publications (camera video, screen video and audio), each
 * as a publish state plus the application's last on/off request, along with the views its local
 * video is drawn into. The mute calls ask the room context to publish or unpublish, move the state
 * to Publishing or Unpublished and tell the observer. onPublishStreamSuccess then records the
 * stream ids from the server's answer and moves each stream to Published, or unpublishes it at
 * once if the application has asked for off in the meantime. onTimerTick drops any publication
 * left in Publishing for kPublishTimeoutNs. Rendering uses the track from setVideoTrack when one
 * is set and the capture's preview source otherwise. reset unpublishes everything and returns
 * every state to Idle.
 */
#include "vexo_native/VexoEngine/VRoom/VexoLocalUserImp.h"

#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "rtc_base/logging.h"
#include "vexo_native/VexoEngine/VRoom/VideoSourceProvider.h"

namespace VexoEngine {

namespace {

// The stream type of a published video: the fourth of more than four
// dot-separated pieces ("3" is the screen); empty otherwise.
std::string PublishedVideoStreamType(const std::string& streamId) {
  // Splits on every dot, so empty pieces are kept. For example, "a.b.c.3.e" gives five pieces and
  // returns "3"; "a.b.c.3" gives four and returns empty; "" gives one empty piece.
  std::vector<std::string> pieces;
  size_t start = 0;
  while (true) {
    const size_t dot = streamId.find('.', start);
    // At the last piece, dot is npos and substr takes the rest of the string; otherwise the length
    // is the distance to the dot.
    pieces.push_back(streamId.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return pieces.size() > 4 ? pieces[3] : std::string();
}

// Returns empty when the key is absent or its value is not a string, so get<std::string> is only
// reached on a string and cannot throw a type error.
std::string AnswerStringMember(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The camera set matches the one muteLocalVideoStream checks before starting capture; any type in
// neither set is refused by getVideoSourceBySourceType.
bool IsLocalCameraSource(VideoSourceType type) { return type == 0 || type == 98 || type == 99; }
bool IsLocalScreenSource(VideoSourceType type) { return type == 2 || type == 97; }

// These values stand until setVideoEncoderConfiguration replaces them, and muteLocalVideoStream
// publishes with them.
VideoEncoderConfiguration InitialCameraConfiguration() {
  VideoEncoderConfiguration config;
  config.sourceType = kVideoSourceCamera;
  config.captureResolutionLevel = 4;
  config.resolutionLevel = 3;
  config.orientationMode = 0;
  config.frameRate = 20;
  config.maxFrameRate = 20;
  config.maxBitrate = 1400000;
  config.minBitrate = 1000000;
  config.multiStream = false;
  config.codecType = 0;
  return config;
}

// Copies every camera default and changes only the source type and the two frame rates.
VideoEncoderConfiguration InitialScreenConfiguration() {
  VideoEncoderConfiguration config = InitialCameraConfiguration();
  config.sourceType = kVideoSourceScreen;
  config.frameRate = 15;
  config.maxFrameRate = 15;
  return config;
}

}  // namespace

VexoLocalUserImp::VexoLocalUserImp(std::shared_ptr<IRtcRoomContext> roomContext,
                                   const std::string& roomId, const std::string& userId)
    : roomContext_(std::move(roomContext)),
      videoConfig_(InitialCameraConfiguration()),
      screenConfig_(InitialScreenConfiguration()),
      roomId_(roomId),
      userId_(userId) {}

// reset unpublishes through roomContext_, which this object holds by shared_ptr, so the context is
// still alive while the destructor runs.
VexoLocalUserImp::~VexoLocalUserImp() { reset(); }

// clock_ can be set to a test clock; otherwise the system clock is used. Microseconds times 1000
// gives nanoseconds, so 1500 µs becomes 1500000 ns.
int64_t VexoLocalUserImp::NowNs() const {
  const rtc::MonotonicClock* clock = clock_ ? clock_ : rtc::MonotonicClock::System();
  return clock->NowMicros() * 1000;
}

int32_t VexoLocalUserImp::muteLocalAudioStream(bool mute) {
  try {
    if (!mute) {
      // The request is recorded before the early return, because ApplyPublished reads it when the
      // answer comes to decide whether to keep or unpublish the stream.
      uiAudioState_ = kRequestOn;
      // Already Publishing or Published: returns 0 without sending a second publish request.
      if (audioState_ == kPublishPublishing || audioState_ == kPublishPublished) return 0;
      if (!roomContext_) {
        RTC_LOG(LS_ERROR) << "muteLocalAudioStream: no room context for local user: " << userId_;
        return -1;
      }
      // The state moves to Publishing whatever publishLocalAudio returns; if no answer ever comes,
      // onTimerTick moves it to Unpublished.
      const int32_t result = roomContext_->publishLocalAudio();
      const int32_t previous = audioState_;
      audioState_ = kPublishPublishing;
      audioPublishStartNs_ = NowNs();
      if (observer_) observer_->onAudioStreamPublishStateChanged(previous, kPublishPublishing, 0);
      return result;
    }
    // Recording off first matters while the stream is Publishing with no id yet: the call below
    // returns -1, but ApplyPublished later sees the off request and unpublishes.
    uiAudioState_ = kRequestOff;
    // Unlike the camera, audio muted from Idle falls through to the id check and returns -1,
    // because no id has been recorded yet.
    if (audioState_ == kPublishUnpublished) return 0;
    if (audioStreamId_.empty()) {
      RTC_LOG(LS_WARNING) << "muteLocalAudioStream: audio stream id is empty for local user: "
                          << userId_;
      return -1;
    }
    if (!roomContext_) {
      RTC_LOG(LS_ERROR) << "muteLocalAudioStream: no room context for local user: " << userId_;
      return -1;
    }
    // audioStreamId_ is kept after unpublishing; a later unmute publishes again and takes a new id
    // from that answer.
    const int32_t result = roomContext_->unPublishStream(audioStreamId_);
    const int32_t previous = audioState_;
    audioState_ = kPublishUnpublished;
    if (observer_) observer_->onAudioStreamPublishStateChanged(previous, kPublishUnpublished, 0);
    return result;
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "muteLocalAudioStream failed: " << e.what();
    return -1;
  }
}

int32_t VexoLocalUserImp::muteLocalScreenStream(bool mute, VideoSourceType sourceType) {
  try {
    if (!mute) {
      uiScreenState_ = kRequestOn;
      if (screenState_ == kPublishPublishing || screenState_ == kPublishPublished) return 0;
      // The source type is stored only when a publish actually goes out, after the
      // already-publishing check.
      screenConfig_.sourceType = sourceType;
      if (!roomContext_) {
        RTC_LOG(LS_ERROR) << "muteLocalScreenStream: no room context for local user: " << userId_;
        return -1;
      }
      // Index 1 selects the screen, per the room context's contract.
      const int32_t result = roomContext_->startPublishVideoStream(1, screenConfig_, this);
      const int32_t previous = screenState_;
      screenState_ = kPublishPublishing;
      screenPublishStartNs_ = NowNs();
      if (observer_) observer_->onScreenStreamPublishStateChanged(previous, kPublishPublishing, 0);
      return result;
    }
    uiScreenState_ = kRequestOff;
    if (screenState_ == kPublishUnpublished) return 0;
    // Unlike the unmute path, the source type is stored before the id and context checks, so it is
    // changed even when this returns -1.
    screenConfig_.sourceType = sourceType;
    if (screenStreamId_.empty()) {
      RTC_LOG(LS_WARNING) << "muteLocalScreenStream: screen stream id is empty for local user: "
                          << userId_;
      return -1;
    }
    if (!roomContext_) {
      RTC_LOG(LS_ERROR) << "muteLocalScreenStream: no room context for local user: " << userId_;
      return -1;
    }
    const int32_t result = roomContext_->unPublishStream(screenStreamId_);
    const int32_t previous = screenState_;
    screenState_ = kPublishUnpublished;
    if (observer_) observer_->onScreenStreamPublishStateChanged(previous, kPublishUnpublished, 0);
    return result;
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "muteLocalScreenStream failed: " << e.what();
    return -1;
  }
}

int32_t VexoLocalUserImp::muteLocalVideoStream(bool mute, VideoSourceType sourceType) {
  try {
    if (!mute) {
      uiVideoState_ = kRequestOn;
      if (videoState_ == kPublishPublishing || videoState_ == kPublishPublished) return 0;
      // cameraSourceType_ is the source type reported in every camera publish-state callback,
      // including the timeout callback in onTimerTick.
      cameraSourceType_ = sourceType;
      videoConfig_.sourceType = sourceType;
      // The capture has to run before its track can be published.
      if (std::shared_ptr<VideoSourceProvider> captureMgr = GetVideoSourceProvider()) {
        // Only these camera types start capture here, using the configured capture resolution,
        // frame rate and maximum bitrate. Other types publish without starting it.
        if (sourceType == 0 || sourceType == 98 || sourceType == 99) {
          if (!captureMgr->isCaptureRunning(sourceType)) {
            captureMgr->startCapture(sourceType, videoConfig_.captureResolutionLevel,
                                     videoConfig_.frameRate, videoConfig_.maxBitrate, 0);
          }
        }
      }
      if (!roomContext_) {
        RTC_LOG(LS_ERROR) << "muteLocalVideoStream: no room context for local user: " << userId_;
        return -1;
      }
      // Index 0 selects the camera.
      const int32_t result = roomContext_->startPublishVideoStream(0, videoConfig_, this);
      const int32_t previous = videoState_;
      videoState_ = kPublishPublishing;
      videoPublishStartNs_ = NowNs();
      if (observer_) {
        observer_->onVideoStreamPublishStateChanged(cameraSourceType_, previous, kPublishPublishing,
                                                    0);
      }
      return result;
    }
    uiVideoState_ = kRequestOff;
    // The camera's mute from Idle is a success (nothing to undo).
    if (videoState_ == kPublishIdle || videoState_ == kPublishUnpublished) return 0;
    // Reached from Publishing or Published; from Publishing the id is still empty, so this returns
    // -1 and leaves the unpublish to ApplyPublished.
    cameraSourceType_ = sourceType;
    videoConfig_.sourceType = sourceType;
    if (cameraStreamId_.empty()) {
      RTC_LOG(LS_WARNING) << "muteLocalVideoStream: video stream id is empty for local user: "
                          << userId_;
      return -1;
    }
    if (!roomContext_) {
      RTC_LOG(LS_ERROR) << "muteLocalVideoStream: no room context for local user: " << userId_;
      return -1;
    }
    const int32_t result = roomContext_->unPublishStream(cameraStreamId_);
    const int32_t previous = videoState_;
    videoState_ = kPublishUnpublished;
    if (observer_) {
      observer_->onVideoStreamPublishStateChanged(cameraSourceType_, previous, kPublishUnpublished,
                                                  0);
    }
    return result;
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "muteLocalVideoStream failed: " << e.what();
    return -1;
  }
}

// Needs an object with a streamInfos array. Elements without a string kind and a string streamId
// are skipped, and the rest are applied in order.
void VexoLocalUserImp::onPublishStreamSuccess(const nlohmann::json& answer) {
  auto infos = answer.is_object() ? answer.find("streamInfos") : answer.end();
  if (!answer.is_object() || infos == answer.end() || !infos->is_array()) {
    RTC_LOG(LS_WARNING) << "No streamInfos found in local user publish success info";
    return;
  }
  for (const nlohmann::json& element : *infos) {
    if (!element.is_object()) continue;
    auto kind = element.find("kind");
    auto streamId = element.find("streamId");
    if (kind == element.end() || !kind->is_string() || streamId == element.end() ||
        !streamId->is_string()) {
      continue;
    }
    // "streamName", "customStreamType" and "peerId" are read and not used.
    (void)AnswerStringMember(element, "streamName");
    (void)AnswerStringMember(element, "customStreamType");
    (void)AnswerStringMember(element, "peerId");
    ApplyPublished(kind->get<std::string>(), streamId->get<std::string>());
  }
}

// After unpublishing an element that the application no longer wants, the
// answer's later elements are still handled: a video listed after an
// unwanted audio would otherwise stay Publishing, time out and never be
// unpublished at the server.
void VexoLocalUserImp::ApplyPublished(const std::string& kind, const std::string& streamId) {
  // The id and Published are stored before the request is checked, so muteLocalAudioStream(true)
  // finds a non-empty id and unpublishes. The observer then sees Published to Unpublished, never
  // Publishing to Published.
  if (kind == "audio") {
    audioStreamId_ = streamId;
    const int32_t previous = audioState_;
    audioState_ = kPublishPublished;
    RTC_LOG(LS_INFO) << "Audio stream published successfully, streamId: " << streamId
                     << ", userId: " << userId_;
    if (uiAudioState_ == kRequestOff) {
      muteLocalAudioStream(true);
    } else if (observer_) {
      observer_->onAudioStreamPublishStateChanged(previous, kPublishPublished, 0);
    }
  } else if (kind == "video" && PublishedVideoStreamType(streamId) == "3") {
    screenStreamId_ = streamId;
    const int32_t previous = screenState_;
    screenState_ = kPublishPublished;
    RTC_LOG(LS_INFO) << "Screen stream published successfully, streamId: " << streamId
                     << ", userId: " << userId_;
    if (uiScreenState_ == kRequestOff) {
      muteLocalScreenStream(true, kVideoSourceScreen);
    } else if (observer_) {
      observer_->onScreenStreamPublishStateChanged(previous, kPublishPublished, 0);
    }
  } else if (kind == "video") {
    cameraStreamId_ = streamId;
    const int32_t previous = videoState_;
    videoState_ = kPublishPublished;
    RTC_LOG(LS_INFO) << "Video stream published successfully, streamId: " << streamId
                     << ", userId: " << userId_;
    if (uiVideoState_ == kRequestOff) {
      // Unpublishing with kVideoSourceCamera overwrites cameraSourceType_ and the configuration's
      // source type, whatever type was published.
      muteLocalVideoStream(true, kVideoSourceCamera);
    } else if (observer_) {
      observer_->onVideoStreamPublishStateChanged(cameraSourceType_, previous, kPublishPublished, 0);
    }
  } else {
    RTC_LOG(LS_WARNING) << "Unknown stream kind: " << kind << ", userId: " << userId_;
  }
}

// Each stream is checked on its own, and only from Publishing. The timeout also sets the request
// to off, so an answer that arrives later is unpublished in ApplyPublished.
void VexoLocalUserImp::onTimerTick() {
  const int64_t now = NowNs();
  // The test is >=, so a tick exactly kPublishTimeoutNs after the start already times out.
  if (videoState_ == kPublishPublishing && now - videoPublishStartNs_ >= kPublishTimeoutNs) {
    RTC_LOG(LS_WARNING) << "Video stream publish timeout, userId: " << userId_;
    uiVideoState_ = kRequestOff;
    // The stream moves to Unpublished without calling unPublishStream, because no stream id has
    // arrived yet.
    videoState_ = kPublishUnpublished;
    if (observer_) {
      observer_->onVideoStreamPublishStateChanged(cameraSourceType_, kPublishPublishing,
                                                  kPublishUnpublished, 0);
    }
    RTC_LOG(LS_ERROR) << "Video stream publish failed due to timeout, userId: " << userId_;
  }
  if (audioState_ == kPublishPublishing && now - audioPublishStartNs_ >= kPublishTimeoutNs) {
    RTC_LOG(LS_WARNING) << "Audio stream publish timeout, userId: " << userId_;
    uiAudioState_ = kRequestOff;
    audioState_ = kPublishUnpublished;
    if (observer_) {
      observer_->onAudioStreamPublishStateChanged(kPublishPublishing, kPublishUnpublished, 0);
    }
    RTC_LOG(LS_ERROR) << "Audio stream publish failed due to timeout, userId: " << userId_;
  }
  if (screenState_ == kPublishPublishing && now - screenPublishStartNs_ >= kPublishTimeoutNs) {
    RTC_LOG(LS_WARNING) << "Screen stream publish timeout, userId: " << userId_;
    uiScreenState_ = kRequestOff;
    screenState_ = kPublishUnpublished;
    if (observer_) {
      observer_->onScreenStreamPublishStateChanged(kPublishPublishing, kPublishUnpublished, 0);
    }
    RTC_LOG(LS_ERROR) << "Screen stream publish failed due to timeout, userId: " << userId_;
  }
}

// Stored even without a stream, so the next muteLocalVideoStream publishes with it, but that call
// overwrites its source type.
int32_t VexoLocalUserImp::setVideoEncoderConfiguration(const VideoEncoderConfiguration& config) {
  videoConfig_ = config;
  if (cameraStreamId_.empty()) return 0;  // used at the next publication
  // With no room context this returns -1, but the configuration stays stored.
  if (!roomContext_) return -1;
  try {
    const int32_t result = roomContext_->setVideoEncoderConfiguration(config, cameraStreamId_);
    if (result != 0) {
      RTC_LOG(LS_ERROR) << "Failed to set video encoder configuration, result: " << result
                        << ", userId: " << userId_;
    }
    return result;
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "setVideoEncoderConfiguration failed: " << e.what();
    return -1;
  }
}

// Follows the same rules as the camera version, using the screen stream id and the screen
// configuration.
int32_t VexoLocalUserImp::setScreenEncoderConfiguration(const VideoEncoderConfiguration& config) {
  screenConfig_ = config;
  if (screenStreamId_.empty()) return 0;
  if (!roomContext_) return -1;
  try {
    const int32_t result = roomContext_->setVideoEncoderConfiguration(config, screenStreamId_);
    if (result != 0) {
      RTC_LOG(LS_ERROR) << "Failed to set screen encoder configuration, result: " << result
                        << ", userId: " << userId_;
    }
    return result;
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "setScreenEncoderConfiguration failed: " << e.what();
    return -1;
  }
}

int32_t VexoLocalUserImp::setupLocalVideo(const VideoCanvas& canvas) {
  if (!roomContext_) {
    RTC_LOG(LS_ERROR) << "Invalid room context for local user: " << userId_;
    return -1;
  }
  RTC_LOG(LS_INFO) << "setupLocalVideo for local user: " << userId_
                   << ", sourceType=" << canvas.sourceType << ", view=" << canvas.view
                   << ", renderMode=" << canvas.renderMode << ", mirrorMode=" << canvas.mirrorMode;
  // A null view removes every canvas, not just one, because stopRenderLocalVideoStream clears the
  // whole list.
  if (!canvas.view) {
    RTC_LOG(LS_INFO) << "setupLocalVideo: view is null, remove canvas for local user: " << userId_;
    stopRenderLocalVideoStream();
    return 0;
  }
  // Canvases are keyed by view: calling again with the same view replaces that entry instead of
  // adding a second one.
  bool replaced = false;
  for (VideoCanvas& existing : canvases_) {
    if (existing.view == canvas.view) {
      existing = canvas;
      replaced = true;
      break;
    }
  }
  if (!replaced) canvases_.push_back(canvas);
  // With a track, only the new canvas is drawn; otherwise startPreview draws every canvas in the
  // list from the capture source.
  if (videoTrack_) {
    renderCanvas(canvas);
  } else {
    RTC_LOG(LS_INFO) << "setupLocalVideo: video track not ready, start preview for local user: "
                     << userId_;
    // The canvas carries its source type as a plain integer, so it is cast here; a type in neither
    // source set makes startPreview return -1.
    startPreview(static_cast<VideoSourceType>(canvas.sourceType));
  }
  return 0;
}

int32_t VexoLocalUserImp::startPreview(VideoSourceType sourceType) {
  RTC_LOG(LS_INFO) << "startPreview for local user: " << userId_ << ", sourceType=" << sourceType;
  if (!roomContext_) {
    RTC_LOG(LS_ERROR) << "startPreview: invalid room context for local user: " << userId_;
    return -1;
  }
  rtc::scoped_refptr<vrtc::VideoTrackSourceInterface> source = getVideoSourceBySourceType(sourceType);
  if (!source) {
    RTC_LOG(LS_ERROR) << "startPreview: failed to get video source, sourceType=" << sourceType;
    return -1;
  }
  previewSource_ = source;
  // Sets the video request to on, so a camera answer that arrives after a preview starts is kept
  // rather than unpublished.
  uiVideoState_ = kRequestOn;
  if (canvases_.empty()) {
    RTC_LOG(LS_INFO)
        << "startPreview: canvas view not set yet, will render when setupLocalVideo is called";
  } else {
    startRenderLocalVideoStream();
  }
  return 0;
}

int32_t VexoLocalUserImp::stopPreview(VideoSourceType sourceType) {
  RTC_LOG(LS_INFO) << "stopPreview for local user: " << userId_ << ", sourceType=" << sourceType;
  // Stops rendering first, while the track and preview source are still set, because
  // stopRenderLocalVideoStream chooses which render call to make from them.
  stopRenderLocalVideoStream();
  canvases_.clear();
  videoTrack_ = nullptr;
  previewSource_ = nullptr;
  // sourceType is only logged. Setting the request to off means a camera answer that arrives
  // afterwards is unpublished by ApplyPublished.
  uiVideoState_ = kRequestOff;
  return 0;
}

rtc::scoped_refptr<vrtc::VideoTrackSourceInterface> VexoLocalUserImp::getVideoSourceBySourceType(
    VideoSourceType sourceType) {
  std::shared_ptr<VideoSourceProvider> captureMgr = GetVideoSourceProvider();
  if (!captureMgr) {
    RTC_LOG(LS_ERROR) << "getVideoSourceBySourceType: captureMgr is null";
    return nullptr;
  }
  if (IsLocalCameraSource(sourceType)) {
    auto source = captureMgr->cameraVideoSource();
    if (!source) {
      RTC_LOG(LS_ERROR) << "getVideoSourceBySourceType: video source is null, call "
                           "startCameraCapture or startCustomCapture first";
    }
    return source;
  }
  if (IsLocalScreenSource(sourceType)) {
    auto source = captureMgr->screenVideoSource();
    if (!source) {
      RTC_LOG(LS_ERROR)
          << "getVideoSourceBySourceType: screen source is null, call startScreenCapture first";
    }
    return source;
  }
  RTC_LOG(LS_ERROR) << "getVideoSourceBySourceType: unsupported sourceType=" << sourceType;
  return nullptr;
}

void VexoLocalUserImp::setVideoTrack(vrtc::VideoTrackInterface* track) {
  RTC_LOG(LS_INFO) << "setVideoTrack for local user: " << userId_
                   << ", track: " << (track ? "valid" : "null") << ", uiVideoState: " << uiVideoState_;
  // The same pointer, null included, returns at once, so the views are not drawn twice.
  if (track == videoTrack_.get()) {
    RTC_LOG(LS_INFO) << "setVideoTrack: track is the same as current, no action needed";
    return;
  }
  // A null track clears the track and keeps the preview source; a non-null track drops the preview
  // source, so rendering switches to the track.
  videoTrack_ = rtc::scoped_refptr<vrtc::VideoTrackInterface>(track);
  if (!track) return;
  previewSource_ = nullptr;
  // Draws only while the application's video request is on.
  if (!canvases_.empty() && uiVideoState_ == kRequestOn) {
    RTC_LOG(LS_INFO) << "Video track and canvas view both available, starting render for local user: "
                     << userId_;
    startRenderLocalVideoStream();
  }
}

// nlohmann::json sorts object keys, so for user u1 in room r1 with no camera stream yet this gives
// {"renderMode":1,"roomId":"r1","streamId":"","userId":"u1"}. replace substitutes invalid UTF-8
// instead of throwing.
std::string VexoLocalUserImp::RenderJson(bool withRenderMode, int32_t renderMode) const {
  nlohmann::json render = {{"userId", userId_}, {"streamId", cameraStreamId_}, {"roomId", roomId_}};
  if (withRenderMode) render["renderMode"] = renderMode;
  return render.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

int32_t VexoLocalUserImp::renderCanvas(const VideoCanvas& canvas) {
  if (!roomContext_) return -1;
  if (!videoTrack_ && !previewSource_) {
    RTC_LOG(LS_WARNING) << "Video track and preview source are null for local user: " << userId_;
    return -1;
  }
  if (!canvas.view) {
    RTC_LOG(LS_WARNING) << "Video canvas view is null for local user: " << userId_;
    return -1;
  }
  RTC_LOG(LS_INFO) << "renderCanvas for local user: " << userId_ << ", streamId: " << cameraStreamId_
                   << ", roomId: " << roomId_;
  const std::string json = RenderJson(true, canvas.renderMode);
  // The track is preferred; the preview source is used only when no track is set.
  if (videoTrack_) return roomContext_->renderVideoStream(videoTrack_, canvas.view, json);
  return roomContext_->renderVideoSource(previewSource_, canvas.view, json);
}

void VexoLocalUserImp::startRenderLocalVideoStream() {
  if (!roomContext_) return;
  if (!videoTrack_ && !previewSource_) {
    RTC_LOG(LS_WARNING) << "Video track and preview source are null for local user: " << userId_;
    return;
  }
  if (canvases_.empty()) {
    RTC_LOG(LS_WARNING) << "Video canvas list is empty for local user: " << userId_;
    return;
  }
  RTC_LOG(LS_INFO) << "startRenderLocalVideoStream for local user: " << userId_
                   << ", canvas count: " << canvases_.size();
  for (const VideoCanvas& canvas : canvases_) renderCanvas(canvas);
}

void VexoLocalUserImp::stopRenderLocalVideoStream() {
  if (!roomContext_ || canvases_.empty()) return;
  RTC_LOG(LS_INFO) << "stopRenderLocalVideoStream for local user: " << userId_
                   << ", canvas count: " << canvases_.size();
  const std::string json = RenderJson(false, 0);
  for (const VideoCanvas& canvas : canvases_) {
    if (!canvas.view) continue;
    // Uses renderVideoSource only when a preview source is set without a track; otherwise,
    // including when neither is set, it uses renderVideoStream.
    if (!videoTrack_ && previewSource_) {
      roomContext_->renderVideoSource(nullptr, canvas.view, json);
    } else {
      roomContext_->renderVideoStream(nullptr, canvas.view, json);
    }
  }
  canvases_.clear();
}

int32_t VexoLocalUserImp::pushEncodedVideoFrame(const EncodedVideoFrame& frame) {
  // Always returns 0. Before the camera answer, the stream id passed on is empty.
  if (roomContext_) roomContext_->pushEncodedVideoFrame(cameraStreamId_, frame);
  return 0;
}

void VexoLocalUserImp::reset() {
  // Order matters: rendering stops while the track is still set, and the mutes run while the
  // stream ids still exist. Their results are ignored, and from Idle the screen and audio mutes
  // log and return -1.
  stopRenderLocalVideoStream();
  muteLocalVideoStream(true, kVideoSourceCamera);
  muteLocalScreenStream(true, kVideoSourceScreen);
  muteLocalAudioStream(true);
  videoTrack_ = nullptr;
  previewSource_ = nullptr;
  cameraStreamId_.clear();
  screenStreamId_.clear();
  audioStreamId_.clear();
  // Later log lines from this user show an empty user id.
  roomId_.clear();
  userId_.clear();
  // The mutes leave published streams Unpublished; forcing Idle makes the next camera mute return
  // 0 early.
  videoState_ = kPublishIdle;
  screenState_ = kPublishIdle;
  audioState_ = kPublishIdle;
}

}  // namespace VexoEngine
