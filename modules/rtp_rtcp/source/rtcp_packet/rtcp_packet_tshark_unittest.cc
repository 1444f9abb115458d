// Compound packets written by the RTCP packet code, decoded field by field by
// tshark: every standard packet the system sends must read back as written.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtcp_packet/description_packets.h"
#include "modules/rtp_rtcp/source/rtcp_packet/feedback_packets.h"
#include "modules/rtp_rtcp/source/rtcp_packet/report_packets.h"
#include "modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "test/pcap_tshark.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"

namespace vrtc {
namespace rtcp {
namespace {

// The datagrams are addressed to this port, and tshark is told to decode that port as RTCP.
constexpr uint16_t kRtcpPort = 5005;

// Multiple field values are joined with commas, which is the form used in the expectations below.
std::string Joined(const std::vector<std::string>& values) {
  std::string out;
  for (const std::string& v : values) out += (out.empty() ? "" : ",") + v;
  return out;
}

TEST(RtcpPacketTsharkTest, CompoundPacketsDecodeFieldByField) {
  const std::string tshark = ::test::FindTool("tshark");
  // The test is skipped, not failed, on machines that do not have tshark.
  if (tshark.empty()) NORVANE_SKIP_WITHOUT_TOOL("tshark is not installed (scripts/install-deps.sh)");
  ::test::TempDir dir("rtcp_tshark");
  ASSERT_TRUE(dir.ok());

  ReportBlock block;
  block.SetMediaSsrc(0x22222222);
  block.SetFractionLost(64);
  ASSERT_TRUE(block.SetCumulativeLost(-5));
  // 0x00011234 is 70196 in decimal, which is the value checked as ext_high.
  block.SetExtHighestSeqNum(0x00011234);
  block.SetJitter(77);
  // 0x12345678 is 305419896 in decimal, which is the value checked as lsr.
  block.SetLastSr(0x12345678);
  block.SetDelayLastSr(65536);

  // Datagram 1: SR + SDES + REMB + transport-wide feedback + APP.
  SenderReport sr;
  sr.SetSenderSsrc(0x11111111);
  // The high word 0xE1234567 is 3777185127 in decimal, which is the value checked as ntp.msw.
  sr.SetNtp((uint64_t{0xE1234567} << 32) | 0x80000000);
  sr.SetRtpTimestamp(90000);
  sr.SetPacketCount(1234);
  sr.SetOctetCount(567890);
  sr.AddReportBlock(block);
  Sdes sdes;
  sdes.AddCName(0x11111111, "alice@host");
  Remb remb;
  remb.SetSenderSsrc(0x11111111);
  remb.SetBitrateBps(1000000);
  remb.SetSsrcs({0x22222222, 0x33333333});
  TransportFeedback feedback;
  feedback.SetSenderSsrc(0x11111111);
  feedback.SetMediaSsrc(0x22222222);
  // 6,400,000 divided by 64,000 is 100, which is the reftime checked below.
  feedback.SetBase(1000, 64000 * 100);
  feedback.SetFeedbackSequenceNumber(9);
  // Sequence numbers 1000 to 1004 give a status count of 5, and 1002 and 1003 are reported lost.
  ASSERT_TRUE(feedback.AddReceivedPacket(1000, 64000 * 100 + 1000));
  ASSERT_TRUE(feedback.AddReceivedPacket(1001, 64000 * 100 + 1250));
  ASSERT_TRUE(feedback.AddReceivedPacket(1004, 64000 * 100 + 90000));
  App app;
  app.SetSenderSsrc(0x11111111);
  app.SetSubType(19);
  app.SetName(App::NameFromText("vexo"));
  const uint8_t app_data[] = {1, 2, 3, 4, 5, 6, 7, 8};
  app.SetData(app_data, sizeof(app_data));
  CompoundPacket first;
  for (RtcpPacket* p : std::vector<RtcpPacket*>{&sr, &sdes, &remb, &feedback}) first.Append(p);
  // APP goes on the tail list, so it is written after REMB and the feedback even though those were
  // appended later.
  first.Append(&app, /*tail=*/true);

  // Datagram 2: RR + NACK + PLI + FIR.
  ReceiverReport rr;
  rr.SetSenderSsrc(0x44444444);
  rr.AddReportBlock(block);
  Nack nack;
  nack.SetSenderSsrc(0x44444444);
  nack.SetMediaSsrc(0x22222222);
  nack.SetPacketIds({100, 101, 116, 117});
  Pli pli;
  pli.SetSenderSsrc(0x44444444);
  pli.SetMediaSsrc(0x22222222);
  Fir fir;
  fir.SetSenderSsrc(0x44444444);
  fir.AddRequestTo(0x22222222, 42);
  CompoundPacket second;
  for (RtcpPacket* p : std::vector<RtcpPacket*>{&rr, &nack, &pli, &fir}) second.Append(p);

  std::vector<std::string> datagrams;
  for (const CompoundPacket* compound : {&first, &second}) {
    // Each compound fits in 1500 bytes, so each one gives exactly one datagram.
    ASSERT_TRUE(compound->Build(1500, [&](absl::Span<const uint8_t> b) {
      datagrams.emplace_back(reinterpret_cast<const char*>(b.data()), b.size());
    }));
  }
  ASSERT_EQ(datagrams.size(), 2u);
  // The datagrams are sent from port 40000 to the RTCP port.
  const std::string pcap = dir.WriteFile("rtcp.pcap", ::test::MakeUdpPcap(datagrams, 40000, kRtcpPort));
  const std::vector<std::string> fields = {
      "rtcp.pt",                       "rtcp.senderssrc",
      "rtcp.timestamp.ntp.msw",        "rtcp.timestamp.rtp",
      "rtcp.sender.packetcount",       "rtcp.sender.octetcount",
      "rtcp.ssrc.identifier",          "rtcp.ssrc.fraction",
      "rtcp.ssrc.cum_nr",              "rtcp.ssrc.ext_high",
      "rtcp.ssrc.jitter",              "rtcp.ssrc.lsr",
      "rtcp.ssrc.dlsr",                "rtcp.sdes.text",
      "rtcp.mediassrc",                "rtcp.psfb.remb.fci.br_exp",
      "rtcp.psfb.remb.fci.br_mantissa", "rtcp.rtpfb.transportcc.pktchunk",
      "rtcp.psfb.remb.fci.ssrc",       "rtcp.rtpfb.transportcc.baseseq",
      "rtcp.rtpfb.transportcc.statuscount", "rtcp.rtpfb.transportcc.reftime",
      "rtcp.rtpfb.transportcc.pktcount", "rtcp.rtpfb.transportcc.recv_delta",
      "rtcp.app.subtype",              "rtcp.app.name",
      "rtcp.app.data",                 "rtcp.rtpfb.nack_pid",
      "rtcp.rtpfb.nack_blp",           "rtcp.psfb.fir.fci.ssrc",
      "rtcp.psfb.fir.fci.csn",         "rtcp.length_check",
  };
  const std::vector<::test::TsharkFrame> frames = ::test::DecodeWithTshark(
      tshark, pcap, "udp.port==" + std::to_string(kRtcpPort) + ",rtcp", fields);
  ASSERT_EQ(frames.size(), 2u);
  const ::test::TsharkFrame& a = frames[0];
  // The packet types follow append order: SR, SDES, REMB (206), transport feedback (205), and then
  // the tail APP.
  EXPECT_EQ(Joined(a.Values("rtcp.pt")), "200,202,206,205,204");
  EXPECT_EQ(a.Value("rtcp.timestamp.ntp.msw"), "3777185127");
  EXPECT_EQ(a.Value("rtcp.timestamp.rtp"), "90000");
  EXPECT_EQ(a.Value("rtcp.sender.packetcount"), "1234");
  EXPECT_EQ(a.Value("rtcp.sender.octetcount"), "567890");
  EXPECT_EQ(a.Value("rtcp.ssrc.identifier"), "0x22222222");
  EXPECT_EQ(a.Value("rtcp.ssrc.fraction"), "64");
  // The 24-bit signed cumulative loss reads back as negative.
  EXPECT_EQ(a.Value("rtcp.ssrc.cum_nr"), "-5");
  EXPECT_EQ(a.Value("rtcp.ssrc.ext_high"), "70196");
  EXPECT_EQ(a.Value("rtcp.ssrc.jitter"), "77");
  EXPECT_EQ(a.Value("rtcp.ssrc.lsr"), "305419896");
  EXPECT_EQ(a.Value("rtcp.ssrc.dlsr"), "65536");
  EXPECT_EQ(a.Value("rtcp.sdes.text"), "alice@host");
  // REMB leaves its media SSRC unset, so its media SSRC is zero.
  EXPECT_EQ(Joined(a.Values("rtcp.mediassrc")), "0x00000000,0x22222222");  // REMB, feedback
  // With exponent 1 the mantissa would be 500000, which does not fit in 18 bits. Exponent 2 gives
  // 250000 × 4 = 1,000,000.
  EXPECT_EQ(a.Value("rtcp.psfb.remb.fci.br_exp"), "2");
  EXPECT_EQ(a.Value("rtcp.psfb.remb.fci.br_mantissa"), "250000");
  EXPECT_EQ(Joined(a.Values("rtcp.psfb.remb.fci.ssrc")), "0x22222222,0x33333333");
  EXPECT_EQ(a.Value("rtcp.rtpfb.transportcc.baseseq"), "1000");
  EXPECT_EQ(a.Value("rtcp.rtpfb.transportcc.statuscount"), "5");
  EXPECT_EQ(a.Value("rtcp.rtpfb.transportcc.reftime"), "100");
  // The feedback sequence number 9 appears as tshark's pktcount.
  EXPECT_EQ(a.Value("rtcp.rtpfb.transportcc.pktcount"), "9");
  // Received, received, lost, lost, received with a large delta.
  EXPECT_EQ(a.Value("rtcp.rtpfb.transportcc.pktchunk"), "54304");  // 0xD420
  // 1000 us, 250 us and 88,750 us in 250 us ticks.
  EXPECT_EQ(Joined(a.Values("rtcp.rtpfb.transportcc.recv_delta")), "0x04,0x01,0x0163");
  EXPECT_EQ(a.Value("rtcp.app.data"), "0102030405060708");
  EXPECT_EQ(a.Value("rtcp.app.subtype"), "19");
  EXPECT_EQ(a.Value("rtcp.app.name"), "vexo");
  // A value of 1 means tshark found the block lengths consistent with the datagram.
  EXPECT_EQ(a.Value("rtcp.length_check"), "1");

  const ::test::TsharkFrame& b = frames[1];
  // RR, NACK, PLI and FIR: PLI and FIR share type 206.
  EXPECT_EQ(Joined(b.Values("rtcp.pt")), "201,205,206,206");
  EXPECT_EQ(Joined(b.Values("rtcp.senderssrc")), "0x44444444,0x44444444,0x44444444,0x44444444");
  EXPECT_EQ(b.Value("rtcp.ssrc.cum_nr"), "-5");
  // Three values, for NACK, PLI and FIR. FIR leaves its media SSRC at zero and names its target in
  // the FCI instead.
  EXPECT_EQ(Joined(b.Values("rtcp.mediassrc")), "0x22222222,0x22222222,0x00000000");
  EXPECT_EQ(Joined(b.Values("rtcp.rtpfb.nack_pid")), "100,101,116,117");
  // Item 100 covers 101 and 116 as mask bits 0 and 15, giving 0x8001. 117 lies 17 past 100, beyond
  // the 16-bit mask, so it opens a second item with an empty mask.
  EXPECT_EQ(Joined(b.Values("rtcp.rtpfb.nack_blp")), "0x8001,0x0000");
  EXPECT_EQ(b.Value("rtcp.psfb.fir.fci.ssrc"), "0x22222222");
  EXPECT_EQ(b.Value("rtcp.psfb.fir.fci.csn"), "42");
  EXPECT_EQ(b.Value("rtcp.length_check"), "1");
}

}  // namespace
}  // namespace rtcp
}  // namespace vrtc
