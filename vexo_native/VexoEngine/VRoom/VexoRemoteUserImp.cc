/*
 * Tracks one remote participant's audio and video as this device sees it. Publication notices and
 * the stream-id setters store the stream ids. The mute calls turn the application's wish into
 * subscribe or unsubscribe requests on the shared room context, and an arriving track completes a
 * subscription and starts rendering into the stored canvas. Subscription state moves from none to
 * subscribing and then to subscribed or unsubscribed; each change goes to the observer, and
 * onTimerTick gives up a subscription that has waited longer than kSubscribeTimeoutNs. A wish made
 * while a subscription is in flight is only stored, and the arriving track then acts on it.
 */
#include "vexo_native/VexoEngine/VRoom/VexoRemoteUserImp.h"

#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "rtc_base/logging.h"

namespace VexoEngine {

namespace {

// Returns the member's string, or an empty string when the key is missing or holds a non-string,
// so a wrong type in the notice never throws here.
std::string NoticeStringMember(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

VexoRemoteUserImp::VexoRemoteUserImp(std::shared_ptr<IRtcRoomContext> roomContext,
                                     const std::string& roomId, const std::string& userId)
    : roomContext_(std::move(roomContext)), roomId_(roomId), userId_(userId) {
  RTC_LOG(LS_INFO) << "VexoRemoteUserImp::VexoRemoteUserImp userId=" << userId_;
}

VexoRemoteUserImp::VexoRemoteUserImp(std::shared_ptr<IRtcRoomContext> roomContext,
                                     const std::string& roomId, const std::string& userId,
                                     const std::string& peerId)
    : roomContext_(std::move(roomContext)), roomId_(roomId), userId_(userId), peerId_(peerId) {
  RTC_LOG(LS_INFO) << "VexoRemoteUserImp::VexoRemoteUserImp userId=" << userId_
                   << ", peerId=" << peerId_;
}

VexoRemoteUserImp::~VexoRemoteUserImp() {
  RTC_LOG(LS_INFO) << "VexoRemoteUserImp::~VexoRemoteUserImp userId=" << userId_;
  // Clearing the video id calls muteRemoteVideoStream(true) while the old id is still stored, so a
  // live video subscription stops rendering and is unsubscribed. Both ids are then reported muted
  // to the observer, which is why observer_ is cleared only at the end.
  setVideoStreamId("");
  setAudioStreamId("");
  videoTrack_ = nullptr;
  // Detaches this user as sink before the track reference is dropped, so a track still held
  // elsewhere no longer lists this user.
  if (audioTrack_) audioTrack_->RemoveSink(this);
  audioTrack_ = nullptr;
  roomContext_.reset();
  observer_ = nullptr;
}

// Scales a microsecond reading to nanoseconds, the unit of the start times and
// kSubscribeTimeoutNs; for example, 5000 µs reads as 5,000,000 ns.
int64_t VexoRemoteUserImp::NowNs() const {
  const rtc::MonotonicClock* clock = clock_ ? clock_ : rtc::MonotonicClock::System();
  return clock->NowMicros() * 1000;
}

// Logs and returns false when no room context was given, which makes both mute calls fail with -1.
bool VexoRemoteUserImp::HasRoomContext() const {
  if (roomContext_) return true;
  RTC_LOG(LS_ERROR) << "Room context is null for userId: " << userId_;
  return false;
}

// Reports only real changes, passing the old and new state and a last argument of 0; setting the
// current state again notifies nobody.
void VexoRemoteUserImp::setVideoSubscribeState(int32_t state) {
  if (state == videoSubscribeState_) return;
  const int32_t previous = videoSubscribeState_;
  videoSubscribeState_ = state;
  if (observer_) observer_->onVideoSubscribeStateChanged(userId_, previous, state, 0);
}

void VexoRemoteUserImp::setAudioSubscribeState(int32_t state) {
  if (state == audioSubscribeState_) return;
  const int32_t previous = audioSubscribeState_;
  audioSubscribeState_ = state;
  if (observer_) observer_->onAudioSubscribeStateChanged(userId_, previous, state, 0);
}

// An empty id means the stream is gone. The mute runs before the id is overwritten, so the render
// stop and the unsubscribe still name the old stream, and the mute also records a not-subscribe
// wish (uiVideoState_ 2). Every id, new or empty, is reported to the observer as unmuted or muted;
// a new id does not subscribe by itself.
void VexoRemoteUserImp::setVideoStreamId(const std::string& streamId) {
  // The stream that goes away is unsubscribed and no longer rendered.
  if (streamId.empty()) muteRemoteVideoStream(true);
  videoStreamId_ = streamId;
  if (observer_) observer_->onUserMuteVideo(userId_, streamId.empty());
}

// Unlike video, clearing the audio id sends no unsubscribe; it only stores the id and reports the
// mute state.
void VexoRemoteUserImp::setAudioStreamId(const std::string& streamId) {
  audioStreamId_ = streamId;
  if (observer_) observer_->onUserMuteAudio(userId_, streamId.empty());
}

void VexoRemoteUserImp::onPublishStreamSuccess(const nlohmann::json& notice) {
  try {
    // Only an object whose streamInfos is an array is read; anything else is logged and ignored.
    auto infos = notice.is_object() ? notice.find("streamInfos") : notice.end();
    if (!notice.is_object() || infos == notice.end() || !infos->is_array()) {
      RTC_LOG(LS_WARNING) << "No streamInfos found in remote user publish success info for userId: "
                          << userId_;
      return;
    }
    // Non-object entries are skipped. An entry without a string kind yields an empty kind and
    // reaches the unknown-kind log, and a later entry of the same kind overwrites the earlier id.
    for (const nlohmann::json& element : *infos) {
      if (!element.is_object()) continue;
      const std::string kind = NoticeStringMember(element, "kind");
      const std::string streamId = NoticeStringMember(element, "streamId");
      // Read and not used.
      (void)NoticeStringMember(element, "streamName");
      (void)NoticeStringMember(element, "customStreamType");
      (void)NoticeStringMember(element, "peerId");
      if (kind == "audio") {
        setAudioStreamId(streamId);
      } else if (kind == "video") {
        setVideoStreamId(streamId);
      } else {
        RTC_LOG(LS_WARNING) << "Unknown stream kind: " << kind << " for userId: " << userId_;
      }
    }
  } catch (const std::exception& e) {
    // A std::exception thrown while an entry is handled ends the loop; ids set by earlier entries
    // stay.
    RTC_LOG(LS_ERROR) << "Failed to parse stream info JSON for userId: " << userId_
                      << ", error: " << e.what();
  }
}

int32_t VexoRemoteUserImp::muteRemoteAudioStream(bool mute) {
  if (!HasRoomContext()) return -1;
  try {
    // The wish is stored before any early return, so setAudioTrack can act on it when the pending
    // subscription completes.
    uiAudioState_ = mute ? 2 : 1;
    if (audioSubscribeState_ == kSubscribeSubscribing) return 0;  // the wish waits for the answer
    // Without a stream id there is nothing to request, but the stored wish is kept.
    if (audioStreamId_.empty()) {
      RTC_LOG(LS_WARNING) << "Audio stream ID is empty for userId: " << userId_;
      return 0;
    }
    if (mute) {
      // A mute from none or subscribed unsubscribes and moves to unsubscribed. The state changes
      // whatever the room context returns, and its result is passed back.
      if (audioSubscribeState_ == kSubscribeUnsubscribed) return 0;
      const int32_t result = roomContext_->unSubscribeStream(audioStreamId_);
      setAudioSubscribeState(kSubscribeUnsubscribed);
      return result;
    }
    // An unmute from none or unsubscribed subscribes and starts the wait that onTimerTick times
    // out.
    if (audioSubscribeState_ == kSubscribeSubscribed) return 0;
    const int32_t result = roomContext_->subscribeStream(audioStreamId_);
    setAudioSubscribeState(kSubscribeSubscribing);
    audioSubscribeStartTime_ = NowNs();
    return result;
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "muteRemoteAudioStream failed: " << e.what() << " for userId: " << userId_;
    return -1;
  }
}

// Follows the rules of muteRemoteAudioStream with two differences: a mute switches the render to a
// null track before the unsubscribe, and a subscription asks by stream info for spatial layer 0
// and sub-model 1.
int32_t VexoRemoteUserImp::muteRemoteVideoStream(bool mute) {
  if (!HasRoomContext()) return -1;
  try {
    uiVideoState_ = mute ? 2 : 1;
    if (videoSubscribeState_ == kSubscribeSubscribing) return 0;
    if (videoStreamId_.empty()) {
      RTC_LOG(LS_WARNING) << "Video stream ID is empty for userId: " << userId_;
      return 0;
    }
    if (mute) {
      if (videoSubscribeState_ == kSubscribeUnsubscribed) return 0;
      stopRender();
      const int32_t result = roomContext_->unSubscribeStream(videoStreamId_);
      setVideoSubscribeState(kSubscribeUnsubscribed);
      return result;
    }
    if (videoSubscribeState_ == kSubscribeSubscribed) return 0;
    const int32_t result =
        roomContext_->subscribeStreamByInfo(videoStreamId_, /*spatialLayer=*/0, /*subModel=*/1);
    setVideoSubscribeState(kSubscribeSubscribing);
    videoSubscribeStartTime_ = NowNs();
    return result;
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "muteRemoteVideoStream failed: " << e.what() << " for userId: " << userId_;
    return -1;
  }
}

void VexoRemoteUserImp::setVideoTrack(rtc::scoped_refptr<vrtc::VideoTrackInterface> track) {
  videoTrack_ = std::move(track);
  // A not-subscribe wish outranks rendering. The track is kept, but muteRemoteVideoStream(true)
  // runs instead, which from none or subscribed stops the render and unsubscribes; a test shows
  // state 0 going straight to 3.
  if (uiVideoState_ == 2) {
    RTC_LOG(LS_WARNING) << "[SETUP_REMOTE_VIDEO] setVideoTrack: uiVideoState is UnSubscribed, "
                           "muting video instead of render, userId="
                        << userId_ << ", canvas.view=" << canvas_.view;
    muteRemoteVideoStream(true);
    return;
  }
  if (!canvas_.view) {
    RTC_LOG(LS_ERROR) << "[SETUP_REMOTE_VIDEO] setVideoTrack: canvas.view is NULL when track arrives, userId="
                      << userId_ << ", track=" << videoTrack_.get() << ", uiVideoState_=" << uiVideoState_
                      << ", videoStreamId=" << videoStreamId_;
  }
  // A missing view only logs inside startRender. The state still becomes subscribed, and
  // setupRemoteVideo renders the stored track once a view is given.
  startRender();
  setVideoSubscribeState(kSubscribeSubscribed);
}

void VexoRemoteUserImp::setAudioTrack(rtc::scoped_refptr<vrtc::AudioTrackInterface> track) {
  // Nothing attaches this user as the previous track's sink; detaching is
  // harmless and keeps a released track from calling in.
  if (audioTrack_ && audioTrack_ != track) audioTrack_->RemoveSink(this);
  audioTrack_ = std::move(track);
  // The audio state becomes subscribed even for a null track. A stored not-subscribe wish then
  // unsubscribes at once, so the observer sees subscribed and then unsubscribed, as happens after
  // a time-out.
  setAudioSubscribeState(kSubscribeSubscribed);
  if (audioTrack_ && uiAudioState_ == 2 && !audioStreamId_.empty()) muteRemoteAudioStream(true);
}

int32_t VexoRemoteUserImp::setupRemoteVideo(const VideoCanvas& canvas) {
  if (!roomContext_) {
    RTC_LOG(LS_ERROR) << "[SETUP_REMOTE_VIDEO] RemoteUserImp: invalid room context, userId=" << userId_;
    return -1;
  }
  // The canvas is kept even without a track, so a later setVideoTrack renders into it.
  canvas_ = canvas;
  if (videoTrack_) {
    if (canvas_.view) {
      startRender();
    } else {
      RTC_LOG(LS_WARNING)
          << "[SETUP_REMOTE_VIDEO] RemoteUserImp: videoTrack exists but canvas.view is null, userId="
          << userId_;
      // With a track but a null view, stopRender points the render at a null track for that null
      // view.
      stopRender();
    }
  } else {
    RTC_LOG(LS_WARNING)
        << "[SETUP_REMOTE_VIDEO] RemoteUserImp: videoTrack is NULL when setupRemoteVideo called, userId="
        << userId_ << ", canvas.view=" << canvas_.view << ", uiVideoState_=" << uiVideoState_;
  }
  // Returns 0 whether or not rendering started; only a missing room context fails.
  return 0;
}

std::string VexoRemoteUserImp::RenderJson(bool withRenderMode) const {
  nlohmann::json render = {{"userId", userId_}, {"streamId", videoStreamId_}, {"roomId", roomId_}};
  if (withRenderMode) render["renderMode"] = canvas_.renderMode;
  // Keys come out in sorted order because nlohmann::json objects are ordered maps, for example
  // {"renderMode":1,"roomId":"room1","streamId":"v","userId":"bob"}. The replace handler
  // substitutes invalid UTF-8 in the ids instead of throwing.
  return render.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Rendering needs the room context, the track and the view. A missing one only logs, and a failing
// renderVideoStream is logged, not returned.
void VexoRemoteUserImp::startRender() {
  if (!roomContext_) {
    RTC_LOG(LS_ERROR) << "[SETUP_REMOTE_VIDEO] startRender: invalid room context, userId=" << userId_;
    return;
  }
  if (!videoTrack_) {
    RTC_LOG(LS_ERROR) << "[SETUP_REMOTE_VIDEO] startRender: videoTrack is NULL, userId=" << userId_;
    return;
  }
  if (!canvas_.view) {
    RTC_LOG(LS_ERROR) << "[SETUP_REMOTE_VIDEO] startRender: canvas.view is NULL, userId=" << userId_
                      << ", videoTrack=" << videoTrack_.get() << ", videoStreamId=" << videoStreamId_;
    return;
  }
  const int32_t result = roomContext_->renderVideoStream(videoTrack_, canvas_.view, RenderJson(true));
  if (result != 0) {
    RTC_LOG(LS_ERROR) << "[SETUP_REMOTE_VIDEO] startRender: renderVideoStream failed, ret=" << result
                      << ", userId=" << userId_ << ", canvas.view=" << canvas_.view;
  }
}

void VexoRemoteUserImp::stopRender() {
  if (!roomContext_) {
    RTC_LOG(LS_ERROR) << "[SETUP_REMOTE_VIDEO] stopRender: invalid room context, userId=" << userId_;
    return;
  }
  // Stopping renders a null track into the current view, even a null view, and leaves renderMode
  // out of the JSON.
  const int32_t result = roomContext_->renderVideoStream(nullptr, canvas_.view, RenderJson(false));
  if (result != 0) {
    RTC_LOG(LS_ERROR) << "[SETUP_REMOTE_VIDEO] stopRender: renderVideoStream failed, ret=" << result
                      << ", userId=" << userId_;
  }
}

void VexoRemoteUserImp::onTimerTick() {
  const int64_t now = NowNs();
  // The comparison uses >, so waiting exactly kSubscribeTimeoutNs is not yet a time-out; in the
  // tests, 9.9 s keeps the wait and 10.1 s ends it.
  if (videoSubscribeState_ == kSubscribeSubscribing &&
      now - videoSubscribeStartTime_ > kSubscribeTimeoutNs) {
    RTC_LOG(LS_WARNING) << "Subscribe video stream timeout, no success callback received within "
                        << 10 << " seconds, userId: " << userId_;
    // The subscription is dropped locally without an unsubscribe request, and the wish becomes
    // not-subscribe. The state is set directly rather than through the setter, so the observer
    // call names subscribing to unsubscribed itself, and a later tick reports nothing again.
    uiVideoState_ = 2;
    videoSubscribeState_ = kSubscribeUnsubscribed;
    if (observer_) {
      observer_->onVideoSubscribeStateChanged(userId_, kSubscribeSubscribing, kSubscribeUnsubscribed, 0);
    }
    RTC_LOG(LS_ERROR) << "Subscribe video stream failed due to timeout, userId: " << userId_;
  }
  // Audio is checked independently, so both streams can time out on the same tick.
  if (audioSubscribeState_ == kSubscribeSubscribing &&
      now - audioSubscribeStartTime_ > kSubscribeTimeoutNs) {
    RTC_LOG(LS_WARNING) << "Subscribe audio stream timeout, no success callback received within "
                        << 10 << " seconds, userId: " << userId_;
    uiAudioState_ = 2;
    audioSubscribeState_ = kSubscribeUnsubscribed;
    if (observer_) {
      observer_->onAudioSubscribeStateChanged(userId_, kSubscribeSubscribing, kSubscribeUnsubscribed, 0);
    }
    RTC_LOG(LS_ERROR) << "Subscribe audio stream failed due to timeout, userId: " << userId_;
  }
}

void VexoRemoteUserImp::setAudioFrameCallback(RemoteAudioFrameCallback callback) {
  audioFrameCallback_ = std::move(callback);
}

void VexoRemoteUserImp::OnData(const void* audio_data, int /*bits_per_sample*/, int sample_rate,
                               size_t number_of_channels, size_t number_of_frames) {
  AudioFrame frame;
  frame.type = 0;
  frame.data = audio_data;
  frame.samples = static_cast<int64_t>(number_of_frames);
  frame.channels = static_cast<int64_t>(number_of_channels);
  frame.sampleRate = sample_rate;
  // Assumes two bytes per sample whatever bits_per_sample says: 480 frames × 2 channels × 2 = 1920
  // bytes.
  frame.dataSize = frame.samples * frame.channels * 2;
  // The observer sees the frame before the callback; both get a frame whose data points at
  // audio_data.
  if (observer_) observer_->onRemoteAudioFrame(userId_, frame);
  if (audioFrameCallback_) audioFrameCallback_(userId_, frame);
}

}  // namespace VexoEngine
