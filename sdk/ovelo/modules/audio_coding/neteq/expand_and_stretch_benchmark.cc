// Per-call costs of the engine jitter buffer's signal stages at 48 kHz
// stereo (the dearest case), against the 10 ms output period, and what a
// peer can make the DTMF buffer cost with a full list of events. The SDK's
// stages have the same cases in their own benchmark, for a side-by-side run.
#include <cstdint>
#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "benchmark/benchmark.h"
#include "modules/audio_coding/neteq/accelerate.h"
#include "modules/audio_coding/neteq/audio_multi_vector.h"
#include "modules/audio_coding/neteq/decoder_database.h"
#include "modules/audio_coding/neteq/dtmf_buffer.h"
#include "modules/audio_coding/neteq/merge.h"
#include "modules/audio_coding/neteq/neteq_modes.h"
#include "modules/audio_coding/neteq/normal.h"
#include "modules/audio_coding/neteq/preemptive_expand.h"
#include "modules/audio_coding/neteq/signal_stage_options.h"
#include "modules/audio_coding/neteq/test/fake_decoder_factory.h"
#include "modules/audio_coding/neteq/test/signal_stage_fixture.h"

namespace vrtc {
namespace ovelo {
namespace {

// The engine's name for the buffer's event record.
using TelephoneEvent = DtmfBuffer::DtmfEvent;

constexpr int kFs = 48000;
constexpr size_t kChannels = 2;

// A stereo voiced-like signal (two harmonics), interleaved.
std::vector<int16_t> StereoBlock(size_t samples_per_channel) {
  const std::vector<int16_t> a = test::Sine(180.0, kFs, samples_per_channel, 7000.0);
  const std::vector<int16_t> b = test::Sine(540.0, kFs, samples_per_channel, 2000.0, 0.4);
  std::vector<int16_t> left(samples_per_channel), right(samples_per_channel);
  for (size_t i = 0; i < samples_per_channel; ++i) {
    left[i] = static_cast<int16_t>(a[i] + b[i]);
    right[i] = static_cast<int16_t>(a[i] - b[i]);
  }
  return test::Interleave({left, right});
}

// The analysis at the start of a concealment period.
void BM_OveloExpandFirstCall(benchmark::State& state) {
  test::SignalStageChain chain(kFs, kChannels, EngineExpandOptions());
  chain.FillWithSine(180.0, 7000.0, 0.3);
  AudioMultiVector output(kChannels);
  for (auto _ : state) {
    chain.expand->Reset();
    chain.expand->Process(&output);
    benchmark::DoNotOptimize(output[0][0]);
  }
}
BENCHMARK(BM_OveloExpandFirstCall);

void BM_OveloExpandLaterCall(benchmark::State& state) {
  test::SignalStageChain chain(kFs, kChannels, EngineExpandOptions());
  chain.FillWithSine(180.0, 7000.0, 0.3);
  AudioMultiVector output(kChannels);
  chain.expand->Process(&output);
  for (auto _ : state) {
    chain.expand->Process(&output);
    benchmark::DoNotOptimize(output[0][0]);
  }
}
BENCHMARK(BM_OveloExpandLaterCall);

// Includes the analysis of the merge's extra concealment period after a
// reset: an upper bound.
void BM_OveloMerge30ms(benchmark::State& state) {
  test::SignalStageChain chain(kFs, kChannels, EngineExpandOptions());
  chain.FillWithSine(180.0, 7000.0, 0.3);
  Merge merge(kFs, kChannels, chain.expand.get(), &chain.sync_buffer);
  const std::vector<int16_t> input = StereoBlock(1440);
  AudioMultiVector output(kChannels);
  for (auto _ : state) {
    chain.expand->Reset();
    chain.sync_buffer.set_next_index(chain.sync_buffer.Size() - 480);
    output.Clear();
    benchmark::DoNotOptimize(merge.Process(input.data(), input.size(), &output));
  }
}
BENCHMARK(BM_OveloMerge30ms);

// Argument 1: fast mode.
void BM_OveloAccelerate30ms(benchmark::State& state) {
  BackgroundNoise noise(kChannels);
  std::unique_ptr<Accelerate> accelerate = AccelerateFactory().Create(kFs, kChannels, noise);
  const std::vector<int16_t> input = StereoBlock(1440);
  AudioMultiVector output(kChannels);
  size_t change = 0;
  for (auto _ : state) {
    output.Clear();
    benchmark::DoNotOptimize(
        accelerate->Process(input.data(), input.size(), state.range(0) != 0, &output, &change));
  }
}
BENCHMARK(BM_OveloAccelerate30ms)->Arg(0)->Arg(1);

void BM_OveloPreemptiveExpand30ms(benchmark::State& state) {
  BackgroundNoise noise(kChannels);
  std::unique_ptr<PreemptiveExpand> expand =
      PreemptiveExpandFactory(EnginePreemptiveExpandOptions()).Create(kFs, kChannels, noise, 30);
  const std::vector<int16_t> input = StereoBlock(1440);
  AudioMultiVector output(kChannels);
  size_t change = 0;
  for (auto _ : state) {
    output.Clear();
    benchmark::DoNotOptimize(expand->Process(input.data(), input.size(), 240, &output, &change));
  }
}
BENCHMARK(BM_OveloPreemptiveExpand30ms);

// After concealment: the dearest path (one more expansion and the ramp).
void BM_OveloNormalAfterExpand10ms(benchmark::State& state) {
  auto factory = rtc::ovelo::make_ref_counted<test::FakeDecoderFactory>();
  DecoderDatabase database(factory, absl::nullopt);
  test::SignalStageChain chain(kFs, kChannels, EngineExpandOptions());
  chain.FillWithSine(180.0, 7000.0, 0.3);
  Normal normal(kFs, &database, chain.background_noise, chain.expand.get(), &chain.statistics);
  const std::vector<int16_t> input = StereoBlock(480);
  AudioMultiVector output(kChannels);
  for (auto _ : state) {
    output.Clear();
    benchmark::DoNotOptimize(normal.Process(input.data(), input.size(),
                                            static_cast<int>(Mode::kExpand), &output));
  }
}
BENCHMARK(BM_OveloNormalAfterExpand10ms);

// A sender keeps the list full of future events; every packet then costs
// an insertion into (and a sort of) the capped list plus a lookup.
void BM_OveloDtmfBufferFullInsertAndGet(benchmark::State& state) {
  DtmfBuffer buffer(kFs);
  const uint32_t start = 1000000;
  for (size_t k = 0; k < DtmfBuffer::kMaxEvents; ++k) {
    buffer.InsertEvent(TelephoneEvent(start + static_cast<uint32_t>(k) * 100, 1, 0, 50, false));
  }
  uint32_t next = start + 7;
  for (auto _ : state) {
    buffer.InsertEvent(TelephoneEvent(next, static_cast<int>(next % 16), 0, 50, false));
    TelephoneEvent event;
    benchmark::DoNotOptimize(buffer.GetEvent(start - 10, &event));
    next += 13;
  }
}
BENCHMARK(BM_OveloDtmfBufferFullInsertAndGet);

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
