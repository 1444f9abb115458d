/*
 * Runs H264EncoderImpl through a fixture that answers SDK configuration lookups from the `config_`
 * map and injects RecordingExtensions, so each test sees which extension controls the encoder
 * asked for and with what values. Tests write `config_` before InitEncode, since the expected
 * effects only appear after it. Encoded output is collected by the registered EncodedSink and
 * checked for frame type, codec-specific fields and NAL layout. `calls_` is never cleared, so QP
 * call counts add up across every InitEncode and SetRates call in a test. The last two tests run
 * SharpenLuma5x5 and the stock extensions alone, without an encoder.
 */
#include "modules/video_coding/codecs/h264/h264_encoder_impl.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "modules/video_coding/codecs/test/codec_test_helpers.h"
#include "rtc_base/process_hooks.h"
#include "test/scoped_log_capture.h"
#include "wels/codec_app_def.h"

namespace vrtc {
namespace {

// Records what the encoder asks of the library controls stock OpenH264
// lacks.
class RecordingExtensions : public OpenH264Extensions {
 public:
  // `qp` keeps QP calls in order as text such as "idr 1 3 -1" or "p 1 0"; std::to_string turns a
  // bool into "1" or "0". The three optionals stay empty until SetQualitySwitches is called.
  struct Calls {
    std::vector<std::string> qp;
    absl::optional<int> time_filter, quality_opt, screen_enhance;
  };
  explicit RecordingExtensions(Calls* calls) : calls_(calls) {}
  void SetIdrQpRaise(ISVCEncoder*, bool enable, int level, int layer) override {
    calls_->qp.push_back("idr " + std::to_string(enable) + " " + std::to_string(level) + " " +
                         std::to_string(layer));
  }
  void SetPFrameQpReduction(ISVCEncoder*, bool enable, int level) override {
    calls_->qp.push_back("p " + std::to_string(enable) + " " + std::to_string(level));
  }
  void SetQualitySwitches(absl::optional<int> time_filter, absl::optional<int> quality_opt,
                          absl::optional<int> screen_enhance) override {
    calls_->time_filter = time_filter;
    calls_->quality_opt = quality_opt;
    calls_->screen_enhance = screen_enhance;
  }
  // Returns the plane unchanged, so encoding in these tests never goes through sharpening.
  const uint8_t* PrepareLuma(const uint8_t* y, int stride, int, int, int* out_stride) override {
    *out_stride = stride;
    return y;
  }

 private:
  Calls* const calls_;
};

// The rates are in kbps: a minimum of 100 is the 100000 bps that the IDR test treats as exactly
// the minimum, and the start of 500 lies above it.
VideoCodec H264Codec(int width = 320, int height = 180) {
  VideoCodec codec;
  codec.codecType = kVideoCodecH264;
  codec.width = static_cast<uint16_t>(width);
  codec.height = static_cast<uint16_t>(height);
  codec.maxFramerate = 30;
  codec.startBitrate = 500;
  codec.maxBitrate = 1000;
  codec.minBitrate = 100;
  codec.numberOfSimulcastStreams = 0;
  codec.simulcastStream[0].numberOfTemporalLayers = 1;
  codec.H264()->frameDroppingOn = false;
  return codec;
}

const VideoEncoder::Settings kSettings(VideoEncoder::Capabilities(false), 1, 1200);

// A bitrate of 0 leaves the allocation empty, which is how the stopped-stream test halts the
// stream; any other value goes entirely to spatial layer 0, temporal layer 0.
VideoEncoder::RateControlParameters Rates(uint32_t bps, double fps = 30) {
  VideoBitrateAllocation allocation;
  if (bps > 0) allocation.SetBitrate(0, 0, bps);
  return VideoEncoder::RateControlParameters(allocation, fps);
}

class H264EncoderImplTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keys a test has not set come back as an empty string, which the encoder treats as the
    // default; for example, the key-frame interval then becomes 3000.
    SetConfigValueHook([this](const std::string& key) {
      auto it = config_.find(key);
      return it == config_.end() ? std::string() : it->second;
    });
    encoder_ = std::make_unique<H264EncoderImpl>(std::make_unique<RecordingExtensions>(&calls_));
    encoder_->RegisterEncodeCompleteCallback(&sink_);
  }
  // Removes the hook because its lambda captures `this`, which no longer exists once the fixture
  // is destroyed.
  void TearDown() override { SetConfigValueHook(nullptr); }

  std::map<std::string, std::string> config_;
  RecordingExtensions::Calls calls_;
  test::EncodedSink sink_;
  std::unique_ptr<H264EncoderImpl> encoder_;
};

// Bad parameters count one error sample, but refusing simulcast counts none. Every case counts
// exactly one init sample, even when InitEncode fails.
TEST_F(H264EncoderImplTest, RefusesBadSettingsAndSimulcast) {
  struct Case {
    const char* name;
    void (*change)(VideoCodec*);
    bool null_codec;
    int result;
    int error_samples;
  } cases[] = {
      {"null codec", nullptr, true, VRTC_VIDEO_CODEC_ERR_PARAMETER, 1},
      {"VP8", [](VideoCodec* c) { c->codecType = kVideoCodecVP8; }, false,
       VRTC_VIDEO_CODEC_ERR_PARAMETER, 1},
      {"no frame rate", [](VideoCodec* c) { c->maxFramerate = 0; }, false,
       VRTC_VIDEO_CODEC_ERR_PARAMETER, 1},
      {"no width", [](VideoCodec* c) { c->width = 0; }, false, VRTC_VIDEO_CODEC_ERR_PARAMETER, 1},
      {"two streams",
       [](VideoCodec* c) {
         c->numberOfSimulcastStreams = 2;
         c->simulcastStream[0].maxBitrate = 300;
         c->simulcastStream[1].maxBitrate = 700;
       },
       false, VRTC_VIDEO_CODEC_ERR_SIMULCAST_PARAMETERS_NOT_SUPPORTED, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh encoder, so the event counters start at zero and the results of one
    // case do not add to the next.
    H264EncoderImpl encoder;
    VideoCodec codec = H264Codec();
    if (c.change) c.change(&codec);
    EXPECT_EQ(encoder.InitEncode(c.null_codec ? nullptr : &codec, kSettings), c.result);
    EXPECT_EQ(encoder.events().error_samples(), c.error_samples);
    EXPECT_EQ(encoder.events().init_samples(), 1);
  }
}

TEST_F(H264EncoderImplTest, KeyFrameIntervalFromConfiguration) {
  // An empty value yields the 3000 default; "250" is passed through to uiIntraPeriod unchanged.
  for (const auto& c : std::vector<std::pair<std::string, unsigned>>{{"", 3000}, {"250", 250}}) {
    config_["key_frame_interval"] = c.first;
    VideoCodec codec = H264Codec();
    ASSERT_EQ(encoder_->InitEncode(&codec, kSettings), VRTC_VIDEO_CODEC_OK);
    EXPECT_EQ(encoder_->last_encoder_params_for_testing().uiIntraPeriod, c.second) << c.first;
  }
}

// Screensharing selects quality rate control and screen-content usage. The time filter follows the
// opt flag only for realtime video. A screen-enhance value is passed only for screensharing with
// opt on, and it is the opposite of the disable flag. Profile, CABAC and slice mode are the same
// in every case.
TEST_F(H264EncoderImplTest, ModeAndSwitchesSelectParameters) {
  struct Case {
    VideoCodecMode mode;
    const char* opt;
    const char* screen_enhance_disable;
    RC_MODES rc_mode;
    EUsageType usage;
    absl::optional<int> time_filter, quality_opt, screen_enhance;
  } cases[] = {
      {VideoCodecMode::kRealtimeVideo, "0", "0", RC_BITRATE_MODE, CAMERA_VIDEO_REAL_TIME, 0, 0,
       absl::nullopt},
      {VideoCodecMode::kRealtimeVideo, "1", "0", RC_BITRATE_MODE, CAMERA_VIDEO_REAL_TIME, 1, 1,
       absl::nullopt},
      {VideoCodecMode::kScreensharing, "0", "0", RC_QUALITY_MODE, SCREEN_CONTENT_REAL_TIME, 0, 0,
       absl::nullopt},
      {VideoCodecMode::kScreensharing, "1", "0", RC_QUALITY_MODE, SCREEN_CONTENT_REAL_TIME, 0, 1,
       1},
      {VideoCodecMode::kScreensharing, "1", "1", RC_QUALITY_MODE, SCREEN_CONTENT_REAL_TIME, 0, 1,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("mode ") + std::to_string(static_cast<int>(c.mode)) + " opt " + c.opt +
                 " ss " + c.screen_enhance_disable);
    config_["open_h264_opt_enable"] = c.opt;
    config_["open_h264_screen_share_image_enhance_disable"] = c.screen_enhance_disable;
    VideoCodec codec = H264Codec();
    codec.mode = c.mode;
    ASSERT_EQ(encoder_->InitEncode(&codec, kSettings), VRTC_VIDEO_CODEC_OK);
    const SEncParamExt& params = encoder_->last_encoder_params_for_testing();
    EXPECT_EQ(params.iRCMode, c.rc_mode);
    EXPECT_EQ(params.iUsageType, c.usage);
    EXPECT_EQ(params.sSpatialLayers[0].uiProfileIdc, PRO_MAIN);
    EXPECT_EQ(params.iEntropyCodingModeFlag, 1);
    EXPECT_EQ(params.sSpatialLayers[0].sSliceArgument.uiSliceMode, SM_SINGLE_SLICE);
    EXPECT_EQ(calls_.time_filter, c.time_filter);
    EXPECT_EQ(calls_.quality_opt, c.quality_opt);
    EXPECT_EQ(calls_.screen_enhance, c.screen_enhance);
  }
}

// The expected counts come straight from these cases: 1080p gets 8 threads with 9 cores but 3 with
// 8 cores; 720p gets 2 with 6 cores and 1 with 2 cores; 640x480 gets 1 with 4 cores.
TEST_F(H264EncoderImplTest, ThreadCountFollowsSizeAndCores) {
  struct Case {
    int width, height, cores, threads;
  } cases[] = {{1920, 1080, 9, 8},
               {1920, 1080, 8, 3},
               {1280, 720, 6, 2},
               {1280, 720, 2, 1},
               {640, 480, 4, 1}};
  for (const Case& c : cases) {
    VideoCodec codec = H264Codec(c.width, c.height);
    ASSERT_EQ(encoder_->InitEncode(
                  &codec, VideoEncoder::Settings(VideoEncoder::Capabilities(false), c.cores, 1200)),
              VRTC_VIDEO_CODEC_OK);
    EXPECT_EQ(encoder_->last_encoder_params_for_testing().iMultipleThreadIdc, c.threads)
        << c.width << "x" << c.height << " cores " << c.cores;
  }
}

// QP calls happen only when the rate crosses the minimum. Dropping to 100000 gives IDR raise level
// 3 and P reduction level 1. Staying at or below the minimum (100000 again, then 80000) adds
// nothing. Rising to 100001 resets both levels to 0, and staying above at 300000 adds nothing.
TEST_F(H264EncoderImplTest, IdrSizeAdjustmentFollowsMinimumBitrate) {
  VideoCodec codec = H264Codec();
  ASSERT_EQ(encoder_->InitEncode(&codec, kSettings), VRTC_VIDEO_CODEC_OK);
  EXPECT_TRUE(calls_.qp.empty());  // started above the minimum

  encoder_->SetRates(Rates(100000));  // exactly the minimum
  EXPECT_EQ(calls_.qp, (std::vector<std::string>{"idr 1 3 -1", "p 1 1"}));
  encoder_->SetRates(Rates(100000));
  encoder_->SetRates(Rates(80000));
  EXPECT_EQ(calls_.qp.size(), 2u);
  encoder_->SetRates(Rates(100001));
  EXPECT_EQ(calls_.qp, (std::vector<std::string>{"idr 1 3 -1", "p 1 1", "idr 1 0 -1", "p 1 0"}));
  encoder_->SetRates(Rates(300000));
  EXPECT_EQ(calls_.qp.size(), 4u);

  // With adjustment disabled, even 50000 bps leaves the count at four.
  config_["open_h264_ajust_idr_size_disable"] = "1";
  ASSERT_EQ(encoder_->InitEncode(&codec, kSettings), VRTC_VIDEO_CODEC_OK);
  encoder_->SetRates(Rates(50000));
  EXPECT_EQ(calls_.qp.size(), 4u);
}

// A frame rate below one rejects the whole update, bitrate included: 50000 bps is under the
// minimum, yet no QP call follows.
TEST_F(H264EncoderImplTest, FrameRateBelowOneIsIgnored) {
  VideoCodec codec = H264Codec();
  ASSERT_EQ(encoder_->InitEncode(&codec, kSettings), VRTC_VIDEO_CODEC_OK);
  test::ScopedLogCapture log(rtc::LS_WARNING);
  encoder_->SetRates(Rates(50000, 0.5));
  EXPECT_TRUE(log.Contains("Invalid frame rate: 0.5"));
  EXPECT_TRUE(calls_.qp.empty());  // the rate below the minimum was not applied
}

// Three frames give a key frame followed by two delta frames. The expected timestamps are 0, 3000
// and 6000, and QP stays within H.264's 0 to 51.
TEST_F(H264EncoderImplTest, EncodesKeyFrameWithNalFragments) {
  VideoCodec codec = H264Codec();
  ASSERT_EQ(encoder_->InitEncode(&codec, kSettings), VRTC_VIDEO_CODEC_OK);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(encoder_->Encode(test::MakeFrame(320, 180, i), nullptr), VRTC_VIDEO_CODEC_OK);
  }
  ASSERT_EQ(sink_.images.size(), 3u);
  for (size_t i = 0; i < sink_.images.size(); ++i) {
    const test::RecordedImage& r = sink_.images[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(r.image._frameType,
              i == 0 ? VideoFrameType::kVideoFrameKey : VideoFrameType::kVideoFrameDelta);
    EXPECT_EQ(r.info.codecType, kVideoCodecH264);
    EXPECT_EQ(r.info.codecSpecific.H264.idr_frame, i == 0);
    EXPECT_EQ(r.info.codecSpecific.H264.packetization_mode, H264PacketizationMode::NonInterleaved);
    EXPECT_EQ(r.info.codecSpecific.H264.temporal_idx, kNoTemporalIdx);
    EXPECT_EQ(r.image.Timestamp(), 3000u * i);
    EXPECT_EQ(r.image.SpatialIndex(), 0);
    EXPECT_GE(r.image.qp_, 0);
    EXPECT_LE(r.image.qp_, 51);
    // Every fragment is one NAL unit right after its 4-byte start code, and
    // together with those start codes they cover the whole image.
    size_t covered = 0;
    ASSERT_FALSE(r.fragment_offsets.empty());
    for (size_t f = 0; f < r.fragment_offsets.size(); ++f) {
      const size_t offset = r.fragment_offsets[f];
      ASSERT_GE(offset, 4u);
      EXPECT_EQ(std::vector<uint8_t>(r.bytes.begin() + offset - 4, r.bytes.begin() + offset),
                (std::vector<uint8_t>{0, 0, 0, 1}));
      // Fragments must be contiguous. For example, a first fragment at offset 4 with length 20
      // sets covered to 24, so the next one must start at 28.
      EXPECT_EQ(offset, covered + 4);
      covered = offset + r.fragment_lengths[f];
    }
    EXPECT_EQ(covered, r.bytes.size());
  }
}

// With a zero rate the third frame produces no image. The first frame after the rate returns is a
// key frame, even though the last frame sent was a delta frame.
TEST_F(H264EncoderImplTest, StoppedStreamResumesWithKeyFrame) {
  VideoCodec codec = H264Codec();
  ASSERT_EQ(encoder_->InitEncode(&codec, kSettings), VRTC_VIDEO_CODEC_OK);
  ASSERT_EQ(encoder_->Encode(test::MakeFrame(320, 180, 0), nullptr), VRTC_VIDEO_CODEC_OK);
  ASSERT_EQ(encoder_->Encode(test::MakeFrame(320, 180, 1), nullptr), VRTC_VIDEO_CODEC_OK);
  encoder_->SetRates(Rates(0));
  ASSERT_EQ(encoder_->Encode(test::MakeFrame(320, 180, 2), nullptr), VRTC_VIDEO_CODEC_OK);
  EXPECT_EQ(sink_.images.size(), 2u);
  encoder_->SetRates(Rates(400000));
  ASSERT_EQ(encoder_->Encode(test::MakeFrame(320, 180, 3), nullptr), VRTC_VIDEO_CODEC_OK);
  ASSERT_EQ(sink_.images.size(), 3u);
  EXPECT_EQ(sink_.images[1].image._frameType, VideoFrameType::kVideoFrameDelta);
  EXPECT_EQ(sink_.images[2].image._frameType, VideoFrameType::kVideoFrameKey);
}

TEST_F(H264EncoderImplTest, TemporalLayersMarkBaseLayerSync) {
  VideoCodec codec = H264Codec();
  codec.simulcastStream[0].numberOfTemporalLayers = 3;
  ASSERT_EQ(encoder_->InitEncode(&codec, kSettings), VRTC_VIDEO_CODEC_OK);
  // Three temporal layers still use a single reference frame.
  EXPECT_EQ(encoder_->last_encoder_params_for_testing().iNumRefFrame, 1);
  for (int i = 0; i < 9; ++i) {
    ASSERT_EQ(encoder_->Encode(test::MakeFrame(320, 180, i), nullptr), VRTC_VIDEO_CODEC_OK);
  }
  ASSERT_EQ(sink_.images.size(), 9u);
  std::vector<int> layers;
  std::vector<bool> syncs;
  for (const test::RecordedImage& r : sink_.images) {
    layers.push_back(r.info.codecSpecific.H264.temporal_idx);
    syncs.push_back(r.info.codecSpecific.H264.base_layer_sync);
  }
  // OpenH264's three-layer pattern; the first frame of each higher layer
  // after a base-layer frame is a switch point, a repeat is not.
  EXPECT_EQ(layers, (std::vector<int>{0, 2, 1, 2, 0, 2, 1, 2, 0}));
  EXPECT_EQ(syncs, (std::vector<bool>{false, true, true, false, false, true, true, false, false}));
}

// Encode returns UNINITIALIZED both before InitEncode and when no callback is registered; the
// second case also logs a warning.
TEST_F(H264EncoderImplTest, RefusesUnusableFramesAndCalls) {
  test::ScopedLogCapture log(rtc::LS_WARNING);
  H264EncoderImpl uninitialised;
  uninitialised.RegisterEncodeCompleteCallback(&sink_);
  EXPECT_EQ(uninitialised.Encode(test::MakeFrame(320, 180, 0), nullptr),
            VRTC_VIDEO_CODEC_UNINITIALIZED);

  H264EncoderImpl no_callback;
  VideoCodec codec = H264Codec();
  ASSERT_EQ(no_callback.InitEncode(&codec, kSettings), VRTC_VIDEO_CODEC_OK);
  EXPECT_EQ(no_callback.Encode(test::MakeFrame(320, 180, 0), nullptr),
            VRTC_VIDEO_CODEC_UNINITIALIZED);
  EXPECT_TRUE(log.Contains("has not been set with RegisterEncodeCompleteCallback()"));

  // A frame of another size would be read past its planes by the library.
  ASSERT_EQ(encoder_->InitEncode(&codec, kSettings), VRTC_VIDEO_CODEC_OK);
  EXPECT_EQ(encoder_->Encode(test::MakeFrame(640, 360, 0), nullptr),
            VRTC_VIDEO_CODEC_ERR_PARAMETER);
  EXPECT_TRUE(log.Contains("does not match the configured 320x180"));
  EXPECT_TRUE(sink_.images.empty());
}

// GetEncoderInfo is called without InitEncode, so these values do not depend on the codec
// settings.
TEST_F(H264EncoderImplTest, EncoderInfo) {
  const VideoEncoder::EncoderInfo info = encoder_->GetEncoderInfo();
  EXPECT_EQ(info.implementation_name, "OpenH264");
  ASSERT_TRUE(info.scaling_settings.thresholds);
  EXPECT_EQ(info.scaling_settings.thresholds->low, 24);
  EXPECT_EQ(info.scaling_settings.thresholds->high, 37);
  EXPECT_EQ(info.scaling_settings.min_pixels_per_frame, 14400);
  EXPECT_FALSE(info.is_hardware_accelerated);
  EXPECT_TRUE(info.supports_simulcast);
  EXPECT_TRUE(encoder_->isSupportVQC());
}

}  // namespace
}  // namespace vrtc

namespace vrtc {
namespace {

// Worked numbers: at x=7 the horizontal window holds 60,60,60,180,180 (sum 540) and the five
// identical rows give 2700, so blurred = 2712/25 = 108 and the output is 60 + (60-108)/2 = 36. At
// x=8 the window sum is 660, blurred is 132 and the output is 204. At x=0 and x=15 the clamped
// windows are flat, so the value stays the same.
TEST(OpenH264ExtensionsTest, SharpenLeavesFlatAreasAndSteepensEdges) {
  constexpr int kWidth = 16, kHeight = 8;
  std::vector<uint8_t> luma(kWidth * kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) luma[y * kWidth + x] = x < kWidth / 2 ? 60 : 180;
  }
  std::vector<uint8_t> out(luma.size());
  SharpenLuma5x5(luma.data(), kWidth, kWidth, kHeight, out.data(), kWidth);
  for (int y = 0; y < kHeight; ++y) {
    EXPECT_EQ(out[y * kWidth + 0], 60);  // flat: unchanged
    EXPECT_EQ(out[y * kWidth + 15], 180);
    EXPECT_LT(out[y * kWidth + 7], 60);   // dark side of the edge darker
    EXPECT_GT(out[y * kWidth + 8], 180);  // bright side brighter
  }
}

TEST(OpenH264ExtensionsTest, StockSharpensOnlyWithScreenEnhancement) {
  struct Case {
    absl::optional<int> screen_enhance;
    bool sharpened;
  } cases[] = {{absl::nullopt, false}, {0, false}, {1, true}};
  rtc::scoped_refptr<I420Buffer> picture = test::MakePicture(64, 32, 3);
  for (const Case& c : cases) {
    // A new extensions object for each case, so the sharpening state from one case never carries
    // into the next.
    std::unique_ptr<OpenH264Extensions> extensions = CreateStockOpenH264Extensions();
    extensions->SetQualitySwitches(0, 1, c.screen_enhance);
    int stride = 0;
    const uint8_t* y =
        extensions->PrepareLuma(picture->DataY(), picture->StrideY(), 64, 32, &stride);
    // Sharpening returns a private copy with a stride equal to the width (64); without it, the
    // input pointer and stride come back unchanged.
    EXPECT_EQ(y != picture->DataY(), c.sharpened);
    if (c.sharpened) {
      std::vector<uint8_t> expected(64 * 32);
      SharpenLuma5x5(picture->DataY(), picture->StrideY(), 64, 32, expected.data(), 64);
      EXPECT_EQ(stride, 64);
      EXPECT_EQ(std::vector<uint8_t>(y, y + 64 * 32), expected);
    } else {
      EXPECT_EQ(stride, picture->StrideY());
    }
  }
}

}  // namespace
}  // namespace vrtc
