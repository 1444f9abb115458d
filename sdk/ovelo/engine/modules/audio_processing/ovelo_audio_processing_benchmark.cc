// Cost of one 10 ms capture frame through the engine's processing module as
// the engine runs it, without echo cancellation: conversion to the
// processing format, the pipeline (noise suppression, transient suppression,
// both gain controllers), the hop to "AsyncAudioProcessing", the volume
// evaluation and the delivery to the transport. Each iteration waits for its
// frame to arrive, so the figure includes the queue hop. The budget is the
// frame itself (10 ms); the engine's whole capture path aims below 5 % of it.
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "benchmark/benchmark.h"
#include "engine/modules/audio_processing/ovelo_audio_processing_impl.h"

namespace OveloEngine {
namespace {

class CountingTransport : public OveloAudioProcessTransport {
 public:
  void OnProcessedCapture(uint64_t, const int16_t*, int, int, int, int) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++delivered_;
    changed_.notify_all();
  }
  void SetVoiceCaptureVolume(double) override {}
  void SetMusicPublishVolume(int, double) override {}
  void SetEarMonitorVolume(double) override {}

  bool WaitFor(int64_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return delivered_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int64_t delivered_ = 0;
};

void BM_CaptureFrameWithoutEchoCancellation(benchmark::State& state) {
  const int rate = static_cast<int>(state.range(0));
  const int channels = static_cast<int>(state.range(1));
  const int n = rate / 100;
  constexpr int kFrames = 100;
  std::vector<std::vector<int16_t>> frames(kFrames, std::vector<int16_t>(static_cast<size_t>(n * channels)));
  for (int f = 0; f < kFrames; ++f) {
    for (int i = 0; i < n; ++i) {
      const double t = (f * n + i) / static_cast<double>(rate);
      const double voice = (f / 25) % 2 == 0 ? 6000.0 * std::sin(2 * M_PI * 180 * t) : 0.0;
      for (int c = 0; c < channels; ++c) frames[f][static_cast<size_t>(i * channels + c)] = static_cast<int16_t>(voice + 200 * std::sin(2 * M_PI * 3100 * t));
    }
  }
  CountingTransport transport;
  OveloAudioProcessingImpl module;
  module.SetProcessId(0);
  OveloAudioProcessingConfig config;
  config.echo_canceller.enabled = false;
  module.ApplyConfig(&config);
  module.SetProcessTransport(&transport);
  const OveloStreamFormat format{rate, channels, n};
  int64_t sent = 0;
  for (auto _ : state) {
    module.ProcessCapture(frames[static_cast<size_t>(sent % kFrames)].data(), &format);
    ++sent;
    if (!transport.WaitFor(sent)) {
      state.SkipWithError("a processed frame did not arrive");
      break;
    }
  }
  module.SetProcessTransport(nullptr);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CaptureFrameWithoutEchoCancellation)
    ->Args({48000, 1})
    ->Args({44100, 2})
    ->Args({16000, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace OveloEngine
