/*
 * Tests drive StatisticsCalculator only through its public calls and read results back from
 * GetNetworkStatistics, GetLifetimeStatistics and GetOperationsAndState. They cover the
 * waiting-time ring, Q14 rates, interruptions, correction debts, nested clamping, the one-minute
 * restart and secondary-packet rates. Each network query starts a new interval, so a test needing
 * a second view of the same counters builds a second instance. The file also checks
 * ExpandRateLogger's once-per-period logging and PostDecodeVad's stop and restart, with Noise
 * supplying repeatable input.
 */
#include <cstdint>
#include <vector>

#include "common_audio/vad/include/vrtc_vad.h"
#include "gtest/gtest.h"
#include "modules/audio_coding/neteq/expand_rate_logger.h"
#include "modules/audio_coding/neteq/post_decode_vad.h"
#include "modules/audio_coding/neteq/statistics_calculator.h"
#include "modules/audio_coding/neteq/tick_timer.h"

namespace vrtc {
namespace {

// Before any store, all four waiting-time fields report -1.
TEST(StatisticsCalculatorTest, WaitingTimes) {
  StatisticsCalculator stats;
  NetEqNetworkStatistics out;
  stats.GetNetworkStatistics(48000, 0, 960, &out);
  EXPECT_EQ(-1, out.mean_waiting_time_ms);
  EXPECT_EQ(-1, out.median_waiting_time_ms);
  EXPECT_EQ(-1, out.min_waiting_time_ms);
  EXPECT_EQ(-1, out.max_waiting_time_ms);

  // Sorted 10, 20, 30, 40: the mean 100 / 4 and the median (20 + 30) / 2 are both 25.
  for (int ms : {40, 10, 30, 20}) stats.StoreWaitingTime(ms);
  stats.GetNetworkStatistics(48000, 0, 960, &out);
  EXPECT_EQ(25, out.mean_waiting_time_ms);
  EXPECT_EQ(25, out.median_waiting_time_ms);
  EXPECT_EQ(10, out.min_waiting_time_ms);
  EXPECT_EQ(40, out.max_waiting_time_ms);
  // The last stored value, 20, not the largest; it survives the query.
  EXPECT_EQ(20u, stats.GetOperationsAndState().last_waiting_time_ms);

  // Only the last 100 count: 1000 first, then 100 values of 1..100.
  stats.StoreWaitingTime(1000);
  // The 1000 stored first is evicted by the 101st store, so the maximum is 100.
  for (int ms = 1; ms <= 100; ++ms) stats.StoreWaitingTime(ms);
  stats.GetNetworkStatistics(48000, 0, 960, &out);
  EXPECT_EQ(100, out.max_waiting_time_ms);
  EXPECT_EQ(1, out.min_waiting_time_ms);
  EXPECT_EQ(50, out.median_waiting_time_ms);  // (50 + 51) / 2
  EXPECT_EQ(50, out.mean_waiting_time_ms);    // 50.5 truncated
  // The query cleared them.
  stats.GetNetworkStatistics(48000, 0, 960, &out);
  EXPECT_EQ(-1, out.mean_waiting_time_ms);
}

TEST(StatisticsCalculatorTest, RatesOverTheInterval) {
  StatisticsCalculator stats;
  // The denominator for every rate below: 10 periods of 480 samples.
  for (int i = 0; i < 10; ++i) stats.IncreaseCounter(480, 48000);  // 100 ms
  stats.ExpandedVoiceSamples(480, true);
  stats.ExpandedNoiseSamples(960, false);
  stats.AcceleratedSamples(4800);  // as long as the interval: 1.0
  stats.set_lost_timestamps(1200);
  NetEqNetworkStatistics out;
  stats.GetNetworkStatistics(48000, 4800, 960, &out);
  EXPECT_EQ(100, out.current_buffer_size_ms);
  // The expand rate sums voiced and noise samples: 480 + 960 = 1440.
  EXPECT_EQ((1440 << 14) / 4800, out.expand_rate);
  EXPECT_EQ((480 << 14) / 4800, out.speech_expand_rate);
  // Accelerated samples equal the denominator, so the rate saturates at 16384.
  EXPECT_EQ(16384, out.accelerate_rate);
  // 1200 of 4800 lost is a quarter: 4096.
  EXPECT_EQ(4096, out.packet_loss_rate);
  EXPECT_EQ(0, out.preemptive_rate);
  // A new interval with nothing counted: a zero denominator.
  stats.PreemptiveExpandedSamples(10);
  stats.GetNetworkStatistics(48000, 0, 960, &out);
  // 10 over a zero denominator saturates, while expand with a zero numerator stays 0.
  EXPECT_EQ(16384, out.preemptive_rate);
  EXPECT_EQ(0, out.expand_rate);
  EXPECT_EQ(0, out.current_buffer_size_ms);
  // A zero sample rate guards the buffer-size division.
  stats.GetNetworkStatistics(0, 4800, 960, &out);
  EXPECT_EQ(0, out.current_buffer_size_ms);

  // Lifetime values survive all three queries.
  const NetEqLifetimeStatistics lifetime = stats.GetLifetimeStatistics();
  EXPECT_EQ(1u, lifetime.neteq_version);
  // Only the call carrying the new-event flag counts.
  EXPECT_EQ(1u, lifetime.concealment_events);
  EXPECT_EQ(1440u, lifetime.concealed_samples);
  // Only the noise samples are silent.
  EXPECT_EQ(960u, lifetime.silent_concealed_samples);
  EXPECT_EQ(4800u, lifetime.total_samples_received);
  EXPECT_EQ(4800u, lifetime.removed_samples_for_acceleration);
  // The preemptive samples added in the second interval.
  EXPECT_EQ(10u, lifetime.inserted_samples_for_deceleration);
}

TEST(StatisticsCalculatorTest, InterruptionsNeedDecodedOutputAnd150Ms) {
  // Each case gives the concealed length, whether decoded output played, and the expected
  // interruptions.
  struct Case {
    int concealed_ms;
    bool played;
    int interruptions;
  } cases[] = {{140, true, 0}, {150, true, 1}, {150, false, 0}, {400, true, 1}};
  for (const Case& c : cases) {
    StatisticsCalculator stats;
    stats.set_decoded_output_played(c.played);
    // 48 samples per millisecond at 48000 Hz.
    stats.ExpandedVoiceSamples(static_cast<size_t>(c.concealed_ms * 48), true);
    stats.EndExpandEvent(48000);
    const NetEqLifetimeStatistics lifetime = stats.GetLifetimeStatistics();
    EXPECT_EQ(c.interruptions, lifetime.interruption_count) << c.concealed_ms;
    EXPECT_EQ(c.interruptions ? c.concealed_ms : 0, lifetime.total_interruption_duration_ms);
    // The next event measures from the end of this one.
    stats.ExpandedVoiceSamples(48 * 100, true);
    // 100 ms since the previous end is too short, so the count stays.
    stats.EndExpandEvent(48000);
    EXPECT_EQ(c.interruptions, stats.GetLifetimeStatistics().interruption_count);
  }
}

TEST(StatisticsCalculatorTest, NegativeCorrectionsAreADebt) {
  StatisticsCalculator stats;
  // 48000 received keeps the clamp to the total received out of the way.
  stats.IncreaseCounter(48000, 48000);  // enough played out to report it all
  stats.ExpandedVoiceSamples(100, true);
  // 300 taken back against 100 counted: the total stays at 100 and 300 becomes debt.
  stats.ExpandedVoiceSamplesCorrection(-300);
  EXPECT_EQ(100u, stats.GetLifetimeStatistics().concealed_samples);
  stats.ExpandedVoiceSamples(200, false);  // pays 200 of the debt
  EXPECT_EQ(100u, stats.GetLifetimeStatistics().concealed_samples);
  stats.ExpandedNoiseSamples(150, false);  // pays the last 100
  // 150 new samples minus 100 of debt add 50 to the concealed 100; silent had no debt and gains
  // all 150.
  EXPECT_EQ(150u, stats.GetLifetimeStatistics().concealed_samples);
  EXPECT_EQ(150u, stats.GetLifetimeStatistics().silent_concealed_samples);
  // Adds 50 to both the concealed and the silent debt; the 60 noise samples then add 10 to each.
  stats.ExpandedNoiseSamplesCorrection(-50);
  stats.ExpandedNoiseSamples(60, false);
  EXPECT_EQ(160u, stats.GetLifetimeStatistics().concealed_samples);
  EXPECT_EQ(160u, stats.GetLifetimeStatistics().silent_concealed_samples);
  // The interval counter never goes below 0.
  NetEqNetworkStatistics out;
  stats.IncreaseCounter(4800, 48000);
  // This query zeroes the interval speech counter, so the next correction starts from 0.
  stats.GetNetworkStatistics(48000, 0, 960, &out);
  // Floors at 0 in the interval counter instead of wrapping.
  stats.ExpandedVoiceSamplesCorrection(-1000);
  stats.IncreaseCounter(4800, 48000);
  stats.GetNetworkStatistics(48000, 0, 960, &out);
  EXPECT_EQ(0, out.speech_expand_rate);
}

// Concealment produced ahead of playout, and silent concealment left over
// after a voiced merge took back concealed samples, are reported nested:
// silent concealed <= concealed <= total received.
TEST(StatisticsCalculatorTest, ReportedConcealmentStaysNested) {
  StatisticsCalculator stats;
  // Only 480 received, so the 495 concealed report as 480.
  stats.IncreaseCounter(480, 48000);
  stats.ExpandedVoiceSamples(495, true);  // one expansion longer than 10 ms
  EXPECT_EQ(480u, stats.GetLifetimeStatistics().concealed_samples);
  // A voiced correction adds 495 of debt but no silent debt.
  stats.ExpandedVoiceSamplesCorrection(-495);  // a merge takes it back
  // The 140 noise samples only pay debt on the concealed side, yet add 140 to the silent total.
  stats.ExpandedNoiseSamples(140, false);
  NetEqLifetimeStatistics lifetime = stats.GetLifetimeStatistics();
  EXPECT_EQ(480u, lifetime.concealed_samples);
  EXPECT_LE(lifetime.silent_concealed_samples, lifetime.concealed_samples);
  stats.IncreaseCounter(480, 48000);
  lifetime = stats.GetLifetimeStatistics();
  // After 960 received, the clamp no longer cuts the concealed total.
  EXPECT_EQ(495u, lifetime.concealed_samples);
  EXPECT_EQ(140u, lifetime.silent_concealed_samples);
}

TEST(StatisticsCalculatorTest, IntervalRestartsAfterAMinuteWithoutQuery) {
  for (int fs : {8000, 16000, 32000, 48000}) {
    StatisticsCalculator stats;
    // One second's worth of lost samples at each rate.
    stats.set_lost_timestamps(static_cast<size_t>(fs));
    const size_t period = static_cast<size_t>(fs / 100);
    // 6000 periods of 10 ms each.
    for (int i = 0; i < 6000; ++i) stats.IncreaseCounter(period, fs);  // exactly 60 s
    NetEqNetworkStatistics out;
    {
      // A separate instance, because querying stats would itself start a new interval; one second
      // lost over 60 s gives 16384 / 60.
      StatisticsCalculator probe;
      probe.set_lost_timestamps(static_cast<size_t>(fs));
      for (int i = 0; i < 6000; ++i) probe.IncreaseCounter(period, fs);
      probe.GetNetworkStatistics(fs, 0, 960, &out);
      EXPECT_EQ((1 << 14) / 60, out.packet_loss_rate) << fs;  // not yet restarted
    }
    stats.IncreaseCounter(period, fs);  // past 60 s: restarted
    stats.GetNetworkStatistics(fs, 0, 960, &out);
    EXPECT_EQ(0, out.packet_loss_rate) << fs;
    // The restart leaves the lifetime received total intact.
    EXPECT_EQ(static_cast<uint64_t>(period) * 6001, stats.GetLifetimeStatistics().total_samples_received);
  }
}

TEST(StatisticsCalculatorTest, SecondaryAndDiscards) {
  StatisticsCalculator stats;
  // 960 samples form the denominator, so 480 decoded secondary samples are half.
  stats.IncreaseCounter(960, 48000);
  stats.AddSecondaryDecodedSamples(480);
  stats.SecondaryPacketsDiscarded(1);
  stats.SecondaryPacketsReceived(3);
  stats.PacketsDiscarded(2);
  stats.LogDelayedPacketOutageEvent(4800, 48000);
  stats.RelativePacketArrivalDelay(25);
  NetEqNetworkStatistics out;
  // A samples_per_packet of 480 turns the one discarded secondary packet into 480 samples.
  stats.GetNetworkStatistics(48000, 0, 480, &out);
  EXPECT_EQ(8192, out.secondary_decoded_rate);
  EXPECT_EQ(8192, out.secondary_discarded_rate);  // 480 / (480 + 480)
  const NetEqLifetimeStatistics lifetime = stats.GetLifetimeStatistics();
  EXPECT_EQ(3u, lifetime.fec_packets_received);
  EXPECT_EQ(1u, lifetime.fec_packets_discarded);
  EXPECT_EQ(4800u, lifetime.delayed_packet_outage_samples);
  EXPECT_EQ(25u, lifetime.relative_packet_arrival_delay_ms);
  // Primary discards appear only among the operations counters.
  EXPECT_EQ(2u, stats.GetOperationsAndState().discarded_primary_packets);
}

TEST(StatisticsCalculatorDeathTest, PeriodsMustBeWholeMilliseconds) {
  StatisticsCalculator stats;
  // 441 × 1000 is not a multiple of 132300, so the whole-millisecond check ends the process.
  EXPECT_DEATH(stats.IncreaseCounter(441, 44100 * 3), "");
}

TEST(ExpandRateLoggerTest, LogsOncePerPeriod) {
  TickTimer timer;
  // 10 is the report period handed to the logger, and timer drives it.
  ExpandRateLogger logger("VRTC.Audio.ExpandRatePercent", 10, &timer);
  logger.UpdateSampleCounter(100, 48000);
  // The first update logs at once.
  EXPECT_EQ(100u, *logger.last_logged_value());
  // 999 ticks stay inside the period; the next tick reaches it.
  for (int i = 0; i < 999; ++i) {
    timer.Increment();
    logger.UpdateSampleCounter(100 + static_cast<uint64_t>(i), 48000);
  }
  EXPECT_EQ(100u, *logger.last_logged_value());  // 10 s not reached
  timer.Increment();
  logger.UpdateSampleCounter(5000, 48000);
  EXPECT_EQ(5000u, *logger.last_logged_value());
  logger.UpdateSampleCounter(10, 48000);  // went down: restart from it
  EXPECT_EQ(10u, *logger.last_logged_value());
  logger.UpdateSampleCounter(20, 16000);  // new rate: restart from it
  EXPECT_EQ(20u, *logger.last_logged_value());
}

// Noise of a given peak amplitude, from a fixed seed.
std::vector<int16_t> Noise(size_t n, int amplitude, uint32_t seed) {
  // A linear congruential sequence: bits from 16 upward, reduced to -1000..1000 and scaled, so
  // peaks stay within amplitude and the same seed always gives the same samples.
  std::vector<int16_t> out(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    const int noise = static_cast<int>((seed >> 16) % 2001) - 1000;
    out[i] = static_cast<int16_t>(noise * amplitude / 1000);
  }
  return out;
}

TEST(PostDecodeVadTest, StopsAtHighRatesAndComesBackAfter3000Updates) {
  PostDecodeVad vad;
  const std::vector<int16_t> silence(160, 0);
  // Before Enable, the update leaves active_speech() true.
  vad.Update(silence.data(), 160, PostDecodeVad::kSpeech, false, 16000);
  EXPECT_TRUE(vad.active_speech());  // not enabled: untouched
  vad.Enable();
  EXPECT_TRUE(vad.enabled());
  EXPECT_TRUE(vad.running());

  // Silence is passive; loud noise bursts are active.
  vad.Update(silence.data(), 160, PostDecodeVad::kSpeech, false, 16000);
  EXPECT_FALSE(vad.active_speech());
  const std::vector<int16_t> loud = Noise(480, 20000, 1);
  bool any_active = false;
  // 20 frames of loud noise, at least one of which must be judged active.
  for (int i = 0; i < 20; ++i) {
    vad.Update(loud.data(), loud.size(), PostDecodeVad::kSpeech, false, 16000);
    any_active |= vad.active_speech();
  }
  EXPECT_TRUE(any_active);

  // 48 kHz output stops it; 3000 updates at 16 kHz bring it back.
  vad.Update(silence.data(), 160, PostDecodeVad::kSpeech, false, 48000);
  EXPECT_FALSE(vad.running());
  EXPECT_TRUE(vad.active_speech());
  for (int i = 0; i < 2999; ++i) {
    vad.Update(silence.data(), 160, PostDecodeVad::kSpeech, false, 16000);
    EXPECT_FALSE(vad.running());
  }
  vad.Update(silence.data(), 160, PostDecodeVad::kSpeech, false, 16000);
  EXPECT_TRUE(vad.running());
  EXPECT_FALSE(vad.active_speech());
  // Comfort noise stops it again.
  vad.Update(silence.data(), 160, PostDecodeVad::kComfortNoise, false, 16000);
  EXPECT_FALSE(vad.running());
  vad.Disable();
  EXPECT_FALSE(vad.enabled());
}

// After its restart the detector must keep adapting: its verdicts equal
// those of a detector initialised once at that point, not those of one
// initialised again before every frame.
TEST(PostDecodeVadTest, RestartedDetectorAdapts) {
  PostDecodeVad vad;
  vad.Enable();
  const std::vector<int16_t> silence(160, 0);
  // The same stop and 2999-update wait as the test above, so the next update restarts it.
  vad.Update(silence.data(), 160, PostDecodeVad::kSpeech, false, 48000);  // stops
  for (int i = 0; i < 2999; ++i) {
    vad.Update(silence.data(), 160, PostDecodeVad::kSpeech, false, 16000);
  }
  ASSERT_FALSE(vad.running());

  // once is initialised a single time and adapts over all frames; every is re-initialised before
  // each frame.
  VadInst* once = VrtcVad_Create();
  VadInst* every = VrtcVad_Create();
  ASSERT_NE(nullptr, once);
  ASSERT_NE(nullptr, every);
  VrtcVad_Init(once);
  VrtcVad_set_mode(once, 0);
  int differences = 0;
  for (int frame = 0; frame < 400; ++frame) {
    // Steady background noise with a louder stretch now and then.
    const int amplitude = frame % 50 < 5 ? 8000 : 600;
    const std::vector<int16_t> audio = Noise(160, amplitude, static_cast<uint32_t>(frame + 7));
    vad.Update(audio.data(), audio.size(), PostDecodeVad::kSpeech, false, 16000);
    ASSERT_TRUE(vad.running());
    const bool adapted = VrtcVad_Process(once, 16000, audio.data(), audio.size()) == 1;
    VrtcVad_Init(every);
    VrtcVad_set_mode(every, 0);
    const bool fresh = VrtcVad_Process(every, 16000, audio.data(), audio.size()) == 1;
    // The restarted detector must match the once-initialised one frame by frame.
    EXPECT_EQ(adapted, vad.active_speech()) << "frame " << frame;
    differences += adapted != fresh;
  }
  // The input tells the two apart, so the check above means something.
  EXPECT_GT(differences, 0);
  VrtcVad_Free(once);
  VrtcVad_Free(every);
}

}  // namespace
}  // namespace vrtc
