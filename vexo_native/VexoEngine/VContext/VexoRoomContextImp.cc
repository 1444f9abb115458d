// The room context's requests to the room client and the room client's
// events on their way to the room.
#include "vexo_native/VexoEngine/VContext/VexoRoomContextImp.h"

#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "api/media_stream_interface.h"
#include "rtc_base/logging.h"
#include "vexo_native/VexoEngine/VRoom/IRtcLocalUser.h"
#include "vexo_native/VexoEngine/VRoom/RoomParams.h"
#include "vexo_native/VexoEngine/VRoom/VideoSourceProvider.h"

namespace VexoEngine {

namespace {

using json = nlohmann::json;

// Event codes that handleRoomEvent acts on when the status is 1; any other code reaching that
// switch is ignored without a call to the observer.
constexpr int32_t kEventUserJoined = 2;
constexpr int32_t kEventUserLeft = 3;
constexpr int32_t kEventStreamPublished = 4;
constexpr int32_t kEventVolumeInfo = 15;
constexpr int32_t kEventCustomSignalToRoom = 25;
constexpr int32_t kEventCustomSignalToPeer = 26;
constexpr int32_t kEventJoinAnswer = 34;

// True for the three sourceType values that publishCameraStream treats as the camera source under
// the label "video"; every other value goes on to that method's screen branches or gets no source
// at all.
bool IsCameraSource(VideoSourceType type) { return type == 0 || type == 98 || type == 99; }

}  // namespace

// Delegates to the three-argument constructor with a port from RoomClientPort::Make, so both
// constructors register the listener the same way.
VexoRoomContextImp::VexoRoomContextImp(IRtcContext* context, rtc::Thread* eventThread)
    : VexoRoomContextImp(context, eventThread, internal::RoomClientPort::Make()) {}

VexoRoomContextImp::VexoRoomContextImp(IRtcContext* context, rtc::Thread* eventThread,
                                       std::unique_ptr<internal::RoomClientPort> roomClient)
    : context_(context), eventThread_(eventThread), roomClient_(std::move(roomClient)) {
  // With a null port no listener is set and no events arrive; every request below then does
  // nothing, returning 0 or -1 depending on the method.
  if (roomClient_) roomClient_->setListener(this);
}

VexoRoomContextImp::~VexoRoomContextImp() {
  {
    // The observer is cleared under the slot's lock before the room client goes. Tasks already
    // posted by deliver still hold the slot and will find null, so they drop their event. Because
    // passThrough and the getSDKStats callback hold the same lock while calling the observer, this
    // also waits for such a call in progress.
    std::lock_guard<std::recursive_mutex> lock(observer_->mutex);
    observer_->observer = nullptr;
  }
  // The room client stops its threads here; no event reaches this object
  // afterwards.
  roomClient_.reset();
}

IRtcContext* VexoRoomContextImp::getContext() { return context_; }

// Taken under the slot's lock so posted tasks and pass-through calls read a whole value; setting
// null makes every later delivery a no-op.
void VexoRoomContextImp::setObserver(IRtcRoomContextObserver* observer) {
  std::lock_guard<std::recursive_mutex> lock(observer_->mutex);
  observer_->observer = observer;
}

// Lets handleRoomEvent skip JSON parsing when nobody listens; deliver checks the observer again
// when the event actually runs.
bool VexoRoomContextImp::hasObserver() {
  std::lock_guard<std::recursive_mutex> lock(observer_->mutex);
  return observer_->observer != nullptr;
}

void VexoRoomContextImp::passThrough(const std::function<void(IRtcRoomContextObserver*)>& event) {
  std::lock_guard<std::recursive_mutex> lock(observer_->mutex);
  // The call happens while the lock is held. The mutex is recursive, so the observer may call
  // setObserver or hasObserver on this thread without deadlock.
  if (observer_->observer) event(observer_->observer);
}

void VexoRoomContextImp::deliver(std::function<void(IRtcRoomContextObserver*)> event) {
  // The task keeps its own reference to the slot, not to this object, so a task that runs after
  // destruction still has a live slot to read.
  std::shared_ptr<ObserverSlot> slot = observer_;
  auto run = [slot, event = std::move(event)] {
    // The observer is read under the lock, and the call itself is made after the lock is released.
    IRtcRoomContextObserver* observer = nullptr;
    {
      std::lock_guard<std::recursive_mutex> lock(slot->mutex);
      observer = slot->observer;
    }
    if (!observer) return;
    // Exceptions from the observer are logged and swallowed, so none escape into the event
    // thread's task loop.
    try {
      event(observer);
    } catch (const std::exception& e) {
      RTC_LOG(LS_ERROR) << "VexoRoomContextImp: room event dropped: " << e.what();
    }
  };
  // With no event thread, or when already on it, the event runs at once rather than being queued
  // behind tasks posted earlier.
  if (!eventThread_ || eventThread_->IsCurrent()) {
    run();
    return;
  }
  // Tasks posted to one rtc::Thread run in the order they were posted, which keeps the room's
  // events in the order the room client raised them.
  eventThread_->PostTask(RTC_FROM_HERE, std::move(run));
}

// --- Requests.

int32_t VexoRoomContextImp::joinRoom(const std::string& joinJson) {
  // With no wrapper the switches are logged but not applied, and the room client receives a null
  // factory.
  IRtcContextWrapper* wrapper = context_ ? context_->getContextWrapper() : nullptr;
  // A parse failure only skips the switches; the join below still goes ahead with the unchanged
  // text.
  try {
    const json join = json::parse(joinJson);
    // find is used only on an object; any other JSON value takes end(), so a top-level array or
    // number is treated as having no appData.
    auto appData = join.is_object() ? join.find("appData") : join.end();
    if (join.is_object() && appData != join.end() && appData->is_object()) {
      auto encoded = appData->find("publishEncodedVideo");
      // Only a JSON boolean counts. For example, "publishEncodedVideo":"true" (a string) is
      // ignored and leaves the wrapper's setting as it was.
      if (encoded != appData->end() && encoded->is_boolean()) {
        const bool value = encoded->get<bool>();
        if (wrapper) wrapper->setPublishEncodedVideo(value);
        RTC_LOG(LS_INFO) << "joinRoom: setPublishEncodedVideo=" << value;
      }
      auto customAudio = appData->find("enableCustomAudioCapture");
      if (customAudio != appData->end() && customAudio->is_boolean()) {
        const bool value = customAudio->get<bool>();
        if (wrapper) wrapper->setEnableCustomAudioCapture(value);
        RTC_LOG(LS_INFO) << "joinRoom: setEnableCustomAudioCapture=" << value;
      }
    }
  } catch (const std::exception& e) {
    RTC_LOG(LS_WARNING) << "joinRoom: parse publishEncodedVideo failed: " << e.what();
  }
  // After the switches: the factory is made with them.
  rtc::scoped_refptr<vrtc::PeerConnectionFactoryInterface> factory =
      wrapper ? wrapper->getPeerConnectionFactory() : nullptr;
  // The room client receives the original joinJson text, not a re-serialized copy. The return
  // value is 0 whatever happened above.
  if (roomClient_) roomClient_->joinRoom(joinJson, factory);
  return 0;
}

int32_t VexoRoomContextImp::leaveRoom() {
  // The room client's leave is requested before the wrapper releases the factory that joinRoom
  // handed it.
  if (roomClient_) roomClient_->leaveRoom();
  IRtcContextWrapper* wrapper = context_ ? context_->getContextWrapper() : nullptr;
  if (wrapper) wrapper->releasePeerConnectionFactory();
  return 0;
}

int32_t VexoRoomContextImp::startPublishVideoStream(int32_t index,
                                                    const VideoEncoderConfiguration& config,
                                                    IRtcLocalUser* localUser) {
  RTC_LOG(LS_INFO) << "startPublishVideoStream: index=" << index
                   << ", localUser=" << static_cast<const void*>(localUser);
  // Index 0 means camera and 1 means screen; any other index is logged and returns -1 without
  // touching the room client.
  if (index == 0) return publishCameraStream(config, localUser);
  if (index == 1) return publishScreenStream(config);
  RTC_LOG(LS_ERROR) << "Invalid stream index: " << index;
  return -1;
}

int32_t VexoRoomContextImp::publishCameraStream(const VideoEncoderConfiguration& config,
                                                IRtcLocalUser* localUser) {
  // The appData text is built from the config before any source lookup, so it is the same whether
  // or not a track can be made.
  const std::string appData = room_context::CameraAppData(config);
  IRtcContextWrapper* wrapper = context_ ? context_->getContextWrapper() : nullptr;
  std::shared_ptr<VideoSourceProvider> sources = GetVideoSourceProvider();

  rtc::scoped_refptr<vrtc::VideoTrackSourceInterface> source;
  std::string label;
  // For example, sourceType 98 takes the camera source as "video", 2 takes the screen source as
  // "screen", and 97 takes the same screen source as "custom-screen".
  if (IsCameraSource(config.sourceType)) {
    if (sources) source = sources->cameraVideoSource();
    // Only the camera branch logs a missing source; the screen branches leave source null without
    // a message.
    if (!source) RTC_LOG(LS_ERROR) << "publishCameraStream: videoSource is null";
    label = "video";
  } else if (config.sourceType == 2) {
    if (sources) source = sources->screenVideoSource();
    label = "screen";
  } else if (config.sourceType == 97) {
    if (sources) source = sources->screenVideoSource();
    label = "custom-screen";
  }
  rtc::scoped_refptr<vrtc::VideoTrackInterface> track;
  // A track needs both a source and a wrapper. A sourceType outside the listed values never has a
  // source, so the track stays null.
  if (source && wrapper) track = wrapper->createVideoTrack(label, source.get());

  std::vector<vrtc::RtpEncodingParameters> encodings;
  // In multi-stream mode no encodings are passed (nullptr), and a null track ends the call with -1
  // before anything is published.
  if (config.multiStream) {
    if (!track) {
      RTC_LOG(LS_ERROR)
          << "publishCameraStream: track is null, skip publishStream (enableMultiStream=true, "
             "sourceType="
          << config.sourceType << ")";
      return -1;
    }
    if (roomClient_) roomClient_->publishStream(track, nullptr, appData);
  } else {
    // In single-stream mode exactly one encoding is built from the config and passed along.
    encodings.push_back(room_context::BuildVideoEncodings(config));
    // An empty track is published as well: the room client copes with it.
    if (roomClient_) roomClient_->publishStream(track, &encodings, appData);
  }
  // In the multi-stream branch encodings is still empty here, so DescribeEncodings is given an
  // empty vector.
  RTC_LOG(LS_INFO) << "Camera stream published with streamId: video resolution="
                   << appData << " codec=" << (config.codecType == 1 ? "H265" : "H264")
                   << " multiStream=" << config.multiStream << " maxBitrate=" << config.maxBitrate
                   << " minBitrate=" << config.minBitrate << " "
                   << room_context::DescribeEncodings(encodings);
  // The local user receives the track only when one was made; a null localUser is allowed and
  // simply skipped.
  if (localUser && track) {
    RTC_LOG(LS_INFO) << "Setting camera video track to localUser, track: "
                     << static_cast<const void*>(track.get());
    localUser->setVideoTrack(track.get());
  }
  return 0;
}

int32_t VexoRoomContextImp::publishScreenStream(const VideoEncoderConfiguration& config) {
  // Encodings are built before the source check, but nothing is published when the screen source
  // is missing, and the method returns -1.
  const std::string appData = room_context::ScreenAppData(config);
  std::vector<vrtc::RtpEncodingParameters> encodings{room_context::BuildScreenEncodings(config)};
  IRtcContextWrapper* wrapper = context_ ? context_->getContextWrapper() : nullptr;
  std::shared_ptr<VideoSourceProvider> sources = GetVideoSourceProvider();
  rtc::scoped_refptr<vrtc::VideoTrackSourceInterface> source =
      sources ? sources->screenVideoSource() : nullptr;
  if (!source) {
    RTC_LOG(LS_ERROR) << "publishScreenStream: screenSource is null";
    return -1;
  }
  // A missing wrapper leaves the track null, and the publish below still takes place with that
  // null track.
  rtc::scoped_refptr<vrtc::VideoTrackInterface> track =
      wrapper ? wrapper->createVideoTrack("screen", source.get()) : nullptr;
  if (roomClient_) roomClient_->publishStream(track, &encodings, appData);
  RTC_LOG(LS_INFO) << "Screen stream published with streamId: win-desktop resolution=" << appData
                   << " codec=" << (config.codecType == 1 ? "H265" : "H264")
                   << " multiStream=" << config.multiStream << " maxBitrate=" << config.maxBitrate
                   << " minBitrate=" << config.minBitrate << " "
                   << room_context::DescribeEncodings(encodings);
  return 0;
}

int32_t VexoRoomContextImp::publishLocalAudio() {
  const std::string appData = room_context::AudioAppData();
  // Audio is published with no encodings. Without a wrapper the track stays null and is still
  // handed to the room client.
  IRtcContextWrapper* wrapper = context_ ? context_->getContextWrapper() : nullptr;
  rtc::scoped_refptr<vrtc::AudioTrackInterface> track;
  if (wrapper) {
    rtc::scoped_refptr<vrtc::AudioSourceInterface> source = wrapper->createAudioSource();
    track = wrapper->createAudioTrack("audio-id", source.get());
  }
  if (roomClient_) roomClient_->publishStream(track, nullptr, appData);
  return 0;
}

int32_t VexoRoomContextImp::unPublishStream(const std::string& streamId) {
  // Each of these three requests wraps the single id in the one-element list that StreamListBody
  // builds. The result is 0 whether or not a room client exists.
  if (roomClient_) roomClient_->unPublishStreams(room_context::StreamListBody(streamId));
  return 0;
}

int32_t VexoRoomContextImp::subscribeStream(const std::string& streamId) {
  if (roomClient_) roomClient_->subscribeStreams(room_context::StreamListBody(streamId));
  return 0;
}

int32_t VexoRoomContextImp::unSubscribeStream(const std::string& streamId) {
  if (roomClient_) roomClient_->unSubscribeStreams(room_context::StreamListBody(streamId));
  return 0;
}

int32_t VexoRoomContextImp::subscribeStreamByInfo(const std::string& streamId,
                                                  int32_t spatialLayer, int32_t subModel) {
  if (roomClient_) {
    // SubscriptionInfoBody takes spatialLayer before subModel, while changeSubscribeVideoStream
    // below receives them in the opposite order.
    roomClient_->subscribeStreamsByInfo(
        room_context::SubscriptionInfoBody(streamId, spatialLayer, subModel));
  }
  return 0;
}

int32_t VexoRoomContextImp::renderVideoStream(rtc::scoped_refptr<vrtc::VideoTrackInterface> track,
                                              JavaViewRef view, const std::string& renderJson) {
  IRtcContextWrapper* wrapper = context_ ? context_->getContextWrapper() : nullptr;
  // Rendering goes to the context wrapper, not the room client, and the result is 0 even when
  // there is no wrapper.
  if (wrapper) wrapper->renderVideoStream(track, view, renderJson);
  return 0;
}

int32_t VexoRoomContextImp::renderVideoSource(
    rtc::scoped_refptr<vrtc::VideoTrackSourceInterface> source, JavaViewRef view,
    const std::string& renderJson) {
  IRtcContextWrapper* wrapper = context_ ? context_->getContextWrapper() : nullptr;
  if (wrapper) wrapper->renderVideoSource(source, view, renderJson);
  return 0;
}

int32_t VexoRoomContextImp::startPublishMixStream(const std::string& mixJson) {
  // mixJson is forwarded unparsed.
  if (roomClient_) roomClient_->startLiveConnectMcu(mixJson);
  return 0;
}

int32_t VexoRoomContextImp::stopPublishMixStream() {
  if (!roomClient_) return 0;
  try {
    // The stop body is fixed as {"bizType":1}. Only an exception from building it or from the call
    // yields -1, and a missing room client yields 0.
    const std::string body = json{{"bizType", 1}}.dump();
    RTC_LOG(LS_INFO) << "VexoRoomContextImp::stopPublishMixStream with params: " << body;
    roomClient_->stopLiveConnectMcu(body);
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "VexoRoomContextImp::stopPublishMixStream JSON processing failed: "
                      << e.what();
    return -1;
  }
  return 0;
}

int32_t VexoRoomContextImp::sendSEIMsg(const std::string& message, const std::string& streamId) {
  RTC_LOG(LS_INFO) << "VexoRoomContextImp::sendSEIMsg called with streamId: " << streamId
                   << ", msg size: " << message.size();
  // These send methods return 1 when the message was handed to the room client and 0 otherwise,
  // unlike most requests here, which use 0 and -1.
  if (streamId.empty()) {
    RTC_LOG(LS_ERROR) << "VexoRoomContextImp::sendSEIMsg: streamId is empty";
    return 0;
  }
  if (!roomClient_) return 0;
  roomClient_->sendSEIMessage(message, streamId);
  return 1;
}

int32_t VexoRoomContextImp::sendCustomRoomMessage(const std::string& eventName,
                                                  const std::string& data) {
  if (!roomClient_) return 0;
  roomClient_->customSignalToRoom(eventName, data);
  return 1;
}

int32_t VexoRoomContextImp::sendCustomMessage(int32_t peerId, const std::string& eventName,
                                              const std::string& data) {
  if (!roomClient_) return 0;
  roomClient_->customSignalToPeer(peerId, eventName, data);
  return 1;
}

int32_t VexoRoomContextImp::pushEncodedVideoFrame(const std::string& streamId,
                                                  const EncodedVideoFrame& frame) {
  // An empty streamId or a missing room client gives -1; 0 means the frame was handed over.
  if (streamId.empty()) {
    RTC_LOG(LS_ERROR) << "VexoRoomContextImp::pushEncodedVideoFrame: streamId is empty";
    return -1;
  }
  if (!roomClient_) {
    RTC_LOG(LS_ERROR) << "VexoRoomContextImp::pushEncodedVideoFrame: roomClient is null";
    return -1;
  }
  // The two reserved fields are set to zero and the rest are copied field by field, with dataSize
  // cast to size_t.
  VEXOEncodedVideoFrame out;
  out.reserved0 = 0;
  out.data = frame.data;
  out.size = static_cast<size_t>(frame.dataSize);
  out.captureTimeNs = frame.captureTimeNs;
  out.reserved1 = 0;
  out.extra64 = frame.extra64;
  out.extra32 = frame.extra32;
  roomClient_->pushEncodedVideoFrame(streamId, out);
  return 0;
}

int32_t VexoRoomContextImp::setAudioCaptureVolume(int32_t first, int32_t volume) {
  IRtcAudioEngine* audio = context_ ? context_->getAudioEngine() : nullptr;
  // The volume goes straight to the audio engine. The result is 0 even with no engine.
  if (audio) audio->setAudioCaptureVolume(first, volume);
  return 0;
}

int32_t VexoRoomContextImp::enableInEarMonitoring(bool enabled) {
  IRtcAudioEngine* audio = context_ ? context_->getAudioEngine() : nullptr;
  // Only the enable flag comes from the caller; the other three arguments are fixed here.
  if (audio) audio->enableInEarMonitoring(enabled, 0, 0, 1);
  return 0;
}

int32_t VexoRoomContextImp::connectOtherRoom(const std::string& paramJson) {
  RTC_LOG(LS_INFO) << "VexoRoomContextImp::connectOtherRoom called with param: " << paramJson;
  if (!roomClient_) {
    RTC_LOG(LS_ERROR) << "VexoRoomContextImp::connectOtherRoom: roomClient_ is null";
    return -1;
  }
  // paramJson is forwarded unparsed; its content is checked only by the room client.
  roomClient_->startUserStreamForwarding(paramJson);
  return 0;
}

int32_t VexoRoomContextImp::disconnectOtherRoom(const std::string& paramJson) {
  RTC_LOG(LS_INFO) << "VexoRoomContextImp::disconnectOtherRoom called with param: " << paramJson;
  if (!roomClient_) {
    RTC_LOG(LS_ERROR) << "VexoRoomContextImp::disconnectOtherRoom: roomClient_ is null";
    return -1;
  }
  try {
    // Only userRoomId is read, and it must be a string. For example, {"userRoomId":"r1"} gives
    // exitBody {"userRoomIds":["r1"]}.
    const json param = json::parse(paramJson);
    auto id = param.is_object() ? param.find("userRoomId") : param.end();
    if (!param.is_object() || id == param.end() || !id->is_string()) {
      RTC_LOG(LS_ERROR)
          << "VexoRoomContextImp::disconnectOtherRoom: userRoomId not found or not a string in "
             "param: "
          << paramJson;
      return -1;
    }
    const std::string userRoomId = id->get<std::string>();
    RTC_LOG(LS_INFO) << "VexoRoomContextImp::disconnectOtherRoom: extracted userRoomId: "
                     << userRoomId;
    const std::string exitBody = json{{"userRoomIds", json::array({userRoomId})}}.dump();
    RTC_LOG(LS_INFO)
        << "VexoRoomContextImp::disconnectOtherRoom: calling ExitRoomsUserStreamForwarding with "
           "params: "
        << exitBody;
    // Two calls in order: the exit request with the built body, then the stop request with the
    // caller's original text.
    roomClient_->exitRoomsUserStreamForwarding(exitBody);
    roomClient_->stopUserStreamForwarding(paramJson);
  } catch (const json::parse_error& e) {
    RTC_LOG(LS_ERROR) << "VexoRoomContextImp::disconnectOtherRoom: JSON parse error: " << e.what()
                      << ", param: " << paramJson;
    return -1;
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "VexoRoomContextImp::disconnectOtherRoom: Exception: " << e.what()
                      << ", param: " << paramJson;
    return -1;
  }
  return 0;
}

int32_t VexoRoomContextImp::subscribeMillionAudio() {
  RTC_LOG(LS_INFO) << "VexoRoomContextImp::subscribeMillionAudio";
  if (!roomClient_) {
    RTC_LOG(LS_ERROR) << "VexoRoomContextImp::subscribeMillionAudio: roomClient_ is null";
    return -1;
  }
  roomClient_->subscribeMillionAudio();
  return 0;
}

int32_t VexoRoomContextImp::unSubscribeMillionAudio() {
  RTC_LOG(LS_INFO) << "VexoRoomContextImp::unSubscribeMillionAudio";
  if (!roomClient_) {
    RTC_LOG(LS_ERROR) << "VexoRoomContextImp::unSubscribeMillionAudio: roomClient_ is null";
    return -1;
  }
  roomClient_->unSubscribeMillionAudio();
  return 0;
}

void VexoRoomContextImp::changeSubscribeVideoStream(const std::string& streamId, int32_t subModel,
                                                    int32_t spatialLayer) {
  // Nothing is returned, so a missing room client goes unnoticed by the caller.
  if (roomClient_) roomClient_->changeStreamLayer(streamId, subModel, spatialLayer);
}

int32_t VexoRoomContextImp::mixExternalAudioData(const AudioFrame& frame) {
  IRtcAudioEngine* audio = context_ ? context_->getAudioEngine() : nullptr;
  // The frame is unpacked into its four fields for the audio engine; the result is 0 even without
  // an engine.
  if (audio) audio->mixExternalAudioData(frame.data, frame.samples, frame.channels, frame.sampleRate);
  return 0;
}

int32_t VexoRoomContextImp::mixExternalAudioDataForType1(const AudioFrame& frame) {
  IRtcAudioEngine* audio = context_ ? context_->getAudioEngine() : nullptr;
  if (audio) {
    audio->mixExternalAudioDataForType1(frame.data, frame.samples, frame.channels,
                                        frame.sampleRate);
  }
  return 0;
}

int32_t VexoRoomContextImp::setVideoEncoderConfiguration(const VideoEncoderConfiguration& config,
                                                         const std::string& streamId) {
  try {
    // In multi-stream mode nothing is applied and the result is still 0; only multiStream is
    // checked at this point.
    if (config.multiStream) {
      RTC_LOG(LS_INFO) << "Video encoder configuration saved, but not applied due to multiStream "
                          "enabled or invalid bitrate settings"
                       << " streamId=" << streamId;
      return 0;
    }
    // The encodings are built before the room-client check, so a config that makes the build throw
    // returns -1 through the catch below.
    std::vector<vrtc::RtpEncodingParameters> encodings{room_context::BuildVideoEncodings(config)};
    if (!roomClient_) {
      RTC_LOG(LS_ERROR) << "VexoRoomContextImp::setVideoEncoderConfiguration: roomClient_ is null";
      return -1;
    }
    roomClient_->setVideoEncodeParams(streamId, &encodings);
    // front() is the single element from the initializer list above. value_or(-1) logs -1 for any
    // field BuildVideoEncodings left unset.
    const vrtc::RtpEncodingParameters& first = encodings.front();
    RTC_LOG(LS_INFO) << "Video encoder configuration applied successfully with encodings"
                     << " streamId=" << streamId
                     << " max_bitrate_bps=" << first.max_bitrate_bps.value_or(-1)
                     << " min_bitrate_bps=" << first.min_bitrate_bps.value_or(-1)
                     << " max_framerate=" << first.max_framerate.value_or(-1)
                     << " scale_resolution_down_by=" << first.scale_resolution_down_by.value_or(-1);
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "VexoRoomContextImp::setVideoEncoderConfiguration JSON processing failed: "
                      << e.what() << " streamId=" << streamId;
    return -1;
  }
  return 0;
}

int32_t VexoRoomContextImp::getSDKStats() {
  if (!roomClient_) {
    RTC_LOG(LS_ERROR) << "VexoRoomContextImp::getSDKStats: roomClient_ is null";
    return -1;
  }
  std::shared_ptr<ObserverSlot> slot = observer_;
  // The callback captures the slot, not this object, so it stays valid after destruction. It calls
  // the observer under the slot's lock on whatever thread the room client runs it.
  roomClient_->getRTCSDKStats([slot](const std::string& stats) {
    try {
      std::lock_guard<std::recursive_mutex> lock(slot->mutex);
      if (slot->observer) slot->observer->onSDKStatsReceived(stats);
    } catch (const std::exception& e) {
      RTC_LOG(LS_ERROR) << "VexoRoomContextImp::getSDKStats: " << e.what();
    }
  });
  return 0;
}

// A no-op.
void VexoRoomContextImp::onTimerTick() {}

void VexoRoomContextImp::reportEvent(const std::string& name, int32_t code,
                                     const std::vector<std::string>& fields) {
  if (roomClient_) roomClient_->reportEvent(name, code, fields);
}

// --- Events of the room client.

std::string VexoRoomContextImp::getSelectedLocalAddress() { return ""; }

// These listener entries are accepted and ignored.
void VexoRoomContextImp::onNetworkScores(const std::vector<vexo::client::room::NetworkScoreInfo>&) {}

void VexoRoomContextImp::onNetworkQuality(const std::string&) {}

void VexoRoomContextImp::onNetworkWeak() {}

// Wraps handleRoomEvent so that a throw from json::parse on malformed text, or any other
// std::exception, is logged with the status and code and never returns to the room client's
// thread.
void VexoRoomContextImp::onRoomEvent(int32_t status, int32_t code, const std::string& text) {
  try {
    handleRoomEvent(status, code, text);
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "VexoRoomContextImp::onRoomEvent(" << status << ", " << code
                      << ") dropped: " << e.what();
  }
}

void VexoRoomContextImp::handleRoomEvent(int32_t status, int32_t code, const std::string& text) {
  // With no observer the event is dropped before any parsing and before any error is reported to
  // the room client.
  if (!hasObserver()) return;
  // Any status other than 1 is an error. It is reported back to the room client with text from
  // RoomErrorText(code, text), and the observer sees only the status.
  if (status != 1) {
    if (roomClient_) roomClient_->reportRoomError(status, room_context::RoomErrorText(code, text));
    deliver([status](IRtcRoomContextObserver* o) { o->onRoomError(status); });
    return;
  }
  switch (code) {
    case kEventUserJoined: {
      if (text.empty()) return;
      // Malformed text throws here and is caught in onRoomEvent. For example,
      // {"userId":"u1","nickName":"A"} leads to onUserJoined("u1","A"); a missing or non-string
      // field drops the event.
      const json peer = json::parse(text);
      auto nick = peer.find("nickName");
      auto user = peer.find("userId");
      if (nick == peer.end() || !nick->is_string() || user == peer.end() || !user->is_string()) {
        return;
      }
      // The strings are extracted now, so the posted task owns copies and does not refer to the
      // parsed JSON.
      deliver([userId = user->get<std::string>(), nickName = nick->get<std::string>()](
                  IRtcRoomContextObserver* o) { o->onUserJoined(userId, nickName); });
      return;
    }
    case kEventUserLeft: {
      if (text.empty()) return;
      const json peer = json::parse(text);
      auto user = peer.find("userId");
      // Only userId is required for a user leaving.
      if (user == peer.end() || !user->is_string()) return;
      deliver([userId = user->get<std::string>()](IRtcRoomContextObserver* o) {
        o->onUserLeft(userId);
      });
      return;
    }
    case kEventStreamPublished:
      if (text.empty()) return;
      // The published-stream text goes to the observer unparsed, as does the volume text below.
      deliver([text](IRtcRoomContextObserver* o) { o->onPublishStreamSuccess(text); });
      return;
    case kEventVolumeInfo:
      if (text.empty()) return;
      deliver([text](IRtcRoomContextObserver* o) { o->onAudioVolumeInfo(text); });
      return;
    case kEventCustomSignalToRoom:
    case kEventCustomSignalToPeer: {
      // Unlike the other cases, empty text is not filtered here; ParseCustomMessage handles it and
      // does not throw.
      room_context::CustomMessage m = room_context::ParseCustomMessage(text);
      // Both signal codes share the parsing; toRoom only chooses which observer method is called.
      const bool toRoom = code == kEventCustomSignalToRoom;
      deliver([m = std::move(m), toRoom](IRtcRoomContextObserver* o) {
        if (toRoom) {
          o->onCustomRoomMessage(m.sender, m.nickName, m.eventName, m.data);
        } else {
          o->onCustomMessage(m.sender, m.nickName, m.eventName, m.data);
        }
      });
      return;
    }
    case kEventJoinAnswer:
      if (text.empty()) return;
      // The join answer reaches the observer as raw text through onJoinRoomSuccess.
      deliver([text](IRtcRoomContextObserver* o) { o->onJoinRoomSuccess(text); });
      return;
    default:
      return;
  }
}

void VexoRoomContextImp::onRemoteTrack(rtc::scoped_refptr<vrtc::MediaStreamTrackInterface> track,
                                       const std::string&, const std::string& streamId,
                                       bool producerPaused) {
  // deliver already catches the observer's own exceptions; this catch covers those raised while
  // building or posting the task.
  try {
    // peerId is not passed on. The captured scoped_refptr keeps the track alive until the posted
    // task has run.
    deliver([track, streamId, producerPaused](IRtcRoomContextObserver* o) {
      o->onSubscrbeStream(track, streamId, producerPaused);
    });
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "VexoRoomContextImp::onRemoteTrack dropped: " << e.what();
  }
}

// Data-channel consumers and messages are ignored.
void VexoRoomContextImp::onDataConsumer(const std::string&, const std::string&) {}

void VexoRoomContextImp::onDataMessage(const std::string&, const std::string&, const uint8_t*,
                                       size_t, bool) {}

void VexoRoomContextImp::onLocalStreamUnpublished(const std::string& kind,
                                                  const std::string& streamId) {
  try {
    // The stream closing is delivered as onProducerClosed, in order with the other posted events.
    deliver([kind, streamId](IRtcRoomContextObserver* o) { o->onProducerClosed(kind, streamId); });
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "VexoRoomContextImp::onLocalStreamUnpublished dropped: " << e.what();
  }
}

void VexoRoomContextImp::onRemoteStreamRemoved(const std::string& kind, const std::string&,
                                               const std::string& streamId) {
  try {
    // peerId is dropped; the observer receives only kind and streamId through onConsumerClosed.
    deliver([kind, streamId](IRtcRoomContextObserver* o) { o->onConsumerClosed(kind, streamId); });
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "VexoRoomContextImp::onRemoteStreamRemoved dropped: " << e.what();
  }
}

// Ignored, as are the adapter, media-network and H.265 notices below.
void VexoRoomContextImp::onRemoteDataStreamRemoved(const std::string&, const std::string&) {}

void VexoRoomContextImp::onNetworkAdapterChange(const rtc::AdapterInfo&) {}

void VexoRoomContextImp::onKeyFrameRequested(const std::string& streamId) {
  try {
    // Capturing streamId by reference is fine because passThrough finishes the call before
    // returning. The call runs on the raising thread under the slot's lock.
    passThrough([&streamId](IRtcRoomContextObserver* o) { o->onKeyFrameRequested(streamId); });
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "VexoRoomContextImp::onKeyFrameRequested dropped: " << e.what();
  }
}

void VexoRoomContextImp::onTargetBitrateUpdated(const std::string& streamId, uint32_t bitrate) {
  try {
    // Like key-frame requests, bitrate updates go through passThrough and are not posted to the
    // event thread.
    passThrough([&streamId, bitrate](IRtcRoomContextObserver* o) {
      o->onTargetBitrateUpdated(streamId, bitrate);
    });
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "VexoRoomContextImp::onTargetBitrateUpdated dropped: " << e.what();
  }
}

void VexoRoomContextImp::onMediaNetworkChange(bool) {}

void VexoRoomContextImp::onSEIMessage(const std::string& streamId, const std::string& sei) {
  try {
    // SEI messages are posted like room events, so the observer sees them on the event thread in
    // order with stream events.
    deliver([streamId, sei](IRtcRoomContextObserver* o) { o->onSEIMessageReceived(streamId, sei); });
  } catch (const std::exception& e) {
    RTC_LOG(LS_ERROR) << "VexoRoomContextImp::onSEIMessage dropped: " << e.what();
  }
}

// A no-op.
void VexoRoomContextImp::onH265Downgrade() {}

}  // namespace VexoEngine
