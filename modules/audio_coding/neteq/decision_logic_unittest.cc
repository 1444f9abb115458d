/*
 * Tests DecisionLogic against a real delay manager and a level filter whose reading the test sets,
 * then BufferLevelFilter on its own. The fixture registers PCMU and comfort noise and sets the
 * sync buffer's end timestamp to 100000. Each packet is placed relative to that timestamp: a
 * packet at the end timestamp is the expected one, and larger timestamps are future packets. Every
 * Decide call passes a 960-sample frame, a previous operation of kNormal and no DTMF. Only the
 * packet, the previous mode and the noise count vary between calls.
 */
#include "modules/audio_coding/neteq/decision_logic.h"

#include <memory>

#include <gtest/gtest.h>

#include "modules/audio_coding/neteq/background_noise.h"
#include "modules/audio_coding/neteq/random_vector.h"
#include "modules/audio_coding/neteq/statistics_calculator.h"
#include "modules/audio_coding/neteq/test/test_decoder_factory.h"
#include "rtc_base/vexo_global_config.h"

namespace vrtc {
namespace {

constexpr uint8_t kPcmuType = 0;
constexpr uint8_t kCnType = 13;
constexpr int kFs = 48000;
// 480 samples at 48000 Hz is one 10 ms output block.
constexpr size_t kOutputSize = 480;
// One packet of 256 samples makes the buffer level in Q8 packets equal to
// the filtered level in samples.
constexpr size_t kPacketLength = 256;

// Holds the level a test sets.
class FixedLevelFilter : public BufferLevelFilter {
 public:
  void Update(size_t, int) override {}
  int filtered_current_level() const override { return level; }
  int level = 0;
};

class DecisionLogicTest : public ::testing::Test {
 protected:
  DecisionLogicTest()
      : db_(test::TestDecoderFactory::Create(), absl::nullopt),
        packet_buffer_(200, &tick_timer_),
        peak_detector_(&tick_timer_, false),
        delay_manager_(DelayManager::Create(200, 0, false, &peak_detector_, &tick_timer_, &stats_)),
        sync_buffer_(1, 8640 * 6),
        background_noise_(1),
        expand_(&background_noise_, &sync_buffer_, &random_vector_, &stats_, kFs, 1) {
    db_.RegisterPayload(kPcmuType, SdpAudioFormat("pcmu", 8000, 1));
    db_.RegisterPayload(kCnType, SdpAudioFormat("CN", 8000, 1));
    logic_ = DecisionLogic::Create(kFs, kOutputSize, false, &db_, packet_buffer_,
                                   delay_manager_.get(), &filter_, &tick_timer_);
    logic_->set_packet_length_samples(kPacketLength);
    // Subtracting more than 100000 from this timestamp wraps modulo 2^32, as the far-behind cases
    // below do.
    sync_buffer_.set_end_timestamp(100000);
  }

  NetEqOperation Decide(const Packet* packet, NetEqMode prev_mode, size_t generated_noise = 0,
                        bool* reset = nullptr) {
    // When the caller passes no reset pointer, the decision's flag lands here and is dropped.
    bool local_reset = false;
    return logic_->GetDecision(sync_buffer_, expand_, 960, packet, prev_mode,
                               NetEqOperation::kNormal, false, generated_noise,
                               reset ? reset : &local_reset);
  }

  static Packet SpeechPacket(uint32_t timestamp) {
    Packet packet;
    packet.payload_type = kPcmuType;
    packet.timestamp = timestamp;
    return packet;
  }

  // Declaration order is construction order. The timer and statistics come first because the
  // packet buffer, peak detector, delay manager and expand take their addresses in the initializer
  // list.
  TickTimer tick_timer_;
  StatisticsCalculator stats_;
  DecoderDatabase db_;
  PacketBuffer packet_buffer_;
  DelayPeakDetector peak_detector_;
  std::unique_ptr<DelayManager> delay_manager_;
  FixedLevelFilter filter_;
  SyncBuffer sync_buffer_;
  BackgroundNoise background_noise_;
  RandomVector random_vector_;
  Expand expand_;
  std::unique_ptr<DecisionLogic> logic_;
};

TEST_F(DecisionLogicTest, CodecNoiseTimesOutIntoConcealmentOnlyWhenConfigured) {
  // The timeout is a process-wide setting, so the test saves it and writes it back at the end.
  // EXPECT_EQ does not return early, so the restore runs even when a check fails.
  int64_t& timeout = VexoGlobalConfig::GetInstance()->NeteqCngTimeoutMs;
  const int64_t saved = timeout;
  // Zero switches the timeout off: even 100000000 generated samples keep codec noise.
  timeout = 0;
  EXPECT_EQ(NetEqOperation::kCodecInternalCng,
            Decide(nullptr, NetEqMode::kCodecInternalCng, 100000000));
  // 2000 ms at 48 kHz is 96000 samples. Exactly 96000 keeps codec noise; one sample more switches
  // to concealment.
  timeout = 2000;
  EXPECT_EQ(NetEqOperation::kCodecInternalCng,
            Decide(nullptr, NetEqMode::kCodecInternalCng, 96000));
  EXPECT_EQ(NetEqOperation::kExpand, Decide(nullptr, NetEqMode::kCodecInternalCng, 96001));
  timeout = saved;
}

TEST_F(DecisionLogicTest, FourTimesTheHighLimitFastAcceleratesDespiteTheCountdown) {
  int low = 0;
  int high = 0;
  // The high limit at the delay manager's current target sets the thresholds used below.
  delay_manager_->BufferLimits(delay_manager_->TargetLevel(), &low, &high);
  ASSERT_GT(high, 0);
  const Packet packet = SpeechPacket(sync_buffer_.end_timestamp());
  filter_.level = 4 * high;
  EXPECT_EQ(NetEqOperation::kFastAccelerate, Decide(&packet, NetEqMode::kNormal));
  filter_.level = 4 * high - 1;  // countdown of 6 ticks still running
  // The fast accelerate just taken started the countdown, so one sample under four times the limit
  // decodes normally.
  EXPECT_EQ(NetEqOperation::kNormal, Decide(&packet, NetEqMode::kNormal));
  tick_timer_.Increment(6);
  EXPECT_EQ(NetEqOperation::kAccelerate, Decide(&packet, NetEqMode::kNormal));
  filter_.level = 0;
  // An empty level stretches the other way, with preemptive expand.
  EXPECT_EQ(NetEqOperation::kPreemptiveExpand, Decide(&packet, NetEqMode::kNormal));
}

TEST_F(DecisionLogicTest, TooManyExpandsResetTheDecoder) {
  // 960 samples ahead, one decoder frame past the expected packet, following an expand.
  const Packet packet = SpeechPacket(sync_buffer_.end_timestamp() + 960);
  logic_->set_num_consecutive_expands(101);
  bool reset = false;
  // 101 counted expands make the decision decode the packet and ask for a decoder reset.
  EXPECT_EQ(NetEqOperation::kNormal, Decide(&packet, NetEqMode::kExpand, 0, &reset));
  EXPECT_TRUE(reset);
}

TEST_F(DecisionLogicTest, PacketsJustBehindResetAndFarBehindCountAsFuture) {
  struct Case {
    uint32_t behind;
    NetEqOperation expected;
  };
  // 5 s at 48 kHz is 240000 samples. Up to 239999 behind, the packet is old and gives kUndefined;
  // from 240000 on it counts as a future packet and gives kExpand.
  const Case cases[] = {
      {1, NetEqOperation::kUndefined},
      {5u * kFs - 1, NetEqOperation::kUndefined},
      {5u * kFs, NetEqOperation::kExpand},
      {5u * kFs + 1, NetEqOperation::kExpand},
  };
  for (const Case& c : cases) {
    const Packet packet = SpeechPacket(sync_buffer_.end_timestamp() - c.behind);
    EXPECT_EQ(c.expected, Decide(&packet, NetEqMode::kNormal)) << c.behind;
  }
}

TEST_F(DecisionLogicTest, AfterExpandAFuturePacketMergesAndErrorsReset) {
  // 100 blocks of 480 is 48000 samples, one second ahead of the expected timestamp.
  const Packet packet = SpeechPacket(sync_buffer_.end_timestamp() + 100 * kOutputSize);
  EXPECT_EQ(NetEqOperation::kMerge, Decide(&packet, NetEqMode::kExpand));
  // After an error mode, the packet gives kUndefined, while no packet gives kExpand.
  EXPECT_EQ(NetEqOperation::kUndefined, Decide(&packet, NetEqMode::kError));
  EXPECT_EQ(NetEqOperation::kExpand, Decide(nullptr, NetEqMode::kError));
}

TEST(BufferLevelFilterTest, FactorFollowsTargetAndLevelNeverGoesNegative) {
  BufferLevelFilter filter;
  // Targets of 1 or less give 251, 3 gives 252, 7 gives 253 and 8 gives 254.
  const int targets[][2] = {{-3, 251}, {0, 251}, {1, 251}, {3, 252}, {7, 253}, {8, 254}};
  for (const auto& t : targets) {
    filter.SetTargetBufferLevel(t[0]);
    EXPECT_EQ(t[1], filter.level_factor()) << t[0];
  }
  filter.Reset();
  // 2000 updates at the same 1000-sample level, with nothing stretched, settle within 2 of 1000.
  for (int i = 0; i < 2000; ++i) filter.Update(1000, 0);
  EXPECT_NEAR(1000, filter.filtered_current_level(), 2);
  // 2^30 time-stretched samples, far above the level, clamp the result to zero instead of a
  // negative level.
  filter.Update(1000, 1 << 30);
  EXPECT_EQ(0, filter.filtered_current_level());
}

// Buffered timestamps far apart saturate the Q8 level at the 32-bit maximum;
// its read-out in samples is then the largest level there is, never negative.
TEST(BufferLevelFilterTest, SaturatedLevelReadsAsTheLargestLevel) {
  BufferLevelFilter filter;
  // Ten updates of 2^31 samples each push the Q8 level to saturation; the read-out is then 1 << 23
  // = 8388608.
  for (int i = 0; i < 10; ++i) filter.Update(size_t{1} << 31, 0);
  EXPECT_EQ(1 << 23, filter.filtered_current_level());
}

}  // namespace
}  // namespace vrtc
