// Cost of one 10 ms capture through the whole engine without echo
// cancellation: the device callback, conversion to the processing format,
// the processing pipeline, the hop to "AsyncAudioProcessing", the volume
// evaluation, the conversion to the client's 16 kHz, two mixer channels
// (48 kHz mono and 44.1 kHz stereo) mixed in, and the client callback. Each
// iteration waits for its frame at the client, so the figure includes the
// queue hop. The budget is 5 % of the frame (500 us).
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "benchmark/benchmark.h"
#include "engine/modules/audio_device/test/fake_platform_audio_device.h"
#include "engine/modules/audio_processing/ovelo_audio_processing_impl.h"
#include "engine/src/audio_engine_impl.h"
#include "rtc_base/ref_counted_object.h"

namespace OveloEngine {
namespace {

class CountingClient : public OveloEngineTransport {
 public:
  void OnProcessedCaptureData(const int16_t*, int, int, int, int) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++delivered_;
    changed_.notify_all();
  }
  void OnNeedPlayoutData(int16_t*, int, int, int, int) override {}
  bool WaitFor(int64_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return delivered_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int64_t delivered_ = 0;
};

std::vector<int16_t> BenchmarkTone(int rate, size_t channels, double frequency, int frame) {
  const int n = rate / 100;
  std::vector<int16_t> out(static_cast<size_t>(n) * channels);
  for (int i = 0; i < n; ++i) {
    const double t = (frame * n + i) / static_cast<double>(rate);
    for (size_t c = 0; c < channels; ++c)
      out[static_cast<size_t>(i) * channels + c] =
          static_cast<int16_t>(5000 * std::sin(2 * M_PI * frequency * t));
  }
  return out;
}

void BM_EngineCaptureWithTwoMixerChannels(benchmark::State& state) {
  constexpr int kFrames = 100;
  std::vector<std::vector<int16_t>> capture, music, stereo;
  for (int f = 0; f < kFrames; ++f) {
    capture.push_back(BenchmarkTone(48000, 1, 180, f));
    music.push_back(BenchmarkTone(48000, 1, 700, f));
    stereo.push_back(BenchmarkTone(44100, 2, 500, f));
  }
  auto platform = rtc::ovelo::make_ref_counted<test::FakePlatformAudioDevice>();
  auto module = std::make_unique<OveloAudioProcessingImpl>();
  OveloAudioProcessingImpl* processing_module = module.get();
  OveloEngineImpl engine(nullptr, std::make_unique<test::FakePlatformFactory>(platform),
                         std::move(module));
  OveloAudioProcessingConfig config;
  config.echo_canceller.enabled = false;
  processing_module->ApplyConfig(&config);
  CountingClient client;
  engine.RegisterTransport(&client);
  const int first = engine.AddMixerDataChannel();
  const int second = engine.AddMixerDataChannel();
  engine.GetProcessing()->SetMusicPublishVolume(first, 70);
  int64_t sent = 0;
  for (auto _ : state) {
    const size_t f = static_cast<size_t>(sent % kFrames);
    engine.PushMixerData(first, music[f].data(), 480, 2, 1, 0, 0, 48000);
    engine.PushMixerData(second, stereo[f].data(), 441, 2, 2, 0, 0, 44100);
    platform->PushCapture(capture[f], 1, 48000);
    ++sent;
    if (!client.WaitFor(sent)) {
      state.SkipWithError("a processed frame did not arrive");
      break;
    }
  }
  engine.RegisterTransport(nullptr);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EngineCaptureWithTwoMixerChannels)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace OveloEngine
