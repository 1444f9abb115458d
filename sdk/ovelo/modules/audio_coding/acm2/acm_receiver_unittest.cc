/*
 * Checks the receiver against a spy core and against real decoding: how RED and comfort-noise
 * packets are resolved or dropped, how empty payloads reach the core, that the first resampled
 * pull is primed with the previous frame, how the resampler treats capacity and channel counts,
 * and what the delay and statistics calls return and log. The fixture builds its core through
 * SpyCoreFactory on a manual clock, so tests read insert counts via factory_.core(); the
 * resampling test uses two receivers with the default core instead.
 */
#include "modules/audio_coding/acm2/acm_receiver.h"

#include <math.h>
#include <string.h>

#include <memory>
#include <vector>

#include "api/audio_codecs/builtin_audio_codec_factories.h"
#include "engine/neteq/test/info_lines.h"
#include "engine/neteq/test/opus_speech_packets.h"
#include "engine/neteq/test/spy_core.h"
#include "gtest/gtest.h"

namespace vrtc {
namespace ovelo {
namespace acm2 {
namespace {

using test::InfoLines;
using test::ManualClock;
using test::SpyCoreFactory;

class AcmReceiverTest : public ::testing::Test {
 protected:
  // Setting neteq_factory makes CreateCore use the spy factory, which is how factory_.core() sees
  // every insert.
  AcmReceiverTest() : factory_(&clock_) {
    AcmReceiver::Config config;
    config.clock = &clock_;
    config.decoder_factory = CreateBuiltinAudioDecoderFactory();
    config.neteq_factory = &factory_;
    receiver_ = std::make_unique<AcmReceiver>(config);
  }

  // Only type, sequence number and timestamp vary between packets; the source is fixed at 7.
  static RTPHeader Header(int payload_type, uint16_t seq, uint32_t timestamp) {
    RTPHeader header;
    header.payloadType = static_cast<uint8_t>(payload_type);
    header.sequenceNumber = seq;
    header.timestamp = timestamp;
    header.ssrc = 7;
    return header;
  }

  ManualClock clock_;
  SpyCoreFactory factory_;
  std::unique_ptr<AcmReceiver> receiver_;
};

TEST_F(AcmReceiverTest, RedPacketIsJudgedByItsFirstBlocksCodec) {
  receiver_->SetCodecs({{100, {"opus", 48000, 2}}, {121, {"red", 48000, 1}}});
  const std::vector<std::vector<uint8_t>> opus = ::ovelo::test::OpusSpeechPackets(1, 1);
  // A RED packet with only its primary block: F bit clear, payload type 100.
  std::vector<uint8_t> red = {100};
  red.insert(red.end(), opus[0].begin(), opus[0].end());
  // The header names RED (121), yet LastDecoder reports 100, the type of the first block.
  EXPECT_EQ(0, receiver_->InsertPacket(Header(121, 1, 0), red));
  ASSERT_TRUE(receiver_->LastDecoder());
  EXPECT_EQ(100, receiver_->LastDecoder()->first);

  InfoLines log;
  const std::vector<uint8_t> unknown = {0x80 | 55, 0, 0, 0, 55};
  // 0x80 | 55 masks to 55, which is unregistered, so the packet is refused and the log names 55
  // rather than 121.
  EXPECT_EQ(-1, receiver_->InsertPacket(Header(121, 2, 960), unknown));
  EXPECT_TRUE(log.Contains("InsertPacket: Payload-type 55 is not registered."));
  // The first byte 0x80 | 100 (F bit set) is looked up under 100 as well.
  const std::vector<uint8_t> with_flag = {0x80 | 100, 0, 0, 0, 100, 1};
  log.Clear();
  // The return value is left unchecked; only the lookup outcome is tested, through the log.
  receiver_->InsertPacket(Header(121, 3, 1920), with_flag);
  EXPECT_FALSE(log.Contains("is not registered"));
}

TEST_F(AcmReceiverTest, ComfortNoiseAfterAStereoPacketIsDropped) {
  receiver_->SetCodecs({{120, {"opus", 48000, 2, {{"stereo", "1"}}}},
                        {0, {"PCMU", 8000, 1}},
                        {13, {"CN", 8000, 1}}});
  const std::vector<std::vector<uint8_t>> stereo = ::ovelo::test::OpusSpeechPackets(1, 2);
  const std::vector<uint8_t> sid = {30};
  ASSERT_EQ(0, receiver_->InsertPacket(Header(120, 1, 0), stereo[0]));
  const int after_opus = factory_.core()->inserted_packets;
  // The SID packet follows a two-channel opus packet, so it is dropped before the core: the spy's
  // count stays the same while the call still returns 0.
  EXPECT_EQ(0, receiver_->InsertPacket(Header(13, 2, 960), sid));
  EXPECT_EQ(after_opus, factory_.core()->inserted_packets);
  EXPECT_EQ(120, receiver_->LastDecoder()->first);  // comfort noise is not a decoder

  const std::vector<uint8_t> pcmu(160, 0xff);
  ASSERT_EQ(0, receiver_->InsertPacket(Header(0, 3, 2000), pcmu));
  EXPECT_EQ(0, receiver_->InsertPacket(Header(13, 4, 2160), sid));
  // After the mono PCMU packet the same SID payload reaches the core, so the PCMU and SID inserts
  // together add 2.
  EXPECT_EQ(after_opus + 2, factory_.core()->inserted_packets);
  // An empty payload is a packet without payload for the core.
  EXPECT_EQ(0, receiver_->InsertPacket(Header(0, 5, 2320), {}));
  // The empty payload is counted by the spy as an empty insert.
  EXPECT_EQ(1, factory_.core()->inserted_empty_packets);
}

// Two receivers fed the same L16 tone; one switches to 16 kHz output after
// five frames at the core's own rate.
TEST(AcmReceiverResamplingTest, FirstResampledPullIsPrimedWithThePreviousFrame) {
  ManualClock clock;
  AcmReceiver::Config config;
  config.clock = &clock;
  config.decoder_factory = CreateBuiltinAudioDecoderFactory();
  AcmReceiver switching(config);
  AcmReceiver steady(config);
  for (AcmReceiver* receiver : {&switching, &steady}) {
    receiver->SetCodecs({{107, {"L16", 8000, 1}}});
    // Twenty packets of 160 samples at 8 kHz, timestamps stepping by 160, give both receivers the
    // same stream.
    for (uint16_t seq = 0; seq < 20; ++seq) {
      std::vector<uint8_t> payload(320);
      for (int i = 0; i < 160; ++i) {
        const int16_t sample = static_cast<int16_t>(8000 * sin(2 * M_PI * 440 * (seq * 160 + i) / 8000.0));
        // L16 samples are written high byte first.
        payload[2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(sample) >> 8);
        payload[2 * i + 1] = static_cast<uint8_t>(sample & 0xff);
      }
      RTPHeader header;
      header.payloadType = 107;
      header.sequenceNumber = seq;
      header.timestamp = 160u * seq;
      ASSERT_EQ(0, receiver->InsertPacket(header, payload));
    }
  }
  AudioFrame frame;
  bool muted = false;
  std::vector<int16_t> previous, current;
  // steady never changes rate; after six pulls previous holds its fifth 80-sample frame and
  // current its sixth.
  for (int pull = 0; pull < 6; ++pull) {
    ASSERT_EQ(0, steady.GetAudio(-1, &frame, &muted));
    EXPECT_EQ(8000, frame.sample_rate_hz_);
    previous = current;
    current.assign(frame.data(), frame.data() + 80);
  }
  for (int pull = 0; pull < 5; ++pull) ASSERT_EQ(0, switching.GetAudio(8000, &frame, &muted));
  // The sixth pull is the first that needs resampling, so the receiver primes with its saved fifth
  // frame and returns 160 samples per channel.
  ASSERT_EQ(0, switching.GetAudio(16000, &frame, &muted));
  ASSERT_EQ(160u, frame.samples_per_channel_);
  const std::vector<int16_t> switched(frame.data(), frame.data() + 160);

  ACMResampler primed;
  int16_t scratch[7680];
  int16_t out[7680];
  // A fresh resampler fed the fifth frame and then the sixth reproduces the receiver's output
  // exactly; fed the sixth alone it does not, which shows priming changed the result.
  ASSERT_EQ(160, primed.Resample10Msec(previous.data(), 8000, 16000, 1, 7680, scratch));
  ASSERT_EQ(160, primed.Resample10Msec(current.data(), 8000, 16000, 1, 7680, out));
  EXPECT_EQ(std::vector<int16_t>(out, out + 160), switched);
  ACMResampler unprimed;
  ASSERT_EQ(160, unprimed.Resample10Msec(current.data(), 8000, 16000, 1, 7680, out));
  EXPECT_NE(std::vector<int16_t>(out, out + 160), switched);
}

TEST(AcmResamplerTest, EqualRatesCopyWhenTheCapacityHoldsTheBlock) {
  ACMResampler resampler(ACMResampler::EmptyBlocks::kConvertedToNothing);
  std::vector<int16_t> in(960, 3);
  std::vector<int16_t> out(960, 0);
  // Two channels of 480 samples need 960 slots, so a capacity of 959 is refused and 960 is
  // accepted with a plain copy up to the last slot.
  EXPECT_EQ(-1, resampler.Resample10Msec(in.data(), 48000, 48000, 2, 959, out.data()));
  EXPECT_EQ(480, resampler.Resample10Msec(in.data(), 48000, 48000, 2, 960, out.data()));
  EXPECT_EQ(3, out[959]);
  // Zero channels is an empty block, converted to 0 samples under kConvertedToNothing.
  EXPECT_EQ(0, resampler.Resample10Msec(in.data(), 48000, 48000, 0, 960, out.data()));
  InfoLines log;
  // 10 ms at 16 kHz on two channels needs 320 slots, more than 100, so the call fails and logs.
  EXPECT_EQ(-1, resampler.Resample10Msec(in.data(), 48000, 16000, 2, 100, out.data()));
  EXPECT_TRUE(log.Contains(") failed."));
}

TEST_F(AcmReceiverTest, RefusedMaximumDelayIsLogged) {
  InfoLines log;
  EXPECT_EQ(0, receiver_->SetMinimumDelay(100));
  // The spy core accepts a minimum of 100 but refuses a maximum of 50; the log shows
  // SetMaximumDelay writes the SetExtraDelay text.
  EXPECT_EQ(-1, receiver_->SetMaximumDelay(50));
  EXPECT_TRUE(log.Contains("AcmReceiver::SetExtraDelay 50"));
}

TEST_F(AcmReceiverTest, StatisticsReadWithoutClearingHideTheIntervalFigures) {
  ReceiverStatistics statistics;
  // A non-clearing read gives the fixed values 0, -1 and 1.
  receiver_->GetNetworkStatistics(&statistics, /*clear_interval=*/false);
  EXPECT_EQ(0, statistics.expand_rate);
  EXPECT_EQ(-1, statistics.mean_waiting_time_ms);
  EXPECT_EQ(1, statistics.max_waiting_time_ms);
  // A clearing read takes the core's interval figures, which here differ from 1.
  receiver_->GetNetworkStatistics(&statistics, /*clear_interval=*/true);
  EXPECT_NE(1, statistics.max_waiting_time_ms);
}

}  // namespace
}  // namespace acm2
}  // namespace ovelo
}  // namespace vrtc
