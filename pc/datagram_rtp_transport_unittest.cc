/*
 * Tests the datagram RTP transport with a FakeDatagramTransport and a fake ICE transport. Packets
 * sent through it are read back from the fake's sent list, and acknowledgements, losses and
 * received datagrams are fed in by calling the sink methods directly. Raised RTCP is parsed as
 * transport feedback to check the rebuilt timing and sequence numbers. Later tests cover the
 * composite RTP and data channel transports, which send through one chosen transport among
 * several. Others cover JsepTransportController, which builds these transports from an offer and
 * answer using fake factories.
 */
#include "pc/datagram_rtp_transport.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtcp_packet/rtcp_packet.h"
#include "modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "pc/composite_data_channel_transport.h"
#include "pc/composite_rtp_transport.h"
#include "pc/datagram_transport_fakes_for_testing.h"
#include "pc/jsep_transport_controller.h"
#include "pc/jsep_transport_fakes_for_testing.h"
#include "rtc_base/thread.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace {

// The same id goes to the transport's extension list and to the packets built here, so the
// transport finds the sequence number.
constexpr int kTsnId = 5;
constexpr uint32_t kSsrc = 0x11223344;

std::vector<RtpExtension> Extensions() {
  return {RtpExtension(RtpExtension::kTransportSequenceNumberUri, kTsnId)};
}

// Builds one fixed RTP packet with a 20-byte payload of 0 to 19; the transport sequence number
// extension is written only when a value is given.
rtc::CopyOnWriteBuffer RtpWithSequenceNumber(absl::optional<uint16_t> transport_seq,
                                             uint32_t ssrc = kSsrc) {
  RtpHeaderExtensionMap map;
  map.Register<TransportSequenceNumber>(kTsnId);
  RtpPacket packet(&map);
  packet.SetPayloadType(111);
  packet.SetSequenceNumber(7);
  packet.SetTimestamp(1000);
  packet.SetSsrc(ssrc);
  if (transport_seq) packet.SetExtension<TransportSequenceNumber>(*transport_seq);
  uint8_t* payload = packet.SetPayloadSize(20);
  for (int i = 0; i < 20; ++i) payload[i] = static_cast<uint8_t>(i);
  return packet.Buffer();
}

// A transport-wide feedback packet as the congestion controller would read
// it; none when the bytes are something else.
absl::optional<rtcp::TransportFeedback> ParseFeedback(const rtc::CopyOnWriteBuffer& bytes) {
  rtcp::CommonHeader header;
  if (!header.Parse(bytes.cdata(), bytes.size()) || header.type() != 205 || header.fmt() != 15)
    return absl::nullopt;
  rtcp::TransportFeedback feedback;
  if (!feedback.Parse(header)) return absl::nullopt;
  return feedback;
}

// Records, in order, the SSRC of each packet demultiplexed to it.
class SsrcSink : public RtpPacketSinkInterface {
 public:
  void OnRtpPacket(const RtpPacketReceived& packet) override { ssrcs.push_back(packet.Ssrc()); }
  std::vector<uint32_t> ssrcs;
};

class DatagramRtpTransportTest : public ::testing::Test, public sigslot::has_slots<> {
 protected:
  DatagramRtpTransportTest() : ice_("audio", 1), datagram_("p"), rtp_(Extensions(), &ice_, &datagram_) {
    // Feedback built from acknowledgements arrives on SignalRtcpReceived like any received RTCP,
    // so OnRtcp collects both kinds.
    rtp_.SignalRtcpReceived.connect(this, &DatagramRtpTransportTest::OnRtcp);
    rtp_.SignalPacketSentOut.connect(this, &DatagramRtpTransportTest::OnSent);
  }
  void OnRtcp(rtc::CopyOnWriteBuffer* packet, int64_t time_us) {
    rtcp_.push_back(*packet);
    rtcp_times_.push_back(time_us);
  }
  void OnSent(const rtc::SentPacket& packet) { sent_ids_.push_back(packet.packet_id); }

  // Sends one fixture packet, with or without a sequence number, under a packet id that the sent
  // report later echoes.
  bool Send(absl::optional<uint16_t> transport_seq, int64_t packet_id) {
    rtc::CopyOnWriteBuffer packet = RtpWithSequenceNumber(transport_seq);
    rtc::PacketOptions options;
    options.packet_id = packet_id;
    return rtp_.TransmitRtp(&packet, options, 0);
  }

  // Declared before rtp_, so both fakes are built before it and destroyed after it, while rtp_'s
  // destructor still calls datagram_.
  rtcmedia::FakeJsepIceTransport ice_;
  FakeDatagramTransport datagram_;
  DatagramRtpTransport rtp_;
  std::vector<rtc::CopyOnWriteBuffer> rtcp_;
  std::vector<int64_t> rtcp_times_;
  std::vector<int64_t> sent_ids_;
};

// The first datagram id is 0, and the datagram is shorter than the packet because the extension
// was removed; SSRC and the 20-byte payload are unchanged.
TEST_F(DatagramRtpTransportTest, TransportSequenceNumberTravelsAsTheDatagramId) {
  const size_t full_size = RtpWithSequenceNumber(42).size();
  ASSERT_TRUE(Send(42, 900));
  ASSERT_EQ(1u, datagram_.sent().size());
  EXPECT_EQ(0, datagram_.sent()[0].id);
  EXPECT_LT(datagram_.sent()[0].data.size(), full_size);
  RtpHeaderExtensionMap map;
  map.Register<TransportSequenceNumber>(kTsnId);
  RtpPacketReceived sent(&map);
  ASSERT_TRUE(sent.Parse(reinterpret_cast<const uint8_t*>(datagram_.sent()[0].data.data()),
                         datagram_.sent()[0].data.size()));
  EXPECT_FALSE(sent.HasExtension<TransportSequenceNumber>());
  EXPECT_EQ(kSsrc, sent.Ssrc());
  EXPECT_EQ(20u, sent.payload_size());

  // Without the extension the packet goes out unchanged.
  ASSERT_TRUE(Send(absl::nullopt, 901));
  // Ids count up per send, so the second packet gets 1.
  EXPECT_EQ(1, datagram_.sent()[1].id);
  EXPECT_EQ(RtpWithSequenceNumber(absl::nullopt).size(), datagram_.sent()[1].data.size());

  // Only the known id reports, echoing packet id 900; id 77 was never sent and is ignored.
  rtp_.OnDatagramSent(0);
  rtp_.OnDatagramSent(77);
  EXPECT_EQ((std::vector<int64_t>{900}), sent_ids_);
}

// Acknowledging datagram 0 at 5,000,000 µs yields one feedback packet, raised with time -1, whose
// base and only sequence number is 42; the record is then gone.
TEST_F(DatagramRtpTransportTest, AcknowledgementBecomesTransportFeedback) {
  ASSERT_TRUE(Send(42, 1));
  rtp_.OnDatagramAcked({0, 5'000'000});
  ASSERT_EQ(1u, rtcp_.size());
  EXPECT_EQ(-1, rtcp_times_[0]);
  absl::optional<rtcp::TransportFeedback> feedback = ParseFeedback(rtcp_[0]);
  ASSERT_TRUE(feedback);
  EXPECT_EQ(kSsrc, feedback->media_ssrc());
  EXPECT_EQ(42, feedback->GetBaseSequence());
  ASSERT_EQ(1u, feedback->GetReceivedPackets().size());
  EXPECT_EQ(42, feedback->GetReceivedPackets()[0].sequence_number());
  // Reference time in 64 ms ticks, plus the packet's delta, is the receive
  // time to a 250 µs tick.
  const int64_t received_us =
      feedback->GetBaseTimeUs() + feedback->GetReceivedPackets()[0].delta_us();
  // SetBase keeps 78 ticks, 4,992,000 µs, and the delta adds the remaining 8,000 µs, so the sum
  // lands within one delta tick.
  EXPECT_NEAR(5'000'000, received_us, 250);
  EXPECT_EQ(0u, rtp_.pending_datagrams());
}

// The second acknowledgement carries time 0, so it reuses 7,000,000 µs, and both feedback packets
// decode to the same receive time.
TEST_F(DatagramRtpTransportTest, AcknowledgementWithoutTimeReusesTheLastOne) {
  ASSERT_TRUE(Send(10, 1));
  ASSERT_TRUE(Send(11, 2));
  rtp_.OnDatagramAcked({0, 7'000'000});
  rtp_.OnDatagramAcked({1, 0});
  ASSERT_EQ(2u, rtcp_.size());
  auto first = ParseFeedback(rtcp_[0]);
  auto second = ParseFeedback(rtcp_[1]);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(11, second->GetBaseSequence());
  EXPECT_EQ(first->GetBaseTimeUs() + first->GetReceivedPackets()[0].delta_us(),
            second->GetBaseTimeUs() + second->GetReceivedPackets()[0].delta_us());
}

// Datagram ids here are 0 for the RTCP packet, 1 for RTP without a sequence number and 2 for RTP
// with 30; none of these acknowledgements can produce feedback.
TEST_F(DatagramRtpTransportTest, NoFeedbackForRtcpUnknownOrLostDatagrams) {
  rtc::CopyOnWriteBuffer rtcp_packet(8);
  rtcp_packet.MutableData()[0] = 0x80;
  rtcp_packet.MutableData()[1] = 200;
  ASSERT_TRUE(rtp_.TransmitRtcp(&rtcp_packet, rtc::PacketOptions(), 0));
  ASSERT_TRUE(Send(absl::nullopt, 2));
  ASSERT_TRUE(Send(30, 3));
  rtp_.OnDatagramAcked({0, 1000});   // RTCP
  rtp_.OnDatagramAcked({1, 1000});   // RTP without a transport sequence number
  rtp_.OnDatagramAcked({99, 1000});  // never sent
  rtp_.OnDatagramLost(2);
  rtp_.OnDatagramAcked({2, 1000});   // lost before
  EXPECT_TRUE(rtcp_.empty());
  // Every record is gone: acknowledgements erase even when they build nothing, and the loss erased
  // id 2.
  EXPECT_EQ(0u, rtp_.pending_datagrams());
}

// One sink keyed on kSsrc: the matching packet reaches it, while the packet with SSRC 5 matches
// nothing and is dropped.
TEST_F(DatagramRtpTransportTest, ReceivedDatagramsAreDemultiplexedOrRaisedAsRtcp) {
  SsrcSink sink;
  DemuxCriteria criteria;
  criteria.ssrc_set.insert(kSsrc);
  rtp_.RegisterRtpDemuxerSink(criteria, &sink);
  rtc::CopyOnWriteBuffer rtp = RtpWithSequenceNumber(absl::nullopt);
  rtp_.OnDatagramReceived(rtp.cdata(), rtp.size());
  rtc::CopyOnWriteBuffer other = RtpWithSequenceNumber(absl::nullopt, 5);
  rtp_.OnDatagramReceived(other.cdata(), other.size());
  EXPECT_EQ((std::vector<uint32_t>{kSsrc}), sink.ssrcs);
  const uint8_t rtcp[8] = {0x80, 201, 0, 1, 0, 0, 0, 1};
  // Classified as RTCP, so it is raised whole with time -1 instead of being demultiplexed.
  rtp_.OnDatagramReceived(rtcp, sizeof(rtcp));
  ASSERT_EQ(1u, rtcp_.size());
  EXPECT_EQ(-1, rtcp_times_[0]);
  const uint8_t junk[3] = {1, 2, 3};
  // Not RTCP and too short to parse as RTP, so it only produces a log line.
  rtp_.OnDatagramReceived(junk, sizeof(junk));
  // The first removal finds the sink; the second finds nothing and returns false.
  EXPECT_TRUE(rtp_.RemoveDemuxSink(&sink));
  EXPECT_FALSE(rtp_.RemoveDemuxSink(&sink));
}

// Only kWritable counts, for RTP and RTCP alike, and the state arrives through the fake's state
// callback.
TEST_F(DatagramRtpTransportTest, WritableOnlyWhileTheDatagramTransportIs) {
  EXPECT_FALSE(rtp_.IsReadyForSending());
  datagram_.SetState(MediaTransportState::kWritable);
  EXPECT_TRUE(rtp_.IsReadyForSending());
  EXPECT_TRUE(rtp_.IsWritableFor(true));
  datagram_.SetState(MediaTransportState::kClosed);
  EXPECT_FALSE(rtp_.IsWritableFor(false));
  EXPECT_TRUE(rtp_.IsRtcpMuxEnabled());
  EXPECT_FALSE(rtp_.IsSrtpActive());
  // There is no separate RTCP socket, so the option is refused with -1.
  EXPECT_EQ(-1, rtp_.SetRtcpSocketOption(rtc::Socket::OPT_DSCP, 1));
}

// The trial is read when the transport is built, so clearing it right after still leaves
// translation off for this object.
TEST(DatagramRtpTransportTrialTest, DisabledTranslationSendsPacketsWholeAndBuildsNoFeedback) {
  ReplaceFieldTrials("VRTC-kDisableDatagramToRtcpFeebackTranslation/Enabled/");
  rtcmedia::FakeJsepIceTransport ice("audio", 1);
  FakeDatagramTransport datagram("p");
  DatagramRtpTransport rtp(Extensions(), &ice, &datagram);
  ReplaceFieldTrials("");
  struct Counter : public sigslot::has_slots<> {
    void On(rtc::CopyOnWriteBuffer*, int64_t) { ++count; }
    int count = 0;
  } feedback;
  rtp.SignalRtcpReceived.connect(&feedback, &Counter::On);
  rtc::CopyOnWriteBuffer packet = RtpWithSequenceNumber(42);
  ASSERT_TRUE(rtp.TransmitRtp(&packet, rtc::PacketOptions(), 0));
  ASSERT_EQ(1u, datagram.sent().size());
  // Same size as the packet handed in: the sequence number was not removed.
  EXPECT_EQ(packet.size(), datagram.sent()[0].data.size());
  rtp.OnDatagramAcked({0, 1000});
  // No feedback, although the packet carried sequence number 42.
  EXPECT_EQ(0, feedback.count);
}

// The composite sends only through the transport chosen among those it was given, and passes on
// readiness only from that one.
TEST(CompositeDataChannelTransportTest, SendsOnlyOnTheChosenTransport) {
  FakeDatagramTransport a("a"), b("b");
  CompositeDataChannelTransport composite({&a, &b});
  struct ReadySink : public DataChannelSink {
    void OnDataReceived(int, DataMessageType, const rtc::CopyOnWriteBuffer&) override {}
    void OnChannelClosing(int) override {}
    void OnChannelClosed(int) override {}
    void OnReadyToSend() override { ++ready; }
    int ready = 0;
  } sink;
  composite.SetSink(&sink);
  RTCError error = composite.SendData(1, SendDataParams(), rtc::CopyOnWriteBuffer("x", 1));
  EXPECT_EQ(RTCErrorType::NETWORK_ERROR, error.type());
  EXPECT_STREQ("Send transport is not ready", error.message());
  EXPECT_STREQ("Send transport is not ready", composite.CloseDataStream(1).message());
  FakeDatagramTransport stranger("c");
  // A transport outside the list is not accepted, so still none is chosen.
  composite.ChooseSendTransport(&stranger);
  EXPECT_EQ(nullptr, composite.send_transport());
  // Readiness of a transport that is not chosen does not reach the sink.
  a.SetReadyToSend(true);
  EXPECT_EQ(0, sink.ready);
  composite.ChooseSendTransport(&b);
  // Choosing b does not signal readiness by itself; b becoming ready afterwards does.
  EXPECT_EQ(0, sink.ready);
  b.SetReadyToSend(true);
  EXPECT_EQ(1, sink.ready);
  ASSERT_TRUE(composite.SendData(1, SendDataParams(), rtc::CopyOnWriteBuffer("x", 1)).ok());
  EXPECT_EQ(0, a.data_sent());
  EXPECT_EQ(1, b.data_sent());
  // After the drop, the composite is no longer a's sink.
  composite.DropTransport(&a);
  EXPECT_EQ(nullptr, a.sink());
}

// Sends go only to the chosen transport, while a sink registered on the composite receives from
// every member until that member is dropped.
TEST(CompositeRtpTransportTest, SendsOnTheChosenTransportAndReceivesOnAll) {
  rtcmedia::FakeJsepIceTransport ice("audio", 1);
  FakeDatagramTransport d1("1"), d2("2");
  DatagramRtpTransport first(Extensions(), &ice, &d1), second(Extensions(), &ice, &d2);
  CompositeRtpTransport composite({&first, &second});
  rtc::CopyOnWriteBuffer packet = RtpWithSequenceNumber(absl::nullopt);
  // Nothing is chosen yet, so the send fails.
  EXPECT_FALSE(composite.TransmitRtp(&packet, rtc::PacketOptions(), 0));
  composite.ChooseSendTransport(&second);
  EXPECT_TRUE(composite.TransmitRtp(&packet, rtc::PacketOptions(), 0));
  EXPECT_TRUE(d1.sent().empty());
  EXPECT_EQ(1u, d2.sent().size());
  SsrcSink sink;
  DemuxCriteria criteria;
  criteria.ssrc_set.insert(kSsrc);
  composite.RegisterRtpDemuxerSink(criteria, &sink);
  first.OnDatagramReceived(packet.cdata(), packet.size());
  second.OnDatagramReceived(packet.cdata(), packet.size());
  EXPECT_EQ(2u, sink.ssrcs.size());
  composite.DropTransport(&first);
  // After the drop, packets received on first no longer reach the sink.
  first.OnDatagramReceived(packet.cdata(), packet.size());
  EXPECT_EQ(2u, sink.ssrcs.size());
  composite.DropTransport(&second);
  // Dropping the chosen transport leaves none chosen, so sending fails again.
  EXPECT_EQ(nullptr, composite.send_transport());
  EXPECT_FALSE(composite.TransmitRtp(&packet, rtc::PacketOptions(), 0));
}

// The controller with the test factory: what an offer carries, and what an
// answer leaves in place.
class DatagramControllerTest : public ::testing::Test {
 protected:
  // Every controller built here has both datagram switches on and runs both threads on the test
  // thread; only the media transport factory is optional.
  void Create(bool with_factory) {
    JsepTransportController::Settings settings;
    settings.transport_factory = &transports_;
    settings.rtcp_packet_handler = [](const rtc::CopyOnWriteBuffer&, int64_t) {};
    settings.sctp_factory = &sctp_;
    settings.datagram_transport_for_media = true;
    settings.datagram_transport_for_data = true;
    if (with_factory) settings.media_transport_factory = &factory_;
    controller_ = std::make_unique<JsepTransportController>(
        rtc::Thread::Current(), rtc::Thread::Current(), nullptr, nullptr, settings);
  }

  // One audio section with RTCP mux and the transport sequence number extension; params go into
  // its transport info and alt becomes its alt protocol, each left unset when nullopt.
  std::unique_ptr<rtcmedia::SessionDescription> Description(
      absl::optional<rtcmedia::TransportParameters> params, absl::optional<std::string> alt) {
    auto description = std::make_unique<rtcmedia::SessionDescription>();
    auto audio = std::make_unique<rtcmedia::AudioContentDescription>();
    audio->SetRtcpMux(true);
    audio->SetAltProtocol(alt);
    audio->AddHeaderExtension(RtpExtension::kTransportSequenceNumberUri, kTsnId);
    description->AppendSection("audio", rtcmedia::ContentProtocol::kRtp, std::move(audio));
    rtcmedia::TransportDescription transport("UFRAG", "PASSWORDPASSWORDPASSWORD");
    transport.transport_parameters = params;
    description->AppendTransportInfo(rtcmedia::TransportInfo("audio", transport));
    return description;
  }

  rtc::AutoThread main_thread_;
  rtcmedia::FakeJsepTransportFactory transports_;
  rtcmedia::FakeSctpTransportFactory sctp_;
  FakeMediaTransportFactory factory_;
  std::unique_ptr<JsepTransportController> controller_;
};

// Without a factory the switches do nothing: no offers, no datagram or media transport, no
// composite, and the section's RTP runs over DTLS-SRTP.
TEST_F(DatagramControllerTest, WithoutAFactoryNothingOfTheExtensionExists) {
  Create(/*with_factory=*/false);
  EXPECT_FALSE(controller_->GetDatagramTransportOffer("audio"));
  EXPECT_FALSE(controller_->GetMediaTransportOffer());
  auto offer = Description(rtcmedia::TransportParameters{"fake", "x"}, std::string("fake"));
  ASSERT_TRUE(controller_->SetLocalDescription(SdpType::kOffer, offer.get()).ok());
  rtcmedia::JsepTransport* transport = controller_->JsepTransportForMid("audio");
  EXPECT_EQ(nullptr, transport->datagram_transport());
  EXPECT_EQ(nullptr, transport->media_transport());
  EXPECT_EQ(nullptr, transport->composite_rtp_transport());
  EXPECT_EQ(transport->dtls_srtp_transport(), controller_->RtpTransportForMid("audio"));
}

// After the offer, a composite RTP transport serves the section; the answer leaves exactly one
// member, also the send transport: the datagram one when the answer repeats the parameters and alt
// protocol, DTLS-SRTP otherwise.
TEST_F(DatagramControllerTest, AnswerKeepsOnlyTheChosenTransport) {
  for (bool datagram_chosen : {true, false}) {
    SCOPED_TRACE(datagram_chosen);
    Create(/*with_factory=*/true);
    absl::optional<rtcmedia::TransportParameters> offered =
        controller_->GetDatagramTransportOffer("audio");
    ASSERT_TRUE(offered);
    EXPECT_EQ("fake", offered->protocol);
    auto offer = Description(offered, std::string("fake"));
    ASSERT_TRUE(controller_->SetLocalDescription(SdpType::kOffer, offer.get()).ok());
    rtcmedia::JsepTransport* transport = controller_->JsepTransportForMid("audio");
    ASSERT_NE(nullptr, transport->composite_rtp_transport());
    EXPECT_EQ(transport->composite_rtp_transport(), controller_->RtpTransportForMid("audio"));
    // Until the answer, data channels wait for a send transport.
    EXPECT_STREQ("Send transport is not ready",
                 controller_->DataChannelTransportForMid("audio")
                     ->SendData(1, SendDataParams(), rtc::CopyOnWriteBuffer("x", 1))
                     .message());
    auto answer = datagram_chosen ? Description(offered, std::string("fake"))
                                  : Description(absl::nullopt, absl::nullopt);
    ASSERT_TRUE(controller_->SetRemoteDescription(SdpType::kAnswer, answer.get(), false).ok());
    CompositeRtpTransport* composite = transport->composite_rtp_transport();
    ASSERT_EQ(1u, composite->transports().size());
    if (datagram_chosen) {
      EXPECT_EQ(transport->datagram_rtp_transport(), composite->transports()[0]);
      EXPECT_EQ(nullptr, transport->dtls_srtp_transport());
      EXPECT_NE(nullptr, transport->datagram_transport());
      // The section names no data alt-protocol, so data stays on SCTP.
      EXPECT_NE(nullptr, transport->sctp_transport());
      EXPECT_EQ(1200u, *controller_->MediaTransportConfigForMid("audio").rtp_max_packet_size);
    } else {
      EXPECT_EQ(transport->dtls_srtp_transport(), composite->transports()[0]);
      EXPECT_EQ(nullptr, transport->datagram_rtp_transport());
      EXPECT_EQ(nullptr, transport->datagram_transport());
      EXPECT_NE(nullptr, transport->sctp_transport());
    }
    EXPECT_EQ(composite->transports()[0], composite->send_transport());
  }
}

TEST_F(DatagramControllerTest, MediaTransportOfferNeedsAMediaTransportSwitch) {
  Create(/*with_factory=*/true);
  factory_.media_offer = absl::nullopt;
  EXPECT_FALSE(controller_->GetMediaTransportOffer());  // switches off
  // Create leaves media_transport_for_media off, so the factory receives no media request at all.
  EXPECT_TRUE(factory_.media_requests.empty());
}

}  // namespace
}  // namespace vrtc

namespace vrtc {
namespace {

// Controllers here enable only the media transport switch, with no SCTP factory, and record each
// aggregate ICE state reported.
class MediaTransportControllerTest : public DatagramControllerTest {
 protected:
  void CreateForMedia() {
    JsepTransportController::Settings settings;
    settings.transport_factory = &transports_;
    settings.rtcp_packet_handler = [](const rtc::CopyOnWriteBuffer&, int64_t) {};
    settings.media_transport_for_media = true;
    settings.media_transport_factory = &factory_;
    controller_ = std::make_unique<JsepTransportController>(
        rtc::Thread::Current(), rtc::Thread::Current(), nullptr, nullptr, settings);
    controller_->SignalAggregateIceState.connect(&states_, &States::On);
  }
  struct States : public sigslot::has_slots<> {
    void On(rtcmedia::IceConnectionState state) { legacy.push_back(state); }
    std::vector<rtcmedia::IceConnectionState> legacy;
  } states_;
};

// An offer asks the factory for a caller-side transport with a 32-byte pre-shared key, and each
// new offer makes a new one; once a local description takes it, the same setting returns and
// nothing new is requested.
TEST_F(MediaTransportControllerTest, OfferIsKeptOnceALocalDescriptionActivatedIt) {
  CreateForMedia();
  auto first = controller_->GetMediaTransportOffer();
  ASSERT_TRUE(first);
  EXPECT_EQ("fake", first->transport_name);
  EXPECT_EQ("media-offer", first->transport_setting);
  ASSERT_EQ(1u, factory_.media_requests.size());
  EXPECT_TRUE(factory_.media_requests[0].is_caller);
  EXPECT_EQ(32u, factory_.media_requests[0].pre_shared_key->size());
  // Not yet taken by a section: a new offer replaces the transport.
  ASSERT_TRUE(controller_->GetMediaTransportOffer());
  EXPECT_EQ(2u, factory_.media_requests.size());
  auto offer = Description(absl::nullopt, absl::nullopt);
  ASSERT_TRUE(controller_->SetLocalDescription(SdpType::kOffer, offer.get()).ok());
  rtcmedia::JsepTransport* transport = controller_->JsepTransportForMid("audio");
  ASSERT_NE(nullptr, transport->media_transport());
  EXPECT_EQ(transport->media_transport(), controller_->MediaTransportConfigForMid("audio").media_transport);
  // The taken media transport is connected to component 1 of the audio ICE transport.
  EXPECT_EQ(factory_.media_transports.back()->connected_to(),
            transports_.ice("audio", 1));
  // Activated: the same setting again, nothing new made.
  auto again = controller_->GetMediaTransportOffer();
  ASSERT_TRUE(again);
  EXPECT_EQ("media-offer", again->transport_setting);
  EXPECT_EQ(2u, factory_.media_requests.size());
}

// Missing offer parameters or a failing factory give no offer, and a later local description
// leaves the section without a media transport.
TEST_F(MediaTransportControllerTest, OfferWithoutParametersIsDroppedAndFailuresGiveNone) {
  CreateForMedia();
  factory_.media_offer = absl::nullopt;
  EXPECT_FALSE(controller_->GetMediaTransportOffer());
  factory_.fail = true;
  EXPECT_FALSE(controller_->GetMediaTransportOffer());
  // Without an offered transport a local description makes none.
  auto offer = Description(absl::nullopt, absl::nullopt);
  ASSERT_TRUE(controller_->SetLocalDescription(SdpType::kOffer, offer.get()).ok());
  EXPECT_EQ(nullptr, controller_->JsepTransportForMid("audio")->media_transport());
}

// A media transport that closes makes the aggregate ICE state failed, but only after posted
// messages are dispatched.
TEST_F(MediaTransportControllerTest, ClosedMediaTransportFailsTheSession) {
  CreateForMedia();
  ASSERT_TRUE(controller_->GetMediaTransportOffer());
  auto offer = Description(absl::nullopt, absl::nullopt);
  ASSERT_TRUE(controller_->SetLocalDescription(SdpType::kOffer, offer.get()).ok());
  factory_.media_transports.back()->SetState(MediaTransportState::kClosed);
  rtc::Message message;
  while (rtc::Thread::Current()->Get(&message, 0)) rtc::Thread::Current()->Dispatch(&message);
  ASSERT_FALSE(states_.legacy.empty());
  EXPECT_EQ(rtcmedia::kIceConnectionFailed, states_.legacy.back());
}

}  // namespace
}  // namespace vrtc
