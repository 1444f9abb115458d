/*
 * Tests ComfortNoise against a separate ComfortNoiseDecoder given the same SID bytes. The
 * fixture's database knows CN at payload types 13 (8 kHz) and 98 (16 kHz), and its one-channel
 * sync buffer holds a 1000-sample tone with the read point at its end, so the first noise block
 * overlaps the tone's last samples.
 */
#include "modules/audio_coding/neteq/comfort_noise.h"

#include <vector>

#include <gtest/gtest.h>

#include "absl/types/span.h"
#include "modules/audio_coding/codecs/cng/comfort_noise_decoder.h"
#include "modules/audio_coding/neteq/audio_multi_vector.h"
#include "modules/audio_coding/neteq/decoder_database.h"
#include "modules/audio_coding/neteq/dsp_helper.h"
#include "modules/audio_coding/neteq/sync_buffer.h"
#include "modules/audio_coding/neteq/test/fake_decoder_factory.h"
#include "modules/audio_coding/neteq/test/log_lines.h"
#include "modules/audio_coding/neteq/test/signal_stage_fixture.h"

namespace vrtc {
namespace ovelo {
namespace {

class OveloComfortNoiseTest : public ::testing::Test {
 protected:
  OveloComfortNoiseTest() : database_(factory_, absl::nullopt), sync_buffer_(1, 1000) {
    database_.SetCodecs({{13, {"CN", 8000, 1}}, {98, {"CN", 16000, 1}}});
    const std::vector<int16_t> tone = test::Sine(300.0, 8000, 1000, 5000.0);
    sync_buffer_[0].OverwriteAt(tone.data(), tone.size(), 0);
    sync_buffer_.set_next_index(1000);
  }

  Packet SidPacket(uint8_t payload_type) {
    Packet packet;
    packet.payload_type = payload_type;
    packet.payload.assign(std::begin(kSid), std::end(kSid));
    return packet;
  }

  static constexpr uint8_t kSid[] = {45, 130, 120, 127, 125};
  rtc::ovelo::scoped_refptr<test::FakeDecoderFactory> factory_ =
      rtc::ovelo::make_ref_counted<test::FakeDecoderFactory>();
  DecoderDatabase database_;
  SyncBuffer sync_buffer_;
};

// Out-of-class definition: std::begin binds a reference to kSid, which before C++17 needs this
// definition to link.
constexpr uint8_t OveloComfortNoiseTest::kSid[];

TEST_F(OveloComfortNoiseTest, FirstBlockIsExactlyTheRequestedLengthAndBlendsTheOverlap) {
  ComfortNoise cn(8000, &database_, &sync_buffer_);
  ASSERT_EQ(ComfortNoise::kOK, cn.UpdateParameters(SidPacket(13)));
  // The same decoder on its own: the first call of a period makes
  // requested + overlap samples.
  ComfortNoiseDecoder twin;
  twin.ApplySid(kSid);
  int16_t expected[80 + 5];
  ASSERT_TRUE(twin.Generate(absl::MakeSpan(expected, 85), true));
  const std::vector<int16_t> history = test::Channel(sync_buffer_, 0);

  AudioMultiVector out(1);
  ASSERT_EQ(ComfortNoise::kOK, cn.Generate(80, &out));
  ASSERT_EQ(80u, out.Size());
  // The first 5 generated samples go to the overlap, so the output is the twin's samples 5 to 84.
  for (size_t i = 0; i < 80; ++i) ASSERT_EQ(expected[5 + i], out[0][i]) << i;
  // The first 5 noise samples were overlap-added into the history's end.
  int mute = DspHelper::kMuteFactorStart8kHz, unmute = DspHelper::kUnmuteFactorStart8kHz;
  for (size_t i = 0; i < 5; ++i) {
    const size_t at = 995 + i;
    // Q15 crossfade with rounding: the history fades out by the mute factor while the noise fades
    // in by the unmute factor, both stepping once per sample.
    EXPECT_EQ((history[at] * mute + expected[i] * unmute + 16384) >> 15, sync_buffer_[0][at]);
    mute += DspHelper::kMuteFactorIncrement8kHz;
    unmute += DspHelper::kUnmuteFactorIncrement8kHz;
  }
  // Later calls are plain blocks.
  int16_t next[80];
  // The twin continues from its own state, so ComfortNoise's second block must equal the twin's
  // next 80 samples, with no overlap.
  ASSERT_TRUE(twin.Generate(absl::MakeSpan(next, 80), false));
  ASSERT_EQ(ComfortNoise::kOK, cn.Generate(80, &out));
  for (size_t i = 0; i < 80; ++i) ASSERT_EQ(next[i], out[0][i]) << i;
}

TEST_F(OveloComfortNoiseTest, ErrorsAreReportedWithTheirLines) {
  ComfortNoise cn(8000, &database_, &sync_buffer_);
  test::WarningLines log;
  AudioMultiVector out(1);
  EXPECT_EQ(ComfortNoise::kUnknownPayloadType, cn.Generate(80, &out));
  EXPECT_TRUE(log.Contains("Unknwown payload type"));
  // 99 matches neither of the fixture's CN entries.
  EXPECT_EQ(ComfortNoise::kUnknownPayloadType, cn.UpdateParameters(SidPacket(99)));
  AudioMultiVector stereo(2);
  // Payload type 98 is known, so this SID is accepted and the next failure comes from the
  // two-channel output alone.
  ASSERT_EQ(ComfortNoise::kOK, cn.UpdateParameters(SidPacket(98)));
  EXPECT_EQ(ComfortNoise::kMultiChannelNotSupported, cn.Generate(80, &stereo));
  EXPECT_TRUE(log.Contains("No multi-channel support"));
  // More than the decoder makes in one call (640): zeros and an error; the
  // period has not started, so the next call blends again.
  EXPECT_EQ(ComfortNoise::kInternalError, cn.Generate(700, &out));
  EXPECT_TRUE(log.Contains("ComfortNoiseDecoder::Genererate failed to generate comfort noise"));
  for (size_t i = 0; i < 700; ++i) ASSERT_EQ(0, out[0][i]);
  // The history's last sample before a successful fresh call; its change shows the new block was
  // overlap-added into the sync buffer again.
  const int16_t before = sync_buffer_[0][999];
  AudioMultiVector fresh(1);
  EXPECT_EQ(ComfortNoise::kOK, cn.Generate(160, &fresh));
  EXPECT_EQ(160u, fresh.Size());
  EXPECT_NE(before, sync_buffer_[0][999]);
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
