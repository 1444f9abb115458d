/*
 * Wraps one received media track with its RTP receiver, and one data channel on the receiving
 * side, and turns their events into listener calls. A Consumer registers a ref-counted
 * PrivateObserver for decoder notices and itself for first-packet notices. DetachObservers cuts
 * both links; Close, TransportClosed and the destructor all call it. Close reports to the private
 * listener and TransportClosed to the public one, and the closed flag makes each run at most once.
 * A DataConsumer registers as its channel's observer and maps each channel state to a listener
 * call.
 */
#include <utility>

#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"
#include "vexo_native/deps/libsfuclient/include/logger.h"
#include "vexo_native/deps/libsfuclient/include/producer.h"
#include "vexo_native/deps/libsfuclient/src/internal/audio_level_json.h"

// Each file names its own class in log lines; files compiled in one batch
// would otherwise see the previous file's name.
#undef SFU_CLASS
#define SFU_CLASS "Consumer"

namespace sfuclient {

using json = nlohmann::json;

// Decoder notifications of the receiver, passed on to the consumer. The
// receiver owns it and may outlive the consumer, so the link back is cut
// (under the lock, waiting for a notification in progress) when the
// consumer closes or goes away.
class Consumer::PrivateObserver : public vrtc::DecoderStatsFeedback {
 public:
  // Holds a non-owning pointer, so it stays usable only until Detach clears it.
  explicit PrivateObserver(Consumer* consumer) : consumer_(consumer) {}

  void OnFirstFrameDecodedNotice(int32_t /*notice*/) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (consumer_) consumer_->NotifyFirstFrameDecoded();
  }
  // The argument is the SEI message as a std::string; null carries none.
  void OnFeedbackMessage(const void* message) override {
    // Returns before taking the lock, so a notice without a message never reaches the consumer.
    if (message == nullptr) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // The cast needs the caller to pass a std::string. The reference lives only for this call, so
    // a listener that keeps the text has to copy it.
    if (consumer_) consumer_->OnSeiMessage(*static_cast<const std::string*>(message));
  }
  void Detach() {
    std::lock_guard<std::mutex> lock(mutex_);
    consumer_ = nullptr;
  }

 private:
  std::mutex mutex_;
  // Null after Detach; both notices read it under mutex_.
  Consumer* consumer_;
};

// streamId is not stored; it only goes to the receiver below.
Consumer::Consumer(PrivateListener* privateListener, Listener* listener, const std::string& id,
                   const std::string& streamId, const std::string& localId, const std::string& producerId,
                   vrtc::RtpReceiverInterface* rtpReceiver, vrtc::MediaStreamTrackInterface* track,
                   const json& rtpParameters, const json& appData)
    : privateListener(privateListener),
      listener(listener),
      id(id),
      localId(localId),
      producerId(producerId),
      rtpReceiver(rtpReceiver),
      track(track),
      rtpParameters(rtpParameters),
      appData(appData) {
  SFU_TRACE();
  // Created even without a receiver, so DetachObservers has an observer to detach the first time
  // it runs.
  privateObserver = rtc::make_ref_counted<PrivateObserver>(this);
  // With no receiver, neither first-packet nor decoder notices can arrive.
  if (this->rtpReceiver) {
    this->rtpReceiver->SetFrameDecodedObserver(privateObserver);
    this->rtpReceiver->SetObserver(this);
    this->rtpReceiver->SetStreamId(streamId);
  }
}

// After Close this runs DetachObservers a second time; privateObserver is already null then, so
// only the receiver's observer is cleared again.
Consumer::~Consumer() { DetachObservers(); }

void Consumer::DetachObservers() {
  // The null check lets DetachObservers run any number of times.
  if (privateObserver) {
    privateObserver->Detach();
    privateObserver = nullptr;
  }
  // The receiver calls its observer under its own synchronisation; after
  // this no first-packet notification reaches the consumer.
  if (rtpReceiver) rtpReceiver->SetObserver(nullptr);
}

const std::string& Consumer::GetId() const { return id; }
const std::string& Consumer::GetLocalId() const { return localId; }
const std::string& Consumer::GetProducerId() const { return producerId; }
bool Consumer::IsClosed() const { return closed; }
bool Consumer::IsPaused() const { return paused; }
vrtc::RtpReceiverInterface* Consumer::GetRtpReceiver() const { return rtpReceiver.get(); }
vrtc::MediaStreamTrackInterface* Consumer::GetTrack() const { return track.get(); }
const json& Consumer::GetRtpParameters() const { return rtpParameters; }
const json& Consumer::GetAppData() const { return appData; }

void Consumer::Close() {
  SFU_TRACE();
  if (closed) return;
  // Set before the detach and the callback, so a Close called again from inside OnClose returns at
  // once.
  closed = true;
  DetachObservers();
  privateListener->OnClose(this);
}

void Consumer::TransportClosed() {
  SFU_TRACE();
  if (closed) return;
  closed = true;
  DetachObservers();
  // Goes to the public listener, not the private one; a later Close returns at once because closed
  // is already set.
  listener->OnTransportClose(this);
}

void Consumer::Pause() {
  SFU_TRACE();
  if (closed) {
    SFU_REFUSE_TEXT("Consumer closed");
    return;
  }
  // paused is set even when there is no track or receiver to pass it on to.
  paused = true;
  if (track) track->set_enabled(false);
  if (rtpReceiver) rtpReceiver->ConsumerPauseOrResume(true);
}

void Consumer::Resume() {
  SFU_TRACE();
  if (closed) {
    SFU_REFUSE_TEXT("Consumer closed");
    return;
  }
  paused = false;
  if (track) track->set_enabled(true);
  if (rtpReceiver) rtpReceiver->ConsumerPauseOrResume(false);
}

json Consumer::GetAudioLevel() {
  SFU_TRACE();
  if (closed) {
    SFU_REFUSE_TEXT("Consumer closed");
    return json();
  }
  // A paused consumer or one without a receiver gives the same null json as a closed one, but
  // without the refusal log.
  if (paused || !rtpReceiver) return json();
  return internal::AudioLevelJson(rtpReceiver->GetAudioLevel());
}

// The media type is ignored; every first packet is reported the same way.
void Consumer::OnFirstPacketReceived(rtcmedia::MediaType /*mediaType*/) {
  SFU_TRACE();
  listener->OnFirstPacketReceived(this);
}

void Consumer::OnSeiMessage(const std::string& message) {
  SFU_TRACE();
  listener->OnSEIMessageReceived(this, message);
}

void Consumer::NotifyFirstFrameDecoded() {
  SFU_TRACE();
  listener->OnFirstFrameDecoded(this);
}

#undef SFU_CLASS
#define SFU_CLASS "DataConsumer"

DataConsumer::DataConsumer(Listener* listener, PrivateListener* privateListener, const std::string& id,
                           const std::string& producerId, vrtc::DataChannelInterface* dataChannel,
                           const json& sctpStreamParameters, const json& appData)
    : listener(listener),
      privateListener(privateListener),
      id(id),
      producerId(producerId),
      dataChannel(dataChannel),
      sctpStreamParameters(sctpStreamParameters),
      appData(appData) {
  SFU_TRACE();
  // observing records whether registration happened, so unregistering is only done after a real
  // registration.
  if (this->dataChannel) {
    this->dataChannel->RegisterObserver(this);
    observing = true;
  }
}

DataConsumer::~DataConsumer() {
  // The channel may outlive this object: it must not call it afterwards.
  if (dataChannel && observing) dataChannel->UnregisterObserver();
  // Cleared so that nothing in this object reaches the channel afterwards.
  dataChannel = nullptr;
}

const std::string& DataConsumer::GetId() const { return id; }
const std::string& DataConsumer::GetProducerId() const { return producerId; }
std::string DataConsumer::GetLabel() const { return dataChannel ? dataChannel->label() : std::string(); }
bool DataConsumer::IsClosed() const { return closed; }
const json& DataConsumer::GetSctpStreamParameters() const { return sctpStreamParameters; }
const json& DataConsumer::GetAppData() const { return appData; }

void DataConsumer::Close() {
  SFU_TRACE();
  if (closed) return;
  closed = true;
  if (dataChannel) {
    // Unregistered before the channel closes, so this close produces no state callbacks to the
    // listener, only the private OnClose below.
    if (observing) dataChannel->UnregisterObserver();
    observing = false;
    dataChannel->Close();
  }
  privateListener->OnClose(this);
}

void DataConsumer::TransportClosed() {
  SFU_TRACE();
  if (closed) return;
  closed = true;
  // The observer stays registered so that the listener still hears the
  // channel close.
  if (dataChannel) dataChannel->Close();
  listener->OnTransportClose(this);
}

void DataConsumer::OnStateChange() {
  SFU_TRACE();
  if (!dataChannel) return;
  // The state is read when the callback runs, not passed in; states other than these four are
  // ignored.
  switch (dataChannel->state()) {
    case vrtc::DataChannelInterface::kConnecting:
      listener->OnConnecting(this);
      break;
    case vrtc::DataChannelInterface::kOpen:
      listener->OnOpen(this);
      break;
    case vrtc::DataChannelInterface::kClosing:
      listener->OnClosing(this);
      break;
    case vrtc::DataChannelInterface::kClosed:
      listener->OnClose(this);
      break;
    default:
      break;
  }
}

void DataConsumer::OnMessage(const vrtc::DataBuffer& buffer) {
  SFU_TRACE();
  listener->OnMessage(this, buffer);
}

// The sent size is ignored; only a trace line is written.
void DataConsumer::OnBufferedAmountChange(uint64_t /*sentDataSize*/) { SFU_TRACE(); }

}  // namespace sfuclient
