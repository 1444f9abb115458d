// Cost of the echo canceller's analysis core per 64-sample block (4 ms of
// 16 kHz audio), plain and SSE2 side by side: the matched-filter bank update
// of the delay search, the refined and coarse filters with their adaptation,
// and the render delay buffer's insert (decimation, FFT, power spectrum).
//   norvane_modules_benchmarks --benchmark_filter='Aec3'

#include <array>
#include <memory>
#include <vector>

#include "benchmark/benchmark.h"
#include "modules/audio_processing/aec3/aec3_test_util.h"
#include "modules/audio_processing/aec3/echo_path_delay_search.h"
#include "modules/audio_processing/aec3/echo_subtractor.h"
#include "modules/audio_processing/aec3/matched_filter.h"
#include "modules/audio_processing/aec3/narrow_band_detector.h"
#include "modules/audio_processing/aec3/partitioned_filter.h"
#include "modules/audio_processing/aec3/render_delay_buffer.h"

namespace vrtc {
namespace {

Aec3Optimization OptimizationArg(const benchmark::State& state) {
  return state.range(0) != 0 ? Aec3Optimization::kNone : DetectAec3Optimization();
}

// A render history filled with noise of the given amplitude.
std::unique_ptr<RenderDelayBuffer> FilledBuffer(float amplitude) {
  auto buffer = RenderDelayBuffer::Create(Aec3Settings(), 16000, 1);
  aec3_test::NoiseSource noise(1, amplitude);
  Aec3Block block = MakeAec3Block(1, 1);
  for (int i = 0; i < 300; ++i) {
    noise.Fill(&block[0][0]);
    buffer->InsertRenderBlock(block);
    buffer->PrepareCaptureProcessing();
  }
  buffer->ApplyEstimatedDelay(0);
  return buffer;
}

// Arguments: plain (1) or SSE2 (0); render amplitude (the last case feeds
// values in the subnormal range, which a peer could send, to bound the cost).
void BM_Aec3MatchedFilterBankUpdate(benchmark::State& state) {
  const Aec3Settings settings;
  const float amplitude = state.range(1) > 0 ? static_cast<float>(state.range(1)) : 1e-40f;
  auto buffer = FilledBuffer(amplitude);
  MatchedFilterBank bank(16, 32, settings.delay.num_filters, 24, 150.f, 0.7f, 0.2f,
                         OptimizationArg(state));
  aec3_test::NoiseSource noise(2, amplitude);
  std::vector<float> capture(16);
  for (float& v : capture)
    v = noise.Next();
  for (auto _ : state) {
    bank.Update(buffer->DownsampledHistory(), capture);
    benchmark::DoNotOptimize(bank.LagEstimates().data());
  }
  // F filters x 16 samples x 512 taps, once to filter and once to adapt.
  state.counters["mult_adds"] = settings.delay.num_filters * 16 * 512;
  state.SetLabel(state.range(0) ? "plain" : "sse2");
}
BENCHMARK(BM_Aec3MatchedFilterBankUpdate)
    ->Args({0, 8000})
    ->Args({1, 8000})
    ->Args({0, 0})
    ->Args({1, 0});

// Both filters of one capture channel: filter and adapt, 13 partitions each.
void BM_Aec3RefinedAndCoarseFilters(benchmark::State& state) {
  auto buffer = FilledBuffer(8000.f);
  const RenderHistoryView& history = buffer->RenderHistory();
  PartitionedFilter refined(13, 13, 250, 1, OptimizationArg(state));
  PartitionedFilter coarse(13, 13, 250, 1, OptimizationArg(state));
  std::vector<float> impulse_response;
  ComplexSpectrum S, G;
  aec3_test::NoiseSource noise(3, 1e-6f);
  for (size_t k = 0; k < kFftLengthBy2Plus1; ++k) {
    G.re[k] = noise.Next();
    G.im[k] = noise.Next();
  }
  for (auto _ : state) {
    refined.Filter(history, &S);
    benchmark::DoNotOptimize(S.re.data());
    coarse.Filter(history, &S);
    benchmark::DoNotOptimize(S.re.data());
    refined.Adapt(history, G, &impulse_response);
    coarse.Adapt(history, G);
  }
  state.SetLabel(state.range(0) ? "plain" : "sse2");
}
BENCHMARK(BM_Aec3RefinedAndCoarseFilters)->Arg(0)->Arg(1);

// The whole subtractor step (filters, gains, transforms) for one channel.
void BM_Aec3SubtractorProcess(benchmark::State& state) {
  const Aec3Settings settings;
  auto buffer = FilledBuffer(8000.f);
  EchoSubtractor subtractor(settings, 1, 1, OptimizationArg(state));
  NarrowBandDetector detector(settings);
  std::vector<SubtractorResult> results;
  std::vector<std::array<float, kBlockSize>> y(1);
  aec3_test::NoiseSource noise(4, 3000.f);
  noise.Fill(&y[0]);
  for (auto _ : state) {
    subtractor.Process(buffer->RenderHistory(), y, detector, false, &results);
    benchmark::DoNotOptimize(results[0].e_refined.data());
  }
  state.SetLabel(state.range(0) ? "plain" : "sse2");
}
BENCHMARK(BM_Aec3SubtractorProcess)->Arg(0)->Arg(1);

// Insert plus the capture-side step that keeps the buffer from overrunning.
void BM_Aec3RenderDelayBufferInsert(benchmark::State& state) {
  auto buffer = RenderDelayBuffer::Create(Aec3Settings(), 16000, 1);
  Aec3Block block = MakeAec3Block(1, 1);
  aec3_test::NoiseSource noise(5, 8000.f);
  noise.Fill(&block[0][0]);
  for (auto _ : state) {
    buffer->InsertRenderBlock(block);
    buffer->PrepareCaptureProcessing();
  }
}
BENCHMARK(BM_Aec3RenderDelayBufferInsert);

}  // namespace
}  // namespace vrtc
