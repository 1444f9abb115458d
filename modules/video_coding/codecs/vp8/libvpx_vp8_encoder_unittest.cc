#include "modules/video_coding/codecs/vp8/libvpx_vp8_encoder.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "modules/video_coding/codecs/vp8/temporal_layers_factory.h"
#include "modules/video_coding/codecs/vp8/test/vp8_test_helpers.h"
#include "test/simulated_clock.h"
#include "test/trace_event_capture.h"

namespace vrtc {
namespace {

using test::EncodedSink;
using test::RecordingLibvpx;
using test::StreamSize;
using test::Vp8Codec;

// Listed lowest stream first, as stream indices count, all 16:9 and each twice the size of the one
// below it.
const std::vector<StreamSize> kThreeStreams = {{320, 180}, {640, 360}, {1280, 720}};

// Puts stream s's rate on spatial index s and temporal layer 0, in bits per second, so {150000}
// enables only the lowest stream and zeros stop streams.
VideoBitrateAllocation AllocationOf(std::vector<uint32_t> stream_bps) {
  VideoBitrateAllocation allocation;
  for (size_t s = 0; s < stream_bps.size(); ++s) allocation.SetBitrate(s, 0, stream_bps[s]);
  return allocation;
}

// Each case edits a valid 320x180 single-stream codec, or swaps in a simulcast one, and gives
// InitEncode a core count; the name is streamed so a failing case identifies itself.
TEST(LibvpxVp8EncoderTest, InitEncodeRefusals) {
  struct Case {
    const char* name;
    void (*edit)(VideoCodec*);
    int cores;
    int expected;
  };
  const Case cases[] = {
      {"valid", [](VideoCodec*) {}, 4, VRTC_VIDEO_CODEC_OK},
      {"width 1 height 1",
       [](VideoCodec* c) {
         c->width = 1;
         c->height = 1;
       },
       4, VRTC_VIDEO_CODEC_OK},
      {"no maximum bitrate, any start", [](VideoCodec* c) { c->startBitrate = 100000; }, 4,
       VRTC_VIDEO_CODEC_OK},
      {"frame rate 0", [](VideoCodec* c) { c->maxFramerate = 0; }, 4,
       VRTC_VIDEO_CODEC_ERR_PARAMETER},
      {"start above maximum",
       [](VideoCodec* c) {
         c->maxBitrate = 1000;
         c->startBitrate = 1001;
       },
       4, VRTC_VIDEO_CODEC_ERR_PARAMETER},
      {"width 0", [](VideoCodec* c) { c->width = 0; }, 4, VRTC_VIDEO_CODEC_ERR_PARAMETER},
      {"height 0", [](VideoCodec* c) { c->height = 0; }, 4, VRTC_VIDEO_CODEC_ERR_PARAMETER},
      {"no cores", [](VideoCodec*) {}, 0, VRTC_VIDEO_CODEC_ERR_PARAMETER},
      {"resize with simulcast",
       [](VideoCodec* c) {
         *c = Vp8Codec(1280, 720, kThreeStreams);
         c->VP8()->automaticResizeOn = true;
       },
       4, VRTC_VIDEO_CODEC_ERR_PARAMETER},
      {"five streams",
       [](VideoCodec* c) {
         *c = Vp8Codec(1280, 720, kThreeStreams);
         c->numberOfSimulcastStreams = 5;
       },
       4, VRTC_VIDEO_CODEC_ERR_PARAMETER},
      {"a 0x0 stream",
       [](VideoCodec* c) {
         *c = Vp8Codec(1280, 720, {{0, 0}, {640, 360}, {1280, 720}});
       },
       4, VRTC_VIDEO_CODEC_ERR_PARAMETER},
      {"stream of another aspect",
       [](VideoCodec* c) {
         *c = Vp8Codec(1280, 720, {{320, 240}, {640, 360}, {1280, 720}});
       },
       4, VRTC_VIDEO_CODEC_ERR_SIMULCAST_PARAMETERS_NOT_SUPPORTED},
      {"top stream not the codec's size",
       [](VideoCodec* c) {
         *c = Vp8Codec(1280, 720, {{320, 180}, {640, 360}});
       },
       4, VRTC_VIDEO_CODEC_ERR_SIMULCAST_PARAMETERS_NOT_SUPPORTED},
  };
  // A new encoder for every case, so no refusal can leave state that changes the outcome of the
  // next case.
  for (const Case& c : cases) {
    RecordingLibvpx* vpx;
    auto encoder = test::MakeEncoder(&vpx);
    VideoCodec codec = Vp8Codec(320, 180);
    c.edit(&codec);
    EXPECT_EQ(encoder->InitEncode(&codec, test::EncoderSettings(c.cores)), c.expected) << c.name;
  }
  RecordingLibvpx* vpx;
  auto encoder = test::MakeEncoder(&vpx);
  // A null codec is refused like the bad parameters above, not dereferenced.
  EXPECT_EQ(encoder->InitEncode(nullptr, test::EncoderSettings()), VRTC_VIDEO_CODEC_ERR_PARAMETER);
}

// After libvpx fails to initialise, Encode must also report uninitialised, even with a callback
// registered.
TEST(LibvpxVp8EncoderTest, FailedLibvpxInitialisationLeavesTheEncoderUninitialised) {
  RecordingLibvpx* vpx;
  auto encoder = test::MakeEncoder(&vpx);
  vpx->fail_init = true;
  VideoCodec codec = Vp8Codec(320, 180);
  EXPECT_EQ(encoder->InitEncode(&codec, test::EncoderSettings()), VRTC_VIDEO_CODEC_UNINITIALIZED);
  EncodedSink sink;
  encoder->RegisterEncodeCompleteCallback(&sink);
  EXPECT_EQ(encoder->Encode(test::FrameOf(test::SyntheticPicture(320, 180, 0), 0), nullptr),
            VRTC_VIDEO_CODEC_UNINITIALIZED);
}

// Factors are listed by encoder index: encoder i's input is scaled down to encoder i+1's size, so
// 1280/640 gives 2/1, 1280/480 reduces to 8/3, and the last, lowest encoder gets 1/1.
TEST(LibvpxVp8EncoderTest, DownsamplingFactorsBetweenNeighbouringStreams) {
  struct Case {
    std::vector<StreamSize> streams;
    std::vector<std::pair<int, int>> factors;  // by encoder index
  };
  for (const Case& c : {Case{kThreeStreams, {{2, 1}, {2, 1}, {1, 1}}},
                        Case{{{480, 270}, {1280, 720}}, {{8, 3}, {1, 1}}}}) {
    RecordingLibvpx* vpx;
    auto encoder = test::MakeEncoder(&vpx);
    VideoCodec codec = Vp8Codec(1280, 720, c.streams);
    ASSERT_EQ(encoder->InitEncode(&codec, test::EncoderSettings()), VRTC_VIDEO_CODEC_OK);
    ASSERT_EQ(vpx->init_factors.size(), c.factors.size());
    for (size_t i = 0; i < c.factors.size(); ++i) {
      EXPECT_EQ(vpx->init_factors[i].num, c.factors[i].first) << i;
      EXPECT_EQ(vpx->init_factors[i].den, c.factors[i].second) << i;
    }
    // Lower streams run one thread at their own size.
    EXPECT_EQ(vpx->init_configs.back().g_w, static_cast<unsigned>(c.streams[0].width));
    EXPECT_EQ(vpx->init_configs.back().g_threads, 1u);
  }
}

// Threads come from size and cores: 640x360 on 4 cores gets 3 threads, 2 cores give 2, 1 core
// gives 1, and 300x180 stays on 1 thread even with 4 cores. Without the trial, the CPU speed is
// -12 for 1280x720 and whenever there are fewer than 4 cores.
TEST(LibvpxVp8EncoderTest, ThreadsAndCpuSpeedsBySizeAndCores) {
  struct Case {
    int width, height, cores;
    unsigned threads;
    int cpu_speed;
    const char* cpu_trial;
  };
  // The two trial cases fit the pixel-count thresholds in the trial string: 160x90 (14400 pixels)
  // gets -6, and 640x360 (230400 pixels) gets -16.
  const Case cases[] = {
      {640, 360, 4, 3, -10, ""},
      {352, 288, 4, 3, -8, ""},
      {1280, 720, 4, 3, -12, ""},
      {640, 360, 2, 2, -12, ""},
      {320, 180, 2, 2, -12, ""},
      {352, 288, 1, 1, -12, ""},
      {300, 180, 4, 1, -8, ""},
      {640, 360, 4, 3, -16, "Enabled-20000,-6,60000,-10,100000,-16"},
      {160, 90, 4, 1, -6, "Enabled-20000,-6,60000,-10,100000,-16"},
  };
  for (const Case& c : cases) {
    // An empty trial string leaves the default speeds; the MapConfig only needs to live through
    // the constructor.
    const test::MapConfig trials("VRTC-VP8-CpuSpeed-Arm", c.cpu_trial);
    RecordingLibvpx* vpx;
    auto encoder = test::MakeEncoder(&vpx, nullptr, &trials);
    VideoCodec codec = Vp8Codec(c.width, c.height);
    ASSERT_EQ(encoder->InitEncode(&codec, test::EncoderSettings(c.cores)), VRTC_VIDEO_CODEC_OK);
    EXPECT_EQ(vpx->init_configs[0].g_threads, c.threads) << c.width << "x" << c.height;
    EXPECT_EQ(vpx->ControlValues(0, VP8E_SET_CPUUSED), std::vector<int64_t>{c.cpu_speed})
        << c.width << "x" << c.height << " cores " << c.cores;
  }
}

// Set up from a real-time thread (an encoder task queue where SCHED_FIFO is
// allowed), the encoder keeps to that thread: libvpx's threads would inherit
// the policy and spin on each other without being time-sliced.
TEST(LibvpxVp8EncoderTest, OneThreadUnderRealTimeScheduling) {
  RecordingLibvpx* vpx;
  auto encoder = test::MakeEncoder(&vpx);
  VideoCodec codec = Vp8Codec(640, 360);
  int set_result = -1;
  int init_result = -1;
  // Captures by reference; both results are read only after join, so the thread has finished
  // writing them.
  std::thread real_time([&] {
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO);
    set_result = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    if (set_result == 0) init_result = encoder->InitEncode(&codec, test::EncoderSettings(4));
  });
  real_time.join();
  // Setting SCHED_FIFO needs privileges, so the test is skipped rather than failed where the call
  // is refused.
  if (set_result != 0) GTEST_SKIP() << "no right to SCHED_FIFO here (uid " << getuid() << ")";
  ASSERT_EQ(init_result, VRTC_VIDEO_CODEC_OK);
  EXPECT_EQ(vpx->init_configs[0].g_threads, 1u);
}

// The intra target grows with the frame rate (900 at 30 fps, 1800 at 60), but 5 fps expects 300
// rather than 5 × 30 = 150, so the low end does not follow the linear value.
TEST(LibvpxVp8EncoderTest, MaximumIntraTargetFollowsTheFrameRate) {
  struct Case {
    uint32_t fps;
    int64_t target;
  };
  for (const Case& c : {Case{30, 900}, Case{5, 300}, Case{60, 1800}}) {
    RecordingLibvpx* vpx;
    auto encoder = test::MakeEncoder(&vpx);
    VideoCodec codec = Vp8Codec(320, 180);
    codec.maxFramerate = c.fps;
    ASSERT_EQ(encoder->InitEncode(&codec, test::EncoderSettings()), VRTC_VIDEO_CODEC_OK);
    EXPECT_EQ(vpx->ControlValues(0, VP8E_SET_MAX_INTRA_BITRATE_PCT), std::vector<int64_t>{c.target})
        << c.fps;
  }
}

// libvpx refuses a minimum above the maximum, so the minimum follows.
TEST(LibvpxVp8EncoderTest, ScreenshareMaximumQpWinsEvenBelowTheMinimum) {
  const test::MapConfig trials("VRTC-ExperimentalScreenshareSettings", "max_qp:10");
  RecordingLibvpx* vpx;
  auto encoder = test::MakeEncoder(&vpx, nullptr, &trials);
  VideoCodec codec = Vp8Codec(640, 360);
  codec.mode = VideoCodecMode::kScreensharing;
  ASSERT_EQ(encoder->InitEncode(&codec, test::EncoderSettings()), VRTC_VIDEO_CODEC_OK);
  EXPECT_EQ(vpx->init_configs[0].rc_max_quantizer, 10u);
  EXPECT_EQ(vpx->init_configs[0].rc_min_quantizer, 10u);
  // Calling InitEncode again on the same object in real-time mode must bring back the defaults 2
  // and 56, so the screenshare limit applies only to screensharing and does not outlive a re-init.
  codec.mode = VideoCodecMode::kRealtimeVideo;
  ASSERT_EQ(encoder->InitEncode(&codec, test::EncoderSettings()), VRTC_VIDEO_CODEC_OK);
  EXPECT_EQ(vpx->init_configs[0].rc_min_quantizer, 2u);
  EXPECT_EQ(vpx->init_configs[0].rc_max_quantizer, 56u);
}

TEST(LibvpxVp8EncoderTest, HeadroomSettingsInterpolateBetweenTheEnds) {
  struct Case {
    double headroom;
    LibvpxVp8Encoder::HeadroomSettings expected;
  };
  for (const Case& c :
       {Case{0.5, {1000, 0, 100, 30, 40}}, Case{1.0, {1000, 0, 100, 30, 40}},
        Case{1.5, {550, 8, 550, 315, 23}}, Case{2.0, {100, 15, 1000, 600, 5}},
        Case{INFINITY, {100, 15, 1000, 600, 5}}, Case{-INFINITY, {1000, 0, 100, 30, 40}}}) {
    const LibvpxVp8Encoder::HeadroomSettings got =
        LibvpxVp8Encoder::ComputeHeadroomSettings(c.headroom);
    EXPECT_EQ(got.undershoot_pct, c.expected.undershoot_pct) << c.headroom;
    EXPECT_EQ(got.overshoot_pct, c.expected.overshoot_pct) << c.headroom;
    EXPECT_EQ(got.buf_sz, c.expected.buf_sz) << c.headroom;
    EXPECT_EQ(got.buf_optimal_sz, c.expected.buf_optimal_sz) << c.headroom;
    EXPECT_EQ(got.dropframe_thresh, c.expected.dropframe_thresh) << c.headroom;
  }
}

// One stream at 1 Mbps target against 1.5 Mbps bandwidth gives headroom 1.5, so the written config
// must match the 1.5 row of the interpolation test, with a target of 1000 kbps.
TEST(LibvpxVp8EncoderTest, DynamicRateSettingsReachLibvpx) {
  const test::MapConfig trials("VRTC-VideoRateControl", "vp8_dynamic_rate:true");
  RecordingLibvpx* vpx;
  auto encoder = test::MakeEncoder(&vpx, nullptr, &trials);
  VideoCodec codec = Vp8Codec(640, 360);
  ASSERT_EQ(encoder->InitEncode(&codec, test::EncoderSettings()), VRTC_VIDEO_CODEC_OK);
  encoder->SetRates(VideoEncoder::RateControlParameters(AllocationOf({1000000}), 30.0,
                                                        DataRate::BitsPerSec(1500000)));
  // Exactly one config set: SetRates writes the single stream's config once.
  ASSERT_EQ(vpx->config_sets.size(), 1u);
  const vpx_codec_enc_cfg_t& config = vpx->config_sets[0].second;
  EXPECT_EQ(config.rc_target_bitrate, 1000u);
  EXPECT_EQ(config.rc_undershoot_pct, 550u);
  EXPECT_EQ(config.rc_overshoot_pct, 8u);
  EXPECT_EQ(config.rc_buf_sz, 550u);
  EXPECT_EQ(config.rc_buf_optimal_sz, 315u);
  EXPECT_EQ(config.rc_dropframe_thresh, 23u);
  // The initial buffer size is not one of the interpolated fields and is checked on its own.
  EXPECT_EQ(config.rc_buf_initial_sz, 500u);
}

// Only one stream with automaticResizeOn gets QP thresholds (29 low, 95 high); simulcast or resize
// off gets none. The rate-control trial changes the minimum pixel count from 14400 and sets the
// trusted-rate-controller flag.
TEST(LibvpxVp8EncoderTest, ScalingSettingsOnlyForOneResizableStream) {
  struct Case {
    std::vector<StreamSize> streams;
    bool resize;
    const char* rate_control;
    bool scaling;
    int min_pixels;
    bool trusted;
  };
  for (const Case& c :
       {Case{{}, true, "", true, 14400, false}, Case{{}, false, "", false, 14400, false},
        Case{{}, true, "vp8_min_pixels:1000,trust_vp8:true", true, 1000, true},
        Case{kThreeStreams, false, "", false, 14400, false}}) {
    const test::MapConfig trials("VRTC-VideoRateControl", c.rate_control);
    RecordingLibvpx* vpx;
    auto encoder = test::MakeEncoder(&vpx, nullptr, &trials);
    VideoCodec codec = Vp8Codec(1280, 720, c.streams);
    codec.VP8()->automaticResizeOn = c.resize;
    ASSERT_EQ(encoder->InitEncode(&codec, test::EncoderSettings()), VRTC_VIDEO_CODEC_OK);
    const VideoEncoder::EncoderInfo info = encoder->GetEncoderInfo();
    ASSERT_EQ(info.scaling_settings.thresholds.has_value(), c.scaling) << c.rate_control;
    if (c.scaling) {
      EXPECT_EQ(info.scaling_settings.thresholds->low, 29);
      EXPECT_EQ(info.scaling_settings.thresholds->high, 95);
    }
    EXPECT_EQ(info.scaling_settings.min_pixels_per_frame, c.min_pixels) << c.rate_control;
    EXPECT_EQ(info.has_trusted_rate_controller, c.trusted) << c.rate_control;
  }
}

// One temporal layer means no error resilience and two mean the default flag. The
// partition-resilience trial switches to partitions only for a single stream with several layers;
// with simulcast it has no effect.
TEST(LibvpxVp8EncoderTest, ErrorResilienceByLayersAndTrial) {
  struct Case {
    int temporal_layers;
    std::vector<StreamSize> streams;
    const char* trial;
    unsigned expected;
  };
  for (const Case& c : {Case{1, {}, "", 0}, Case{2, {}, "", VPX_ERROR_RESILIENT_DEFAULT},
                        Case{2, {}, "Enabled", VPX_ERROR_RESILIENT_PARTITIONS},
                        Case{1, {}, "Enabled", 0},
                        Case{2, kThreeStreams, "Enabled", VPX_ERROR_RESILIENT_DEFAULT}}) {
    const test::MapConfig trials("VRTC-VP8-ForcePartitionResilience", c.trial);
    RecordingLibvpx* vpx;
    auto encoder = test::MakeEncoder(&vpx, nullptr, &trials);
    VideoCodec codec = Vp8Codec(1280, 720, c.streams, c.temporal_layers);
    ASSERT_EQ(encoder->InitEncode(&codec, test::EncoderSettings()), VRTC_VIDEO_CODEC_OK);
    EXPECT_EQ(vpx->init_configs[0].g_error_resilient, c.expected)
        << c.temporal_layers << " layers, trial " << c.trial;
  }
}

// config_sets follows encoder order, so entry 2 is encoder 2, the lowest stream. Its maximum QP
// drops from 56 to 45 only above 20 fps and only while the vp8_s0_boost setting is left on, while
// the top encoder keeps 56.
TEST(LibvpxVp8EncoderTest, LowestStreamQpBoostAboveTwentyFps) {
  struct Case {
    double fps;
    const char* rate_control;
    unsigned lowest_max_qp;
  };
  for (const Case& c : {Case{30.0, "", 45}, Case{20.0, "", 56},
                        Case{30.0, "vp8_s0_boost:false", 56}}) {
    const test::MapConfig trials("VRTC-VideoRateControl", c.rate_control);
    RecordingLibvpx* vpx;
    auto encoder = test::MakeEncoder(&vpx, nullptr, &trials);
    VideoCodec codec = Vp8Codec(1280, 720, kThreeStreams);
    ASSERT_EQ(encoder->InitEncode(&codec, test::EncoderSettings()), VRTC_VIDEO_CODEC_OK);
    encoder->SetRates(
        VideoEncoder::RateControlParameters(AllocationOf({150000, 500000, 1500000}), c.fps));
    ASSERT_EQ(vpx->config_sets.size(), 3u);
    EXPECT_EQ(vpx->config_sets[2].first, 2);
    EXPECT_EQ(vpx->config_sets[2].second.rc_max_quantizer, c.lowest_max_qp) << c.fps;
    EXPECT_EQ(vpx->config_sets[0].second.rc_max_quantizer, 56u) << c.fps;
  }
}

// Two frames 3000 ticks apart: the first is the key frame and the second a delta.
TEST(LibvpxVp8EncoderTest, ScreenshareKeyFrameMayTakeTheWholeBudgetOnce) {
  RecordingLibvpx* vpx;
  auto encoder = test::MakeEncoder(&vpx);
  VideoCodec codec = Vp8Codec(640, 360);
  codec.mode = VideoCodecMode::kScreensharing;
  ASSERT_EQ(encoder->InitEncode(&codec, test::EncoderSettings()), VRTC_VIDEO_CODEC_OK);
  EncodedSink sink;
  encoder->RegisterEncodeCompleteCallback(&sink);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(encoder->Encode(test::FrameOf(test::SyntheticPicture(640, 360, i), i * 3000),
                              nullptr),
              VRTC_VIDEO_CODEC_OK);
  }
  // Set up, raised to 100 % for the key frame, back after it; the delta
  // frame leaves it alone.
  EXPECT_EQ(vpx->ControlValues(0, VP8E_SET_MAX_INTRA_BITRATE_PCT),
            (std::vector<int64_t>{900, 100, 900}));
}

// Three 1280x720-based streams with a 5000 kbps start and no SetRates in SetUp, so before a test
// sets rates, which streams send comes from InitEncode alone.
class LibvpxVp8EncoderSimulcastTest : public ::testing::Test {
 protected:
  void SetUp() override {
    encoder_ = test::MakeEncoder(&vpx_);
    codec_ = Vp8Codec(1280, 720, kThreeStreams, 1, /*start_kbps=*/5000);
    ASSERT_EQ(encoder_->InitEncode(&codec_, test::EncoderSettings()), VRTC_VIDEO_CODEC_OK);
    encoder_->RegisterEncodeCompleteCallback(&sink_);
  }

  // 3000 ticks per frame is one frame at 30 fps on a 90 kHz clock; frame_index_ also seeds the
  // picture, so each frame differs.
  int EncodeNext(const std::vector<VideoFrameType>* types = nullptr) {
    const uint32_t timestamp = static_cast<uint32_t>(frame_index_ * 3000);
    return encoder_->Encode(
        test::FrameOf(test::SyntheticPicture(1280, 720, frame_index_++), timestamp), types);
  }

  RecordingLibvpx* vpx_ = nullptr;
  std::unique_ptr<LibvpxVp8Encoder> encoder_;
  VideoCodec codec_;
  EncodedSink sink_;
  int frame_index_ = 0;
};

// Before any SetRates, streams 0 and 1 send and the top stream stays silent. Once SetRates enables
// the top stream, the next frame is a key frame on all three streams, not just on the new one.
TEST_F(LibvpxVp8EncoderSimulcastTest, TopStreamSilentUntilSetRatesThenKeyFrame) {
  ASSERT_EQ(EncodeNext(), VRTC_VIDEO_CODEC_OK);
  ASSERT_EQ(EncodeNext(), VRTC_VIDEO_CODEC_OK);
  EXPECT_TRUE(sink_.OfStream(2).empty());
  ASSERT_EQ(sink_.OfStream(0).size(), 2u);
  ASSERT_EQ(sink_.OfStream(1).size(), 2u);
  EXPECT_TRUE(sink_.OfStream(0)[0].key);
  EXPECT_FALSE(sink_.OfStream(0)[1].key);
  EXPECT_EQ(sink_.OfStream(1)[0].width, 640u);

  encoder_->SetRates(
      VideoEncoder::RateControlParameters(AllocationOf({150000, 500000, 1500000}), 30.0));
  sink_.frames.clear();
  ASSERT_EQ(EncodeNext(), VRTC_VIDEO_CODEC_OK);
  ASSERT_EQ(sink_.frames.size(), 3u);
  for (const test::EncodedFrame& frame : sink_.frames) EXPECT_TRUE(frame.key) << frame.stream;
  EXPECT_EQ(sink_.OfStream(2)[0].width, 1280u);
  EXPECT_EQ(sink_.OfStream(2)[0].height, 720u);
}

TEST_F(LibvpxVp8EncoderSimulcastTest, KeyFrameRequestOnlyCountsForSendingStreams) {
  ASSERT_EQ(EncodeNext(), VRTC_VIDEO_CODEC_OK);
  sink_.frames.clear();
  // A key request for the silent top stream alone must not force key frames on the streams that
  // send.
  const std::vector<VideoFrameType> top_key = {VideoFrameType::kVideoFrameDelta,
                                               VideoFrameType::kVideoFrameDelta,
                                               VideoFrameType::kVideoFrameKey};
  ASSERT_EQ(EncodeNext(&top_key), VRTC_VIDEO_CODEC_OK);
  ASSERT_EQ(sink_.frames.size(), 2u);
  for (const test::EncodedFrame& frame : sink_.frames) EXPECT_FALSE(frame.key);

  sink_.frames.clear();
  // A vector shorter than the stream count still works: a key request for stream 0 turns both
  // sending streams into key frames.
  const std::vector<VideoFrameType> low_key = {VideoFrameType::kVideoFrameKey};
  ASSERT_EQ(EncodeNext(&low_key), VRTC_VIDEO_CODEC_OK);
  ASSERT_EQ(sink_.frames.size(), 2u);
  for (const test::EncodedFrame& frame : sink_.frames) EXPECT_TRUE(frame.key);
}

TEST_F(LibvpxVp8EncoderSimulcastTest, ZeroRateStopsEveryStreamWithoutKeyFrames) {
  ASSERT_EQ(EncodeNext(), VRTC_VIDEO_CODEC_OK);
  // All-zero rates stop every stream, so Encode succeeds without producing any image.
  encoder_->SetRates(VideoEncoder::RateControlParameters(AllocationOf({0, 0, 0}), 30.0));
  sink_.frames.clear();
  ASSERT_EQ(EncodeNext(), VRTC_VIDEO_CODEC_OK);
  EXPECT_TRUE(sink_.frames.empty());
  // Only stream 0 gets a rate back, so a single image comes out, and as a restarted stream it
  // begins with a key frame.
  encoder_->SetRates(VideoEncoder::RateControlParameters(AllocationOf({150000}), 30.0));
  ASSERT_EQ(EncodeNext(), VRTC_VIDEO_CODEC_OK);
  ASSERT_EQ(sink_.frames.size(), 1u);
  EXPECT_EQ(sink_.frames[0].stream, 0);
  EXPECT_TRUE(sink_.frames[0].key);
}

TEST_F(LibvpxVp8EncoderSimulcastTest, EachSentFrameCountsItsSizeUnderItsEncoderIndex) {
  // Encoder index e encodes stream 2 - e. The top stream has no rate yet, so
  // encoder 0 sends nothing and counts nothing.
  ::test::ScopedTraceEventCapture trace;
  // One frame, with streams 0 and 1 sending, so the counters are expected under encoder indices 1
  // and 2 only.
  ASSERT_EQ(EncodeNext(), VRTC_VIDEO_CODEC_OK);
  ASSERT_EQ(sink_.OfStream(0).size(), 1u);
  ASSERT_EQ(sink_.OfStream(1).size(), 1u);
  using Counter = ::test::ScopedTraceEventCapture::Counter;
  EXPECT_EQ(trace.Counters("EncodedFrameSize"),
            (std::vector<Counter>{{1, static_cast<int64_t>(sink_.OfStream(1)[0].data.size())},
                                  {2, static_cast<int64_t>(sink_.OfStream(0)[0].data.size())}}));
}

// Each frame's RTP timestamp becomes libvpx's pts unchanged: frames 0 to 3 give 0, 3000, 6000 and
// 9000.
TEST_F(LibvpxVp8EncoderSimulcastTest, TimestampAdvances3000PerFrameAt30Fps) {
  for (int i = 0; i < 4; ++i) ASSERT_EQ(EncodeNext(), VRTC_VIDEO_CODEC_OK);
  EXPECT_EQ(vpx_->encode_pts, (std::vector<vpx_codec_pts_t>{0, 3000, 6000, 9000}));
}

// A 640x360 frame for a 1280x720 codec never reaches libvpx, and the refusal leaves the encoder
// able to encode the next frame of the right size.
TEST_F(LibvpxVp8EncoderSimulcastTest, FrameOfAnotherSizeIsRefusedBeforeLibvpx) {
  EXPECT_EQ(encoder_->Encode(test::FrameOf(test::SyntheticPicture(640, 360, 0), 0), nullptr),
            VRTC_VIDEO_CODEC_ERR_PARAMETER);
  EXPECT_TRUE(vpx_->encode_pts.empty());
  EXPECT_EQ(EncodeNext(), VRTC_VIDEO_CODEC_OK);
}

TEST_F(LibvpxVp8EncoderSimulcastTest, FpsAllocationPerStream) {
  const VideoEncoder::EncoderInfo info = encoder_->GetEncoderInfo();
  EXPECT_EQ(info.implementation_name, "libvpx");
  EXPECT_TRUE(info.supports_simulcast);
  EXPECT_FALSE(info.is_hardware_accelerated);
  // Without temporal layers each stream reports a single entry of 255, the full frame rate.
  for (int s = 0; s < 3; ++s) {
    EXPECT_EQ(std::vector<uint8_t>(info.fps_allocation[s].begin(), info.fps_allocation[s].end()),
              std::vector<uint8_t>{255});
  }
  RecordingLibvpx* vpx;
  auto layered = test::MakeEncoder(&vpx);
  VideoCodec codec = Vp8Codec(1280, 720, {}, /*temporal_layers=*/3);
  ASSERT_EQ(layered->InitEncode(&codec, test::EncoderSettings()), VRTC_VIDEO_CODEC_OK);
  const auto& fps = layered->GetEncoderInfo().fps_allocation[0];
  // With three temporal layers the fractions are a quarter, a half and the full rate on the 255
  // scale: 255/4 and 255/2 rounded down give 63 and 127.
  EXPECT_EQ(std::vector<uint8_t>(fps.begin(), fps.end()), (std::vector<uint8_t>{63, 127, 255}));
}

// Here the encoder takes its buffer configurations from a ScriptedController, so a test can choose
// each stream's references, updates and layer id for the next frame.
class LibvpxVp8EncoderScriptedTest : public ::testing::Test {
 protected:
  void Init(std::vector<StreamSize> streams, int width, int height) {
    encoder_ =
        test::MakeEncoder(&vpx_, std::make_unique<test::ScriptedControllerFactory>(&controller_));
    codec_ = Vp8Codec(width, height, streams, 1, 5000);
    width_ = width;
    height_ = height;
    ASSERT_EQ(encoder_->InitEncode(&codec_, test::EncoderSettings()), VRTC_VIDEO_CODEC_OK);
    encoder_->RegisterEncodeCompleteCallback(&sink_);
    // At least one rate entry, so a codec with no simulcast list still gets its single stream
    // enabled at 1 Mbps.
    std::vector<uint32_t> rates(std::max<size_t>(1, streams.size()), 1000000);
    encoder_->SetRates(VideoEncoder::RateControlParameters(AllocationOf(rates), 30.0));
  }

  int EncodeNext() {
    const uint32_t timestamp = static_cast<uint32_t>(frame_index_ * 3000);
    return encoder_->Encode(
        test::FrameOf(test::SyntheticPicture(width_, height_, frame_index_++), timestamp), nullptr);
  }

  RecordingLibvpx* vpx_ = nullptr;
  test::ScriptedController* controller_ = nullptr;
  std::unique_ptr<LibvpxVp8Encoder> encoder_;
  VideoCodec codec_;
  EncodedSink sink_;
  int width_ = 0, height_ = 0, frame_index_ = 0;
};

// The first frame is encoded before the controls are cleared, so only the scripted second frame's
// controls are checked.
TEST_F(LibvpxVp8EncoderScriptedTest, EachEncoderGetsItsStreamsFlagsAndLayerId) {
  Init({{320, 180}, {640, 360}}, 640, 360);
  ASSERT_EQ(EncodeNext(), VRTC_VIDEO_CODEC_OK);  // key frame
  vpx_->controls.clear();
  // Stream 0 references last, updates golden and leaves altref alone, so its encoder gets no last
  // update and neither reads nor updates golden-reference ... altref. Stream 1 references and
  // updates last only and freezes entropy.
  Vp8FrameConfig low(Vp8FrameConfig::kReference, Vp8FrameConfig::kUpdate, Vp8FrameConfig::kNone);
  low.encoder_layer_id = 1;
  Vp8FrameConfig high(Vp8FrameConfig::kReferenceAndUpdate, Vp8FrameConfig::kNone,
                      Vp8FrameConfig::kNone, Vp8FrameConfig::kFreezeEntropy);
  high.encoder_layer_id = 0;
  controller_->Queue(0, low);
  controller_->Queue(1, high);
  ASSERT_EQ(EncodeNext(), VRTC_VIDEO_CODEC_OK);
  // Encoder 0 serves stream 1 (the larger), encoder 1 stream 0.
  EXPECT_EQ(vpx_->ControlValues(0, VP8E_SET_FRAME_FLAGS),
            std::vector<int64_t>{VP8_EFLAG_NO_REF_GF | VP8_EFLAG_NO_UPD_GF | VP8_EFLAG_NO_REF_ARF |
                                 VP8_EFLAG_NO_UPD_ARF | VP8_EFLAG_NO_UPD_ENTROPY});
  EXPECT_EQ(vpx_->ControlValues(1, VP8E_SET_FRAME_FLAGS),
            std::vector<int64_t>{VP8_EFLAG_NO_UPD_LAST | VP8_EFLAG_NO_REF_GF |
                                 VP8_EFLAG_NO_REF_ARF | VP8_EFLAG_NO_UPD_ARF});
  // Each encoder receives the layer id queued for its own stream: stream 1's 0 goes to encoder 0
  // and stream 0's 1 to encoder 1.
  EXPECT_EQ(vpx_->ControlValues(0, VP8E_SET_TEMPORAL_LAYER_ID), std::vector<int64_t>{0});
  EXPECT_EQ(vpx_->ControlValues(1, VP8E_SET_TEMPORAL_LAYER_ID), std::vector<int64_t>{1});
}

TEST_F(LibvpxVp8EncoderScriptedTest, IntraOnOneStreamMakesEveryStreamAKeyFrame) {
  Init({{320, 180}, {640, 360}}, 640, 360);
  ASSERT_EQ(EncodeNext(), VRTC_VIDEO_CODEC_OK);
  sink_.frames.clear();
  controller_->Queue(0, Vp8FrameConfig());  // drop
  // Stream 1 updates all three buffers and references none, an intra frame, and that overrides
  // stream 0's drop.
  controller_->Queue(
      1, Vp8FrameConfig(Vp8FrameConfig::kUpdate, Vp8FrameConfig::kUpdate, Vp8FrameConfig::kUpdate));
  ASSERT_EQ(EncodeNext(), VRTC_VIDEO_CODEC_OK);
  ASSERT_EQ(sink_.frames.size(), 2u);
  for (const test::EncodedFrame& frame : sink_.frames) EXPECT_TRUE(frame.key);

  // A drop without an intra configuration encodes nothing.
  sink_.frames.clear();
  const size_t encodes = vpx_->encode_pts.size();
  // Only stream 0 is queued here, with the drop configuration.
  controller_->Queue(0, Vp8FrameConfig());
  ASSERT_EQ(EncodeNext(), VRTC_VIDEO_CODEC_OK);
  EXPECT_TRUE(sink_.frames.empty());
  EXPECT_EQ(vpx_->encode_pts.size(), encodes);
}

// hidden is the number of encode calls on encoder 0 that produce no output. Without
// controller-side dropping, one hidden output is encoded again and sent, with one drop reported.
// Two hidden outputs give the overshoot error and two drops. A controller that supports dropping
// gets a single encode, no report and no image.
TEST_F(LibvpxVp8EncoderScriptedTest, OvershootDropIsEncodedAgainOnce) {
  struct Case {
    bool supports_dropping;
    int hidden;
    int result;
    size_t encodes;
    size_t drops_reported;
  };
  for (const Case& c : {Case{false, 1, VRTC_VIDEO_CODEC_OK, 2, 1},
                        Case{false, 2, VRTC_VIDEO_CODEC_TARGET_BITRATE_OVERSHOOT, 2, 2},
                        Case{true, 1, VRTC_VIDEO_CODEC_OK, 1, 0}}) {
    // Init builds a new encoder for each case, so the frame counter and sink are reset to match.
    frame_index_ = 0;
    sink_.frames.clear();
    Init({}, 320, 180);
    ASSERT_EQ(EncodeNext(), VRTC_VIDEO_CODEC_OK);
    controller_->supports_frame_dropping = c.supports_dropping;
    vpx_->encode_pts.clear();
    sink_.frames.clear();
    vpx_->hide_output[0] = c.hidden;
    EXPECT_EQ(EncodeNext(), c.result) << c.hidden;
    EXPECT_EQ(vpx_->encode_pts.size(), c.encodes) << c.hidden;
    EXPECT_EQ(controller_->dropped.size(), c.drops_reported) << c.hidden;
    EXPECT_EQ(sink_.frames.size(), c.hidden < 2 && !c.supports_dropping ? 1u : 0u);
    // The counter moves on whatever happened.
    ASSERT_EQ(EncodeNext(), VRTC_VIDEO_CODEC_OK);
    EXPECT_EQ(vpx_->encode_pts.back(), 6000) << c.hidden;
  }
}

// Two streams of the same 1280x720 size in legacy conference mode: stream 0 carries two temporal
// layers (200 and 800 kbps) and stream 1 has a single 1.5 Mbps layer.
TEST(LibvpxVp8EncoderScreenshareTest, ConferenceModeBaseStreamUsesTwoLayers) {
  // The screen-sharing controller paces by the clock: a simulated one.
  test::SimulatedClock clock(1000);
  RecordingLibvpx* vpx;
  auto encoder = test::MakeEncoder(&vpx, std::make_unique<Vp8TemporalLayersFactory>(&clock));
  VideoCodec codec = Vp8Codec(1280, 720, {{1280, 720}, {1280, 720}}, 1, 1000);
  codec.mode = VideoCodecMode::kScreensharing;
  codec.legacy_conference_mode = true;
  ASSERT_EQ(encoder->InitEncode(&codec, test::EncoderSettings()), VRTC_VIDEO_CODEC_OK);
  EncodedSink sink;
  encoder->RegisterEncodeCompleteCallback(&sink);
  VideoBitrateAllocation allocation;
  allocation.SetBitrate(0, 0, 200000);
  allocation.SetBitrate(0, 1, 800000);
  allocation.SetBitrate(1, 0, 1500000);
  encoder->SetRates(VideoEncoder::RateControlParameters(allocation, 5.0));
  // Screen content at 5 fps: a changing picture every 200 ms.
  for (int i = 0; i < 25; ++i) {
    // The clock moves 200 ms per frame, and timestamps step 18000 ticks, 0.2 s at 90 kHz, so the
    // wall clock and RTP time agree at 5 fps.
    clock.AdvanceMs(200);
    ASSERT_EQ(encoder->Encode(test::FrameOf(test::SyntheticPicture(1280, 720, i * 8),
                                            static_cast<uint32_t>(i * 18000)),
                              nullptr),
              VRTC_VIDEO_CODEC_OK);
  }
  std::set<int> base_layers;
  for (const test::EncodedFrame& f : sink.OfStream(0)) {
    base_layers.insert(f.info.codecSpecific.VP8.temporalIdx);
  }
  // The base stream must have used both of its temporal layers over 25 frames, while stream 1's
  // frames carry 255, no temporal index.
  EXPECT_EQ(base_layers, (std::set<int>{0, 1}));
  ASSERT_FALSE(sink.OfStream(1).empty());
  for (const test::EncodedFrame& f : sink.OfStream(1)) {
    EXPECT_EQ(f.info.codecSpecific.VP8.temporalIdx, 255);
  }
  // The base stream paces itself: no frame-rate allocation for it.
  const VideoEncoder::EncoderInfo info = encoder->GetEncoderInfo();
  EXPECT_TRUE(info.fps_allocation[0].empty());
  EXPECT_EQ(info.fps_allocation[1].size(), 1u);
}

// The trial enables the experiment with a 5 fps limit, steady-state QP 15 and 30 % undershoot, and
// the getter confirms it was read in the constructor.
TEST(LibvpxVp8EncoderVariableFramerateTest, SteadyStaticFramesAreDroppedToTheMinimumRate) {
  const test::MapConfig trials("VRTC-VP8VariableFramerateScreenshare",
                               "Enabled,min_fps:5,min_qp:15,undershoot:30");
  RecordingLibvpx* vpx;
  auto encoder = test::MakeEncoder(&vpx, nullptr, &trials);
  ASSERT_TRUE(encoder->variable_framerate_experiment().enabled);
  VideoCodec codec = Vp8Codec(320, 180, {}, 1, 2000);
  ASSERT_EQ(encoder->InitEncode(&codec, test::EncoderSettings()), VRTC_VIDEO_CODEC_OK);
  EncodedSink sink;
  encoder->RegisterEncodeCompleteCallback(&sink);
  const rtc::scoped_refptr<I420Buffer> still = test::SyntheticPicture(320, 180, 0);
  // A still picture: after a few frames libvpx reaches a low QP and small
  // frames; the frames that then bring no change are thinned to 5 fps.
  for (int i = 0; i < 90; ++i) {
    VideoFrame frame = test::FrameOf(still, static_cast<uint32_t>(i * 3000));
    // From the second frame on, an empty update rect marks the frame as unchanged, which is what
    // allows it to be skipped.
    if (i > 0) frame.set_update_rect(VideoFrame::UpdateRect{0, 0, 0, 0});
    ASSERT_EQ(encoder->Encode(frame, nullptr), VRTC_VIDEO_CODEC_OK);
  }
  // 90 frames at 30 fps span 3 s, so the 5 fps floor guarantees at least 15 encodes, while
  // thinning must leave fewer than 60.
  EXPECT_LT(vpx->encode_pts.size(), 60u);
  EXPECT_GE(vpx->encode_pts.size(), 15u);  // at least 5 per second
}

}  // namespace
}  // namespace vrtc
