// Packets written by the RTP packet code, decoded by tshark: the fixed
// header, the CSRC list, padding and the RFC 5285/8285 header-extension
// elements must read back exactly as written.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "test/pcap_tshark.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"

namespace vrtc {
namespace {

// tshark is told to decode UDP traffic on this port as RTP, and every datagram in the capture is
// addressed to it.
constexpr uint16_t kRtpPort = 5004;

// The fields requested for each frame. The rtp.ext.rfc5285.* and rtp.csrc.item fields repeat once
// per element or CSRC and are read with Values(); the others are single values read with Value().
const std::vector<std::string> kFields = {
    "rtp.version",      "rtp.padding",          "rtp.ext",
    "rtp.cc",           "rtp.marker",           "rtp.p_type",
    "rtp.seq",          "rtp.timestamp",        "rtp.ssrc",
    "rtp.csrc.item",    "rtp.ext.profile",      "rtp.ext.len",
    "rtp.ext.rfc5285.id", "rtp.ext.rfc5285.len", "rtp.ext.rfc5285.data",
    "rtp.padding.count", "rtp.payload",
};

// Lower-case hex, two digits per byte with no separators, used to compare against tshark's byte
// fields. For example, {0xF0, 0x01} becomes "f001" and an empty span becomes "".
std::string Hex(absl::Span<const uint8_t> bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

// Formats an SSRC or CSRC as "0x" plus eight zero-padded lower-case digits, so 7 becomes
// "0x00000007". Those ten characters and the terminator fit in the 16-byte buffer.
std::string HexSsrc(uint32_t ssrc) {
  char text[16];
  snprintf(text, sizeof(text), "0x%08x", ssrc);
  return text;
}

// What tshark should report for a packet, taken from the packet's own
// getters and its extension entries.
struct Expected {
  std::vector<int> ids;
  std::vector<std::string> data;
};

// Writes four packets whose header shapes differ, wraps them in one pcap, decodes it with tshark,
// and checks every decoded field against the packet's own getters. The test skips when tshark
// cannot be found.
TEST(RtpPacketTsharkTest, WrittenPacketsDecodeWithTheSameFields) {
  const std::string tshark = test::FindTool("tshark");
  if (tshark.empty()) NORVANE_SKIP_WITHOUT_TOOL("tshark is not installed (scripts/install-deps.sh)");
  test::TempDir dir("rtp_tshark");
  ASSERT_TRUE(dir.ok());

  // 1: one-byte elements, CSRCs, marker and padding.
  RtpHeaderExtensionMap one_byte;
  // All four ids are 14 or below and every value is short, so this packet stays in the one-byte
  // form, which is checked as profile 0xbede below.
  one_byte.Register<AudioLevel>(1);
  one_byte.Register<AbsoluteSendTime>(2);
  one_byte.Register<TransportSequenceNumber>(3);
  one_byte.Register<RtpMid>(4);
  RtpPacketToSend audio(&one_byte);
  audio.SetMarker(true);
  audio.SetPayloadType(111);
  audio.SetSequenceNumber(0x1234);
  audio.SetTimestamp(0xDEADBEEF);
  audio.SetSsrc(0x11223344);
  const uint32_t csrcs[] = {0xAABBCCDD, 7};
  audio.SetCsrcs(csrcs);
  ASSERT_TRUE(audio.SetExtension<AudioLevel>(true, uint8_t{42}));
  ASSERT_TRUE(audio.SetExtension<AbsoluteSendTime>(AbsoluteSendTime::MsTo24Bits(12345)));
  ASSERT_TRUE(audio.SetExtension<TransportSequenceNumber>(uint16_t{0xBEEF}));
  ASSERT_TRUE(audio.SetExtension<RtpMid>(std::string("audio0")));
  uint8_t* payload = audio.AllocatePayload(5);
  for (int i = 0; i < 5; ++i) payload[i] = static_cast<uint8_t>(0xF0 + i);
  // The padding goes after the five payload bytes: the P bit is set and the last byte holds the
  // count 7, which tshark reports as rtp.padding.count.
  ASSERT_TRUE(audio.SetPadding(7));

  // 2: the two-byte form after promotion: ids above 14 and long elements.
  RtpHeaderExtensionMap two_byte(/*extmap_allow_mixed=*/true);
  two_byte.Register<TransportSequenceNumber>(3);
  // Ids 20 and 200 cannot be written in the one-byte form, so the block switches to the two-byte
  // profile 0x1000. The map needs extmap_allow_mixed for that.
  two_byte.Register<RtpFecExtension>(20);
  two_byte.Register<PtpTimeStampExtension>(200);
  two_byte.Register<ColorSpaceExtension>(6);
  RtpPacketToSend video(&two_byte);
  video.SetPayloadType(96);
  video.SetSequenceNumber(65535);
  video.SetTimestamp(90000);
  video.SetSsrc(0xFEDCBA98);
  ASSERT_TRUE(video.SetExtension<TransportSequenceNumber>(uint16_t{1}));
  FecInfo fec;
  fec.fec_type = RtpFecExtension::kRqFecType;
  fec.method = 3;
  fec.group_id = 500;
  fec.total_packets = 10;
  fec.repair_packets = 2;
  fec.index = 9;
  ASSERT_TRUE(video.SetExtension<RtpFecExtension>(fec));
  ASSERT_TRUE(video.SetExtension<PtpTimeStampExtension>(0x01020304u));
  ColorSpace color;
  HdrMetadata hdr;
  hdr.luminance_max = 1000;
  color.hdr_metadata = hdr;
  ASSERT_TRUE(video.SetExtension<ColorSpaceExtension>(color));  // 28 bytes
  video.AllocatePayload(3);

  // 3: no extensions at all, and 4: the same after its only extension went.
  RtpPacketToSend plain;
  plain.SetPayloadType(0);
  plain.SetSequenceNumber(1);
  plain.SetSsrc(1);
  plain.AllocatePayload(1)[0] = 0x55;
  // Removing the packet's only extension must also clear the X bit; ids[3] is empty, so the loop
  // expects rtp.ext to be "0".
  RtpPacketToSend removed(&one_byte);
  removed.SetSequenceNumber(2);
  removed.SetSsrc(2);
  ASSERT_TRUE(removed.SetExtension<TransportSequenceNumber>(uint16_t{9}));
  removed.AllocatePayload(1)[0] = 0x66;
  ASSERT_TRUE(removed.RemoveExtension(kRtpExtensionTransportSequenceNumber));

  const std::vector<const RtpPacket*> packets = {&audio, &video, &plain, &removed};
  // The ids are listed in wire order, and types[i] runs parallel to ids[i] so each element's bytes
  // can be looked up. An empty list means the packet should decode with no extension block.
  const std::vector<std::vector<int>> ids = {{1, 2, 3, 4}, {3, 20, 200, 6}, {}, {}};
  const std::vector<std::vector<RtpExtensionType>> types = {
      {kRtpExtensionAudioLevel, kRtpExtensionAbsoluteSendTime,
       kRtpExtensionTransportSequenceNumber, kRtpExtensionMid},
      {kRtpExtensionTransportSequenceNumber, kRtpExtensionFecInfo, kRtpExtensionPtpTimeStamp,
       kRtpExtensionColorSpace},
      {},
      {}};
  std::vector<std::string> datagrams;
  for (const RtpPacket* packet : packets) {
    // The datagram is the packet's raw wire image, including any padding.
    datagrams.emplace_back(reinterpret_cast<const char*>(packet->data()), packet->size());
  }
  const std::string pcap =
      dir.WriteFile("rtp.pcap", test::MakeUdpPcap(datagrams, 40000, kRtpPort));
  ASSERT_FALSE(pcap.empty());
  const std::vector<test::TsharkFrame> frames = test::DecodeWithTshark(
      tshark, pcap, "udp.port==" + std::to_string(kRtpPort) + ",rtp", kFields);
  // Frames come back in capture order, so frames[i] pairs with packets[i].
  ASSERT_EQ(frames.size(), packets.size()) << "tshark produced no decode";

  for (size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE(i);
    const RtpPacket& packet = *packets[i];
    const test::TsharkFrame& frame = frames[i];
    EXPECT_EQ(frame.Value("rtp.version"), "2");
    EXPECT_EQ(frame.Value("rtp.marker"), packet.Marker() ? "1" : "0");
    EXPECT_EQ(frame.Value("rtp.p_type"), std::to_string(packet.PayloadType()));
    EXPECT_EQ(frame.Value("rtp.seq"), std::to_string(packet.SequenceNumber()));
    EXPECT_EQ(frame.Value("rtp.timestamp"), std::to_string(packet.Timestamp()));
    EXPECT_EQ(frame.Value("rtp.ssrc"), HexSsrc(packet.Ssrc()));
    EXPECT_EQ(frame.Value("rtp.cc"), std::to_string(packet.Csrcs().size()));
    std::vector<std::string> csrc_texts;
    for (uint32_t csrc : packet.Csrcs()) csrc_texts.push_back(HexSsrc(csrc));
    EXPECT_EQ(frame.Values("rtp.csrc.item"), csrc_texts);
    // The P bit must match whether padding was set. The count is compared only when it is nonzero,
    // since it exists on the wire only then.
    EXPECT_EQ(frame.Value("rtp.padding"), packet.padding_size() > 0 ? "1" : "0");
    if (packet.padding_size() > 0) {
      EXPECT_EQ(frame.Value("rtp.padding.count"), std::to_string(packet.padding_size()));
    }
    EXPECT_EQ(frame.Value("rtp.payload"), Hex(packet.payload()));

    // Packets without extensions skip the block checks: tshark reports no profile, length or
    // elements for them.
    const bool has_extensions = !ids[i].empty();
    EXPECT_EQ(frame.Value("rtp.ext"), has_extensions ? "1" : "0");
    if (!has_extensions) continue;
    // The extension block length in 32-bit words is headers_size minus 12 fixed bytes, 4 bytes per
    // CSRC and the 4-byte profile/length word. For the audio packet the elements take 2+4+3+7 = 16
    // bytes, so headers_size is 12+8+4+16 = 40 and the length is (40-12-8-4)/4 = 4.
    const size_t block_words = (packet.headers_size() - 12 - 4 * packet.Csrcs().size() - 4) / 4;
    EXPECT_EQ(frame.Value("rtp.ext.len"), std::to_string(block_words));
    // Only the first packet uses the one-byte form; the video packet was promoted to the two-byte
    // form.
    EXPECT_EQ(frame.Value("rtp.ext.profile"), i == 0 ? "0xbede" : "0x1000");
    std::vector<std::string> id_texts, len_texts, data_texts;
    for (size_t k = 0; k < ids[i].size(); ++k) {
      id_texts.push_back(std::to_string(ids[i][k]));
      // The expected length and data come from the packet's own element bytes, so this checks that
      // the wire agrees with what the packet reports, not any fixed value.
      auto data = packet.FindExtension(types[i][k]);
      len_texts.push_back(std::to_string(data.size()));
      data_texts.push_back(Hex(data));
    }
    EXPECT_EQ(frame.Values("rtp.ext.rfc5285.id"), id_texts);
    EXPECT_EQ(frame.Values("rtp.ext.rfc5285.len"), len_texts);
    EXPECT_EQ(frame.Values("rtp.ext.rfc5285.data"), data_texts);
  }
}

}  // namespace
}  // namespace vrtc
