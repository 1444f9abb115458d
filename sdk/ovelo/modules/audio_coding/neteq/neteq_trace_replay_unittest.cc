// Replays of seeded network traces (the same generator as the SDK's replay
// test) through the engine's jitter-buffer core on a simulated clock: 16 kHz
// L16 in 20 ms packets, pulled every 10 ms. Each trace prints its figures
// beside speexdsp's jitter buffer on the same arrivals, and checks what the
// trace must give.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "api/audio/audio_frame.h"
#include "gtest/gtest.h"
#include "modules/audio_coding/neteq/default_neteq_factory.h"
#include "modules/audio_coding/neteq/test/l16_test_decoder.h"
#include "rtc_base/ref_counted_object.h"
#include "sdk/ovelo/system_wrappers/test/manual_clock.h"
#include "system_wrappers/include/clock.h"
#include "test/audio/jitter_trace.h"

namespace vrtc {
namespace ovelo {
namespace {

// At 16 kHz a 20 ms packet holds 320 samples, which is also the RTP timestamp step handed to the
// trace generator.
constexpr int kFs = 16000;
constexpr int kPacketMs = 20;
constexpr int kPacketSamples = kFs * kPacketMs / 1000;
constexpr uint8_t kL16Type = 96;

// Figures of one replay. The loss shares are fractions of the packets sent, and late_loss is
// clamped at zero.
struct Figures {
  double delay_mean_ms = 0;
  double delay_p95_ms = 0;
  double target_mean_ms = 0;
  double late_loss = 0;    // share of packets sent that came too late
  double random_loss = 0;  // share of packets sent that never came
  double concealed = 0;    // share of output samples
  double stretched = 0;    // share of output samples added or removed
  int interruptions = 0;
  int refusals = 0;
};

// The trace generator's source signal, indexed by absolute sample, so a packet's audio depends
// only on its first_sample.
int16_t SourceSample(int64_t n) { return ::test::JitterTraceSourceSample(n); }

// Runs one trace through a fresh NetEq with the L16 test decoder on a manual clock. Each 10 ms
// tick inserts every arrival due by then and pulls one frame. min_delay_ms of 0 removes the
// engine's delay floor, and the test also runs the default.
Figures Replay(const ::test::JitterTraceConfig& c, uint32_t seed, int min_delay_ms) {
  ManualClock clock;
  NetEq::Config config;
  config.sample_rate_hz = kFs;
  config.min_delay_ms = min_delay_ms;
  std::unique_ptr<NetEq> neteq = DefaultNetEqFactory().CreateNetEq(
      config, rtc::ovelo::make_ref_counted<test::L16TestDecoderFactory>(), &clock);
  neteq->RegisterPayloadType(kL16Type, {"L16", kFs, 1});
  const std::vector<::test::JitterArrival> trace =
      ::test::MakeJitterTrace(c, seed, kPacketMs, kPacketSamples);
  // Losses are counted against the frames the sender produced, not the trace size: a 60 s trace
  // gives 3000.
  const int sent = c.seconds * 1000 / kPacketMs;

  Figures f;
  std::vector<double> delays;
  double target_sum = 0;
  size_t next = 0;
  size_t output_samples = 0;
  const double start_ms = trace.front().time_ms;
  const int total_ms = static_cast<int>(trace.back().time_ms) + 10;
  AudioFrame frame;
  for (int t = static_cast<int>(start_ms); t < total_ms; t += 10) {
    clock.SetMs(t);
    // Arrivals must be ordered by time_ms, since this loop stops at the first one still in the
    // future.
    while (next < trace.size() && trace[next].time_ms <= t) {
      const ::test::JitterArrival& a = trace[next++];
      // The audio is rebuilt from first_sample, so a duplicate or reordered packet carries the
      // same samples as its original.
      std::vector<int16_t> samples(kPacketSamples);
      for (int i = 0; i < kPacketSamples; ++i) samples[i] = SourceSample(a.first_sample + i);
      RTPHeader header;
      header.payloadType = kL16Type;
      header.sequenceNumber = a.seq;
      header.timestamp = a.ts;
      header.ssrc = 77;
      // Any non-zero return counts as a refusal, and every trace must have none.
      if (neteq->InsertPacket(header, test::L16Payload(samples)) != 0) ++f.refusals;
    }
    bool muted = false;
    // Each pull must succeed and give 10 ms, which is 160 samples at 16 kHz.
    EXPECT_EQ(neteq->GetAudio(&frame, &muted), 0);
    EXPECT_EQ(frame.samples_per_channel_, static_cast<size_t>(kFs / 100));
    output_samples += frame.samples_per_channel_;
    delays.push_back(neteq->FilteredCurrentDelayMs());
    target_sum += neteq->TargetDelayMs();
  }
  // Concealed and stretched are shares of all samples pulled, not of packets.
  const NetEqLifetimeStatistics life = neteq->GetLifetimeStatistics();
  const double total = static_cast<double>(output_samples);
  f.concealed = life.concealed_samples / total;
  f.stretched = (life.inserted_samples_for_deceleration + life.removed_samples_for_acceleration) /
                total;
  f.interruptions = life.interruption_count;
  // Sequence numbers collapse duplicates, so trace.size() minus this count is the number of
  // duplicate arrivals.
  std::set<uint16_t> arrived;
  for (const ::test::JitterArrival& a : trace) arrived.insert(a.seq);
  // With 3000 sent and 2850 distinct sequence numbers arrived, random_loss is 0.05.
  f.random_loss = 1.0 - static_cast<double>(arrived.size()) / sent;
  // A duplicate is discarded as old: not a late packet.
  f.late_loss = std::max(
      0.0, static_cast<double>(life.packets_discarded) - (trace.size() - arrived.size())) / sent;
  double sum = 0;
  for (double d : delays) sum += d;
  f.delay_mean_ms = sum / delays.size();
  std::sort(delays.begin(), delays.end());
  // The 95th percentile is taken by index, so 1000 pulls read element 950 of the sorted delays.
  // The vector must not be empty.
  f.delay_p95_ms = delays[delays.size() * 95 / 100];
  f.target_mean_ms = target_sum / delays.size();
  // speexdsp is replayed on exactly the same arrivals, so its line is directly comparable.
  const ::test::SpeexFigures speex = ::test::ReplaySpeex(trace, kPacketSamples, kFs);
  std::printf(
      "engine (min %3d ms) trace %-12s delay mean %6.1f p95 %6.1f ms target %6.1f ms late %5.2f%% "
      "lost %5.2f%% concealed %5.2f%% stretched %5.2f%% interruptions %d | speexdsp delay "
      "%6.1f ms missing %5.2f%%\n",
      min_delay_ms, c.name.c_str(), f.delay_mean_ms, f.delay_p95_ms, f.target_mean_ms, 100 * f.late_loss,
      100 * f.random_loss, 100 * f.concealed, 100 * f.stretched, f.interruptions,
      speex.delay_mean_ms, 100 * speex.missing_rate);
  return f;
}

// no_interruption marks traces on which the engine must report no interruption at the default
// floor.
struct TraceCase {
  ::test::JitterTraceConfig config;
  bool no_interruption;
};

TEST(NetEqTraceReplayTest, SeededTraces) {
  auto trace = [](const char* name) {
    ::test::JitterTraceConfig c;
    c.name = name;
    return c;
  };
  std::vector<TraceCase> cases;
  cases.push_back({trace("clean"), true});
  {
    auto c = trace("sigma10");
    c.jitter_sigma_ms = 10;
    cases.push_back({c, true});
  }
  {
    auto c = trace("sigma30");
    c.jitter_sigma_ms = 30;
    cases.push_back({c, true});
  }
  {
    auto c = trace("pareto");
    c.jitter_sigma_ms = 5;
    c.pareto_shape = 2.5;
    cases.push_back({c, false});
  }
  {
    auto c = trace("loss5");
    c.jitter_sigma_ms = 10;
    c.loss_rate = 0.05;
    cases.push_back({c, false});
  }
  {
    auto c = trace("spikes");
    c.jitter_sigma_ms = 5;
    c.spike_probability = 0.005;
    cases.push_back({c, false});
  }
  // Both drift signs are run, so the buffer is made both to slow down and to speed up.
  for (double drift : {0.001, -0.001}) {
    auto c = trace(drift > 0 ? "drift+0.1%" : "drift-0.1%");
    c.jitter_sigma_ms = 10;
    c.drift = drift;
    cases.push_back({c, true});
  }
  {
    auto c = trace("duplicates");
    c.jitter_sigma_ms = 10;
    c.duplicates = true;
    cases.push_back({c, true});
  }
  for (const TraceCase& tc : cases) {
    // Without the default 100 ms floor, for comparison with the SDK's
    // jitter buffer on the same trace (which has none).
    const Figures unfloored = Replay(tc.config, 20261215, 0);
    // Concealment may only cover lost or late packets, plus 0.5 % slack. Each packet is 20 ms of
    // output, so packet shares and sample shares compare.
    EXPECT_LE(unfloored.concealed, unfloored.random_loss + unfloored.late_loss + 0.005)
        << tc.config.name;
    // The checks that follow apply to the replay with the default minimum delay.
    const Figures f = Replay(tc.config, 20261215, NetEq::Config().min_delay_ms);
    EXPECT_LE(f.concealed, f.random_loss + f.late_loss + 0.005) << tc.config.name;
    if (tc.no_interruption) {
      EXPECT_EQ(f.interruptions, 0) << tc.config.name;
    }
    EXPECT_EQ(f.refusals, 0) << tc.config.name;
    EXPECT_LT(f.delay_mean_ms, 400) << tc.config.name;
  }
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
