/*
 * Tests the float iSAC codec through IsacFloat and the instance's fields. It covers the error
 * codes of a fresh instance, and how Control, SetMaxPayloadSize, SetMaxRate and the sample-rate
 * setters move bandwidth, bottlenecks and byte limits. It also runs full encode-decode round
 * trips. Helpers build an instantaneous-mode instance, feed a signal in 10 ms blocks and decode
 * each payload into a prefilled buffer. Super-wideband tests find a payload's lower-band length by
 * probing. They then check the upper-band layer's check sum, what a corrupted one decodes to,
 * which tones each bandwidth keeps, and how the upper band is muted after lower-band-only frames.
 */
#include "modules/audio_coding/codecs/isac/main/isac_float.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "common_audio/signal_processing/signal_processing_library.h"
#include "gtest/gtest.h"
#include "modules/audio_coding/codecs/isac/main/internal/isac_instance.h"
#include "modules/audio_coding/codecs/isac/main/internal/payload_crc.h"
#include "modules/audio_coding/codecs/isac/main/test/isac_test_signals.h"

namespace vrtc {
namespace {

// Lets unique_ptr release an instance through IsacFloat::Free, so a test that stops early at a
// failed ASSERT still frees it.
struct IsacDeleter {
  void operator()(IsacFloatInstance* instance) const { IsacFloat::Free(instance); }
};
using IsacPtr = std::unique_ptr<IsacFloatInstance, IsacDeleter>;

IsacPtr CreateIsac() {
  // Starts from null so that a failed Create, which only adds a test failure, still yields a
  // defined pointer.
  IsacFloatInstance* instance = nullptr;
  EXPECT_EQ(0, IsacFloat::Create(&instance));
  return IsacPtr(instance);
}

// An encoder in instantaneous mode at `rate_hz`, with its decoder ready.
IsacPtr CreateInstantaneous(uint16_t rate_hz, int32_t bottleneck, int frame_ms) {
  IsacPtr isac = CreateIsac();
  EXPECT_EQ(0, IsacFloat::SetEncSampRate(isac.get(), rate_hz));
  // EncoderInit comes after SetEncSampRate and before Control. Control refuses adaptive mode, so
  // it needs the instantaneous mode 1 selected here.
  EXPECT_EQ(0, IsacFloat::EncoderInit(isac.get(), 1));
  EXPECT_EQ(0, IsacFloat::Control(isac.get(), bottleneck, frame_ms));
  IsacFloat::DecoderReset(isac.get());
  // The decoder runs at the encoder's rate, so 30 ms payloads decode to 480 samples at 16000 Hz
  // and 960 at 32000 Hz.
  EXPECT_EQ(0, IsacFloat::SetDecSampRate(isac.get(), rate_hz));
  return isac;
}

// Encodes `signal` in 10 ms blocks; returns the payloads.
std::vector<std::vector<uint8_t>> EncodeAll(IsacFloatInstance* isac, const std::vector<int16_t>& signal) {
  // One block is 10 ms: 160 samples at 16000 Hz, 320 at 32000 Hz. Trailing samples too few for a
  // whole block are never encoded.
  const size_t block = IsacFloat::InputSampleRate(isac) / 100;
  std::vector<std::vector<uint8_t>> payloads;
  uint8_t buffer[kIsacMaxPayloadBytes];
  for (size_t start = 0; start + block <= signal.size(); start += block) {
    const int bytes = IsacFloat::EncodeBlock(isac, &signal[start], buffer);
    EXPECT_GE(bytes, 0) << "error " << IsacFloat::LastErrorCode(isac);
    // EncodeBlock returns 0 while it collects a frame, so only completed packets are kept, e.g.
    // one per three blocks for 30 ms frames.
    if (bytes > 0)
      payloads.emplace_back(buffer, buffer + bytes);
  }
  return payloads;
}

int Decode(IsacFloatInstance* isac, const std::vector<uint8_t>& payload, std::vector<int16_t>* out) {
  // The buffer has the documented maximum size and is filled with a marker value. It is cut to the
  // returned count on success and left at full size on failure.
  out->assign(kIsacMaxDecodedSamples, 12345);
  int16_t speech_type = -1;
  const int samples = IsacFloat::DecodePacket(isac, payload.data(), payload.size(), out->data(), &speech_type);
  if (samples >= 0) {
    EXPECT_EQ(0, speech_type);
    out->resize(samples);
  }
  return samples;
}

// A fresh instance reports wideband defaults but refuses encoder calls until EncoderInit and
// decoding until DecoderReset, each refusal leaving its own error code.
TEST(IsacFloatTest, FreshInstanceRefusesUntilInitialised) {
  IsacPtr isac = CreateIsac();
  EXPECT_EQ(-1, IsacFloat::Create(nullptr));
  EXPECT_EQ(16000, IsacFloat::InputSampleRate(isac.get()));
  EXPECT_EQ(0, IsacFloat::LastErrorCode(isac.get()));
  // 8 kHz bandwidth is wideband's single 0-8 kHz band.
  EXPECT_EQ(8, isac->bandwidth_khz);

  const std::vector<int16_t> block(320, 0);
  uint8_t out[kIsacMaxPayloadBytes];
  EXPECT_EQ(-1, IsacFloat::EncodeBlock(isac.get(), block.data(), out));
  EXPECT_EQ(kIsacErrorEncoderNotInitialised, IsacFloat::LastErrorCode(isac.get()));
  // SetMaxPayloadSize is refused with the same not-initialised code as EncodeBlock.
  EXPECT_EQ(-1, IsacFloat::SetMaxPayloadSize(isac.get(), 200));
  EXPECT_EQ(kIsacErrorEncoderNotInitialised, IsacFloat::LastErrorCode(isac.get()));
  EXPECT_EQ(-1, IsacFloat::SetMaxRate(isac.get(), 40000));

  const uint8_t payload[3] = {1, 2, 3};
  int16_t pcm[kIsacMaxDecodedSamples];
  int16_t type;
  EXPECT_EQ(-1, IsacFloat::DecodePacket(isac.get(), payload, 3, pcm, &type));
  EXPECT_EQ(kIsacErrorDecoderNotInitialised, IsacFloat::LastErrorCode(isac.get()));
  IsacFloat::DecoderReset(isac.get());
  // Once the decoder is reset, the next check is the length: a zero-length payload fails as empty.
  EXPECT_EQ(-1, IsacFloat::DecodePacket(isac.get(), payload, 0, pcm, &type));
  EXPECT_EQ(kIsacErrorEmptyPacket, IsacFloat::LastErrorCode(isac.get()));

  // Only coding modes 0 and 1 exist; the rate setters take only 16000 or 32000.
  EXPECT_EQ(-1, IsacFloat::EncoderInit(isac.get(), 2));
  EXPECT_EQ(kIsacErrorCodingMode, IsacFloat::LastErrorCode(isac.get()));
  EXPECT_EQ(-1, IsacFloat::SetEncSampRate(isac.get(), 48000));
  EXPECT_EQ(kIsacErrorSampleRate, IsacFloat::LastErrorCode(isac.get()));
  EXPECT_EQ(-1, IsacFloat::SetDecSampRate(isac.get(), 8000));
  EXPECT_EQ(kIsacErrorSampleRate, IsacFloat::LastErrorCode(isac.get()));
}

TEST(IsacFloatTest, ControlOnlyInInstantaneousMode) {
  IsacPtr isac = CreateIsac();
  ASSERT_EQ(0, IsacFloat::EncoderInit(isac.get(), 0));
  EXPECT_EQ(960, IsacFloat::NextFrameSamples(isac.get()));  // adaptive starts at 60 ms
  EXPECT_EQ(-1, IsacFloat::Control(isac.get(), 32000, 30));
  EXPECT_EQ(kIsacErrorControlInAdaptiveMode, IsacFloat::LastErrorCode(isac.get()));

  ASSERT_EQ(0, IsacFloat::EncoderInit(isac.get(), 1));
  // Instantaneous mode starts with 30 ms frames: 480 samples at 16000 Hz. Control then switches to
  // 60 ms and sets the lower-band bottleneck.
  EXPECT_EQ(480, IsacFloat::NextFrameSamples(isac.get()));
  EXPECT_EQ(0, IsacFloat::Control(isac.get(), 20000, 60));
  EXPECT_EQ(960, IsacFloat::NextFrameSamples(isac.get()));
  EXPECT_EQ(20000.0, isac->lower_encoder.bottleneck);
  // Wideband takes at most 32000 bit/s for its one band.
  EXPECT_EQ(0, IsacFloat::Control(isac.get(), 45000, 30));
  EXPECT_EQ(32000.0, isac->lower_encoder.bottleneck);
  // A bottleneck under the lower bound is refused, unlike one over the top, which is clamped.
  EXPECT_EQ(-1, IsacFloat::Control(isac.get(), 9999, 30));
  EXPECT_EQ(kIsacErrorBottleneckOutOfRange, IsacFloat::LastErrorCode(isac.get()));
  // Only 30 and 60 ms frames are accepted.
  EXPECT_EQ(-1, IsacFloat::Control(isac.get(), 20000, 45));
  EXPECT_EQ(kIsacErrorFrameSize, IsacFloat::LastErrorCode(isac.get()));
}

TEST(IsacFloatTest, SuperWidebandControlSplitsTheRate) {
  struct Case {
    int32_t bottleneck;
    int frame_ms;
    int16_t result;
    int16_t error;
    int bandwidth;
    double lower;
    double upper;
  } const kCases[] = {
      {50000, 30, 0, 0, 16, 31000, 28000},
      {40000, 30, 0, 0, 12, 30000, 26428},
      {56000, 30, 0, 0, 16, 32000, 31999},
      {36000, 60, 0, 0, 8, 32000, -1},
      {45000, 60, -1, kIsacErrorFrameSize, 16, -1, -1},
      {9000, 30, -1, kIsacErrorBottleneckOutOfRange, 8, -1, -1},
  };
  // Each case gives bottleneck and frame size, then the expected return, error code, bandwidth and
  // per-band bottlenecks, with -1 for values not checked. For example, 50000 bit/s at 30 ms picks
  // 16 kHz with 31000 for the lower band and 28000 for the upper. 40000 picks 12 kHz, and 36000 at
  // 60 ms falls back to 8 kHz. 45000 at 60 ms fails with a frame-size error, in line with the
  // upper band's 30 ms frames.
  for (const Case& c : kCases) {
    IsacPtr isac = CreateIsac();
    ASSERT_EQ(0, IsacFloat::SetEncSampRate(isac.get(), 32000));
    ASSERT_EQ(0, IsacFloat::EncoderInit(isac.get(), 1));
    // EncoderInit at 32000 Hz starts at 16 kHz bandwidth, so every case starts from the same
    // state.
    EXPECT_EQ(16, isac->bandwidth_khz);
    EXPECT_EQ(c.result, IsacFloat::Control(isac.get(), c.bottleneck, c.frame_ms)) << c.bottleneck;
    EXPECT_EQ(c.error, IsacFloat::LastErrorCode(isac.get())) << c.bottleneck;
    if (c.result != 0)
      continue;
    EXPECT_EQ(c.bandwidth, isac->bandwidth_khz) << c.bottleneck;
    EXPECT_EQ(c.lower, isac->lower_encoder.bottleneck) << c.bottleneck;
    // An upper value of -1, as at 8 kHz bandwidth, skips the upper-band check.
    if (c.upper >= 0) {
      EXPECT_EQ(c.upper, isac->upper_encoder.bottleneck) << c.bottleneck;
    }
    // At 32000 Hz a millisecond is 32 samples: 960 for 30 ms, 1920 for 60 ms.
    EXPECT_EQ(32 * c.frame_ms, IsacFloat::NextFrameSamples(isac.get())) << c.bottleneck;
  }

  // A bottleneck the split refuses fails without an error code of its own.
  IsacPtr isac = CreateIsac();
  ASSERT_EQ(0, IsacFloat::SetEncSampRate(isac.get(), 32000));
  ASSERT_EQ(0, IsacFloat::EncoderInit(isac.get(), 1));
  EXPECT_EQ(-1, IsacFloat::Control(isac.get(), 56001, 30));
  EXPECT_EQ(0, IsacFloat::LastErrorCode(isac.get()));
}

TEST(IsacFloatTest, BandwidthSwitchesRestartTheUpperBandInStep) {
  IsacPtr isac = CreateIsac();
  ASSERT_EQ(0, IsacFloat::SetEncSampRate(isac.get(), 32000));
  ASSERT_EQ(0, IsacFloat::EncoderInit(isac.get(), 1));
  ASSERT_EQ(0, IsacFloat::Control(isac.get(), 30000, 30));
  EXPECT_EQ(8, isac->bandwidth_khz);
  // The lower band's input position is set and one upper-band sample made nonzero, so the restart
  // on the next switch shows in both.
  isac->lower_encoder.input_position = 160;
  isac->upper_encoder.input_buffer[5] = 3.0f;
  ASSERT_EQ(0, IsacFloat::Control(isac.get(), 52000, 30));
  EXPECT_EQ(16, isac->bandwidth_khz);
  // Going from 8 to 16 kHz restarts the upper band. Its input position becomes the lower band's
  // plus 48, its buffer is zeroed and last_lar gets fixed starting values.
  EXPECT_EQ(160 + 48, isac->upper_encoder.input_position);
  EXPECT_EQ(0.0f, isac->upper_encoder.input_buffer[5]);
  EXPECT_DOUBLE_EQ(0.454978, isac->upper_encoder.last_lar[0]);
  EXPECT_DOUBLE_EQ(0.104523, isac->upper_encoder.last_lar[3]);

  // Between 16 and 12 kHz too: the 12 kHz upper band runs in step with the
  // lower band, the 16 kHz one 48 samples ahead.
  ASSERT_EQ(0, IsacFloat::Control(isac.get(), 40000, 30));
  EXPECT_EQ(12, isac->bandwidth_khz);
  EXPECT_EQ(160, isac->upper_encoder.input_position);
  // Overwriting last_lar shows that the 12-to-16 kHz switch restarts it as well, instead of
  // keeping the old values.
  isac->upper_encoder.last_lar[0] = 9.0;
  ASSERT_EQ(0, IsacFloat::Control(isac.get(), 50000, 30));
  EXPECT_EQ(16, isac->bandwidth_khz);
  EXPECT_EQ(160 + 48, isac->upper_encoder.input_position);
  EXPECT_DOUBLE_EQ(0.454978, isac->upper_encoder.last_lar[0]);
  // Same bandwidth: nothing restarts.
  isac->upper_encoder.input_position = 100;
  ASSERT_EQ(0, IsacFloat::Control(isac.get(), 52000, 30));
  EXPECT_EQ(100, isac->upper_encoder.input_position);

  // Going from 8 to 12 kHz also restarts the upper band, with its position equal to the lower
  // band's 160.
  ASSERT_EQ(0, IsacFloat::Control(isac.get(), 30000, 30));
  EXPECT_EQ(8, isac->bandwidth_khz);
  ASSERT_EQ(0, IsacFloat::Control(isac.get(), 40000, 30));
  EXPECT_EQ(12, isac->bandwidth_khz);
  EXPECT_EQ(160, isac->upper_encoder.input_position);
}

TEST(IsacFloatTest, PayloadLimitsFollowSizeRateAndBandwidth) {
  IsacPtr isac = CreateIsac();
  ASSERT_EQ(0, IsacFloat::EncoderInit(isac.get(), 1));
  // After instantaneous wideband init, the 30 ms limit is 200 bytes and the 60 ms limit 400.
  EXPECT_EQ(200, isac->lower_encoder.payload_limit_30);
  EXPECT_EQ(400, isac->lower_encoder.payload_limit_60);

  // 100 is under the 120-byte floor, so it is clamped with -1 returned, and both frame limits drop
  // to 120. 500 is clamped the other way to wideband's 400.
  EXPECT_EQ(-1, IsacFloat::SetMaxPayloadSize(isac.get(), 100));
  EXPECT_EQ(120, isac->max_payload_bytes);
  EXPECT_EQ(120, isac->lower_encoder.payload_limit_30);
  EXPECT_EQ(120, isac->lower_encoder.payload_limit_60);
  EXPECT_EQ(-1, IsacFloat::SetMaxPayloadSize(isac.get(), 500));
  EXPECT_EQ(400, isac->max_payload_bytes);
  // A size in range sets the 60 ms limit. The 30 ms limit stays at its 200 because it is already
  // below 300.
  EXPECT_EQ(0, IsacFloat::SetMaxPayloadSize(isac.get(), 300));
  EXPECT_EQ(200, isac->lower_encoder.payload_limit_30);
  EXPECT_EQ(300, isac->lower_encoder.payload_limit_60);

  // Wideband maximum rate: 32000..53400 bit/s, i.e. 120..200 bytes per 30 ms.
  EXPECT_EQ(0, IsacFloat::SetMaxRate(isac.get(), 40000));
  EXPECT_EQ(150, isac->max_rate_bytes_per_30ms);
  EXPECT_EQ(150, isac->lower_encoder.payload_limit_30);
  EXPECT_EQ(300, isac->lower_encoder.payload_limit_60);
  // A rate outside the range returns -1 and stores the nearest bound.
  EXPECT_EQ(-1, IsacFloat::SetMaxRate(isac.get(), 31999));
  EXPECT_EQ(120, isac->max_rate_bytes_per_30ms);
  EXPECT_EQ(-1, IsacFloat::SetMaxRate(isac.get(), 53401));
  EXPECT_EQ(200, isac->max_rate_bytes_per_30ms);

  // Super-wideband: the lower band leaves room for the upper band.
  IsacPtr swb = CreateIsac();
  ASSERT_EQ(0, IsacFloat::SetEncSampRate(swb.get(), 32000));
  ASSERT_EQ(0, IsacFloat::EncoderInit(swb.get(), 1));
  EXPECT_EQ(480, swb->lower_encoder.payload_limit_30);  // 4/5 of 600
  EXPECT_EQ(600, swb->upper_encoder.max_payload_bytes);
  EXPECT_EQ(0, IsacFloat::SetMaxRate(swb.get(), 64000));  // 240 bytes
  EXPECT_EQ(196, swb->lower_encoder.payload_limit_30);    // 2/5 of 240 + 100
  EXPECT_EQ(240, swb->upper_encoder.max_payload_bytes);
  EXPECT_EQ(0, IsacFloat::SetMaxPayloadSize(swb.get(), 150));
  EXPECT_EQ(130, swb->lower_encoder.payload_limit_30);  // 150 - 20
  // In super-wideband the rate clamps to 120..600 bytes per 30 ms, so 10000 bit/s gives 120 and
  // 200000 bit/s gives 600.
  EXPECT_EQ(-1, IsacFloat::SetMaxRate(swb.get(), 10000));
  EXPECT_EQ(120, swb->max_rate_bytes_per_30ms);
  EXPECT_EQ(-1, IsacFloat::SetMaxRate(swb.get(), 200000));
  EXPECT_EQ(600, swb->max_rate_bytes_per_30ms);
  // 700 exceeds the super-wideband maximum of 600; wideband stops at 400.
  EXPECT_EQ(-1, IsacFloat::SetMaxPayloadSize(swb.get(), 700));
  EXPECT_EQ(600, swb->max_payload_bytes);

  // At 8 kHz bandwidth the lower band gets the whole limit again.
  ASSERT_EQ(0, IsacFloat::Control(swb.get(), 30000, 30));
  EXPECT_EQ(600, swb->lower_encoder.payload_limit_30);
}

// A rate change after EncoderInit moves bandwidth, bottlenecks, byte limits and frame samples
// together, and changing back restores the wideband values.
TEST(IsacFloatTest, SampleRateChangesMoveBandwidthAndLimits) {
  IsacPtr isac = CreateIsac();
  ASSERT_EQ(0, IsacFloat::EncoderInit(isac.get(), 1));
  ASSERT_EQ(0, IsacFloat::SetEncSampRate(isac.get(), 32000));
  EXPECT_EQ(32000, IsacFloat::InputSampleRate(isac.get()));
  // 30 ms at 32000 Hz gives 960 samples for the next packet.
  EXPECT_EQ(16, isac->bandwidth_khz);  // 56000 bit/s after initialisation
  EXPECT_EQ(600, isac->max_payload_bytes);
  EXPECT_EQ(32000.0, isac->lower_encoder.bottleneck);
  EXPECT_EQ(31999.0, isac->upper_encoder.bottleneck);
  EXPECT_EQ(960, IsacFloat::NextFrameSamples(isac.get()));

  // Back at 16000 Hz the bandwidth drops to 8 kHz, the limits return to 400 and 200 bytes, and a
  // 30 ms packet is 480 samples.
  ASSERT_EQ(0, IsacFloat::SetEncSampRate(isac.get(), 16000));
  EXPECT_EQ(8, isac->bandwidth_khz);
  EXPECT_EQ(400, isac->max_payload_bytes);
  EXPECT_EQ(200, isac->max_rate_bytes_per_30ms);
  EXPECT_EQ(200, isac->lower_encoder.payload_limit_30);
  EXPECT_EQ(480, IsacFloat::NextFrameSamples(isac.get()));
}

// ConcealLoss writes at most two frames: 3 frames give 2 * 480 = 960 zeros at 16000 Hz and 2 * 960
// = 1920 at 32000 Hz. The sample just past that keeps its marker, one frame gives 960 and zero
// frames write nothing.
TEST(IsacFloatTest, ConcealLossWritesAtMostTwoFramesOfSilence) {
  IsacPtr isac = CreateIsac();
  IsacFloat::DecoderReset(isac.get());
  std::vector<int16_t> out(4000, 7);
  EXPECT_EQ(960u, IsacFloat::ConcealLoss(isac.get(), out.data(), 3));
  ASSERT_EQ(0, IsacFloat::SetDecSampRate(isac.get(), 32000));
  std::fill(out.begin(), out.end(), 7);
  EXPECT_EQ(1920u, IsacFloat::ConcealLoss(isac.get(), out.data(), 3));
  EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 1920, [](int16_t v) { return v == 0; }));
  EXPECT_EQ(7, out[1920]);
  EXPECT_EQ(960u, IsacFloat::ConcealLoss(isac.get(), out.data(), 1));
  EXPECT_EQ(0u, IsacFloat::ConcealLoss(isac.get(), out.data(), 0));
}

TEST(IsacFloatCodecTest, Wideband30MsAt32Kbps) {
  IsacPtr isac = CreateInstantaneous(16000, 32000, 30);
  const std::vector<int16_t> signal = test::SpeechLikeSignal(16000, 0.3);
  uint8_t out[kIsacMaxPayloadBytes];
  // Each 30 ms packet takes three 160-sample blocks: the first two return 0 and the third returns
  // a payload within the 200-byte 30 ms limit.
  for (int packet = 0; packet < 10; ++packet) {
    const int16_t* frame = &signal[packet * 480];
    EXPECT_EQ(0, IsacFloat::EncodeBlock(isac.get(), frame, out));
    EXPECT_EQ(0, IsacFloat::EncodeBlock(isac.get(), frame + 160, out));
    const int bytes = IsacFloat::EncodeBlock(isac.get(), frame + 320, out);
    EXPECT_GT(bytes, 0) << IsacFloat::LastErrorCode(isac.get());
    EXPECT_LE(bytes, 200);
    std::vector<int16_t> decoded;
    // max(bytes, 0) keeps the vector valid if EncodeBlock failed; the decode of that empty payload
    // then fails the 480 check.
    EXPECT_EQ(480, Decode(isac.get(), std::vector<uint8_t>(out, out + std::max(bytes, 0)), &decoded));
  }
}

TEST(IsacFloatCodecTest, SixtyMsPacketsTakeSixBlocks) {
  IsacPtr isac = CreateInstantaneous(16000, 20000, 60);
  const std::vector<int16_t> signal = test::SpeechLikeSignal(16000, 0.6);
  uint8_t out[kIsacMaxPayloadBytes];
  // A 60 ms packet at 16000 Hz takes six blocks: five return 0 and the sixth, at offset 800,
  // returns up to 400 bytes that decode to 960 samples.
  for (int packet = 0; packet < 5; ++packet) {
    for (int block = 0; block < 5; ++block)
      EXPECT_EQ(0, IsacFloat::EncodeBlock(isac.get(), &signal[packet * 960 + block * 160], out));
    const int bytes = IsacFloat::EncodeBlock(isac.get(), &signal[packet * 960 + 800], out);
    ASSERT_GT(bytes, 0) << IsacFloat::LastErrorCode(isac.get());
    EXPECT_LE(bytes, 400);
    std::vector<int16_t> decoded;
    EXPECT_EQ(960, Decode(isac.get(), std::vector<uint8_t>(out, out + bytes), &decoded));
  }
}

TEST(IsacFloatCodecTest, AdaptiveModePadsTheStartupPackets) {
  IsacPtr isac = CreateIsac();
  // Adaptive mode starts with 60 ms frames, so 16 * 960 samples give exactly 16 packets.
  ASSERT_EQ(0, IsacFloat::EncoderInit(isac.get(), 0));
  IsacFloat::DecoderReset(isac.get());
  // Near silence codes to few bytes, so the padding shows.
  std::vector<int16_t> quiet = test::SpeechLikeSignal(16000, 1.0);
  for (int16_t& sample : quiet)
    sample = static_cast<int16_t>(sample / 64);
  quiet.resize(16 * 960);
  const std::vector<std::vector<uint8_t>> payloads = EncodeAll(isac.get(), quiet);
  ASSERT_EQ(16u, payloads.size());
  for (size_t i = 0; i < payloads.size(); ++i) {
    // 60 ms frames at the 20000 bit/s a fresh estimator reports: 150 bytes.
    if (i >= 10 && i < 15) {
      EXPECT_GE(payloads[i].size(), 150u) << i;
    }
    std::vector<int16_t> decoded;
    EXPECT_EQ(960, Decode(isac.get(), payloads[i], &decoded)) << i;
  }
  EXPECT_LT(payloads[0].size(), 150u);
}

// Finds the lower band's length in a super-wideband payload: the position
// whose length byte reaches exactly to the end and leaves a decodable
// lower-band-only payload.
size_t LowerBandLength(const std::vector<uint8_t>& payload) {
  // Position 0 is skipped, and a candidate's length byte must reach exactly to the payload end.
  // Each candidate is decoded by a fresh instance, so a failed probe leaves no state behind. The
  // result is 0 when no position fits.
  for (size_t position = 1; position < payload.size(); ++position) {
    if (position + payload[position] != payload.size())
      continue;
    IsacPtr probe = CreateInstantaneous(32000, 56000, 30);
    std::vector<int16_t> decoded;
    if (Decode(probe.get(), std::vector<uint8_t>(payload.begin(), payload.begin() + position), &decoded) > 0)
      return position;
  }
  return 0;
}

TEST(IsacFloatCodecTest, SuperWidebandAdaptiveModePadsWithinTheCheckedLayer) {
  IsacPtr isac = CreateIsac();
  ASSERT_EQ(0, IsacFloat::SetEncSampRate(isac.get(), 32000));
  ASSERT_EQ(0, IsacFloat::EncoderInit(isac.get(), 0));
  IsacFloat::DecoderReset(isac.get());
  ASSERT_EQ(0, IsacFloat::SetDecSampRate(isac.get(), 32000));
  // 0.48 s at 32000 Hz is 15360 samples: 16 packets of 30 ms.
  std::vector<int16_t> quiet = test::SpeechLikeSignal(32000, 0.48);
  for (int16_t& sample : quiet)
    sample = static_cast<int16_t>(sample / 64);
  const std::vector<std::vector<uint8_t>> payloads = EncodeAll(isac.get(), quiet);
  ASSERT_EQ(16u, payloads.size());
  for (size_t i = 0; i < payloads.size(); ++i) {
    // 56000 bit/s for 30 ms during the padded start-up packets.
    if (i >= 10 && i < 15) {
      // 56000 * 0.03 / 8 = 210 bytes.
      EXPECT_GE(payloads[i].size(), 210u) << i;
      // The filler sits inside the upper-band layer, under its check sum.
      const size_t lower_length = LowerBandLength(payloads[i]);
      ASSERT_GT(lower_length, 0u) << i;
      // The layer's first byte is its length, which counts itself. The last four bytes are a
      // big-endian check sum over the layer_bytes - 5 bytes between the length byte and the check
      // sum.
      const uint8_t* layer = &payloads[i][lower_length];
      const size_t layer_bytes = layer[0];
      ASSERT_GE(layer_bytes, 6u);
      const uint8_t* crc = layer + layer_bytes - 4;
      EXPECT_EQ((static_cast<uint32_t>(crc[0]) << 24) | (crc[1] << 16) | (crc[2] << 8) | crc[3],
                IsacPayloadCrc(layer + 1, layer_bytes - 5))
          << i;
    }
    EXPECT_LE(payloads[i].size(), kIsacMaxPayloadBytes);
    std::vector<int16_t> decoded;
    EXPECT_EQ(960, Decode(isac.get(), payloads[i], &decoded)) << i;
  }
}

double HighBandShare(const std::vector<int16_t>& x) {
  // Energy of the first difference over the energy: large for content
  // near the top of the band.
  double diff = 0.0, total = 0.0;
  for (size_t n = 1; n < x.size(); ++n) {
    const double d = static_cast<double>(x[n]) - x[n - 1];
    diff += d * d;
    total += static_cast<double>(x[n]) * x[n];
  }
  // An all-zero signal yields 0 instead of a division by zero.
  return total > 0 ? diff / total : 0.0;
}

TEST(IsacFloatCodecTest, SuperWidebandCorruptCheckSumLeavesUpperBandSilent) {
  IsacPtr isac = CreateInstantaneous(32000, 56000, 30);
  const std::vector<int16_t> signal = test::SpeechLikeSignal(32000, 0.3);
  const std::vector<std::vector<uint8_t>> payloads = EncodeAll(isac.get(), signal);
  ASSERT_EQ(10u, payloads.size());
  const std::vector<uint8_t>& payload = payloads[5];
  ASSERT_LE(payload.size(), kIsacMaxPayloadBytes);
  const size_t lower_length = LowerBandLength(payload);
  ASSERT_GT(lower_length, 0u);
  // A lower length short of the payload size proves there is an upper-band layer. That layer runs
  // to the end, so the four bytes flipped below are its check sum.
  ASSERT_LT(lower_length, payload.size());

  std::vector<uint8_t> corrupted = payload;
  for (size_t i = corrupted.size() - 4; i < corrupted.size(); ++i)
    corrupted[i] ^= 0x5A;
  const std::vector<uint8_t> lower_only(payload.begin(), payload.begin() + lower_length);

  // Three fresh decoders with the same settings, so the three outputs differ only by the payload
  // each is given.
  IsacPtr a = CreateInstantaneous(32000, 56000, 30);
  IsacPtr b = CreateInstantaneous(32000, 56000, 30);
  IsacPtr c = CreateInstantaneous(32000, 56000, 30);
  std::vector<int16_t> from_corrupted, from_lower_only, from_intact;
  EXPECT_EQ(960, Decode(a.get(), corrupted, &from_corrupted));
  EXPECT_EQ(960, Decode(b.get(), lower_only, &from_lower_only));
  EXPECT_EQ(960, Decode(c.get(), payload, &from_intact));
  // A failed check sum decodes exactly as if there were no upper band.
  EXPECT_EQ(from_lower_only, from_corrupted);
  EXPECT_NE(from_intact, from_corrupted);
  EXPECT_GT(HighBandShare(from_intact), HighBandShare(from_corrupted));
}

TEST(IsacFloatCodecTest, LayerWalkRejectsBadLengths) {
  IsacPtr isac = CreateInstantaneous(16000, 32000, 30);
  // 0.09 s at 16000 Hz is 1440 samples: three 30 ms packets.
  const std::vector<std::vector<uint8_t>> payloads = EncodeAll(isac.get(), test::SpeechLikeSignal(16000, 0.09));
  ASSERT_EQ(3u, payloads.size());
  const std::vector<uint8_t>& payload = payloads[2];
  std::vector<int16_t> decoded;

  // A zero length byte after the lower band is rejected as a length mismatch.
  std::vector<uint8_t> zero_layer = payload;
  zero_layer.push_back(0);
  EXPECT_EQ(-1, Decode(isac.get(), zero_layer, &decoded));
  EXPECT_EQ(kIsacErrorLengthMismatch, IsacFloat::LastErrorCode(isac.get()));

  // Ten one-byte layers may follow the lower band, an eleventh may not.
  std::vector<uint8_t> layers = payload;
  layers.insert(layers.end(), 10, 1);
  EXPECT_EQ(480, Decode(isac.get(), layers, &decoded));
  layers.push_back(1);
  EXPECT_EQ(-1, Decode(isac.get(), layers, &decoded));
  EXPECT_EQ(kIsacErrorLengthMismatch, IsacFloat::LastErrorCode(isac.get()));

  // A layer reaching past the end.
  std::vector<uint8_t> overlong = payload;
  overlong.push_back(3);
  overlong.push_back(0);
  EXPECT_EQ(-1, Decode(isac.get(), overlong, &decoded));
  EXPECT_EQ(kIsacErrorLengthMismatch, IsacFloat::LastErrorCode(isac.get()));

  // A truncated payload.
  std::vector<uint8_t> truncated(payload.begin(), payload.begin() + payload.size() / 2);
  EXPECT_EQ(-1, Decode(isac.get(), truncated, &decoded));
}

TEST(IsacFloatCodecTest, SuperWidebandTrailingZeroLayerFails) {
  IsacPtr isac = CreateInstantaneous(32000, 56000, 30);
  const std::vector<std::vector<uint8_t>> payloads = EncodeAll(isac.get(), test::SpeechLikeSignal(32000, 0.09));
  ASSERT_EQ(3u, payloads.size());
  std::vector<uint8_t> payload = payloads[2];
  // At 32000 Hz, too, a zero byte after a complete payload fails with a length mismatch.
  payload.push_back(0);
  std::vector<int16_t> decoded;
  EXPECT_EQ(-1, Decode(isac.get(), payload, &decoded));
  EXPECT_EQ(kIsacErrorLengthMismatch, IsacFloat::LastErrorCode(isac.get()));
}

// The payload without its upper-band layer (as it is when it has none).
std::vector<uint8_t> LowerBandOnly(const std::vector<uint8_t>& payload) {
  const size_t lower_length = LowerBandLength(payload);
  return lower_length > 0 ? std::vector<uint8_t>(payload.begin(), payload.begin() + lower_length) : payload;
}

TEST(IsacFloatCodecTest, TwelveKhzUpperBandIsSilentRightAfterLowerBandOnlyFrames) {
  // 40000 bit/s selects 12 kHz bandwidth. After a lower-band-only frame the decoder sets
  // reset_counter_8khz to 2 and lowers it by one for each full payload. The upper band stays
  // silent in the frames decoded while the counter is above zero: frames 1 and 2 match the decoder
  // without an upper band, and frame 3 differs.
  IsacPtr encoder = CreateInstantaneous(32000, 40000, 30);
  EXPECT_EQ(12, encoder->bandwidth_khz);
  const std::vector<std::vector<uint8_t>> payloads = EncodeAll(encoder.get(), test::SpeechLikeSignal(32000, 0.3));
  ASSERT_EQ(10u, payloads.size());

  // Decoder `with_upper` gets the full payloads after a lower-band-only one;
  // `without_upper` never sees an upper band.
  IsacPtr with_upper = CreateInstantaneous(32000, 40000, 30);
  IsacPtr without_upper = CreateInstantaneous(32000, 40000, 30);
  std::vector<int16_t> a, b;
  EXPECT_EQ(960, Decode(with_upper.get(), LowerBandOnly(payloads[0]), &a));
  EXPECT_EQ(960, Decode(without_upper.get(), LowerBandOnly(payloads[0]), &b));
  EXPECT_EQ(2, with_upper->reset_counter_8khz);
  for (int i = 1; i <= 3; ++i) {
    ASSERT_GT(LowerBandLength(payloads[i]), 0u) << "payload " << i << " has no upper band";
    EXPECT_EQ(960, Decode(with_upper.get(), payloads[i], &a));
    EXPECT_EQ(960, Decode(without_upper.get(), LowerBandOnly(payloads[i]), &b));
    EXPECT_EQ(std::max(0, 2 - i), with_upper->reset_counter_8khz);
    if (i <= 2) {
      EXPECT_EQ(a, b) << "upper band of frame " << i << " not silenced";
    } else {
      EXPECT_NE(a, b) << "upper band of frame " << i << " still silenced";
    }
  }
}

// Energy of x[skip..] between 8 and 16 kHz (32 kHz signals), through the
// analysis filter bank.
double UpperBandEnergy(const std::vector<int16_t>& x, size_t skip) {
  // The filter states persist across blocks, so blocks before `skip` still pass through the filter
  // bank. Each 320-sample block gives 160 upper-band samples, and only those at or after `skip`
  // are summed.
  int32_t state1[6] = {0}, state2[6] = {0};
  int16_t low[160], high[160];
  double energy = 0.0;
  for (size_t block = 0; block + 320 <= x.size(); block += 320) {
    VrtcSpl_AnalysisQMF(&x[block], 320, low, high, state1, state2);
    if (block < skip)
      continue;
    for (int16_t sample : high)
      energy += static_cast<double>(sample) * sample;
  }
  return energy;
}

TEST(IsacFloatCodecTest, UpperBandBandwidthDecidesWhichTonesSurvive) {
  struct Case {
    int32_t bit_rate;
    double tone_hz;
    bool kept;
  } const kCases[] = {
      {56000, 9500, true},  {56000, 14500, true},  // 16 kHz bandwidth
      {40000, 9500, true},  {40000, 11000, true},  {40000, 14500, false},  // 12 kHz
      {30000, 9500, false},  // 8 kHz
  };
  // Each case adds a 4000-amplitude tone to half-level speech, then compares upper-band energy of
  // output and input from sample 3200 (100 ms at 32000 Hz). A tone the bandwidth covers must keep
  // over half its energy, one outside it under 5%. 56000 bit/s (16 kHz) keeps 9500 and 14500 Hz,
  // 40000 (12 kHz) keeps 9500 and 11000 but not 14500, and 30000 (8 kHz) keeps no upper-band tone.
  for (const Case& c : kCases) {
    IsacPtr isac = CreateInstantaneous(32000, c.bit_rate, 30);
    std::vector<int16_t> input = test::SpeechLikeSignal(32000, 0.6);
    for (size_t n = 0; n < input.size(); ++n) {
      input[n] = static_cast<int16_t>(input[n] / 2 +
                                      std::lround(4000.0 * std::sin(2.0 * M_PI * c.tone_hz * n / 32000.0)));
    }
    std::vector<int16_t> output;
    for (const std::vector<uint8_t>& payload : EncodeAll(isac.get(), input)) {
      std::vector<int16_t> decoded;
      ASSERT_EQ(960, Decode(isac.get(), payload, &decoded));
      output.insert(output.end(), decoded.begin(), decoded.end());
    }
    const double ratio = UpperBandEnergy(output, 3200) / UpperBandEnergy(input, 3200);
    if (c.kept) {
      EXPECT_GT(ratio, 0.5) << c.bit_rate << " " << c.tone_hz;
    } else {
      EXPECT_LT(ratio, 0.05) << c.bit_rate << " " << c.tone_hz;
    }
  }
}

struct CodecQualityCase {
  uint16_t rate_hz;
  int32_t bit_rate;
  int frame_ms;
};

class IsacFloatQualityTest : public ::testing::TestWithParam<CodecQualityCase> {};

// 1.2 s is a whole number of packets at every case's frame size, e.g. 40 * 480 samples at 16000
// Hz, so the decoded length must equal the input length. The alignment arguments are rate / 20 and
// rate / 10 samples, i.e. 50 and 100 ms.
TEST_P(IsacFloatQualityTest, DecodedSignalFollowsTheInput) {
  const CodecQualityCase& c = GetParam();
  IsacPtr isac = CreateInstantaneous(c.rate_hz, c.bit_rate, c.frame_ms);
  const std::vector<int16_t> signal = test::SpeechLikeSignal(c.rate_hz, 1.2);
  const std::vector<std::vector<uint8_t>> payloads = EncodeAll(isac.get(), signal);
  std::vector<int16_t> decoded_all;
  for (const std::vector<uint8_t>& payload : payloads) {
    std::vector<int16_t> decoded;
    ASSERT_GT(Decode(isac.get(), payload, &decoded), 0) << IsacFloat::LastErrorCode(isac.get());
    decoded_all.insert(decoded_all.end(), decoded.begin(), decoded.end());
  }
  EXPECT_EQ(signal.size(), decoded_all.size());
  const double correlation = test::BestAlignedCorrelation(signal, decoded_all, c.rate_hz / 20, c.rate_hz / 10);
  EXPECT_GT(correlation, 0.8);
}

// The cases cover both wideband frame sizes, and super-wideband at 56000 and 40000 bit/s, which
// select 16 and 12 kHz bandwidth.
INSTANTIATE_TEST_SUITE_P(Rates,
                         IsacFloatQualityTest,
                         ::testing::Values(CodecQualityCase{16000, 32000, 30},
                                           CodecQualityCase{16000, 20000, 60},
                                           CodecQualityCase{32000, 56000, 30},
                                           CodecQualityCase{32000, 40000, 30}));

}  // namespace
}  // namespace vrtc
