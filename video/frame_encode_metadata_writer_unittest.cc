/*
 * Tests run a writer on a manual clock with a counter of encoder drops. Frames and images are
 * built from RTP timestamps only. Each test checks the flags, the capture time, the drop count or
 * the log output after encode-start and fill calls in a set order.
 */
#include "video/frame_encode_metadata_writer.h"

#include <vector>

#include "api/video/i420_buffer.h"
#include "api/video/video_timing.h"
#include "gtest/gtest.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

// Only drops with the encoder reason are counted, because those are the only drops the writer
// reports.
class DropCounter : public EncodedImageCallback {
 public:
  Result OnEncodedImage(const EncodedImage&, const CodecSpecificInfo*,
                        const RTPFragmentationHeader*) override {
    return Result(Result::OK);
  }
  void OnDroppedFrame(DropReason reason) override {
    if (reason == DropReason::kDroppedByEncoder) ++drops;
  }
  int drops = 0;
};

VideoFrame FrameAt(uint32_t rtp_timestamp) {
  VideoFrame frame =
      VideoFrame::Builder().set_video_frame_buffer(I420Buffer::Create(16, 16)).Build();
  frame.set_timestamp(rtp_timestamp);
  // This makes capture milliseconds equal rtp / 90; for example, 90000 gives 1000000 us, which is
  // 1000 ms.
  frame.set_timestamp_us(int64_t{rtp_timestamp} * 1000 / 90);
  return frame;
}

// No capture time is set here; the writer fills it from the queued frame.
EncodedImage ImageAt(uint32_t rtp_timestamp, size_t size) {
  EncodedImage image;
  image.SetEncodedData(EncodedImageBuffer::Create(size));
  image.SetTimestamp(rtp_timestamp);
  return image;
}

class FrameEncodeMetadataWriterTest : public ::testing::Test {
 protected:
  FrameEncodeMetadataWriterTest() : clock_(100000), writer_(&drops_, &clock_) {}

  void Init(int streams, uint16_t outlier_ratio_percent = 500, int64_t delay_ms = 200) {
    VideoCodec codec;
    codec.numberOfSimulcastStreams = static_cast<unsigned char>(streams);
    // The brace order is delay first, then outlier ratio.
    codec.timing_frame_thresholds = {delay_ms, outlier_ratio_percent};
    codec.mode = VideoCodecMode::kRealtimeVideo;
    writer_.OnEncoderInit(codec, false);
  }

  DropCounter drops_;
  rtc::ManualMonotonicClock clock_;
  FrameEncodeMetadataWriter writer_;
};

TEST_F(FrameEncodeMetadataWriterTest, LayerWithoutTargetGetsInvalidTiming) {
  Init(2);
  VideoBitrateAllocation allocation;
  allocation.SetBitrate(0, 0, 500000);  // layer 1 has no target
  writer_.OnSetRates(allocation, 30);
  // Layer 1 has a zero target, so it queues nothing. Its image then finds an empty queue: it drops
  // nothing and gets kInvalid.
  writer_.OnEncodeStarted(FrameAt(9000));
  EncodedImage layer0 = ImageAt(9000, 1000);
  EncodedImage layer1 = ImageAt(9000, 1000);
  writer_.FillTimingInfo(0, &layer0);
  writer_.FillTimingInfo(1, &layer1);
  EXPECT_NE(layer0.timing_.flags, VideoTimingFlags::kInvalid);
  EXPECT_EQ(layer1.timing_.flags, VideoTimingFlags::kInvalid);
  EXPECT_EQ(drops_.drops, 0);
}

TEST_F(FrameEncodeMetadataWriterTest, StalledEncoderDropsTheOldestFrameAndWarns) {
  Init(1);
  VideoBitrateAllocation allocation;
  allocation.SetBitrate(0, 0, 500000);
  writer_.OnSetRates(allocation, 30);
  ::test::ScopedLogCapture log(rtc::LS_WARNING);
  // This fills the queue to exactly its limit of 150, without any drop.
  for (uint32_t i = 0; i < 150; ++i) writer_.OnEncodeStarted(FrameAt(3000 * (i + 1)));
  EXPECT_EQ(drops_.drops, 0);
  // The 151st frame pushes out the frame at 3000 and logs the first stall warning.
  writer_.OnEncodeStarted(FrameAt(3000 * 151));
  EXPECT_EQ(drops_.drops, 1);
  EXPECT_EQ(log.Count("Too many frames in the encode_start_list. Did encoder stall?"), 1u);
  // The oldest frame is gone: its image now finds nothing.
  EncodedImage first = ImageAt(3000, 100);
  writer_.FillTimingInfo(0, &first);
  EXPECT_EQ(first.timing_.flags, VideoTimingFlags::kInvalid);
}

TEST_F(FrameEncodeMetadataWriterTest, UnknownTimestampWarnsAboutReorderingAfterDroppingOlder) {
  Init(1);
  VideoBitrateAllocation allocation;
  allocation.SetBitrate(0, 0, 500000);
  writer_.OnSetRates(allocation, 30);
  writer_.OnEncodeStarted(FrameAt(3000));
  writer_.OnEncodeStarted(FrameAt(6000));
  ::test::ScopedLogCapture log(rtc::LS_WARNING);
  // 7000 is newer than both 3000 and 6000, so both are popped as drops, and the emptied queue
  // leads to the reordering warning.
  EncodedImage image = ImageAt(7000, 100);
  writer_.FillTimingInfo(0, &image);
  EXPECT_EQ(drops_.drops, 2);
  EXPECT_EQ(image.timing_.flags, VideoTimingFlags::kInvalid);
  EXPECT_TRUE(log.Contains("Frame with no encode started time recordings."));
}

TEST_F(FrameEncodeMetadataWriterTest, OutlierSizeTriggersTimingFrame) {
  struct Case {
    size_t size;
    bool by_size;
  };
  // 125000 bytes/s at 25 fps with a ratio of 500 gives a threshold of 25000, so the boundary sits
  // between the first two cases.
  for (const Case& c : {Case{25000, true}, Case{24999, false}, Case{100000, true}}) {
    // A fresh writer per case restarts the timer state; the shared clock keeps advancing, but only
    // the 7 ms difference is checked.
    FrameEncodeMetadataWriter writer(&drops_, &clock_);
    VideoCodec codec;
    codec.numberOfSimulcastStreams = 1;
    codec.timing_frame_thresholds = {200, 500};
    writer.OnEncoderInit(codec, false);
    VideoBitrateAllocation allocation;
    allocation.SetBitrate(0, 0, 1000000);  // 125000 bytes a second
    writer.OnSetRates(allocation, 25);
    writer.OnEncodeStarted(FrameAt(90000));
    clock_.AdvanceMs(7);
    EncodedImage image = ImageAt(90000, c.size);
    writer.FillTimingInfo(0, &image);
    ASSERT_NE(image.timing_.flags, VideoTimingFlags::kInvalid);
    EXPECT_EQ((image.timing_.flags & VideoTimingFlags::kTriggeredBySize) != 0, c.by_size) << c.size;
    EXPECT_EQ(image.timing_.encode_finish_ms - image.timing_.encode_start_ms, 7);
    EXPECT_EQ(image.capture_time_ms_, 1000);
  }
}

TEST_F(FrameEncodeMetadataWriterTest, TimerTriggersAfterTheDelay) {
  // A ratio of 0 makes the size threshold 0, so every image also triggers by size; only the timer
  // bit is checked.
  Init(1, /*outlier_ratio_percent=*/0, /*delay_ms=*/200);
  VideoBitrateAllocation allocation;
  allocation.SetBitrate(0, 0, 1000000);
  writer_.OnSetRates(allocation, 30);
  std::vector<bool> by_timer;
  for (uint32_t i = 1; i <= 10; ++i) {
    const uint32_t rtp = 90 * 100 * i;  // every 100 ms of capture
    writer_.OnEncodeStarted(FrameAt(rtp));
    EncodedImage image = ImageAt(rtp, 10);
    writer_.FillTimingInfo(0, &image);
    by_timer.push_back((image.timing_.flags & VideoTimingFlags::kTriggeredByTimer) != 0);
  }
  // With captures 100 ms apart, the gaps are 100 then 200 ms, so every other image reaches the 200
  // ms delay.
  EXPECT_EQ(by_timer, (std::vector<bool>{true, false, true, false, true, false, true, false, true,
                                         false}));
}

}  // namespace
}  // namespace vrtc
