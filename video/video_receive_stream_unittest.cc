#include "video/video_receive_stream.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "api/task_queue/default_task_queue_factory.h"
#include "api/video/i420_buffer.h"
#include "api/video_codecs/video_decoder_factory.h"
#include "call/rtp_stream_receiver_controller.h"
#include "gtest/gtest.h"
#include "modules/video_coding/test/frame_maker.h"
#include "rtc_base/event.h"
#include "rtc_base/vexo_global_config.h"
#include "test/scoped_log_capture.h"
#include "test/simulated_clock.h"
#include "video/test/rtp_video_stream_receiver_test_helpers.h"

namespace vrtc {
namespace internal {
namespace {

constexpr uint32_t kSsrc = 0x1234;
constexpr int kPayloadType = 96;

// Turns each frame into a 320x180 picture with the frame's RTP timestamp and
// answers with the result the test sets.
class PictureDecoder : public VideoDecoder {
 public:
  explicit PictureDecoder(std::atomic<int32_t>* result) : result_(result) {}
  int32_t InitDecode(const VideoCodec*, int32_t) override { return 0; }
  int32_t Decode(const EncodedImage& image, bool, int64_t) override {
    VideoFrame frame = VideoFrame::Builder()
                           .set_video_frame_buffer(I420Buffer::Create(320, 180))
                           .set_timestamp_rtp(image.Timestamp())
                           .Build();
    if (callback_ != nullptr) callback_->Decoded(frame);
    return result_->load();
  }
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override {
    callback_ = callback;
    return 0;
  }
  int32_t Release() override { return 0; }
  const char* ImplementationName() const override { return "PictureDecoder"; }

 private:
  std::atomic<int32_t>* const result_;
  DecodedImageCallback* callback_ = nullptr;
};

class PictureDecoderFactory : public VideoDecoderFactory {
 public:
  std::vector<SdpVideoFormat> GetSupportedFormats() const override { return {}; }
  std::unique_ptr<VideoDecoder> CreateVideoDecoder(const SdpVideoFormat&) override {
    ++created;
    if (make_null) return nullptr;
    return std::make_unique<PictureDecoder>(&result);
  }
  bool make_null = false;
  std::atomic<int> created{0};
  std::atomic<int32_t> result{0};
};

class RenderedFrames : public rtc::VideoSinkInterface<VideoFrame> {
 public:
  void OnFrame(const VideoFrame& frame) override {
    std::lock_guard<std::mutex> lock(mutex_);
    sizes_.emplace_back(frame.width(), frame.height());
    if (sizes_.size() >= wanted_) arrived_.Set();
  }
  bool WaitFor(size_t count) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      wanted_ = count;
      if (sizes_.size() >= count) return true;
    }
    return arrived_.Wait(5000);
  }
  size_t count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sizes_.size();
  }
  std::vector<std::pair<int, int>> sizes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sizes_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<int, int>> sizes_;
  size_t wanted_ = 1;
  rtc::Event arrived_;
};

struct StreamHarness {
  explicit StreamHarness(Clock* clock_in = nullptr, bool build = true)
      : clock(clock_in != nullptr ? clock_in : Clock::SystemInstance()),
        task_queue_factory(CreateDefaultTaskQueueFactory()),
        global_config(VexoGlobalConfig::CreateForTesting()),
        config(&rtcp) {
    config.rtp.remote_ssrc = kSsrc;
    config.rtp.local_ssrc = 0x5678;
    config.rtp.nack.rtp_history_ms = 1000;
    config.renderer = &rendered;
    config.enable_prerenderer_smoothing = false;
    VideoReceiveStream::Decoder decoder;
    decoder.decoder_factory = &factory;
    decoder.video_format = SdpVideoFormat("Generic");
    decoder.payload_type = kPayloadType;
    config.decoders.push_back(decoder);
    if (build) Build();
  }
  void Build() {
    VideoReceiveStreamParams params;
    params.task_queue_factory = task_queue_factory.get();
    params.receiver_controller = &controller;
    params.config = &config;
    params.clock = clock;
    stream = std::make_unique<VideoReceiveStream>(params, global_config.get());
  }
  // A frame decodable once the frames it references are decoded.
  void InsertFrame(int64_t picture_id, std::initializer_list<int64_t> references) {
    ::test::IdFrameSpec spec;
    spec.picture_id = picture_id;
    spec.references = references;
    spec.timestamp = static_cast<uint32_t>(picture_id * 3000);
    spec.receive_ms = clock->NowMs();
    stream->OnCompleteFrame(::test::MakeFrameWithIds(spec));
  }
  int MinPlayoutDelayMs() {
    int max_decode = 0, current = 0, target = 0, jitter = 0, min_playout = 0, render = 0;
    stream->timing().GetTimings(&max_decode, &current, &target, &jitter, &min_playout, &render);
    return min_playout;
  }

  Clock* const clock;
  std::unique_ptr<TaskQueueFactory> task_queue_factory;
  std::unique_ptr<VexoGlobalConfig> global_config;
  ::test::RtcpRecorder rtcp;
  RtpStreamReceiverController controller;
  PictureDecoderFactory factory;
  RenderedFrames rendered;
  VideoReceiveStream::Config config;
  std::unique_ptr<VideoReceiveStream> stream;
};

TEST(VideoReceiveStreamTest, BaseMinimumPlayoutDelayRange) {
  StreamHarness harness;
  EXPECT_EQ(harness.stream->GetBaseMinimumPlayoutDelayMs(), -1);
  EXPECT_TRUE(harness.stream->SetBaseMinimumPlayoutDelayMs(3000));
  EXPECT_EQ(harness.stream->GetBaseMinimumPlayoutDelayMs(), 3000);
  EXPECT_EQ(harness.MinPlayoutDelayMs(), 3000);
  EXPECT_FALSE(harness.stream->SetBaseMinimumPlayoutDelayMs(3001));
  EXPECT_EQ(harness.stream->GetBaseMinimumPlayoutDelayMs(), 3000);
  // The largest of the minimum delays wins.
  harness.stream->SetMinimumPlayoutDelay(3500);
  EXPECT_EQ(harness.MinPlayoutDelayMs(), 3500);
}

TEST(VideoReceiveStreamTest, ExtremeSpeedIgnoresDelays) {
  StreamHarness harness(nullptr, /*build=*/false);
  harness.global_config->VideoReceiveExtremeSpeed = true;
  harness.Build();
  EXPECT_TRUE(harness.stream->SetBaseMinimumPlayoutDelayMs(1000));
  harness.stream->SetMinimumPlayoutDelay(700);
  EXPECT_EQ(harness.MinPlayoutDelayMs(), 0);
}

TEST(VideoReceiveStreamTest, RecentPeerLastsUnder5000Ms) {
  ::test::SimulatedClock clock(100000);
  StreamHarness harness(&clock);
  EXPECT_FALSE(harness.stream->HasRecentPeer());
  harness.stream->OnCsrcPeer(42);
  EXPECT_EQ(harness.stream->GetPeerId(), 42u);
  clock.AdvanceMs(3000);
  harness.stream->OnCsrcPeer(42);  // same peer: refreshes the time only
  clock.AdvanceMs(4999);
  EXPECT_TRUE(harness.stream->HasRecentPeer());
  clock.AdvanceMs(1);
  EXPECT_FALSE(harness.stream->HasRecentPeer());
}

TEST(VideoReceiveStreamTest, FramesMoreThan600000MsApartClearTheBuffer) {
  ::test::SimulatedClock clock(100000);
  StreamHarness harness(&clock);
  // Frames that reference a missing one stay in the buffer.
  // (The buffer also keeps an entry for each missing reference.)
  harness.InsertFrame(10, {9});
  const size_t one_frame = harness.stream->frames_buffered();
  ASSERT_GT(one_frame, 0u);
  clock.AdvanceMs(600000);
  harness.InsertFrame(20, {19});
  EXPECT_EQ(harness.stream->frames_buffered(), 2 * one_frame);
  clock.AdvanceMs(600001);
  harness.InsertFrame(30, {29});
  EXPECT_EQ(harness.stream->frames_buffered(), one_frame);
}

TEST(VideoReceiveStreamTest, DecodesAndRendersFrames) {
  StreamHarness harness;
  harness.stream->Start();
  harness.stream->Start();  // harmless
  harness.InsertFrame(1, {});
  for (int64_t id = 2; id <= 5; ++id) harness.InsertFrame(id, {id - 1});
  ASSERT_TRUE(harness.rendered.WaitFor(5));
  for (const auto& size : harness.rendered.sizes()) EXPECT_EQ(size, std::make_pair(320, 180));
  EXPECT_EQ(harness.factory.created.load(), 1);
  VideoReceiveStream::Stats stats = harness.stream->GetStats(/*periodic=*/true);
  EXPECT_EQ(stats.decoder_implementation_name, "PictureDecoder");
  EXPECT_EQ(harness.stream->AdaptiveSubscriptionState(), 1);
  harness.stream->SetAdaptiveSubscriptionFlags(true, /*muted=*/true, false, /*limited=*/true);
  EXPECT_EQ(harness.stream->AdaptiveSubscriptionState(), 5);
  harness.stream->Stop();
  EXPECT_EQ(harness.stream->AdaptiveSubscriptionState(), 0);
  // A second run makes its decoders again.
  harness.stream->Start();
  harness.InsertFrame(6, {});
  EXPECT_TRUE(harness.rendered.WaitFor(6));
  EXPECT_EQ(harness.factory.created.load(), 2);
}

TEST(VideoReceiveStreamTest, ResultFourRendersAndRequestsKeyFrame) {
  StreamHarness harness;
  harness.factory.result = 4;
  harness.stream->Start();
  harness.InsertFrame(1, {});
  ASSERT_TRUE(harness.rendered.WaitFor(1));
  harness.stream->Stop();
  EXPECT_GE(harness.rtcp.PliCount(), 1u);
}

TEST(VideoReceiveStreamTest, NullDecoderRendersNothing) {
  ::test::ScopedLogCapture log;
  StreamHarness harness;
  harness.factory.make_null = true;
  harness.stream->Start();
  harness.InsertFrame(1, {});
  harness.InsertFrame(2, {1});
  // The decode attempt is logged on the decoding queue.
  for (int i = 0; i < 500 && !log.Contains("The NullVideoDecoder doesn't support decoding.");
       ++i) {
    rtc::Event().Wait(10);
  }
  EXPECT_TRUE(log.Contains("The NullVideoDecoder doesn't support decoding."));
  harness.stream->Stop();
  EXPECT_EQ(harness.rendered.count(), 0u);
}

TEST(VideoReceiveStreamTest, BadDecoderEntriesAreSkipped) {
  ::test::ScopedLogCapture log;
  StreamHarness harness(nullptr, /*build=*/false);
  VideoReceiveStream::Decoder no_factory;
  no_factory.video_format = SdpVideoFormat("VP8");
  no_factory.payload_type = 100;
  VideoReceiveStream::Decoder duplicate = harness.config.decoders[0];
  duplicate.video_format = SdpVideoFormat("H264");
  harness.config.decoders.push_back(no_factory);
  harness.config.decoders.push_back(duplicate);
  harness.Build();
  harness.stream->Start();
  EXPECT_EQ(harness.factory.created.load(), 1);
  EXPECT_TRUE(log.Contains("Duplicate payload type (96)"));
  EXPECT_TRUE(log.Contains("Decoder without a factory"));
  harness.InsertFrame(1, {});
  EXPECT_TRUE(harness.rendered.WaitFor(1));
}

TEST(VideoReceiveStreamTest, MutedStreamSendsNoNack) {
  StreamHarness harness;
  harness.stream->Start();
  harness.stream->SetAdaptiveSubscriptionFlags(true, /*muted=*/true, false, false);
  harness.stream->SendNack({10, 11}, false);
  EXPECT_EQ(harness.rtcp.Count(205, 1), 0u);
  harness.stream->SetAdaptiveSubscriptionFlags(true, /*muted=*/false, false, false);
  harness.stream->SendNack({10, 11}, false);
  EXPECT_EQ(harness.rtcp.Count(205, 1), 1u);
}

TEST(VideoReceiveStreamTest, StopWithoutStart) {
  StreamHarness harness;
  harness.stream->Stop();
  harness.stream->Stop();
  EXPECT_EQ(harness.stream->AdaptiveSubscriptionState(), 0);
}

}  // namespace
}  // namespace internal
}  // namespace vrtc
