// The media side of the stand-in room service: each transport a room client
// opens (its send and its receive transport) ends in one of the project's own
// peer connections, which does ICE, DTLS and SRTP with the client over
// 127.0.0.1; RTP and RTCP that arrive for a published stream go out on the
// transports of its subscribers, with the SSRC and payload type the consumer
// was given, as a selective forwarding unit does, naming the publishing
// peer in the first CSRC (receivers read the sender's peer id there: a
// receive stream without one is left out of the receiver's statistics).
// Nothing is decoded. Data goes to a subscriber's data consumer on the SCTP
// stream the consumer listens on (SendData), as the service's data
// producers would send it.
//
//   vexo_test::SfuMediaRelay relay;
//   auto factory = relay.WrapClientFactory(real_factory);  // the client joins with it
//   nlohmann::json description = relay.CreateTransport("send-alice-1");
//   ...                                   // the client's transport connects:
//   relay.Connect("send-alice-1", dtlsParameters);
//   relay.AddPublisher("send-alice-1", /*ssrc=*/1234, /*peer_id=*/7);
//   relay.AddRoute(1234, "recv-bob-2", /*consumer_ssrc=*/50010, /*payload_type=*/100);
//   relay.Poll();                          // from the service's pump, often
//
// The room service's protocol gives the server no ICE password of the
// client (the real service is an ICE-lite agent, which needs none); the
// project's ICE agent is a full one and checks the path itself, so the relay
// reads the client's ICE username and password from the client's own
// connection: clients join with a factory from WrapClientFactory, which
// keeps the connections it made until they are closed.
#ifndef TEST_VEXO_SERVICES_SFU_MEDIA_RELAY_H_
#define TEST_VEXO_SERVICES_SFU_MEDIA_RELAY_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/peer_connection_interface.h"
#include "api/scoped_refptr.h"
#include "test/pc/fake_peer_connection.h"

namespace vrtc {
namespace test {
class TestFactory;
}  // namespace test
}  // namespace vrtc

namespace vexo_test {

// A client's peer-connection factory as a room client gets it: every call
// goes to the real factory it wraps; the connections it makes are kept (until
// closed) for the relay to read their ICE credentials; and the client's
// signalling channel gets a peer-connection double of its own (the stand-in
// service answers signalling on the double).
class RelayClientFactory : public vrtc::PeerConnectionFactoryInterface {
 public:
  RelayClientFactory(rtc::scoped_refptr<vrtc::PeerConnectionFactoryInterface> real, rtc::Thread* signal_thread);

  // The double the client's signalling connection is made on.
  rtc::scoped_refptr<vrtc::test::FakePeerConnectionFactory> signal_factory() const { return signal_; }
  // The connections made so far and not yet seen closed.
  std::vector<rtc::scoped_refptr<vrtc::PeerConnectionInterface>> connections();

  void SetOptions(const Options& options) override;
  rtc::scoped_refptr<vrtc::PeerConnectionInterface> CreatePeerConnection(
      const vrtc::PeerConnectionInterface::RTCConfiguration& configuration,
      vrtc::PeerConnectionDependencies dependencies) override;
  rtc::scoped_refptr<vrtc::PeerConnectionInterface> CreatePeerConnection(
      const vrtc::PeerConnectionInterface::RTCConfiguration& configuration,
      std::unique_ptr<rtcmedia::PortAllocator> allocator,
      std::unique_ptr<rtc::RTCCertificateGeneratorInterface> cert_generator,
      vrtc::PeerConnectionObserver* observer) override;
  vrtc::RtpCapabilities GetRtpSenderCapabilities(rtcmedia::MediaType kind) const override;
  vrtc::RtpCapabilities GetRtpReceiverCapabilities(rtcmedia::MediaType kind) const override;
  rtc::scoped_refptr<vrtc::MediaStreamInterface> CreateLocalMediaStream(const std::string& stream_id) override;
  rtc::scoped_refptr<vrtc::AudioSourceInterface> CreateAudioSource(const rtcmedia::AudioOptions& options) override;
  rtc::scoped_refptr<vrtc::VideoTrackInterface> CreateVideoTrack(const std::string& track_id,
                                                                 vrtc::VideoTrackSourceInterface* source) override;
  rtc::scoped_refptr<vrtc::AudioTrackInterface> CreateAudioTrack(const std::string& track_id,
                                                                 vrtc::AudioSourceInterface* source) override;
  rtc::scoped_refptr<vrtc::AVSyncControllerInterface> CreateAVSync() override;
  rtc::scoped_refptr<vrtc::MultiStreamAdaptiveSubInterface> CreateMASManager() override;
  bool StartAecDump(FILE* file, int64_t max_size_bytes) override;
  void StopAecDump() override;
  vrtc::AudioProcessing* GetAudioProcessing() const override;
  vrtc::AudioDeviceModule* GetAudioDeviceModule() const override;
  void SetMASObserver(vrtc::MultiStreamAdaptiveSubObserver* observer) override;
  void OnUserPreferredLayersChanged(uint32_t ssrc, vrtc::MultiStreamInfo info) override;
  void OnUserPauseRemoteStream(uint32_t ssrc) override;
  void OnUserResumeRemoteStream(uint32_t ssrc) override;
  void OnVideoSsrc2StreamIdNotify(uint32_t ssrc, vrtc::MultiStreamInfo info, bool is_rtl) override;
  void OnUpdateViewPriority(const std::string& stream_id, int view_priority) override;
  void OnNotifyPeerPriority(uint32_t peer_id, int peer_priority, int downgrade_indication) override;
  int64_t GetWorkerThreadDispathcTime() override;
  int64_t GetNetworkThreadDispathcTime() override;

 protected:
  ~RelayClientFactory() override = default;

 private:
  void Keep(rtc::scoped_refptr<vrtc::PeerConnectionInterface> connection);

  const rtc::scoped_refptr<vrtc::PeerConnectionFactoryInterface> real_;
  const rtc::scoped_refptr<vrtc::test::FakePeerConnectionFactory> signal_;
  std::mutex mutex_;
  std::vector<rtc::scoped_refptr<vrtc::PeerConnectionInterface>> connections_;
};

class SfuMediaRelay {
 public:
  SfuMediaRelay();
  ~SfuMediaRelay();
  SfuMediaRelay(const SfuMediaRelay&) = delete;
  SfuMediaRelay& operator=(const SfuMediaRelay&) = delete;

  // The factory a client joins with; the relay keeps a reference for its
  // own life.
  rtc::scoped_refptr<RelayClientFactory> WrapClientFactory(
      rtc::scoped_refptr<vrtc::PeerConnectionFactoryInterface> real);
  // Whether `factory` is one WrapClientFactory made (its signalling factory
  // in `signal`).
  bool IsClientFactory(const vrtc::PeerConnectionFactoryInterface* factory,
                       rtc::scoped_refptr<vrtc::test::FakePeerConnectionFactory>* signal);

  // Opens the server end of transport `id`: {"id", "iceParameters",
  // "iceCandidates", "dtlsParameters", "sctpParameters"} as the room
  // service describes a transport; null when the connection could not be
  // made.
  nlohmann::json CreateTransport(const std::string& id);
  // The client's end of `id` connects with `dtls` ({"role",
  // "fingerprints"}); the relay finishes the server's side once it found
  // the client's connection (Poll).
  void Connect(const std::string& id, const nlohmann::json& dtls);
  // Closes the server end of `id` and every route from or to it.
  void CloseTransport(const std::string& id);
  // RTP of `ssrc` arrives on transport `id` from peer `peer_id` (non-zero;
  // forwarded packets carry it as their first CSRC).
  void AddPublisher(const std::string& id, uint32_t ssrc, uint32_t peer_id);
  // RTP of `publisher_ssrc` goes out on transport `to` as `ssrc` with
  // `payload_type`; the subscriber's RTCP about `ssrc` goes back to the
  // publisher about `publisher_ssrc`.
  void AddRoute(uint32_t publisher_ssrc, const std::string& to, uint32_t ssrc, int payload_type);
  void RemoveRoutesOf(uint32_t publisher_ssrc);
  // Sends `message` to transport `to` on SCTP stream `stream_id` (the
  // stream a data consumer of the client listens on), opening the server's
  // end of that stream (as `label`) on first use. False while the stream is
  // not open yet (the association comes up once the client made its data
  // section) or the message was refused: ask again.
  bool SendData(const std::string& to, int stream_id, const std::string& label, const std::string& message);

  // Finishes pending connections; call it often (the service's pump does).
  void Poll();

  // The ids of the open transports.
  std::vector<std::string> TransportIds() const;
  // Whether ICE and DTLS of `id` are up on the server's side.
  bool Connected(const std::string& id) const;
  // RTP packets forwarded to subscriber transport `id` so far.
  uint64_t ForwardedTo(const std::string& id) const;
  // Packets of `ssrc` received from its publisher.
  uint64_t ReceivedFrom(uint32_t ssrc) const;

 private:
  struct ServerTransport;
  struct Route {
    std::string to;
    uint32_t ssrc;
    int payload_type;
  };
  class Tap;
  // SCTP streams below this are the client's data consumers'; the server's
  // own placeholder channel sits above them.
  static constexpr int kPlaceholderStreamId = 1023;

  // Network thread.
  void OnRtp(uint32_t ssrc, const uint8_t* data, size_t size);
  void OnRtcpFromSubscriber(const std::string& id, rtc::CopyOnWriteBuffer* packet);
  void OnRtcpFromPublisher(const std::string& id, rtc::CopyOnWriteBuffer* packet);
  bool FinishConnect(ServerTransport* transport);
  void TapOnNetwork(ServerTransport* transport, uint32_t ssrc);
  bool IsPublisherTransport(const std::string& id) const;

  std::unique_ptr<vrtc::test::TestFactory> factory_;
  std::unique_ptr<rtc::Thread> signal_thread_;
  mutable std::mutex mutex_;
  std::map<std::string, std::unique_ptr<ServerTransport>> transports_;
  std::vector<rtc::scoped_refptr<RelayClientFactory>> clients_;
  std::map<uint32_t, std::string> publishers_;  // publisher SSRC -> transport
  std::map<uint32_t, uint32_t> publisher_peers_;  // publisher SSRC -> peer id
  std::map<uint32_t, std::vector<Route>> routes_;
  std::map<std::string, uint64_t> forwarded_;
  std::map<uint32_t, uint64_t> received_;
};

}  // namespace vexo_test

#endif  // TEST_VEXO_SERVICES_SFU_MEDIA_RELAY_H_
