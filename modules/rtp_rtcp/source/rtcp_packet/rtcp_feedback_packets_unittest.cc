// Feedback packets (RFC 4585, RFC 5104, REMB, loss notification): wire
// layouts written out by hand from the RFCs, the packing and number-format
// rules, refusals, and round trips.
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtcp_packet/feedback_packets.h"
#include "modules/rtp_rtcp/source/rtcp_packet/rtcp_packet.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace rtcp {
namespace {

using Bytes = std::vector<uint8_t>;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

Bytes BuildFeedback(const RtcpPacket& packet) {
  Bytes out;
  EXPECT_TRUE(packet.Build(1500, [&](absl::Span<const uint8_t> b) {
    out.insert(out.end(), b.begin(), b.end());
  }));
  return out;
}

template <typename T>
bool ParseFeedbackAs(const Bytes& bytes, T* packet) {
  CommonHeader header;
  if (!header.Parse(bytes.data(), bytes.size())) return false;
  return packet->Parse(header);
}

// Header, sender SSRC 0x01020304 and media SSRC 0x05060708.
Bytes FeedbackPrefix(uint8_t fmt, uint8_t type, uint16_t length) {
  return {static_cast<uint8_t>(0x80 | fmt), type, static_cast<uint8_t>(length >> 8),
          static_cast<uint8_t>(length), 1, 2, 3, 4, 5, 6, 7, 8};
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

template <typename T>
void SetSsrcs(T* packet) {
  packet->SetSenderSsrc(0x01020304);
  packet->SetMediaSsrc(0x05060708);
}

TEST(RtcpNackTest, PacksBitmasksAsRfc4585) {
  struct Case {
    std::vector<uint16_t> ids;
    Bytes items;
  } const kCases[] = {
      {{100, 101, 116, 117}, {0, 100, 0x80, 0x01, 0, 117, 0, 0}},
      {{65534, 65535, 0, 1}, {0xFF, 0xFE, 0x00, 0x07}},
      {{5}, {0, 5, 0, 0}},
      {{1, 17, 18}, {0, 1, 0x80, 0x00, 0, 18, 0, 0}},
  };
  for (const Case& c : kCases) {
    Nack nack;
    SetSsrcs(&nack);
    nack.SetPacketIds(c.ids);
    const Bytes bytes = BuildFeedback(nack);
    EXPECT_EQ(bytes, Concat(FeedbackPrefix(1, 205, 2 + c.items.size() / 4), c.items));
    Nack parsed;
    ASSERT_TRUE(ParseFeedbackAs(bytes, &parsed));
    EXPECT_EQ(parsed.sender_ssrc(), 0x01020304u);
    EXPECT_EQ(parsed.media_ssrc(), 0x05060708u);
    EXPECT_EQ(parsed.packet_ids(), c.ids);
  }
}

TEST(RtcpNackTest, FragmentsAcrossPacketsOfAtMost22ItemsPer100Bytes) {
  std::vector<uint16_t> ids;
  for (int i = 0; i < 300; ++i) ids.push_back(static_cast<uint16_t>(i * 20));  // one item each
  Nack nack;
  SetSsrcs(&nack);
  nack.SetPacketIds(ids);
  ASSERT_EQ(nack.item_count(), 300u);
  std::vector<uint16_t> recovered;
  int buffers = 0;
  ASSERT_TRUE(nack.Build(100, [&](absl::Span<const uint8_t> b) {
    ++buffers;
    EXPECT_LE(b.size(), 100u);
    Bytes bytes(b.begin(), b.end());
    CommonHeader header;
    for (const uint8_t* p = bytes.data(); p < bytes.data() + bytes.size(); p = header.NextPacket()) {
      ASSERT_TRUE(header.Parse(p, bytes.data() + bytes.size() - p));
      Nack part;
      ASSERT_TRUE(part.Parse(header));
      EXPECT_LE(part.item_count(), 22u);
      recovered.insert(recovered.end(), part.packet_ids().begin(), part.packet_ids().end());
    }
  }));
  EXPECT_EQ(buffers, 14);  // ceil(300 / 22)
  EXPECT_EQ(recovered, ids);

  Nack empty;
  size_t index = 0;
  uint8_t buffer[16];
  EXPECT_TRUE(empty.Create(buffer, &index, sizeof(buffer), [](absl::Span<const uint8_t>) {}));
  EXPECT_EQ(index, 0u);
  EXPECT_FALSE(nack.Build(15, [](absl::Span<const uint8_t>) {}));
}

TEST(RtcpFeedbackPacketsTest, SimpleFeedbackLayoutsAndRefusals) {
  ::test::ScopedLogCapture log(rtc::LS_WARNING);
  Pli pli;
  SetSsrcs(&pli);
  const Bytes pli_bytes = BuildFeedback(pli);
  EXPECT_EQ(pli_bytes, FeedbackPrefix(1, 206, 2));
  Pli parsed_pli;
  ASSERT_TRUE(ParseFeedbackAs(pli_bytes, &parsed_pli));
  EXPECT_EQ(parsed_pli.media_ssrc(), 0x05060708u);
  EXPECT_FALSE(ParseFeedbackAs({0x81, 206, 0, 1, 1, 2, 3, 4}, &parsed_pli));
  EXPECT_TRUE(log.Contains("Packet is too small to be a valid PLI packet"));

  RapidResyncRequest rrr;
  SetSsrcs(&rrr);
  const Bytes rrr_bytes = BuildFeedback(rrr);
  EXPECT_EQ(rrr_bytes, FeedbackPrefix(5, 205, 2));
  RapidResyncRequest parsed_rrr;
  ASSERT_TRUE(ParseFeedbackAs(rrr_bytes, &parsed_rrr));
  EXPECT_FALSE(ParseFeedbackAs(Concat(FeedbackPrefix(5, 205, 3), {0, 0, 0, 0}), &parsed_rrr));
  EXPECT_TRUE(log.Contains("Packet payload size should be 8 instead of 12 to be a valid Rapid "
                           "Resynchronisation Request"));

  Fir fir;
  SetSsrcs(&fir);
  fir.AddRequestTo(0x0A0B0C0D, 7);
  fir.AddRequestTo(0x11121314, 200);
  const Bytes fir_bytes = BuildFeedback(fir);
  EXPECT_EQ(fir_bytes, Concat(FeedbackPrefix(4, 206, 6),
                              {0x0A, 0x0B, 0x0C, 0x0D, 7, 0, 0, 0, 0x11, 0x12, 0x13, 0x14, 200, 0, 0, 0}));
  Fir parsed_fir;
  ASSERT_TRUE(ParseFeedbackAs(fir_bytes, &parsed_fir));
  ASSERT_EQ(parsed_fir.requests().size(), 2u);
  EXPECT_EQ(parsed_fir.requests()[1].ssrc, 0x11121314u);
  EXPECT_EQ(parsed_fir.requests()[1].seq_nr, 200);
  EXPECT_FALSE(ParseFeedbackAs(FeedbackPrefix(4, 206, 2), &parsed_fir));
  EXPECT_TRUE(log.Contains("Packet is too small to be a valid FIR packet."));
  EXPECT_FALSE(ParseFeedbackAs(Concat(FeedbackPrefix(4, 206, 5), Bytes(12, 0)), &parsed_fir));
  EXPECT_TRUE(log.Contains("Invalid size for a valid FIR packet."));

  LossNotification lntf(0xFFF0, 0x0005, true);  // last received wraps past 0
  SetSsrcs(&lntf);
  const Bytes lntf_bytes = BuildFeedback(lntf);
  EXPECT_EQ(lntf_bytes,
            Concat(FeedbackPrefix(15, 206, 4), {'L', 'N', 'T', 'F', 0xFF, 0xF0, 0x00, 0x2B}));
  LossNotification parsed_lntf;
  ASSERT_TRUE(ParseFeedbackAs(lntf_bytes, &parsed_lntf));
  EXPECT_EQ(parsed_lntf.last_decoded(), 0xFFF0);
  EXPECT_EQ(parsed_lntf.last_received(), 0x0005);
  EXPECT_TRUE(parsed_lntf.decodability_flag());
  EXPECT_FALSE(ParseFeedbackAs(Concat(FeedbackPrefix(15, 206, 4), {'R', 'E', 'M', 'B', 0, 0, 0, 0}),
                               &parsed_lntf));
}

TEST(RtcpRembTest, MantissaExponentAndSsrcList) {
  Remb remb;
  SetSsrcs(&remb);
  remb.SetBitrateBps(1000000);
  ASSERT_TRUE(remb.SetSsrcs({0x0A0B0C0D, 0x01010101}));
  const Bytes bytes = BuildFeedback(remb);
  // 1,000,000 = 250,000 * 2^2; 250,000 = 0x3D090.
  EXPECT_EQ(bytes, Concat(FeedbackPrefix(15, 206, 6),
                          {'R', 'E', 'M', 'B', 2, (2 << 2) | 0x3, 0xD0, 0x90, 0x0A, 0x0B, 0x0C,
                           0x0D, 1, 1, 1, 1}));
  Remb parsed;
  ASSERT_TRUE(ParseFeedbackAs(bytes, &parsed));
  EXPECT_EQ(parsed.bitrate_bps(), 1000000u);
  EXPECT_THAT(parsed.ssrcs(), ElementsAre(0x0A0B0C0Du, 0x01010101u));

  // Values needing more than 18 bits lose only their low bits.
  for (uint64_t bps : {uint64_t{0}, uint64_t{0x3FFFF}, uint64_t{0x40000}, uint64_t{1} << 40}) {
    Remb r;
    r.SetBitrateBps(bps);
    Remb back;
    ASSERT_TRUE(ParseFeedbackAs(BuildFeedback(r), &back));
    EXPECT_EQ(back.bitrate_bps(), bps);
  }

  ::test::ScopedLogCapture log(rtc::LS_WARNING);
  Remb refused;
  EXPECT_FALSE(refused.SetSsrcs(std::vector<uint32_t>(256, 1)));
  EXPECT_TRUE(log.Contains("Not enough space for all given SSRCs."));
  EXPECT_FALSE(ParseFeedbackAs(Concat(FeedbackPrefix(15, 206, 3), {'R', 'E', 'M', 'B'}), &refused));
  EXPECT_TRUE(log.Contains("Payload length 12 is too small for Remb packet."));
  EXPECT_FALSE(ParseFeedbackAs(
      Concat(FeedbackPrefix(15, 206, 4), {'R', 'E', 'M', 'B', 1, 0, 0, 1}), &refused));
  EXPECT_TRUE(log.Contains("Payload size 16 does not match 1 ssrcs."));
  EXPECT_FALSE(ParseFeedbackAs(
      Concat(FeedbackPrefix(15, 206, 4), {'R', 'E', 'M', 'B', 0, 63 << 2, 0, 3}), &refused));
  EXPECT_TRUE(log.Contains("Invalid remb bitrate value : 3*2^63"));
}

TEST(RtcpTmmbTest, ItemFormatAndExponentLimits) {
  Tmmbr tmmbr;
  SetSsrcs(&tmmbr);
  tmmbr.AddTmmbr(TmmbItem(0x0A0B0C0D, 1000000, 40));
  const Bytes bytes = BuildFeedback(tmmbr);
  // 1,000,000 = 125,000 * 2^3 (17-bit mantissa 0x1E848), overhead 40:
  // 000011 | 1 1110 1000 0100 1000 | 0 0010 1000
  EXPECT_EQ(bytes, Concat(FeedbackPrefix(3, 205, 4),
                          {0x0A, 0x0B, 0x0C, 0x0D, 0x0F, 0xD0, 0x90, 0x28}));
  Tmmbr parsed;
  ASSERT_TRUE(ParseFeedbackAs(bytes, &parsed));
  EXPECT_THAT(parsed.requests(), ElementsAre(TmmbItem(0x0A0B0C0D, 1000000, 40)));

  Tmmbn tmmbn;
  SetSsrcs(&tmmbn);
  const Bytes empty_tmmbn = BuildFeedback(tmmbn);
  EXPECT_EQ(empty_tmmbn, FeedbackPrefix(4, 205, 2));
  Tmmbn parsed_tmmbn;
  ASSERT_TRUE(ParseFeedbackAs(empty_tmmbn, &parsed_tmmbn));
  EXPECT_TRUE(parsed_tmmbn.items().empty());

  ::test::ScopedLogCapture log(rtc::LS_WARNING);
  // Exponent 63: mantissa 1 is 2^63, mantissa 3 overflows.
  const Bytes exp63_m1 = Concat(FeedbackPrefix(3, 205, 4), {0, 0, 0, 1, 0xFC, 0x00, 0x02, 0x00});
  ASSERT_TRUE(ParseFeedbackAs(exp63_m1, &parsed));
  EXPECT_EQ(parsed.requests()[0].bitrate_bps(), uint64_t{1} << 63);
  const Bytes exp63_m3 = Concat(FeedbackPrefix(3, 205, 4), {0, 0, 0, 1, 0xFC, 0x00, 0x06, 0x00});
  EXPECT_FALSE(ParseFeedbackAs(exp63_m3, &parsed));
  EXPECT_TRUE(log.Contains("Invalid tmmb bitrate value : 3*2^63", rtc::LS_ERROR));
  EXPECT_FALSE(ParseFeedbackAs(exp63_m3, &parsed_tmmbn));

  EXPECT_FALSE(ParseFeedbackAs(FeedbackPrefix(3, 205, 2), &parsed));
  EXPECT_TRUE(log.Contains("Payload length 8 is too small for a TMMBR."));
  EXPECT_FALSE(ParseFeedbackAs(Concat(FeedbackPrefix(3, 205, 5), Bytes(12, 0)), &parsed));
  EXPECT_TRUE(log.Contains("Payload length 20 is not valid for a TMMBR."));
  EXPECT_FALSE(ParseFeedbackAs(Concat(FeedbackPrefix(4, 205, 3), Bytes(4, 0)), &parsed_tmmbn));
  EXPECT_TRUE(log.Contains("Payload length 12 is not valid for TMMBN."));
}

}  // namespace
}  // namespace rtcp
}  // namespace vrtc
