/*
 * Producer wraps an RTP sender and its track for a stream sent to the SFU, and DataProducer wraps
 * a data channel. Both keep a closed flag that is set once by either Close or TransportClosed.
 * Close reports to the private listener and TransportClosed to the public one, and whichever runs
 * first is the only one that notifies. Most Producer operations are refused and logged once it is
 * closed. Encoder statistics reach the listener through a ref-counted CustomKeyFrameRequest
 * installed on the sender, and SEI messages pass through a frame transformer created on first use.
 */
#include "vexo_native/deps/libsfuclient/include/producer.h"

#include <utility>

#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"
#include "vexo_native/deps/libsfuclient/include/logger.h"
#include "vexo_native/deps/libsfuclient/src/internal/audio_level_json.h"

// Each file names its own class in log lines; files compiled in one batch
// would otherwise see the previous file's name.
#undef SFU_CLASS
#define SFU_CLASS "Producer"

namespace sfuclient {

using json = nlohmann::json;

// Encoder statistics of the sender, passed on to the producer's listener.
// The sender owns it and may outlive the producer, so the link back is cut
// (under the lock, waiting for a notification in progress) when the
// producer closes or goes away.
class Producer::CustomKeyFrameRequest : public vrtc::EncoderStatsFeedback {
 public:
  explicit CustomKeyFrameRequest(Producer* producer) : producer_(producer) {}

  // A negative bitrate is reported as 0 rather than wrapping to a large unsigned value: -1 becomes
  // 0, while 300000 stays 300000.
  void OnTargetBitrateUpdated(int32_t bitrate_bps) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (producer_)
      producer_->listener->OnTargetBitrateUpdated(producer_, bitrate_bps < 0 ? 0u : static_cast<uint32_t>(bitrate_bps));
  }
  void OnKeyFrameRequested() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (producer_) producer_->listener->OnKeyFrameRequested(producer_);
  }
  void Detach() {
    std::lock_guard<std::mutex> lock(mutex_);
    producer_ = nullptr;
  }

 private:
  std::mutex mutex_;
  // Raw back pointer, null once detached; read and written only while holding mutex_.
  Producer* producer_;
};

Producer::Producer(PrivateListener* privateListener, Listener* listener, const std::string& id,
                   const std::string& localId, vrtc::RtpSenderInterface* rtpSender,
                   vrtc::MediaStreamTrackInterface* track, const json& rtpParameters, const json& appData)
    : privateListener(privateListener),
      listener(listener),
      id(id),
      localId(localId),
      rtpSender(rtpSender),
      track(track),
      rtpParameters(rtpParameters),
      appData(appData) {
  SFU_TRACE();
}

// Detaching here stops a sender that still holds the feedback from calling into a destroyed
// Producer.
Producer::~Producer() { DetachFeedback(); }

// Repeated calls do nothing, because feedback is null after the first one.
void Producer::DetachFeedback() {
  if (feedback) {
    feedback->Detach();
    feedback = nullptr;
  }
}

const std::string& Producer::GetId() const { return id; }
const std::string& Producer::GetLocalId() const { return localId; }
bool Producer::IsClosed() const { return closed; }
vrtc::RtpSenderInterface* Producer::GetRtpSender() const { return rtpSender.get(); }
vrtc::MediaStreamTrackInterface* Producer::GetTrack() const { return track.get(); }
const json& Producer::GetRtpParameters() const { return rtpParameters; }
const json& Producer::GetAppData() const { return appData; }

// Feedback is detached before the listener hears of the close, so no encoder notification can
// follow the close notification.
void Producer::Close() {
  SFU_TRACE();
  if (closed) return;
  closed = true;
  DetachFeedback();
  privateListener->OnClose(this);
}

// Same guard as Close, but the public listener is notified instead of the private one.
void Producer::TransportClosed() {
  SFU_TRACE();
  if (closed) return;
  closed = true;
  DetachFeedback();
  listener->OnTransportClose(this);
}

json Producer::GetAudioLevel() {
  SFU_TRACE();
  if (closed) {
    SFU_REFUSE_TEXT("Producer closed");
    return json();
  }
  // A paused producer, or one without a sender, yields null json like a closed one, but nothing is
  // logged.
  if (paused || !rtpSender) return json();
  return internal::AudioLevelJson(rtpSender->GetAudioLevel());
}

void Producer::UpdateTemporalLayersNumber(int layers) {
  SFU_TRACE();
  if (closed) {
    SFU_REFUSE_TEXT("Producer closed");
    return;
  }
  // A missing track counts as not video.
  if (!track || track->kind() != "video") {
    SFU_REFUSE_TEXT("not a video Producer");
    return;
  }
  // The producer only forwards the layer count; applying it is left to the private listener.
  privateListener->OnUpdateTemporalLayersNumber(this, layers);
}

void Producer::EnableEncoderStatsFeedback(bool enable) {
  SFU_TRACE();
  // Passing false returns at once and does not remove a feedback that is already installed.
  if (!enable || !rtpSender) return;
  if (closed) {
    SFU_REFUSE_TEXT("Producer closed");
    return;
  }
  // Any earlier feedback is detached before it is replaced, so only the newest one can reach the
  // listener even if the sender still holds the old one.
  DetachFeedback();
  feedback = rtc::make_ref_counted<CustomKeyFrameRequest>(this);
  rtpSender->SetEncoderStatsObserver(feedback);
}

void Producer::QueueSEIMessage(const std::string& message, int32_t payloadType) {
  SFU_TRACE();
  if (closed) {
    SFU_REFUSE_TEXT("Producer closed");
    return;
  }
  if (!rtpSender) return;
  // The transformer is created and installed on the sender once, on the first message; later
  // messages only queue on it.
  if (!seiTransformer) {
    seiTransformer = rtc::make_ref_counted<FrameH264SEITransformer>();
    rtpSender->SetEncoderToPacketizerFrameTransformer(seiTransformer);
  }
  seiTransformer->QueueMessage(message, payloadType);
}

void Producer::UpdateEncodingParameters(const vrtc::RtpParameters& parameters) {
  SFU_TRACE();
  if (!rtpSender) return;
  // Starts from the sender's current parameters and overwrites only the first encoding's
  // framerate, scale and bitrate bounds, so other fields such as active keep the sender's values.
  // If either side has no encoding, nothing changes. A failure is logged, not returned.
  vrtc::RtpParameters current = rtpSender->GetParameters();
  if (current.encodings.empty() || parameters.encodings.empty()) return;
  const vrtc::RtpEncodingParameters& given = parameters.encodings[0];
  vrtc::RtpEncodingParameters& target = current.encodings[0];
  target.max_framerate = given.max_framerate;
  target.scale_resolution_down_by = given.scale_resolution_down_by;
  target.max_bitrate_bps = given.max_bitrate_bps;
  target.min_bitrate_bps = given.min_bitrate_bps;
  vrtc::RTCError error = rtpSender->SetParameters(current);
  if (!error.ok()) RTC_LOG(LS_WARNING) << "Producer::UpdateEncodingParameters() failed: " << error.message();
}

std::string Producer::GetCodecMimeType() const {
  // Follows rtpParameters.codecs[0].mimeType and returns an empty string as soon as any step is
  // missing or has the wrong json type.
  if (!rtpParameters.is_object() || rtpParameters.empty()) return "";
  auto codecs = rtpParameters.find("codecs");
  if (codecs == rtpParameters.end() || !codecs->is_array() || codecs->empty()) return "";
  const json& first = (*codecs)[0];
  if (!first.is_object()) return "";
  auto mime = first.find("mimeType");
  if (mime == first.end() || !mime->is_string()) return "";
  return mime->get<std::string>();
}

#undef SFU_CLASS
#define SFU_CLASS "DataProducer"

DataProducer::DataProducer(PrivateListener* privateListener, Listener* listener, const std::string& id,
                           vrtc::DataChannelInterface* dataChannel)
    : privateListener(privateListener), listener(listener), id(id), dataChannel(dataChannel) {}

const std::string& DataProducer::GetId() const { return id; }
bool DataProducer::IsClosed() const { return closed; }

// The data channel is closed before the private listener is notified. TransportClosed does the
// same but notifies the public listener, and the closed flag lets only the first of the two
// through.
void DataProducer::Close() {
  SFU_TRACE();
  if (closed) return;
  closed = true;
  if (dataChannel) dataChannel->Close();
  privateListener->OnClose(this);
}

void DataProducer::TransportClosed() {
  SFU_TRACE();
  if (closed) return;
  closed = true;
  if (dataChannel) dataChannel->Close();
  listener->OnTransportClose(this);
}

}  // namespace sfuclient
