// Per-10 ms cost of the analog gain control manager with its pitch-based
// level analyser, and of the detector alone. "budget_percent" is the share of
// one 10 ms chunk's real time.
#include <cmath>
#include <vector>

#include "benchmark/benchmark.h"
#include "modules/audio_processing/agc/agc_manager_direct.h"
#include "modules/audio_processing/vad/voice_activity_detector.h"

namespace vrtc {
namespace {

// kIsRate divides iterations / 10000 by the elapsed seconds and kInvert flips it, giving seconds
// per iteration times 10000, the percent of 10 ms one iteration takes: 50 us per iteration reads
// 0.5.
void SetBudget(benchmark::State& state) {
  state.counters["budget_percent"] = benchmark::Counter(
      static_cast<double>(state.iterations()) / 10000.0,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// 1 s of a voiced signal (pulses at 140 Hz through a 700 Hz resonance).
std::vector<float> Voiced(int rate) {
  std::vector<float> out(rate);
  const double pi = std::acos(-1.0), r = 0.97;
  // Two-pole resonator with poles at radius 0.97 and angle 700 Hz, driven by the pulse train
  // through the recursion below.
  const double a1 = -2 * r * std::cos(2 * pi * 700 / rate), a2 = r * r;
  double y1 = 0, y2 = 0, phase = 0;
  for (float& v : out) {
    phase += 140.0 / rate;
    // When the phase wraps, a unit impulse is emitted and the phase drops by one, giving 140
    // pulses per second.
    const double x = phase >= 1.0 ? (phase -= 1.0, 1.0) : 0.0;
    const double y = x - a1 * y1 - a2 * y2;
    y2 = y1;
    y1 = y;
    // The clamp keeps every sample inside int16 range.
    v = static_cast<float>(std::max(-30000.0, std::min(30000.0, 800.0 * y)));
  }
  return out;
}

// Accepts every setting and reports success, so Initialize passes and compression updates cost
// nothing outside the manager.
class NullGainControl : public GainControl {
 public:
  int Enable(bool) override { return 0; }
  bool is_enabled() const override { return true; }
  int set_stream_analog_level(int) override { return 0; }
  int stream_analog_level() const override { return 0; }
  int set_mode(Mode) override { return 0; }
  Mode mode() const override { return kFixedDigital; }
  int set_target_level_dbfs(int) override { return 0; }
  int target_level_dbfs() const override { return 0; }
  int set_compression_gain_db(int) override { return 0; }
  int compression_gain_db() const override { return 0; }
  int enable_limiter(bool) override { return 0; }
  bool is_limiter_enabled() const override { return true; }
  int set_analog_level_limits(int, int) override { return 0; }
  int analog_level_minimum() const override { return 0; }
  int analog_level_maximum() const override { return 255; }
  bool stream_is_saturated() const override { return false; }
};

// The nonzero starting volume keeps the manager from treating the reading as missing.
class FixedMicrophone : public VolumeCallbacks {
 public:
  void SetMicVolume(int volume) override { volume_ = volume; }
  int GetMicVolume() override { return volume_; }
  int volume_ = 128;
};

void BM_AgcManagerPerTenMs(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const size_t chunk = rate / 100;
  NullGainControl gain_control;
  FixedMicrophone mic;
  // The empty trial lookup leaves the default minimum mic level; clipping floor 70, pitch-based
  // analyser, digital adaptive gain on.
  AgcManagerDirect manager(&gain_control, &mic, 0, 70, false, false,
                           [](const std::string&) { return std::string(); });
  manager.Initialize();
  const std::vector<float> signal = Voiced(rate);
  std::vector<float> frame(chunk);
  size_t pos = 0;
  for (auto _ : state) {
    // Copied each iteration because AnalyzeClipping rounds samples in place; the one-second signal
    // holds whole chunks, so pos never runs past its end.
    std::copy(&signal[pos], &signal[pos] + chunk, frame.begin());
    manager.AnalyzeClipping(frame.data(), 1, chunk);
    manager.ProcessCapture(frame.data(), chunk, rate);
    pos = (pos + chunk) % signal.size();
  }
  SetBudget(state);
}
BENCHMARK(BM_AgcManagerPerTenMs)->Arg(16000)->Arg(48000);

void BM_PitchVadPerTenMs(benchmark::State& state) {
  VoiceActivityDetector vad;
  const std::vector<float> signal = Voiced(16000);
  // Float-to-int16 conversion truncates toward zero.
  std::vector<int16_t> samples(signal.begin(), signal.end());
  size_t pos = 0;
  for (auto _ : state) {
    vad.ProcessChunk(&samples[pos], 160, 16000);
    benchmark::DoNotOptimize(vad.chunkwise_voice_probabilities().data());
    pos = (pos + 160) % samples.size();
  }
  SetBudget(state);
}
BENCHMARK(BM_PitchVadPerTenMs);

}  // namespace
}  // namespace vrtc
