/*
 * Exercises EncodedImage defaults, its two data modes and how copies share data,
 * EncodedImageBuffer resizing, the growth and copy rules of RTPFragmentationHeader,
 * TimingFrameInfo delays and text, 16-bit saturation, decode-target pattern parsing and
 * VideoSinkWants defaults.
 */
#include "api/video/encoded_image.h"

#include <string.h>

#include <utility>
#include <vector>

#include "api/video/generic_frame_info.h"
#include "api/video/rtp_fragmentation_header.h"
#include "api/video/video_sink_wants.h"
#include "api/video/video_timing.h"
#include "gtest/gtest.h"

namespace vrtc {
namespace {

// A new image has no data, no optional values, qp -1 and a playout delay of -1 at both bounds.
TEST(EncodedImageTest, StartsWithTheDocumentedValues) {
  EncodedImage image;
  EXPECT_EQ(image._encodedWidth, 0u);
  EXPECT_EQ(image._frameType, VideoFrameType::kVideoFrameDelta);
  EXPECT_EQ(image.qp_, -1);
  EXPECT_EQ(image.playout_delay_.min_ms, -1);
  EXPECT_EQ(image.playout_delay_.max_ms, -1);
  EXPECT_EQ(image.timing_.flags, VideoTimingFlags::kInvalid);
  EXPECT_EQ(image.data(), nullptr);
  EXPECT_EQ(image.size(), 0u);
  EXPECT_FALSE(image.SpatialIndex());
  EXPECT_FALSE(image.SideValue0());
  EXPECT_FALSE(image.SideValue1());
  EXPECT_FALSE(image.SpatialLayerFrameSize(2));
  EXPECT_TRUE(image.RetransmissionAllowed());
  EXPECT_FALSE(image._completeFrame);
}

TEST(EncodedImageTest, PlainBufferIsTheDataUntilRetained) {
  uint8_t producer_bytes[] = {1, 2, 3, 4, 5};
  EncodedImage image;
  image.set_buffer(producer_bytes, sizeof(producer_bytes));
  // Size 4 of a 5-byte capacity, so Retain below must copy only 4 bytes.
  image.set_size(4);
  EXPECT_EQ(image.data(), producer_bytes);
  EXPECT_EQ(image.capacity(), 5u);

  image.Retain();
  // Retain moved the data into a new shared buffer, so the producer's array is no longer used.
  ASSERT_NE(image.data(), producer_bytes);
  ASSERT_NE(image.GetEncodedData(), nullptr);
  EXPECT_EQ(image.size(), 4u);
  EXPECT_EQ(std::vector<uint8_t>(image.data(), image.data() + 4),
            (std::vector<uint8_t>{1, 2, 3, 4}));
  producer_bytes[0] = 9;  // the producer may now reuse its memory
  EXPECT_EQ(image.data()[0], 1);

  const uint8_t* retained = image.data();
  image.Retain();  // nothing to do any more
  EXPECT_EQ(image.data(), retained);
}

TEST(EncodedImageTest, SetEncodedDataTakesSizeAndDropsThePlainPointer) {
  uint8_t other[8] = {};
  const uint8_t bytes[] = {7, 8, 9};
  EncodedImage image;
  image.set_buffer(other, sizeof(other));
  // Calls SetEncodedData after set_buffer: the 8-byte plain pointer is dropped, and the size
  // becomes the new buffer's 3 bytes.
  image.SetEncodedData(EncodedImageBuffer::Create(bytes, sizeof(bytes)));
  EXPECT_EQ(image.size(), 3u);
  EXPECT_EQ(image.data()[2], 9);
  EXPECT_NE(image.data(), other);
}

TEST(EncodedImageTest, CopiesShareTheDataAndMovesTakeIt) {
  EncodedImage image;
  image.SetEncodedData(EncodedImageBuffer::Create(16));
  image.SetSpatialIndex(1);
  image.SetSideValue1(3);
  image.SetSpatialLayerFrameSize(1, 1200);
  RtpPacketInfo info;
  info.set_ssrc(5);
  image.SetPacketInfos(RtpPacketInfos({info}));

  EncodedImage copy = image;
  // Copies share one buffer object (equal pointers) and the same packet-info storage.
  EXPECT_EQ(copy.GetEncodedData(), image.GetEncodedData());
  EXPECT_TRUE(copy.PacketInfos().SharesDataWith(image.PacketInfos()));
  EXPECT_EQ(copy.SpatialIndex(), 1);
  EXPECT_EQ(copy.SideValue1(), 3);
  EXPECT_EQ(copy.SpatialLayerFrameSize(1), 1200u);

  EncodedImage moved = std::move(image);
  EXPECT_EQ(moved.GetEncodedData(), copy.GetEncodedData());
  // The moved-from image is left with no buffer.
  EXPECT_EQ(image.GetEncodedData(), nullptr);  // NOLINT(bugprone-use-after-move)
}

TEST(EncodedImageBufferTest, ReallocKeepsTheCommonPrefix) {
  const uint8_t bytes[] = {1, 2, 3, 4};
  rtc::scoped_refptr<EncodedImageBuffer> buffer = EncodedImageBuffer::Create(bytes, 4);
  // Shrinks to 2, then grows to 100. Only the first two bytes are checked, because the grown part
  // is not initialised.
  buffer->Realloc(2);
  EXPECT_EQ(buffer->size(), 2u);
  buffer->Realloc(100);
  EXPECT_EQ(buffer->size(), 100u);
  EXPECT_EQ(buffer->data()[0], 1);
  EXPECT_EQ(buffer->data()[1], 2);
  // A zero-size buffer still has a non-null data pointer.
  EXPECT_NE(EncodedImageBuffer::Create(0)->data(), nullptr);
}

// Resize only grows: shrinking to 3 keeps 5 entries, and growing to 7 keeps the old values and
// zeroes entries 5 and 6.
TEST(RTPFragmentationHeaderTest, ResizeOnlyGrowsAndZeroesNewEntries) {
  RTPFragmentationHeader header;
  EXPECT_EQ(header.fragmentationOffset, nullptr);
  header.Resize(5);
  ASSERT_EQ(header.Size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    header.fragmentationOffset[i] = i * 10;
    header.fragmentationLength[i] = i + 1;
  }
  header.Resize(3);
  EXPECT_EQ(header.Size(), 5u);
  header.Resize(7);
  ASSERT_EQ(header.Size(), 7u);
  EXPECT_EQ(header.Offset(4), 40u);
  EXPECT_EQ(header.Length(4), 5u);
  EXPECT_EQ(header.Offset(6), 0u);
  EXPECT_EQ(header.Length(5), 0u);
}

// CopyFrom takes the source's count even when the target is bigger (9 becomes 2), copies into
// separate arrays, and leaves null any array the source lacks.
TEST(RTPFragmentationHeaderTest, CopyFromIsDeepAndKeepsMissingArraysMissing) {
  RTPFragmentationHeader source;
  source.Resize(2);
  source.fragmentationOffset[1] = 77;
  source.fragmentationLength[1] = 33;

  RTPFragmentationHeader same_count;
  same_count.Resize(2);
  same_count.CopyFrom(source);
  EXPECT_EQ(same_count.Offset(1), 77u);
  EXPECT_NE(same_count.fragmentationOffset, source.fragmentationOffset);

  RTPFragmentationHeader bigger;
  bigger.Resize(9);
  bigger.CopyFrom(source);
  EXPECT_EQ(bigger.Size(), 2u);
  EXPECT_EQ(bigger.Length(1), 33u);
  // Changing the source after the copy does not reach the target.
  source.fragmentationLength[1] = 1;
  EXPECT_EQ(bigger.Length(1), 33u);

  RTPFragmentationHeader offsets_only;
  offsets_only.fragmentationVectorSize = 1;
  offsets_only.fragmentationOffset = new size_t[1]{4};
  // The source has offsets but no length array, so the target's lengths become null.
  bigger.CopyFrom(offsets_only);
  EXPECT_EQ(bigger.Offset(0), 4u);
  EXPECT_EQ(bigger.fragmentationLength, nullptr);

  RTPFragmentationHeader empty;
  // Copying an empty header clears both the count and the arrays.
  bigger.CopyFrom(empty);
  EXPECT_EQ(bigger.Size(), 0u);
  EXPECT_EQ(bigger.fragmentationOffset, nullptr);
}

TEST(TimingFrameInfoTest, DelayComparisonAndText) {
  TimingFrameInfo info;
  EXPECT_EQ(info.ToString(), "");  // flags 0xFF: no timing
  info.rtp_timestamp = 90000;
  info.capture_time_ms = 1000;
  info.encode_start_ms = 1001;
  info.decode_finish_ms = 1080;
  info.flags = VideoTimingFlags::kTriggeredBySize;
  // The delay is decode finish minus capture: 1080 - 1000 = 80.
  EXPECT_EQ(info.EndToEndDelay(), 80);
  // Times that were never set print as -1, and the last two fields are the size and timer trigger
  // flags, each as 1 or 0.
  EXPECT_EQ(info.ToString(), "90000,1000,1001,-1,-1,-1,-1,-1,-1,-1,-1,1080,-1,1,0");
  info.flags = VideoTimingFlags::kTriggeredByTimer;
  EXPECT_EQ(info.ToString(), "90000,1000,1001,-1,-1,-1,-1,-1,-1,-1,-1,1080,-1,0,1");

  TimingFrameInfo unknown;  // negative capture time
  EXPECT_EQ(unknown.EndToEndDelay(), -1);
  // Any known delay counts as longer than the unknown -1.
  EXPECT_TRUE(info.IsLongerThan(unknown));
  TimingFrameInfo longer = info;
  longer.decode_finish_ms = 1100;
  // longer has a delay of 1100 - 1000 = 100, against 80.
  EXPECT_TRUE(longer.IsLongerThan(info));
  EXPECT_FALSE(info.IsLongerThan(longer));
  EXPECT_TRUE(info < longer);
  EXPECT_TRUE(info <= longer);
  EXPECT_FALSE(longer <= info);
}

TEST(SaturatedCastToUint16Test, ClampsToTheSixteenBitRange) {
  // Values below 0 clamp to 0, and values above 65535 clamp to 65535.
  EXPECT_EQ(rtc::SaturatedCastToUint16(-5), 0);
  EXPECT_EQ(rtc::SaturatedCastToUint16(70000), 65535);
  EXPECT_EQ(rtc::SaturatedCastToUint16(1234), 1234);
}

TEST(GenericFrameInfoTest, PatternsParseToDecodeTargetIndications) {
  using DTI = DecodeTargetIndication;
  // Each character gives one indication: S switch, D discardable, R required, - not present.
  EXPECT_EQ(ParseDecodeTargetIndications("SDR-"),
            (absl::InlinedVector<DTI, 10>{DTI::kSwitch, DTI::kDiscardable, DTI::kRequired,
                                          DTI::kNotPresent}));
  GenericFrameInfoRecord info;
  // A second call replaces the first pattern rather than appending to it.
  info.SetDecodeTargetIndications("RR").SetDecodeTargetIndications("-S");
  EXPECT_EQ(info.decode_target_indications,
            (absl::InlinedVector<DTI, 10>{DTI::kNotPresent, DTI::kSwitch}));
  info.AddFrameDiffs({1}).AddFrameDiffs({2, 4});
  EXPECT_EQ(info.frame_diffs, (absl::InlinedVector<int, 4>{1, 2, 4}));
  // More than the inline room spills to the heap and stays intact.
  info.SetDecodeTargetIndications("SSSSSSSSSSSSR");
  // Twelve S plus one R make 13 entries, more than the inline room of 10.
  EXPECT_EQ(info.decode_target_indications.size(), 13u);
  EXPECT_EQ(info.decode_target_indications.back(), DTI::kRequired);
}

TEST(VideoSinkWantsTest, StartsWithoutLimits) {
  rtc::VideoSinkWants wants;
  EXPECT_FALSE(wants.rotation_applied);
  // 2147483647 is the largest int, so pixel count and frame rate start without a limit.
  EXPECT_EQ(wants.max_pixel_count, 2147483647);
  EXPECT_FALSE(wants.target_pixel_count);
  EXPECT_EQ(wants.max_framerate_fps, 2147483647);
  EXPECT_EQ(wants.resolution_alignment, 1);
  EXPECT_TRUE(wants.resolutions.empty());
}

}  // namespace
}  // namespace vrtc
