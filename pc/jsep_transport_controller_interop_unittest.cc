// Two transport controllers in one process over real ICE on 127.0.0.1, fed an
// audio+video+data BUNDLE offer and answer made by the offer/answer factory
// and passed through the SDP writer and reader: QZSctp data flows both ways
// over DTLS and, in the SDES variant ("SRTP/SCTP", no certificate), over the
// crypto transport. tshark decodes what went over the sockets: STUN with
// integrity and a good CRC-32 in both variants, a DTLS handshake offering
// use_srtp only in the DTLS one. Then the libnice child peer is the far ICE
// agent of an SDES section and the aggregate states follow its checks.
#include <stdlib.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media/sctp/qzsctp_transport.h"
#include "p2p/base/basic_packet_socket_factory.h"
#include "p2p/base/fake_ports_for_testing.h"
#include "p2p/base/nice_peer_for_testing.h"
#include "p2p/base/stun_pcap_for_testing.h"
#include "p2p/base/transport_description_factory.h"
#include "pc/jsep_session_description.h"
#include "pc/jsep_transport_controller.h"
#include "pc/media_session.h"
#include "pc/sdp_serializer.h"
#include "rtc_base/async_packet_socket.h"
#include "rtc_base/network.h"
#include "rtc_base/rtc_certificate.h"
#include "rtc_base/ssl_identity.h"
#include "rtc_base/thread.h"
#include "rtc_base/unique_id_generator.h"
#include "test/child_process.h"
#include "test/pcap_tshark.h"
#include "test/temp_dir.h"
#include "test/wait_until.h"
#include "test/tool_check.h"

namespace vrtc {
namespace {

using PC = PeerConnectionInterface;
using rtcmedia::SetupRole;

// A UDP socket that keeps a copy of every datagram it sends.
class RecordingUdpSocket : public rtc::AsyncPacketSocket {
 public:
  // Takes ownership of `inner` through `inner_` and borrows `log`, which one factory shares among
  // all the sockets it makes, so a single vector ends up holding every datagram sent in send
  // order.
  RecordingUdpSocket(rtc::AsyncPacketSocket* inner, std::vector<std::string>* log)
      : inner_(inner), log_(log) {
    // The inner socket's read, sent and ready-to-send signals are re-raised with this wrapper as
    // their source, so whoever listens on the wrapper sees the same events as on the inner socket.
    inner_->SignalReadPacket.connect(this, &RecordingUdpSocket::OnRead);
    inner_->SignalSentPacket.connect(this, &RecordingUdpSocket::OnSent);
    inner_->SignalReadyToSend.connect(this, &RecordingUdpSocket::OnReadyToSend);
  }
  rtc::SocketAddress GetLocalAddress() const override { return inner_->GetLocalAddress(); }
  rtc::SocketAddress GetRemoteAddress() const override { return inner_->GetRemoteAddress(); }
  int Send(const void* data, size_t size, const rtc::PacketOptions& options) override {
    // The copy is taken before the inner send, so a datagram is logged even when the send itself
    // fails.
    log_->emplace_back(static_cast<const char*>(data), size);
    return inner_->Send(data, size, options);
  }
  int SendTo(const void* data, size_t size, const rtc::SocketAddress& address,
             const rtc::PacketOptions& options) override {
    // Addressed sends, which ICE checks and data packets use on UDP, are logged the same way as
    // connected sends.
    log_->emplace_back(static_cast<const char*>(data), size);
    return inner_->SendTo(data, size, address, options);
  }
  int Close() override { return inner_->Close(); }
  State GetState() const override { return inner_->GetState(); }
  int GetOption(rtc::Socket::Option option, int* value) override {
    return inner_->GetOption(option, value);
  }
  int SetOption(rtc::Socket::Option option, int value) override {
    return inner_->SetOption(option, value);
  }
  int GetError() const override { return inner_->GetError(); }
  void SetError(int error) override { inner_->SetError(error); }

 private:
  // Repeats a read from the inner socket with this wrapper as its source, leaving the data, sender
  // and timestamp unchanged.
  void OnRead(rtc::AsyncPacketSocket*, const char* data, size_t size,
              const rtc::SocketAddress& from, const int64_t& time_us) {
    SignalReadPacket(this, data, size, from, time_us);
  }
  void OnSent(rtc::AsyncPacketSocket*, const rtc::SentPacket& sent) {
    SignalSentPacket(this, sent);
  }
  void OnReadyToSend(rtc::AsyncPacketSocket*) { SignalReadyToSend(this); }

  std::unique_ptr<rtc::AsyncPacketSocket> inner_;
  std::vector<std::string>* const log_;
};

// Hands out recording UDP sockets and no TCP sockets, so every candidate gathered through it is
// UDP and every packet sent lands in `sent`.
class RecordingSocketFactory : public rtc::PacketSocketFactory {
 public:
  explicit RecordingSocketFactory(rtc::Thread* thread) : base_(thread) {}
  rtc::AsyncPacketSocket* CreateUdpSocket(const rtc::SocketAddress& local, uint16_t min_port,
                                          uint16_t max_port) override {
    rtc::AsyncPacketSocket* inner = base_.CreateUdpSocket(local, min_port, max_port);
    // A null socket from the base factory stays null rather than being wrapped.
    return inner == nullptr ? nullptr : new RecordingUdpSocket(inner, &sent);
  }
  rtc::AsyncPacketSocket* CreateServerTcpSocket(const rtc::SocketAddress&, uint16_t, uint16_t,
                                                int) override {
    // Without TCP sockets no TCP candidates or server ports come into being; both TCP factories
    // return null.
    return nullptr;
  }
  rtc::AsyncPacketSocket* CreateClientTcpSocket(const rtc::SocketAddress&,
                                                const rtc::SocketAddress&, const rtc::ProxyInfo&,
                                                const std::string&,
                                                const rtc::TcpSocketOptions&) override {
    return nullptr;
  }
  // Name resolution goes straight to the base factory and is not recorded.
  rtc::AsyncResolverInterface* CreateAsyncResolver() override {
    return base_.CreateAsyncResolver();
  }

  // Every datagram sent by any socket from this factory, across all the transports of one side.
  std::vector<std::string> sent;

 private:
  rtc::BasicPacketSocketFactory base_;
};

// Ignores both flags and always makes a QZSctp transport on the calling thread, over whichever
// packet transport the controller passes in.
class QzSctpFactory : public rtcmedia::SctpTransportInternalFactory {
 public:
  std::unique_ptr<rtcmedia::SctpTransportInternal> CreateSctpTransport(
      rtc::PacketTransportInternal* below, bool, bool) override {
    return std::make_unique<rtcmedia::QzSctpTransport>(rtc::Thread::Current(), below);
  }
};

class MessageSink : public DataChannelSink {
 public:
  // Stores each message as a string made from the payload bytes; the stream id and message type
  // are ignored.
  void OnDataReceived(int, DataMessageType, const rtc::CopyOnWriteBuffer& buffer) override {
    received.emplace_back(buffer.cdata<char>(), buffer.size());
  }
  void OnChannelClosing(int) override {}
  void OnChannelClosed(int) override {}
  // Raised by the data channel transport once it can send; the tests wait on this before sending
  // anything.
  void OnReadyToSend() override { ready = true; }
  bool ready = false;
  std::vector<std::string> received;
};

// The offer/answer factory gets one audio codec (opus, payload type 111, 48 kHz, two channels) and
// one video codec (VP8, payload type 100), which is just enough for both media sections to
// negotiate.
rtcmedia::MediaCapabilities Capabilities() {
  rtcmedia::MediaCapabilities caps;
  caps.audio_send_codecs = {rtcmedia::AudioCodec(111, "opus", 48000, 0, 2)};
  caps.audio_recv_codecs = caps.audio_send_codecs;
  caps.video_codecs = {rtcmedia::VideoCodec(100, "VP8")};
  return caps;
}

// One side: its sockets, allocator, offer/answer factory and controller.
struct Side : public sigslot::has_slots<> {
  // With `dtls` the side makes an ECDSA certificate, gives it to the transport-description factory
  // and turns security on there; without it the offer/answer factory requires SDES instead, and
  // the controller gets no certificate.
  Side(rtc::Thread* thread, rtc::Network* network, bool dtls)
      : sockets(thread), allocator(&sockets, network, rtc::MonotonicClock::System()) {
    if (dtls) {
      certificate = rtc::RTCCertificate::Create(rtc::SSLIdentity::Create("side",
                                                                         rtc::KeyParams::ECDSA()));
      transport_descriptions.set_certificate(certificate);
      transport_descriptions.set_secure(rtcmedia::SEC_ENABLED);
    }
    offers = std::make_unique<rtcmedia::OfferAnswerFactory>(Capabilities(),
                                                            &transport_descriptions, &ssrcs);
    if (!dtls) offers->set_secure(rtcmedia::SEC_REQUIRED);
    JsepTransportController::Settings settings;
    // Max-bundle together with required RTCP mux leaves one transport with one component for all
    // three sections.
    settings.bundle_policy = PC::kBundlePolicyMaxBundle;
    settings.rtcp_mux_policy = PC::kRtcpMuxPolicyRequire;
    settings.sctp_factory = &sctp;
    // The controller needs an RTCP handler; this one drops every packet because the tests send no
    // RTP.
    settings.rtcp_packet_handler = [](const rtc::CopyOnWriteBuffer&, int64_t) {};
    controller = std::make_unique<JsepTransportController>(thread, thread, &allocator, nullptr,
                                                           settings);
    // The certificate has to be set before any description is applied, because the controller
    // holds one certificate for all DTLS transports.
    if (certificate) controller->SetLocalCertificate(certificate);
    controller->SignalAggregateIceState.connect(this, &Side::OnIce);
    controller->SignalAggregateConnectionState.connect(this, &Side::OnConnection);
    controller->SignalGatheredCandidates.connect(this, &Side::OnCandidates);
  }
  void OnIce(rtcmedia::IceConnectionState state) { ice = state; }
  void OnConnection(PC::PeerConnectionState state) { connection = state; }
  // Trickles each batch of gathered candidates straight into the peer's controller under the same
  // transport name; candidates gathered before `peer` is set are dropped.
  void OnCandidates(const std::string& name, const std::vector<rtcmedia::Candidate>& candidates) {
    if (peer == nullptr) return;
    EXPECT_TRUE(peer->controller->AddRemoteCandidates(name, candidates).ok());
  }

  // Both sides use the same options: BUNDLE enabled, an SCTP data section using QZSctp, and three
  // send-receive sections with MIDs "0", "1" and "2", so the answer accepts all three.
  rtcmedia::OfferAnswerOptions Options() const {
    rtcmedia::OfferAnswerOptions options;
    options.bundle_enabled = true;
    options.data_channel_kind = rtcmedia::DCT_SRTP_SCTP;
    options.use_qzsctp = true;
    options.section_options = {
        {rtcmedia::MEDIA_TYPE_AUDIO, "0", RtpTransceiverDirection::kSendRecv},
        {rtcmedia::MEDIA_TYPE_VIDEO, "1", RtpTransceiverDirection::kSendRecv},
        {rtcmedia::MEDIA_TYPE_DATA, "2", RtpTransceiverDirection::kSendRecv}};
    return options;
  }

  RecordingSocketFactory sockets;
  rtcmedia::LoopbackAllocator allocator;
  QzSctpFactory sctp;
  rtc::scoped_refptr<rtc::RTCCertificate> certificate;
  rtcmedia::TransportDescriptionFactory transport_descriptions;
  rtc::UniqueRandomIdGenerator ssrcs;
  std::unique_ptr<rtcmedia::OfferAnswerFactory> offers;
  std::unique_ptr<JsepTransportController> controller;
  Side* peer = nullptr;
  rtcmedia::IceConnectionState ice = rtcmedia::kIceConnectionConnecting;
  PC::PeerConnectionState connection = PC::PeerConnectionState::kNew;
  MessageSink sink;
};

// What the far side reads: the description written as SDP and read back.
std::unique_ptr<JsepSessionDescription> OverTheWire(const JsepSessionDescription& written,
                                                    SdpType type, std::string* sdp) {
  *sdp = SessionDescriptionToSdp(written);
  // The SDP text is passed back through `sdp` so the caller can search it, and the parse result is
  // checked here so a reader error shows up next to its message.
  auto read = std::make_unique<JsepSessionDescription>(type);
  SdpReadError error;
  EXPECT_TRUE(SdpToSessionDescription(*sdp, read.get(), &error)) << error.description;
  return read;
}

// The bool parameter picks DTLS (true) or SDES (false) keying for `BundledDataFlowsBothWays`; the
// libnice test is a plain fixture test and never reads it.
class JsepTransportControllerLoopbackTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    // Wrapping the test thread makes it both the signalling and the network thread for every
    // controller, so all work runs only while `Pump` dispatches messages.
    thread_ = rtc::Thread::CreateWithSocketServer();
    thread_->WrapCurrent();
    network_ = std::make_unique<rtc::Network>("lo", "loopback", rtc::IPAddress(0x7F000000), 8,
                                              rtc::IPAddress(0x7F000001),
                                              rtc::ADAPTER_TYPE_LOOPBACK);
    network_->AddIP(rtc::IPAddress(0x7F000001));
  }
  void TearDown() override {
    // The sides go first, while the wrapped thread still exists, then queued messages are drained
    // and cleared before the thread is unwrapped.
    a_.reset();
    b_.reset();
    if (thread_ != nullptr) {
      Pump();
      thread_->Clear(nullptr);
      thread_->UnwrapCurrent();
    }
  }
  // Dispatches messages until none arrives within 5 ms, so a single call also runs timers that
  // fall due during that time.
  void Pump() {
    rtc::Message msg;
    while (thread_->Get(&msg, 5)) thread_->Dispatch(&msg);
  }
  bool dtls() const { return GetParam(); }

  test::TempDir dir_;
  std::unique_ptr<rtc::Thread> thread_;
  std::unique_ptr<rtc::Network> network_;
  std::unique_ptr<Side> a_;
  std::unique_ptr<Side> b_;
};

TEST_P(JsepTransportControllerLoopbackTest, BundledDataFlowsBothWays) {
  // Both sides share one thread and one network, and each one's gathered candidates flow straight
  // to the other through `peer`.
  a_ = std::make_unique<Side>(thread_.get(), network_.get(), dtls());
  b_ = std::make_unique<Side>(thread_.get(), network_.get(), dtls());
  a_->peer = b_.get();
  b_->peer = a_.get();

  JsepSessionDescription offer(SdpType::kOffer);
  // The offer keeps the factory's description in `offer`, while `offer_read` holds what survived a
  // trip through SDP; `b_` only ever sees the parsed copy.
  ASSERT_TRUE(offer.TakeDescription(a_->offers->CreateOffer(a_->Options(), nullptr), "1", "1"));
  std::string offer_sdp;
  std::unique_ptr<JsepSessionDescription> offer_read =
      OverTheWire(offer, SdpType::kOffer, &offer_sdp);
  // All three MIDs have to appear in one BUNDLE group for the single-transport checks below to
  // hold.
  EXPECT_NE(std::string::npos, offer_sdp.find("a=group:BUNDLE 0 1 2")) << offer_sdp;
  EXPECT_NE(std::string::npos, offer_sdp.find(dtls() ? "UDP/DTLS/SCTP" : "SRTP/SCTP"))
      << offer_sdp;
  // Each variant has to carry its own keying lines and none of the other's: crypto lines for SDES,
  // fingerprints for DTLS.
  EXPECT_EQ(!dtls(), offer_sdp.find("a=crypto:") != std::string::npos) << offer_sdp;
  EXPECT_EQ(dtls(), offer_sdp.find("a=fingerprint:") != std::string::npos) << offer_sdp;

  JsepSessionDescription answer(SdpType::kAnswer);
  ASSERT_TRUE(answer.TakeDescription(
      b_->offers->CreateAnswer(offer_read->description(), b_->Options(), nullptr), "2", "1"));
  std::string answer_sdp;
  std::unique_ptr<JsepSessionDescription> answer_read =
      OverTheWire(answer, SdpType::kAnswer, &answer_sdp);

  // The offerer applies its local offer and the answerer its remote one before the answer is
  // applied on either side; the controller borrows these descriptions, and all four objects live
  // until the test ends.
  RTCError error = a_->controller->SetLocalDescription(SdpType::kOffer, offer.description());
  ASSERT_TRUE(error.ok()) << error.message();
  error = b_->controller->SetRemoteDescription(SdpType::kOffer, offer_read->description(), false);
  ASSERT_TRUE(error.ok()) << error.message();
  error = b_->controller->SetLocalDescription(SdpType::kAnswer, answer.description());
  ASSERT_TRUE(error.ok()) << error.message();
  error = a_->controller->SetRemoteDescription(SdpType::kAnswer, answer_read->description(), false);
  ASSERT_TRUE(error.ok()) << error.message();

  // One transport carries all three sections on each side.
  for (Side* side : {a_.get(), b_.get()}) {
    // With the whole BUNDLE applied, only the tag section "0" names a transport, and the data
    // section "2" resolves to that same RTP transport.
    EXPECT_EQ((std::vector<std::string>{"0"}), side->controller->transport_names());
    EXPECT_EQ(side->controller->RtpTransportForMid("0"), side->controller->RtpTransportForMid("2"));
    rtcmedia::JsepTransport* transport = side->controller->JsepTransportForMid("2");
    ASSERT_NE(nullptr, transport);
    // A crypto transport and an SDES transport exist only in the SDES run; with DTLS both must be
    // null.
    EXPECT_EQ(!dtls(), transport->crypto_transport() != nullptr);
    EXPECT_EQ(!dtls(), transport->sdes_transport() != nullptr);
  }
  // Whenever a DTLS role is reported, the offerer must be the DTLS server; when none is reported,
  // `value_or` lets the check pass.
  EXPECT_EQ(rtc::SSL_SERVER, a_->controller->GetDtlsRole("0").value_or(rtc::SSL_SERVER));

  a_->controller->MaybeStartGathering();
  b_->controller->MaybeStartGathering();
  // Waits until both legacy ICE states have left connecting; after that only failure is ruled out,
  // so connected and completed both pass.
  ASSERT_TRUE(test::PumpUntil(
      [&] {
        return a_->ice != rtcmedia::kIceConnectionConnecting &&
               b_->ice != rtcmedia::kIceConnectionConnecting;
      },
      [&] { Pump(); }, test::kLongWaitMs));
  EXPECT_NE(rtcmedia::kIceConnectionFailed, a_->ice);
  // Only the DTLS run also waits for both combined connection states to reach connected before
  // SCTP starts.
  if (dtls()) {
    ASSERT_TRUE(test::PumpUntil(
        [&] {
          return a_->connection == PC::PeerConnectionState::kConnected &&
                 b_->connection == PC::PeerConnectionState::kConnected;
        },
        [&] { Pump(); }, test::kLongWaitMs));
  }

  for (Side* side : {a_.get(), b_.get()}) {
    // Both sides start SCTP with the same arguments before looking up the data channel transport,
    // which must then exist for the data section.
    side->controller->SctpTransportForMid("2")->Start(5000, 5000, 262144);
    DataChannelTransportInterface* data = side->controller->DataChannelTransportForMid("2");
    ASSERT_NE(nullptr, data);
    data->SetSink(&side->sink);
    // Both sides open stream 1, so data sent on id 1 from either end arrives at the other end's
    // sink.
    ASSERT_TRUE(data->OpenDataStream(1).ok());
  }
  ASSERT_TRUE(test::PumpUntil([&] { return a_->sink.ready && b_->sink.ready; }, [&] { Pump(); },
                              test::kLongWaitMs));
  // Ordered text messages; each payload is six bytes, matching the length passed with the string.
  SendDataParams params;
  params.type = DataMessageType::kText;
  params.ordered = true;
  ASSERT_TRUE(a_->controller->DataChannelTransportForMid("2")
                  ->SendData(1, params, rtc::CopyOnWriteBuffer("from a", 6))
                  .ok());
  ASSERT_TRUE(b_->controller->DataChannelTransportForMid("2")
                  ->SendData(1, params, rtc::CopyOnWriteBuffer("from b", 6))
                  .ok());
  ASSERT_TRUE(test::PumpUntil(
      [&] { return !a_->sink.received.empty() && !b_->sink.received.empty(); }, [&] { Pump(); },
      test::kLongWaitMs));
  // Each side gets exactly what the other sent, and it arrives first in its sink.
  EXPECT_EQ("from b", a_->sink.received[0]);
  EXPECT_EQ("from a", b_->sink.received[0]);

  // What went over the sockets.
  std::vector<std::string> stun_requests;
  std::vector<std::string> dtls_records;
  size_t crypto_packets = 0;
  // A fixed eight-byte sequence, compared at offset 4 of each datagram, is what this test counts
  // as a crypto-transport packet.
  static const char kCryptoMarker[] = "\x87\x65\x43\x21\x12\x34\x56\x78";
  for (Side* side : {a_.get(), b_.get()}) {
    for (const std::string& datagram : side->sockets.sent) {
      // Sorting uses the first byte: a STUN binding request starts with bytes 0 and 1 and has a
      // 20-byte header, while a DTLS record starts with a content type from 20 to 63.
      const uint8_t first = static_cast<uint8_t>(datagram[0]);
      if (datagram.size() > 12 && datagram.compare(4, 8, kCryptoMarker, 8) == 0) ++crypto_packets;
      if (datagram.size() >= 20 && first == 0 && datagram[1] == 1) stun_requests.push_back(datagram);
      if (first >= 20 && first <= 63) dtls_records.push_back(datagram);
    }
  }
  ASSERT_FALSE(stun_requests.empty());
  // DTLS records must show up exactly in the DTLS run.
  EXPECT_EQ(dtls(), !dtls_records.empty());
  // SDES: the data went as crypto-transport packets; DTLS: as DTLS records.
  EXPECT_EQ(!dtls(), crypto_packets > 0);
  std::string why_not;
  // The STUN requests go to tshark together; an empty result that comes with a reason skips the
  // test, because the tool is missing.
  const std::vector<rtcmedia::TsharkStunFrame> stun =
      rtcmedia::DecodeStunWithTshark(stun_requests, dir_.path(), &why_not);
  if (stun.empty() && !why_not.empty()) NORVANE_SKIP_WITHOUT_TOOL(why_not);
  ASSERT_EQ(stun_requests.size(), stun.size());
  for (const rtcmedia::TsharkStunFrame& frame : stun) {
    // Each request must decode as a binding request with a valid fingerprint CRC, and its 40 hex
    // digits of integrity (20 bytes, an HMAC-SHA1) show the ICE password was used.
    EXPECT_EQ("0x0001", frame.type);
    EXPECT_EQ("1", frame.crc32_status);
    EXPECT_EQ(40u, frame.hmac.size()) << frame.hmac;
  }
  // The SDES run ends here because it has no DTLS handshake to decode.
  if (!dtls()) return;
  const std::string tshark = test::FindTool("tshark");
  ASSERT_FALSE(tshark.empty());
  // The DTLS records are written as UDP packets into one capture, and the decode-as rule makes
  // tshark read port 40002, one of the two ports given, as DTLS.
  const std::string pcap =
      dir_.WriteFile("dtls.pcap", test::MakeUdpPcap(dtls_records, 40000, 40002));
  const std::vector<test::TsharkFrame> frames = test::DecodeWithTshark(
      tshark, pcap, "udp.port==40002,dtls",
      {"dtls.handshake.type", "dtls.handshake.extension.type"});
  bool client_hello_with_use_srtp = false;
  bool server_hello = false;
  for (const test::TsharkFrame& frame : frames) {
    // Handshake type 2 is a ServerHello; type 1 is a ClientHello, and its extension 14 is
    // use_srtp.
    for (const std::string& type : frame.Values("dtls.handshake.type")) {
      if (type == "2") server_hello = true;
      if (type == "1") {
        for (const std::string& extension : frame.Values("dtls.handshake.extension.type"))
          client_hello_with_use_srtp = client_hello_with_use_srtp || extension == "14";
      }
    }
  }
  EXPECT_TRUE(client_hello_with_use_srtp);
  EXPECT_TRUE(server_hello);
}

// The libnice agent as the far ICE agent of one SDES section: this side
// offers (and controls), libnice answers; the aggregate ICE states follow
// its connectivity checks.
TEST_F(JsepTransportControllerLoopbackTest, AggregatesFollowALibnicePeer) {
  std::string why;
  // The test is skipped when the libnice peer cannot be built here; a failed build after that
  // counts as a failure.
  if (!rtcmedia::NicePeerAvailable(&why)) NORVANE_SKIP_WITHOUT_TOOL(why);
  std::string binary;
  ASSERT_TRUE(rtcmedia::BuildNicePeer(dir_.path(), &binary, &why)) << why;

  // One controller with default settings, no certificate and no SCTP factory, so the SDES audio
  // section gets ICE and a crypto transport but no DTLS or SCTP.
  RecordingSocketFactory sockets(thread_.get());
  rtcmedia::LoopbackAllocator allocator(&sockets, network_.get(), rtc::MonotonicClock::System());
  JsepTransportController::Settings settings;
  settings.rtcp_packet_handler = [](const rtc::CopyOnWriteBuffer&, int64_t) {};
  JsepTransportController controller(thread_.get(), thread_.get(), &allocator, nullptr,
                                     settings);
  // Records every aggregate ICE state in the order raised, plus every candidate gathered, so the
  // test can check both the first state and the last one.
  struct Watcher : public sigslot::has_slots<> {
    void OnStandard(PC::IceConnectionState state) { standard.push_back(state); }
    void OnLegacy(rtcmedia::IceConnectionState state) { legacy.push_back(state); }
    void OnCandidates(const std::string&, const std::vector<rtcmedia::Candidate>& candidates) {
      for (const auto& c : candidates) ours.push_back(c);
    }
    std::vector<PC::IceConnectionState> standard;
    std::vector<rtcmedia::IceConnectionState> legacy;
    std::vector<rtcmedia::Candidate> ours;
  } watcher;
  controller.SignalAggregateStandardIceState.connect(&watcher, &Watcher::OnStandard);
  controller.SignalAggregateIceState.connect(&watcher, &Watcher::OnLegacy);
  controller.SignalGatheredCandidates.connect(&watcher, &Watcher::OnCandidates);

  // Builds one audio section, "audio", with RTCP mux, RTP/SAVPF and a single crypto attribute,
  // plus matching transport info carrying the given ICE credentials and setup role; both the offer
  // and the answer come from it.
  auto section = [](const std::string& ufrag, const std::string& pwd, SetupRole role) {
    auto description = std::make_unique<rtcmedia::SessionDescription>();
    auto audio = std::make_unique<rtcmedia::AudioContentDescription>();
    audio->SetRtcpMux(true);
    audio->SetProtocol("RTP/SAVPF");
    audio->AppendCrypto(rtcmedia::CryptoAttribute(
        1, "AES_CM_128_HMAC_SHA1_80", "inline:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd", ""));
    description->AppendSection("audio", rtcmedia::ContentProtocol::kRtp, std::move(audio));
    description->AppendTransportInfo(rtcmedia::TransportInfo(
        "audio", rtcmedia::TransportDescription({}, ufrag, pwd, rtcmedia::ICEMODE_FULL, role,
                                                nullptr, {})));
    return description;
  };
  const std::string our_ufrag = "OuRs";
  const std::string our_pwd = "our-ice-password-0123456";
  auto offer = section(our_ufrag, our_pwd, rtcmedia::CONNECTIONROLE_ACTPASS);
  // Applying the local offer first makes this controller the initial offerer, which the later
  // check expects to leave it controlling.
  ASSERT_TRUE(controller.SetLocalDescription(SdpType::kOffer, offer.get()).ok());
  controller.MaybeStartGathering();
  // Waits for the first gathered candidate, because its port and priority go on the child's
  // command line.
  ASSERT_TRUE(test::PumpUntil([&] { return !watcher.ours.empty(); }, [&] { Pump(); },
                              test::kLongWaitMs));
  const rtcmedia::Candidate& ours = watcher.ours.front();

  // The child gets our ICE credentials and the address details of our first candidate, and writes
  // its output to nice.log in the temporary directory.
  test::ChildProcess nice(dir_.path() + "/nice.log",
                          {binary, "0", our_ufrag, our_pwd, std::to_string(ours.address().port()),
                           std::to_string(ours.priority())});
  ASSERT_TRUE(nice.started());
  // The child prints its own credentials on a line beginning "CRED "; the test waits for that line
  // and parses it.
  ASSERT_TRUE(test::WaitUntil([&] { return !nice.WordAfter("CRED ").empty(); },
                              test::kLongWaitMs))
      << nice.Output();
  // The line is read as: the tag, the ufrag, the password, a label word, the port, a label word,
  // and the priority; a port still at 0 means the parse failed.
  std::istringstream cred(nice.Output().substr(nice.Output().find("CRED ")));
  std::string word, nice_ufrag, nice_pwd, port_word, prio_word;
  int nice_port = 0;
  uint32_t nice_priority = 0;
  cred >> word >> nice_ufrag >> nice_pwd >> port_word >> nice_port >> prio_word >> nice_priority;
  ASSERT_NE(0, nice_port);

  // The answer carries libnice's credentials with no setup role.
  auto answer = section(nice_ufrag, nice_pwd, rtcmedia::CONNECTIONROLE_NONE);
  RTCError error = controller.SetRemoteDescription(SdpType::kAnswer, answer.get(), false);
  ASSERT_TRUE(error.ok()) << error.message();
  rtcmedia::Candidate theirs(1, "udp", rtc::SocketAddress("127.0.0.1", nice_port), nice_priority,
                             nice_ufrag, nice_pwd, "local", 0, "1");
  ASSERT_TRUE(controller.AddRemoteCandidates("audio", {theirs}).ok());
  EXPECT_EQ(rtcmedia::ICEROLE_CONTROLLING, controller.ice_role());
  // The child is told to start only after the answer and its candidate have been applied here.
  nice.Type("GO\n");

  ASSERT_TRUE(test::PumpUntil(
      [&] {
        // Done once the standard state reads connected or completed and the legacy state has left
        // connecting; libnice's own view is checked separately afterwards.
        return !watcher.standard.empty() &&
               (watcher.standard.back() == PC::kIceConnectionConnected ||
                watcher.standard.back() == PC::kIceConnectionCompleted) &&
               !watcher.legacy.empty() &&
               watcher.legacy.back() != rtcmedia::kIceConnectionConnecting;
      },
      [&] { Pump(); }, test::kLongWaitMs))
      << nice.Output();
  // libnice finishes its own checks too (it answers ours first).
  EXPECT_TRUE(test::PumpUntil([&] { return nice.Printed("READY"); }, [&] { Pump(); },
                              test::kLongWaitMs))
      << nice.Output();
  // Checking came first, failure never.
  EXPECT_EQ(PC::kIceConnectionChecking, watcher.standard.front());
  // Neither state history may contain a failure: the standard list is checked entry by entry, the
  // legacy list only at its end.
  for (PC::IceConnectionState state : watcher.standard) EXPECT_NE(PC::kIceConnectionFailed, state);
  EXPECT_NE(rtcmedia::kIceConnectionFailed, watcher.legacy.back());
  // The crypto transport rides on the checked ICE transport.
  EXPECT_TRUE(controller.JsepTransportForMid("audio")->crypto_transport() != nullptr);
}

// Each case runs twice, named "Dtls" for true and "Sdes" for false.
INSTANTIATE_TEST_SUITE_P(SecurityKinds, JsepTransportControllerLoopbackTest,
                         ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Dtls") : std::string("Sdes");
                         });

}  // namespace
}  // namespace vrtc
