// The receiver in front of the built-in jitter buffer and, with
// "rtc_netEq_v1_enable", in front of the engine bridge (over the audio engine
// library's jitter buffer).
#include "modules/audio_coding/acm2/acm_receiver.h"

#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/acm2/acm_resampler.h"
#include "modules/audio_coding/codecs/g711/audio_encoder_pcm.h"
#include "modules/audio_coding/neteq/test/test_decoder_factory.h"
#include "rtc_base/vexo_global_config.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace acm2 {
namespace {

// The SSRC is fixed so every packet of a test belongs to one stream.
ParsedRtpHeader Header(uint8_t payload_type, uint16_t sequence, uint32_t timestamp) {
  ParsedRtpHeader header;
  header.payload_type = payload_type;
  header.sequence_number = sequence;
  header.timestamp = timestamp;
  header.ssrc = 0x55;
  return header;
}

// 10 ms of a 16 kHz mono L16 payload (big-endian) of a ramp.
std::vector<uint8_t> L16Payload(size_t channels, int start) {
  // Each sample is (start + i) * 37 truncated to 16 bits and written high byte first, giving 320
  // bytes per channel; a start of 160 * i makes consecutive packets continue one ramp.
  std::vector<uint8_t> payload;
  for (size_t i = 0; i < 160 * channels; ++i) {
    const int16_t s = static_cast<int16_t>((start + static_cast<int>(i)) * 37);
    payload.push_back(static_cast<uint8_t>(s >> 8));
    payload.push_back(static_cast<uint8_t>(s & 0xff));
  }
  return payload;
}

class AcmReceiverTest : public ::testing::Test {
 protected:
  // The receiver reads the bridge flag when constructed, so the flag is reset right after; muted
  // state is enabled so a starved jitter buffer can report muted frames.
  void Build(bool bridge) {
    VexoGlobalConfig::GetInstance()->RtcNetEqV1Enable.store(bridge);
    AudioCodingModule::Config config(test::TestDecoderFactory::Create());
    config.neteq_config.enable_muted_state = true;
    receiver_ = std::make_unique<AcmReceiver>(config);
    VexoGlobalConfig::GetInstance()->RtcNetEqV1Enable.store(false);
  }
  std::unique_ptr<AcmReceiver> receiver_;
};

TEST_F(AcmReceiverTest, RedOverAnUnregisteredInnerTypeIsRefusedNamingIt) {
  Build(false);
  receiver_->neteq()->SetCodecs({{127, {"red", 8000, 1}}, {0, {"PCMU", 8000, 1}}});
  test::ScopedLogCapture log(rtc::LS_ERROR);
  // The first byte sets the RED follow-on bit and names block type 96, which is not registered, so
  // the refusal names 96 rather than 127.
  const uint8_t red[] = {0x80 | 96, 0, 0, 10, 0x00, 1, 2, 3};
  EXPECT_EQ(-1, receiver_->InsertPacket(Header(127, 1, 0), absl::nullopt, red, sizeof(red)));
  EXPECT_TRUE(log.Contains("InsertPacket: InsertPacket Payload-type 96 is not registered."));
  // A peer can send them at full rate: the 1st, 101st, ... refusal is logged.
  const uint8_t unknown[] = {1, 2};
  // Payload types 33 and 34 are unregistered; refusals 2 to 100 fall between the logged ones.
  for (uint16_t seq = 2; seq <= 100; ++seq) {  // refusals 2 to 100
    EXPECT_EQ(-1, receiver_->InsertPacket(Header(33, seq, 0), absl::nullopt, unknown, 2));
  }
  EXPECT_FALSE(log.Contains("Payload-type 33 is not registered."));
  EXPECT_EQ(-1, receiver_->InsertPacket(Header(34, 101, 0), absl::nullopt, unknown, 2));
  EXPECT_TRUE(log.Contains("Payload-type 34 is not registered. cnt:101"));
  // Only the RED refusal and the 101st refusal were logged.
  EXPECT_EQ(2u, log.Count("is not registered."));
}

TEST_F(AcmReceiverTest, ComfortNoiseAfterStereoIsDroppedAfterMonoInserted) {
  Build(false);
  receiver_->neteq()->SetCodecs({{100, {"L16", 16000, 2}},
                                 {101, {"L16", 16000, 1}},
                                 {13, {"CN", 16000, 1}}});
  const std::vector<uint8_t> stereo = L16Payload(2, 0);
  // The two-channel L16 packet makes payload type 100 the last decoder.
  ASSERT_EQ(0, receiver_->InsertPacket(Header(100, 1, 0), absl::nullopt, stereo.data(),
                                       stereo.size()));
  const uint8_t sid[] = {40, 1, 2};
  const uint64_t before = receiver_->neteq()->GetLifetimeStatistics().jitter_buffer_packets_received;
  // Comfort noise after a stereo decoder returns 0 but never reaches the jitter buffer, so its
  // packet count is unchanged and the last decoder stays 100.
  EXPECT_EQ(0, receiver_->InsertPacket(Header(13, 2, 160), absl::nullopt, sid, sizeof(sid)));
  EXPECT_EQ(before, receiver_->neteq()->GetLifetimeStatistics().jitter_buffer_packets_received);
  EXPECT_EQ(100, receiver_->LastDecoder()->first);

  const std::vector<uint8_t> mono = L16Payload(1, 0);
  ASSERT_EQ(0, receiver_->InsertPacket(Header(101, 3, 320), absl::nullopt, mono.data(),
                                       mono.size()));
  EXPECT_EQ(0, receiver_->InsertPacket(Header(13, 4, 480), absl::nullopt, sid, sizeof(sid)));
  // After the mono packet, comfort noise is inserted too, so both packets are counted.
  EXPECT_EQ(before + 2,
            receiver_->neteq()->GetLifetimeStatistics().jitter_buffer_packets_received);
  EXPECT_EQ(101, receiver_->LastDecoder()->first);
  // The rate of the mono L16 decoder, since the CN packet did not replace it.
  EXPECT_EQ(16000, receiver_->LastPacketSampleRateHz());
}

TEST_F(AcmReceiverTest, ResamplingAfterANativeFrameIsPrimedWithThatFrame) {
  Build(false);
  receiver_->neteq()->SetCodecs({{101, {"L16", 16000, 1}}});
  for (int i = 0; i < 10; ++i) {
    const std::vector<uint8_t> payload = L16Payload(1, 160 * i);
    ASSERT_EQ(0, receiver_->InsertPacket(Header(101, i, 160 * i), absl::nullopt, payload.data(),
                                         payload.size()));
  }
  AudioFrame frame;
  bool muted = false;
  std::vector<int16_t> native;
  // Four native 16 kHz pulls; `native` keeps only the fourth frame.
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(0, receiver_->GetAudio(-1, &frame, &muted));
    EXPECT_EQ(16000, frame.sample_rate_hz_);
    native.assign(frame.data(), frame.data() + frame.samples_per_channel_);
  }
  // The next frame at 48 kHz equals a fresh resampler fed the last native
  // frame first, then this one.
  AudioFrame reference_frame;
  // The switch to 48 kHz primes the resampler with that fourth frame, then resamples the fifth,
  // 160 samples becoming 480.
  ASSERT_EQ(0, receiver_->GetAudio(48000, &frame, &muted));
  ASSERT_EQ(480u, frame.samples_per_channel_);
  EXPECT_EQ(48000, frame.sample_rate_hz_);
  // A second receiver fed the same packets yields the fifth frame unresampled, as the reference
  // input.
  Build(false);
  receiver_->neteq()->SetCodecs({{101, {"L16", 16000, 1}}});
  for (int i = 0; i < 10; ++i) {
    const std::vector<uint8_t> payload = L16Payload(1, 160 * i);
    ASSERT_EQ(0, receiver_->InsertPacket(Header(101, i, 160 * i), absl::nullopt, payload.data(),
                                         payload.size()));
  }
  for (int i = 0; i < 5; ++i) ASSERT_EQ(0, receiver_->GetAudio(-1, &reference_frame, &muted));
  ACMResampler resampler;
  int16_t scratch[AudioFrame::kMaxDataSizeSamples];
  int16_t expected[AudioFrame::kMaxDataSizeSamples];
  // A fresh resampler fed the fourth frame and then the fifth must reproduce the receiver's output
  // sample for sample.
  ASSERT_EQ(480, resampler.Resample10Msec(native.data(), 16000, 48000, 1, 7680, scratch));
  ASSERT_EQ(480, resampler.Resample10Msec(reference_frame.data(), 16000, 48000, 1, 7680, expected));
  EXPECT_EQ(std::vector<int16_t>(expected, expected + 480),
            std::vector<int16_t>(frame.data(), frame.data() + 480));
}

TEST(AcmResamplerTest, EmptyBlocksAreRefusedOrConvertedToNothing) {
  const struct {
    ACMResampler::EmptyBlocks empty_blocks;
    int expected;
  } kEmptyBlockCases[] = {
      {ACMResampler::EmptyBlocks::kRefused, -1},
      {ACMResampler::EmptyBlocks::kConvertedToNothing, 0},
  };
  for (const auto& c : kEmptyBlockCases) {
    ACMResampler resampler(c.empty_blocks);
    std::vector<int16_t> in(960, 3);
    std::vector<int16_t> out(960, 7);
    // Zero channels at equal rates: the refusing mode gives -1, the converting mode gets an input
    // length of 0 and returns 0.
    EXPECT_EQ(c.expected, resampler.Resample10Msec(in.data(), 48000, 48000, 0, 960, out.data()));
    // A zero rate with two channels behaves the same as zero channels in both modes.
    EXPECT_EQ(c.expected, resampler.Resample10Msec(in.data(), 0, 0, 2, 960, out.data()));
    // A negative rate is refused in both modes.
    EXPECT_EQ(-1, resampler.Resample10Msec(in.data(), -16000, -16000, 2, 960, out.data()));
    // None of the cases above wrote into the output.
    EXPECT_EQ(7, out[0]);
    // Equal rates copy, in place too.
    EXPECT_EQ(480, resampler.Resample10Msec(in.data(), 48000, 48000, 2, 960, in.data()));
    EXPECT_EQ(480, resampler.Resample10Msec(in.data(), 48000, 48000, 2, 960, out.data()));
    EXPECT_EQ(in, out);
  }
}

TEST_F(AcmReceiverTest, MutedFramesCountTwice) {
  Build(false);
  AudioFrame frame;
  bool muted = false;
  int muted_frames = 0;
  // No packets are inserted, so the jitter buffer only produces concealment and, with muted state
  // enabled, eventually muted frames.
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(0, receiver_->GetAudio(48000, &frame, &muted));
    if (muted) ++muted_frames;
  }
  ASSERT_GT(muted_frames, 0);
  AudioDecodingCallStats stats;
  receiver_->GetDecodingCallStatistics(&stats);
  EXPECT_EQ(300, stats.calls_to_neteq);
  // Every muted frame is counted once in decoded_muted_output, on top of its speech-type counter.
  EXPECT_EQ(muted_frames, stats.decoded_muted_output);
  // GetAudio never touches the silence-generator counter.
  EXPECT_EQ(0, stats.calls_to_silence_generator);
}

TEST_F(AcmReceiverTest, EmptyPayloadTakesEachJitterBuffersOwnPath) {
  Build(false);
  // On the built-in path an empty payload goes to InsertEmptyPacket and is accepted without the
  // codec table, yet it is not counted as a received packet.
  EXPECT_EQ(0, receiver_->InsertPacket(Header(0, 1, 0), absl::nullopt, nullptr, 0));
  EXPECT_EQ(0u, receiver_->neteq()->GetLifetimeStatistics().jitter_buffer_packets_received);
  // The built-in path takes the loss-aware NACK list, which is empty here.
  EXPECT_TRUE(receiver_->GetNackList(100, 0, 0, false).empty());

  // Rebuilt on the engine bridge, where an empty payload goes through the ordinary insert.
  Build(true);
  test::ScopedLogCapture log(rtc::LS_INFO);
  // The engine refuses a null payload pointer (-2), whatever the length.
  EXPECT_EQ(-1, receiver_->InsertPacket(Header(0, 1, 0), absl::nullopt, nullptr, 0));
  // The engine answers every payload type, with an empty name.
  const uint8_t pcmu[160] = {0xff};
  EXPECT_EQ(0, receiver_->InsertPacket(Header(0, 2, 160), absl::nullopt, pcmu, sizeof(pcmu)));
  // The accepted PCMU packet becomes the last decoder, payload type 0.
  EXPECT_EQ(0, receiver_->LastDecoder()->first);
  AudioFrame frame;
  bool muted = false;
  EXPECT_EQ(0, receiver_->GetAudio(16000, &frame, &muted));
  // 16 kHz for 10 ms is 160 samples per channel.
  EXPECT_EQ(160u, frame.samples_per_channel_);
}

}  // namespace
}  // namespace acm2
}  // namespace vrtc
