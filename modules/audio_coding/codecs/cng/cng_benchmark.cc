// The comfort-noise costs per 10 ms against the real-time budget: a SID
// analysis of a 16 kHz block (encode), and generating 480 samples (10 ms at
// 48 kHz).
#include <stdint.h>

#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "modules/audio_coding/codecs/cng/comfort_noise.h"
#include "rtc_base/buffer.h"

namespace vrtc {
namespace {

void BM_SidEncode10Ms(benchmark::State& state) {
  ComfortNoiseSidEncoder encoder(16000, 100, 8);
  std::mt19937 rng(5);
  std::vector<int16_t> block(160);
  for (int16_t& s : block) s = static_cast<int16_t>(static_cast<int>(rng() % 600) - 300);
  rtc::Buffer sid;
  for (auto _ : state) {
    sid.Clear();
    // Forced: the full path, analysis and payload, every time.
    benchmark::DoNotOptimize(encoder.Encode(block, true, &sid));
  }
}
BENCHMARK(BM_SidEncode10Ms);

void BM_Generate480(benchmark::State& state) {
  ComfortNoiseDecoder decoder;
  const uint8_t sid[] = {40, 100, 140, 120, 130, 127, 127, 125, 129};
  decoder.ApplySid(sid);
  std::vector<int16_t> out(480);
  bool new_period = true;
  for (auto _ : state) {
    benchmark::DoNotOptimize(decoder.Generate(absl::MakeSpan(out), new_period));
    new_period = false;
  }
}
BENCHMARK(BM_Generate480);

}  // namespace
}  // namespace vrtc
