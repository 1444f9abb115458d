// The client side of media-server transports, each driving one peer
// connection through its handler: a SendTransport publishes tracks
// (Produce), a RecvTransport receives tracks and data channels (Consume,
// ConsumeData) and a StreamTransport receives the tracks of one subscription
// whose SDP the server writes. The device creates them; the room client owns
// them, implements their listeners and calls them on its own thread.
//
//   std::unique_ptr<sfuclient::SendTransport> send(device.CreateSendTransport(
//       &roomClient, id, ice, candidates, dtls, srtp, sctp, &options, appData));
//   sfuclient::Producer* mic = send->Produce(&roomClient, track, nullptr, nullptr, &appData);
//   ...
//   send->Close();            // each live producer hears OnTransportClose once
//
// A transport refuses what it cannot do (closed, missing ids, bad kind,
// missing RTP parameters or answer, app data that is not an object): it
// writes the "[ERROR] Transport::<op>() | throwing <kind>: <reason>" line to
// the RTC log and returns null. Producers and consumers stay in the
// transport's maps until they close themselves; the transport never deletes
// them.
#ifndef VEXO_NATIVE_DEPS_LIBSFUCLIENT_INCLUDE_TRANSPORT_H_
#define VEXO_NATIVE_DEPS_LIBSFUCLIENT_INCLUDE_TRANSPORT_H_

#include <stdint.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "api/media_stream_interface.h"
#include "api/rtp_parameters.h"
#include "api/scoped_refptr.h"
#include "api/stats/rtc_stats_report.h"
#include "nlohmann/json.hpp"
#include "p2p/base/adapter_info.h"
#include "vexo_native/deps/libsfuclient/include/peer_connection.h"
#include "vexo_native/deps/libsfuclient/include/producer.h"
#include "vexo_native/deps/libsfuclient/src/handler.h"

namespace sfuclient {

class Transport : public Handler::PrivateListener {
 public:
  class Listener {
   public:
    // The local DTLS and SRTP parameters; true when the server transport was
    // connected.
    virtual bool OnConnect(Transport* transport, const nlohmann::json& dtlsParameters,
                           const nlohmann::json& srtpParameters) = 0;
    // The following come on the peer connection's threads.
    virtual void OnConnectionStateChange(Transport* transport, const std::string& connectionState) = 0;
    virtual void OnSelectAdapterChange(Transport* /*transport*/, rtc::AdapterInfo /*adapterInfo*/) {}
    virtual void OnAdapterInfo(Transport* /*transport*/, const std::vector<rtc::NetWorkInfo>& /*infos*/) {}
    virtual void OnMediaNetWorkChange(Transport* /*transport*/, bool /*available*/) {}

   protected:
    virtual ~Listener() = default;
  };

  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  const std::string& GetId() const;
  void SetId(const std::string& id);
  bool IsClosed() const;
  // The last ICE connection state the handler reported.
  int GetConnectionState() const;
  const nlohmann::json& GetAppData() const;
  // Null on a closed transport (refused).
  nlohmann::json GetStats();
  rtc::scoped_refptr<const vrtc::RTCStatsReport> GetStatsEx();
  void StartEventLogToFile(const std::string& path);
  void SetHandler(Handler* handler);

  virtual void Close();

  // Handler events.
  bool OnConnect(nlohmann::json& dtlsParameters, nlohmann::json& srtpParameters) override;
  void OnConnectionStateChange(vrtc::PeerConnectionInterface::IceConnectionState state) override;
  void OnSelectAdapterChange(rtc::AdapterInfo adapterInfo) override;
  void OnAdapterInfo(const std::vector<rtc::NetWorkInfo>& networkInfos) override;
  void OnMediaNetWorkChange(bool available) override;

 protected:
  Transport(Listener* listener, const std::string& id, const nlohmann::json* extendedRtpCapabilities,
            const nlohmann::json& appData);
  ~Transport() override;

  bool closed = false;
  const nlohmann::json* extendedRtpCapabilities;
  uint64_t maxSctpMessageSize = 0;
  bool hasSctpParameters = false;
  Listener* listener;
  std::string id;
  std::atomic<int> connectionState{0};
  Handler* handler = nullptr;
  nlohmann::json appData;
};

class SendTransport : public Transport, public Producer::PrivateListener, public DataProducer::PrivateListener {
 public:
  class Listener : public Transport::Listener {
   public:
    // The server's producer id; empty when the server refused.
    virtual std::string OnProduce(SendTransport* transport, const std::string& kind, nlohmann::json rtpParameters,
                                  const nlohmann::json& appData) = 0;
    virtual std::string OnProduceData(SendTransport* /*transport*/, const nlohmann::json& /*sctpStreamParameters*/,
                                      const std::string& /*label*/, const std::string& /*protocol*/,
                                      const nlohmann::json& /*appData*/) {
      return "";
    }
  };

  SendTransport(Listener* listener, const std::string& id, const nlohmann::json& iceParameters,
                const nlohmann::json& iceCandidates, const nlohmann::json& dtlsParameters,
                const nlohmann::json& srtpParameters, const nlohmann::json& sctpParameters,
                const PeerConnection::Options* peerConnectionOptions, const nlohmann::json* extendedRtpCapabilities,
                const std::map<std::string, bool>* canProduceByKind, const nlohmann::json& appData);
  SendTransport(Listener* listener, const PeerConnection::Options* peerConnectionOptions,
                const nlohmann::json* extendedRtpCapabilities, const std::map<std::string, bool>* canProduceByKind,
                const nlohmann::json& appData);
  ~SendTransport() override;

  // The new producer, or null (refused, ended track, transport not ready,
  // no producer id from the server).
  Producer* Produce(Producer::Listener* producerListener, vrtc::MediaStreamTrackInterface* track,
                    const std::vector<vrtc::RtpEncodingParameters>* encodings, const nlohmann::json* codecOptions,
                    const nlohmann::json* appData);
  void NotifyRoomUserChange(uint64_t userCount);
  size_t ProducerCount() const { return producers.size(); }

  void Close() override;

  // Producer events.
  void OnClose(Producer* producer) override;
  void OnClose(DataProducer* dataProducer) override;
  void OnReplaceTrack(Producer* producer, vrtc::MediaStreamTrackInterface* track) override;
  void OnSetMaxSpatialLayer(Producer* producer, uint8_t spatialLayer) override;
  nlohmann::json OnGetStats(Producer* producer) override;
  void OnUpdateTemporalLayersNumber(Producer* producer, int layers) override;

 private:
  Listener* sendListener;
  std::unordered_map<std::string, Producer*> producers;
  std::unordered_map<std::string, DataProducer*> dataProducers;
  const std::map<std::string, bool>* canProduceByKind;
  std::unique_ptr<SendHandler> sendHandler;
};

class RecvTransport : public Transport, public Consumer::PrivateListener, public DataConsumer::PrivateListener {
 public:
  RecvTransport(Transport::Listener* listener, const std::string& id, const nlohmann::json& iceParameters,
                const nlohmann::json& iceCandidates, const nlohmann::json& dtlsParameters,
                const nlohmann::json& srtpParameters, const nlohmann::json& sctpParameters,
                const PeerConnection::Options* peerConnectionOptions, const nlohmann::json* extendedRtpCapabilities,
                const nlohmann::json& appData);
  // Made before the server transport exists: the local DTLS and SRTP
  // parameters are ready at once; SetRemoteParameters gives the server side.
  RecvTransport(Transport::Listener* listener, const PeerConnection::Options* peerConnectionOptions,
                const nlohmann::json* extendedRtpCapabilities, const nlohmann::json& appData);
  ~RecvTransport() override;

  const nlohmann::json& GetLocalDtlsParameters() const { return localDtlsParameters; }
  const nlohmann::json& GetLocalSrtpParameters() const { return localSrtpParameters; }
  // The server transport of a transport made without one: its id and
  // parameters ("qzSctp": 1 in the SCTP parameters switches the data
  // channels to the system's SCTP variant).
  void SetRemoteParameters(const std::string& id, const nlohmann::json& iceParameters,
                           const nlohmann::json& iceCandidates, const nlohmann::json& dtlsParameters,
                           const nlohmann::json& srtpParameters, const nlohmann::json& sctpParameters);

  Consumer* Consume(Consumer::Listener* consumerListener, const std::string& id, const std::string& streamId,
                    const std::string& producerId, const std::string& kind, const nlohmann::json* rtpParameters,
                    const nlohmann::json* appData);
  DataConsumer* ConsumeData(DataConsumer::Listener* dataConsumerListener, const std::string& id,
                            const std::string& producerId, const std::string& label, const std::string& protocol,
                            const nlohmann::json& appData);
  size_t ConsumerCount() const { return consumers.size(); }
  size_t DataConsumerCount() const { return dataConsumers.size(); }

  void Close() override;

  void OnClose(Consumer* consumer) override;
  void OnClose(DataConsumer* dataConsumer) override;
  nlohmann::json OnGetStats(Consumer* consumer) override;

 private:
  std::unordered_map<std::string, Consumer*> consumers;
  std::unordered_map<std::string, DataConsumer*> dataConsumers;
  std::unique_ptr<RecvHandler> recvHandler;
  nlohmann::json localDtlsParameters;
  nlohmann::json localSrtpParameters;
};

class StreamTransport : public Transport, public Consumer::PrivateListener {
 public:
  StreamTransport(const std::string& transportId, Transport::Listener* listener,
                  const PeerConnection::Options* peerConnectionOptions, const nlohmann::json* extendedRtpCapabilities,
                  const nlohmann::json& appData);
  ~StreamTransport() override;

  const std::string& GetTransportId() const { return transportId; }
  const nlohmann::json& GetLocalDtlsParameters() const { return localDtlsParameters; }
  const nlohmann::json& GetLocalSrtpParameters() const { return localSrtpParameters; }
  bool IsConnected() const;

  Consumer* Consume(Consumer::Listener* consumerListener, const std::string& id, const std::string& producerId,
                    const std::string& streamId, const std::string& kind, const std::string& answer,
                    const nlohmann::json& appData);
  size_t ConsumerCount() const { return consumers.size(); }

  void Close() override;

  void OnClose(Consumer* consumer) override;
  nlohmann::json OnGetStats(Consumer* consumer) override;

 private:
  std::unordered_map<std::string, Consumer*> consumers;
  // A copy with the stream connection kind, so the caller's options stay
  // as they were.
  PeerConnection::Options options;
  std::unique_ptr<StreamHandler> streamHandler;
  nlohmann::json localDtlsParameters;
  nlohmann::json localSrtpParameters;
  std::string transportId;
};

// Whether a video consumer of `streamId` is a screen share: the fourth of
// its dot-separated parts is "3".
bool IsScreenStreamId(const std::string& kind, const std::string& streamId);

}  // namespace sfuclient

#endif  // VEXO_NATIVE_DEPS_LIBSFUCLIENT_INCLUDE_TRANSPORT_H_
