/*
 * Tests StatisticsCalculator only through its public calls: each test feeds counts in and reads
 * them back through GetNetworkStatistics, GetLifetimeStatistics or GetOperationsAndState. They pin
 * the Q14 rate arithmetic (16384 stands for 1.0), the interval reset done by every network read,
 * the capping of concealment against output, the 150 ms interruption threshold and the
 * waiting-time summary.
 */
#include "modules/audio_coding/neteq/statistics_calculator.h"

#include "gtest/gtest.h"

namespace vrtc {
namespace ovelo {
namespace {

// No IncreaseCounter call means the interval holds no output; the test expects each rate with a
// nonzero count to read full scale, 16384, and the discarded-redundancy rate to stay 0 because
// nothing was discarded.
TEST(StatisticsCalculatorTest, RatesWithoutOutputAreOne) {
  StatisticsCalculator stats;
  stats.AcceleratedSamples(10);
  stats.PreemptiveExpandedSamples(10);
  stats.ExpandedVoiceSamples(10, true);
  stats.SecondaryDecodedSamples(10);
  NetEqNetworkStatistics network;
  stats.GetNetworkStatistics(480, &network);
  EXPECT_EQ(16384, network.accelerate_rate);
  EXPECT_EQ(16384, network.preemptive_rate);
  EXPECT_EQ(16384, network.expand_rate);
  EXPECT_EQ(16384, network.speech_expand_rate);
  EXPECT_EQ(16384, network.secondary_decoded_rate);
  EXPECT_EQ(0, network.secondary_discarded_rate);
}

TEST(StatisticsCalculatorTest, RatesOverTheInterval) {
  StatisticsCalculator stats;
  for (int i = 0; i < 10; ++i) stats.IncreaseCounter(480, 48000);  // 4800
  stats.ExpandedVoiceSamples(480, true);
  stats.ExpandedNoiseSamples(720, false);
  stats.SecondaryDecodedSamples(960);
  stats.SecondaryPacketsDiscarded(1);
  NetEqNetworkStatistics network;
  stats.GetNetworkStatistics(960, &network);
  // Ten pulls of 480 give 4800 samples, so 480 speech plus 720 noise concealment gives 1200 *
  // 16384 / 4800 = 4096, speech alone truncates 1638.4 to 1638, and 960 decoded redundancy gives
  // 3276; the one discarded packet counts as 960 samples, the samples_per_packet passed in.
  EXPECT_EQ(1200 * 16384 / 4800, network.expand_rate);
  EXPECT_EQ(480 * 16384 / 4800, network.speech_expand_rate);
  EXPECT_EQ(960 * 16384 / 4800, network.secondary_decoded_rate);
  EXPECT_EQ(8192, network.secondary_discarded_rate);  // 960 of 1920
}

// Discarded redundancy times the packet length passes 2^32 on a long call;
// the ratio must not wrap to a small value.
TEST(StatisticsCalculatorTest, SecondaryDiscardedRateDoesNotWrap) {
  StatisticsCalculator stats;
  stats.SecondaryPacketsDiscarded(4474000);  // × 960 ≈ 4.3e9
  stats.SecondaryDecodedSamples(1000);
  NetEqNetworkStatistics network;
  stats.GetNetworkStatistics(960, &network);
  // 4474000 * 960 = 4295040000, just past 2^32 = 4294967296; against 1000 decoded samples the true
  // share is about 0.9999998, and 16384 times that truncates to 16383.
  EXPECT_EQ(16383, network.secondary_discarded_rate);
}

TEST(StatisticsCalculatorTest, NegativeCorrectionIsTakenFromLaterConcealment) {
  StatisticsCalculator stats;
  stats.IncreaseCounter(480, 48000);
  stats.ExpandedVoiceSamplesCorrection(-50);
  stats.ExpandedVoiceSamples(80, false);
  // The -50 is held back and taken from the next 80 concealed samples, leaving 30.
  EXPECT_EQ(30u, stats.GetLifetimeStatistics().concealed_samples);
  // Silent concealment is part of concealment, which is part of output.
  stats.ExpandedNoiseSamples(1000, true);
  const NetEqLifetimeStatistics lifetime = stats.GetLifetimeStatistics();
  // By now 1030 concealed samples were reported against only 480 of output; the getter is expected
  // to keep each count within the next larger one.
  EXPECT_LE(lifetime.concealed_samples, lifetime.total_samples_received);
  EXPECT_LE(lifetime.silent_concealed_samples, lifetime.concealed_samples);
}

TEST(StatisticsCalculatorTest, InterruptionsNeedLengthAndPlayedOutput) {
  struct Case {
    int concealed_ms;
    bool played;
    int32_t interruptions;
  };
  for (const Case& c : {Case{149, true, 0}, Case{150, true, 1}, Case{150, false, 0}}) {
    StatisticsCalculator stats;
    if (c.played) stats.DecodedOutputPlayed();
    // At 48 kHz one millisecond is 48 samples, so 149 ms is 7152 samples, just under the
    // threshold.
    stats.ExpandedVoiceSamples(static_cast<size_t>(c.concealed_ms) * 48, true);
    stats.EndExpandEvent(48000);
    const NetEqLifetimeStatistics lifetime = stats.GetLifetimeStatistics();
    EXPECT_EQ(c.interruptions, lifetime.interruption_count) << c.concealed_ms;
    EXPECT_EQ(c.interruptions * c.concealed_ms, lifetime.total_interruption_duration_ms);
  }
}

TEST(StatisticsCalculatorTest, WaitingTimes) {
  StatisticsCalculator stats;
  for (int ms : {10, 20, 30, 40}) stats.StoreWaitingTime(ms);
  NetEqNetworkStatistics network;
  stats.GetNetworkStatistics(480, &network);
  // With four waiting times the median is the mean of the middle two, (20 + 30) / 2 = 25; the mean
  // is 100 / 4 = 25.
  EXPECT_EQ(25, network.median_waiting_time_ms);
  EXPECT_EQ(25, network.mean_waiting_time_ms);
  EXPECT_EQ(10, network.min_waiting_time_ms);
  EXPECT_EQ(40, network.max_waiting_time_ms);
  EXPECT_EQ(40u, stats.GetOperationsAndState().last_waiting_time_ms);

  // The second read starts from an empty interval.
  stats.AcceleratedSamples(5);
  stats.GetNetworkStatistics(480, &network);
  // The first read takes the 5 accelerated samples and starts a new interval; the second sees an
  // empty one, where rates are 0 and every waiting-time field is -1.
  stats.GetNetworkStatistics(480, &network);
  EXPECT_EQ(0, network.accelerate_rate);
  EXPECT_EQ(-1, network.mean_waiting_time_ms);
  EXPECT_EQ(-1, network.median_waiting_time_ms);
  EXPECT_EQ(-1, network.min_waiting_time_ms);
  EXPECT_EQ(-1, network.max_waiting_time_ms);

  // 101 stored: the first is gone.
  stats.StoreWaitingTime(1000);
  for (int i = 0; i < 100; ++i) stats.StoreWaitingTime(5);
  stats.GetNetworkStatistics(480, &network);
  // A maximum of 5 shows that only the last 100 stored waiting times are kept.
  EXPECT_EQ(5, network.max_waiting_time_ms);
}

TEST(StatisticsCalculatorTest, LifetimeCounters) {
  StatisticsCalculator stats;
  stats.IncreaseCounter(480, 48000);
  stats.JitterBufferDelay(480, 60, 80, 40);
  stats.ReceivedPacket();
  stats.SecondaryPacketsReceived(2);
  stats.RelativePacketArrivalDelay(15);
  stats.GeneratedNoiseSamples(160);
  stats.LogDelayedPacketOutageEvent(4800, 48000);
  stats.FlushedPacketBuffer();
  const NetEqLifetimeStatistics lifetime = stats.GetLifetimeStatistics();
  EXPECT_EQ(480u, lifetime.total_samples_received);
  // Delays are summed once per emitted sample, so 60 ms over 480 samples adds 28800.
  EXPECT_EQ(60u * 480, lifetime.jitter_buffer_delay_ms);
  EXPECT_EQ(480u, lifetime.jitter_buffer_emitted_count);
  EXPECT_EQ(80u * 480, lifetime.jitter_buffer_target_delay_ms);
  EXPECT_EQ(40u * 480, lifetime.jitter_buffer_minimum_delay_ms);
  EXPECT_EQ(1u, lifetime.jitter_buffer_packets_received);
  EXPECT_EQ(2u, lifetime.fec_packets_received);
  EXPECT_EQ(15u, lifetime.relative_packet_arrival_delay_ms);
  EXPECT_EQ(160u, lifetime.generated_noise_samples);
  EXPECT_EQ(4800u, lifetime.delayed_packet_outage_samples);
  EXPECT_EQ(1u, lifetime.delayed_packet_outage_events);
  EXPECT_EQ(1u, stats.GetOperationsAndState().packet_buffer_flushes);
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
