// The VP8 and VP9 payload descriptors: written bytes, round trips and the
// receive side's handling of malformed descriptors.
#include <numeric>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/rtp_rtcp/source/rtp_format_vp8.h"
#include "modules/rtp_rtcp/source/rtp_format_vp9.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Builds payload limits, runs a packetizer until it stops, and then checks the descriptor bytes it
// wrote and the marker bits. Round-trip tests feed each packet back through the matching
// depacketizer, compare the parsed header fields, and append the returned payload slices so the
// rebuilt bytes can be compared with the input frame. The malformed-input tables expect
// ParsePayload to return false, and where a message is listed, they expect that error line to be
// logged while a per-case log capture is active.
RtpPacketizer::PayloadLimits Vp8Vp9Limits(int max, int first = 0, int last = 0, int single = 0) {
  RtpPacketizer::PayloadLimits limits;
  limits.max_payload_len = max;
  limits.first_packet_reduction_len = first;
  limits.last_packet_reduction_len = last;
  limits.single_packet_reduction_len = single;
  return limits;
}

// The loop breaks on the first failed FillNextPacket, so a packetizer that fails returns only the
// packets built before the failure instead of spinning, because its RemainingPackets count never
// drops.
std::vector<RtpPacketToSend> PacketizeAllVp8Vp9(RtpPacketizer* packetizer) {
  std::vector<RtpPacketToSend> packets;
  while (packetizer->RemainingPackets() > 0) {
    RtpPacketToSend packet(nullptr);
    if (!packetizer->FillNextPacket(&packet)) break;
    packets.push_back(packet);
  }
  return packets;
}

// The length is clamped to the payload size, so asking for more bytes than a packet holds gives a
// shorter vector rather than reading past the payload.
std::vector<uint8_t> Head(const RtpPacketToSend& packet, size_t n) {
  auto payload = packet.payload();
  return std::vector<uint8_t>(payload.begin(), payload.begin() + std::min(n, payload.size()));
}

// A VP8 key frame start: frame tag with P clear, start code, 14-bit sizes.
std::vector<uint8_t> Vp8KeyFrame(size_t size, uint16_t width, uint16_t height) {
  // Bytes that are not set stay 0x55; width and height are stored low byte first, and the tests
  // put scale bits in the top two bits of each 16-bit value.
  std::vector<uint8_t> frame(size, 0x55);
  frame[0] = 0x10;  // P bit 0: key frame
  frame[3] = 0x9D;
  frame[4] = 0x01;
  frame[5] = 0x2A;
  frame[6] = static_cast<uint8_t>(width & 0xFF);
  frame[7] = static_cast<uint8_t>(width >> 8);
  frame[8] = static_cast<uint8_t>(height & 0xFF);
  frame[9] = static_cast<uint8_t>(height >> 8);
  return frame;
}

TEST(RtpPacketizerVp8Test, PictureIdOnlyDescriptor) {
  RTPVideoHeaderVP8 vp8;
  vp8.InitRTPVideoHeaderVP8();
  vp8.pictureId = 300;
  const std::vector<uint8_t> frame(30, 0x11);
  RtpPacketizerVp8 packetizer(frame, Vp8Vp9Limits(20), vp8);
  std::vector<RtpPacketToSend> packets = PacketizeAllVp8Vp9(&packetizer);
  ASSERT_EQ(packets.size(), 2u);
  // Picture id 300 is 0x12C, which needs the 15-bit form: 0x80 | 0x01 = 0x81, then 0x2C. The first
  // byte is 0x90 (X and S) on the first packet and 0x80 (X only) on the second, and the second
  // byte 0x80 marks the picture id as present.
  EXPECT_THAT(Head(packets[0], 4), ElementsAre(0x90, 0x80, 0x81, 0x2C));
  EXPECT_THAT(Head(packets[1], 4), ElementsAre(0x80, 0x80, 0x81, 0x2C));
  EXPECT_FALSE(packets[0].Marker());
  EXPECT_TRUE(packets[1].Marker());
}

TEST(RtpPacketizerVp8Test, FullDescriptorRoundTrip) {
  RTPVideoHeaderVP8 vp8;
  vp8.InitRTPVideoHeaderVP8();
  vp8.nonReference = true;
  vp8.pictureId = 0x1234;
  vp8.tl0PicIdx = 200;
  vp8.temporalIdx = 2;
  vp8.layerSync = true;
  vp8.keyIdx = 17;
  std::vector<uint8_t> frame(2000);
  std::iota(frame.begin(), frame.end(), 0);
  // Setting the low bit of the frame tag makes this a delta frame; with iota alone, byte 0 would
  // be 0 and read as a key frame.
  frame[0] |= 0x01;  // a delta frame
  RtpPacketizerVp8 packetizer(frame, Vp8Vp9Limits(1200), vp8);
  std::vector<RtpPacketToSend> packets = PacketizeAllVp8Vp9(&packetizer);
  ASSERT_EQ(packets.size(), 2u);
  // 0xB0 is X | N | S. 0xF0 sets all four extension flags. 0x1234 in 15 bits is 0x92 0x34. TL0 is
  // 200. The last byte holds TID 2 in its top two bits (0x80), Y (0x20) and key index 17. This
  // fills the full six-byte descriptor, so each packet carries 1194 payload bytes and 2000 bytes
  // need two packets.
  EXPECT_THAT(Head(packets[0], 6), ElementsAre(0xB0, 0xF0, 0x92, 0x34, 200, 0x80 | 0x20 | 17));

  RtpDepacketizerVp8 depacketizer;
  std::vector<uint8_t> rebuilt;
  for (size_t i = 0; i < packets.size(); ++i) {
    RtpDepacketizer::DepacketizedPayload parsed;
    ASSERT_TRUE(depacketizer.ParsePayload(&parsed, packets[i].payload().data(),
                                          packets[i].payload().size()));
    const auto& out = absl::get<RTPVideoHeaderVP8>(parsed.video_header.video_type_header);
    RTPVideoHeaderVP8 expected = vp8;
    // Only the first packet carries S, so only it reports the start of a partition; every other
    // field must come back exactly as sent.
    expected.beginningOfPartition = i == 0;
    EXPECT_EQ(out, expected);
    EXPECT_EQ(parsed.video_header.is_first_packet_in_frame, i == 0);
    EXPECT_EQ(parsed.video_header.frame_type, VideoFrameType::kVideoFrameDelta);
    EXPECT_EQ(parsed.video_header.codec, kVideoCodecVP8);
    rebuilt.insert(rebuilt.end(), parsed.payload, parsed.payload + parsed.payload_length);
  }
  // Concatenating the slices must reproduce the frame, which shows that no byte is dropped or
  // repeated across packet boundaries.
  EXPECT_EQ(rebuilt, frame);
}

TEST(RtpDepacketizerVp8Test, KeyFrameNeedsTheTenByteHeaderForItsSize) {
  RtpDepacketizerVp8 depacketizer;
  RtpDepacketizer::DepacketizedPayload parsed;
  std::vector<uint8_t> payload = {0x10};  // S, partition 0, no extension
  // The expected width 0x0280 and height 0x0168 show that the parser keeps only the low 14 bits of
  // each size field.
  const std::vector<uint8_t> key = Vp8KeyFrame(10, 0x4280, 0xC168);  // scale bits set
  payload.insert(payload.end(), key.begin(), key.end());
  ASSERT_TRUE(depacketizer.ParsePayload(&parsed, payload.data(), payload.size()));
  EXPECT_EQ(parsed.video_header.frame_type, VideoFrameType::kVideoFrameKey);
  EXPECT_EQ(parsed.video_header.width, 0x0280);
  EXPECT_EQ(parsed.video_header.height, 0x0168);
  // The one-byte descriptor is stripped, so all ten frame bytes remain as payload.
  EXPECT_EQ(parsed.payload_length, 10u);
  // Nine bytes of a key frame cannot hold its size.
  EXPECT_FALSE(depacketizer.ParsePayload(&parsed, payload.data(), payload.size() - 1));
  // Without S the same bytes are a continuation: a delta packet, no size.
  payload[0] = 0x00;
  // The same nine bytes that failed as a frame start are accepted once S is cleared, because no
  // key-frame size has to be read.
  ASSERT_TRUE(depacketizer.ParsePayload(&parsed, payload.data(), payload.size() - 1));
  EXPECT_EQ(parsed.video_header.frame_type, VideoFrameType::kVideoFrameDelta);
  EXPECT_FALSE(parsed.video_header.is_first_packet_in_frame);
}

TEST(RtpDepacketizerVp8Test, MalformedDescriptors) {
  struct Case {
    const char* name;
    std::vector<uint8_t> payload;
    const char* log;  // nullptr: no line expected
  };
  // Cases with a null log only require the false return. In "partition id 9", 0x19 is S plus
  // partition id 9. The "cut" cases set X and then one of I, M, L or T but end before the byte
  // that flag needs. The last case holds a complete descriptor with 7-bit picture id 5 and no
  // payload after it.
  const Case kCases[] = {
      {"empty", {}, "Empty payload."},
      {"descriptor only", {0x10}, "Error parsing VP8 payload descriptor!"},
      {"partition id 9", {0x19, 0x01, 0x02}, nullptr},
      {"picture id cut", {0x90, 0x80}, nullptr},
      {"long picture id cut", {0x90, 0x80, 0x81}, nullptr},
      {"tl0 cut", {0x90, 0x40}, nullptr},
      {"tid cut", {0x90, 0x20}, nullptr},
      {"nothing after the extension", {0x90, 0x80, 0x05}, "Error parsing VP8 payload descriptor!"},
  };
  RtpDepacketizerVp8 depacketizer;
  for (const Case& c : kCases) {
    // A new capture for each case means the log check sees only lines produced by that case's
    // parse.
    test::ScopedLogCapture log(rtc::LS_ERROR);
    RtpDepacketizer::DepacketizedPayload parsed;
    EXPECT_FALSE(depacketizer.ParsePayload(&parsed, c.payload.data(), c.payload.size())) << c.name;
    if (c.log) {
      EXPECT_TRUE(log.Contains(c.log, rtc::LS_ERROR)) << c.name;
    }
  }
}

// This header carries a picture id, layer info and a scalability structure with three resolutions,
// so every optional part of a VP9 first packet is exercised.
RTPVideoHeaderVP9 Vp9WithStructure() {
  RTPVideoHeaderVP9 vp9;
  vp9.InitRTPVideoHeaderVP9();
  vp9.picture_id = 1234;
  vp9.tl0_pic_idx = 9;
  vp9.temporal_idx = 1;
  vp9.spatial_idx = 2;
  vp9.temporal_up_switch = true;
  vp9.ss_data_available = true;
  vp9.num_spatial_layers = 3;
  vp9.spatial_layer_resolution_present = true;
  const uint16_t kWidths[] = {320, 640, 1280};
  const uint16_t kHeights[] = {180, 360, 720};
  for (int i = 0; i < 3; ++i) {
    vp9.width[i] = kWidths[i];
    vp9.height[i] = kHeights[i];
  }
  vp9.gof.SetGofInfoVP9(kTemporalStructureMode2);
  // These fields are changed after SetGofInfoVP9, so the round trip checks values that were
  // actually written rather than the mode's defaults.
  vp9.gof.num_ref_pics[1] = 2;
  vp9.gof.pid_diff[1][1] = 3;
  return vp9;
}

TEST(RtpPacketizerVp9Test, ScalabilityStructureRoundTrip) {
  const RTPVideoHeaderVP9 vp9 = Vp9WithStructure();
  std::vector<uint8_t> frame(3000);
  std::iota(frame.begin(), frame.end(), 0);
  RtpPacketizerVp9 packetizer(frame, Vp8Vp9Limits(1200), vp9);
  std::vector<RtpPacketToSend> packets = PacketizeAllVp8Vp9(&packetizer);
  // The descriptor is 1 + 2 + 2 = 5 bytes, leaving 1195 per packet, and the first packet also
  // gives up room for the structure; 3000 bytes therefore need three packets.
  ASSERT_EQ(packets.size(), 3u);
  // I P L F B E V Z, then the 15-bit picture id, layer byte and TL0 index.
  EXPECT_THAT(Head(packets[0], 5), ElementsAre(0xAA, 0x84, 0xD2, 0x34, 9));
  // 0xA0 is I | L only: no B, no E, and no V, since V is written only with the first packet.
  EXPECT_THAT(Head(packets[1], 1), ElementsAre(0xA0));
  EXPECT_THAT(Head(packets[2], 1), ElementsAre(0xA4));
  // The marker needs both the last packet and end_of_picture, which this header leaves at its
  // initialized value.
  EXPECT_TRUE(packets[2].Marker());

  RtpDepacketizerVp9 depacketizer;
  std::vector<uint8_t> rebuilt;
  for (size_t i = 0; i < packets.size(); ++i) {
    RtpDepacketizer::DepacketizedPayload parsed;
    ASSERT_TRUE(depacketizer.ParsePayload(&parsed, packets[i].payload().data(),
                                          packets[i].payload().size()))
        << i;
    const auto& out = absl::get<RTPVideoHeaderVP9>(parsed.video_header.video_type_header);
    EXPECT_EQ(out.picture_id, 1234);
    EXPECT_EQ(out.max_picture_id, kMaxTwoBytePictureId);
    EXPECT_EQ(out.tl0_pic_idx, 9);
    EXPECT_EQ(out.temporal_idx, 1);
    EXPECT_EQ(out.spatial_idx, 2);
    EXPECT_TRUE(out.temporal_up_switch);
    EXPECT_EQ(out.beginning_of_frame, i == 0);
    EXPECT_EQ(out.end_of_frame, i == 2);
    EXPECT_EQ(parsed.video_header.frame_type, VideoFrameType::kVideoFrameKey);
    EXPECT_EQ(parsed.video_header.is_first_packet_in_frame, i == 0);
    if (i == 0) {
      EXPECT_TRUE(out.ss_data_available);
      EXPECT_EQ(out.num_spatial_layers, 3u);
      EXPECT_TRUE(out.spatial_layer_resolution_present);
      // The width array has eight slots; layers past the three sent stay zero.
      EXPECT_THAT(out.width, testing::ElementsAreArray({320, 640, 1280, 0, 0, 0, 0, 0}));
      EXPECT_EQ(out.height[2], 720);
      // The generic header's size is taken from spatial layer 0.
      EXPECT_EQ(parsed.video_header.width, 320);
      EXPECT_EQ(parsed.video_header.height, 180);
      ASSERT_EQ(out.gof.num_frames_in_gof, 2u);
      EXPECT_EQ(out.gof.temporal_idx[1], 1);
      EXPECT_TRUE(out.gof.temporal_up_switch[1]);
      EXPECT_EQ(out.gof.num_ref_pics[1], 2);
      EXPECT_EQ(out.gof.pid_diff[0][0], 2);
      EXPECT_EQ(out.gof.pid_diff[1][1], 3);
    } else {
      EXPECT_FALSE(out.ss_data_available);
    }
    rebuilt.insert(rebuilt.end(), parsed.payload, parsed.payload + parsed.payload_length);
  }
  EXPECT_EQ(rebuilt, frame);
}

TEST(RtpPacketizerVp9Test, FlexibleModeReferencesAndOneBytePictureId) {
  RTPVideoHeaderVP9 vp9;
  vp9.InitRTPVideoHeaderVP9();
  vp9.flexible_mode = true;
  vp9.inter_pic_predicted = true;
  vp9.picture_id = 2;
  vp9.max_picture_id = kMaxOneBytePictureId;
  vp9.num_ref_pics = 2;
  vp9.pid_diff[0] = 1;
  vp9.pid_diff[1] = 5;  // reaches back past id 0
  vp9.end_of_picture = false;
  const std::vector<uint8_t> frame(100, 0x33);
  RtpPacketizerVp9 packetizer(frame, Vp8Vp9Limits(1200), vp9);
  std::vector<RtpPacketToSend> packets = PacketizeAllVp8Vp9(&packetizer);
  ASSERT_EQ(packets.size(), 1u);
  // I P F B E; M=0 with 7-bit id 2; P_DIFF 1 with N, P_DIFF 5.
  EXPECT_THAT(Head(packets[0], 4), ElementsAre(0xDC, 0x02, 0x03, 0x0A));
  // This single packet is both the first and the last, but the marker also needs end_of_picture.
  EXPECT_FALSE(packets[0].Marker()) << "not the end of the picture";

  RtpDepacketizerVp9 depacketizer;
  RtpDepacketizer::DepacketizedPayload parsed;
  ASSERT_TRUE(depacketizer.ParsePayload(&parsed, packets[0].payload().data(),
                                        packets[0].payload().size()));
  const auto& out = absl::get<RTPVideoHeaderVP9>(parsed.video_header.video_type_header);
  EXPECT_EQ(out.max_picture_id, kMaxOneBytePictureId);
  ASSERT_EQ(out.num_ref_pics, 2);
  EXPECT_EQ(out.ref_picture_id[0], 1);
  // Picture id 2 minus difference 5 wraps through the 7-bit space: 2 + 127 + 1 - 5 = 125.
  EXPECT_EQ(out.ref_picture_id[1], 125);
  EXPECT_EQ(parsed.video_header.frame_type, VideoFrameType::kVideoFrameDelta);
  EXPECT_EQ(parsed.payload_length, 100u);
}

// Flexible mode with P set needs at least one reference, so the write fails. current_packet_ is
// not advanced, and the packetizer still reports one remaining packet.
TEST(RtpPacketizerVp9Test, UnwritableReferencesProduceNoPacket) {
  test::ScopedLogCapture log(rtc::LS_ERROR);
  RTPVideoHeaderVP9 vp9;
  vp9.InitRTPVideoHeaderVP9();
  vp9.flexible_mode = true;
  vp9.inter_pic_predicted = true;
  vp9.picture_id = 10;
  vp9.num_ref_pics = 0;
  const std::vector<uint8_t> frame(10, 0x33);
  RtpPacketizerVp9 packetizer(frame, Vp8Vp9Limits(1200), vp9);
  RtpPacketToSend packet(nullptr);
  EXPECT_FALSE(packetizer.FillNextPacket(&packet));
  EXPECT_TRUE(log.Contains("Failed writing VP9 ref indices.", rtc::LS_ERROR));
}

TEST(RtpDepacketizerVp9Test, MalformedDescriptors) {
  struct Case {
    const char* name;
    std::vector<uint8_t> payload;
    const char* log;
  };
  // 0x88 is I | B with no picture id byte. Layer byte 0x0A holds S = 5, which is rejected. 0x58
  // asks for references without I. In the four-reference case, three bytes of 0x03 each set N and
  // ask for one more difference past the limit. SS byte 0x10 sets Y with one layer, so it needs
  // four more bytes but has one. 0x88 0x05 ends right after the descriptor.
  const Case kCases[] = {
      {"empty", {}, "Payload length is zero."},
      {"picture id cut", {0x88}, "Failed parsing VP9 picture id."},
      // L with S = 5 (T=0 U=0 S=101 D=0).
      {"spatial index 5", {0x28, 0x0A, 0x00, 0x55}, "Failed parsing VP9 layer info."},
      {"references without picture id", {0x58, 0x02, 0x55}, "Failed parsing VP9 ref indices."},
      {"four references", {0xD8, 0x10, 0x03, 0x03, 0x03, 0x02, 0x55},
       "Failed parsing VP9 ref indices."},
      {"structure cut", {0x0A, 0x10, 0x01}, "Failed parsing VP9 SS data."},
      {"descriptor only", {0x88, 0x05}, "Failed parsing VP9 payload data."},
  };
  RtpDepacketizerVp9 depacketizer;
  for (const Case& c : kCases) {
    test::ScopedLogCapture log(rtc::LS_ERROR);
    RtpDepacketizer::DepacketizedPayload parsed;
    EXPECT_FALSE(depacketizer.ParsePayload(&parsed, c.payload.data(), c.payload.size())) << c.name;
    // The captured text is printed on failure, which shows which error was logged instead.
    EXPECT_TRUE(log.Contains(c.log, rtc::LS_ERROR)) << c.name << ": " << log.text();
  }
}

TEST(RtpDepacketizerVp9Test, InterLayerPredictedFrameIsNotTheFirstPacket) {
  RtpDepacketizerVp9 depacketizer;
  RtpDepacketizer::DepacketizedPayload parsed;
  // L B, layer byte T=0 U=0 S=1 D=1, TL0 3, one payload byte.
  const uint8_t kPayload[] = {0x28, 0x03, 0x03, 0x77};
  // Layer byte 0x03 is T = 0, U = 0, S = 1 and D = 1, followed by TL0 3 and one payload byte.
  ASSERT_TRUE(depacketizer.ParsePayload(&parsed, kPayload, sizeof(kPayload)));
  // B is set, but D marks the layer as predicted from a lower one, so this packet does not start
  // the frame.
  EXPECT_FALSE(parsed.video_header.is_first_packet_in_frame);
  const auto& out = absl::get<RTPVideoHeaderVP9>(parsed.video_header.video_type_header);
  EXPECT_EQ(out.spatial_idx, 1);
  EXPECT_TRUE(out.inter_layer_predicted);
  EXPECT_EQ(out.tl0_pic_idx, 3);
  // Without V the parser keeps its default of one spatial layer, and it never reads an
  // end-of-picture flag, so that field keeps its initialized value.
  EXPECT_EQ(out.num_spatial_layers, 1u);
  EXPECT_TRUE(out.end_of_picture);
}

}  // namespace
}  // namespace vrtc
