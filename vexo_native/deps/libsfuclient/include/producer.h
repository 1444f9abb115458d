// Producers, consumers and data consumers: the objects that a transport
// creates for each published track, each received track and each received
// data channel. The room client is their listener and owns them (it closes,
// then deletes them); the transport that made them is their private
// listener and keeps them indexed by id until they close.
//
//   sfuclient::Producer* producer = sendTransport->Produce(&listener, track, nullptr, nullptr, &appData);
//   if (producer) {
//     producer->EnableEncoderStatsFeedback(true);
//     producer->QueueSEIMessage("cue 12", sfuclient::kH264SeiUserDataUnregistered);
//   }
//   ...
//   producer->Close();        // tells the transport, which stops the sender
//   delete producer;
//
// Once closed (by Close or because its transport closed) an object keeps
// its getters; its other operations write an error line to the RTC log and
// do nothing. The feedback objects handed to senders and receivers hold a
// pointer back to their producer or consumer only until it closes or is
// destroyed; later notifications are dropped.
#ifndef VEXO_NATIVE_DEPS_LIBSFUCLIENT_INCLUDE_PRODUCER_H_
#define VEXO_NATIVE_DEPS_LIBSFUCLIENT_INCLUDE_PRODUCER_H_

#include <stdint.h>

#include <mutex>
#include <string>

#include "api/data_channel_interface.h"
#include "api/media_stream_interface.h"
#include "api/rtp_parameters.h"
#include "api/rtp_sender_interface.h"
#include "api/scoped_refptr.h"
#include "nlohmann/json.hpp"
#include "vexo_native/deps/libsfuclient/include/frame_transformer.h"

namespace sfuclient {

// The SEI payload type of application messages (user data unregistered).
constexpr int32_t kSeiPayloadTypeUserData = 5;

class Producer {
 public:
  class PrivateListener {
   public:
    virtual void OnClose(Producer* producer) = 0;
    virtual void OnReplaceTrack(Producer* producer, vrtc::MediaStreamTrackInterface* track) = 0;
    virtual void OnSetMaxSpatialLayer(Producer* producer, uint8_t spatialLayer) = 0;
    virtual nlohmann::json OnGetStats(Producer* producer) = 0;
    virtual void OnUpdateTemporalLayersNumber(Producer* producer, int layers) = 0;

   protected:
    virtual ~PrivateListener() = default;
  };

  class Listener {
   public:
    virtual void OnTransportClose(Producer* producer) = 0;
    virtual void OnSceneChanged(Producer* /*producer*/, int /*scene*/, bool /*changed*/) {}
    // Called on the encoder's thread.
    virtual void OnKeyFrameRequested(Producer* /*producer*/) {}
    virtual void OnTargetBitrateUpdated(Producer* /*producer*/, uint32_t /*bitrate*/) {}

   protected:
    virtual ~Listener() = default;
  };

  Producer(PrivateListener* privateListener, Listener* listener, const std::string& id, const std::string& localId,
           vrtc::RtpSenderInterface* rtpSender, vrtc::MediaStreamTrackInterface* track,
           const nlohmann::json& rtpParameters, const nlohmann::json& appData);
  ~Producer();
  Producer(const Producer&) = delete;
  Producer& operator=(const Producer&) = delete;

  const std::string& GetId() const;
  const std::string& GetLocalId() const;
  bool IsClosed() const;
  vrtc::RtpSenderInterface* GetRtpSender() const;
  vrtc::MediaStreamTrackInterface* GetTrack() const;
  const nlohmann::json& GetRtpParameters() const;
  const nlohmann::json& GetAppData() const;

  // The owner's close: tells the transport once.
  void Close();
  // The transport closed under the producer: tells the listener once.
  void TransportClosed();

  // {"peerId": "<id>", "volume": <level>}, or null when closed, paused or no
  // level is known.
  nlohmann::json GetAudioLevel();
  void UpdateTemporalLayersNumber(int layers);
  // Key-frame requests and target-bitrate changes of the sender's encoder
  // reach the listener (on the encoder's thread) while the producer is open.
  void EnableEncoderStatsFeedback(bool enable);
  // Queues a message for the next outgoing frame; the first call installs
  // the SEI transformer on the sender.
  void QueueSEIMessage(const std::string& message, int32_t payloadType);
  // Copies max frame rate, scale-down factor, max and min bitrate of the
  // first given encoding into the sender's first encoding.
  void UpdateEncodingParameters(const vrtc::RtpParameters& parameters);
  // "mimeType" of the first codec of the RTP parameters, or "".
  std::string GetCodecMimeType() const;

 private:
  class CustomKeyFrameRequest;

  void DetachFeedback();

  PrivateListener* privateListener;
  Listener* listener;
  std::string id;
  std::string localId;
  bool closed = false;
  rtc::scoped_refptr<vrtc::RtpSenderInterface> rtpSender;
  rtc::scoped_refptr<vrtc::MediaStreamTrackInterface> track;
  // Kept so that closing can cut its link back to this producer; the
  // sender holds the reference that keeps it alive.
  rtc::scoped_refptr<CustomKeyFrameRequest> feedback;
  nlohmann::json rtpParameters;
  bool paused = false;
  nlohmann::json appData;
  rtc::scoped_refptr<FrameH264SEITransformer> seiTransformer;
};

class Consumer : public vrtc::RtpReceiverObserverInterface, public FrameH264SEITransformer::SEICallback {
 public:
  class PrivateListener {
   public:
    virtual void OnClose(Consumer* consumer) = 0;
    virtual nlohmann::json OnGetStats(Consumer* consumer) = 0;

   protected:
    virtual ~PrivateListener() = default;
  };

  // The three media notifications come on media threads.
  class Listener {
   public:
    virtual void OnTransportClose(Consumer* consumer) = 0;
    virtual void OnFirstPacketReceived(Consumer* /*consumer*/) {}
    virtual void OnFirstFrameDecoded(Consumer* /*consumer*/) {}
    virtual void OnSEIMessageReceived(Consumer* /*consumer*/, const std::string& /*message*/) {}

   protected:
    virtual ~Listener() = default;
  };

  Consumer(PrivateListener* privateListener, Listener* listener, const std::string& id, const std::string& streamId,
           const std::string& localId, const std::string& producerId, vrtc::RtpReceiverInterface* rtpReceiver,
           vrtc::MediaStreamTrackInterface* track, const nlohmann::json& rtpParameters,
           const nlohmann::json& appData);
  ~Consumer() override;
  Consumer(const Consumer&) = delete;
  Consumer& operator=(const Consumer&) = delete;

  const std::string& GetId() const;
  const std::string& GetLocalId() const;
  const std::string& GetProducerId() const;
  bool IsClosed() const;
  bool IsPaused() const;
  vrtc::RtpReceiverInterface* GetRtpReceiver() const;
  vrtc::MediaStreamTrackInterface* GetTrack() const;
  const nlohmann::json& GetRtpParameters() const;
  const nlohmann::json& GetAppData() const;

  void Close();
  void TransportClosed();
  void Pause();
  void Resume();
  nlohmann::json GetAudioLevel();

  // Receiver notifications.
  void OnFirstPacketReceived(rtcmedia::MediaType mediaType) override;
  void OnSeiMessage(const std::string& message) override;
  void NotifyFirstFrameDecoded();

 private:
  class PrivateObserver;

  void DetachObservers();

  PrivateListener* privateListener;
  Listener* listener;
  std::string id;
  std::string localId;
  std::string producerId;
  bool closed = false;
  rtc::scoped_refptr<vrtc::RtpReceiverInterface> rtpReceiver;
  rtc::scoped_refptr<vrtc::MediaStreamTrackInterface> track;
  nlohmann::json rtpParameters;
  bool paused = false;
  nlohmann::json appData;
  rtc::scoped_refptr<PrivateObserver> privateObserver;
};

class DataConsumer : public vrtc::DataChannelObserver {
 public:
  class PrivateListener {
   public:
    virtual void OnClose(DataConsumer* dataConsumer) = 0;

   protected:
    virtual ~PrivateListener() = default;
  };

  // Called on the data channel's thread.
  class Listener {
   public:
    virtual void OnConnecting(DataConsumer* /*dataConsumer*/) {}
    virtual void OnOpen(DataConsumer* /*dataConsumer*/) {}
    virtual void OnClosing(DataConsumer* /*dataConsumer*/) {}
    virtual void OnClose(DataConsumer* /*dataConsumer*/) {}
    virtual void OnMessage(DataConsumer* dataConsumer, const vrtc::DataBuffer& buffer) = 0;
    virtual void OnTransportClose(DataConsumer* dataConsumer) = 0;

   protected:
    virtual ~Listener() = default;
  };

  DataConsumer(Listener* listener, PrivateListener* privateListener, const std::string& id,
               const std::string& producerId, vrtc::DataChannelInterface* dataChannel,
               const nlohmann::json& sctpStreamParameters, const nlohmann::json& appData);
  ~DataConsumer() override;
  DataConsumer(const DataConsumer&) = delete;
  DataConsumer& operator=(const DataConsumer&) = delete;

  const std::string& GetId() const;
  const std::string& GetProducerId() const;
  std::string GetLabel() const;
  bool IsClosed() const;
  const nlohmann::json& GetSctpStreamParameters() const;
  const nlohmann::json& GetAppData() const;

  void Close();
  void TransportClosed();

  void OnStateChange() override;
  void OnMessage(const vrtc::DataBuffer& buffer) override;
  void OnBufferedAmountChange(uint64_t sentDataSize) override;

 private:
  Listener* listener;
  PrivateListener* privateListener;
  std::string id;
  std::string producerId;
  rtc::scoped_refptr<vrtc::DataChannelInterface> dataChannel;
  bool closed = false;
  bool observing = false;
  nlohmann::json sctpStreamParameters;
  nlohmann::json appData;
};

// Kept for the room state's records, which close what they hold; no
// operation of this layer creates one.
class DataProducer {
 public:
  class PrivateListener {
   public:
    virtual void OnClose(DataProducer* dataProducer) = 0;

   protected:
    virtual ~PrivateListener() = default;
  };

  class Listener {
   public:
    virtual void OnOpen(DataProducer* /*dataProducer*/) {}
    virtual void OnClose(DataProducer* /*dataProducer*/) {}
    virtual void OnBufferedAmountChange(DataProducer* /*dataProducer*/, uint64_t /*sentDataSize*/) {}
    virtual void OnTransportClose(DataProducer* dataProducer) = 0;

   protected:
    virtual ~Listener() = default;
  };

  DataProducer(PrivateListener* privateListener, Listener* listener, const std::string& id,
               vrtc::DataChannelInterface* dataChannel);
  DataProducer(const DataProducer&) = delete;
  DataProducer& operator=(const DataProducer&) = delete;

  const std::string& GetId() const;
  bool IsClosed() const;
  void Close();
  void TransportClosed();

 private:
  PrivateListener* privateListener;
  Listener* listener;
  std::string id;
  rtc::scoped_refptr<vrtc::DataChannelInterface> dataChannel;
  bool closed = false;
};

}  // namespace sfuclient

#endif  // VEXO_NATIVE_DEPS_LIBSFUCLIENT_INCLUDE_PRODUCER_H_
