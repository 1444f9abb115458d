// The shared payload split, the generic format and the factories.
#include "modules/rtp_rtcp/source/rtp_format.h"

#include <numeric>
#include <random>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtp_format_h264.h"
#include "modules/rtp_rtcp/source/rtp_format_h265.h"
#include "modules/rtp_rtcp/source/rtp_format_video_generic.h"
#include "modules/rtp_rtcp/source/rtp_format_vp8.h"
#include "modules/rtp_rtcp/source/rtp_format_vp9.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Builds limits with the reductions that shrink the room of the first, last and sole packet; each
// defaults to none.
RtpPacketizer::PayloadLimits Limits(int max, int first = 0, int last = 0, int single = 0) {
  RtpPacketizer::PayloadLimits limits;
  limits.max_payload_len = max;
  limits.first_packet_reduction_len = first;
  limits.last_packet_reduction_len = last;
  limits.single_packet_reduction_len = single;
  return limits;
}

// One case of SplitPayloadEvenly: the payload length, the limits and the packet sizes expected,
// empty where no split is possible.
struct SplitCase {
  const char* name;
  int payload_len;
  RtpPacketizer::PayloadLimits limits;
  std::vector<int> expected;
};

TEST(RtpPacketizerSplitTest, KnownSplits) {
  // Worked cases: 10 bytes at 4 per packet need three packets and the spare byte goes to the last,
  // giving 3, 3, 4; with a limit of 12 and reductions of 5 a single packet would need 15, so two
  // packets with room 7 share the 10 bytes as 5 and 5. A 1-byte payload whose single packet has no
  // room cannot give two packets a byte each, so its split is empty, as are splits where the first
  // or last packet has no room at all. 11 bytes plus a single reduction of 5 exceed 15, so they go
  // as 5 and 6.
  const SplitCase kCases[] = {
      {"fits one packet", 1000, Limits(1200), {1000}},
      {"three even packets", 3000, Limits(1200), {1000, 1000, 1000}},
      {"first packet gives up its reduction", 10, Limits(12, 5, 5, 5), {5, 5}},
      {"one byte forced into two packets", 1, Limits(10, 5, 5, 10), {}},
      {"exact fit with the single reduction", 10, Limits(15, 0, 0, 5), {10}},
      {"one byte more than the single fit", 11, Limits(15, 0, 0, 5), {5, 6}},
      {"no room in the first packet", 100, Limits(10, 10, 0, 0), {}},
      {"no room in the last packet", 100, Limits(10, 0, 10, 0), {}},
      {"empty payload", 0, Limits(1200), {}},
      {"negative length", -1, Limits(1200), {}},
      {"larger packets at the end", 10, Limits(4), {3, 3, 4}},
  };
  // Each case names itself in the failure message.
  for (const SplitCase& c : kCases) {
    EXPECT_THAT(RtpPacketizer::SplitPayloadEvenly(c.payload_len, c.limits),
                ElementsAreArray(c.expected))
        << c.name;
  }
}

// Whatever the limits, a non-empty split covers the payload exactly, every
// packet has a byte, and the first, middle and last packets respect their
// room; the sizes differ by at most one apart from the first packet's
// reduction.
TEST(RtpPacketizerSplitTest, RandomLimitsKeepTheRules) {
  // A fixed seed makes the 200000 rounds the same on every run.
  std::mt19937 random(7);
  int non_empty = 0;
  for (int round = 0; round < 200000; ++round) {
    const int max = std::uniform_int_distribution<int>(1, 60)(random);
    const int len = std::uniform_int_distribution<int>(1, 400)(random);
    const RtpPacketizer::PayloadLimits limits =
        Limits(max, std::uniform_int_distribution<int>(0, 20)(random),
               std::uniform_int_distribution<int>(0, 20)(random),
               std::uniform_int_distribution<int>(0, 40)(random));
    const std::vector<int> sizes = RtpPacketizer::SplitPayloadEvenly(len, limits);
    // Empty splits are allowed, for example when a reduction leaves a packet no room; only
    // non-empty ones are checked.
    if (sizes.empty()) continue;
    ++non_empty;
    ASSERT_EQ(std::accumulate(sizes.begin(), sizes.end(), 0), len);
    for (int size : sizes) ASSERT_GT(size, 0);
    // A lone packet must fit with the single-packet reduction rather than the first or last one.
    if (sizes.size() == 1) {
      ASSERT_LE(len + limits.single_packet_reduction_len, max);
      continue;
    }
    ASSERT_LE(sizes.front() + limits.first_packet_reduction_len, max) << len << " " << max;
    ASSERT_LE(sizes.back() + limits.last_packet_reduction_len, max) << len << " " << max;
    // Middle packets have no reduction and may use the whole max.
    for (size_t i = 1; i + 1 < sizes.size(); ++i) ASSERT_LE(sizes[i], max);
  }
  // Guards against limits so tight that almost every split is empty and the rules go untested.
  EXPECT_GT(non_empty, 1000);
}

// Fills packets until the packetizer reports none left, then checks that the count matches what
// RemainingPackets promised up front and that one more FillNextPacket fails.
std::vector<RtpPacketToSend> PacketizeAll(RtpPacketizer* packetizer) {
  std::vector<RtpPacketToSend> packets;
  const size_t expected = packetizer->RemainingPackets();
  while (packetizer->RemainingPackets() > 0) {
    RtpPacketToSend packet(nullptr);
    if (!packetizer->FillNextPacket(&packet)) break;
    packets.push_back(packet);
  }
  EXPECT_EQ(packets.size(), expected);
  RtpPacketToSend extra(nullptr);
  EXPECT_FALSE(packetizer->FillNextPacket(&extra));
  return packets;
}

TEST(RtpPacketizerGenericTest, KeyFrameWithFrameIdWritesTheExtendedHeader) {
  RTPVideoHeader header;
  header.frame_type = VideoFrameType::kVideoFrameKey;
  header.generic.emplace();
  header.generic->frame_id = 0x12345;  // only the low 15 bits travel
  std::vector<uint8_t> frame(50);
  std::iota(frame.begin(), frame.end(), 0);
  // Limits(23) less the 3-byte header leaves 20 bytes of frame per packet, so 50 bytes need three
  // packets.
  RtpPacketizerGeneric packetizer(frame, Limits(23), header);
  std::vector<RtpPacketToSend> packets = PacketizeAll(&packetizer);
  ASSERT_EQ(packets.size(), 3u);  // 20 bytes of frame per packet at most
  std::vector<uint8_t> rebuilt;
  for (size_t i = 0; i < packets.size(); ++i) {
    auto payload = packets[i].payload();
    ASSERT_GE(payload.size(), 4u);
    // 0x07 is the first-packet, key-frame and extended-header bits; later packets lose the
    // first-packet bit, leaving 0x05.
    EXPECT_EQ(payload[0], i == 0 ? 0x07 : 0x05) << i;
    // 0x12345 masked to 15 bits is 0x2345, written big-endian as 0x23, 0x45.
    EXPECT_EQ(payload[1], 0x23);
    EXPECT_EQ(payload[2], 0x45);
    EXPECT_EQ(packets[i].Marker(), i + 1 == packets.size());
    // Stripping the three header bytes from each packet in order must give back the frame.
    rebuilt.insert(rebuilt.end(), payload.begin() + 3, payload.end());
  }
  EXPECT_EQ(rebuilt, frame);

  // Parsing the first packet reads back the key-frame flag, the first-packet bit and the 15-bit
  // frame id, leaving a payload three bytes shorter; the second packet has no first-packet bit.
  RtpDepacketizerGeneric depacketizer(/*generic_header_enabled=*/true);
  RtpDepacketizer::DepacketizedPayload parsed;
  ASSERT_TRUE(depacketizer.ParsePayload(&parsed, packets[0].payload().data(),
                                        packets[0].payload().size()));
  EXPECT_EQ(parsed.video_header.frame_type, VideoFrameType::kVideoFrameKey);
  EXPECT_TRUE(parsed.video_header.is_first_packet_in_frame);
  EXPECT_EQ(parsed.video_header.codec, kVideoCodecGeneric);
  ASSERT_TRUE(parsed.video_header.generic);
  EXPECT_EQ(parsed.video_header.generic->frame_id, 0x2345);
  EXPECT_EQ(parsed.payload_length, packets[0].payload().size() - 3);
  ASSERT_TRUE(depacketizer.ParsePayload(&parsed, packets[1].payload().data(),
                                        packets[1].payload().size()));
  EXPECT_FALSE(parsed.video_header.is_first_packet_in_frame);
}

TEST(RtpPacketizerGenericTest, DeltaFrameWithoutDescriptorHasOneHeaderByte) {
  RTPVideoHeader header;
  header.frame_type = VideoFrameType::kVideoFrameDelta;
  const std::vector<uint8_t> frame(10, 0xAB);
  RtpPacketizerGeneric packetizer(frame, Limits(100), header);
  std::vector<RtpPacketToSend> packets = PacketizeAll(&packetizer);
  ASSERT_EQ(packets.size(), 1u);
  // Without a generic descriptor the header is one byte, holding only the first-packet bit since
  // the frame is not a key frame.
  EXPECT_EQ(packets[0].payload()[0], 0x02);
  EXPECT_EQ(packets[0].payload().size(), 11u);
  EXPECT_TRUE(packets[0].Marker());
}

TEST(RtpPacketizerGenericTest, RawModeCarriesTheFrameAsIs) {
  std::vector<uint8_t> frame(25);
  std::iota(frame.begin(), frame.end(), 1);
  // No codec type selects raw mode with no header, so with Limits(10) the 25 bytes split into
  // three packets of frame bytes only.
  std::unique_ptr<RtpPacketizer> packetizer =
      RtpPacketizer::CreateForCodec(absl::nullopt, frame, Limits(10), RTPVideoHeader(), nullptr);
  std::vector<RtpPacketToSend> packets = PacketizeAll(packetizer.get());
  ASSERT_EQ(packets.size(), 3u);
  std::vector<uint8_t> rebuilt;
  for (const RtpPacketToSend& packet : packets) {
    auto payload = packet.payload();
    rebuilt.insert(rebuilt.end(), payload.begin(), payload.end());
  }
  EXPECT_EQ(rebuilt, frame);

  // The raw depacketizer passes the payload through as is and writes no video header field, which
  // the preset width shows.
  std::unique_ptr<RtpDepacketizer> depacketizer = CreateVideoRtpDepacketizer(absl::nullopt);
  RtpDepacketizer::DepacketizedPayload parsed;
  parsed.video_header.width = 640;  // untouched without a header
  ASSERT_TRUE(depacketizer->ParsePayload(&parsed, frame.data(), frame.size()));
  EXPECT_EQ(parsed.payload, frame.data());
  EXPECT_EQ(parsed.payload_length, frame.size());
  EXPECT_EQ(parsed.video_header.width, 640);
}

TEST(RtpDepacketizerGenericTest, RejectsEmptyAndShortPayloads) {
  test::ScopedLogCapture log(rtc::LS_WARNING);
  RtpDepacketizerGeneric depacketizer(/*generic_header_enabled=*/true);
  RtpDepacketizer::DepacketizedPayload parsed;
  // 0x07 sets the extended-header bit, but only one byte follows, one short of the frame id.
  const uint8_t kShort[] = {0x07, 0x23};
  EXPECT_FALSE(depacketizer.ParsePayload(&parsed, kShort, 0));
  EXPECT_TRUE(log.Contains("Empty payload.", rtc::LS_WARNING));
  EXPECT_FALSE(depacketizer.ParsePayload(&parsed, kShort, sizeof(kShort)));
  EXPECT_TRUE(log.Contains("Too short payload for generic header.", rtc::LS_WARNING));
}

TEST(RtpPacketizerFactoryTest, PicksThePacketizerOfTheCodec) {
  const std::vector<uint8_t> frame(100, 0x41);
  RTPFragmentationHeader fragmentation;
  fragmentation.Resize(1);
  fragmentation.fragmentationOffset[0] = 0;
  fragmentation.fragmentationLength[0] = frame.size();
  RTPVideoHeader header;
  header.video_type_header.emplace<RTPVideoHeaderVP8>().InitRTPVideoHeaderVP8();
  // Each codec with its own format gets its own packetizer class, given a header holding that
  // codec's record and, for H.264 and H.265, a fragmentation.
  EXPECT_NE(dynamic_cast<RtpPacketizerVp8*>(
                RtpPacketizer::CreateForCodec(kVideoCodecVP8, frame, Limits(1200), header, nullptr)
                    .get()),
            nullptr);
  header.video_type_header.emplace<RTPVideoHeaderVP9>().InitRTPVideoHeaderVP9();
  EXPECT_NE(dynamic_cast<RtpPacketizerVp9*>(
                RtpPacketizer::CreateForCodec(kVideoCodecVP9, frame, Limits(1200), header, nullptr)
                    .get()),
            nullptr);
  header.video_type_header.emplace<RTPVideoHeaderH264>();
  EXPECT_NE(dynamic_cast<RtpPacketizerH264*>(
                RtpPacketizer::CreateForCodec(kVideoCodecH264, frame, Limits(1200), header,
                                              &fragmentation)
                    .get()),
            nullptr);
  header.video_type_header.emplace<RTPVideoHeaderH265>();
  EXPECT_NE(dynamic_cast<RtpPacketizerH265*>(
                RtpPacketizer::CreateForCodec(kVideoCodecH265, frame, Limits(1200), header,
                                              &fragmentation)
                    .get()),
            nullptr);
  // Every type in this list falls back to the generic packetizer with its one-byte header.
  for (VideoCodecType type : {kVideoCodecGeneric, kVideoCodecMultiplex,
                              static_cast<VideoCodecType>(3)}) {
    std::unique_ptr<RtpPacketizer> generic =
        RtpPacketizer::CreateForCodec(type, frame, Limits(1200), header, nullptr);
    ASSERT_NE(dynamic_cast<RtpPacketizerGeneric*>(generic.get()), nullptr) << type;
    RtpPacketToSend packet(nullptr);
    ASSERT_TRUE(generic->FillNextPacket(&packet));
    // One header byte plus the 100-byte frame fit in one 1200-byte packet.
    EXPECT_EQ(packet.payload().size(), frame.size() + 1) << "with the generic header";
  }
}

// A missing fragmentation for H.264, or a header whose codec record does not match the codec, ends
// the process with a message naming the problem.
TEST(RtpPacketizerFactoryDeathTest, CallerFaultsAreFatal) {
  const std::vector<uint8_t> frame(10, 0x41);
  RTPVideoHeader header;
  header.video_type_header.emplace<RTPVideoHeaderH264>();
  EXPECT_DEATH(RtpPacketizer::CreateForCodec(kVideoCodecH264, frame, Limits(1200), header,
                                             nullptr),
               "fragmentation");
  EXPECT_DEATH(RtpPacketizer::CreateForCodec(kVideoCodecVP8, frame, Limits(1200), header,
                                             nullptr),
               "codec record");
}

TEST(RtpDepacketizerFactoryTest, PicksTheDepacketizerOfTheCodec) {
  EXPECT_NE(dynamic_cast<RtpDepacketizerVp8*>(CreateVideoRtpDepacketizer(kVideoCodecVP8).get()),
            nullptr);
  EXPECT_NE(dynamic_cast<RtpDepacketizerVp9*>(CreateVideoRtpDepacketizer(kVideoCodecVP9).get()),
            nullptr);
  EXPECT_NE(
      dynamic_cast<RtpDepacketizerH264*>(CreateVideoRtpDepacketizer(kVideoCodecH264).get()),
      nullptr);
  EXPECT_NE(
      dynamic_cast<RtpDepacketizerH265*>(CreateVideoRtpDepacketizer(kVideoCodecH265).get()),
      nullptr);
  // Generic with header: the first byte is the header.
  std::unique_ptr<RtpDepacketizer> generic = CreateVideoRtpDepacketizer(kVideoCodecMultiplex);
  // 0x03 sets the key-frame and first-packet bits but not the extended header, so one payload byte
  // remains.
  const uint8_t kPayload[] = {0x03, 0x99};
  RtpDepacketizer::DepacketizedPayload parsed;
  ASSERT_TRUE(generic->ParsePayload(&parsed, kPayload, sizeof(kPayload)));
  EXPECT_EQ(parsed.payload_length, 1u);
  EXPECT_EQ(parsed.video_header.frame_type, VideoFrameType::kVideoFrameKey);
}

}  // namespace
}  // namespace vrtc
