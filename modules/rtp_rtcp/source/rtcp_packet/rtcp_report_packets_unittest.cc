// The RTCP framework (header parsing, bounded writing, compound packets) and
// the report and description packets, checked against hand-written RFC
// layouts and by round trip.
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtcp_packet/description_packets.h"
#include "modules/rtp_rtcp/source/rtcp_packet/extended_reports.h"
#include "modules/rtp_rtcp/source/rtcp_packet/report_packets.h"
#include "modules/rtp_rtcp/source/rtcp_packet/rtcp_packet.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace rtcp {
namespace {

using Bytes = std::vector<uint8_t>;
using ::testing::ElementsAre;

// Besides returning the bytes, BuildOne requires exactly one callback and an output size equal to
// BlockLength(). Every test that uses it therefore also checks BlockLength() against what Create
// wrote.
Bytes BuildOne(const RtcpPacket& packet, size_t max_length = 1500) {
  Bytes out;
  int calls = 0;
  EXPECT_TRUE(packet.Build(max_length, [&](absl::Span<const uint8_t> b) {
    out.assign(b.begin(), b.end());
    ++calls;
  }));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(out.size(), packet.BlockLength());
  return out;
}

template <typename T>
bool ParseAs(const Bytes& bytes, T* packet) {
  CommonHeader header;
  if (!header.Parse(bytes.data(), bytes.size())) return false;
  return packet->Parse(header);
}

// Each case fails a different check in CommonHeader::Parse, including the singular "byte" wording.
TEST(RtcpCommonHeaderTest, RefusesShortWrongVersionAndBadPadding) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* log;
  } const kCases[] = {
      {"three bytes", {0x80, 201, 0}, "Too little data (3 bytes) remaining"},
      {"one byte", {0x80}, "Too little data (1 byte) remaining"},
      {"version 1", {0x40, 201, 0, 0}, "Version must be 2 but was 1"},
      {"length past end", {0x80, 201, 0, 2, 0, 0, 0, 0}, "Buffer too small (8 bytes)"},
      {"padding, no payload", {0xA0, 201, 0, 0}, "Padding bit set but 0 payload size"},
      {"padding byte 0", {0xA0, 201, 0, 1, 1, 2, 3, 0}, "Padding bit set but 0 padding size"},
      {"padding too big", {0xA0, 201, 0, 1, 1, 2, 3, 5}, "Too many padding bytes (5)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ::test::ScopedLogCapture log(rtc::LS_WARNING);
    CommonHeader header;
    EXPECT_FALSE(header.Parse(c.bytes.data(), c.bytes.size()));
    EXPECT_TRUE(log.Contains(c.log)) << log.text();
  }
}

TEST(RtcpCommonHeaderTest, PaddedBlockHidesPaddingAndFindsNextBlock) {
  // Padded APP-like block (8 payload bytes, 4 of them padding), then an RR.
  const Bytes bytes = {0xA3, 204, 0, 2, 1, 2, 3, 4, 0, 0, 0, 4,
                       0x80, 201, 0, 1, 0xAA, 0xBB, 0xCC, 0xDD};
  CommonHeader header;
  ASSERT_TRUE(header.Parse(bytes.data(), bytes.size()));
  EXPECT_EQ(header.type(), 204);
  EXPECT_EQ(header.count(), 3);
  EXPECT_EQ(header.payload_size_bytes(), 4u);
  EXPECT_EQ(header.padding_size(), 4);
  EXPECT_EQ(header.NextPacket(), bytes.data() + 12);
  CommonHeader next;
  // The size passed for the second block is the distance from NextPacket() to the end, 8 bytes.
  ASSERT_TRUE(next.Parse(header.NextPacket(), bytes.data() + bytes.size() - header.NextPacket()));
  ReceiverReport rr;
  ASSERT_TRUE(rr.Parse(next));
  EXPECT_EQ(rr.sender_ssrc(), 0xAABBCCDDu);
}

TEST(RtcpReportPacketsTest, SenderReportMatchesRfc3550Layout) {
  ReportBlock block;
  block.SetMediaSsrc(0x11223344);
  block.SetFractionLost(0x55);
  ASSERT_TRUE(block.SetCumulativeLost(-2));
  block.SetExtHighestSeqNum(0x00010203);
  block.SetJitter(0x0A0B0C0D);
  block.SetLastSr(0x01020304);
  block.SetDelayLastSr(0x00008000);
  SenderReport sr;
  sr.SetSenderSsrc(0xDEADBEEF);
  sr.SetNtp(0x0102030405060708);
  sr.SetRtpTimestamp(0x99887766);
  sr.SetPacketCount(10);
  sr.SetOctetCount(2000);
  sr.AddReportBlock(block);
  // 0x81 means count 1. The length 0x0C gives 13 words, which is 4 header + 24 sender-info + 24
  // report-block bytes. A cumulative loss of -2 is written as 24-bit 0xFFFFFE.
  const Bytes expected = {0x81, 200, 0x00, 0x0C, 0xDE, 0xAD, 0xBE, 0xEF, 1, 2, 3, 4, 5, 6, 7, 8,
                          0x99, 0x88, 0x77, 0x66, 0, 0, 0, 10, 0, 0, 0x07, 0xD0,
                          // report block
                          0x11, 0x22, 0x33, 0x44, 0x55, 0xFF, 0xFF, 0xFE, 0, 1, 2, 3, 0x0A, 0x0B,
                          0x0C, 0x0D, 1, 2, 3, 4, 0, 0, 0x80, 0};
  const Bytes bytes = BuildOne(sr);
  EXPECT_EQ(bytes, expected);
  SenderReport parsed;
  ASSERT_TRUE(ParseAs(bytes, &parsed));
  EXPECT_EQ(parsed.sender_ssrc(), 0xDEADBEEFu);
  EXPECT_EQ(parsed.ntp(), 0x0102030405060708u);
  EXPECT_EQ(parsed.rtp_timestamp(), 0x99887766u);
  EXPECT_EQ(parsed.sender_packet_count(), 10u);
  EXPECT_EQ(parsed.sender_octet_count(), 2000u);
  ASSERT_EQ(parsed.report_blocks().size(), 1u);
  EXPECT_EQ(parsed.report_blocks()[0], block);
}

TEST(RtcpReportPacketsTest, ReceiverReportCountAgainstPayload) {
  // Count 2 needs 4 + 48 payload bytes.
  for (size_t payload : {44u, 52u}) {
    SCOPED_TRACE(payload);
    Bytes bytes = {0x82, 201, 0, static_cast<uint8_t>(payload / 4)};
    bytes.resize(4 + payload, 0);
    // Offset 13 is header 4 + sender SSRC 4 + block SSRC 4 + fraction 1. The three bytes 0xFFFFFF
    // there read back as -1.
    bytes[4 + 4 + 5] = 0xFF;  // first block's cumulative lost: 0xFFFFFF
    bytes[4 + 4 + 6] = 0xFF;
    bytes[4 + 4 + 7] = 0xFF;
    ReceiverReport rr;
    ::test::ScopedLogCapture log(rtc::LS_WARNING);
    if (payload == 44) {
      EXPECT_FALSE(ParseAs(bytes, &rr));
      EXPECT_TRUE(log.Contains("Packet is too small to contain all the data."));
    } else {
      ASSERT_TRUE(ParseAs(bytes, &rr));
      ASSERT_EQ(rr.report_blocks().size(), 2u);
      EXPECT_EQ(rr.report_blocks()[0].cumulative_lost_signed(), -1);
    }
  }
}

TEST(RtcpReportPacketsTest, LimitsRefuseAndKeepOldContent) {
  ::test::ScopedLogCapture log(rtc::LS_WARNING);
  ReportBlock block;
  EXPECT_TRUE(block.SetCumulativeLost(ReportBlock::kMaxCumulativeLost));
  EXPECT_TRUE(block.SetCumulativeLost(ReportBlock::kMinCumulativeLost));
  EXPECT_FALSE(block.SetCumulativeLost(ReportBlock::kMaxCumulativeLost + 1));
  EXPECT_FALSE(block.SetCumulativeLost(ReportBlock::kMinCumulativeLost - 1));
  // Rejected setters leave the old value, here the last accepted minimum.
  EXPECT_EQ(block.cumulative_lost_signed(), ReportBlock::kMinCumulativeLost);
  EXPECT_TRUE(log.Contains("Cumulative lost is too big to fit into Report Block"));

  SenderReport sr;
  ReceiverReport rr;
  // 31 blocks is the most the 5-bit count field can hold. A rejected list leaves the earlier 31 in
  // place.
  EXPECT_TRUE(sr.SetReportBlocks(std::vector<ReportBlock>(31)));
  EXPECT_TRUE(rr.SetReportBlocks(std::vector<ReportBlock>(31)));
  EXPECT_FALSE(sr.SetReportBlocks(std::vector<ReportBlock>(32)));
  EXPECT_FALSE(rr.SetReportBlocks(std::vector<ReportBlock>(32)));
  EXPECT_EQ(sr.report_blocks().size(), 31u);
  EXPECT_EQ(rr.report_blocks().size(), 31u);
  EXPECT_TRUE(log.Contains("Too many report blocks (32) for sender report."));
  EXPECT_TRUE(log.Contains("Too many report blocks (32) for receiver report."));

  Sdes sdes;
  for (uint32_t i = 0; i < 31; ++i) EXPECT_TRUE(sdes.AddCName(i, "c"));
  EXPECT_FALSE(sdes.AddCName(99, "c"));
  EXPECT_TRUE(log.Contains("Max SDES chunks reached."));

  Bye bye;
  // 30 CSRCs plus the sender SSRC fill the 5-bit count of 31.
  EXPECT_TRUE(bye.SetCsrcs(std::vector<uint32_t>(30, 7)));
  EXPECT_FALSE(bye.SetCsrcs(std::vector<uint32_t>(31, 7)));
  EXPECT_EQ(bye.csrcs().size(), 30u);
  EXPECT_TRUE(log.Contains("Too many CSRCs for Bye packet."));

  ExtendedReports xr;
  for (uint32_t i = 0; i < 50; ++i) EXPECT_TRUE(xr.AddDlrrItem(ReceiveTimeInfo(i, 0, 0)));
  EXPECT_FALSE(xr.AddDlrrItem(ReceiveTimeInfo(50, 0, 0)));
  EXPECT_TRUE(log.Contains("Reached maximum number of DLRR items."));
}

TEST(RtcpDescriptionPacketsTest, SdesChunkSizesAndLayout) {
  // Chunk size = 10 + L - ((L + 2) mod 4): always 1..4 terminating zeros.
  for (size_t length : {0u, 1u, 2u, 3u, 4u, 5u, 255u}) {
    SCOPED_TRACE(length);
    Sdes sdes;
    ASSERT_TRUE(sdes.AddCName(0x01020304, std::string(length, 'x')));
    const Bytes bytes = BuildOne(sdes);
    const size_t chunk_size = 10 + length - ((length + 2) % 4);
    EXPECT_EQ(bytes.size(), 4 + chunk_size);
    EXPECT_EQ(bytes[0], 0x81);
    EXPECT_EQ(bytes[1], 202);
    // Byte 8 holds the item type and byte 9 the text length.
    EXPECT_EQ(bytes[8], 1);  // CNAME
    EXPECT_EQ(bytes[9], length);
    EXPECT_EQ(bytes.back(), 0);
    Sdes parsed;
    ASSERT_TRUE(ParseAs(bytes, &parsed));
    ASSERT_EQ(parsed.chunks().size(), 1u);
    EXPECT_EQ(parsed.chunks()[0].cname, std::string(length, 'x'));
    EXPECT_EQ(parsed.BlockLength(), bytes.size());
  }
}

TEST(RtcpDescriptionPacketsTest, SdesChunkWithoutCnameIsDroppedAndNextStillRead) {
  // Chunk 1: SSRC 1 with only a NOTE item (type 7); chunk 2: SSRC 2, CNAME "ab".
  const Bytes bytes = {0x82, 202, 0, 6, 0, 0, 0, 1, 7, 2, 'h', 'i', 0, 0, 0, 0,
                       0,    0,   0, 2, 1, 2, 'a', 'b', 0, 0, 0, 0};
  ::test::ScopedLogCapture log(rtc::LS_WARNING);
  Sdes sdes;
  ASSERT_TRUE(ParseAs(bytes, &sdes));
  ASSERT_EQ(sdes.chunks().size(), 1u);
  EXPECT_EQ(sdes.chunks()[0].ssrc, 2u);
  EXPECT_EQ(sdes.chunks()[0].cname, "ab");
  EXPECT_TRUE(log.Contains("CNAME not found for ssrc 1"));
}

TEST(RtcpDescriptionPacketsTest, SdesMalformedChunksFail) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* log;
  } const kCases[] = {
      {"no room for chunk", {0x81, 202, 0, 1, 0, 0, 0, 1}, "Not enough space left for chunk #1"},
      {"text past end", {0x81, 202, 0, 2, 0, 0, 0, 1, 1, 9, 'a', 'b'},
       "Expected to find text of size 9"},
      {"two cnames",
       {0x81, 202, 0, 3, 0, 0, 0, 1, 1, 1, 'a', 1, 1, 'b', 0, 0},
       "Found extra CNAME for same ssrc in chunk #1"},
      {"no size byte", {0x81, 202, 0, 2, 0, 0, 0, 1, 7, 1, 'a', 7},
       "Expected to find size of the text."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ::test::ScopedLogCapture log(rtc::LS_WARNING);
    Sdes sdes;
    EXPECT_FALSE(ParseAs(c.bytes, &sdes));
    EXPECT_TRUE(log.Contains(c.log)) << log.text();
  }
}

TEST(RtcpDescriptionPacketsTest, ByeLayoutsAndParsing) {
  Bye bye;
  bye.SetSenderSsrc(0x01020304);
  ASSERT_TRUE(bye.SetCsrcs({0x0A0B0C0D}));
  bye.SetReason("bye!");
  // 8 + 4 CSRC + 4 * (4/4 + 1) reason words.
  const Bytes expected = {0x82, 203, 0, 4, 1, 2, 3, 4, 0x0A, 0x0B, 0x0C, 0x0D,
                          4, 'b', 'y', 'e', '!', 0, 0, 0};
  const Bytes bytes = BuildOne(bye);
  EXPECT_EQ(bytes, expected);
  Bye parsed;
  ASSERT_TRUE(ParseAs(bytes, &parsed));
  EXPECT_EQ(parsed.sender_ssrc(), 0x01020304u);
  EXPECT_THAT(parsed.csrcs(), ElementsAre(0x0A0B0C0Du));
  EXPECT_EQ(parsed.reason(), "bye!");

  // Count 0: no sender SSRC.
  Bye empty;
  empty.SetSenderSsrc(5);
  // A count of 0 gives a sender SSRC of zero, and the earlier value 5 is overwritten.
  ASSERT_TRUE(ParseAs({0x80, 203, 0, 0}, &empty));
  EXPECT_EQ(empty.sender_ssrc(), 0u);

  ::test::ScopedLogCapture log(rtc::LS_WARNING);
  Bye bad;
  // Count 2 promises a sender SSRC and a CSRC, but only 4 payload bytes are present.
  EXPECT_FALSE(ParseAs({0x82, 203, 0, 1, 1, 2, 3, 4}, &bad));
  EXPECT_TRUE(log.Contains("Packet is too small to contain CSRCs it promise to have."));
  // The reason length of 9 runs past the 3 bytes that remain.
  EXPECT_FALSE(ParseAs({0x81, 203, 0, 2, 1, 2, 3, 4, 9, 'a', 0, 0}, &bad));
  EXPECT_TRUE(log.Contains("Invalid reason length: 9"));
}

TEST(RtcpDescriptionPacketsTest, AppSizes) {
  App app;
  app.SetSenderSsrc(0x01020304);
  app.SetSubType(30);
  app.SetName(App::NameFromText("test"));
  const uint8_t data[] = {9, 8, 7, 6};
  app.SetData(data, 4);
  const Bytes bytes = BuildOne(app);
  // 0x9E is 0x80 | 30, the subtype carried in the count field. The length of 3 gives 16 bytes:
  // SSRC, name and 4 data bytes.
  EXPECT_EQ(bytes, (Bytes{0x9E, 204, 0, 3, 1, 2, 3, 4, 't', 'e', 's', 't', 9, 8, 7, 6}));
  App parsed;
  ASSERT_TRUE(ParseAs(bytes, &parsed));
  EXPECT_EQ(parsed.sub_type(), 30);
  EXPECT_EQ(parsed.name(), App::NameFromText("test"));
  EXPECT_EQ(Bytes(parsed.data(), parsed.data() + parsed.data_size()), Bytes(data, data + 4));

  App empty;
  // Eight payload bytes hold only the SSRC and the name, so the data is empty.
  ASSERT_TRUE(ParseAs({0x80, 204, 0, 2, 0, 0, 0, 1, 'v', 'e', 'x', 'o'}, &empty));
  EXPECT_EQ(empty.data_size(), 0u);

  ::test::ScopedLogCapture log(rtc::LS_WARNING);
  App bad;
  // Four payload bytes cannot hold the SSRC and the name.
  EXPECT_FALSE(ParseAs({0x80, 204, 0, 1, 0, 0, 0, 1}, &bad));
  EXPECT_TRUE(log.Contains("Packet is too small to be a valid APP packet"));
  // 12 payload bytes of which 3 are padding leave 9 bytes: 1 byte of data.
  // Written again it is padded back to whole words.
  const Bytes padded = {0xA0, 204, 0, 3, 0, 0, 0, 1, 'a', 'b', 'c', 'd', 1, 0, 0, 3};
  ASSERT_TRUE(ParseAs(padded, &bad));
  EXPECT_EQ(bad.data_size(), 1u);
  // The rebuilt block clears the padding bit and fills the remaining three bytes with zeros.
  EXPECT_EQ(BuildOne(bad), (Bytes{0x80, 204, 0, 3, 0, 0, 0, 1, 'a', 'b', 'c', 'd', 1, 0, 0, 0}));
}

TEST(RtcpExtendedReportsTest, BlocksRoundTripAndLayout) {
  ExtendedReports xr;
  xr.SetSenderSsrc(0x01020304);
  xr.SetRrtr(Rrtr(0x1112131415161718));
  ASSERT_TRUE(xr.AddDlrrItem(ReceiveTimeInfo(0x21222324, 0x31323334, 0x41424344)));
  TargetBitrate bitrate;
  bitrate.AddTargetBitrate(1, 2, 0x030201);
  xr.SetTargetBitrate(bitrate);
  // The length field is 10, giving 44 bytes: header, SSRC, RRTR (type 4, 2 words), DLRR (type 5, 3
  // words) and target bitrate (type 42, 1 word). Byte 0x12 packs spatial layer 1 and temporal
  // layer 2.
  const Bytes expected = {0x80, 207, 0, 10, 1, 2, 3, 4,
                          4, 0, 0, 2, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18,
                          5, 0, 0, 3, 0x21, 0x22, 0x23, 0x24, 0x31, 0x32, 0x33, 0x34,
                          0x41, 0x42, 0x43, 0x44,
                          42, 0, 0, 1, 0x12, 0x03, 0x02, 0x01};
  const Bytes bytes = BuildOne(xr);
  EXPECT_EQ(bytes, expected);
  ExtendedReports parsed;
  ASSERT_TRUE(ParseAs(bytes, &parsed));
  EXPECT_EQ(parsed.sender_ssrc(), 0x01020304u);
  ASSERT_TRUE(parsed.rrtr());
  EXPECT_EQ(parsed.rrtr()->ntp(), 0x1112131415161718u);
  EXPECT_THAT(parsed.dlrr().sub_blocks(),
              ElementsAre(ReceiveTimeInfo(0x21222324, 0x31323334, 0x41424344)));
  ASSERT_TRUE(parsed.target_bitrate());
  EXPECT_THAT(parsed.target_bitrate()->GetTargetBitrates(),
              ElementsAre(TargetBitrate::BitrateItem{1, 2, 0x030201}));
}

TEST(RtcpExtendedReportsTest, BlockLengthRules) {
  ::test::ScopedLogCapture log(rtc::LS_WARNING);
  // RRTR of length 3 is skipped, the DLRR after it is read.
  const Bytes bad_rrtr = {0x80, 207, 0, 9, 0, 0, 0, 1, 4, 0, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
                          1, 1, 5, 0, 0, 3, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0};
  ExtendedReports xr;
  ASSERT_TRUE(ParseAs(bad_rrtr, &xr));
  EXPECT_FALSE(xr.rrtr());
  ASSERT_EQ(xr.dlrr().sub_blocks().size(), 1u);
  EXPECT_EQ(xr.dlrr().sub_blocks()[0].ssrc, 9u);
  EXPECT_TRUE(log.Contains("Incorrect rrtr block size 3 Should be 2"));

  // DLRR length not a multiple of 3 and an unknown block are skipped.
  const Bytes odd = {0x80, 207, 0, 5, 0, 0, 0, 1, 5, 0, 0, 1, 0, 0, 0, 0, 99, 0, 0, 0, 7, 0, 0, 0};
  // The same object is reused. Its DLRR from the previous parse is gone afterwards, so Parse
  // replaces the earlier content.
  ASSERT_TRUE(ParseAs(odd, &xr));
  EXPECT_TRUE(xr.dlrr().empty());
  EXPECT_TRUE(log.Contains("Invalid size for dlrr block."));
  EXPECT_TRUE(log.Contains("Unknown extended report block type 99"));

  // A block running past the end fails the packet.
  const Bytes too_big = {0x80, 207, 0, 3, 0, 0, 0, 1, 4, 0, 0, 2, 1, 1, 1, 1};
  EXPECT_FALSE(ParseAs(too_big, &xr));
  EXPECT_TRUE(log.Contains("Report block in extended report packet is too big."));

  ExtendedReports twice;
  twice.SetRrtr(Rrtr(1));
  twice.SetRrtr(Rrtr(2));
  EXPECT_TRUE(log.Contains("Rrtr already set, overwriting."));
  EXPECT_EQ(twice.rrtr()->ntp(), 2u);
}

TEST(RtcpCompoundPacketTest, TailListComesLastAndSplitsAcrossLimit) {
  // 4 header + 4 SSRC + 4 name + 48 data bytes make 60 bytes.
  App tail_app;  // 60 bytes
  tail_app.SetSenderSsrc(2);
  const Bytes data48(48, 0xAB);
  tail_app.SetData(data48.data(), data48.size());
  App main_app = tail_app;  // 60 bytes
  main_app.SetSenderSsrc(1);
  CompoundPacket compound;
  compound.Append(&tail_app, /*tail=*/true);
  compound.Append(&main_app);
  EXPECT_EQ(compound.BlockLength(), 120u);

  std::vector<Bytes> sent;
  // The main-list APP fills 60 of the 100 bytes. Adding the tail APP would make 120, so the first
  // 60 are flushed and the tail APP leaves in a second buffer.
  ASSERT_TRUE(compound.Build(100, [&](absl::Span<const uint8_t> b) { sent.emplace_back(b.begin(), b.end()); }));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].size(), 60u);
  EXPECT_EQ(sent[1].size(), 60u);
  // Byte 7 is the low byte of the sender SSRC.
  EXPECT_EQ(sent[0][7], 1);  // main list first
  EXPECT_EQ(sent[1][7], 2);

  sent.clear();
  ASSERT_TRUE(compound.Build(1500, [&](absl::Span<const uint8_t> b) { sent.emplace_back(b.begin(), b.end()); }));
  ASSERT_EQ(sent.size(), 1u);
  // Walk it back header by header.
  std::vector<uint32_t> ssrcs;
  CommonHeader header;
  for (const uint8_t* p = sent[0].data(); p < sent[0].data() + sent[0].size(); p = header.NextPacket()) {
    ASSERT_TRUE(header.Parse(p, sent[0].data() + sent[0].size() - p));
    App app;
    ASSERT_TRUE(app.Parse(header));
    ssrcs.push_back(app.sender_ssrc());
  }
  EXPECT_THAT(ssrcs, ElementsAre(1u, 2u));

  // A packet that cannot fit even alone fails.
  EXPECT_FALSE(main_app.Build(40, [](absl::Span<const uint8_t>) { ADD_FAILURE(); }));
}

TEST(RtcpCompoundPacketDeathTest, FatalChecks) {
  CompoundPacket compound;
  // A null packet hits the RTC_CHECK in Append.
  EXPECT_DEATH(compound.Append(nullptr), "packet");
  ReceiverReport rr;
  // Any limit above 1500 aborts in Build before anything is written.
  EXPECT_DEATH(rr.Build(1501, [](absl::Span<const uint8_t>) {}), "max_length <= 1500");
}

}  // namespace
}  // namespace rtcp
}  // namespace vrtc
