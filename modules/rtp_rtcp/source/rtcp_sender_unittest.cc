/*
 * Checks the RTCP sender through the bytes it hands to a recording transport, split back into RTCP
 * blocks. A fixture builds each sender on a simulated clock with a fixed local SSRC and real
 * receive statistics, so scheduling and report blocks follow controlled time and received packets.
 * Tests drive the public setters and SendRTCP, then parse the captured packets with the typed rtcp
 * packet classes, a real RTCPReceiver or an external tshark decode. Every test that expects
 * reports switches the mode on with SetRTCPStatus first, because an off sender refuses them.
 */
#include "modules/rtp_rtcp/source/rtcp_sender.h"

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/receive_statistics_impl.h"
#include "modules/rtp_rtcp/source/rtcp_packet/description_packets.h"
#include "modules/rtp_rtcp/source/rtcp_packet/feedback_packets.h"
#include "modules/rtp_rtcp/source/rtcp_packet/report_packets.h"
#include "modules/rtp_rtcp/source/rtcp_receiver.h"
#include "modules/rtp_rtcp/source/rtp_packet_received.h"
#include "modules/rtp_rtcp/test/simulated_clock.h"
#include "test/pcap_tshark.h"
#include "test/scoped_log_capture.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"

namespace vrtc {
namespace {

// Local SSRC of every sender built by Config(); 0x1111 is the 4369 the statistics log prints in
// decimal.
constexpr uint32_t kLocalSsrc = 0x1111;
// Remote SSRC that feedback messages and report blocks are expected to name.
constexpr uint32_t kPeerSsrc = 0x2222;

// Accepts every RTCP datagram and keeps a copy in send order; RTP sends fail, since no test sends
// media.
class RecordingTransport : public Transport {
 public:
  bool SendRtp(const uint8_t*, size_t, const PacketOptions&) override { return false; }
  bool SendRtcp(const uint8_t* packet, size_t length) override {
    sent.emplace_back(packet, packet + length);
    return true;
  }
  // One entry per SendRtcp call, i.e. one compound packet as it went on the wire.
  std::vector<std::vector<uint8_t>> sent;
};

// One block of a sent compound packet: packet type, FMT/sub-type and bytes.
struct Block {
  uint8_t type;
  uint8_t fmt;
  // Kept so typed packets such as rtcp::Nack or rtcp::Tmmbr can Parse the same block later.
  rtcp::CommonHeader header;
};
// Walks a compound packet header by header; a block that fails to parse records a test failure and
// ends the walk, so only the blocks before it are returned.
std::vector<Block> Blocks(const std::vector<uint8_t>& packet) {
  std::vector<Block> blocks;
  const uint8_t* end = packet.data() + packet.size();
  for (const uint8_t* next = packet.data(); next < end;) {
    rtcp::CommonHeader header;
    // Parse is given only the bytes left in the datagram.
    if (!header.Parse(next, end - next)) {
      ADD_FAILURE() << "unparsable block";
      break;
    }
    blocks.push_back(Block{header.type(), header.fmt(), header});
    next = header.NextPacket();
  }
  return blocks;
}
// Just the packet type of each block, e.g. {201, 202} for an RR followed by SDES.
std::vector<int> Types(const std::vector<uint8_t>& packet) {
  std::vector<int> types;
  for (const Block& b : Blocks(packet)) types.push_back(b.type);
  return types;
}

// Fixed values let the APP 10 block and its log line be matched exactly: 0xABCD is logged as 43981
// and 1200 appears as the payload bytes.
class FixedJitterBuffer : public RTCPJBSizeInterface {
 public:
  void GetJitterBufferSize(uint32_t* ssrc, uint32_t* size_ms, uint32_t* peer_id) override {
    *ssrc = 0xABCD;
    *size_ms = 1200;
    *peer_id = 7;
  }
};

// Shared clock, transport and receive statistics; each test builds its own senders from Config().
class RTCPSenderTest : public ::testing::Test {
 protected:
  // Only audio varies here; report intervals, observers and the jitter-buffer reporter keep the
  // Configuration defaults unless a test sets them.
  RTCPSender::Configuration Config(bool audio = false) {
    RTCPSender::Configuration config;
    config.audio = audio;
    config.local_ssrc = kLocalSsrc;
    config.clock = &clock_;
    config.outgoing_transport = &transport_;
    config.receive_statistics = &receive_statistics_;
    return config;
  }
  // Gives the sender a last RTP timestamp at the current time and a 90 kHz clock for payload type
  // 96; a sending sender that skips this sends nothing on a report.
  void StartMedia(RTCPSender* sender) {
    sender->SetLastRtpTime(1000, clock_.NowMs(), 96);
    sender->SetRtpClockRate(96, 90000);
  }

  // Starts well above zero so times taken back from it, such as an SR arrival 250 ms earlier, stay
  // positive.
  rtp_test::SimulatedClock clock_{1000000};
  RecordingTransport transport_;
  // Real statistics, so receiver reports carry blocks for the packets fed to OnRtpPacket.
  ReceiveStatisticsImpl receive_statistics_{&clock_};
  // Zero counters and no TMMBR source unless a test fills them.
  RTCPSender::FeedbackState feedback_;
};

// Switching on schedules the first report half the 1000 ms default interval later, i.e. at 500 ms;
// a pending keyframe lets video report a little early.
TEST_F(RTCPSenderTest, FirstReportHalfAnIntervalAfterSwitchingOn) {
  RTCPSender sender(Config());
  // Off: never due, whatever the time.
  EXPECT_FALSE(sender.TimeToSendRTCPReport());
  sender.SetRTCPStatus(RtcpMode::kCompound);
  // 499 ms is still 1 ms short of the half interval.
  clock_.AdvanceMs(499);
  EXPECT_FALSE(sender.TimeToSendRTCPReport());
  EXPECT_TRUE(sender.TimeToSendRTCPReport(/*send_keyframe_before_rtp=*/true));  // video: 100 early
  clock_.AdvanceMs(1);
  EXPECT_TRUE(sender.TimeToSendRTCPReport());
}

// RFC 3550 6.3: report intervals drawn uniformly from [0.5, 1.5] x the
// deterministic interval; for video that interval shrinks with the bitrate.
TEST_F(RTCPSenderTest, ReportIntervalsOverManyReports) {
  // record_interval goes into rtcp_report_interval_ms; expected_interval is the mean gap the
  // schedule should settle on.
  struct Case {
    bool audio;
    bool sending;
    uint32_t bitrate;
    int record_interval;
    int64_t expected_interval;
  };
  // With interval 0, video keeps 1000 ms at 360 kbps and halves to 500 ms when the bitrate doubles
  // to 720 kbps; the audio case sets 500 ms yet gets the global 2000 ms.
  const Case cases[] = {
      {false, false, 0, 0, 1000},
      {false, true, 360000, 0, 1000},
      {false, true, 720000, 0, 500},
      {true, true, 720000, 500, 2000},  // audio: the global 2000 ms wins
  };
  for (const Case& c : cases) {
    RTCPSender::Configuration config = Config(c.audio);
    config.rtcp_report_interval_ms = c.record_interval;
    // Set for every case, but only the audio case is expected to follow it.
    config.audio_rtcp_report_interval_ms = 2000;
    RTCPSender sender(config);
    sender.SetRTCPStatus(RtcpMode::kCompound);
    StartMedia(&sender);
    sender.SetSendingStatus(feedback_, c.sending);
    feedback_.send_bitrate = c.bitrate;
    std::vector<int64_t> gaps;
    // 2000 reports give enough samples for the mean to land within 3 % and for both edge tenths of
    // the range to be reached.
    for (int i = 0; i < 2000; ++i) {
      ASSERT_EQ(sender.SendRTCP(feedback_, kRtcpReport), 0);
      // The gap is the scheduled next time minus now, read right after each send; advancing by
      // exactly that makes every following send fall on time.
      gaps.push_back(sender.next_time_to_send_rtcp_ms() - clock_.NowMs());
      clock_.AdvanceMs(gaps.back());
    }
    const auto [lo, hi] = std::minmax_element(gaps.begin(), gaps.end());
    const double mean = std::accumulate(gaps.begin(), gaps.end(), 0.0) / gaps.size();
    EXPECT_GE(*lo, c.expected_interval / 2) << c.expected_interval;
    EXPECT_LE(*hi, c.expected_interval * 3 / 2) << c.expected_interval;
    EXPECT_NEAR(mean, c.expected_interval, c.expected_interval * 0.03);
    // Uniform: the lowest and highest tenth are both reached.
    EXPECT_LT(*lo, c.expected_interval * 0.6);
    EXPECT_GT(*hi, c.expected_interval * 1.4);
  }
}

// Twelve SRs go out one second apart; the log line written when the 10 s window closes must count
// 10 of them, with isAudio 0 and the SSRC in decimal.
TEST_F(RTCPSenderTest, CountsSentReportsInTheStatisticsLog) {
  RTCPSender sender(Config());
  sender.SetRTCPStatus(RtcpMode::kCompound);
  StartMedia(&sender);
  sender.SetSendingStatus(feedback_, true);
  test::ScopedLogCapture log(rtc::LS_INFO);
  for (int i = 0; i < 11; ++i) {
    ASSERT_EQ(sender.SendRTCP(feedback_, kRtcpReport), 0);
    clock_.AdvanceMs(1000);
  }
  ASSERT_EQ(sender.SendRTCP(feedback_, kRtcpReport), 0);
  EXPECT_TRUE(log.Contains("[RtcpSender] SentSr times:10, isAudio:0, ssrc:4369"));
}

// An off sender refuses both a report and a PLI with -1, and the disabled warning is logged only
// on the first refusal.
TEST_F(RTCPSenderTest, DisabledTextOnceAndNoReportBeforeMedia) {
  RTCPSender sender(Config());
  test::ScopedLogCapture log(rtc::LS_WARNING);
  EXPECT_EQ(sender.SendRTCP(feedback_, kRtcpReport), -1);
  EXPECT_EQ(sender.SendRTCP(feedback_, kRtcpPli), -1);
  const std::vector<std::string> texts = log.texts();
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                          [](const std::string& t) {
                            return t.find("Can't send rtcp if it is disabled.") !=
                                   std::string::npos;
                          }),
            1);
  sender.SetRTCPStatus(RtcpMode::kCompound);
  sender.SetSendingStatus(feedback_, true);
  EXPECT_EQ(sender.SendRTCP(feedback_, kRtcpReport), 0);  // nothing to report yet
  // Switching on and sending is not enough for a PLI here: it still fails.
  EXPECT_EQ(sender.SendRTCP(feedback_, kRtcpPli), -1);
  // Neither the empty report nor the refused PLI reached the transport.
  EXPECT_TRUE(transport_.sent.empty());
}

// In reduced-size mode each feedback message goes out as its own datagram with the feedback as the
// first block, sent from the local SSRC and addressed to the remote one.
TEST_F(RTCPSenderTest, FeedbackNamesTheRemoteSsrc) {
  RTCPSender sender(Config());
  sender.SetRTCPStatus(RtcpMode::kReducedSize);
  sender.SetRemoteSSRC(kPeerSsrc);
  const uint16_t nack_list[] = {10, 11, 20};
  // nack_size is the number of entries read from nack_list.
  ASSERT_EQ(sender.SendRTCP(feedback_, kRtcpNack, 3, nack_list), 0);
  ASSERT_EQ(sender.SendRTCP(feedback_, kRtcpPli), 0);
  ASSERT_EQ(sender.SendRTCP(feedback_, kRtcpFir), 0);
  ASSERT_EQ(sender.SendLossNotification(feedback_, 5, 9, true, false), 0);
  // Four calls, four datagrams.
  ASSERT_EQ(transport_.sent.size(), 4u);
  rtcp::Nack nack;
  ASSERT_TRUE(nack.Parse(Blocks(transport_.sent[0])[0].header));
  EXPECT_EQ(nack.media_ssrc(), kPeerSsrc);
  EXPECT_EQ(nack.sender_ssrc(), kLocalSsrc);
  EXPECT_EQ(nack.packet_ids(), (std::vector<uint16_t>{10, 11, 20}));
  rtcp::Pli pli;
  ASSERT_TRUE(pli.Parse(Blocks(transport_.sent[1])[0].header));
  EXPECT_EQ(pli.media_ssrc(), kPeerSsrc);
  rtcp::Fir fir;
  ASSERT_TRUE(fir.Parse(Blocks(transport_.sent[2])[0].header));
  ASSERT_EQ(fir.requests().size(), 1u);
  EXPECT_EQ(fir.requests()[0].ssrc, kPeerSsrc);
  rtcp::LossNotification loss;
  ASSERT_TRUE(loss.Parse(Blocks(transport_.sent[3])[0].header));
  EXPECT_EQ(loss.media_ssrc(), kPeerSsrc);
  EXPECT_EQ(loss.last_received(), 9);

  // An XR sent while not sending carries the remote SSRC as its sender.
  sender.SendRtcpXrReceiverReferenceTime(true);
  transport_.sent.clear();
  // An explicit RR in reduced-size mode still picks up the enabled RRTR as an XR block.
  ASSERT_EQ(sender.SendRTCP(feedback_, kRtcpRr), 0);
  ASSERT_EQ(transport_.sent.size(), 1u);
  bool saw_xr = false;
  for (const Block& b : Blocks(transport_.sent[0])) {
    // 207 is the XR packet type; all other blocks are skipped.
    if (b.type != 207) continue;
    rtcp::ExtendedReports xr;
    ASSERT_TRUE(xr.Parse(b.header));
    EXPECT_EQ(xr.sender_ssrc(), kPeerSsrc);
    EXPECT_TRUE(xr.rrtr().has_value());
    saw_xr = true;
  }
  EXPECT_TRUE(saw_xr);
}

// A receive-only audio module: each regular report is RR, SDES and one APP. Normally that APP is
// sub-type 10 with the jitter-buffer size; a reported transport loss replaces it once with
// sub-type 11, after which sub-type 10 returns.
TEST_F(RTCPSenderTest, ReceiveOnlyReportsCarryJitterBufferThenTransportLossOnce) {
  FixedJitterBuffer jitter_buffer;
  RTCPSender::Configuration config = Config(/*audio=*/true);
  config.jb_size_reporter = &jitter_buffer;
  RTCPSender sender(config);
  sender.SetRTCPStatus(RtcpMode::kCompound);
  sender.SetRemoteSSRC(kPeerSsrc);
  ASSERT_EQ(sender.SetCNAME("receiver"), 0);
  // Sub-type, name and payload of the first APP (204) block, or -1 with empty data when the packet
  // has none.
  auto app_of = [](const std::vector<uint8_t>& packet) {
    for (const Block& b : Blocks(packet)) {
      if (b.type == 204) {
        rtcp::App app;
        EXPECT_TRUE(app.Parse(b.header));
        return std::make_tuple(int{app.sub_type()}, app.name(),
                               std::vector<uint8_t>(app.data(), app.data() + app.data_size()));
      }
    }
    return std::make_tuple(-1, 0u, std::vector<uint8_t>());
  };
  test::ScopedLogCapture log(rtc::LS_INFO);
  ASSERT_EQ(sender.SendRTCP(feedback_, kRtcpReport), 0);
  EXPECT_EQ(Types(transport_.sent.back()), (std::vector<int>{201, 202, 204}));
  // The APP name carries the SSRC the jitter buffer reported, the payload its size.
  EXPECT_EQ(app_of(transport_.sent.back()),
            std::make_tuple(10, 0xABCDu, std::vector<uint8_t>{0xB0, 0x04, 0, 0}));  // 1200 LE
  EXPECT_TRUE(log.Contains("[JitterBuffer] Audio Ssrc:43981 JBSize:1200 PeerId:7"));

  // 0x01020304 comes back byte-reversed below, the same little-endian order as the size.
  sender.OnTransportRecvLoss(0x01020304);
  ASSERT_EQ(sender.SendRTCP(feedback_, kRtcpReport), 0);
  // APP 11 carries name 0 and the loss value as its only payload.
  EXPECT_EQ(app_of(transport_.sent.back()),
            std::make_tuple(11, 0u, std::vector<uint8_t>{4, 3, 2, 1}));
  ASSERT_EQ(sender.SendRTCP(feedback_, kRtcpReport), 0);
  // The loss went out once; the next report is back to sub-type 10.
  EXPECT_EQ(std::get<0>(app_of(transport_.sent.back())), 10);
}

TEST_F(RTCPSenderTest, SettersRefuseWhatCannotBeSent) {
  RTCPSender sender(Config());
  const uint8_t six[6] = {};
  test::ScopedLogCapture log(rtc::LS_ERROR);
  // A length of 6 is refused with an error log, while 4 below is accepted.
  EXPECT_EQ(sender.SetApplicationSpecificData(1, 2, six, 6), -1);
  EXPECT_TRUE(log.Contains("Failed to SetApplicationSpecificData."));
  EXPECT_EQ(sender.SetApplicationSpecificData(1, 2, six, 4), 0);
  // kMaxMixedCnames distinct SSRCs fit; the next one is refused.
  for (uint32_t i = 0; i < RTCPSender::kMaxMixedCnames; ++i)
    EXPECT_EQ(sender.AddMixedCNAME(i, "mixed"), 0);
  EXPECT_EQ(sender.AddMixedCNAME(99, "one too many"), -1);
  // Removing an SSRC that was never added fails.
  EXPECT_EQ(sender.RemoveMixedCNAME(1234), -1);
  EXPECT_EQ(sender.SetCNAME(std::string(255, 'a').c_str()), 0);
  EXPECT_EQ(sender.SetCNAME(std::string(256, 'a').c_str()), -1);
  EXPECT_EQ(sender.SetCNAME(nullptr), -1);
}

// A user request makes a report due at once and rides as the last block, type 221, of the next
// compound packet; the report after that no longer carries it.
TEST_F(RTCPSenderTest, UserRequestGoesOutInTheNextCompoundPacketAtOnce) {
  RTCPSender sender(Config());
  sender.SetRTCPStatus(RtcpMode::kCompound);
  sender.SetRemoteSSRC(kPeerSsrc);
  StartMedia(&sender);
  ASSERT_EQ(sender.SendRTCP(feedback_, kRtcpReport), 0);
  // The report just sent moved the next scheduled one into the future.
  EXPECT_FALSE(sender.TimeToSendRTCPReport());
  sender.SendUserRequestLayer(2, 77);
  EXPECT_TRUE(sender.TimeToSendRTCPReport());
  ASSERT_EQ(sender.SendRTCP(feedback_, kRtcpReport), 0);
  std::vector<Block> blocks = Blocks(transport_.sent.back());
  ASSERT_FALSE(blocks.empty());
  EXPECT_EQ(blocks.back().type, 221);
  rtcp::UserRequest request;
  ASSERT_TRUE(request.Parse(blocks.back().header));
  EXPECT_EQ(request.request_type(), rtcp::UserRequest::kSetLayer);
  // The id passed in comes back as the request's sequence number.
  EXPECT_EQ(request.request_sequence_number(), 77);
  // Sent once.
  ASSERT_EQ(sender.SendRTCP(feedback_, kRtcpReport), 0);
  EXPECT_NE(Blocks(transport_.sent.back()).back().type, 221);
}

// A reliable message goes out alone as an APP block from SendDueReliableRtcp whatever the mode,
// also rides at the end of a regular report, and keeps being resent until the remote SSRC
// acknowledges it.
TEST_F(RTCPSenderTest, ReliableMessagesRideAlongAndAlone) {
  RTCPSender sender(Config());
  sender.SetRemoteSSRC(kPeerSsrc);
  sender.AddReliablePacket(rtcp::RTCPReliableType::kVideoStreamLayout,
                           rtc::CopyOnWriteBuffer(std::string("layout")));
  // Any mode, even off.
  sender.SendDueReliableRtcp();
  ASSERT_EQ(transport_.sent.size(), 1u);
  EXPECT_EQ(Types(transport_.sent[0]), std::vector<int>{204});
  sender.SendDueReliableRtcp();  // not due again yet
  EXPECT_EQ(transport_.sent.size(), 1u);

  sender.SetRTCPStatus(RtcpMode::kCompound);
  // 1300 ms lets the message fall due again, so the regular RR carries it as a trailing APP.
  clock_.AdvanceMs(1300);
  ASSERT_EQ(sender.SendRTCP(feedback_, kRtcpReport), 0);
  EXPECT_EQ(Types(transport_.sent.back()), (std::vector<int>{201, 204}));

  // Only the remote SSRC's acknowledgements count.
  std::vector<std::unique_ptr<rtcp::RTCPReliablePacket>> none;
  std::vector<std::unique_ptr<rtcp::RTCPReliableAck>> acks;
  acks.push_back(std::make_unique<rtcp::RTCPReliableAck>(rtcp::RTCPReliableType::kVideoStreamLayout,
                                                         0, 0x9999));
  // An ack from 0x9999 is ignored, so after another 1300 ms the message is resent as a third
  // datagram.
  sender.OnReliableRtcp(none, acks);
  clock_.AdvanceMs(1300);
  sender.SendDueReliableRtcp();
  EXPECT_EQ(transport_.sent.size(), 3u);
  acks[0] = std::make_unique<rtcp::RTCPReliableAck>(rtcp::RTCPReliableType::kVideoStreamLayout, 0,
                                                    kPeerSsrc);
  // The remote SSRC's ack clears it; the next due check sends nothing.
  sender.OnReliableRtcp(none, acks);
  clock_.AdvanceMs(1300);
  sender.SendDueReliableRtcp();
  EXPECT_EQ(transport_.sent.size(), 3u);
}

// The block for the peer's stream echoes the SR's compact NTP as LSR, and DLSR is the time since
// that SR arrived, in 1/65536 s.
TEST_F(RTCPSenderTest, ReportBlocksCarryLastSrAndDelay) {
  RTCPSender sender(Config());
  sender.SetRTCPStatus(RtcpMode::kCompound);
  for (uint16_t seq = 1; seq <= 10; ++seq) {
    RtpPacketReceived packet;
    packet.SetSequenceNumber(seq);
    packet.SetSsrc(kPeerSsrc);
    packet.SetTimestamp(seq * 3000u);
    packet.set_payload_type_frequency(90000);
    // Ten in-order packets from the peer create the single report block.
    receive_statistics_.OnRtpPacket(packet);
  }
  // The remote SR arrived 250 ms ago (16384 in 1/65536 s).
  const uint64_t arrival_ntp = clock_.NowNtp() - (uint64_t{1} << 30);
  // The arrival time is split into NTP seconds and fraction, as FeedbackState expects.
  feedback_.last_rr_ntp_secs = static_cast<uint32_t>(arrival_ntp >> 32);
  feedback_.last_rr_ntp_frac = static_cast<uint32_t>(arrival_ntp);
  feedback_.remote_sr = 0x12345678;
  // 1100 ms more makes the total since arrival 1350 ms.
  clock_.AdvanceMs(1100);
  ASSERT_EQ(sender.SendRTCP(feedback_, kRtcpRr), 0);
  rtcp::ReceiverReport rr;
  ASSERT_TRUE(rr.Parse(Blocks(transport_.sent.back())[0].header));
  ASSERT_EQ(rr.report_blocks().size(), 1u);
  EXPECT_EQ(rr.report_blocks()[0].last_sr(), 0x12345678u);
  // 250 + 1100 ms in 1/65536 s, within rounding of the compact form.
  EXPECT_NEAR(rr.report_blocks()[0].delay_since_last_sr(), 1350 * 65536 / 1000, 2);
}

// The four captured datagrams are written into a UDP pcap and decoded as RTCP by tshark, checking
// the wire format with an independent parser: SR and SDES, then a NACK, then REMB next to PLI,
// then a final packet ending in BYE, none flagged malformed.
TEST_F(RTCPSenderTest, EveryCompoundPacketDecodesInTshark) {
  const std::string tshark = ::test::FindTool("tshark");
  // The test is skipped when the tool cannot be found.
  if (tshark.empty()) NORVANE_SKIP_WITHOUT_TOOL("tshark is not installed (scripts/install-deps.sh)");
  RTCPSender sender(Config());
  sender.SetRTCPStatus(RtcpMode::kCompound);
  sender.SetRemoteSSRC(kPeerSsrc);
  ASSERT_EQ(sender.SetCNAME("sender@norvane"), 0);
  StartMedia(&sender);
  sender.SetSendingStatus(feedback_, true);
  feedback_.packets_sent = 321;
  feedback_.media_bytes_sent = 654321;
  ASSERT_EQ(sender.SendRTCP(feedback_, kRtcpReport), 0);
  const uint16_t nack_list[] = {5, 6, 9};
  ASSERT_EQ(sender.SendRTCP(feedback_, kRtcpNack, 3, nack_list), 0);
  // REMB is stored and rides with the next compound packet, here as a second 206 block beside the
  // PLI.
  sender.SetRemb(1500000, {kPeerSsrc});
  ASSERT_EQ(sender.SendRTCP(feedback_, kRtcpPli), 0);
  // Stopping sending returns 0 and sends a final packet whose last block is BYE (203).
  ASSERT_EQ(sender.SetSendingStatus(feedback_, false), 0);  // BYE
  ASSERT_EQ(transport_.sent.size(), 4u);

  ::test::TempDir dir;
  std::vector<std::string> datagrams;
  for (const auto& p : transport_.sent)
    datagrams.emplace_back(reinterpret_cast<const char*>(p.data()), p.size());
  // Source port 40000 and destination 5005, the port the decode filter maps to RTCP.
  const std::string pcap = dir.WriteFile("rtcp.pcap", ::test::MakeUdpPcap(datagrams, 40000, 5005));
  std::vector<::test::TsharkFrame> frames =
      ::test::DecodeWithTshark(tshark, pcap, "udp.port==5005,rtcp",
                               {"rtcp.pt", "rtcp.senderssrc", "rtcp.sender.packetcount",
                                "rtcp.sdes.text", "rtcp.rtpfb.nack_pid", "_ws.malformed"});
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0].Values("rtcp.pt"), (std::vector<std::string>{"200", "202"}));
  EXPECT_EQ(frames[0].Value("rtcp.senderssrc"), "0x00001111");
  EXPECT_EQ(frames[0].Value("rtcp.sender.packetcount"), "321");
  EXPECT_EQ(frames[0].Value("rtcp.sdes.text"), "sender@norvane");
  EXPECT_EQ(frames[1].Values("rtcp.pt"), (std::vector<std::string>{"200", "202", "205"}));
  EXPECT_EQ(frames[1].Value("rtcp.rtpfb.nack_pid"), "5");
  EXPECT_EQ(frames[2].Values("rtcp.pt"), (std::vector<std::string>{"200", "202", "206", "206"}));
  EXPECT_EQ(frames[3].Values("rtcp.pt").back(), "203");
  // tshark leaves _ws.malformed empty for a frame it could decode.
  for (const auto& frame : frames) EXPECT_EQ(frame.Value("_ws.malformed"), "");
}

// Ignores every receiver callback except report blocks, which it collects so a test can see what
// RTCPReceiver parsed.
class NullReceiverModule : public RTCPReceiver::ModuleRtpRtcp {
 public:
  void SetTmmbn(std::vector<rtcp::TmmbItem>) override {}
  void OnRequestSendReport() override {}
  void OnReceivedNack(const std::vector<uint16_t>&) override {}
  void OnReceivedRtcpReportBlocks(const ReportBlockList& blocks) override {
    received_blocks.insert(received_blocks.end(), blocks.begin(), blocks.end());
  }
  void OnReportBlocksForLoss(const ReportBlockList&, int64_t) override {}
  void OnReceivedReliableRtcp(const std::vector<std::unique_ptr<rtcp::RTCPReliablePacket>>&,
                              const std::vector<std::unique_ptr<rtcp::RTCPReliableAck>>&) override {
  }
  ReportBlockList received_blocks;
};

// The sender of one endpoint and the receiver of the other, over a link
// with 40 ms one-way delay: A's SR, B's RR 100 ms later with LSR/DLSR, and
// A measures an 80 ms round trip.
TEST_F(RTCPSenderTest, SenderAndReceiverMeasureTheRoundTripTogether) {
  constexpr uint32_t kA = 0xA0A0, kB = 0xB0B0;
  RecordingTransport a_out, b_out;
  ReceiveStatisticsImpl b_stats(&clock_);
  RTCPSender::Configuration a_config = Config();
  a_config.local_ssrc = kA;
  a_config.outgoing_transport = &a_out;
  RTCPSender a_sender(a_config);
  RTCPSender::Configuration b_config = Config();
  b_config.local_ssrc = kB;
  b_config.outgoing_transport = &b_out;
  b_config.receive_statistics = &b_stats;
  RTCPSender b_sender(b_config);
  NullReceiverModule a_module, b_module;
  RTCPReceiver::Config a_receiver_config;
  a_receiver_config.clock = &clock_;
  a_receiver_config.local_ssrc = kA;
  RTCPReceiver a_receiver(a_receiver_config, &a_module);
  RTCPReceiver::Config b_receiver_config = a_receiver_config;
  b_receiver_config.local_ssrc = kB;
  RTCPReceiver b_receiver(b_receiver_config, &b_module);
  // Each side's sender and receiver are pointed at the other side's SSRC.
  a_sender.SetRemoteSSRC(kB);
  a_receiver.SetRemoteSSRC(kB);
  b_sender.SetRemoteSSRC(kA);
  b_receiver.SetRemoteSSRC(kA);
  a_sender.SetRTCPStatus(RtcpMode::kCompound);
  b_sender.SetRTCPStatus(RtcpMode::kCompound);
  // Only A sends media, so B reports with an RR.
  StartMedia(&a_sender);
  a_sender.SetSendingStatus(feedback_, true);

  // A's media reaches B.
  for (uint16_t seq = 1; seq <= 20; ++seq) {
    RtpPacketReceived packet;
    packet.SetSequenceNumber(seq);
    packet.SetSsrc(kA);
    packet.SetTimestamp(seq * 3000u);
    packet.set_payload_type_frequency(90000);
    b_stats.OnRtpPacket(packet);
    clock_.AdvanceMs(5);
  }
  clock_.AdvanceMs(1000);
  ASSERT_EQ(a_sender.SendRTCP(feedback_, kRtcpSr), 0);
  clock_.AdvanceMs(40);
  b_receiver.IncomingPacket(a_out.sent.back().data(), a_out.sent.back().size());
  RTCPSender::FeedbackState b_feedback;
  uint32_t remote_secs = 0, remote_frac = 0;
  // Gives the SR's NTP time and B's local arrival time of it, the two values an RR needs for LSR
  // and DLSR.
  ASSERT_TRUE(b_receiver.NTP(&remote_secs, &remote_frac, &b_feedback.last_rr_ntp_secs,
                             &b_feedback.last_rr_ntp_frac, nullptr));
  // Compact NTP: low 16 bits of the seconds and high 16 bits of the fraction.
  b_feedback.remote_sr = (remote_secs << 16) | (remote_frac >> 16);

  // B holds the SR for 100 ms, which becomes its DLSR; the RR reaches A 180 ms after the SR left,
  // and 180 - 100 = 80 ms round trip.
  clock_.AdvanceMs(100);
  ASSERT_EQ(b_sender.SendRTCP(b_feedback, kRtcpRr), 0);
  clock_.AdvanceMs(40);
  a_receiver.IncomingPacket(b_out.sent.back().data(), b_out.sent.back().size());
  ASSERT_EQ(a_module.received_blocks.size(), 1u);
  EXPECT_EQ(a_module.received_blocks[0].source_ssrc, kA);
  EXPECT_EQ(a_module.received_blocks[0].extended_highest_sequence_number, 20u);
  int64_t rtt = 0;
  ASSERT_EQ(a_receiver.RTT(kB, &rtt, nullptr, nullptr, nullptr), 0);
  EXPECT_NEAR(rtt, 80, 1);
}

// Records each allocation the receiver decodes from an XR target-bitrate block.
class RecordingAllocationObserver : public VideoBitrateAllocationObserver {
 public:
  void OnBitrateAllocationUpdated(const VideoBitrateAllocation& allocation) override {
    received.push_back(allocation);
  }
  std::vector<VideoBitrateAllocation> received;
};

// The layer targets go out as XR target bitrate and arrive whole at the
// peer's receiver; switching a layer on or off sends them at once.
TEST_F(RTCPSenderTest, VideoBitrateAllocationReachesThePeer) {
  RTCPSender sender(Config());
  sender.SetRTCPStatus(RtcpMode::kCompound);
  sender.SetRemoteSSRC(kPeerSsrc);
  StartMedia(&sender);
  sender.SetSendingStatus(feedback_, true);
  // The first report clears any due state, so only the allocation changes can make one due.
  ASSERT_EQ(sender.SendRTCP(feedback_, kRtcpReport), 0);
  EXPECT_FALSE(sender.TimeToSendRTCPReport());

  NullReceiverModule module;
  RecordingAllocationObserver observer;
  RTCPReceiver::Config receiver_config;
  receiver_config.clock = &clock_;
  receiver_config.local_ssrc = kPeerSsrc;
  receiver_config.bitrate_allocation_observer = &observer;
  RTCPReceiver receiver(receiver_config, &module);
  receiver.SetRemoteSSRC(kLocalSsrc);

  VideoBitrateAllocation allocation;
  allocation.SetBitrate(0, 0, 100000);
  allocation.SetBitrate(0, 1, 50000);
  allocation.SetBitrate(1, 0, 500000);
  sender.SetVideoBitrateAllocation(allocation);
  EXPECT_TRUE(sender.TimeToSendRTCPReport());  // new layers: at once
  ASSERT_EQ(sender.SendRTCP(feedback_, kRtcpReport), 0);
  // The peer's receiver, with the SSRCs swapped, decodes the XR and passes the allocation on
  // unchanged.
  receiver.IncomingPacket(transport_.sent.back().data(), transport_.sent.back().size());
  ASSERT_EQ(observer.received.size(), 1u);
  EXPECT_EQ(observer.received[0], allocation);

  // New rates on the same layers wait for the next regular report.
  VideoBitrateAllocation faster = allocation;
  faster.SetBitrate(1, 0, 800000);
  sender.SetVideoBitrateAllocation(faster);
  EXPECT_FALSE(sender.TimeToSendRTCPReport());

  // Switching a layer off announces it as 0.
  VideoBitrateAllocation fewer;
  fewer.SetBitrate(0, 0, 100000);
  fewer.SetBitrate(0, 1, 50000);
  sender.SetVideoBitrateAllocation(fewer);
  EXPECT_TRUE(sender.TimeToSendRTCPReport());
  ASSERT_EQ(sender.SendRTCP(feedback_, kRtcpReport), 0);
  receiver.IncomingPacket(transport_.sent.back().data(), transport_.sent.back().size());
  ASSERT_EQ(observer.received.size(), 2u);
  // The dropped layer is present with bitrate 0, not absent, so the peer learns it was switched
  // off.
  EXPECT_TRUE(observer.received[1].HasBitrate(1, 0));
  EXPECT_EQ(observer.received[1].GetBitrate(1, 0), 0u);
  EXPECT_EQ(observer.received[1].GetBitrate(0, 1), 50000u);
}

}  // namespace
}  // namespace vrtc

namespace vrtc {
namespace {

// Hands the sender a chosen bounding set and owner flag each time it asks.
class FixedBoundingSet : public TmmbrBoundingSetSource {
 public:
  std::vector<rtcp::TmmbItem> BoundingSet(bool* tmmbr_owner) override {
    *tmmbr_owner = owner;
    return items;
  }
  std::vector<rtcp::TmmbItem> items;
  bool owner = false;
};

// RFC 5104 4.2.1.2: a TMMBR goes out only when it would limit the media
// sender, i.e. when we own (or would then own) the bounding set.
TEST_F(RTCPSenderTest, TmmbrOnlyWhenItWouldOwnTheBoundingSet) {
  struct Case {
    const char* name;
    std::vector<rtcp::TmmbItem> bounding;
    bool owner;
    uint32_t target_bps;
    bool expect_tmmbr;
  };
  // Empty set always asks; target 0 never does; owning at the same rate stays silent; another SSRC
  // at 100 kbps already limits harder than 300 kbps; at 900 kbps ours would limit harder; owning
  // at 500 kbps with a new 300 kbps target asks again.
  const Case cases[] = {
      {"no set yet", {}, false, 300000, true},
      {"target 0", {}, false, 0, false},
      {"already in the set", {rtcp::TmmbItem(kLocalSsrc, 300000, 0)}, true, 300000, false},
      {"other limits harder", {rtcp::TmmbItem(0x9999, 100000, 0)}, false, 300000, false},
      {"we would limit harder", {rtcp::TmmbItem(0x9999, 900000, 0)}, false, 300000, true},
      {"owner with a new value", {rtcp::TmmbItem(kLocalSsrc, 500000, 0)}, true, 300000, true},
  };
  for (const Case& c : cases) {
    // Each case builds a fresh sender, so only its own datagram is inspected.
    transport_.sent.clear();
    RTCPSender sender(Config());
    sender.SetRTCPStatus(RtcpMode::kCompound);
    sender.SetRemoteSSRC(kPeerSsrc);
    sender.SetTMMBRStatus(true);
    sender.SetTargetBitrate(c.target_bps);
    FixedBoundingSet source;
    source.items = c.bounding;
    source.owner = c.owner;
    // A separate FeedbackState carries the source; the fixture's feedback_ has none.
    RTCPSender::FeedbackState feedback;
    feedback.tmmbr_source = &source;
    ASSERT_EQ(sender.SendRTCP(feedback, kRtcpReport), 0) << c.name;
    ASSERT_EQ(transport_.sent.size(), 1u) << c.name;
    bool found = false;
    for (const Block& block : Blocks(transport_.sent[0])) {
      // TMMBR is an RTPFB block with its own FMT, so both are checked.
      if (block.type != rtcp::Rtpfb::kPacketType ||
          block.fmt != rtcp::Tmmbr::kFeedbackMessageType)
        continue;
      rtcp::Tmmbr tmmbr;
      ASSERT_TRUE(tmmbr.Parse(block.header));
      ASSERT_EQ(tmmbr.requests().size(), 1u);
      EXPECT_EQ(tmmbr.requests()[0].ssrc(), kPeerSsrc);
      EXPECT_EQ(tmmbr.requests()[0].bitrate_bps(), c.target_bps);
      found = true;
    }
    EXPECT_EQ(found, c.expect_tmmbr) << c.name;
  }
}

// A TMMBR that cannot be built (no module receiver to ask) does not hold
// back the report it rides with.
TEST_F(RTCPSenderTest, UnbuildablePacketIsSkippedNotTheWholeReport) {
  // No tmmbr_source is given, so the TMMBR cannot be built, yet the RR still goes out and TMMBR
  // stays enabled.
  RTCPSender sender(Config());
  sender.SetRTCPStatus(RtcpMode::kCompound);
  sender.SetTMMBRStatus(true);
  sender.SetTargetBitrate(300000);
  ASSERT_EQ(sender.SendRTCP(feedback_, kRtcpReport), 0);
  ASSERT_EQ(transport_.sent.size(), 1u);
  // One block only: the unbuilt TMMBR left nothing behind in the packet.
  EXPECT_EQ(Types(transport_.sent[0]), std::vector<int>{rtcp::ReceiverReport::kPacketType});
  EXPECT_TRUE(sender.TMMBR());  // still set for the next report
}

}  // namespace
}  // namespace vrtc
