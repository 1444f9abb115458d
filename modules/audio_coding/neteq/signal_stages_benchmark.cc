// Per-call costs of the jitter buffer's signal stages at 48 kHz stereo (the
// dearest case), against the 10 ms output period; and what a peer can make
// the DTMF buffer cost with a full list of events.
#include <cstdint>
#include <memory>
#include <vector>

#include "benchmark/benchmark.h"
#include "modules/audio_coding/codecs/cng/comfort_noise.h"
#include "modules/audio_coding/neteq/accelerate.h"
#include "modules/audio_coding/neteq/audio_multi_vector.h"
#include "modules/audio_coding/neteq/comfort_noise.h"
#include "modules/audio_coding/neteq/decoder_database.h"
#include "modules/audio_coding/neteq/dtmf_buffer.h"
#include "modules/audio_coding/neteq/dtmf_tone_generator.h"
#include "modules/audio_coding/neteq/merge.h"
#include "modules/audio_coding/neteq/normal.h"
#include "modules/audio_coding/neteq/preemptive_expand.h"
#include "modules/audio_coding/neteq/test/null_decoder_factory.h"
#include "modules/audio_coding/neteq/test/signal_stage_fixture.h"

namespace {

// At 48 kHz, fs_mult is 6. A 10 ms output period is 480 samples per channel and 30 ms is 1440.
constexpr int kFs = 48000;
constexpr size_t kChannels = 2;

// 30 ms of a stereo voiced-like signal (two harmonics), interleaved.
std::vector<int16_t> StereoBlock(size_t samples_per_channel) {
  // Peaks stay within 7000 + 2000 = 9000, so the sum and difference fit int16 without wrapping.
  const std::vector<int16_t> a = test::Sine(180.0, kFs, samples_per_channel, 7000.0);
  const std::vector<int16_t> b = test::Sine(540.0, kFs, samples_per_channel, 2000.0, 0.4);
  std::vector<int16_t> left(samples_per_channel), right(samples_per_channel);
  for (size_t i = 0; i < samples_per_channel; ++i) {
    // The left channel is the sum and the right the difference, so the two channels differ and
    // stereo work cannot collapse to one copy.
    left[i] = static_cast<int16_t>(a[i] + b[i]);
    right[i] = static_cast<int16_t>(a[i] - b[i]);
  }
  return test::Interleave({left, right});
}

void BM_ExpandFirstCall(benchmark::State& state) {
  test::SignalStageChain chain(kFs, kChannels);
  chain.FillWithSine(180.0, 7000.0, 0.3);
  vrtc::AudioMultiVector output(kChannels);
  for (auto _ : state) {
    // Reset before every call makes each timed Process a first call after a reset, which includes
    // the concealment's analysis.
    chain.expand->Reset();
    chain.expand->Process(&output);
    benchmark::DoNotOptimize(output[0][0]);
  }
}
BENCHMARK(BM_ExpandFirstCall);

void BM_ExpandLaterCall(benchmark::State& state) {
  test::SignalStageChain chain(kFs, kChannels);
  chain.FillWithSine(180.0, 7000.0, 0.3);
  vrtc::AudioMultiVector output(kChannels);
  // One untimed call first, so that the loop measures only later calls.
  chain.expand->Process(&output);
  for (auto _ : state) {
    chain.expand->Process(&output);
    benchmark::DoNotOptimize(output[0][0]);
  }
}
BENCHMARK(BM_ExpandLaterCall);

// Includes the concealment period's analysis the merge's extra expansion
// runs after a reset: an upper bound.
void BM_Merge30ms(benchmark::State& state) {
  test::SignalStageChain chain(kFs, kChannels);
  chain.FillWithSine(180.0, 7000.0, 0.3);
  vrtc::Merge merge(kFs, kChannels, chain.expand.get(), &chain.sync_buffer);
  const std::vector<int16_t> input = StereoBlock(1440);
  vrtc::AudioMultiVector output(kChannels);
  for (auto _ : state) {
    chain.expand->Reset();
    // Each iteration resets the read position to 480 samples (10 ms per channel) before the end of
    // the sync buffer, so every Merge starts from the same state.
    chain.sync_buffer.set_next_index(chain.sync_buffer.Size() - 480);
    // Clearing keeps the output from growing across iterations.
    output.Clear();
    benchmark::DoNotOptimize(merge.Process(input.data(), input.size(), &output));
  }
}
BENCHMARK(BM_Merge30ms);

void BM_Accelerate30ms(benchmark::State& state) {
  vrtc::BackgroundNoise noise(kChannels);
  std::unique_ptr<vrtc::Accelerate> accelerate =
      vrtc::AccelerateFactory().Create(kFs, kChannels, noise);
  const std::vector<int16_t> input = StereoBlock(1440);
  vrtc::AudioMultiVector output(kChannels);
  size_t change = 0;
  for (auto _ : state) {
    output.Clear();
    benchmark::DoNotOptimize(
        accelerate->Process(input.data(), input.size(), state.range(0) != 0, &output, &change));
  }
}
BENCHMARK(BM_Accelerate30ms)->Arg(0)->Arg(1);

void BM_PreemptiveExpand30ms(benchmark::State& state) {
  vrtc::BackgroundNoise noise(kChannels);
  std::unique_ptr<vrtc::PreemptiveExpand> expand =
      vrtc::PreemptiveExpandFactory().Create(kFs, kChannels, noise, 30);
  const std::vector<int16_t> input = StereoBlock(1440);
  vrtc::AudioMultiVector output(kChannels);
  size_t change = 0;
  for (auto _ : state) {
    output.Clear();
    // 240 played samples per channel (5 ms) stay within the 120*6 = 720 limit, so speech can still
    // be stretched.
    benchmark::DoNotOptimize(expand->Process(input.data(), input.size(), 240, &output, &change));
  }
}
BENCHMARK(BM_PreemptiveExpand30ms);

// After concealment: the dearest path (one more expansion and the ramp).
void BM_NormalAfterExpand10ms(benchmark::State& state) {
  test::SignalStageChain chain(kFs, kChannels);
  chain.FillWithSine(180.0, 7000.0, 0.3);
  // Normal needs a DecoderDatabase; the null factory supplies one with no real decoders.
  vrtc::DecoderDatabase db(test::NullDecoderFactory::Create(), absl::nullopt);
  vrtc::Normal normal(kFs, &db, chain.background_noise, chain.expand.get());
  const std::vector<int16_t> input = StereoBlock(480);
  vrtc::AudioMultiVector output(kChannels);
  vrtc::AudioMultiVector concealment(kChannels);
  // One concealment call before the loop, so each kModeExpand call finds an expansion to continue
  // and ramp out of.
  chain.expand->Process(&concealment);
  for (auto _ : state) {
    output.Clear();
    benchmark::DoNotOptimize(
        normal.Process(input.data(), input.size(), vrtc::Normal::kModeExpand, &output));
  }
}
BENCHMARK(BM_NormalAfterExpand10ms);

void BM_ComfortNoiseGenerate480(benchmark::State& state) {
  vrtc::DecoderDatabase db(test::NullDecoderFactory::Create(), absl::nullopt);
  // Payload type 13 is registered as CN, so the SID packet below is read as comfort noise.
  db.RegisterPayload(13, vrtc::SdpAudioFormat("CN", kFs, 1));
  vrtc::SyncBuffer sync_buffer(1, 8640 * 6);
  vrtc::ComfortNoise cn(kFs, &db, &sync_buffer);
  vrtc::Packet sid;
  sid.payload_type = 13;
  const uint8_t payload[] = {40, 10, 200, 30, 90, 50, 70, 80, 100, 120, 140, 160, 180};
  sid.payload.SetData(payload, sizeof(payload));
  // Parameters are set once, outside the timing; every Generate then uses the same noise
  // description.
  cn.UpdateParameters(sid);
  vrtc::AudioMultiVector output(1);
  for (auto _ : state) {
    output.Clear();
    benchmark::DoNotOptimize(cn.Generate(480, &output));
  }
}
BENCHMARK(BM_ComfortNoiseGenerate480);

void BM_DtmfToneGenerate480(benchmark::State& state) {
  vrtc::DtmfToneGenerator tone;
  // Event 5 at 10 dB attenuation, the same argument order as the reference test.
  tone.Init(kFs, 5, 10);
  vrtc::AudioMultiVector output(kChannels);
  for (auto _ : state) {
    benchmark::DoNotOptimize(tone.Generate(480, &output));
  }
}
BENCHMARK(BM_DtmfToneGenerate480);

// A sender keeps the list full of future events; every packet then costs
// an insertion into (and a sort of) the capped list plus a lookup.
void BM_DtmfBufferFullInsertAndGet(benchmark::State& state) {
  vrtc::DtmfBuffer buffer(kFs);
  uint32_t start = 1000000;
  // Fills the buffer to kMaxEvents with events 100 timestamp units apart, so each later insert
  // meets a full list.
  for (size_t k = 0; k < vrtc::DtmfBuffer::kMaxEvents; ++k) {
    buffer.InsertEvent(vrtc::neteq::DtmfEvent(start + k * 100, 1, 0, 50, false));
  }
  // The stream starts 7 past the first event and steps by 13, so most inserted timestamps fall
  // between listed ones, and event numbers cycle through 0..15.
  uint32_t next = start + 7;
  for (auto _ : state) {
    buffer.InsertEvent(vrtc::neteq::DtmfEvent(next, static_cast<int>(next % 16), 0, 50, false));
    vrtc::neteq::DtmfEvent event;
    // The lookup time lies before every listed timestamp.
    benchmark::DoNotOptimize(buffer.GetEvent(start - 10, &event));
    next += 13;
  }
}
BENCHMARK(BM_DtmfBufferFullInsertAndGet);

}  // namespace
