// Seeded network traces for jitter-buffer replays, shared by the SDK's and
// the audio engine's replay tests so both buffers face the same arrivals:
// one packet every `packet_ms`, a 40 ms base delay, half-normal or Pareto
// jitter, delay spikes, Gilbert-Elliott loss (mean burst 2), a delay step,
// sender clock drift, duplicates and a sender restart. Also speexdsp's
// jitter buffer replayed on the same arrivals, as a yardstick.
//
//   test::JitterTraceConfig config;
//   config.jitter_sigma_ms = 20;
//   std::vector<test::JitterArrival> trace = test::MakeJitterTrace(config, /*seed=*/7, 20, 320);
//   test::SpeexFigures speex = test::ReplaySpeex(trace, 320, 16000);
#ifndef TEST_AUDIO_JITTER_TRACE_H_
#define TEST_AUDIO_JITTER_TRACE_H_

#include <stdint.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <speex/speex_jitter.h>

namespace test {

struct JitterTraceConfig {
  std::string name;
  int seconds = 30;
  double jitter_sigma_ms = 0;
  // Pareto jitter instead of half-normal: scale `jitter_sigma_ms`, this
  // shape (0 keeps the half-normal jitter).
  double pareto_shape = 0;
  double spike_probability = 0;  // per packet, 200-500 ms
  double loss_rate = 0;          // Gilbert-Elliott, mean burst 2 packets
  int step_ms = 0;               // added to every arrival from mid-trace on
  double drift = 0;              // sender clock rate error
  bool duplicates = false;       // 2 % sent twice, the copy 150 ms later
  bool restart = false;          // new numbering and timestamps mid-trace
};

struct JitterArrival {
  double time_ms;
  uint16_t seq;
  uint32_t ts;
  int64_t first_sample;  // index into the source signal
};

// Arrivals in time order. Sequence numbers start at 1000, timestamps at
// 5000.
inline std::vector<JitterArrival> MakeJitterTrace(const JitterTraceConfig& c, uint32_t seed,
                                                  int packet_ms, int packet_samples) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> jitter(0, c.jitter_sigma_ms);
  std::uniform_real_distribution<double> unit(0, 1);
  const int packets = c.seconds * 1000 / packet_ms;
  const double p_bad_to_good = 0.5;
  const double p_good_to_bad = c.loss_rate * p_bad_to_good / std::max(1e-9, 1 - c.loss_rate);
  bool bad = false;
  std::vector<JitterArrival> arrivals;
  uint16_t seq = 1000;
  uint32_t ts = 5000;
  for (int k = 0; k < packets; ++k) {
    if (c.restart && k == packets / 2) {
      seq = static_cast<uint16_t>(seq - 20000);  // into the "older" half
      ts = 123456;
    }
    const double send = k * packet_ms * (1.0 + c.drift);
    bad = bad ? unit(rng) >= p_bad_to_good : unit(rng) < p_good_to_bad;
    double extra = 0;
    if (c.pareto_shape > 0) {
      // Pareto with minimum `jitter_sigma_ms`, shifted to start at 0.
      extra = c.jitter_sigma_ms *
              (std::pow(1 - unit(rng), -1.0 / c.pareto_shape) - 1.0);
    } else if (c.jitter_sigma_ms > 0) {
      extra = std::max(0.0, jitter(rng));
    }
    double arrival = send + 40 + extra;
    if (c.spike_probability > 0 && unit(rng) < c.spike_probability) arrival += 200 + 300 * unit(rng);
    if (c.step_ms && k >= packets / 2) arrival += c.step_ms;
    const int64_t first = static_cast<int64_t>(k) * packet_samples;
    if (!bad || c.loss_rate == 0) arrivals.push_back({arrival, seq, ts, first});
    if (c.duplicates && unit(rng) < 0.02) arrivals.push_back({arrival + 150, seq, ts, first});
    ++seq;
    ts += static_cast<uint32_t>(packet_samples);
  }
  std::stable_sort(arrivals.begin(), arrivals.end(),
                   [](const JitterArrival& a, const JitterArrival& b) {
                     return a.time_ms < b.time_ms;
                   });
  return arrivals;
}

// speexdsp's jitter buffer on the same arrivals, pulled once per packet
// duration: the share of pulls without a packet and the mean buffered
// delay.
struct SpeexFigures {
  double missing_rate = 0;
  double delay_mean_ms = 0;
};

inline SpeexFigures ReplaySpeex(const std::vector<JitterArrival>& trace, int packet_samples,
                                int sample_rate_hz) {
  const int packet_ms = packet_samples * 1000 / sample_rate_hz;
  JitterBuffer* jb = jitter_buffer_init(packet_samples);
  std::vector<char> payload(static_cast<size_t>(packet_samples) * 2, 1);
  std::vector<char> out(static_cast<size_t>(packet_samples) * 2);
  SpeexFigures f;
  int pulls = 0;
  int missing = 0;
  double delay_sum = 0;
  size_t next = 0;
  uint32_t newest_ts = 0;
  const double start_ms = trace.empty() ? 0 : trace.front().time_ms;
  const int total_ms = trace.empty() ? 0 : static_cast<int>(trace.back().time_ms) + 10;
  for (int t = static_cast<int>(start_ms); t < total_ms; t += packet_ms) {
    while (next < trace.size() && trace[next].time_ms <= t) {
      const JitterArrival& a = trace[next++];
      JitterBufferPacket packet;
      packet.data = payload.data();
      packet.len = static_cast<spx_uint32_t>(payload.size());
      packet.timestamp = a.ts;
      packet.span = static_cast<spx_uint32_t>(packet_samples);
      packet.sequence = a.seq;
      packet.user_data = 0;
      jitter_buffer_put(jb, &packet);
      if (static_cast<int32_t>(a.ts - newest_ts) > 0 || newest_ts == 0) newest_ts = a.ts;
    }
    JitterBufferPacket got;
    got.data = out.data();
    got.len = static_cast<spx_uint32_t>(out.size());
    spx_int32_t offset = 0;
    if (jitter_buffer_get(jb, &got, packet_samples, &offset) != JITTER_BUFFER_OK) ++missing;
    const uint32_t pointer = static_cast<uint32_t>(jitter_buffer_get_pointer_timestamp(jb));
    // Audio held: from the next timestamp to play to the end of the newest
    // packet.
    delay_sum += static_cast<int32_t>(newest_ts + static_cast<uint32_t>(packet_samples) -
                                      pointer) *
                 1000.0 / sample_rate_hz;
    ++pulls;
    jitter_buffer_tick(jb);
  }
  jitter_buffer_destroy(jb);
  f.missing_rate = pulls ? static_cast<double>(missing) / pulls : 0;
  f.delay_mean_ms = pulls ? delay_sum / pulls : 0;
  return f;
}

// The 16 kHz source signal the replays send, an amplitude-modulated pair of
// tones, sample `n` of it (JitterArrival::first_sample counts in it). Each
// sample is computed once and kept for every later trace of the process:
// three sines a sample cost more than a jitter buffer's own work under the
// sanitizers.
inline int16_t JitterTraceSourceSample(int64_t n) {
  constexpr double kRateHz = 16000;
  const auto compute = [](int64_t i) {
    const double t = static_cast<double>(i) / kRateHz;
    const double envelope = 0.6 + 0.4 * std::sin(2 * M_PI * 3.0 * t);
    return static_cast<int16_t>(
        envelope * (6000 * std::sin(2 * M_PI * 220 * t) + 3000 * std::sin(2 * M_PI * 1330 * t)));
  };
  constexpr int64_t kTabled = int64_t{1} << 24;  // 17 minutes
  static std::vector<int16_t>* const table = new std::vector<int16_t>();
  if (n < 0 || n >= kTabled) return compute(n);
  const size_t index = static_cast<size_t>(n);
  if (index >= table->size()) {
    const size_t end =
        std::min(std::max(index + 1, 2 * table->size()), static_cast<size_t>(kTabled));
    table->reserve(end);
    for (size_t i = table->size(); i < end; ++i) table->push_back(compute(static_cast<int64_t>(i)));
  }
  return (*table)[index];
}

}  // namespace test

#endif  // TEST_AUDIO_JITTER_TRACE_H_
