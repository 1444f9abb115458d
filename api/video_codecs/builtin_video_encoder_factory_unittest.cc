// The built-in video encoder factory over test providers registered as the
// codec subsystems register theirs: an internal factory advertising VP8 and
// the four H.264 formats, a proxy that remembers its format, and a matcher
// comparing names, H.264 profile and packetization mode.
#include "api/video_codecs/builtin_video_encoder_factory.h"
#include "api/video_codecs/video_decoder_factory.h"

#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "gtest/gtest.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

// Carries the same three parameters as the formats of InternalFormats, so equality compares whole
// parameter maps.
SdpVideoFormat H264(const char* profile_level_id, const char* mode) {
  return SdpVideoFormat("H264", {{"profile-level-id", profile_level_id},
                                 {"level-asymmetry-allowed", "1"},
                                 {"packetization-mode", mode}});
}

// Order matters: the tests compare the advertised vectors element by element against this list.
const std::vector<SdpVideoFormat>& InternalFormats() {
  static const std::vector<SdpVideoFormat> formats = {
      SdpVideoFormat("VP8"), H264("42001f", "1"), H264("42001f", "0"), H264("42e01f", "1"),
      H264("42e01f", "0")};
  return formats;
}

class TestEncoder : public VideoEncoder {
 public:
  // Records the format it was made for; factory stays null unless the test proxy provider sets it.
  explicit TestEncoder(SdpVideoFormat format) : format(std::move(format)) {}
  int InitEncode(const VideoCodec*, const Settings&) override { return 0; }
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback*) override { return 0; }
  int32_t Release() override { return 0; }
  int32_t Encode(const VideoFrame&, const std::vector<VideoFrameType>*) override { return 0; }
  void SetRates(const RateControlParameters&) override {}
  SdpVideoFormat format;
  VideoEncoderFactory* factory = nullptr;
};

class TestInternalFactory : public VideoEncoderFactory {
 public:
  std::vector<SdpVideoFormat> GetSupportedFormats() const override { return InternalFormats(); }
  CodecInfo QueryVideoEncoder(const SdpVideoFormat&) const override { return CodecInfo(); }
  std::unique_ptr<VideoEncoder> CreateVideoEncoder(const SdpVideoFormat& format) override {
    return std::make_unique<TestEncoder>(format);
  }
};

// An absent key reads as `fallback`, so a format without parameters can match one that states the
// default explicitly.
std::string Param(const SdpVideoFormat::Parameters& p, const char* key, const char* fallback) {
  auto it = p.find(key);
  return it == p.end() ? fallback : it->second;
}

// Profile from profile_idc and the constraint byte (the level is ignored).
bool SameCodec(const std::string& n1, const SdpVideoFormat::Parameters& p1, const std::string& n2,
               const SdpVideoFormat::Parameters& p2) {
  // Names compare case-insensitively, so "vp8" matches "VP8"; only H.264 goes on to compare
  // parameters.
  if (!absl::EqualsIgnoreCase(n1, n2)) return false;
  if (!absl::EqualsIgnoreCase(n1, "H264")) return true;
  // The first four hex digits are profile_idc and the constraint byte: "42e01f" and "42e01e"
  // match, "42e01f" and "42001f" do not; a missing packetization mode counts as "0".
  return Param(p1, "profile-level-id", "42e01f").substr(0, 4) ==
             Param(p2, "profile-level-id", "42e01f").substr(0, 4) &&
         Param(p1, "packetization-mode", "0") == Param(p2, "packetization-mode", "0");
}

class BuiltinVideoEncoderFactoryTest : public ::testing::Test {
 protected:
  // Installs the providers process-wide, so every factory a test here makes sees them.
  void SetUp() override {
    BuiltinVideoCodecProviders providers;
    providers.create_internal_encoder_factory = [] {
      return std::make_unique<TestInternalFactory>();
    };
    // Stores the factory pointer in what it makes, letting the test confirm that the proxy wraps
    // the internal factory.
    providers.create_encoder_simulcast_proxy = [](VideoEncoderFactory* factory,
                                                  const SdpVideoFormat& format) {
      auto proxy = std::make_unique<TestEncoder>(format);
      proxy->factory = factory;
      return proxy;
    };
    providers.is_same_codec = &SameCodec;
    SetBuiltinVideoCodecProviders(providers);
  }
  // Clears the providers so later tests start with none installed.
  void TearDown() override { SetBuiltinVideoCodecProviders({}); }
};

TEST_F(BuiltinVideoEncoderFactoryTest, AdvertisesTheInternalFormatsAsSoftware) {
  std::unique_ptr<VideoEncoderFactory> factory = CreateVideoEncoderFactoryOverRegisteredProviders();
  EXPECT_EQ(factory->GetSupportedFormats(), InternalFormats());
  EXPECT_EQ(factory->GetImplementations(), InternalFormats());
  // AV1 is not advertised yet gets the same answer, since QueryVideoEncoder ignores the format.
  for (const SdpVideoFormat& format : {SdpVideoFormat("VP8"), SdpVideoFormat("AV1")}) {
    VideoEncoderFactory::CodecInfo info = factory->QueryVideoEncoder(format);
    EXPECT_FALSE(info.is_hardware_accelerated);
    EXPECT_FALSE(info.has_internal_source);
  }
}

TEST_F(BuiltinVideoEncoderFactoryTest, MakesProxiesForMatchingFormatsOnly) {
  std::unique_ptr<VideoEncoderFactory> factory = CreateVideoEncoderFactoryOverRegisteredProviders();
  struct Case {
    SdpVideoFormat format;
    bool expect_proxy;
  };
  // "h264" without a mode defaults to "0" and matches H264("42e01f", "0"); mode "2" and profile
  // "640c" match no internal format; VP9 and H265 are not advertised.
  const Case cases[] = {
      {SdpVideoFormat("vp8"), true},
      {H264("42001f", "1"), true},
      {SdpVideoFormat("h264", {{"profile-level-id", "42e01f"}}), true},  // mode "0"
      {H264("42e01f", "2"), false},
      {H264("640c1f", "1"), false},
      {SdpVideoFormat("VP9"), false},
      {SdpVideoFormat("H265"), false},
  };
  // Captures even the most verbose level, so any logging of a refusal would show up in the check
  // below.
  test::ScopedLogCapture log(rtc::LS_SENSITIVE);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format.ToString());
    std::unique_ptr<VideoEncoder> encoder = factory->CreateVideoEncoder(c.format);
    ASSERT_EQ(encoder != nullptr, c.expect_proxy);
    if (encoder) {
      auto* proxy = static_cast<TestEncoder*>(encoder.get());
      // The proxy holds the requested format, e.g. lower-case "vp8", not the internal entry it
      // matched.
      EXPECT_EQ(proxy->format, c.format);  // the requested format, not the matched one
      EXPECT_NE(proxy->factory, nullptr);
      EXPECT_EQ(proxy->factory->GetSupportedFormats(), InternalFormats());
    }
  }
  EXPECT_TRUE(log.lines().empty());  // refusals are silent
}

class OneDecoderFactory : public VideoDecoderFactory {
 public:
  std::vector<SdpVideoFormat> GetSupportedFormats() const override { return {SdpVideoFormat("VP8")}; }
  std::unique_ptr<VideoDecoder> CreateVideoDecoder(const SdpVideoFormat& format) override {
    requested.push_back(format.name);
    return nullptr;
  }
  std::vector<std::string> requested;
};

TEST(VideoCodecFactoryDefaultsTest, SecondFormsForwardToTheFirst) {
  TestInternalFactory encoders;
  // TestInternalFactory does not override GetImplementations, so this checks that the default
  // returns the supported formats.
  EXPECT_EQ(encoders.GetImplementations(), InternalFormats());
  OneDecoderFactory decoders;
  // The legacy two-argument form is expected to reach CreateVideoDecoder with the same format
  // name.
  decoders.LegacyCreateVideoDecoder(SdpVideoFormat("VP8"), "stream-1");
  EXPECT_EQ(decoders.requested, std::vector<std::string>{"VP8"});
}

TEST(BuiltinVideoEncoderFactoryNoProvidersTest, AdvertisesNothing) {
  // Clears the providers itself rather than relying on another test's TearDown having run.
  SetBuiltinVideoCodecProviders({});
  std::unique_ptr<VideoEncoderFactory> factory = CreateVideoEncoderFactoryOverRegisteredProviders();
  EXPECT_TRUE(factory->GetSupportedFormats().empty());
  EXPECT_EQ(factory->CreateVideoEncoder(SdpVideoFormat("VP8")), nullptr);
}

}  // namespace
}  // namespace vrtc
