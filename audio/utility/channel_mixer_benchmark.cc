// Cost of remixing one 10 ms frame at 48 kHz from 5.1 to stereo.

#include <cstdint>
#include <vector>

#include "audio/utility/channel_mixer.h"
#include "benchmark/benchmark.h"

namespace {

// Times Transform on a 5.1 frame of 480 samples per channel mixed to stereo. The frame is refilled
// on every iteration because Transform leaves it stereo.
void BM_ChannelMixer51ToStereo480(benchmark::State& state) {
  vrtc::ChannelMixer mixer(vrtc::CHANNEL_LAYOUT_5_1, vrtc::CHANNEL_LAYOUT_STEREO);
  std::vector<int16_t> samples(6 * 480);
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<int16_t>((i * 7919) % 20000 - 10000);
  vrtc::AudioFrame frame;
  for (auto _ : state) {
    frame.UpdateFrame(0, samples.data(), 480, 48000, vrtc::AudioFrame::kNormalSpeech,
                      vrtc::AudioFrame::kVadActive, 6);
    mixer.Transform(&frame);
    // Stops the compiler from discarding the remix as unused work.
    benchmark::DoNotOptimize(frame.data());
  }
}
BENCHMARK(BM_ChannelMixer51ToStereo480);

}  // namespace
