// Packets the video packetizers write, decoded by tshark's H.264, H.265 and
// VP8 dissectors: NAL unit types, fragmentation start/end bits, layer ids
// and the VP8 payload descriptor must read back as written. (tshark has no
// VP9 dissector.)
#include <stdlib.h>

#include <numeric>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtp_format.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "test/pcap_tshark.h"
#include "test/temp_dir.h"
#include "test/tool_check.h"

namespace vrtc {
namespace {

// The RTP destination port of the capture; Decode also puts it in the rule that tells tshark to
// read these datagrams as RTP.
constexpr uint16_t kRtpPort = 5004;
// A dynamic payload type; Decode maps it to the codec's dissector, so every packet written here
// carries it.
constexpr uint8_t kPayloadType = 96;

// tshark, or "" after failing (CI) or skipping the test.
#define REQUIRE_TSHARK(tshark)                                                   \
  const std::string tshark = test::FindTool("tshark");                         \
  if (tshark.empty()) {                                                        \
    NORVANE_SKIP_WITHOUT_TOOL("tshark is not installed (scripts/install-deps.sh)"); \
  }

// Drains the packetizer into raw RTP packets, one string per datagram, with consecutive sequence
// numbers from 1000 and one timestamp and SSRC for the whole frame. It stops early if
// FillNextPacket fails, so the count checks in the tests also catch a packetizer that promises
// more packets than it fills.
std::vector<std::string> Datagrams(RtpPacketizer* packetizer) {
  std::vector<std::string> datagrams;
  uint16_t sequence_number = 1000;
  while (packetizer->RemainingPackets() > 0) {
    RtpPacketToSend packet(nullptr);
    packet.SetPayloadType(kPayloadType);
    packet.SetSequenceNumber(sequence_number++);
    packet.SetTimestamp(90000);
    packet.SetSsrc(0x1234);
    if (!packetizer->FillNextPacket(&packet)) break;
    datagrams.emplace_back(reinterpret_cast<const char*>(packet.data()), packet.size());
  }
  return datagrams;
}

// A frame whose NAL units lie back to back in data, with fragmentation recording where each one
// starts and how long it is, as the H.264 and H.265 packetizers take them.
struct NaluFrame {
  std::vector<uint8_t> data;
  RTPFragmentationHeader fragmentation;
};

// Each offset is the size of data so far; the H.264 test's SPS (25 bytes), PPS (6 bytes) and IDR
// slice get offsets 0, 25 and 31.
NaluFrame MakeFrame(const std::vector<std::vector<uint8_t>>& nalus) {
  NaluFrame frame;
  frame.fragmentation.Resize(nalus.size());
  for (size_t i = 0; i < nalus.size(); ++i) {
    frame.fragmentation.fragmentationOffset[i] = frame.data.size();
    frame.fragmentation.fragmentationLength[i] = nalus[i].size();
    frame.data.insert(frame.data.end(), nalus[i].begin(), nalus[i].end());
  }
  return frame;
}

// Pads head out to size bytes so head stays the start of the NAL unit; a head longer than size
// would be cut to size.
std::vector<uint8_t> Filled(std::vector<uint8_t> head, size_t size) {
  const size_t start = head.size();
  head.resize(size);
  // Bytes that never form a start code or emulation prevention pattern.
  for (size_t i = start; i < size; ++i) head[i] = static_cast<uint8_t>(0x40 + i % 64);
  return head;
}

// Writes the datagrams as a UDP capture from port 40000 to kRtpPort in a temporary directory and
// returns the requested fields of each packet tshark decodes. The decode-as string has tshark read
// the port as RTP and payload type kPayloadType as the given codec.
std::vector<test::TsharkFrame> Decode(const std::string& tshark, const std::string& codec,
                                      const std::vector<std::string>& datagrams,
                                      const std::vector<std::string>& fields) {
  test::TempDir dir("rtp_format_tshark");
  // A failure is reported without stopping the test, so the checks on the decoded fields still run
  // and fail.
  EXPECT_TRUE(dir.ok());
  const std::string pcap =
      dir.WriteFile("video.pcap", test::MakeUdpPcap(datagrams, 40000, kRtpPort));
  return test::DecodeWithTshark(tshark, pcap,
                                "udp.port==" + std::to_string(kRtpPort) + ",rtp -d rtp.pt==" +
                                    std::to_string(kPayloadType) + "," + codec,
                                fields);
}

TEST(RtpFormatTsharkTest, H264StapAAndFuA) {
  REQUIRE_TSHARK(tshark);
  // An SPS and PPS as x264 writes them for 320x240 (NRI 3), then a
  // 3000-byte IDR slice (NRI 3).
  const std::vector<uint8_t> kSps = {0x67, 0xF4, 0x00, 0x0C, 0x91, 0x9B, 0x28, 0x28, 0x3F,
                                     0x60, 0x22, 0x00, 0x00, 0x03, 0x00, 0x02, 0x00, 0x00,
                                     0x03, 0x00, 0x28, 0x1E, 0x28, 0x53, 0x2C};
  const std::vector<uint8_t> kPps = {0x68, 0xEB, 0xE3, 0xC4, 0x48, 0x44};
  // Three units, so the fragmentation has three entries; the SPS and PPS together fit one
  // 1200-byte payload, while the 3000-byte slice cannot.
  const NaluFrame frame = MakeFrame({kSps, kPps, Filled({0x65, 0x88, 0x84}, 3000)});
  RTPVideoHeader header;
  // Non-interleaved mode allows aggregating the small units into a STAP-A and fragmenting the
  // large one as FU-A.
  header.video_type_header.emplace<RTPVideoHeaderH264>().packetization_mode =
      H264PacketizationMode::NonInterleaved;
  RtpPacketizer::PayloadLimits limits;
  limits.max_payload_len = 1200;
  auto packetizer = RtpPacketizer::CreateForCodec(kVideoCodecH264, frame.data, limits, header,
                                                  &frame.fragmentation);
  const std::vector<std::string> datagrams = Datagrams(packetizer.get());
  ASSERT_EQ(datagrams.size(), 4u);  // STAP-A(SPS, PPS), then three FU-A
  const std::vector<test::TsharkFrame> frames =
      Decode(tshark, "h264", datagrams,
             {"rtp.marker", "h264.nal_unit_hdr", "h264.nal_nri", "h264.nal_unit_type",
              "h264.start.bit", "h264.end.bit", "h264.nalu_size"});
  ASSERT_EQ(frames.size(), 4u);
  // The STAP-A and the two units it holds, with their sizes.
  EXPECT_EQ(frames[0].Values("h264.nal_unit_hdr"), (std::vector<std::string>{"24", "7", "8"}));
  EXPECT_EQ(frames[0].Values("h264.nalu_size"), (std::vector<std::string>{"25", "6"}));
  // The marker stays clear because the frame continues in the FU-A packets.
  EXPECT_EQ(frames[0].Value("rtp.marker"), "0");
  // Start and end bits of the three fragments: only the first starts the slice and only the last
  // ends it.
  const char* kStart[] = {"1", "0", "0"};
  const char* kEnd[] = {"0", "0", "1"};
  for (size_t i = 1; i < 4; ++i) {
    // FU indicator: NRI of the unit, type FU-A; FU header: the unit's type.
    EXPECT_EQ(frames[i].Value("h264.nal_unit_hdr"), "28") << i;
    EXPECT_EQ(frames[i].Value("h264.nal_nri"), "3") << i;
    EXPECT_EQ(frames[i].Value("h264.nal_unit_type"), "5") << i;
    EXPECT_EQ(frames[i].Value("h264.start.bit"), kStart[i - 1]) << i;
    EXPECT_EQ(frames[i].Value("h264.end.bit"), kEnd[i - 1]) << i;
    // Only the last packet of the frame sets the RTP marker.
    EXPECT_EQ(frames[i].Value("rtp.marker"), i == 3 ? "1" : "0") << i;
  }
}

TEST(RtpFormatTsharkTest, H265SingleUnitsAndFu) {
  REQUIRE_TSHARK(tshark);
  // VPS, then a 5000-byte IDR_W_RADL slice with temporal id 0 (tid+1 = 1).
  const NaluFrame frame =
      MakeFrame({Filled({0x40, 0x01, 0x0C, 0x01}, 24), Filled({0x26, 0x01, 0xAF}, 5000)});
  RTPVideoHeader header;
  header.video_type_header.emplace<RTPVideoHeaderH265>();
  RtpPacketizer::PayloadLimits limits;
  limits.max_payload_len = 1200;
  auto packetizer = RtpPacketizer::CreateForCodec(kVideoCodecH265, frame.data, limits, header,
                                                  &frame.fragmentation);
  const std::vector<std::string> datagrams = Datagrams(packetizer.get());
  // One packet for the 24-byte VPS on its own, then five fragments of the 5000-byte slice at 1200
  // bytes each at most.
  ASSERT_EQ(datagrams.size(), 6u);
  const std::vector<test::TsharkFrame> frames =
      Decode(tshark, "h265", datagrams,
             {"rtp.marker", "h265.nal_unit_type", "h265.layer_id", "h265.temporal_id",
              "h265.start.bit", "h265.end.bit"});
  ASSERT_EQ(frames.size(), 6u);
  // The VPS travels as a single NAL unit packet, so the dissector sees its own type.
  EXPECT_EQ(frames[0].Value("h265.nal_unit_type"), "32");
  for (size_t i = 1; i < 6; ++i) {
    // Each fragment shows type 49 for the FU payload header and 19 for the unit it carries, with
    // layer id and temporal id taken from the slice's header.
    EXPECT_EQ(frames[i].Values("h265.nal_unit_type"), (std::vector<std::string>{"49", "19"}))
        << i;
    EXPECT_EQ(frames[i].Value("h265.layer_id"), "0") << i;
    EXPECT_EQ(frames[i].Value("h265.temporal_id"), "1") << i;
    EXPECT_EQ(frames[i].Value("h265.start.bit"), i == 1 ? "1" : "0") << i;
    EXPECT_EQ(frames[i].Value("h265.end.bit"), i == 5 ? "1" : "0") << i;
    EXPECT_EQ(frames[i].Value("rtp.marker"), i == 5 ? "1" : "0") << i;
  }
}

TEST(RtpFormatTsharkTest, Vp8PayloadDescriptor) {
  REQUIRE_TSHARK(tshark);
  RTPVideoHeader header;
  auto& vp8 = header.video_type_header.emplace<RTPVideoHeaderVP8>();
  vp8.InitRTPVideoHeaderVP8();
  // The four fields set here give the descriptor a picture id, TL0 index, temporal layer with sync
  // and key index; 300 needs the 15-bit picture id form.
  vp8.pictureId = 300;
  vp8.tl0PicIdx = 17;
  vp8.temporalIdx = 1;
  vp8.layerSync = true;
  vp8.keyIdx = 5;
  std::vector<uint8_t> frame(2500, 0x21);
  // Bit 0 of 0x31 is set, which the VP8 depacketizer reads as a delta frame.
  frame[0] = 0x31;  // a delta frame tag
  RtpPacketizer::PayloadLimits limits;
  limits.max_payload_len = 1200;
  auto packetizer = RtpPacketizer::CreateForCodec(kVideoCodecVP8, frame, limits, header, nullptr);
  const std::vector<std::string> datagrams = Datagrams(packetizer.get());
  // The descriptor takes 6 bytes (first byte, extension byte, two picture id bytes, TL0 index,
  // temporal/key byte), leaving 1194 per packet, so 2500 bytes need three packets.
  ASSERT_EQ(datagrams.size(), 3u);
  const std::vector<test::TsharkFrame> frames =
      Decode(tshark, "vp8", datagrams,
             {"vp8.pld.s", "vp8.pld.partid", "vp8.pld.pictureid", "vp8.pld.tl0picidx",
              "vp8.pld.tid", "vp8.pld.y", "vp8.pld.keyidx"});
  ASSERT_EQ(frames.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    // Only the first packet starts partition 0, and every packet repeats the same descriptor
    // fields.
    EXPECT_EQ(frames[i].Value("vp8.pld.s"), i == 0 ? "1" : "0") << i;
    EXPECT_EQ(frames[i].Value("vp8.pld.partid"), "0");
    EXPECT_EQ(frames[i].Value("vp8.pld.pictureid"), "300") << i;
    EXPECT_EQ(frames[i].Value("vp8.pld.tl0picidx"), "17") << i;
    EXPECT_EQ(frames[i].Value("vp8.pld.tid"), "1") << i;
    EXPECT_EQ(frames[i].Value("vp8.pld.y"), "1") << i;
    EXPECT_EQ(frames[i].Value("vp8.pld.keyidx"), "5") << i;
  }
}

}  // namespace
}  // namespace vrtc
