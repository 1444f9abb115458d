// Cost of the engine echo canceller's delay estimation per 64-sample block
// (4 ms at 16 kHz): the matched filter (5 filters x 16 samples x 512 taps,
// plain and SSE2, with and without the error-profile pass of the winning
// filter), the render delay buffer's insert, and the trial readers over long
// adversarial texts (their cost grows linearly with the text).
//   norvane_ovelo_aec3_delay_benchmark --benchmark_filter='Aec3'
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "modules/audio_processing/aec3/pre_echo_matched_filter.h"
#include "modules/audio_processing/aec3/render_delay_buffer.h"
#include "modules/audio_processing/aec3/test/aec3_trial_fuzz_target.h"

namespace vrtc {
namespace ovelo {
namespace {

std::unique_ptr<RenderDelayBuffer> FilledBuffer(std::mt19937* rng) {
  auto buffer = RenderDelayBuffer::Create(EchoCanceller3Config(), 16000, 1);
  std::normal_distribution<float> noise(0.f, 3000.f);
  Aec3Block block = MakeAec3Block(1, 1);
  for (int i = 0; i < 300; ++i) {
    for (float& v : block[0][0]) v = noise(*rng);
    buffer->InsertRender(block);
    buffer->PrepareCaptureProcessing();
  }
  return buffer;
}

// Arguments: SSE2 (0) or plain (1); pre-echo detection off (0) or on (1).
void BM_Aec3EngineMatchedFilterUpdate(benchmark::State& state) {
  std::mt19937 rng(1);
  auto buffer = FilledBuffer(&rng);
  const Aec3Optimization optimization =
      state.range(0) != 0 ? Aec3Optimization::kNone : DetectAec3Optimization();
  MatchedFilter filter(16, 32, 5, 24, 150.f, 0.7f, 0.7f, 0.2f, state.range(1) != 0, optimization);
  // Capture: the render 200 decimated samples late, so a winner (and its
  // profile pass) exists after the first blocks.
  const DownsampledRenderRing& ring = buffer->DownsampledRender();
  std::vector<float> capture(16);
  for (size_t i = 0; i < capture.size(); ++i) {
    capture[i] = ring.buffer[ring.Offset(ring.read, static_cast<int>(15 - i + 200))];
  }
  for (int i = 0; i < 50; ++i) filter.Update(ring, capture, false);
  for (auto _ : state) {
    filter.Update(ring, capture, false);
    benchmark::DoNotOptimize(filter.BestLag());
  }
}
BENCHMARK(BM_Aec3EngineMatchedFilterUpdate)->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1});

// Arguments: render channels.
void BM_Aec3EngineRenderInsert(benchmark::State& state) {
  const size_t channels = static_cast<size_t>(state.range(0));
  auto buffer = RenderDelayBuffer::Create(EchoCanceller3Config(), 48000, channels);
  std::mt19937 rng(2);
  std::normal_distribution<float> noise(0.f, 3000.f);
  Aec3Block block = MakeAec3Block(3, channels);
  for (auto& band : block) {
    for (auto& channel : band) {
      for (float& v : channel) v = noise(rng);
    }
  }
  for (auto _ : state) {
    buffer->InsertRender(block);
    buffer->PrepareCaptureProcessing();
  }
}
BENCHMARK(BM_Aec3EngineRenderInsert)->Arg(1)->Arg(2);

// Argument: text length. Long runs of keys without values and of digits.
void BM_Aec3DelayTrialTexts(benchmark::State& state) {
  std::string text;
  while (text.size() < static_cast<size_t>(state.range(0))) {
    text += "threshold:0.00000000000000000000001,mode:99999999999999,,:,";
  }
  text += "\nDisabled";
  for (auto _ : state) {
    ovelo_aec3_test::FuzzDelayTrialsOnce(reinterpret_cast<const uint8_t*>(text.data()),
                                         text.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Aec3DelayTrialTexts)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
