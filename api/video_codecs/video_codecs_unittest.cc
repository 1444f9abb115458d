/*
 * Exercises the value types and base-class defaults of the video codec API, from codec names and
 * text forms through encoder config queries and VideoCodec's per-codec areas to the VP8 frame
 * config and temporal-layer forwarding. Each test builds its own objects; the small doubles
 * defined here only record what the code under test hands them, either in their own fields or in a
 * shared string log. The two death tests set the fatal pause to zero before expecting a check to
 * end the process.
 */
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/video/i420_buffer.h"
#include "api/video_codecs/sdp_video_format.h"
#include "api/video_codecs/video_codec.h"
#include "api/video_codecs/video_decoder.h"
#include "api/video_codecs/video_encoder.h"
#include "api/video_codecs/video_encoder_config.h"
#include "api/video_codecs/vp8_frame_config.h"
#include "api/video_codecs/vp8_temporal_layers.h"
#include "gtest/gtest.h"
#include "rtc_base/checks.h"
#include "rtc_base/ref_counted_object.h"

namespace vrtc {
namespace {

// Name parsing ignores case, so vp9 and h265 work, and unknown or empty names give generic; in the
// other direction, values without a name of their own, such as 3, 6 and 99, print Generic.
TEST(VideoCodecTypeTest, NamesBothWays) {
  const struct {
    const char* name;
    VideoCodecType type;
  } from_name[] = {{"VP8", kVideoCodecVP8},       {"vp9", kVideoCodecVP9},
                   {"H264", kVideoCodecH264},     {"h265", kVideoCodecH265},
                   {"Multiplex", kVideoCodecMultiplex}, {"AV1", kVideoCodecGeneric},
                   {"", kVideoCodecGeneric}};
  for (const auto& c : from_name) EXPECT_EQ(CodecTypeFromName(c.name), c.type) << c.name;

  const struct {
    int type;
    const char* name;
  } to_name[] = {{0, "Generic"}, {1, "VP8"}, {2, "VP9"},     {3, "Generic"},
                 {4, "H264"},    {5, "H265"}, {6, "Generic"}, {99, "Generic"}};
  for (const auto& c : to_name) {
    EXPECT_STREQ(CodecTypeToName(static_cast<VideoCodecType>(c.type)), c.name) << c.type;
  }
}

// Parameters print in key order rather than the order given, with is_screencast after them; the
// flag also takes part in equality and survives copy, move and assignment.
TEST(SdpVideoFormatTest, TextAndEqualityIncludeTheScreencastFlag) {
  SdpVideoFormat vp8("VP8");
  EXPECT_EQ(vp8.ToString(), "Codec name: VP8, parameters: { is_screencast=0 }");
  SdpVideoFormat h264("H264", {{"profile-level-id", "42e01f"}, {"packetization-mode", "1"}});
  h264.is_screencast = true;
  EXPECT_EQ(h264.ToString(),
            "Codec name: H264, parameters: { packetization-mode=1 profile-level-id=42e01f "
            "is_screencast=1 }");

  SdpVideoFormat screen = vp8;
  EXPECT_EQ(screen, vp8);
  screen.is_screencast = true;
  EXPECT_NE(screen, vp8);
  // Copies and moves carry the flag along.
  SdpVideoFormat copy(screen);
  EXPECT_TRUE(copy.is_screencast);
  SdpVideoFormat moved(std::move(copy));
  EXPECT_TRUE(moved.is_screencast);
  SdpVideoFormat assigned("H265");
  assigned = moved;
  EXPECT_EQ(assigned, screen);
}

// A default stream prints -1 for its unset limits and leaves out scale_down_to, which appears as
// WxH once set; doubles print without trailing zeros, as 0.5 and 1.
TEST(VideoStreamTest, TextForms) {
  VideoStream stream;
  EXPECT_EQ(stream.ToString(),
            "{width: 0, height: 0, max_framerate: -1, min_bitrate_bps:-1, "
            "target_bitrate_bps:-1, max_bitrate_bps:-1, max_qp: -1, num_temporal_layers: 0, "
            "bitrate_priority: 0, active: 1, scale_down_by: -1}");
  stream.width = 1280;
  stream.height = 720;
  stream.max_framerate = 30;
  stream.min_bitrate_bps = 30000;
  stream.target_bitrate_bps = 1200000;
  stream.max_bitrate_bps = 2500000;
  stream.max_qp = 56;
  stream.num_temporal_layers = 3;
  stream.bitrate_priority = 0.5;
  stream.active = false;
  stream.scale_resolution_down_by = 1.0;
  stream.scale_down_to = VideoStream::Resolution{640, 360};
  EXPECT_EQ(stream.ToString(),
            "{width: 1280, height: 720, max_framerate: 30, min_bitrate_bps:30000, "
            "target_bitrate_bps:1200000, max_bitrate_bps:2500000, max_qp: 56, "
            "num_temporal_layers: 3, bitrate_priority: 0.5, active: 0, scale_down_by: 1, "
            "scale_down_to: 640x360}");
}

// A fresh config has no layers, so both queries are false; a layer's scale_resolution_down_by of
// 0.5 does not count for HasScaleDownBy while 1.0 does, and one layer with scale_down_to is enough
// for HasScaleDownTo.
TEST(VideoEncoderConfigTest, DefaultsAndScaleQueries) {
  VideoEncoderConfig config;
  EXPECT_EQ(config.video_format.name, "Unset");
  EXPECT_TRUE(config.video_format.parameters.empty());
  EXPECT_DOUBLE_EQ(config.bitrate_priority, 1.0);
  EXPECT_EQ(config.max_qp, -1);
  EXPECT_FALSE(config.HasScaleDownTo());
  EXPECT_FALSE(config.HasScaleDownBy());

  config.simulcast_layers.resize(2);
  config.simulcast_layers[1].scale_resolution_down_by = 0.5;
  EXPECT_FALSE(config.HasScaleDownBy());
  config.simulcast_layers[1].scale_resolution_down_by = 1.0;
  EXPECT_TRUE(config.HasScaleDownBy());
  config.simulcast_layers[0].scale_down_to = VideoStream::Resolution{320, 180};
  EXPECT_TRUE(config.HasScaleDownTo());
}

// Copies of the config share one reference-counted settings object; the VP8 filler writes only
// into a VP8 codec, and for the other codec types the settings area is left all zero, checked byte
// by byte.
TEST(VideoEncoderConfigTest, SpecificSettingsFillOnlyTheirCodecAndCopiesShareThem) {
  VideoCodecVP8 vp8_settings = {};
  vp8_settings.numberOfTemporalLayers = 3;
  vp8_settings.keyFrameInterval = 3000;
  VideoEncoderConfig config;
  config.encoder_specific_settings =
      new rtc::RefCountedObject<VideoEncoderConfig::Vp8EncoderSpecificSettings>(vp8_settings);
  const VideoEncoderConfig copy = config;
  EXPECT_EQ(copy.encoder_specific_settings.get(), config.encoder_specific_settings.get());

  VideoCodec codec;
  codec.codecType = kVideoCodecVP8;
  config.encoder_specific_settings->FillEncoderSpecificSettings(&codec);
  EXPECT_EQ(*codec.VP8(), vp8_settings);

  // Other codecs' fillers do nothing: their areas stay zero.
  for (VideoCodecType type : {kVideoCodecH264, kVideoCodecH265, kVideoCodecGeneric}) {
    VideoCodec other;
    other.codecType = type;
    config.encoder_specific_settings->FillEncoderSpecificSettings(&other);
    const VideoCodecUnion& area = other.codec_specific();
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&area);
    // ASSERT stops at the first non-zero byte and names the codec type it came from.
    for (size_t i = 0; i < sizeof(area); ++i) ASSERT_EQ(bytes[i], 0) << type;
  }

  VideoCodecH264 h264_settings = {};
  h264_settings.keyFrameInterval = 90;
  rtc::scoped_refptr<VideoEncoderConfig::H264EncoderSpecificSettings> h264 =
      new rtc::RefCountedObject<VideoEncoderConfig::H264EncoderSpecificSettings>(h264_settings);
  VideoCodec h264_codec;
  h264_codec.codecType = kVideoCodecH264;
  // An H264 filler does the same for an H264 codec.
  h264->FillEncoderSpecificSettings(&h264_codec);
  EXPECT_EQ(h264_codec.H264()->keyFrameInterval, 90);
}

TEST(VideoCodecTest, DefaultsAndPerCodecAreas) {
  // Sets the pause taken before a fatal check ends the process to zero, ahead of EXPECT_DEATH
  // below.
  rtc::check_internal::SetFatalPauseMsForTesting(0);
  VideoCodec codec;
  // A default codec is generic and active with no simulcast streams, its spatial layers start at
  // zero bitrate, and its VP8 area cannot be reached.
  EXPECT_EQ(codec.codecType, kVideoCodecGeneric);
  EXPECT_TRUE(codec.active);
  EXPECT_EQ(codec.numberOfSimulcastStreams, 0);
  EXPECT_EQ(codec.spatialLayers[4].maxBitrate, 0u);
  EXPECT_DEATH(codec.VP8(), "codecType == kVideoCodecVP8");

  // Parameter sets compare by content, not by address.
  const uint8_t sps_a[] = {0x67, 0x42, 0x00};
  const uint8_t sps_b[] = {0x67, 0x42, 0x00};
  const uint8_t sps_c[] = {0x67, 0x42, 0x01};
  VideoCodecH264 a = {};
  a.spsData = sps_a;
  a.spsLen = sizeof(sps_a);
  VideoCodecH264 b = a;
  b.spsData = sps_b;
  EXPECT_EQ(a, b);
  // sps_c differs from sps_a only in its last byte, which is enough to make the two H264 settings
  // unequal.
  b.spsData = sps_c;
  EXPECT_NE(a, b);
  VideoCodecVP9 vp9_a = {}, vp9_b = {};
  // The VP9 comparison covers interLayerPred as well.
  vp9_b.interLayerPred = InterLayerPredMode::kOnKeyPic;
  EXPECT_NE(vp9_a, vp9_b);
}

// An encoder of the tests that records what the base class hands it.
class RecordingEncoder : public VideoEncoder {
 public:
  using VideoEncoder::InitEncode;
  // The using-declaration above keeps the base's older InitEncode(codec, cores, payload) callable;
  // the test shows it arrives here as Settings carrying those values with loss_notification false.
  int InitEncode(const VideoCodec* /*codec*/, const Settings& settings) override {
    cores = settings.number_of_cores;
    payload = settings.max_payload_size;
    loss_notification = settings.capabilities.loss_notification;
    return VRTC_VIDEO_CODEC_OK;
  }
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback*) override { return 0; }
  int32_t Release() override { return 0; }
  int32_t Encode(const VideoFrame&, const std::vector<VideoFrameType>*) override { return 0; }
  void SetRates(const RateControlParameters&) override {}

  int cores = 0;
  size_t payload = 0;
  bool loss_notification = true;
};

TEST(VideoEncoderTest, DefaultsOfTheBaseClass) {
  RecordingEncoder encoder;
  VideoCodec codec;
  EXPECT_EQ(encoder.InitEncode(&codec, 4, 1200), VRTC_VIDEO_CODEC_OK);
  EXPECT_EQ(encoder.cores, 4);
  EXPECT_EQ(encoder.payload, 1200u);
  EXPECT_FALSE(encoder.loss_notification);
  EXPECT_TRUE(encoder.isSupportVQC());
  encoder.SetFecControllerOverride(nullptr);
  encoder.OnActiveSimulcastUpdate({true, false});

  // By default the base reports a hardware-accelerated encoder named unknown without native
  // handles, one fps entry of 255 for the first layer only, and no bitrate limits.
  const VideoEncoder::EncoderInfo info = encoder.GetEncoderInfo();
  EXPECT_EQ(info.implementation_name, "unknown");
  EXPECT_TRUE(info.is_hardware_accelerated);
  EXPECT_FALSE(info.supports_native_handle);
  EXPECT_FALSE(info.scaling_settings.thresholds);
  EXPECT_EQ(info.scaling_settings.min_pixels_per_frame, 14400);
  EXPECT_EQ(info.fps_allocation[0].size(), 1u);
  EXPECT_EQ(info.fps_allocation[0][0], 255);
  EXPECT_TRUE(info.fps_allocation[1].empty());
  EXPECT_TRUE(info.resolution_bitrate_limits.empty());
}

// Equality covers bitrate, framerate and bandwidth_allocation: changing any one of them alone
// makes two copies unequal.
TEST(VideoEncoderTest, RateControlParametersCompareAllThreeParts) {
  VideoBitrateAllocation allocation;
  allocation.SetBitrate(0, 0, 500000);
  const VideoEncoder::RateControlParameters a(allocation, 30.0, DataRate::KilobitsPerSec(600));
  VideoEncoder::RateControlParameters b = a;
  EXPECT_EQ(a, b);
  b.framerate_fps = 15.0;
  EXPECT_NE(a, b);
  b = a;
  b.bandwidth_allocation = DataRate::KilobitsPerSec(700);
  EXPECT_NE(a, b);
  b = a;
  b.bitrate.SetBitrate(0, 1, 1);
  EXPECT_NE(a, b);
}

class CountingDecodedCallback : public DecodedImageCallback {
 public:
  int32_t Decoded(VideoFrame&) override {
    ++frames;
    return 0;
  }
  using DecodedImageCallback::Decoded;
  int frames = 0;
};

class NullDecoder : public VideoDecoder {
 public:
  int32_t InitDecode(const VideoCodec*, int32_t) override { return 0; }
  int32_t Decode(const EncodedImage&, bool, int64_t) override { return 0; }
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback*) override { return 0; }
  int32_t Release() override { return 0; }
};

TEST(VideoDecoderTest, DefaultsOfTheBaseClasses) {
  NullDecoder decoder;
  // The base prefers late decoding and names itself unknown.
  EXPECT_TRUE(decoder.PrefersLateDecoding());
  EXPECT_STREQ(decoder.ImplementationName(), "unknown");

  CountingDecodedCallback callback;
  VideoFrame frame = VideoFrame::Builder().set_video_frame_buffer(I420Buffer::Create(2, 2)).Build();
  callback.Decoded(frame, absl::optional<int32_t>(5), absl::optional<uint8_t>(30));
  callback.Decoded(frame, int64_t{3});
  EXPECT_EQ(callback.frames, 2);
}

TEST(Vp8FrameConfigTest, BufferFlags) {
  // kNone for all three buffers makes a dropped frame, while the other fields keep their defaults,
  // such as temporal index 255.
  const Vp8FrameConfig drop(Vp8FrameConfig::kNone, Vp8FrameConfig::kNone, Vp8FrameConfig::kNone);
  EXPECT_TRUE(drop.drop_frame);
  EXPECT_FALSE(drop.freeze_entropy);
  EXPECT_EQ(drop.packetizer_temporal_idx, 255);
  EXPECT_TRUE(drop.retransmission_allowed);

  const Vp8FrameConfig config(Vp8FrameConfig::kReferenceAndUpdate, Vp8FrameConfig::kUpdate,
                              Vp8FrameConfig::kReference, Vp8FrameConfig::kFreezeEntropy);
  EXPECT_FALSE(config.drop_frame);
  EXPECT_TRUE(config.freeze_entropy);
  using B = Vp8FrameConfig::Buffer;
  EXPECT_TRUE(config.References(B::kLast));
  EXPECT_TRUE(config.Updates(B::kLast));
  EXPECT_FALSE(config.References(B::kGolden));
  EXPECT_TRUE(config.Updates(B::kGolden));
  EXPECT_TRUE(config.References(B::kAltref));
  EXPECT_FALSE(config.Updates(B::kAltref));
  // References and Updates answer false for indices outside the buffer range, kCount itself
  // included.
  EXPECT_FALSE(config.References(static_cast<B>(5)));
  EXPECT_FALSE(config.Updates(B::kCount));
}

// A per-stream controller of the tests: records which stream index reached
// it and answers with its own id.
class FakeController : public Vp8FrameBufferController {
 public:
  // Each log entry reads id:call@stream, so a test sees which controller got a call and which
  // stream index that controller was given.
  FakeController(int id, std::vector<std::string>* log) : id_(id), log_(log) {}
  void SetQpLimits(size_t s, int, int) override { Log("qp", s); }
  size_t StreamCount() const override { return 1; }
  bool SupportsEncoderFrameDropping(size_t s) const override {
    Log("drop?", s);
    // Only controller 1 claims frame dropping, so the answer shows which controller was asked.
    return id_ == 1;
  }
  void OnRatesUpdated(size_t s, const std::vector<uint32_t>&, int) override { Log("rates", s); }
  Vp8EncoderConfig UpdateConfiguration(size_t s) override {
    Log("config", s);
    Vp8EncoderConfig config;
    config.rc_max_quantizer = static_cast<uint32_t>(id_);
    return config;
  }
  Vp8FrameConfig NextFrameConfig(size_t s, uint32_t) override {
    Log("next", s);
    Vp8FrameConfig config(Vp8FrameConfig::kReference, Vp8FrameConfig::kNone,
                          Vp8FrameConfig::kNone);
    config.encoder_layer_id = id_;
    return config;
  }
  void OnEncodeDone(size_t s, uint32_t, size_t, bool, int, CodecSpecificInfo*) override {
    Log("done", s);
  }
  void OnFrameDropped(size_t s, uint32_t) override { Log("dropped", s); }
  void OnPacketLossRateUpdate(float) override { Log("loss", 0); }
  void OnRttUpdate(int64_t) override { Log("rtt", 0); }
  void OnLossNotification(const VideoEncoder::LossNotification&) override { Log("lntf", 0); }

 private:
  void Log(const char* what, size_t stream) const {
    log_->push_back(std::to_string(id_) + ":" + what + "@" + std::to_string(stream));
  }
  const int id_;
  std::vector<std::string>* const log_;
};

class RecordingFecOverride : public FecControllerOverride {
 public:
  void SetFecAllowed(bool allowed) override { calls.push_back(allowed); }
  std::vector<bool> calls;
};

// Vp8TemporalLayers allows FEC once on construction, sends each per-stream call to the controller
// at that index while telling it stream 0, and sends each network update to every controller in
// order; an index past the end is a fatal check.
TEST(Vp8TemporalLayersTest, ForwardsPerStreamCallsAsStreamZeroAndBroadcastsUpdates) {
  rtc::check_internal::SetFatalPauseMsForTesting(0);
  std::vector<std::string> log;
  std::vector<std::unique_ptr<Vp8FrameBufferController>> controllers;
  controllers.push_back(std::make_unique<FakeController>(0, &log));
  controllers.push_back(std::make_unique<FakeController>(1, &log));
  RecordingFecOverride fec;
  Vp8TemporalLayers layers(std::move(controllers), &fec);
  EXPECT_EQ(fec.calls, (std::vector<bool>{true}));
  EXPECT_EQ(layers.StreamCount(), 2u);

  EXPECT_EQ(layers.NextFrameConfig(1, 3000).encoder_layer_id, 1);
  EXPECT_TRUE(layers.SupportsEncoderFrameDropping(1));
  EXPECT_FALSE(layers.SupportsEncoderFrameDropping(0));
  EXPECT_EQ(layers.UpdateConfiguration(0).rc_max_quantizer, 0u);
  layers.SetQpLimits(1, 2, 50);
  layers.OnRatesUpdated(0, {100000}, 30);
  layers.OnEncodeDone(1, 3000, 1000, false, 30, nullptr);
  layers.OnFrameDropped(0, 6000);
  // 1:next@0 comes from NextFrameConfig(1, ...): controller 1 answered, yet it saw index 0.
  EXPECT_EQ(log, (std::vector<std::string>{"1:next@0", "1:drop?@0", "0:drop?@0", "0:config@0",
                                           "1:qp@0", "0:rates@0", "1:done@0", "0:dropped@0"}));

  log.clear();
  layers.OnPacketLossRateUpdate(0.1f);
  layers.OnRttUpdate(40);
  layers.OnLossNotification(VideoEncoder::LossNotification());
  EXPECT_EQ(log, (std::vector<std::string>{"0:loss@0", "1:loss@0", "0:rtt@0", "1:rtt@0",
                                           "0:lntf@0", "1:lntf@0"}));

  EXPECT_DEATH(layers.NextFrameConfig(2, 0), "stream_index < controllers_.size");
  // No controllers and no FEC override are accepted, giving a stream count of 0.
  Vp8TemporalLayers without_override({}, nullptr);
  EXPECT_EQ(without_override.StreamCount(), 0u);
}

}  // namespace
}  // namespace vrtc
