// The fallback wrappers over recording test codecs: no real hardware codec
// runs here, and the wrappers' contract is about which codec gets which
// call, so the test codecs record calls and answer with set status codes.
#include <memory>
#include <string>
#include <vector>

#include "api/video/i420_buffer.h"
#include "api/video_codecs/internal/forced_fallback_parameters.h"
#include "api/video_codecs/video_decoder_software_fallback_wrapper.h"
#include "api/video_codecs/video_encoder_software_fallback_wrapper.h"
#include "gtest/gtest.h"
#include "system_wrappers/include/field_trial.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

// Kept outside the decoder it describes: the wrapper owns the decoders, so the fixture holds the
// records and reads them after calls made through the wrapper.
struct DecoderRecord {
  int init_calls = 0;
  int decode_calls = 0;
  int release_calls = 0;
  DecodedImageCallback* callback = nullptr;
  std::vector<uint32_t> decoded_timestamps;
};

// A decoder double that counts each call into its record and answers InitDecode and Decode with
// whatever status the test last put into init_status or decode_status.
class RecordingDecoder : public VideoDecoder {
 public:
  RecordingDecoder(const char* name, DecoderRecord* record) : name_(name), record_(record) {}
  int32_t init_status = VRTC_VIDEO_CODEC_OK;
  int32_t decode_status = VRTC_VIDEO_CODEC_OK;

  int32_t InitDecode(const VideoCodec*, int32_t) override {
    record_->init_calls++;
    return init_status;
  }
  int32_t Decode(const EncodedImage& image, bool, int64_t) override {
    record_->decode_calls++;
    // The timestamps show which images reached this decoder and in what order, e.g. {42, 43} after
    // a switch in the middle of a stream.
    record_->decoded_timestamps.push_back(image.Timestamp());
    return decode_status;
  }
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override {
    record_->callback = callback;
    return VRTC_VIDEO_CODEC_OK;
  }
  int32_t Release() override {
    record_->release_calls++;
    return VRTC_VIDEO_CODEC_OK;
  }
  // The name is how the tests tell the two decoders apart through the wrapper's
  // ImplementationName.
  const char* ImplementationName() const override { return name_; }

 private:
  const char* name_;
  DecoderRecord* record_;
};

class NullDecodedCallback : public DecodedImageCallback {
 public:
  int32_t Decoded(VideoFrame&) override { return 0; }
};

class DecoderFallbackTest : public ::testing::Test {
 protected:
  // Field trials are cleared before the wrapper is built and again in TearDown, so a test that
  // enables the forced-fallback trial cannot leak it into the next one.
  void SetUp() override {
    ReplaceFieldTrials("");
    auto sw = std::make_unique<RecordingDecoder>("libsw", &sw_record_);
    auto hw = std::make_unique<RecordingDecoder>("mediacodec", &hw_record_);
    // Raw pointers are taken before the move so the tests can still change the statuses of
    // decoders the wrapper now owns.
    sw_ = sw.get();
    hw_ = hw.get();
    // The software decoder goes first and the primary second; while nothing fails,
    // ImplementationName reports mediacodec, the second one.
    wrapper_ = CreateVideoDecoderSoftwareFallbackWrapper(std::move(sw), std::move(hw));
  }
  void TearDown() override { ReplaceFieldTrials(""); }

  // Only the timestamp is set; it is what the records use to identify each image.
  EncodedImage Image(uint32_t timestamp) {
    EncodedImage image;
    image.SetTimestamp(timestamp);
    return image;
  }

  DecoderRecord sw_record_, hw_record_;
  RecordingDecoder* sw_;
  RecordingDecoder* hw_;
  std::unique_ptr<VideoDecoder> wrapper_;
  VideoCodec codec_;
  NullDecodedCallback callback_;
};

// Decoding is refused outside an InitDecode/Release pair, and a primary that initialises leaves
// the software decoder untouched.
TEST_F(DecoderFallbackTest, DecodeBeforeInitAndAfterReleaseIsUninitialized) {
  EXPECT_EQ(wrapper_->Decode(Image(1), false, 0), VRTC_VIDEO_CODEC_UNINITIALIZED);
  ASSERT_EQ(wrapper_->InitDecode(&codec_, 2), VRTC_VIDEO_CODEC_OK);
  EXPECT_EQ(wrapper_->Decode(Image(2), false, 0), VRTC_VIDEO_CODEC_OK);
  EXPECT_EQ(hw_record_.decode_calls, 1);
  EXPECT_STREQ(wrapper_->ImplementationName(), "mediacodec");
  EXPECT_EQ(wrapper_->Release(), VRTC_VIDEO_CODEC_OK);
  EXPECT_EQ(hw_record_.release_calls, 1);
  EXPECT_EQ(wrapper_->Decode(Image(3), false, 0), VRTC_VIDEO_CODEC_UNINITIALIZED);
  EXPECT_EQ(sw_record_.init_calls, 0);
}

TEST_F(DecoderFallbackTest, InitFailureFallsBackAndNamesBoth) {
  hw_->init_status = VRTC_VIDEO_CODEC_ERROR;
  // The callback is registered before InitDecode so the test can see the wrapper hand it on to the
  // software decoder when the fallback happens.
  wrapper_->RegisterDecodeCompleteCallback(&callback_);
  test::ScopedLogCapture log(rtc::LS_INFO);
  EXPECT_EQ(wrapper_->InitDecode(&codec_, 2), VRTC_VIDEO_CODEC_OK);
  EXPECT_TRUE(log.Contains("Decoder falling back to software decoding.", rtc::LS_WARNING));
  // After the fallback the name joins both, software first, so the primary that was replaced still
  // shows.
  EXPECT_STREQ(wrapper_->ImplementationName(), "libsw (fallback from: mediacodec)");
  EXPECT_EQ(sw_record_.callback, &callback_);
  EXPECT_EQ(hw_record_.release_calls, 0);  // never initialised, so not released
  EXPECT_EQ(wrapper_->Decode(Image(7), false, 0), VRTC_VIDEO_CODEC_OK);
  EXPECT_EQ(sw_record_.decoded_timestamps, std::vector<uint32_t>{7});
  EXPECT_EQ(wrapper_->Release(), VRTC_VIDEO_CODEC_OK);
  EXPECT_TRUE(log.Contains("Releasing software fallback decoder."));
  EXPECT_EQ(sw_record_.release_calls, 1);

  // Both failing: the primary's status is the answer.
  hw_->init_status = -3;
  sw_->init_status = VRTC_VIDEO_CODEC_ERROR;
  // With both inits failing the wrapper returns the primary's -3, not the software ERROR, and
  // stays uninitialised, so the next Decode is refused.
  EXPECT_EQ(wrapper_->InitDecode(&codec_, 2), -3);
  EXPECT_TRUE(log.Contains("Failed to initialize software-decoder fallback.", rtc::LS_ERROR));
  EXPECT_EQ(wrapper_->Decode(Image(8), false, 0), VRTC_VIDEO_CODEC_UNINITIALIZED);
}

// A FALLBACK_SOFTWARE answer from the primary's Decode makes the wrapper release the primary,
// initialise the software decoder, pass on the callback and decode the very same image there,
// returning OK to the caller.
TEST_F(DecoderFallbackTest, FallbackRequestWhileDecodingDecodesTheSameImageInSoftware) {
  ASSERT_EQ(wrapper_->InitDecode(&codec_, 2), VRTC_VIDEO_CODEC_OK);
  wrapper_->RegisterDecodeCompleteCallback(&callback_);
  EXPECT_EQ(hw_record_.callback, &callback_);
  hw_->decode_status = VRTC_VIDEO_CODEC_FALLBACK_SOFTWARE;
  EXPECT_EQ(wrapper_->Decode(Image(42), false, 0), VRTC_VIDEO_CODEC_OK);
  EXPECT_EQ(hw_record_.release_calls, 1);
  EXPECT_EQ(sw_record_.decoded_timestamps, std::vector<uint32_t>{42});
  EXPECT_EQ(sw_record_.callback, &callback_);
  // It stays on the software decoder.
  EXPECT_EQ(wrapper_->Decode(Image(43), false, 0), VRTC_VIDEO_CODEC_OK);
  // The primary's count stays at 1: after the switch the wrapper sends it no further image.
  EXPECT_EQ(hw_record_.decode_calls, 1);
  EXPECT_EQ(sw_record_.decoded_timestamps, (std::vector<uint32_t>{42, 43}));
}

// If the software decoder cannot be initialised, the primary's request is returned to the caller
// unchanged and the wrapper stays on the primary, which answers the next image with -5.
TEST_F(DecoderFallbackTest, FallbackRequestWithFailingSoftwareDecoderReturnsTheRequest) {
  ASSERT_EQ(wrapper_->InitDecode(&codec_, 2), VRTC_VIDEO_CODEC_OK);
  hw_->decode_status = VRTC_VIDEO_CODEC_FALLBACK_SOFTWARE;
  sw_->init_status = VRTC_VIDEO_CODEC_ERROR;
  EXPECT_EQ(wrapper_->Decode(Image(1), false, 0), VRTC_VIDEO_CODEC_FALLBACK_SOFTWARE);
  EXPECT_EQ(sw_record_.decode_calls, 0);
  hw_->decode_status = -5;
  EXPECT_EQ(wrapper_->Decode(Image(2), false, 0), -5);
}

// With the forced-fallback trial on, InitDecode goes straight to the software decoder; when that
// fails, a plain ERROR is returned rather than its own MEMORY code, and the primary is still not
// tried.
TEST_F(DecoderFallbackTest, ForcedTrialNeverInitialisesThePrimary) {
  ReplaceFieldTrials("VRTC-Video-ForcedSwDecoderFallback/Enabled/");
  test::ScopedLogCapture log(rtc::LS_INFO);
  EXPECT_EQ(wrapper_->InitDecode(&codec_, 2), VRTC_VIDEO_CODEC_OK);
  EXPECT_TRUE(log.Contains("Forced software decoder fallback enabled."));
  EXPECT_EQ(hw_record_.init_calls, 0);
  EXPECT_EQ(sw_record_.init_calls, 1);
  wrapper_->Release();
  sw_->init_status = VRTC_VIDEO_CODEC_MEMORY;
  EXPECT_EQ(wrapper_->InitDecode(&codec_, 2), VRTC_VIDEO_CODEC_ERROR);
  EXPECT_EQ(hw_record_.init_calls, 0);
}

// Records for the encoder doubles; rates is optional so a test can tell rates never set from rates
// set, and last_init_width shows which codec settings a newly initialised encoder was given.
struct EncoderRecord {
  int init_calls = 0;
  int encode_calls = 0;
  int release_calls = 0;
  EncodedImageCallback* callback = nullptr;
  absl::optional<VideoEncoder::RateControlParameters> rates;
  std::vector<uint32_t> encoded_timestamps;
  int last_init_width = 0;
};

// An encoder double like RecordingDecoder, plus a public info that GetEncoderInfo returns as it
// stands, so each test chooses the encoders' names and scaling settings.
class RecordingWrappedEncoder : public VideoEncoder {
 public:
  explicit RecordingWrappedEncoder(EncoderRecord* record) : record_(record) {}
  int32_t init_status = VRTC_VIDEO_CODEC_OK;
  int32_t encode_status = VRTC_VIDEO_CODEC_OK;
  EncoderInfo info;

  int InitEncode(const VideoCodec* codec, const Settings&) override {
    record_->init_calls++;
    record_->last_init_width = codec->width;
    return init_status;
  }
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override {
    record_->callback = callback;
    return VRTC_VIDEO_CODEC_OK;
  }
  int32_t Release() override {
    record_->release_calls++;
    return VRTC_VIDEO_CODEC_OK;
  }
  int32_t Encode(const VideoFrame& frame, const std::vector<VideoFrameType>*) override {
    record_->encode_calls++;
    record_->encoded_timestamps.push_back(frame.timestamp());
    return encode_status;
  }
  void SetRates(const RateControlParameters& parameters) override { record_->rates = parameters; }
  EncoderInfo GetEncoderInfo() const override { return info; }

 private:
  EncoderRecord* record_;
};

class NullEncodedCallback : public EncodedImageCallback {
 public:
  Result OnEncodedImage(const EncodedImage&, const CodecSpecificInfo*,
                        const RTPFragmentationHeader*) override {
    return Result(Result::OK);
  }
};

class EncoderFallbackTest : public ::testing::Test {
 protected:
  // SetUp does not build the wrapper: the wrapper reads the field trials when it is created, so
  // each test sets its trial first and then calls MakeWrapper.
  void SetUp() override { ReplaceFieldTrials(""); }
  void TearDown() override { ReplaceFieldTrials(""); }

  // Can be called again to replace the wrapper, as the scaling test does after clearing the trial;
  // the records are fixture members and are not reset by it.
  void MakeWrapper() {
    auto sw = std::make_unique<RecordingWrappedEncoder>(&sw_record_);
    auto hw = std::make_unique<RecordingWrappedEncoder>(&hw_record_);
    sw_ = sw.get();
    hw_ = hw.get();
    // Distinct names let GetEncoderInfo show which encoder is active.
    hw_->info.implementation_name = "hw";
    sw_->info.implementation_name = "sw";
    wrapper_ = CreateVideoEncoderSoftwareFallbackWrapper(std::move(sw), std::move(hw));
  }

  // Builds a one-stream codec; the VP8 area is only touched for VP8 because VP8() is a fatal check
  // for any other codecType, and one temporal layer is set because more layers keep the forced
  // fallback off.
  VideoCodec Codec(VideoCodecType type, int width, int height) {
    VideoCodec codec;
    codec.codecType = type;
    codec.width = width;
    codec.height = height;
    codec.numberOfSimulcastStreams = 1;
    if (type == kVideoCodecVP8) codec.VP8()->numberOfTemporalLayers = 1;
    return codec;
  }

  // A small blank frame; only the RTP timestamp matters, as the records keep it to show which
  // encoder got each frame.
  VideoFrame Frame(uint32_t rtp_timestamp) {
    return VideoFrame::Builder()
        .set_video_frame_buffer(I420Buffer::Create(16, 16))
        .set_timestamp_rtp(rtp_timestamp)
        .Build();
  }

  const VideoEncoder::Settings settings_{VideoEncoder::Capabilities(false), 1, 1200};
  EncoderRecord sw_record_, hw_record_;
  RecordingWrappedEncoder* sw_ = nullptr;
  RecordingWrappedEncoder* hw_ = nullptr;
  std::unique_ptr<VideoEncoder> wrapper_;
  NullEncodedCallback callback_;
};

// Before InitEncode the request is returned unchanged because there are no settings yet; after it,
// the wrapper initialises the software encoder with the stored codec (width 640), registers the
// stored callback, replays the last rates, releases the primary and encodes the same frame 3 in
// software.
TEST_F(EncoderFallbackTest, FallbackRequestWhileEncodingHandsOverSettingsRatesAndCallback) {
  MakeWrapper();
  // Before InitEncode there are no settings to fall back with.
  hw_->encode_status = VRTC_VIDEO_CODEC_FALLBACK_SOFTWARE;
  EXPECT_EQ(wrapper_->Encode(Frame(1), nullptr), VRTC_VIDEO_CODEC_FALLBACK_SOFTWARE);
  EXPECT_EQ(sw_record_.init_calls, 0);

  hw_->encode_status = VRTC_VIDEO_CODEC_OK;
  VideoCodec codec = Codec(kVideoCodecH264, 640, 480);
  ASSERT_EQ(wrapper_->InitEncode(&codec, settings_), VRTC_VIDEO_CODEC_OK);
  wrapper_->RegisterEncodeCompleteCallback(&callback_);
  VideoBitrateAllocation allocation;
  allocation.SetBitrate(0, 0, 500000);
  const VideoEncoder::RateControlParameters rates(allocation, 30.0);
  wrapper_->SetRates(rates);
  EXPECT_EQ(wrapper_->Encode(Frame(2), nullptr), VRTC_VIDEO_CODEC_OK);
  // The primary's info is reported while it is the active encoder.
  EXPECT_EQ(wrapper_->GetEncoderInfo().implementation_name, "hw");

  hw_->encode_status = VRTC_VIDEO_CODEC_FALLBACK_SOFTWARE;
  EXPECT_EQ(wrapper_->Encode(Frame(3), nullptr), VRTC_VIDEO_CODEC_OK);
  EXPECT_EQ(sw_record_.init_calls, 1);
  EXPECT_EQ(sw_record_.last_init_width, 640);
  EXPECT_EQ(sw_record_.callback, &callback_);
  ASSERT_TRUE(sw_record_.rates.has_value());
  EXPECT_EQ(*sw_record_.rates, rates);
  EXPECT_EQ(hw_record_.release_calls, 1);
  EXPECT_EQ(sw_record_.encoded_timestamps, std::vector<uint32_t>{3});
  EXPECT_EQ(wrapper_->GetEncoderInfo().implementation_name, "sw");

  // Later calls go to the software encoder alone.
  wrapper_->SetRates(rates);
  EXPECT_EQ(wrapper_->Encode(Frame(4), nullptr), VRTC_VIDEO_CODEC_OK);
  EXPECT_EQ(hw_record_.encode_calls, 3);  // frames 1 to 3
  // Release reaches the software encoder, which had not been released before in this test.
  EXPECT_EQ(wrapper_->Release(), VRTC_VIDEO_CODEC_OK);
  EXPECT_EQ(sw_record_.release_calls, 1);
}

// An InitEncode failure on the primary initialises the software encoder instead and hands it the
// callback registered beforehand; the fallback lasts only until an InitEncode on which the primary
// succeeds, and that call releases the software encoder.
TEST_F(EncoderFallbackTest, InitFailureFallsBackUntilThePrimaryInitialisesAgain) {
  MakeWrapper();
  wrapper_->RegisterEncodeCompleteCallback(&callback_);
  VideoCodec codec = Codec(kVideoCodecH264, 1280, 720);
  hw_->init_status = VRTC_VIDEO_CODEC_ERROR;
  test::ScopedLogCapture log(rtc::LS_INFO);
  EXPECT_EQ(wrapper_->InitEncode(&codec, settings_), VRTC_VIDEO_CODEC_OK);
  EXPECT_TRUE(log.Contains("Encoder falling back to software encoding.", rtc::LS_WARNING));
  EXPECT_EQ(sw_record_.callback, &callback_);
  EXPECT_FALSE(sw_record_.rates.has_value());  // InitEncode emptied the stored rates
  EXPECT_EQ(wrapper_->Encode(Frame(1), nullptr), VRTC_VIDEO_CODEC_OK);
  EXPECT_EQ(sw_record_.encode_calls, 1);

  hw_->init_status = VRTC_VIDEO_CODEC_OK;
  EXPECT_EQ(wrapper_->InitEncode(&codec, settings_), VRTC_VIDEO_CODEC_OK);
  EXPECT_TRUE(log.Contains("InitEncode OK, no longer using the software fallback encoder."));
  EXPECT_EQ(sw_record_.release_calls, 1);
  EXPECT_EQ(wrapper_->Encode(Frame(2), nullptr), VRTC_VIDEO_CODEC_OK);
  // Frame 2 goes to the primary again, its first encode in this test.
  EXPECT_EQ(hw_record_.encode_calls, 1);

  // Both failing: the primary's status, and the software encoder released.
  hw_->init_status = -3;
  sw_->init_status = VRTC_VIDEO_CODEC_ERROR;
  // The primary's -3 is returned although the software encoder failed too, and the software
  // encoder is released a second time.
  EXPECT_EQ(wrapper_->InitEncode(&codec, settings_), -3);
  EXPECT_TRUE(log.Contains("Failed to initialize software-encoder fallback.", rtc::LS_ERROR));
  EXPECT_EQ(sw_record_.release_calls, 2);
}

// With the trial on and the default limits 57600 to 76800, a VP8 stream of 320x240 = 76800 pixels
// falls within them, so the primary is not even initialised; 640x480 = 307200 exceeds the maximum
// and the primary takes over.
TEST_F(EncoderFallbackTest, ForcedVp8FallbackBySize) {
  ReplaceFieldTrials("VRTC-VP8-Forced-Fallback-Encoder-v2/Enabled/");
  test::ScopedLogCapture log(rtc::LS_INFO);
  MakeWrapper();
  // The store keeps only on/off, so the limits stay at their defaults.
  EXPECT_TRUE(log.Contains("Invalid number of forced fallback parameters provided."));

  VideoCodec small = Codec(kVideoCodecVP8, 320, 240);
  ASSERT_EQ(wrapper_->InitEncode(&small, settings_), VRTC_VIDEO_CODEC_OK);
  EXPECT_TRUE(log.Contains("Request forced SW encoder fallback: 320x240"));
  EXPECT_EQ(hw_record_.init_calls, 0);
  EXPECT_EQ(wrapper_->Encode(Frame(1), nullptr), VRTC_VIDEO_CODEC_OK);
  EXPECT_EQ(sw_record_.encode_calls, 1);

  // Still small: the software encoder is re-initialised directly.
  ASSERT_EQ(wrapper_->InitEncode(&small, settings_), VRTC_VIDEO_CODEC_OK);
  EXPECT_EQ(sw_record_.init_calls, 2);
  EXPECT_EQ(hw_record_.init_calls, 0);

  VideoCodec large = Codec(kVideoCodecVP8, 640, 480);
  ASSERT_EQ(wrapper_->InitEncode(&large, settings_), VRTC_VIDEO_CODEC_OK);
  EXPECT_TRUE(log.Contains("Stop forced SW encoder fallback, max pixels exceeded."));
  EXPECT_EQ(hw_record_.init_calls, 1);
  EXPECT_EQ(wrapper_->Encode(Frame(2), nullptr), VRTC_VIDEO_CODEC_OK);
  EXPECT_EQ(hw_record_.encode_calls, 1);

  // Unsuitable settings switch the forced fallback off for good.
  VideoCodec h264 = Codec(kVideoCodecH264, 320, 240);
  // An H264 codec makes the wrapper drop the forced fallback, so the small VP8 codec after it goes
  // to the primary: its init count of 3 is large, h264 and small, and the software count stays at
  // 2.
  ASSERT_EQ(wrapper_->InitEncode(&h264, settings_), VRTC_VIDEO_CODEC_OK);
  EXPECT_TRUE(log.Contains("Disable forced_fallback_possible_ due to settings."));
  ASSERT_EQ(wrapper_->InitEncode(&small, settings_), VRTC_VIDEO_CODEC_OK);
  EXPECT_EQ(hw_record_.init_calls, 3);
  EXPECT_EQ(sw_record_.init_calls, 2);
}

// Two temporal layers are enough to keep the forced fallback away from an otherwise small VP8
// stream.
TEST_F(EncoderFallbackTest, ForcedFallbackOffForLayeredVp8) {
  ReplaceFieldTrials("VRTC-VP8-Forced-Fallback-Encoder-v2/Enabled/");
  MakeWrapper();
  VideoCodec two_layers = Codec(kVideoCodecVP8, 320, 240);
  two_layers.VP8()->numberOfTemporalLayers = 2;
  ASSERT_EQ(wrapper_->InitEncode(&two_layers, settings_), VRTC_VIDEO_CODEC_OK);
  EXPECT_EQ(hw_record_.init_calls, 1);
  EXPECT_EQ(sw_record_.init_calls, 0);
}

// Under the forced fallback the reported scaling settings are the software encoder's thresholds
// with min_pixels_per_frame 57600, the same value as the default min_pixels in the parameter table
// below, not the primary's 1000.
TEST_F(EncoderFallbackTest, ScalingSettingsUnderForcedFallback) {
  ReplaceFieldTrials("VRTC-VP8-Forced-Fallback-Encoder-v2/Enabled/");
  MakeWrapper();
  sw_->info.scaling_settings = VideoEncoder::ScalingSettings(29, 95);
  hw_->info.scaling_settings = VideoEncoder::ScalingSettings(10, 20, 1000);
  VideoCodec small = Codec(kVideoCodecVP8, 320, 180);
  ASSERT_EQ(wrapper_->InitEncode(&small, settings_), VRTC_VIDEO_CODEC_OK);
  VideoEncoder::EncoderInfo info = wrapper_->GetEncoderInfo();
  EXPECT_EQ(info.implementation_name, "sw");
  ASSERT_TRUE(info.scaling_settings.thresholds);
  EXPECT_EQ(info.scaling_settings.thresholds->low, 29);
  EXPECT_EQ(info.scaling_settings.thresholds->high, 95);
  EXPECT_EQ(info.scaling_settings.min_pixels_per_frame, 57600);

  // With no software thresholds the thresholds are absent and the minimum reported is 14400
  // instead of 57600.
  sw_->info.scaling_settings = VideoEncoder::ScalingSettings();
  info = wrapper_->GetEncoderInfo();
  EXPECT_FALSE(info.scaling_settings.thresholds);
  EXPECT_EQ(info.scaling_settings.min_pixels_per_frame, 14400);

  // Without the trial the primary's scaling settings pass through.
  ReplaceFieldTrials("");
  // A wrapper built without the trial and asked before any InitEncode reports the primary's
  // scaling settings unchanged.
  MakeWrapper();
  hw_->info.scaling_settings = VideoEncoder::ScalingSettings(10, 20, 1000);
  info = wrapper_->GetEncoderInfo();
  ASSERT_TRUE(info.scaling_settings.thresholds);
  EXPECT_EQ(info.scaling_settings.min_pixels_per_frame, 1000);
}

// Each row is a trial group string, the encoder's own minimum pixel count, the min and max the
// parser should leave, and the warning expected, if any.
TEST(ForcedFallbackParametersTest, ReadsLimitsOrKeepsDefaults) {
  struct Case {
    const char* group;
    int encoder_min_pixels;
    int min_pixels;
    int max_pixels;
    const char* warning;
  };
  // One or two values are too few; of three-value groups, a min of 0, a min above the max or a
  // third value of 0 is refused, and with max_pixels 200 an encoder minimum of 201 is accepted
  // while 202 is refused; every refusal leaves the defaults 57600 and 76800.
  const Case cases[] = {
      {"", 0, 57600, 76800, nullptr},
      {"Enabled", 0, 57600, 76800, "Invalid number of forced fallback parameters provided."},
      {"Enabled-1,76800", 0, 57600, 76800, "Invalid number of forced fallback parameters provided."},
      {"Enabled-1,76800,1000", 0, 1, 76800, nullptr},
      {"Enabled-100,200,1", 201, 100, 200, nullptr},
      {"Enabled-0,76800,1000", 0, 57600, 76800, "Invalid forced fallback parameter value provided."},
      {"Enabled-300,200,1000", 0, 57600, 76800, "Invalid forced fallback parameter value provided."},
      {"Enabled-100,200,0", 0, 57600, 76800, "Invalid forced fallback parameter value provided."},
      {"Enabled-100,200,1", 202, 57600, 76800, "Invalid forced fallback parameter value provided."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    test::ScopedLogCapture log(rtc::LS_INFO);
    // A fresh default per row, so a refused row shows the defaults untouched rather than the
    // previous row's values.
    ForcedFallbackPixels pixels;
    ParseForcedFallbackParameters(c.group, c.encoder_min_pixels, &pixels);
    EXPECT_EQ(pixels.min_pixels, c.min_pixels);
    EXPECT_EQ(pixels.max_pixels, c.max_pixels);
    if (c.warning != nullptr) {
      EXPECT_TRUE(log.Contains(c.warning, rtc::LS_WARNING));
    } else {
      // Valid and empty groups must log no warning at all.
      EXPECT_TRUE(log.texts(rtc::LS_WARNING).empty());
    }
  }
}

}  // namespace
}  // namespace vrtc
