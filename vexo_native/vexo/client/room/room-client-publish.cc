// Publishing local tracks: codec and encoding choice, the publish task on
// "RoomClientThread", unpublishing, and the operations on running video
// producers with the producer events that come back.
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "rtc_base/logging.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/vexo_event_monitor.h"
#include "rtc_base/vexo_global_config.h"
#include "vexo_native/vexo/client/config/sdk_config_manager.h"
#include "vexo_native/vexo/client/room/internal/room_client_publish_rules.h"
#include "vexo_native/vexo/client/room/room-client.h"
#include "vexo_native/vexo/client/signal/signal_method_names.h"
#include "vexo_native/vexo/client/signal/signal_request_bodies.h"
#include "vexo_native/vexo/common/bounded_json.h"

namespace vexo {
namespace client {
namespace room {

using nlohmann::json;

// Carries one publication from publishStream on the caller's thread to PublishStream_w, shared by
// the posted closure.
struct RoomClient::PublishTask {
  // The track kind with any numeric appData deviceType appended, e.g. "video1"; it names trace
  // records and gates the H.265 choice.
  std::string publishKind;
  rtc::scoped_refptr<vrtc::MediaStreamTrackInterface> track;
  json appData;
  // Filled only for video, and only when the caller passed encodings.
  std::vector<vrtc::RtpEncodingParameters> encodings;
  std::string kind;
};

namespace {

void PublishTrace(const std::string& publishKind, int32_t code, const std::string& message) {
  // Records under "publish-" plus the publish kind, so each kind keeps its own trace.
  rtc::LastTraceRegistry::Record("publish-" + publishKind, code, message, __FILE__, __LINE__);
}

void RaiseRtcEvent(const std::string& code, const std::string& what, const std::string& detail) {
  // Every event raised here carries "1004" as its fourth field.
  std::vector<std::string> fields = {code, what, detail, "1004"};
  PostRtcEvent("rtcEvent", 0, fields);
}

sfuclient::Producer* ProducerOf(const StreamProducerInfo* record) {
  // Null when the record or its wrapper is missing, so callers test a single pointer.
  if (record == nullptr || record->wrapper() == nullptr) return nullptr;
  return stream::SfuObjectAs<sfuclient::Producer>(record->wrapper()->producer);
}

rtc::VAVFrameMonitor* AudioCaptureMonitor() {
  return ::VexoGlobalEventMonitor::GetInstance()->GetFrameMonitor(::VexoGlobalEventMonitor::kAudioCapture);
}

}  // namespace

bool RoomClient::publishStream(rtc::scoped_refptr<vrtc::MediaStreamTrackInterface> track,
                               const std::vector<vrtc::RtpEncodingParameters>* encodings,
                               const std::string& appDataText) {
  // These checks run on the caller's thread and refuse synchronously; all later work happens after
  // the post.
  if (!track) {
    RTC_LOG(LS_ERROR) << "RoomClient::publishStream malformed: no track";
    return false;
  }
  auto task = std::make_shared<PublishTask>();
  task->kind = track->kind();
  task->track = track;
  // The room context always sends an object; anything else would make every
  // later step guess, so the publication is refused here.
  if (!common::ReadBoundedJson(appDataText, &task->appData) || !task->appData.is_object()) {
    RTC_LOG(LS_ERROR) << "RoomClient::publishStream malformed: appData is not a JSON object";
    return false;
  }
  json& appData = task->appData;
  // e.g. kind "video" with deviceType 1 gives "video1".
  task->publishKind = task->kind;
  if (appData.contains("deviceType") && appData["deviceType"].is_number()) {
    task->publishKind += std::to_string(appData["deviceType"].get<int64_t>());
  }
  // Only "video1" is forced to H.265; other video device types keep their own preferCodec.
  if (is_h265_encoder_enable_.load() && task->publishKind == "video1") {
    RTC_LOG(LS_INFO) << "is_h265_encoder_enable preferCodec:" << "H265";
    appData["preferCodec"] = "H265";
    RaiseRtcEvent("320015", "H265", "");
  }
  PublishTrace(task->publishKind, 101, "publishStream");
  if (encodings != nullptr && task->kind == "video") {
    task->encodings = *encodings;
    // enableMidStream is added only when video encodings were supplied.
    if (Config().getConfigString("enable_mid_video_stream") == "true") appData["enableMidStream"] = 1;
  }
  // true means only that the task was posted; the result arrives later through listener events and
  // traces.
  Post(RTC_FROM_HERE_WITH_FUNCTION("publishStream"), [this, task] { PublishStream_w(task); });
  return true;
}

std::vector<vrtc::RtpEncodingParameters> RoomClient::BuildVideoEncodings(int32_t deviceType) {
  VideoEncodingRules rules;
  rules.h265 = is_h265_encoder_enable_.load();
  rules.multiLayers = Config().getConfigString("enable_multi_layers") == "true";
  rules.fpsList = Config().getConfigString("cam_multi_stream_fps_list");
  rules.h264Svc = is_h264_encoder_svc_enable_.load();
  rules.temporalLayers = video_temporal_layer_;
  // This repeats the multi-layer condition of BuildVideoEncodingList, so the log and the SVC event
  // appear only when that path built the layers.
  const bool multi = deviceType != 3 && !rules.h265 && rules.multiLayers;
  bool svc = false;
  std::vector<vrtc::RtpEncodingParameters> built = BuildVideoEncodingList(rules, deviceType, &svc);
  if (multi) {
    RTC_LOG(LS_INFO) << "VideoEncod is_h264_encoder_svc_enable_ " << (rules.h264Svc ? "true" : "false");
    if (svc) RaiseRtcEvent("320013", "H264-svc", "");
  }
  return built;
}

void RoomClient::PublishStream_w(const std::shared_ptr<PublishTask>& task) {
  const std::string& publishKind = task->publishKind;
  // The checks run in a fixed order, each with its own trace code; only the first two also tell
  // the listener.
  PublishTrace(publishKind, 102, "publishStream on work_thread");
  if (!roomManager_->isRoomJoined()) {
    PublishTrace(publishKind, 103, "PublishStream in wrong room status!");
    if (listener_ != nullptr) listener_->onRoomEvent(-1201, 38, "PublishStream in wrong room status!");
    return;
  }
  bool published = false;
  const std::string trackId = task->track->id();
  // The track counts as published when a non-data producer already sends a track with the same id.
  roomManager_->forEachProducerNotOfKind(stream::kKindData, [&](StreamProducerInfo* record) {
    sfuclient::Producer* producer = ProducerOf(record);
    if (producer != nullptr && producer->GetTrack() != nullptr && producer->GetTrack()->id() == trackId) {
      published = true;
    }
  });
  if (published) {
    PublishTrace(publishKind, 104, " has alread published!!!");
    if (listener_ != nullptr) listener_->onRoomEvent(-1202, 38, "stream has alread published!!!");
    return;
  }
  if (isCloseBySignalServer.load()) {
    PublishTrace(publishKind, 105, "isCloseBySignalServer == true");
    return;
  }
  if (!device_ || !device_->IsLoaded()) {
    PublishTrace(publishKind, 106, "device_ == null or IsLoaded == false");
    return;
  }
  if (sendTransport_ == nullptr) {
    PublishTrace(publishKind, 111, "device_ == null or IsLoaded == false");
    return;
  }

  sfuclient::Producer* producer = nullptr;
  const json& appData = task->appData;
  // A kind the device cannot produce, and any other kind, reaches the final else and returns with
  // no trace.
  if (task->kind == "audio" && device_->CanProduce("audio")) {
    PublishTrace(publishKind, 107, "PublishStream audio Begin!");
    bool stereo = false;
    const json options = AudioCodecOptions(appData, &stereo);
    RTC_LOG(LS_INFO) << "RoomClient::publishStream: " << (stereo ? "48000" : "16000");
    task->track->set_enabled(true);
    // Audio is produced with no encoding list.
    producer = sendTransport_->Produce(this, task->track.get(), nullptr, &options, &appData);
    if (producer == nullptr) {
      PublishTrace(publishKind, 108, "producer == null PublishStream audio faled!");
      return;
    }
    PublishTrace(publishKind, 109, "PublishStream audio Success!");
    // The microphone is live now: an injected howling controller starts
    // watching the capture processing.
    StartHowlingControl();
  } else if (task->kind == "video" && device_->CanProduce("video")) {
    PublishTrace(publishKind, 107, "PublishStream video Begin!");
    const json options = VideoCodecOptions(appData, Global().VideoVrtcStartBitrate, Global().VideoVrtcMaxBitrate,
                                           Global().VideoVrtcMinBitrate);
    RTC_LOG(LS_INFO) << "videoCodecOptions:" << options.dump();
    task->track->set_enabled(true);
    // Defaults to 1 when appData has no numeric deviceType.
    int32_t deviceType = 1;
    if (appData.contains("deviceType") && appData["deviceType"].is_number()) {
      deviceType = static_cast<int32_t>(appData["deviceType"].get<int64_t>());
    }
    std::vector<vrtc::RtpEncodingParameters> encodings =
        task->encodings.size() == 1 ? task->encodings : BuildVideoEncodings(deviceType);
    producer = sendTransport_->Produce(this, task->track.get(), &encodings, &options, &appData);
    if (producer == nullptr) {
      PublishTrace(publishKind, 108, "producer == null PublishStream video faled!");
      return;
    }
    // Encoder stats feedback is turned on for video producers only.
    producer->EnableEncoderStatsFeedback(true);
    PublishTrace(publishKind, 109, "PublishStream video Success!");
    RaiseRtcEvent("320017", producer->GetCodecMimeType(), publishKind);
  } else {
    return;
  }

  // ownedProducers_ owns the producer from here on, before its record is looked up.
  ownedProducers_.emplace_back(producer);
  StreamProducerInfo* record = roomManager_->findProducerByProducerId(producer->GetId());
  if (record == nullptr) {
    // Nothing could ever unpublish it: the service gave no stream id.
    RTC_LOG(LS_ERROR) << "publishStream: no record for producer " << producer->GetId() << "; closing it";
    // No record refers to the new producer, so this closes it and drops it.
    DeleteUnreferencedProducers();
    return;
  }
  // ProducerOf reads this reference back, and DeleteUnreferencedProducers counts it as in use.
  if (record->wrapper() != nullptr) record->wrapper()->producer = stream::RefSfuObject(producer);
  // A new publication starts its pushed frames afresh.
  pushedStreams_.erase(record->streamId);
  const std::string announcement = BuildAnnouncement(*record).dump();
  PublishTrace(publishKind, 110, "publishStream VEXO_Client_StreamPublished: " + announcement);
  // The announcement goes to the listener as event 1 with 4.
  if (listener_ != nullptr) listener_->onRoomEvent(1, 4, announcement);
  // Audio capture monitoring starts only after an audio publication is announced;
  // UnPublishStreams_w may stop it.
  if (task->kind == "audio") AudioCaptureMonitor()->startMonitor();
}

// streamName is always empty, and the user fields are added only when a userId is known.
json RoomClient::BuildAnnouncement(const StreamProducerInfo& record) const {
  json info = json::object();
  info["kind"] = stream::KindName(record.kind);
  info["peerId"] = record.peerId;
  info["streamId"] = record.streamId;
  info["streamName"] = "";
  json announcement = json::object();
  announcement["streamInfos"] = json::array({info});
  if (!userInfo_.userId.empty()) {
    announcement["userId"] = userInfo_.userId;
    announcement["nickName"] = userInfo_.nickName;
    announcement["peerId"] = userInfo_.peerId;
  }
  return announcement;
}

bool RoomClient::unPublishStreams(const std::string& streamIds) {
  RTC_LOG(LS_INFO) << "RoomClient::unPublishStreams: " << streamIds;
  // Returns true once posted; malformed input is only logged later on the worker.
  Post(RTC_FROM_HERE_WITH_FUNCTION("unPublishStreams"), [this, streamIds] { UnPublishStreams_w(streamIds); });
  return true;
}

void RoomClient::UnPublishStreams_w(const std::string& streamIds) {
  json parsed;
  // Anything but an object with a "streamIds" array drops the whole request.
  if (!common::ReadBoundedJson(streamIds, &parsed) || !parsed.is_object() || !parsed.contains("streamIds") ||
      !parsed["streamIds"].is_array()) {
    RTC_LOG(LS_ERROR) << "RoomClient::unPublishStreams malformed: no \"streamIds\" array";
    return;
  }
  for (const json& item : parsed["streamIds"]) {
    if (!item.is_string()) {
      RTC_LOG(LS_ERROR) << "RoomClient::unPublishStreams malformed: a stream id is not a string";
      // A non-string id is skipped, and the rest of the list is still processed.
      continue;
    }
    const std::string streamId = item.get<std::string>();
    std::vector<std::string> parts;
    size_t begin = 0;
    // Pushes each piece before a dot; the piece after the last dot is added below.
    for (size_t dot; (dot = streamId.find('.', begin)) != std::string::npos; begin = dot + 1) {
      parts.push_back(streamId.substr(begin, dot - begin));
    }
    parts.push_back(streamId.substr(begin));
    // Example: "a.b.1.c" splits into four parts with "1" third, so the audio capture monitor
    // stops; ids with fewer parts leave it running.
    if (parts.size() >= 4 && parts[2] == "1") AudioCaptureMonitor()->stopMonitor();
    // For each record removed under this id, a close-produce request goes to the signal server and
    // no reply is handled.
    roomManager_->removeProducerByStreamId(streamId, [this](StreamProducerInfo* record) {
      signalManager_->Request(signal::kSignalCloseProduce, signal::BuildProducerIdBody(record->producerId), nullptr,
                              nullptr);
    });
    // For each id: the producer-to-stream entries go, then the pushed-frame state, then the
    // listener is told.
    ForgetStreamProducers(streamId);
    pushedStreams_.erase(streamId);
    if (listener_ != nullptr) listener_->onLocalStreamUnpublished("", streamId);
  }
  // Runs once after every id, closing the producers whose records were just removed.
  DeleteUnreferencedProducers();
}

void RoomClient::DeleteUnreferencedProducers() {
  std::set<const sfuclient::Producer*> referenced;
  // Producers reachable from the records visited with kind -1 count as referenced.
  roomManager_->forEachProducerNotOfKind(-1, [&](StreamProducerInfo* record) {
    if (const sfuclient::Producer* producer = ProducerOf(record)) referenced.insert(producer);
  });
  for (auto it = ownedProducers_.begin(); it != ownedProducers_.end();) {
    if (referenced.count(it->get()) > 0) {
      ++it;
      continue;
    }
    // A producer that is still open is closed before it leaves ownedProducers_.
    if (!(*it)->IsClosed()) (*it)->Close();
    it = ownedProducers_.erase(it);
  }
}

void RoomClient::sendSEIMessage(const std::string& message, const std::string& streamId) {
  Post(RTC_FROM_HERE_WITH_FUNCTION("sendSEIMessage"), [this, message, streamId] {
    roomManager_->forEachProducerOfKind(stream::kKindVideo, [&](StreamProducerInfo* record) {
      sfuclient::Producer* producer = ProducerOf(record);
      // Queued on each video producer whose record has this stream id; when none matches, nothing
      // is sent.
      if (record->streamId == streamId && producer != nullptr) producer->QueueSEIMessage(message, 5);
    });
  });
}

void RoomClient::setVideoEncodeParams(const std::string& streamId,
                                      const std::vector<vrtc::RtpEncodingParameters>* encodings) {
  std::vector<vrtc::RtpEncodingParameters> copied;
  // Copied before posting because the task runs later and the pointed-to vector is not kept. A
  // null pointer leaves the copy empty, and then the task does nothing.
  if (encodings != nullptr) copied = *encodings;
  Post(RTC_FROM_HERE_WITH_FUNCTION("setVideoEncodeParams"), [this, streamId, copied] {
    if (copied.empty()) return;
    vrtc::RtpParameters parameters;
    parameters.encodings = copied;
    roomManager_->forEachProducerOfKind(stream::kKindVideo, [&](StreamProducerInfo* record) {
      sfuclient::Producer* producer = ProducerOf(record);
      // The same parameters go to every matching video producer.
      if (record->streamId == streamId && producer != nullptr) producer->UpdateEncodingParameters(parameters);
    });
  });
}

// --- Producer events.

void RoomClient::RememberProducerStream(const std::string& producerId, const std::string& streamId) {
  // producerStreams_ maps producer ids to stream ids, and all three accessors lock
  // producerStreamsMutex_.
  std::lock_guard<std::mutex> lock(producerStreamsMutex_);
  producerStreams_[producerId] = streamId;
}

void RoomClient::ForgetStreamProducers(const std::string& streamId) {
  std::lock_guard<std::mutex> lock(producerStreamsMutex_);
  for (auto it = producerStreams_.begin(); it != producerStreams_.end();) {
    // Removes every producer id mapped to this stream, not just the first.
    it = it->second == streamId ? producerStreams_.erase(it) : std::next(it);
  }
}

std::string RoomClient::StreamIdOfProducer(const std::string& producerId) const {
  std::lock_guard<std::mutex> lock(producerStreamsMutex_);
  auto it = producerStreams_.find(producerId);
  // Empty when the producer is unknown; the handlers below then drop the event.
  return it == producerStreams_.end() ? std::string() : it->second;
}

void RoomClient::OnKeyFrameRequested(sfuclient::Producer* producer) {
  const std::string producerId = producer->GetId();
  RTC_LOG(LS_INFO) << "OnKeyFrameRequested New:" << producerId;
  const std::string streamId = StreamIdOfProducer(producerId);
  if (!streamId.empty() && listener_ != nullptr) listener_->onKeyFrameRequested(streamId);
}

void RoomClient::OnTargetBitrateUpdated(sfuclient::Producer* producer, uint32_t bitrate) {
  const std::string producerId = producer->GetId();
  RTC_LOG(LS_INFO) << "OnTargetBitrateUpdated New:" << producerId << " " << bitrate;
  const std::string streamId = StreamIdOfProducer(producerId);
  if (!streamId.empty() && listener_ != nullptr) listener_->onTargetBitrateUpdated(streamId, bitrate);
}

void RoomClient::OnSceneChanged(sfuclient::Producer* producer, int, bool) {
  const std::string producerId = producer->GetId();
  // Only logs, on the worker; the int and bool arguments are ignored.
  Post(RTC_FROM_HERE_WITH_FUNCTION("OnSceneChanged"),
       [producerId] { RTC_LOG(LS_INFO) << "OnSceneChanged:" << producerId; });
}

}  // namespace room
}  // namespace client
}  // namespace vexo
