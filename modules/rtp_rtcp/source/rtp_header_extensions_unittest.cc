// Byte layouts of each header extension, written by hand from the published
// definitions (and, for the system's own three, from their field tables),
// then read back.
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace vrtc {
namespace {

using Bytes = std::vector<uint8_t>;

// Fills a buffer of exactly ValueSize bytes with 0xEE, so any byte that Write leaves untouched
// shows up in the comparison. It also expects Write to succeed. The same argument pack goes to
// ValueSize and Write, so each argument must have the type those signatures take, e.g.
// uint16_t{...} rather than a plain int.
template <typename Extension, typename... Values>
Bytes Written(const Values&... values) {
  Bytes bytes(Extension::ValueSize(values...), 0xEE);
  EXPECT_TRUE(Extension::Write(absl::MakeSpan(bytes), values...));
  return bytes;
}

// Each codec below has a single legal size, and each expected byte string is the big-endian layout
// worked out by hand.
TEST(RtpHeaderExtensionsTest, FixedSizeStandardLayouts) {
  // -2 as a 24-bit two's complement value is 0xFFFFFE; the 0x123456 case below shows the most
  // significant byte comes first.
  EXPECT_EQ(Written<TransmissionOffset>(-2), (Bytes{0xFF, 0xFF, 0xFE}));
  EXPECT_EQ(Written<TransmissionOffset>(0x123456), (Bytes{0x12, 0x34, 0x56}));
  int32_t offset = 0;
  // The top bit of the 24-bit field is the sign: 0x800000 reads back as the most negative value,
  // -8388608.
  ASSERT_TRUE(TransmissionOffset::Parse(Bytes{0x80, 0x00, 0x00}, &offset));
  EXPECT_EQ(offset, -0x800000);

  // Voice activity sets 0x80, and it is ORed with level 0x55: 0x80 | 0x55 = 0xD5.
  EXPECT_EQ(Written<AudioLevel>(true, uint8_t{0x55}), Bytes{0xD5});
  bool voice = false;
  uint8_t level = 0;
  ASSERT_TRUE(AudioLevel::Parse(Bytes{0x7F}, &voice, &level));
  EXPECT_FALSE(voice);
  EXPECT_EQ(level, 127);
  // Only a one-byte view is accepted.
  EXPECT_FALSE(AudioLevel::Parse(Bytes{0x7F, 0x00}, &voice, &level));

  // 6.18 fixed point: 1 s = 0x040000.
  EXPECT_EQ(AbsoluteSendTime::MsTo24Bits(1000), 0x040000u);
  // 64000 << 18 is 16777216000; adding 500 and dividing by 1000 gives 0x1000000, and the 24-bit
  // mask turns that into 0.
  EXPECT_EQ(AbsoluteSendTime::MsTo24Bits(64000), 0u);  // wraps after 64 s
  EXPECT_EQ(Written<AbsoluteSendTime>(0xABCDEFu), (Bytes{0xAB, 0xCD, 0xEF}));

  EXPECT_EQ(Written<TransportSequenceNumber>(uint16_t{0x1234}), (Bytes{0x12, 0x34}));

  // Byte values are degrees / 90. The 45 row shows an unsupported angle written as 0.
  const struct {
    int32_t rotation;
    uint8_t byte;
  } kRotations[] = {{0, 0}, {90, 1}, {180, 2}, {270, 3}, {45, 0}};
  for (const auto& r : kRotations) EXPECT_EQ(Written<VideoOrientation>(r.rotation), Bytes{r.byte});
  int32_t rotation = 0;
  // Bits 7..2 are ignored: 0x0F keeps only 3, which reads back as 270.
  ASSERT_TRUE(VideoOrientation::Parse(Bytes{0x0F}, &rotation));  // only the low two bits
  EXPECT_EQ(rotation, 270);

  // 0x7F is accepted and 0x80 refused, so the parser's ceiling sits between them.
  uint8_t content_type = 0;
  EXPECT_TRUE(VideoContentTypeExtension::Parse(Bytes{0x7F}, &content_type));
  EXPECT_FALSE(VideoContentTypeExtension::Parse(Bytes{0x80}, &content_type));
  // The writer refuses what the parser would: nothing unreadable goes out.
  EXPECT_EQ(Written<VideoContentTypeExtension>(uint8_t{0x7F}), Bytes{0x7F});
  Bytes one(1, 0xEE);
  EXPECT_FALSE(VideoContentTypeExtension::Write(absl::MakeSpan(one), uint8_t{0x80}));
}

// These codecs choose their size from the value, and their parsers accept only the sizes the
// writer can produce.
TEST(RtpHeaderExtensionsTest, VariableSizeStandardLayouts) {
  // Without a clock offset only the 8-byte capture time is written, most significant byte first.
  AbsoluteCaptureTime capture{0x0102030405060708ull, absl::nullopt};
  EXPECT_EQ(Written<AbsoluteCaptureTimeExtension>(capture),
            (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  // An offset of -1 in signed Q32.32 is eight 0xFF bytes in bytes 8..15.
  capture.estimated_capture_clock_offset = -1;
  Bytes with_offset = Written<AbsoluteCaptureTimeExtension>(capture);
  ASSERT_EQ(with_offset.size(), 16u);
  EXPECT_EQ(Bytes(with_offset.begin() + 8, with_offset.end()), Bytes(8, 0xFF));
  AbsoluteCaptureTime parsed;
  ASSERT_TRUE(AbsoluteCaptureTimeExtension::Parse(with_offset, &parsed));
  EXPECT_EQ(parsed, capture);
  // 12 bytes is neither the 8-byte nor the 16-byte form, so it is refused.
  EXPECT_FALSE(AbsoluteCaptureTimeExtension::Parse(Bytes(12, 0), &parsed));

  uint16_t seq = 0;
  absl::optional<FeedbackRequest> request;
  // The 2-byte form carries only the sequence number, so the request comes back empty.
  ASSERT_TRUE(TransportSequenceNumberV2::Parse(Bytes{0x00, 0x07}, &seq, &request));
  EXPECT_EQ(seq, 7);
  EXPECT_FALSE(request);
  // 0x8005: bit 15 asks for timestamps and bits 14..0 give a count of 5.
  ASSERT_TRUE(TransportSequenceNumberV2::Parse(Bytes{0x00, 0x07, 0x80, 0x05}, &seq, &request));
  ASSERT_TRUE(request);
  EXPECT_TRUE(request->include_timestamps);
  EXPECT_EQ(request->sequence_count, 5);
  // A count of 0 is no request, whatever the timestamp bit says.
  ASSERT_TRUE(TransportSequenceNumberV2::Parse(Bytes{0x00, 0x07, 0x80, 0x00}, &seq, &request));
  EXPECT_FALSE(request);
  // include_timestamps false leaves bit 15 clear, so the count 0x1234 goes out unchanged in bytes
  // 2..3.
  EXPECT_EQ(Written<TransportSequenceNumberV2>(uint16_t{0x0102},
                                               absl::optional<FeedbackRequest>(
                                                   FeedbackRequest{false, 0x1234})),
            (Bytes{0x01, 0x02, 0x12, 0x34}));

  PlayoutDelay delay;
  // 0x001005 splits into two 12-bit fields: min 0x001 × 10 = 10 ms and max 0x005 × 10 = 50 ms.
  ASSERT_TRUE(PlayoutDelayLimits::Parse(Bytes{0x00, 0x10, 0x05}, &delay));
  EXPECT_EQ(delay.min_ms, 10);
  EXPECT_EQ(delay.max_ms, 50);
  // 0x005001 gives min 50 ms and max 10 ms.
  EXPECT_FALSE(PlayoutDelayLimits::Parse(Bytes{0x00, 0x50, 0x01}, &delay));  // max < min
  // 100 ms is 10 = 0x00A and 40950 ms is the full 0xFFF, packed as 0x00AFFF.
  EXPECT_EQ(Written<PlayoutDelayLimits>(PlayoutDelay{100, 40950}), (Bytes{0x00, 0xAF, 0xFF}));
  Bytes three(3);
  // 40960 ms is one 10 ms step above kMaxMs.
  EXPECT_FALSE(PlayoutDelayLimits::Write(absl::MakeSpan(three), PlayoutDelay{0, 40960}));
  EXPECT_FALSE(PlayoutDelayLimits::Write(absl::MakeSpan(three), PlayoutDelay{50, 10}));
}

TEST(RtpHeaderExtensionsTest, VideoTimingForms) {
  VideoSendTiming timing;
  timing.flags = 0x01;
  timing.encode_start_delta_ms = 0x0102;
  timing.encode_finish_delta_ms = 0x0304;
  timing.packetization_finish_delta_ms = 0x0506;
  timing.pacer_exit_delta_ms = 0x0708;
  timing.network_timestamp_delta_ms = 0x090A;
  timing.network2_timestamp_delta_ms = 0x0B0C;
  // The flags byte comes first, then six big-endian 16-bit deltas at offsets 1, 3, 5, 7, 9 and 11.
  const Bytes expected = {0x01, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_EQ(Written<VideoTimingExtension>(timing), expected);

  // The 12-byte form has no flags byte: deltas from offset 0, flags 0.
  VideoSendTiming legacy;
  // Dropping the flags byte leaves the 12-byte form, so the deltas are read from offset 0.
  ASSERT_TRUE(VideoTimingExtension::Parse(Bytes(expected.begin() + 1, expected.end()), &legacy));
  EXPECT_EQ(legacy.flags, 0);
  EXPECT_EQ(legacy.encode_start_delta_ms, 0x0102);
  EXPECT_EQ(legacy.network2_timestamp_delta_ms, 0x0B0C);

  Bytes bytes(13);
  timing.flags = VideoTimingExtension::kInvalidFlags;
  EXPECT_FALSE(VideoTimingExtension::Write(absl::MakeSpan(bytes), timing));
  // The single-delta overload writes 0xA1B2 big-endian at kPacerExitDeltaOffset, which is bytes 7
  // and 8.
  ASSERT_TRUE(VideoTimingExtension::Write(absl::MakeSpan(bytes), uint16_t{0xA1B2},
                                          VideoTimingExtension::kPacerExitDeltaOffset));
  EXPECT_EQ(bytes[7], 0xA1);
  EXPECT_EQ(bytes[8], 0xB2);
}

TEST(RtpHeaderExtensionsTest, FrameMarkingForms) {
  FrameMarking short_form;
  short_form.start_of_frame = true;
  short_form.discardable_frame = true;
  // With both ids at 0xFF the value takes the 1-byte form: start 0x80 | discardable 0x10 = 0x90.
  short_form.temporal_id = 0xFF;
  short_form.layer_id = 0xFF;
  EXPECT_EQ(Written<FrameMarkingExtension>(short_form), Bytes{0x90});
  FrameMarking parsed;
  // A 1-byte value hands back both ids as 0xFF, so that round trip is preserved.
  ASSERT_TRUE(FrameMarkingExtension::Parse(Bytes{0x90}, &parsed));
  EXPECT_TRUE(parsed.start_of_frame);
  EXPECT_TRUE(parsed.discardable_frame);
  EXPECT_EQ(parsed.temporal_id, 0xFF);
  EXPECT_EQ(parsed.layer_id, 0xFF);

  FrameMarking long_form;
  long_form.end_of_frame = true;
  long_form.independent_frame = true;
  long_form.base_layer_sync = true;
  long_form.temporal_id = 5;
  long_form.layer_id = 2;
  long_form.tl0_pic_idx = 200;
  // 0x6D = end 0x40 | independent 0x20 | base-layer sync 0x08 | temporal id 5, then layer id 2 and
  // TL0 index 200.
  EXPECT_EQ(Written<FrameMarkingExtension>(long_form), (Bytes{0x6D, 2, 200}));
  ASSERT_TRUE(FrameMarkingExtension::Parse(Bytes{0x6D, 2, 200}, &parsed));
  EXPECT_TRUE(parsed.base_layer_sync);
  EXPECT_EQ(parsed.temporal_id, 5);
  EXPECT_EQ(parsed.tl0_pic_idx, 200);
  // Two bytes is neither the 1-byte nor the 3-byte form.
  EXPECT_FALSE(FrameMarkingExtension::Parse(Bytes{0, 0}, &parsed));
}

TEST(RtpHeaderExtensionsTest, StringExtensions) {
  std::string value;
  // The trailing zero bytes are padding and are stripped, leaving "abc".
  ASSERT_TRUE(RtpMid::Parse(Bytes{'a', 'b', 'c', 0, 0, 0}, &value));
  EXPECT_EQ(value, "abc");
  // An empty value is below the 1-byte minimum.
  EXPECT_FALSE(RtpStreamId::Parse(Bytes{}, &value));
  // A zero byte before the text is not trailing padding, and the value is refused.
  EXPECT_FALSE(RtpStreamId::Parse(Bytes{0, 'a'}, &value));
  // Two characters take exactly two bytes, with no terminator or padding.
  EXPECT_EQ(Written<RepairedRtpStreamId>(std::string("r1")), (Bytes{'r', '1'}));
  Bytes seventeen(17);
  // 17 bytes exceeds kMaxValueSizeBytes of 16.
  EXPECT_FALSE(RtpMid::Write(absl::MakeSpan(seventeen), std::string(17, 'x')));
}

TEST(RtpHeaderExtensionsTest, ColorSpaceLayoutAndLimits) {
  ColorSpace color;
  color.primaries = ColorSpace::PrimaryID::kBT2020;
  color.transfer = ColorSpace::TransferID::kSMPTEST2084;
  color.matrix = ColorSpace::MatrixID::kBT2020_NCL;
  color.range = ColorSpace::RangeID::kFull;
  color.chroma_siting_horizontal = ColorSpace::ChromaSiting::kCollocated;
  color.chroma_siting_vertical = ColorSpace::ChromaSiting::kHalf;
  // The first three bytes are the H.273 codes 9, 16 and 9. 0x26 packs range 2 in bits 5..4,
  // horizontal siting 1 in bits 3..2 and vertical siting 2 in bits 1..0.
  EXPECT_EQ(Written<ColorSpaceExtension>(color), (Bytes{9, 16, 9, 0x26}));

  HdrMetadata hdr;
  hdr.luminance_max = 1000;
  hdr.luminance_min = 0.005f;  // 50 in 1/10000 nit
  hdr.primary_r = {0.708f, 0.292f};
  hdr.primary_g = {0.170f, 0.797f};
  hdr.primary_b = {0.131f, 0.046f};
  hdr.white_point = {0.3127f, 0.3290f};
  hdr.max_content_light_level = 1000;
  hdr.max_frame_average_light_level = 400;
  color.hdr_metadata = hdr;
  const Bytes bytes = Written<ColorSpaceExtension>(color);
  ASSERT_EQ(bytes.size(), 28u);
  // Bytes 4..9 hold luminance_max 1000 (0x03E8), luminance_min 0.005 × 10000 = 50 (0x0032) and red
  // x 0.708 × 50000 = 35400 (0x8A48).
  EXPECT_EQ(Bytes(bytes.begin() + 4, bytes.begin() + 10),
            (Bytes{0x03, 0xE8, 0x00, 0x32, 0x8A, 0x48}));  // 1000, 50, 35400
  ColorSpace parsed;
  ASSERT_TRUE(ColorSpaceExtension::Parse(bytes, &parsed));
  EXPECT_EQ(parsed.primaries, color.primaries);
  ASSERT_TRUE(parsed.hdr_metadata);
  // The tolerance is one step of the 1/50000 chromaticity scale.
  EXPECT_NEAR(parsed.hdr_metadata->primary_r.x, 0.708f, 1.0f / 50000);
  EXPECT_NEAR(parsed.hdr_metadata->luminance_min, 0.005f, 1e-6);
  EXPECT_EQ(parsed.hdr_metadata->max_frame_average_light_level, 400);

  const Bytes kRefused[] = {
      {3, 1, 1, 0},       // primaries 3 is reserved
      {1, 3, 1, 0},       // transfer 3
      {1, 1, 3, 0},       // matrix 3
      {1, 1, 15, 0},      // matrix above 14
      {1, 1, 1, 0x03},    // vertical siting 3
      {1, 1, 1, 0x0C},    // horizontal siting 3
      {1, 1, 1, 0, 0},    // 5 bytes
  };
  for (const Bytes& refused : kRefused) EXPECT_FALSE(ColorSpaceExtension::Parse(refused, &parsed));
  Bytes too_bright = bytes;
  // Raising the high byte of luminance_max to 0x4E gives 20200 nits, which the parser refuses.
  too_bright[4] = 0x4E;  // 0x4EE8 = 20200 nits
  EXPECT_FALSE(ColorSpaceExtension::Parse(too_bright, &parsed));
  Bytes off_chart = bytes;
  // Byte 8 is the high byte of red x: 0xFF48 / 50000 is above 1.
  off_chart[8] = 0xFF;  // red x above 1
  EXPECT_FALSE(ColorSpaceExtension::Parse(off_chart, &parsed));
}

TEST(RtpHeaderExtensionsTest, GenericFrameDescriptorLayouts) {
  RtpGenericFrameDescriptor key;
  key.SetFirstPacketInSubFrame(true);
  key.SetLastPacketInSubFrame(true);
  key.SetSpatialLayersBitmask(0x01);
  key.SetFrameId(0x1234);
  key.SetResolution(640, 360);
  // In the first byte, version 00 sets 0x30 beside start 0x80 and end 0x40, while version 01
  // leaves both bits clear for a frame that is not discardable. Then come the spatial mask, the
  // frame id low byte first (0x34 0x12), and width 640 (0x0280) and height 360 (0x0168)
  // big-endian.
  EXPECT_EQ(Written<RtpGenericFrameDescriptorExtension00>(key),
            (Bytes{0xF0, 0x01, 0x34, 0x12, 0x02, 0x80, 0x01, 0x68}));
  EXPECT_EQ(Written<RtpGenericFrameDescriptorExtension01>(key),
            (Bytes{0xC0, 0x01, 0x34, 0x12, 0x02, 0x80, 0x01, 0x68}));

  RtpGenericFrameDescriptor delta;
  delta.SetFirstPacketInSubFrame(true);
  delta.SetDiscardable(true);
  delta.SetTemporalLayer(2);
  delta.SetFrameId(7);
  // 100 is encoded as its low six bits (36) in bits 7..2 = 0x90, plus X 0x02 for an extra byte
  // holding 100 >> 6 = 1. M 0x01 makes 0x93 because diff 1 follows as 1 << 2 = 0x04.
  ASSERT_TRUE(delta.AddFrameDependencyDiff(100));
  ASSERT_TRUE(delta.AddFrameDependencyDiff(1));
  // 100: 0x92 0x01 with M set on the first byte as another diff follows.
  EXPECT_EQ(Written<RtpGenericFrameDescriptorExtension01>(delta),
            (Bytes{0x9A, 0x01, 0x07, 0x00, 0x93, 0x01, 0x04}));
  // In version 01 the first byte 0x9A = start 0x80 | discardable 0x10 | dependencies 0x08 |
  // temporal layer 2.
  RtpGenericFrameDescriptor parsed;
  ASSERT_TRUE(RtpGenericFrameDescriptorExtension01::Parse(
      Bytes{0x9A, 0x01, 0x07, 0x00, 0x93, 0x01, 0x04}, &parsed));
  EXPECT_EQ(parsed.Discardable(), absl::optional<bool>(true));
  EXPECT_EQ(parsed.TemporalLayer(), 2);
  ASSERT_EQ(parsed.FrameDependenciesDiffs().size(), 2u);
  EXPECT_EQ(parsed.FrameDependenciesDiffs()[0], 100);
  EXPECT_EQ(parsed.FrameDependenciesDiffs()[1], 1);

  RtpGenericFrameDescriptor single;
  single.SetFirstPacketInSubFrame(true);
  ASSERT_TRUE(single.AddFrameDependencyDiff(100));
  EXPECT_EQ(Written<RtpGenericFrameDescriptorExtension00>(single),
            (Bytes{0xB8, 0x01, 0x00, 0x00, 0x92, 0x01}));

  const Bytes kRefused[] = {
      {0x40, 0x00},                    // not first: exactly one byte
      {0x80, 0x01, 0x00},              // first: at least four
      {0x88, 0x01, 0x00, 0x00, 0x05},  // M asks for another diff
      {0x88, 0x01, 0x00, 0x00, 0x06},  // X asks for another byte
      {0x88, 0x01, 0x00, 0x00, 0x00},  // diff 0
      {0x88, 0x01, 0x00, 0x00, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05, 0x04},  // 9
  };
  for (const Bytes& refused : kRefused) {
    EXPECT_FALSE(RtpGenericFrameDescriptorExtension00::Parse(refused, &parsed));
  }
  // A one-byte value that is not a first packet is accepted. Version 00 reports the discardable
  // flag as an empty optional.
  ASSERT_TRUE(RtpGenericFrameDescriptorExtension00::Parse(Bytes{0x40}, &parsed));
  EXPECT_TRUE(parsed.LastPacketInSubFrame());
  EXPECT_FALSE(parsed.Discardable());

  RtpGenericFrameDescriptor copy;
  // The representation read back drops the 0x40 bit that was set in the stored bytes.
  const Bytes with_end = {0xC0, 0x01};
  copy.SetByteRepresentation(with_end);
  EXPECT_EQ(Bytes(copy.GetByteRepresentation().begin(), copy.GetByteRepresentation().end()),
            (Bytes{0x80, 0x01}));
}

TEST(RtpHeaderExtensionsTest, PtpTimeStampLayout) {
  // The 32-bit time is big-endian in bytes 0..3, and bytes 4..11 are set to 0xFF until the delays
  // are stamped.
  EXPECT_EQ(Written<PtpTimeStampExtension>(0x01020304u),
            (Bytes{1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  PtpTimeStampInfo info;
  EXPECT_FALSE(PtpTimeStampExtension::Parse(Bytes(12, 0), &info));  // reserved, never stamped
  EXPECT_FALSE(PtpTimeStampExtension::Parse(Bytes(11, 1), &info));
  const Bytes stamped = {0, 0, 0, 0, 17, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // A zero time is accepted here because the delay bytes are not zero.
  ASSERT_TRUE(PtpTimeStampExtension::Parse(stamped, &info));
  EXPECT_EQ(info.ptp_time_ms, 0u);
  EXPECT_EQ(info.encode_delay_ms(), 17);
  EXPECT_EQ(info.pacing_delay_ms(), 3);
  EXPECT_EQ(Bytes(info.trailing, info.trailing + 8), Bytes(stamped.begin() + 4, stamped.end()));
}

TEST(RtpHeaderExtensionsTest, VideoLayerIndicatorLayoutAndRanges) {
  VideoLayerIndication indication;
  indication.u = 1;
  indication.s = 0;
  indication.bs = 2;
  indication.bwtl = 1;
  indication.r = 3;
  // 0xA7 = u 0x80 | bs 2 << 4 | bwtl 1 << 2 | r 3.
  EXPECT_EQ(Written<VideoLayerIndicatorExtension>(indication), Bytes{0xA7});
  VideoLayerIndication parsed;
  ASSERT_TRUE(VideoLayerIndicatorExtension::Parse(Bytes{0xA7}, &parsed));
  EXPECT_EQ(parsed.bs, 2);
  EXPECT_EQ(parsed.r, 3);

  // Each row sets one field of a default indication one past its range, leaving the others at 0.
  const struct {
    uint8_t VideoLayerIndication::*field;
    uint8_t value;
  } kOutOfRange[] = {{&VideoLayerIndication::u, 2},
                     {&VideoLayerIndication::s, 2},
                     {&VideoLayerIndication::bs, 4},
                     {&VideoLayerIndication::bwtl, 4},
                     {&VideoLayerIndication::r, 4}};
  for (const auto& c : kOutOfRange) {
    VideoLayerIndication bad;
    bad.*c.field = c.value;
    Bytes byte = {0x5A};
    EXPECT_FALSE(VideoLayerIndicatorExtension::Write(absl::MakeSpan(byte), bad));
    EXPECT_EQ(byte[0], 0x5A);  // nothing written
  }
  // The bracketed prefix varies from run to run, so only the leading '[' and the fixed suffix are
  // checked.
  const std::string text = indication.ToString();
  EXPECT_EQ(text.front(), '[');
  EXPECT_NE(text.find("] u: 1 s: 0 bs: 2 bwtl: 1 r: 3"), std::string::npos) << text;
}

TEST(RtpHeaderExtensionsTest, FecInfoLayout) {
  FecInfo info;
  info.fec_type = RtpFecExtension::kRqFecType;
  info.method = 0x15;
  info.group_id = 0x0102;
  info.total_packets = 12;
  info.repair_packets = 2;
  info.index = 11;
  // Type in the top three bits on the wire.
  EXPECT_EQ(Written<RtpFecExtension>(info), (Bytes{0x35, 0x01, 0x02, 0, 12, 0, 2, 0, 11}));
  // In memory the type is the low three bits of the first byte.
  EXPECT_EQ(*reinterpret_cast<const uint8_t*>(&info) & 0x07, RtpFecExtension::kRqFecType);

  FecInfo parsed;
  // Longer views are accepted; only the first nine bytes count.
  ASSERT_TRUE(RtpFecExtension::Parse(Bytes{0x35, 0x01, 0x02, 0, 12, 0, 2, 0, 11, 0xFF}, &parsed));
  EXPECT_EQ(parsed.fec_type, 1);
  EXPECT_EQ(parsed.method, 0x15);
  EXPECT_EQ(parsed.group_id, 0x0102);
  EXPECT_EQ(parsed.index, 11);
  // Eight bytes is one short of the required nine.
  EXPECT_FALSE(RtpFecExtension::Parse(Bytes(8, 0), &parsed));
}

}  // namespace
}  // namespace vrtc
