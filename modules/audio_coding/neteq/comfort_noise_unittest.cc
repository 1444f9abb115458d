/*
 * Tests ComfortNoise against a database that holds payload type 13 as 8 kHz mono comfort noise,
 * and a one-channel playout buffer of 1000 samples, each set to 4000. The cases are refused stereo
 * output, unknown payload types, decoder failure and the first-call cross-fade. The expected noise
 * comes from a separate ComfortNoiseDecoder fed the same SID.
 */
#include "modules/audio_coding/neteq/comfort_noise.h"

#include <vector>

#include <gtest/gtest.h>

#include "modules/audio_coding/codecs/cng/comfort_noise.h"
#include "modules/audio_coding/neteq/audio_multi_vector.h"
#include "modules/audio_coding/neteq/decoder_database.h"
#include "modules/audio_coding/neteq/sync_buffer.h"
#include "modules/audio_coding/neteq/test/null_decoder_factory.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

class JitterBufferComfortNoiseTest : public ::testing::Test {
 protected:
  JitterBufferComfortNoiseTest()
      : db_(test::NullDecoderFactory::Create(), absl::nullopt), sync_buffer_(1, 1000) {
    EXPECT_EQ(DecoderDatabase::kOK, db_.RegisterPayload(13, SdpAudioFormat("CN", 8000, 1)));
    for (size_t i = 0; i < sync_buffer_.Size(); ++i) sync_buffer_[0][i] = 4000;
  }

  Packet SidPacket(std::vector<uint8_t> payload) {
    Packet packet;
    packet.payload_type = 13;
    packet.payload.SetData(payload.data(), payload.size());
    return packet;
  }

  DecoderDatabase db_;
  SyncBuffer sync_buffer_;
};

// A size of 7 afterwards shows the output was left as it was.
TEST_F(JitterBufferComfortNoiseTest, StereoOutputIsRefusedUntouched) {
  ComfortNoise cn(8000, &db_, &sync_buffer_);
  AudioMultiVector output(2, 7);
  test::ScopedLogCapture log(rtc::LS_ERROR);
  EXPECT_EQ(ComfortNoise::kMultiChannelNotSupported, cn.Generate(80, &output));
  EXPECT_EQ(7u, output.Size());
  EXPECT_TRUE(log.Contains("No multi-channel support"));
}

TEST_F(JitterBufferComfortNoiseTest, UnknownPayloadTypes) {
  ComfortNoise cn(8000, &db_, &sync_buffer_);
  // Payload type 99 is never registered. UpdateParameters fails, and the later Generate finds no
  // active decoder and fails too.
  Packet packet = SidPacket({30});
  packet.payload_type = 99;
  EXPECT_EQ(ComfortNoise::kUnknownPayloadType, cn.UpdateParameters(packet));
  AudioMultiVector output(1);
  test::ScopedLogCapture log(rtc::LS_ERROR);
  EXPECT_EQ(ComfortNoise::kUnknownPayloadType, cn.Generate(80, &output));
  EXPECT_TRUE(log.Contains("Unknwown payload type"));
}

TEST_F(JitterBufferComfortNoiseTest, DecoderFailureLeavesZeros) {
  ComfortNoise cn(8000, &db_, &sync_buffer_);
  ASSERT_EQ(ComfortNoise::kOK, cn.UpdateParameters(SidPacket({30, 1, 2})));
  AudioMultiVector output(1, 900);
  for (size_t i = 0; i < 900; ++i) output[0][i] = 9;
  test::ScopedLogCapture log(rtc::LS_ERROR);
  // More than the decoder renders in one call.
  EXPECT_EQ(ComfortNoise::kInternalError, cn.Generate(700, &output));
  // The 900 nines are replaced by exactly the requested 700 zeros.
  EXPECT_EQ(700u, output.Size());
  for (size_t i = 0; i < 700; ++i) ASSERT_EQ(0, output[0][i]);
  EXPECT_TRUE(log.Contains("ComfortNoiseDecoder::Genererate failed to generate comfort noise"));
}

TEST_F(JitterBufferComfortNoiseTest, FirstCallBlendsTheOverlapIntoThePlayoutBuffer) {
  ComfortNoise cn(8000, &db_, &sync_buffer_);
  const std::vector<uint8_t> sid = {20, 40, 60, 80};
  ASSERT_EQ(ComfortNoise::kOK, cn.UpdateParameters(SidPacket(sid)));
  // A twin decoder with the same SID yields the expected samples: 85 is the 80 requested plus the
  // 5-sample overlap at 8 kHz.
  ComfortNoiseDecoder twin;
  twin.ApplySid(sid);
  int16_t noise[85];
  ASSERT_TRUE(twin.Generate(noise, true));

  AudioMultiVector output(1);
  ASSERT_EQ(ComfortNoise::kOK, cn.Generate(80, &output));
  ASSERT_EQ(80u, output.Size());
  // The output starts after the 5 overlap samples that went into the playout buffer.
  for (size_t i = 0; i < 80; ++i) ASSERT_EQ(noise[5 + i], output[0][i]) << i;
  // The 8 kHz windows: 27307 down and 5461 up in steps of 5461.
  for (size_t i = 0; i < 5; ++i) {
    const int mute = 27307 - 5461 * static_cast<int>(i);
    const int unmute = 5461 + 5461 * static_cast<int>(i);
    // Example at i = 0: (4000 × 27307 + noise[0] × 5461 + 16384) >> 15, expected in the last five
    // of the 1000 playout samples.
    EXPECT_EQ((4000 * mute + noise[i] * unmute + 16384) >> 15, sync_buffer_[0][995 + i]) << i;
  }
  // The sample just before the overlap keeps its 4000.
  EXPECT_EQ(4000, sync_buffer_[0][994]);

  // Later calls continue the noise without touching the playout buffer.
  int16_t more[80];
  ASSERT_TRUE(twin.Generate(more, false));
  output.Clear();
  ASSERT_EQ(ComfortNoise::kOK, cn.Generate(80, &output));
  for (size_t i = 0; i < 80; ++i) ASSERT_EQ(more[i], output[0][i]);
}

}  // namespace
}  // namespace vrtc
