/*
 * Checks the software codec factories: the formats each lists and their order, which names and
 * formats yield an encoder or decoder and which log an error, the built-in encoder factory once
 * its providers are registered, and the JNI entry points called directly with a null environment.
 * Tests that register providers reset them to empty at the end, so later tests start without them.
 */
#include <gtest/gtest.h>
#include <jni.h>

#include <memory>
#include <string>
#include <vector>

#include "api/video_codecs/builtin_video_encoder_factory.h"
#include "media/engine/internal_decoder_factory.h"
#include "media/engine/internal_encoder_factory.h"
#include "test/scoped_log_capture.h"

extern "C" {
// Declared with C linkage so the tests can call the JNI functions directly; the JNIEnv and jclass
// arguments are passed as null below.
jlong Java_com_norvane_vexo_core_LibvpxVp9Decoder_nativeCreateDecoder(JNIEnv*, jclass);
jboolean Java_com_norvane_vexo_core_LibvpxVp9Decoder_nativeIsSupported(JNIEnv*, jclass);
jlong Java_com_norvane_vexo_core_LibvpxVp9Encoder_nativeCreateEncoder(JNIEnv*, jclass);
jboolean Java_com_norvane_vexo_core_LibvpxVp9Encoder_nativeIsSupported(JNIEnv*, jclass);
jlong Java_com_norvane_vexo_core_LibvpxH264Decoder_nativeCreateDecoder(JNIEnv*, jclass);
jlong Java_com_norvane_vexo_core_LibvpxH264Encoder_nativeCreateEncoderFactory(JNIEnv*, jclass);
jlong Java_com_norvane_vexo_core_LibvpxH264Encoder_nativeCreateEncoder(JNIEnv*, jclass, jlong);
}

namespace vrtc {
namespace {

// Renders each format as its name followed by " key=value" for each parameter, in the parameter
// map's iteration order, which the expected strings below follow, so format lists compare as plain
// strings.
std::vector<std::string> Describe(const std::vector<SdpVideoFormat>& formats) {
  std::vector<std::string> out;
  for (const SdpVideoFormat& f : formats) {
    std::string text = f.name;
    for (const auto& p : f.parameters) text += " " + p.first + "=" + p.second;
    out.push_back(text);
  }
  return out;
}

TEST(InternalCodecFactories, SupportedFormats) {
  // These four H.264 formats are shared by both factories; the decoder list then adds two H.265
  // formats after them.
  const std::vector<std::string> h264 = {
      "H264 level-asymmetry-allowed=1 packetization-mode=1 profile-level-id=42001f",
      "H264 level-asymmetry-allowed=1 packetization-mode=0 profile-level-id=42001f",
      "H264 level-asymmetry-allowed=1 packetization-mode=1 profile-level-id=42e01f",
      "H264 level-asymmetry-allowed=1 packetization-mode=0 profile-level-id=42e01f"};
  std::vector<std::string> encoder_formats = {"VP8"};
  encoder_formats.insert(encoder_formats.end(), h264.begin(), h264.end());
  EXPECT_EQ(Describe(InternalEncoderFactory().GetSupportedFormats()), encoder_formats);

  std::vector<std::string> decoder_formats = {"VP8"};
  decoder_formats.insert(decoder_formats.end(), h264.begin(), h264.end());
  decoder_formats.push_back("H265 level-id=120 profile-id=1 profile-space=0 tier-flag=0");
  decoder_formats.push_back("H265 level-id=120 profile-id=2 profile-space=0 tier-flag=0");
  EXPECT_EQ(Describe(InternalDecoderFactory().GetSupportedFormats()), decoder_formats);

  // The format passed in is ignored; every query reports a software encoder with no internal
  // source.
  const VideoEncoderFactory::CodecInfo info =
      InternalEncoderFactory().QueryVideoEncoder(SdpVideoFormat("H264"));
  EXPECT_FALSE(info.is_hardware_accelerated);
  EXPECT_FALSE(info.has_internal_source);
}

TEST(InternalCodecFactories, CreatesEncodersByName) {
  struct Case {
    const char* name;
    const char* implementation;  // null: no encoder
    const char* log;             // null: no error line
  } cases[] = {
      {"VP8", "libvpx", nullptr},
      {"h264", "OpenH264", nullptr},
      {"H264", "OpenH264", nullptr},
      {"VP9", nullptr, nullptr},
      {"AV1", nullptr, "Trying to created encoder of unsupported format AV1"},
  };
  InternalEncoderFactory factory;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture per case, so an error logged by one case cannot satisfy another case's
    // check.
    test::ScopedLogCapture log(rtc::LS_ERROR);
    std::unique_ptr<VideoEncoder> encoder = factory.CreateVideoEncoder(SdpVideoFormat(c.name));
    if (c.implementation) {
      ASSERT_TRUE(encoder);
      EXPECT_EQ(encoder->GetEncoderInfo().implementation_name, c.implementation);
    } else {
      EXPECT_FALSE(encoder);
    }
    if (c.log) {
      EXPECT_TRUE(log.Contains(c.log));
    } else {
      EXPECT_TRUE(log.texts(rtc::LS_ERROR).empty());
    }
  }
}

TEST(InternalCodecFactories, CreatesDecodersForSupportedFormatsOnly) {
  struct Case {
    SdpVideoFormat format;
    bool created;
    const char* implementation;
  } cases[] = {
      {SdpVideoFormat("H264", {{"profile-level-id", "42e01f"}, {"packetization-mode", "1"}}), true,
       "FFmpeg"},
      {SdpVideoFormat("h264", {{"profile-level-id", "42001f"}, {"packetization-mode", "0"}}), true,
       "FFmpeg"},
      {SdpVideoFormat("H264", {{"profile-level-id", "640c1f"}, {"packetization-mode", "1"}}),
       false, nullptr},
      {SdpVideoFormat("H265", {{"profile-id", "2"}}), true, "FFmpeg"},
      {SdpVideoFormat("VP8"), true, "libvpx"},
      {SdpVideoFormat("vp8"), true, "libvpx"},
      {SdpVideoFormat("VP9"), false, nullptr},
  };
  InternalDecoderFactory factory;
  for (const Case& c : cases) {
    SCOPED_TRACE(Describe({c.format})[0]);
    test::ScopedLogCapture log(rtc::LS_ERROR);
    std::unique_ptr<VideoDecoder> decoder = factory.CreateVideoDecoder(c.format);
    EXPECT_EQ(decoder != nullptr, c.created);
    // The unsupported-format error is expected exactly when no decoder is made.
    EXPECT_EQ(log.Contains("Trying to create decoder for unsupported format"), !c.created);
    if (decoder) {
      EXPECT_STREQ(decoder->ImplementationName(), c.implementation);
    }
  }
}

TEST(InternalCodecFactories, BuiltinFactoryHandsOutSimulcastProxies) {
  // Registration has to come before the factory is built over the providers; the five formats are
  // VP8 plus the four H.264 ones.
  RegisterBuiltinVideoCodecProviders();
  std::unique_ptr<VideoEncoderFactory> factory = CreateVideoEncoderFactoryOverRegisteredProviders();
  EXPECT_EQ(factory->GetSupportedFormats().size(), 5u);
  EXPECT_FALSE(factory->CreateVideoEncoder(SdpVideoFormat("VP9")));
  std::unique_ptr<VideoEncoder> encoder = factory->CreateVideoEncoder(
      SdpVideoFormat("H264", {{"profile-level-id", "42e01f"}, {"packetization-mode", "1"}}));
  ASSERT_TRUE(encoder);
  // Only a proxy turns a refused simulcast setting into an adapter.
  VideoCodec codec;
  // Two simulcast streams at 320x180 and 640x360, with targets of 150 and 300 kbps and maximums of
  // 300 and 600 kbps.
  codec.codecType = kVideoCodecH264;
  codec.width = 640;
  codec.height = 360;
  codec.maxFramerate = 30;
  codec.startBitrate = 600;
  codec.maxBitrate = 1000;
  codec.numberOfSimulcastStreams = 2;
  for (int i = 0; i < 2; ++i) {
    SimulcastStream& s = codec.simulcastStream[i];
    s.width = static_cast<uint16_t>(320 << i);
    s.height = static_cast<uint16_t>(180 << i);
    s.maxFramerate = 30;
    s.numberOfTemporalLayers = 1;
    s.minBitrate = 50;
    s.targetBitrate = 150u << i;
    s.maxBitrate = 300u << i;
    s.active = true;
  }
  ASSERT_EQ(encoder->InitEncode(&codec,
                                VideoEncoder::Settings(VideoEncoder::Capabilities(false), 1, 1200)),
            VRTC_VIDEO_CODEC_OK);
  // After InitEncode with two simulcast streams, the encoder's reported name is a simulcast
  // adapter over two OpenH264 instances.
  EXPECT_EQ(encoder->GetEncoderInfo().implementation_name,
            "SimulcastEncoderAdapter (OpenH264 OpenH264)");
  // Clears the providers so this registration does not carry over into other tests.
  SetBuiltinVideoCodecProviders({});
}

TEST(InternalCodecFactories, JavaEntryPoints) {
  // The VP9 entry points create nothing (0) and report no support.
  EXPECT_EQ(Java_com_norvane_vexo_core_LibvpxVp9Decoder_nativeCreateDecoder(nullptr, nullptr), 0);
  EXPECT_EQ(Java_com_norvane_vexo_core_LibvpxVp9Decoder_nativeIsSupported(nullptr, nullptr),
            JNI_FALSE);
  EXPECT_EQ(Java_com_norvane_vexo_core_LibvpxVp9Encoder_nativeCreateEncoder(nullptr, nullptr), 0);
  EXPECT_EQ(Java_com_norvane_vexo_core_LibvpxVp9Encoder_nativeIsSupported(nullptr, nullptr),
            JNI_FALSE);
  // A zero factory handle yields no encoder.
  EXPECT_EQ(Java_com_norvane_vexo_core_LibvpxH264Encoder_nativeCreateEncoder(nullptr, nullptr, 0),
            0);

  // The returned jlong is a raw pointer to a new decoder; the unique_ptr takes ownership so the
  // test frees it.
  std::unique_ptr<VideoDecoder> decoder(reinterpret_cast<VideoDecoder*>(static_cast<intptr_t>(
      Java_com_norvane_vexo_core_LibvpxH264Decoder_nativeCreateDecoder(nullptr, nullptr))));
  ASSERT_TRUE(decoder);
  EXPECT_STREQ(decoder->ImplementationName(), "FFmpeg");

  // The factory comes back as a jlong handle, which is passed into the encoder entry point to
  // create an encoder from it.
  std::unique_ptr<VideoEncoderFactory> factory(reinterpret_cast<VideoEncoderFactory*>(
      static_cast<intptr_t>(Java_com_norvane_vexo_core_LibvpxH264Encoder_nativeCreateEncoderFactory(
          nullptr, nullptr))));
  ASSERT_TRUE(factory);
  std::unique_ptr<VideoEncoder> encoder(reinterpret_cast<VideoEncoder*>(
      static_cast<intptr_t>(Java_com_norvane_vexo_core_LibvpxH264Encoder_nativeCreateEncoder(
          nullptr, nullptr, static_cast<jlong>(reinterpret_cast<intptr_t>(factory.get()))))));
  EXPECT_TRUE(encoder);
  // Resets the providers to empty, as the simulcast test does, so nothing registered here outlasts
  // the test.
  SetBuiltinVideoCodecProviders({});
}

}  // namespace
}  // namespace vrtc
