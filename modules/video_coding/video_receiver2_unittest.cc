/*
 * Tests VideoReceiver2 and VCMDecodedFrameCallback end to end, using a scripted decoder that
 * records its calls and emits pictures only on Deliver, plus a sink that records every callback.
 * Because decoding and delivery are separate steps, each test controls how pictures match the
 * records kept per decoded timestamp: out of order, missing, or too many outstanding. The fixture
 * registers decoders_[0] for payload type 96 and decoders_[1] for 98, both as VP8, on a simulated
 * clock.
 */
#include "modules/video_coding/video_receiver2.h"

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/video/i420_buffer.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "modules/video_coding/test/frame_maker.h"
#include "test/scoped_log_capture.h"
#include "test/simulated_clock.h"

namespace vrtc {
namespace {

using ::testing::ElementsAre;

// A decoder that keeps what it was given and delivers pictures when the
// test says so.
class ScriptedDecoder : public VideoDecoder {
 public:
  int32_t InitDecode(const VideoCodec* settings, int32_t) override {
    init_payload_types.push_back(settings->plType);
    init_sizes.push_back({settings->width, settings->height});
    return init_result;
  }
  int32_t Decode(const EncodedImage& image, bool, int64_t) override {
    decoded_timestamps.push_back(image.Timestamp());
    return decode_result;
  }
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override {
    callback_ = callback;
    return 0;
  }
  int32_t Release() override {
    ++releases;
    return 0;
  }
  const char* ImplementationName() const override { return "scripted"; }

  // Needs the receiver to have registered its callback on this decoder, so call it only after a
  // Decode that reached it; only the timestamp matters for matching records.
  void Deliver(uint32_t timestamp) {
    VideoFrame frame = VideoFrame::Builder().set_video_frame_buffer(I420Buffer::Create(2, 2)).Build();
    frame.set_timestamp(timestamp);
    callback_->Decoded(frame, absl::nullopt, absl::nullopt);
  }

  int32_t init_result = 0;
  int32_t decode_result = 0;
  int releases = 0;
  std::vector<int> init_payload_types;
  std::vector<std::pair<int, int>> init_sizes;
  std::vector<uint32_t> decoded_timestamps;

 private:
  DecodedImageCallback* callback_ = nullptr;
};

class RecordingSink : public VCMReceiveCallback {
 public:
  int32_t FrameToRender(VideoFrame& frame, absl::optional<uint8_t>, int32_t decode_time_ms,
                        VideoContentType content_type) override {
    rendered.push_back(frame.timestamp());
    ids.push_back(frame.id());
    render_us.push_back(frame.timestamp_us());
    decode_times.push_back(decode_time_ms);
    content_types.push_back(content_type);
    return 0;
  }
  void OnDroppedFrames(uint32_t count, int reason) override { drops.push_back({count, reason}); }
  void OnIncomingPayloadType(int payload_type) override { payload_types.push_back(payload_type); }
  void OnDecoderImplementationName(const char* name) override { implementation = name; }

  std::vector<uint32_t> rendered;
  std::vector<uint16_t> ids;
  std::vector<int64_t> render_us;
  std::vector<int32_t> decode_times;
  std::vector<VideoContentType> content_types;
  std::vector<std::pair<uint32_t, int>> drops;
  std::vector<int> payload_types;
  std::string implementation;
};

class VideoReceiver2Test : public ::testing::Test {
 protected:
  VideoReceiver2Test() : clock_(1000000), timing_(&clock_), receiver_(&clock_, &timing_) {
    receiver_.decoded_frame_callback()->SetUserReceiveCallback(&sink_);
    // Each payload type maps to its own decoder object, so tests can tell which one a frame
    // reached.
    for (uint8_t pt : {96, 98}) {
      receiver_.RegisterExternalDecoder(&decoders_[pt == 96 ? 0 : 1], pt);
      VideoCodec codec;
      codec.plType = pt;
      codec.codecType = kVideoCodecVP8;
      EXPECT_EQ(receiver_.RegisterReceiveCodec(&codec, 1, false), 0);
    }
  }

  std::unique_ptr<video_coding::RtpFrameObject> Frame(uint8_t payload_type, uint32_t timestamp,
                                                      bool key = true) {
    test::FrameSpec spec;
    spec.payload_type = payload_type;
    spec.timestamp = timestamp;
    spec.key = key;
    spec.ntp_time_ms = 5000;
    auto frame = test::MakeFrame(spec);
    // Derived values let assertions trace back to the timestamp: timestamp 3 gets render time 2003
    // ms and frame id 10.
    frame->SetRenderTime(2000 + timestamp);
    frame->frame_id = static_cast<uint16_t>(timestamp + 7);
    return frame;
  }

  test::SimulatedClock clock_;
  VCMTiming timing_;
  VideoReceiver2 receiver_;
  ScriptedDecoder decoders_[2];
  RecordingSink sink_;
};

TEST_F(VideoReceiver2Test, PayloadTypeChangeReinitialisesTheDecoder) {
  EXPECT_EQ(receiver_.Decode(Frame(96, 1).get()), 0);
  EXPECT_EQ(receiver_.Decode(Frame(96, 2).get()), 0);
  EXPECT_EQ(receiver_.Decode(Frame(98, 3).get()), 0);
  // OnIncomingPayloadType fires only on a change, so two frames of 96 report 96 once; switching to
  // 98 releases decoder 0 once, and 96 was initialised only once.
  EXPECT_THAT(sink_.payload_types, ElementsAre(96, 98));
  EXPECT_THAT(decoders_[0].init_payload_types, ElementsAre(96));
  EXPECT_EQ(decoders_[0].releases, 1);
  EXPECT_THAT(decoders_[0].decoded_timestamps, ElementsAre(1u, 2u));
  EXPECT_THAT(decoders_[1].decoded_timestamps, ElementsAre(3u));
  EXPECT_EQ(sink_.implementation, "scripted");
}

TEST_F(VideoReceiver2Test, PayloadTypeZeroUsesTheCurrentDecoder) {
  // Payload type 0 fails before any decoder is in use, as does the unregistered 97; once 98 is in
  // use, payload type 0 reaches decoder 98.
  EXPECT_EQ(receiver_.Decode(Frame(0, 1).get()), VideoReceiver2::kNoCodecRegistered);
  EXPECT_EQ(receiver_.Decode(Frame(97, 1).get()), VideoReceiver2::kNoCodecRegistered);
  EXPECT_EQ(receiver_.Decode(Frame(98, 2).get()), 0);
  EXPECT_EQ(receiver_.Decode(Frame(0, 3).get()), 0);
  EXPECT_THAT(decoders_[1].decoded_timestamps, ElementsAre(2u, 3u));
}

TEST_F(VideoReceiver2Test, DecodeWithoutPictureReportsOneDropWithReasonTwo) {
  struct Case {
    int32_t result;
    size_t drops;
  };
  // A decode result of 0 expects a picture later; 1 and -1 each report one drop with reason 2 at
  // once, and the decoder's result is returned unchanged.
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{-1, 1}}) {
    SCOPED_TRACE(c.result);
    sink_.drops.clear();
    decoders_[0].decode_result = c.result;
    EXPECT_EQ(receiver_.Decode(Frame(96, 10).get()), c.result);
    ASSERT_EQ(sink_.drops.size(), c.drops);
    if (c.drops) {
      EXPECT_EQ(sink_.drops[0], std::make_pair(1u, 2));
    }
    // Only the successful case delivers, consuming the record for timestamp 10; the failed cases
    // must not leave one either, as the final render of 20 shows.
    if (c.result == 0) decoders_[0].Deliver(10);
  }
  // No record was left behind: the next picture finds its own.
  decoders_[0].decode_result = 0;
  receiver_.Decode(Frame(96, 20).get());
  decoders_[0].Deliver(20);
  EXPECT_THAT(sink_.rendered, ElementsAre(10u, 20u));
}

TEST_F(VideoReceiver2Test, PictureOutOfOrderDropsTheOlderRecords) {
  for (uint32_t ts : {1u, 2u, 3u}) receiver_.Decode(Frame(96, ts).get());
  // Capture starts after the decodes, so only warnings raised during delivery are counted.
  test::ScopedLogCapture log(rtc::LS_WARNING);
  // The 7 ms between decode and delivery comes back as the decode time.
  clock_.AdvanceMs(7);
  decoders_[0].Deliver(3);
  decoders_[0].Deliver(1);
  decoders_[0].Deliver(2);
  // Delivering 3 first leaves 1 and 2 unrendered; the two earlier records yield two warnings and
  // two drops with reason 1.
  EXPECT_THAT(sink_.rendered, ElementsAre(3u));
  EXPECT_THAT(sink_.ids, ElementsAre(10));
  EXPECT_THAT(sink_.render_us, ElementsAre((2000 + 3) * 1000));
  EXPECT_THAT(sink_.decode_times, ElementsAre(7));
  EXPECT_EQ(log.Count("Too many frames backed up in the decoder, dropping this one."), 2u);
  EXPECT_THAT(sink_.drops, ElementsAre(std::make_pair(1u, 1), std::make_pair(1u, 1)));
}

TEST_F(VideoReceiver2Test, EleventhOutstandingFrameOverwritesTheOldestRecord) {
  // With eleven frames outstanding, the record for timestamp 1 is gone: its picture is not
  // rendered and exactly one drop with reason 1 is reported, while 2 still renders.
  for (uint32_t ts = 1; ts <= 11; ++ts) receiver_.Decode(Frame(96, ts).get());
  decoders_[0].Deliver(1);
  decoders_[0].Deliver(2);
  EXPECT_THAT(sink_.rendered, ElementsAre(2u));
  EXPECT_THAT(sink_.drops, ElementsAre(std::make_pair(1u, 1)));
}

TEST_F(VideoReceiver2Test, DeltaFramesTakeTheLastKeyFrameContentType) {
  auto key = Frame(96, 1);
  key->content_type_ = VideoContentType::SCREENSHARE;
  receiver_.Decode(key.get());
  auto delta = Frame(96, 2, /*key=*/false);
  // The delta frame's own UNSPECIFIED is ignored; both pictures report the key frame's
  // SCREENSHARE.
  delta->content_type_ = VideoContentType::UNSPECIFIED;
  receiver_.Decode(delta.get());
  decoders_[0].Deliver(1);
  decoders_[0].Deliver(2);
  EXPECT_THAT(sink_.content_types,
              ElementsAre(VideoContentType::SCREENSHARE, VideoContentType::SCREENSHARE));
}

TEST_F(VideoReceiver2Test, UnknownSenderClockKeepsTimingValuesNegativeAndOrdered) {
  auto frame = Frame(96, 1);
  // The timer flag makes the delivered picture's timing readable afterwards from timing_.
  frame->timing_.flags = VideoTimingFlags::kTriggeredByTimer;
  frame->timing_.encode_start_ms = 100;
  frame->timing_.encode_finish_ms = 110;
  frame->timing_.packetization_finish_ms = 115;
  frame->timing_.pacer_exit_ms = 120;
  frame->timing_.network_timestamp_ms = 130;
  frame->timing_.network2_timestamp_ms = 140;
  // An ntp time of -1 leaves the sender clock unknown; the stored values must still keep their
  // order, all below 0 and ending at -1.
  frame->ntp_time_ms_ = -1;
  receiver_.Decode(frame.get());
  decoders_[0].Deliver(1);
  absl::optional<TimingFrameInfo> info = timing_.GetTimingFrameInfo();
  ASSERT_TRUE(info);
  const int64_t values[] = {info->capture_time_ms,         info->encode_start_ms,
                            info->encode_finish_ms,        info->packetization_finish_ms,
                            info->pacer_exit_ms,           info->network_timestamp_ms,
                            info->network2_timestamp_ms};
  for (int64_t v : values) EXPECT_LT(v, 0);
  // Starting at 2 compares encode start onward; capture time is only required to be negative.
  for (size_t i = 2; i < 7; ++i) EXPECT_LT(values[i - 1], values[i]);
  EXPECT_EQ(info->network2_timestamp_ms, -1);
}

TEST(VCMDecodedFrameCallbackTest, SlowDownTrialDelaysEveryPicture) {
  test::SimulatedClock clock(1000000);
  VCMTiming timing(&clock);
  EXPECT_FALSE(VCMDecodedFrameCallback(&timing, &clock).extra_decode_time());
  // This string configures an extra 20 ms per picture; the constructor without it configures none.
  VCMDecodedFrameCallback callback(&timing, &clock, "t:20ms");
  ASSERT_TRUE(callback.extra_decode_time());
  EXPECT_EQ(callback.extra_decode_time()->ms(), 20);
  RecordingSink sink;
  callback.SetUserReceiveCallback(&sink);
  // Map stores a record for timestamp 5, so the picture below has one to match.
  callback.Map(5, DecodeFrameInfo());
  VideoFrame frame = VideoFrame::Builder().set_video_frame_buffer(I420Buffer::Create(2, 2)).Build();
  frame.set_timestamp(5);
  // steady_clock is used instead of the simulated clock because the delay is real waiting inside
  // Decoded.
  const auto start = std::chrono::steady_clock::now();
  callback.Decoded(frame);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
  EXPECT_THAT(sink.rendered, ElementsAre(5u));
}

}  // namespace
}  // namespace vrtc
