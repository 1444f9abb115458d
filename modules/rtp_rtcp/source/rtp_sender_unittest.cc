/*
 * Exercises RTPSender through a fixture that wires a sender to a simulated clock, a recording
 * transport, a recording pacer, a transport-feedback recorder and a PTP timer driven by a fake
 * clock. Tests build numbered media packets with MediaPacket, push them through TrySendPacket (the
 * pacer's send step) or SendToNetwork, then parse the bytes the transport recorded to check header
 * extensions, packet options, counters and log lines. Retransmissions and padding that the sender
 * creates land in the recording pacer, and DrainPacer feeds them back through TrySendPacket, so
 * queue-then-drain is the usual order of calls. Create may run several times in one test, while
 * the transport and pacer recordings carry over between those calls.
 */
#include "modules/rtp_rtcp/source/rtp_sender.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/rtc_event_log/rtc_event.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/byte_io.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "modules/rtp_rtcp/test/rtp_sender_test_helpers.h"
#include "modules/rtp_rtcp/test/simulated_clock.h"
#include "rtc_base/ptp_timer.h"
#include "rtc_base/vexo_global_config.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using Type = RtpPacketToSend::Type;

// Three distinct SSRCs, so a test can tell from a packet's SSRC whether it went out on the media,
// RTX or audio FEC stream.
constexpr uint32_t kSsrc = 0x11111111;
constexpr uint32_t kRtxSsrc = 0x22222222;
constexpr uint32_t kRqFecSsrc = 0x33333333;
constexpr uint8_t kPayloadType = 111;
constexpr uint8_t kRtxPayloadType = 112;
// Header extension ids shared by the sender's registrations and the parse map in Parse; each must
// be unique, since registering a second extension on a taken id is refused.
constexpr int kTransmissionOffsetId = 1;
constexpr int kAbsSendTimeId = 2;
constexpr int kTransportSeqId = 3;
constexpr int kMidId = 4;
constexpr int kRidId = 5;
constexpr int kRepairedRidId = 6;
constexpr int kPtpId = 7;
constexpr int kAudioLevelId = 8;

// Stands in for the PTP timer's time source; both readings are fixed unless a test changes
// wall_ms, so PTP time does not move while the simulated clock advances.
class FakePtpClock : public rtc::PtpTimer::Clock {
 public:
  int64_t WallClockMillis() override { return wall_ms; }
  int64_t MonotonicMillis() override { return 1000; }
  // Also used by MakePtpTimeKnown as the timestamp carried in the PTP messages.
  int64_t wall_ms = 5000000;
};

// Counts how often the sender reports a padding request to its FEC controller.
class CountingFecController : public FecController {
 public:
  void OnGetPadding() override { ++paddings; }
  int paddings = 0;
};

// Records every active NACK level change and every loss/RTT report, in call order, so tests can
// compare the whole history.
class RecordingObserver : public RtpSenderObserver {
 public:
  void OnActiveNackLevelChanged(int level) override { levels.push_back(level); }
  void OnLossAndRttUpdate(int64_t rtt_ms, uint8_t fraction_lost) override {
    reports.push_back({rtt_ms, fraction_lost});
  }
  std::vector<int> levels;
  std::vector<std::pair<int64_t, uint8_t>> reports;
};

// Keeps a copy of each send info handed over for transport-wide feedback; feedback itself is
// ignored.
class RecordingFeedbackObserver : public TransportFeedbackObserver {
 public:
  void OnAddPacket(const RtpPacketSendInfo& info) override { infos.push_back(info); }
  void OnTransportFeedback(const rtcp::TransportFeedback&) override {}
  std::vector<RtpPacketSendInfo> infos;
};

class RtpSenderTest : public ::testing::Test {
 protected:
  // The simulated clock starts at 1000000 ms, which keeps "now minus a delay" positive in every
  // test.
  RtpSenderTest() : clock_(1000000), global_(VexoGlobalConfig::CreateForTesting()) {}

  // Options of the sender under test; change before Create().
  RTPSender::Configuration Config(bool audio) {
    // Sets the same three SSRCs on every configuration; tests that need no RTX stream reset
    // rtx_send_ssrc afterwards.
    RTPSender::Configuration config;
    config.audio = audio;
    config.clock = &clock_;
    config.local_media_ssrc = kSsrc;
    config.rtx_send_ssrc = kRtxSsrc;
    config.rqfec_ssrc = kRqFecSsrc;
    config.outgoing_transport = &transport_;
    config.paced_sender = &pacer_;
    config.transport_feedback_callback = &feedback_;
    config.global_config = global_.get();
    config.ptp_timer = &ptp_timer_;
    return config;
  }
  // Replaces any earlier sender, so loops can build a fresh one per case while transport_ and
  // pacer_ keep their recordings; that is why tests read transport_.sent().back().
  void Create(const RTPSender::Configuration& config) {
    sender_ = std::make_unique<RTPSender>(config);
    // These three extensions are registered on every sender, so allocated packets reserve room for
    // them and header sizes in the tests include them.
    sender_->RegisterRtpHeaderExtension(kRtpExtensionTransmissionTimeOffset, kTransmissionOffsetId);
    sender_->RegisterRtpHeaderExtension(kRtpExtensionAbsoluteSendTime, kAbsSendTimeId);
    sender_->RegisterRtpHeaderExtension(kRtpExtensionTransportSequenceNumber, kTransportSeqId);
    // Turns on the packet history that ReSendPacket and RTX padding read from.
    sender_->SetStorePacketsStatus(true, 500);
  }
  void Create(bool audio) { Create(Config(audio)); }

  // A numbered media packet of the sender, ready for the pacer.
  std::unique_ptr<RtpPacketToSend> MediaPacket(size_t payload_size = 100, bool marker = true) {
    // AllocatePacket already fills SSRC, CSRCs and reserved extensions; the helper adds payload
    // type, marker, times and payload.
    auto packet = sender_->AllocatePacket();
    packet->SetPayloadType(kPayloadType);
    packet->SetMarker(marker);
    // Media timestamps tick 90 per millisecond of the simulated clock, cast to 32 bits; later
    // checks such as 30 ms -> 2700 ticks rely on this rate.
    packet->SetTimestamp(static_cast<uint32_t>(clock_.NowMs() * 90));
    packet->set_capture_time_ms(clock_.NowMs());
    packet->set_encode_finish_time_ms(clock_.NowMs());
    uint8_t* payload = packet->AllocatePayload(payload_size);
    // Payload bytes run 0, 1, 2, ... modulo 256, so copies and RTX payloads can be compared byte
    // by byte.
    for (size_t i = 0; i < payload_size; ++i) payload[i] = static_cast<uint8_t>(i);
    // Fails, and the test with it, if the sender is not sending media, because then no sequence
    // number is assigned.
    EXPECT_TRUE(sender_->AssignSequenceNumber(packet.get()));
    packet->set_packet_type(sender_->audio() ? Type::kAudio : Type::kVideo);
    // Without this flag the sender would not keep the packet for later resends.
    packet->set_allow_retransmission(true);
    return packet;
  }
  // Sends a media packet through the pacer step; returns its sequence number.
  uint16_t SendMedia(size_t payload_size = 100, bool marker = true) {
    auto packet = MediaPacket(payload_size, marker);
    // TrySendPacket must return true here, so this helper suits only packets the sender accepts.
    EXPECT_TRUE(sender_->TrySendPacket(packet.get(), PacedPacketInfo()));
    return packet->SequenceNumber();
  }
  // Runs whatever the sender queued through its pacer step.
  void DrainPacer() {
    // Send results are ignored; Take empties the recording pacer, so each queued packet is sent
    // once.
    for (auto& packet : pacer_.Take()) sender_->TrySendPacket(packet.get(), PacedPacketInfo());
  }
  RtpPacketReceived Parse(const std::vector<uint8_t>& bytes) {
    // Registers every id the tests use, so any extension the sender wrote can be read back,
    // whatever the sender registered.
    RtpHeaderExtensionMap map;
    map.RegisterByType(kTransmissionOffsetId, kRtpExtensionTransmissionTimeOffset);
    map.RegisterByType(kAbsSendTimeId, kRtpExtensionAbsoluteSendTime);
    map.RegisterByType(kTransportSeqId, kRtpExtensionTransportSequenceNumber);
    map.RegisterByType(kMidId, kRtpExtensionMid);
    map.RegisterByType(kRidId, kRtpExtensionRtpStreamId);
    map.RegisterByType(kRepairedRidId, kRtpExtensionRepairedRtpStreamId);
    map.RegisterByType(kPtpId, kRtpExtensionPtpTimeStamp);
    map.RegisterByType(kAudioLevelId, kRtpExtensionAudioLevel);
    RtpPacketReceived packet(&map);
    EXPECT_TRUE(packet.Parse(bytes.data(), bytes.size()));
    return packet;
  }
  // Feeds the two PTP message kinds, both stamped with the fake wall time, so that the PTP timer
  // can report a time; before this call GetPtpTimeMs has none to give.
  void MakePtpTimeKnown() {
    const uint32_t wall = static_cast<uint32_t>(ptp_clock_.wall_ms);
    ptp_timer_.OnPtpMessage(rtc::PtpTimer::kSyncAndFollowUp, wall);
    ptp_timer_.OnPtpMessage(rtc::PtpTimer::kDelayRes, wall);
  }

  // Declared before the objects that point to them; sender_ is declared last so it is destroyed
  // first, while the clock, transport, pacer and PTP timer it holds pointers to still exist.
  rtp_test::SimulatedClock clock_;
  std::unique_ptr<VexoGlobalConfig> global_;
  FakePtpClock ptp_clock_;
  // Member order matters here: ptp_clock_ is declared earlier, so it is built before the timer
  // takes its address.
  rtc::PtpTimer ptp_timer_{&ptp_clock_};
  rtp_test::RecordingTransport transport_;
  rtp_test::RecordingPacer pacer_;
  RecordingFeedbackObserver feedback_;
  std::unique_ptr<RTPSender> sender_;
};

// --- Allocation, numbering and state ----------------------------------------

TEST_F(RtpSenderTest, AllocatedPacketsCarryMidAndRidUntilTheSsrcIsAcknowledged) {
  // Video sender, so MID and RID handling as well as packet capacity are checked on the video
  // path.
  Create(false);
  sender_->RegisterRtpHeaderExtension(kRtpExtensionMid, kMidId);
  sender_->RegisterRtpHeaderExtension(kRtpExtensionRtpStreamId, kRidId);
  sender_->SetMid("video0");
  sender_->SetRid("hi");
  const uint32_t csrcs[] = {7, 8};
  sender_->SetCsrcs({csrcs[0], csrcs[1]});
  auto packet = sender_->AllocatePacket();
  EXPECT_EQ(packet->Ssrc(), kSsrc);
  EXPECT_EQ(packet->Csrcs(), std::vector<uint32_t>({7, 8}));
  EXPECT_EQ(packet->GetExtension<RtpMid>(), "video0");
  EXPECT_EQ(packet->GetExtension<RtpStreamId>(), "hi");
  EXPECT_TRUE(packet->IsExtensionReserved<AbsoluteSendTime>());
  EXPECT_TRUE(packet->IsExtensionReserved<TransmissionOffset>());
  EXPECT_TRUE(packet->IsExtensionReserved<TransportSequenceNumber>());
  // The expected capacity is fixed by the sender's default maximum packet size.
  EXPECT_EQ(packet->capacity(), 1472u + 16u);

  // Once the media SSRC is acknowledged, new packets no longer carry MID and RID.
  sender_->OnReceivedAckOnSsrc(100);
  packet = sender_->AllocatePacket();
  EXPECT_FALSE(packet->HasExtension<RtpMid>());
  EXPECT_FALSE(packet->HasExtension<RtpStreamId>());
}

TEST_F(RtpSenderTest, SequenceNumbersAdvanceOnlyWhileSendingMedia) {
  Create(true);
  // Starts just below the 16-bit wrap: the next packet takes 65535 and the counter wraps to 0.
  sender_->SetSequenceNumber(65535);
  auto packet = MediaPacket();
  EXPECT_EQ(packet->SequenceNumber(), 65535);
  EXPECT_EQ(sender_->SequenceNumber(), 0);
  // AllocateSequenceNumber(10) hands out the current number (0) and reserves ten, leaving the
  // counter at 10.
  EXPECT_EQ(sender_->AllocateSequenceNumber(10), 0);
  EXPECT_EQ(sender_->SequenceNumber(), 10);
  sender_->SetSendingMediaStatus(false);
  auto unsent = sender_->AllocatePacket();
  unsent->SetSequenceNumber(77);
  // With media sending off, numbering is refused and the packet keeps the number it already had.
  EXPECT_FALSE(sender_->AssignSequenceNumber(unsent.get()));
  EXPECT_EQ(unsent->SequenceNumber(), 77);
  // Nothing leaves while not sending.
  EXPECT_FALSE(sender_->TrySendPacket(packet.get(), PacedPacketInfo()));
}

TEST_F(RtpSenderTest, ForcingTheSameSequenceNumberKeepsTheHistory) {
  Create(true);
  const uint16_t seq = SendMedia();
  // Setting the number it already has leaves the history intact, so the stored packet can still be
  // resent.
  sender_->SetSequenceNumber(sender_->SequenceNumber());
  EXPECT_GT(sender_->ReSendPacket(seq), 0);
  // Discards the queued retransmission so it does not leak into later checks.
  pacer_.Take();
  clock_.AdvanceMs(1000);
  // A different number, 100 ahead, leaves the earlier packet unavailable for resend.
  sender_->SetSequenceNumber(static_cast<uint16_t>(sender_->SequenceNumber() + 100));
  EXPECT_EQ(sender_->ReSendPacket(seq), RTPSender::kResendNotStored);
}

TEST_F(RtpSenderTest, RtpStateRoundTrip) {
  Create(true);
  RtpState state;
  state.sequence_number = 4321;
  state.start_timestamp = 99;
  state.timestamp = 12345;
  state.capture_time_ms = 777;
  state.last_timestamp_time_ms = 888;
  state.media_has_been_sent = true;
  state.ssrc_has_acked = true;
  // Every field set here is read back unchanged, and the start timestamp becomes the sender's
  // timestamp offset.
  sender_->SetRtpState(state);
  const RtpState got = sender_->GetRtpState();
  EXPECT_EQ(got.sequence_number, 4321);
  EXPECT_EQ(got.start_timestamp, 99u);
  EXPECT_EQ(got.timestamp, 12345u);
  EXPECT_EQ(got.capture_time_ms, 777);
  EXPECT_EQ(got.last_timestamp_time_ms, 888);
  EXPECT_TRUE(got.media_has_been_sent);
  EXPECT_TRUE(got.ssrc_has_acked);
  EXPECT_EQ(sender_->TimestampOffset(), 99u);

  RtpState rtx;
  rtx.sequence_number = 50;
  rtx.ssrc_has_acked = true;
  // The RTX state takes over only sequence number and acked flag; its start timestamp comes from
  // the media state (99) and its capture time reads -1.
  sender_->SetRtxRtpState(rtx);
  const RtpState got_rtx = sender_->GetRtxRtpState();
  EXPECT_EQ(got_rtx.sequence_number, 50);
  EXPECT_EQ(got_rtx.start_timestamp, 99u);
  EXPECT_EQ(got_rtx.capture_time_ms, -1);
  EXPECT_TRUE(got_rtx.ssrc_has_acked);
}

TEST_F(RtpSenderTest, HeaderExtensionRegistration) {
  Create(true);
  // The enum overload answers 0 on success and -1 on a taken id, while the URI overload answers a
  // bool.
  EXPECT_EQ(sender_->RegisterRtpHeaderExtension(kRtpExtensionAudioLevel, kAudioLevelId), 0);
  // The id is taken.
  EXPECT_EQ(sender_->RegisterRtpHeaderExtension(kRtpExtensionMid, kAudioLevelId), -1);
  EXPECT_TRUE(sender_->RegisterRtpHeaderExtension(RtpExtension::kMidUri, kMidId));
  EXPECT_TRUE(sender_->IsRtpHeaderExtensionRegistered(kRtpExtensionMid));
  EXPECT_EQ(sender_->DeregisterRtpHeaderExtension(kRtpExtensionMid), 0);
  EXPECT_FALSE(sender_->IsRtpHeaderExtensionRegistered(kRtpExtensionMid));
  // Padding needs at least one of the three send-time or transport extensions that Create
  // registered; after all three are removed it is no longer supported.
  EXPECT_TRUE(sender_->SupportsPadding());
  sender_->DeregisterRtpHeaderExtension(RtpExtension::kTimestampOffsetUri);
  sender_->DeregisterRtpHeaderExtension(kRtpExtensionAbsoluteSendTime);
  sender_->DeregisterRtpHeaderExtension(kRtpExtensionTransportSequenceNumber);
  EXPECT_FALSE(sender_->SupportsPadding());
}

TEST_F(RtpSenderTest, RtpHeaderLengthMatchesBuiltPaddingHeaders) {
  // Each pass builds a new sender, so the MID registration of one pass does not carry into the
  // other.
  for (bool with_mid : {false, true}) {
    Create(false);
    if (with_mid) sender_->RegisterRtpHeaderExtension(kRtpExtensionMid, kMidId);
    sender_->SetCsrcs({1, 2, 3});
    // AST 3 + TTO 3 + TSN 2 (+ MID 16) with 1-byte element headers, +4,
    // rounded up to words.
    const size_t expected = 12 + 12 + (with_mid ? 32 : 16);
    EXPECT_EQ(sender_->RtpHeaderLength(), expected) << with_mid;
  }
}

// --- The send step -----------------------------------------------------------

TEST_F(RtpSenderTest, SendStampsSendTimeExtensionsAndOptions) {
  Create(false);
  auto packet = MediaPacket();
  // Application data and the transport sequence number set here must reach the transport's options
  // unchanged.
  packet->set_application_data({1, 2, 3});
  packet->SetExtension<TransportSequenceNumber>(uint16_t{4242});
  const int64_t capture_ms = packet->capture_time_ms();
  // 30 ms pass between capture and send, so the send-time extensions hold that delay.
  clock_.AdvanceMs(30);
  PacedPacketInfo pacing;
  pacing.probe_cluster_id = 5;
  ASSERT_TRUE(sender_->TrySendPacket(packet.get(), pacing));
  ASSERT_EQ(transport_.sent().size(), 1u);
  const auto sent = transport_.sent()[0];
  RtpPacketReceived parsed = Parse(sent.bytes);
  // 30 ms at 90 ticks per millisecond gives 2700.
  EXPECT_EQ(parsed.GetExtension<TransmissionOffset>(), 30 * 90);
  EXPECT_EQ(parsed.GetExtension<AbsoluteSendTime>(), AbsoluteSendTime::MsTo24Bits(capture_ms + 30));
  // The packet id for transport-wide feedback is the transport sequence number set on the packet,
  // 4242.
  EXPECT_EQ(sent.options.packet_id, 4242);
  EXPECT_TRUE(sent.options.included_in_feedback);
  EXPECT_TRUE(sent.options.included_in_allocation);
  EXPECT_FALSE(sent.options.is_retransmit);
  EXPECT_EQ(sent.options.packet_kind, PacketOptions::kVideo);
  EXPECT_EQ(sent.options.application_data, std::vector<uint8_t>({1, 2, 3}));
  ASSERT_EQ(feedback_.infos.size(), 1u);
  EXPECT_EQ(feedback_.infos[0].transport_sequence_number, 4242);
  EXPECT_EQ(feedback_.infos[0].ssrc, kSsrc);
  EXPECT_EQ(feedback_.infos[0].rtp_sequence_number, packet->SequenceNumber());
  // The reported length is 100, the payload size of the packet built above.
  EXPECT_EQ(feedback_.infos[0].length, 100u);
  // The probe cluster id of the pacing info passed to TrySendPacket is copied into the feedback
  // info.
  EXPECT_EQ(feedback_.infos[0].pacing_info.probe_cluster_id, 5);
}

TEST_F(RtpSenderTest, PacketKindsFollowPacketTypes) {
  Create(true);
  // RTX has to be on with a payload type, otherwise retransmissions on kRtxSsrc would be refused.
  sender_->SetRtxStatus(kRtxRetransmitted);
  sender_->SetRtxPayloadType(kRtxPayloadType, kPayloadType);
  // Each case pairs a packet type with an SSRC the sender accepts for it: audio FEC goes on the
  // audio FEC SSRC, video FEC on the media SSRC and padding on the RTX SSRC.
  const struct {
    Type type;
    uint32_t ssrc;
    int32_t kind;
  } cases[] = {
      {Type::kAudio, kSsrc, PacketOptions::kAudio},
      {Type::kVideo, kSsrc, PacketOptions::kVideo},
      {Type::kAudioRetransmission, kRtxSsrc, PacketOptions::kRetransmission},
      {Type::kVideoRetransmission, kRtxSsrc, PacketOptions::kRetransmission},
      {Type::kAudioForwardErrorCorrection, kRqFecSsrc, PacketOptions::kFec},
      {Type::kVideoForwardErrorCorrection, kSsrc, PacketOptions::kFec},
      {Type::kPadding, kRtxSsrc, PacketOptions::kPadding},
  };
  for (const auto& c : cases) {
    auto packet = MediaPacket();
    packet->set_packet_type(c.type);
    packet->SetSsrc(c.ssrc);
    ASSERT_TRUE(sender_->TrySendPacket(packet.get(), PacedPacketInfo()));
    EXPECT_EQ(transport_.sent().back().options.packet_kind, c.kind);
    // Only plain audio and video count as not being retransmissions; FEC and padding set
    // is_retransmit as well.
    EXPECT_EQ(transport_.sent().back().options.is_retransmit,
              c.type != Type::kAudio && c.type != Type::kVideo);
  }
}

TEST_F(RtpSenderTest, SsrcMustFitThePacketType) {
  ::test::ScopedLogCapture log(rtc::LS_INFO);
  Create(false);
  // Media must use the media SSRC, retransmissions the RTX SSRC when one is set, FEC the FEC or
  // media SSRC, and padding the media or RTX SSRC; 0x5555 is one the sender does not know.
  struct Case {
    Type type;
    uint32_t ssrc;
    bool accepted;
  } cases[] = {
      {Type::kVideo, kRtxSsrc, false},
      {Type::kVideoRetransmission, kSsrc, false},  // RTX SSRC configured
      {Type::kVideoRetransmission, kRtxSsrc, true},
      {Type::kVideoForwardErrorCorrection, kRqFecSsrc, true},
      {Type::kVideoForwardErrorCorrection, 0x5555, false},
      {Type::kPadding, kSsrc, true},
      {Type::kPadding, 0x5555, false},
  };
  for (const Case& c : cases) {
    auto packet = MediaPacket();
    packet->set_packet_type(c.type);
    packet->SetSsrc(c.ssrc);
    EXPECT_EQ(sender_->TrySendPacket(packet.get(), PacedPacketInfo()), c.accepted)
        << static_cast<int>(c.type) << " " << c.ssrc;
  }
  // A retransmission refused for its SSRC is logged with the configured RTX SSRC.
  EXPECT_TRUE(log.Contains("unknow ssrc retrans packet :" + std::to_string(kSsrc) +
                           " rtx:" + std::to_string(kRtxSsrc)));
  // Refused packets touch neither statistics nor the transport.
  EXPECT_EQ(transport_.sent().size(), 3u);

  // Without an RTX SSRC retransmissions use the media SSRC.
  auto config = Config(false);
  // With no RTX SSRC, a retransmission must carry the media SSRC, so kRtxSsrc is refused and the
  // log names the media SSRC instead.
  config.rtx_send_ssrc.reset();
  Create(config);
  auto packet = MediaPacket();
  packet->set_packet_type(Type::kVideoRetransmission);
  packet->SetSsrc(kRtxSsrc);
  EXPECT_FALSE(sender_->TrySendPacket(packet.get(), PacedPacketInfo()));
  EXPECT_TRUE(log.Contains("unknow ssrc retrans packet :" + std::to_string(kRtxSsrc) +
                           " sender:" + std::to_string(kSsrc)));
}

TEST_F(RtpSenderTest, FailedTransportStillStoresThePacketAndAnswersTrue) {
  ::test::ScopedLogCapture log(rtc::LS_WARNING);
  Create(true);
  // The recording transport now refuses every packet.
  transport_.set_accept(false);
  // SendMedia still expects true: a failed transport write does not make TrySendPacket fail.
  const uint16_t seq = SendMedia();
  EXPECT_TRUE(log.Contains("Transport failed to send packet."));
  StreamDataCounters media, rtx;
  // Counters and first packet time move only for packets the transport took, so both stay at their
  // empty values.
  sender_->GetDataCounters(&media, &rtx);
  EXPECT_EQ(media.transmitted.packets, 0u);
  EXPECT_EQ(media.first_packet_time_ms, -1);
  // A NACK can still repair it.
  // Header 12, extension block 16 (three elements), payload 100.
  EXPECT_EQ(sender_->ReSendPacket(seq), 12 + 16 + 100);
}

TEST_F(RtpSenderTest, NoTransportIsAFailedSend) {
  auto config = Config(true);
  // With no transport the send counts as failed, yet the packet still goes into the history.
  config.outgoing_transport = nullptr;
  Create(config);
  const uint16_t seq = SendMedia();
  EXPECT_GT(sender_->ReSendPacket(seq), 0);
  // Nothing reached the network, so the sent bitrate stays zero.
  EXPECT_EQ(sender_->BitrateSent(), 0u);
}

TEST_F(RtpSenderTest, NonPacedSenderNumbersTransportWideFromOne) {
  auto config = Config(true);
  // Without a pacer, SendToNetwork sends straight to the transport instead of queuing.
  config.paced_sender = nullptr;
  Create(config);
  for (int i = 0; i < 3; ++i) {
    auto packet = MediaPacket();
    sender_->SendToNetwork(std::move(packet));
  }
  const auto sent = transport_.sent();
  ASSERT_EQ(sent.size(), 3u);
  for (size_t i = 0; i < sent.size(); ++i) {
    // The sender numbers transport-wide sequence numbers itself on this path, starting at 1 and
    // rising by one per packet.
    EXPECT_EQ(Parse(sent[i].bytes).GetExtension<TransportSequenceNumber>(), i + 1);
  }
}

TEST_F(RtpSenderTest, SendToNetworkStampsAMissingCaptureTime) {
  Create(true);
  auto packet = MediaPacket();
  // A capture time of 0 counts as missing.
  packet->set_capture_time_ms(0);
  EXPECT_TRUE(sender_->SendToNetwork(std::move(packet)));
  auto queued = pacer_.Take();
  ASSERT_EQ(queued.size(), 1u);
  // The sender replaced it with the current simulated time before handing the packet to the pacer.
  EXPECT_EQ(queued[0]->capture_time_ms(), clock_.NowMs());
}

TEST_F(RtpSenderTest, PtpTimeStampWithCappedDelays) {
  // The PTP extension is written only when the global switch is on and the extension is
  // registered.
  global_->EnablePtpTimeRtpExt = true;
  Create(false);
  sender_->RegisterRtpHeaderExtension(kRtpExtensionPtpTimeStamp, kPtpId);
  MakePtpTimeKnown();
  int64_t ptp_now = 0;
  // The fake clock's readings never move, so ptp_now read once serves every case.
  ASSERT_TRUE(ptp_timer_.GetPtpTimeMs(&ptp_now));
  struct Case {
    int64_t encode_ms, pacing_ms;
    uint8_t encode_written, pacing_written;
  } cases[] = {{300, 300, 254, 254}, {10, 20, 10, 20}, {254, 253, 254, 253}};
  for (const Case& c : cases) {
    auto packet = MediaPacket();
    ASSERT_TRUE(packet->IsExtensionReserved<PtpTimeStampExtension>());
    const int64_t capture = clock_.NowMs();
    packet->set_capture_time_ms(capture);
    packet->set_encode_finish_time_ms(capture + c.encode_ms);
    // The packet waits for encode plus pacing time, so at send time now = capture + encode_ms +
    // pacing_ms.
    clock_.AdvanceMs(c.encode_ms + c.pacing_ms);
    ASSERT_TRUE(sender_->TrySendPacket(packet.get(), PacedPacketInfo()));
    PtpTimeStampInfo info;
    ASSERT_TRUE(Parse(transport_.sent().back().bytes).GetExtension<PtpTimeStampExtension>(&info));
    // The capture time on the server's clock.
    EXPECT_EQ(info.ptp_time_ms, static_cast<uint32_t>(ptp_now + capture - clock_.NowMs()));
    EXPECT_EQ(info.encode_delay_ms(), c.encode_written);
    EXPECT_EQ(info.pacing_delay_ms(), c.pacing_written);
  }
}

TEST_F(RtpSenderTest, PtpFailuresAreLoggedEveryTenThousandthPacket) {
  ::test::ScopedLogCapture log(rtc::LS_INFO);
  global_->EnablePtpTimeRtpExt = true;
  Create(true);
  sender_->RegisterRtpHeaderExtension(kRtpExtensionPtpTimeStamp, kPtpId);
  // Logging happens only for sequence numbers that are multiples of 10000: 19999 logs nothing and
  // 20000 logs.
  sender_->SetSequenceNumber(19999);
  SendMedia();  // 19999: nothing logged
  EXPECT_FALSE(log.Contains("[PTPTimeStamp]"));
  // No PTP messages have arrived yet, so the extension cannot be filled and the error is logged
  // for this audio sender.
  SendMedia();  // 20000: no PTP time yet
  EXPECT_TRUE(log.Contains("[PTPTimeStamp] SetExtension Error PTP Time Can`t Find Audio"));
  EXPECT_FALSE(log.Contains("Extension Not Reserved"));

  // Not reserved, and not media.
  sender_->SetSequenceNumber(30000);
  auto packet = MediaPacket();
  // The packet loses its reserved PTP slot and becomes padding, so one send at 30000 logs both the
  // not-reserved and the not-media errors.
  packet->RemoveExtension(kRtpExtensionPtpTimeStamp);
  packet->set_packet_type(Type::kPadding);
  ASSERT_TRUE(sender_->TrySendPacket(packet.get(), PacedPacketInfo()));
  EXPECT_TRUE(log.Contains("[PTPTimeStamp] SetExtension Error Extension Not Reserved Audio"));
  EXPECT_TRUE(log.Contains("[PTPTimeStamp] SetExtension Error Not Media6"));

  MakePtpTimeKnown();
  sender_->SetSequenceNumber(40000);
  // At 40000, with PTP time known, the success line is logged instead.
  SendMedia();
  EXPECT_TRUE(log.Contains("[PTPTimeStamp] SetExtension PTPTimeStamp Audio :"));
}

TEST_F(RtpSenderTest, CountersAndRatesSplitMediaAndRtx) {
  Create(false);
  sender_->SetRtxStatus(kRtxRetransmitted);
  sender_->SetRtxPayloadType(kRtxPayloadType, kPayloadType);
  // Two 100-byte media packets, each resent once over RTX.
  const uint16_t seq = SendMedia();
  const uint16_t seq2 = SendMedia();
  ASSERT_GT(sender_->ReSendPacket(seq), 0);
  ASSERT_GT(sender_->ReSendPacket(seq2), 0);
  DrainPacer();
  StreamDataCounters media, rtx;
  sender_->GetDataCounters(&media, &rtx);
  EXPECT_EQ(media.transmitted.packets, 2u);
  // Media counts 2 x 100 payload bytes.
  EXPECT_EQ(media.transmitted.payload_bytes, 200u);
  EXPECT_EQ(rtx.transmitted.packets, 2u);
  EXPECT_EQ(rtx.retransmitted.packets, 2u);
  // Each RTX copy carries its 100-byte payload plus the 2-byte original sequence number, so 2 x
  // 102 = 204.
  EXPECT_EQ(rtx.retransmitted.payload_bytes, 204u);
  // The clock has not moved since the first send, so now equals the first packet time.
  EXPECT_EQ(media.first_packet_time_ms, clock_.NowMs());
  clock_.AdvanceMs(500);
  // Retransmissions are part of the sent bitrate, so it exceeds the NACK overhead rate alone.
  EXPECT_GT(sender_->BitrateSent(), sender_->NackOverheadRate());
  EXPECT_GT(sender_->NackOverheadRate(), 0u);
  EXPECT_EQ(sender_->PaddingRate(), 0u);
  // No padding was sent, so the non-padding rate is the whole sent bitrate.
  EXPECT_EQ(sender_->NonPaddingRate(), sender_->BitrateSent());
}

// Keeps only the latest report of average, maximum, total delay and SSRC.
class DelayObserver : public SendSideDelayObserver {
 public:
  void SendSideDelayUpdated(int avg, int max, uint64_t total, uint32_t ssrc) override {
    last = {avg, max, total, ssrc};
  }
  struct {
    int avg = 0, max = 0;
    uint64_t total = 0;
    uint32_t ssrc = 0;
  } last;
};

TEST_F(RtpSenderTest, SendSideDelayOverTheLastSecond) {
  DelayObserver delays;
  auto config = Config(false);
  config.send_side_delay_observer = &delays;
  Create(config);
  // Sets the capture time delay_ms before now, so the delay the sender measures equals delay_ms.
  auto send_with_delay = [&](int64_t delay_ms) {
    auto packet = MediaPacket();
    packet->set_capture_time_ms(clock_.NowMs() - delay_ms);
    sender_->TrySendPacket(packet.get(), PacedPacketInfo());
  };
  send_with_delay(10);
  clock_.AdvanceMs(1);
  send_with_delay(30);
  // Samples 10 and 30 give average (10 + 30) / 2 = 20, maximum 30 and running total 40.
  EXPECT_EQ(delays.last.avg, 20);
  EXPECT_EQ(delays.last.max, 30);
  // The total adds every sample ever sent and is never reduced by the window.
  EXPECT_EQ(delays.last.total, 40u);
  EXPECT_EQ(delays.last.ssrc, kSsrc);
  // Same millisecond: the newer delay replaces the old one.
  send_with_delay(5);
  EXPECT_EQ(delays.last.max, 10);
  EXPECT_EQ(delays.last.avg, 8);  // (10 + 5 + 1) / 2
  // After 1000 ms the sample from the first millisecond leaves the window while the one from a
  // millisecond later (5) stays, so max is 5 and total 45 + 1 = 46.
  clock_.AdvanceMs(1000);         // the first sample leaves the window
  send_with_delay(1);
  EXPECT_EQ(delays.last.max, 5);
  EXPECT_EQ(delays.last.total, 46u);
}

// Counts only outgoing RTP packet events; StartLogging reports failure, as no output is needed.
class CountingEventLog : public RtcEventLog {
 public:
  bool StartLogging(std::unique_ptr<RtcEventLogOutput>, int64_t) override { return false; }
  void StopLogging() override {}
  void Log(std::unique_ptr<RtcEvent> event) override {
    if (event->GetType() == RtcEvent::Type::RtpPacketOutgoing) ++outgoing;
  }
  int outgoing = 0;
};

TEST_F(RtpSenderTest, VideoTimingSlotEventLogAndRateLog) {
  constexpr int kVideoTimingId = 9;
  // populate_network2_timestamp picks which timing slot receives the pacer delay.
  for (bool network2 : {false, true}) {
    ::test::ScopedLogCapture log(rtc::LS_SENSITIVE);
    CountingEventLog event_log;
    auto config = Config(false);
    config.populate_network2_timestamp = network2;
    config.event_log = &event_log;
    Create(config);
    sender_->RegisterRtpHeaderExtension(kRtpExtensionVideoTiming, kVideoTimingId);
    auto packet = sender_->AllocatePacket();
    packet->SetPayloadType(kPayloadType);
    packet->set_capture_time_ms(clock_.NowMs());
    // Writes empty timing so the sender has a slot to fill at send time.
    ASSERT_TRUE(packet->SetExtension<VideoTimingExtension>(VideoSendTiming()));
    packet->SetExtension<TransportSequenceNumber>(uint16_t{1});
    packet->AllocatePayload(10);
    ASSERT_TRUE(sender_->AssignSequenceNumber(packet.get()));
    packet->set_packet_type(Type::kVideo);
    // 70 ms pass between capture and send, which is the delta expected in one of the two slots.
    clock_.AdvanceMs(70);
    ASSERT_TRUE(sender_->TrySendPacket(packet.get(), PacedPacketInfo()));
    RtpHeaderExtensionMap map;
    map.RegisterByType(kVideoTimingId, kRtpExtensionVideoTiming);
    RtpPacketReceived parsed(&map);
    ASSERT_TRUE(
        parsed.Parse(transport_.sent().back().bytes.data(), transport_.sent().back().bytes.size()));
    VideoSendTiming timing;
    ASSERT_TRUE(parsed.GetExtension<VideoTimingExtension>(&timing));
    // Without network2 the delta goes to pacer_exit, with it to network2, and the other slot stays
    // 0.
    EXPECT_EQ(timing.pacer_exit_delta_ms, network2 ? 0 : 70);
    EXPECT_EQ(timing.network2_timestamp_delta_ms, network2 ? 70 : 0);
    EXPECT_EQ(event_log.outgoing, 1);
    // The first send of each sender logs its rate.
    EXPECT_TRUE(log.Contains("[SendRate]Video RtpSender Send:"));
  }
}

// --- Retransmission ---------------------------------------------------------

TEST_F(RtpSenderTest, ResendResultsAndTheirLogTexts) {
  ::test::ScopedLogCapture log(rtc::LS_WARNING);
  // Caps how often one video packet may be retransmitted at two.
  global_->UplinkVideoRetransmitTimes = 2;
  Create(false);
  sender_->SetRtxStatus(kRtxRetransmitted);
  sender_->SetRtxPayloadType(kRtxPayloadType, kPayloadType);
  // An RTT of 0 means no minimum time between resends of the same packet, so only the count limit
  // applies.
  sender_->SetRtt(0);
  const uint16_t seq = SendMedia();
  // Fixed header 12, extension block 16 and payload 100: the size ReSendPacket returns on success.
  const int32_t size = 12 + 16 + 100;

  // seq + 1 was never sent, so it is not in the history.
  EXPECT_EQ(sender_->ReSendPacket(static_cast<uint16_t>(seq + 1)), RTPSender::kResendNotStored);
  // The NACK queues one RTX packet and counts as the first retransmission.
  sender_->OnReceivedNack({seq}, 0);
  EXPECT_EQ(pacer_.size(), 1u);
  // Its retransmission is still queued.
  sender_->OnReceivedNack({seq}, 0);
  EXPECT_TRUE(
      log.Contains("[resend] Failed resending RTP packet " + std::to_string(seq) + ", ret:-2"));
  DrainPacer();
  clock_.AdvanceMs(10);
  // Second retransmission, accepted after the queue was drained.
  EXPECT_EQ(sender_->ReSendPacket(seq), size);
  DrainPacer();
  clock_.AdvanceMs(10);
  // Limit 2 reached.
  EXPECT_EQ(sender_->ReSendPacket(seq), RTPSender::kResendLimitReached);
  // A NACK after the limit logs the same refusal with result -3.
  sender_->OnReceivedNack({seq}, 0);
  EXPECT_TRUE(log.Contains(", ret:-3"));
}

TEST_F(RtpSenderTest, ResendWithoutRtxPayloadTypeOrBudgetFails) {
  rtp_test::SimulatedClock& clock = clock_;
  // A budget of 1 over a 1000 ms window, small enough that any measured retransmission rate
  // exceeds it.
  RateLimiter limiter(&clock, 1000);
  limiter.SetMaxRate(1);
  auto config = Config(false);
  config.retransmission_rate_limiter = &limiter;
  Create(config);
  sender_->SetRtxStatus(kRtxRetransmitted);
  const uint16_t seq = SendMedia();
  // RTX is on but has no payload type yet, so the RTX packet cannot be built.
  EXPECT_EQ(sender_->ReSendPacket(seq), RTPSender::kResendFailed);  // no RTX payload type
  // A negative payload type is not taken, so the resend still fails.
  sender_->SetRtxPayloadType(-1, kPayloadType);                     // refused
  EXPECT_EQ(sender_->ReSendPacket(seq), RTPSender::kResendFailed);
  sender_->SetRtxPayloadType(kRtxPayloadType, kPayloadType);
  // The limiter has no rate measured yet, so this first retransmission passes.
  EXPECT_GT(sender_->ReSendPacket(seq), 0);  // no rate measured yet
  DrainPacer();
  clock_.AdvanceMs(100);
  const uint16_t seq2 = SendMedia();
  // The earlier retransmission now counts against the budget, so this one is refused and nothing
  // reaches the pacer.
  EXPECT_EQ(sender_->ReSendPacket(seq2), RTPSender::kResendFailed);  // over budget
  EXPECT_EQ(pacer_.size(), 0u);
}

TEST_F(RtpSenderTest, WithoutRtxTheRetransmissionIsACopyOnTheMediaSsrc) {
  auto config = Config(false);
  // Without an RTX SSRC a retransmission reuses the media SSRC and sequence number.
  config.rtx_send_ssrc.reset();
  Create(config);
  auto original = MediaPacket();
  sender_->TrySendPacket(original.get(), PacedPacketInfo());
  ASSERT_GT(sender_->ReSendPacket(original->SequenceNumber()), 0);
  auto queued = pacer_.Take();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(*queued[0]->packet_type(), Type::kVideoRetransmission);
  EXPECT_EQ(queued[0]->Ssrc(), kSsrc);
  EXPECT_EQ(queued[0]->SequenceNumber(), original->SequenceNumber());
  EXPECT_EQ(queued[0]->retransmitted_sequence_number(), original->SequenceNumber());
  // The payload is copied unchanged, with no original sequence number in front.
  EXPECT_TRUE(std::equal(queued[0]->payload().begin(), queued[0]->payload().end(),
                         original->payload().begin()));
}

TEST_F(RtpSenderTest, RtxPacketLayoutAndStreamIds) {
  // The same RTX layout is checked for video and audio; only stream id handling differs.
  for (bool audio : {false, true}) {
    Create(audio);
    sender_->RegisterRtpHeaderExtension(kRtpExtensionMid, kMidId);
    sender_->RegisterRtpHeaderExtension(kRtpExtensionRtpStreamId, kRidId);
    sender_->RegisterRtpHeaderExtension(kRtpExtensionRepairedRtpStreamId, kRepairedRidId);
    sender_->SetMid("m1");
    sender_->SetRid("r1");
    sender_->SetRtxStatus(kRtxRetransmitted);
    sender_->SetRtxPayloadType(kRtxPayloadType, kPayloadType);
    auto original = MediaPacket(20);
    // With no CSRCs the RTX payload lines up directly after the header, as checked below.
    original->SetCsrcs(std::vector<uint32_t>{});
    sender_->TrySendPacket(original.get(), PacedPacketInfo());
    // The MID changes after the original was sent, so each RTX packet shows whether it uses the
    // original's ids or the sender's current ones.
    sender_->SetMid("m2");  // what the sender says now
    ASSERT_GT(sender_->ReSendPacket(original->SequenceNumber()), 0);
    auto queued = pacer_.Take();
    ASSERT_EQ(queued.size(), 1u);
    const RtpPacketToSend& rtx = *queued[0];
    EXPECT_EQ(rtx.Ssrc(), kRtxSsrc);
    EXPECT_EQ(rtx.PayloadType(), kRtxPayloadType);
    // Timestamp and marker are carried over from the original packet.
    EXPECT_EQ(rtx.Timestamp(), original->Timestamp());
    EXPECT_EQ(rtx.Marker(), original->Marker());
    // RFC 4588 section 4: OSN first, then the original payload.
    ASSERT_EQ(rtx.payload_size(), original->payload_size() + 2);
    EXPECT_EQ(ReadBigEndian16(rtx.payload().data()), original->SequenceNumber());
    EXPECT_TRUE(std::equal(original->payload().begin(), original->payload().end(),
                           rtx.payload().begin() + 2));
    if (audio) {
      // Audio keeps the original's ids.
      EXPECT_EQ(rtx.GetExtension<RtpMid>(), "m1");
      EXPECT_EQ(rtx.GetExtension<RtpStreamId>(), "r1");
      EXPECT_FALSE(rtx.HasExtension<RepairedRtpStreamId>());
    } else {
      // Video names the RTX stream with the sender's own ids.
      EXPECT_EQ(rtx.GetExtension<RtpMid>(), "m2");
      EXPECT_FALSE(rtx.HasExtension<RtpStreamId>());
      EXPECT_EQ(rtx.GetExtension<RepairedRtpStreamId>(), "r1");
      // Once the RTX SSRC is acknowledged and the wait ends, RTX packets no longer carry MID or
      // repaired RID.
      sender_->OnReceivedAckOnRtxSsrc(1);
      // 2000 ms pass, beyond any wait before the same packet may be resent again.
      clock_.AdvanceMs(2000);
      DrainPacer();
      const uint16_t seq = SendMedia();
      ASSERT_GT(sender_->ReSendPacket(seq), 0);
      auto acked = pacer_.Take();
      EXPECT_FALSE(acked[0]->HasExtension<RtpMid>());
      EXPECT_FALSE(acked[0]->HasExtension<RepairedRtpStreamId>());
    }
  }
}

// --- Active NACK ------------------------------------------------------------

TEST_F(RtpSenderTest, LossAndRttGiveActiveNackLevels) {
  // Loss is the 0-255 fraction: 25 gives level 0 and 26 gives 1, 102 gives 2 and 103 gives 3,
  // while an RTT of 151 or 200 raises the level by one step up to the cap of 3.
  struct Case {
    uint8_t fraction;
    int64_t rtt;
    int level;
  } cases[] = {{0, 100, 0},  {25, 100, 0}, {26, 100, 1},  {30, 150, 1},
               {64, 100, 2}, {64, 200, 3}, {102, 100, 2}, {103, 100, 3},
               {0, 151, 1},  {63, 151, 2}, {65, 151, 3},  {255, 10, 3}};
  for (const Case& c : cases) {
    Create(true);
    // This method takes the loss fraction first and the RTT second; the observer receives them the
    // other way round.
    sender_->OnLossAndRttUpdate(c.fraction, c.rtt);
    EXPECT_EQ(sender_->ActiveNackLevel(), c.level) << int{c.fraction} << " " << c.rtt;
  }
}

TEST_F(RtpSenderTest, ActiveNackLevelFallsOnlyAfterTheHoldTime) {
  ::test::ScopedLogCapture log(rtc::LS_INFO);
  Create(true);
  RecordingObserver observer;
  sender_->SetRtpSenderObserver(&observer);
  // 200/256 is about 78 % loss, enough for the top level.
  sender_->OnLossAndRttUpdate(200, 100);  // 78 % -> 3
  EXPECT_EQ(sender_->ActiveNackLevel(), 3);
  EXPECT_TRUE(log.Contains("[ACTIVE_NACK] ReSendTime Updata New Time:3"));
  // Falling to a lower level needs more than 10 s since the last change: 9000 ms is too soon, 9000
  // + 1001 ms is enough.
  clock_.AdvanceMs(9000);
  sender_->OnLossAndRttUpdate(30, 100);  // 11 % -> 1, too soon
  EXPECT_EQ(sender_->ActiveNackLevel(), 3);
  clock_.AdvanceMs(1001);
  sender_->OnLossAndRttUpdate(30, 100);
  EXPECT_EQ(sender_->ActiveNackLevel(), 1);
  // Only actual changes are reported, while every update is passed on as a report, three in all.
  EXPECT_EQ(observer.levels, std::vector<int>({3, 1}));
  ASSERT_EQ(observer.reports.size(), 3u);
  // The observer receives RTT first (100), then the fraction (200).
  EXPECT_EQ(observer.reports[0], std::make_pair(int64_t{100}, uint8_t{200}));
}

TEST_F(RtpSenderTest, ActiveNackDisabledOrVideoIgnoresLevels) {
  // With active NACK off, audio reports level -1.
  global_->AudioActiveNack = false;
  Create(true);
  sender_->OnLossAndRttUpdate(255, 100);
  EXPECT_EQ(sender_->ActiveNackLevel(), -1);
  global_->AudioActiveNack = true;
  // Video senders do not take part and stay at level 0, even with full loss.
  Create(false);
  sender_->OnLossAndRttUpdate(255, 100);
  EXPECT_EQ(sender_->ActiveNackLevel(), 0);
}

// Audio every 20 ms with RTT 20 ms: the look-back interval is 50 ms, so
// step k repeats the packet sent ~k x 60 ms earlier (first at or before).
TEST_F(RtpSenderTest, ActiveNackRepeatsRecentAudio) {
  Create(true);
  sender_->SetRtt(20);
  // 90/256 is about 35 % loss, which gives level 2.
  sender_->OnLossAndRttUpdate(90, 100);  // 35 % -> level 2
  ASSERT_EQ(sender_->ActiveNackLevel(), 2);
  std::vector<uint16_t> sent;
  for (int i = 0; i < 10; ++i) {
    sent.push_back(SendMedia());
    clock_.AdvanceMs(20);
  }
  // Repeats of earlier audio land in the pacer as retransmissions while media is sent.
  auto repeats = pacer_.Take();
  ASSERT_FALSE(repeats.empty());
  for (const auto& repeat : repeats) {
    EXPECT_EQ(*repeat->packet_type(), Type::kAudioRetransmission);
  }
  // Packet 9 repeats 6 (50 ms back -> 60) and 4 (100 ms back -> 100).
  std::vector<uint16_t> repeated;
  for (const auto& repeat : repeats) repeated.push_back(*repeat->retransmitted_sequence_number());
  EXPECT_NE(std::find(repeated.begin(), repeated.end(), sent[6]), repeated.end());
  EXPECT_NE(std::find(repeated.begin(), repeated.end(), sent[5]), repeated.end());
}

// A registered observer receives the level change, and the sender itself then queues no repeats.
TEST_F(RtpSenderTest, ActiveNackLeftToARegisteredObserver) {
  Create(true);
  RecordingObserver observer;
  sender_->SetRtpSenderObserver(&observer);
  sender_->SetRtt(20);
  sender_->OnLossAndRttUpdate(255, 100);
  for (int i = 0; i < 10; ++i) {
    SendMedia();
    clock_.AdvanceMs(20);
  }
  EXPECT_EQ(pacer_.size(), 0u);
  EXPECT_EQ(observer.levels, std::vector<int>({3}));
}

TEST_F(RtpSenderTest, StaleLossReportsRepeatAtFullDepth) {
  Create(true);
  sender_->SetRtt(20);
  sender_->OnLossAndRttUpdate(0, 100);  // level 0
  // No report for 10001 ms, so the level-0 report has gone stale.
  clock_.AdvanceMs(10001);
  for (int i = 0; i < 12; ++i) {
    SendMedia();
    clock_.AdvanceMs(20);
  }
  // A stale report makes the sender repeat at full depth, so at least three copies come out.
  EXPECT_GE(pacer_.size(), 3u);
}

// --- Padding ----------------------------------------------------------------

TEST_F(RtpSenderTest, PaddingSizesWithoutRtx) {
  // Without RTX, padding uses the media SSRC and payload type: audio padding follows the request
  // (a floor of 50, 120 as asked, 224 for each piece of a larger request), video always pads 224
  // per packet, and video pads nothing unless the last packet ended a frame.
  struct Case {
    bool audio;
    size_t target;
    bool last_marker;
    std::vector<size_t> sizes;
  } cases[] = {
      {true, 30, true, {50}},        {true, 120, true, {120}},
      {true, 300, true, {224, 224}},  // one size for the whole request
      {false, 30, true, {224}},      {false, 500, true, {224, 224, 224}},
      {false, 30, false, {}},
  };
  for (const Case& c : cases) {
    CountingFecController fec;
    auto config = Config(c.audio);
    // Padding stays on the media stream because there is no RTX SSRC.
    config.rtx_send_ssrc.reset();
    config.fec_controller = &fec;
    Create(config);
    // Before any media has gone out, no padding is produced.
    EXPECT_TRUE(sender_->GeneratePadding(100).empty());  // nothing sent yet
    SendMedia(100, c.last_marker);
    auto padding = sender_->GeneratePadding(c.target);
    std::vector<size_t> sizes;
    for (const auto& packet : padding) {
      sizes.push_back(packet->padding_size());
      EXPECT_EQ(packet->Ssrc(), kSsrc);
      EXPECT_EQ(packet->PayloadType(), kPayloadType);
      EXPECT_EQ(*packet->packet_type(), Type::kPadding);
      EXPECT_TRUE(packet->IsExtensionReserved<TransportSequenceNumber>());
      EXPECT_TRUE(sender_->TrySendPacket(packet.get(), PacedPacketInfo()));
    }
    EXPECT_EQ(sizes, c.sizes) << c.audio << " " << c.target;
    // The FEC controller hears of every padding request, the empty one above included, so two per
    // case.
    EXPECT_EQ(fec.paddings, 2);  // told every time, also when nothing came out
  }
}

TEST_F(RtpSenderTest, PaddingLimitedByMaxPacketSize) {
  auto config = Config(false);
  config.rtx_send_ssrc.reset();
  Create(config);
  // A small maximum packet size caps the padding packet below the usual 224 bytes.
  sender_->SetMaxRtpPacketSize(100);
  SendMedia(50);
  auto padding = sender_->GeneratePadding(10);
  ASSERT_EQ(padding.size(), 1u);
  // Padding fills what the packet size leaves after the header.
  EXPECT_EQ(padding[0]->padding_size(), 100u - sender_->RtpHeaderLength());
}

TEST_F(RtpSenderTest, PaddingOverRtx) {
  Create(false);
  // RTX with redundant payloads lets padding resend stored media packets.
  sender_->SetRtxStatus(kRtxRetransmitted | kRtxRedundantPayloads);
  // RTX mode without an RTX payload type: no packet has a valid payload type.
  SendMedia(300);
  // Without an RTX payload type no stored packet can be sent over RTX, and no plain padding comes
  // either.
  EXPECT_TRUE(sender_->GeneratePadding(500).empty());

  sender_->SetRtxPayloadType(kRtxPayloadType, kPayloadType);
  ASSERT_TRUE(sender_->SupportsRtxPayloadPadding());
  // The timestamp of the last media packet, read back through the RTP state.
  const uint32_t last_timestamp = sender_->GetRtpState().timestamp;
  clock_.AdvanceMs(100);
  auto padding = sender_->GeneratePadding(350);
  // First a stored packet (302 bytes with the OSN) over RTX; 48 bytes are
  // too few for another, so plain padding makes up the rest.
  ASSERT_EQ(padding.size(), 2u);
  EXPECT_EQ(padding[0]->Ssrc(), kRtxSsrc);
  // The stored 300-byte payload plus the 2-byte original sequence number.
  EXPECT_EQ(padding[0]->payload_size(), 302u);
  EXPECT_EQ(*padding[0]->packet_type(), Type::kPadding);
  EXPECT_EQ(padding[1]->Ssrc(), kRtxSsrc);
  EXPECT_EQ(padding[1]->PayloadType(), kRtxPayloadType);
  // Plain padding on RTX, with the RTX payload type and the usual 224 bytes.
  EXPECT_EQ(padding[1]->padding_size(), 224u);
  // The timestamp moves on with the time since the last media packet.
  EXPECT_EQ(padding[1]->Timestamp(), last_timestamp + 100 * 90);
  // Both padding packets are numbered in sequence on the RTX stream.
  EXPECT_EQ(padding[1]->SequenceNumber(), static_cast<uint16_t>(padding[0]->SequenceNumber() + 1));
  for (auto& packet : padding) EXPECT_TRUE(sender_->TrySendPacket(packet.get(), PacedPacketInfo()));
  StreamDataCounters media, rtx;
  sender_->GetDataCounters(&media, &rtx);
  EXPECT_EQ(rtx.transmitted.packets, 2u);
  clock_.AdvanceMs(100);
  // The padding sent shows up in the padding rate once time has passed.
  EXPECT_GT(sender_->PaddingRate(), 0u);

  // With media sending off, no padding is generated at all.
  sender_->SetSendingMediaStatus(false);
  EXPECT_TRUE(sender_->GeneratePadding(500).empty());
}

}  // namespace
}  // namespace vrtc
