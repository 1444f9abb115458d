// What the custom audio device's playout thread pays per 10 ms frame to hand
// the room's audio to the application (48 kHz stereo: 480 samples a channel),
// against the 10 ms budget; and what a hostile statistics text costs the
// engine's conversion.
#include <stdint.h>

#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "vexo_native/VexoEngine/VContext/VexoContextWrapperImpl.h"
#include "vexo_native/VexoEngine/VEngine/IRtcEngine.h"
#include "vexo_native/VexoEngine/VEngine/VexoEngineStats.h"

namespace {

class SummingObserver : public VexoEngine::IRtcRoomAudioFrameObserver {
 public:
  void onRoomAudioFrame(const VexoEngine::AudioFrame& frame) override {
    sum += frame.dataSize + static_cast<const int16_t*>(frame.data)[0];
  }
  int64_t sum = 0;
};

void BM_OnRemoteAudioData48kStereo(benchmark::State& state) {
  VexoEngine::AudioFrameObserver observer;
  SummingObserver application;
  observer.setRoomAudioFrameObserver(&application);
  std::vector<int16_t> frame(480 * 2, 1);
  for (auto _ : state) {
    observer.OnRemoteAudioData(frame.data(), 480, 2, 2, 48000);
  }
  benchmark::DoNotOptimize(application.sum);
  // Share of the 10 ms frame period, in percent: the time per call times
  // 100 / 0.01 s (the counter comes out as seconds / (1e-4 × iterations)).
  state.counters["budget_pct"] = benchmark::Counter(
      1e-4, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_OnRemoteAudioData48kStereo);

// Many inbound entries for distinct peers, each with an avsync partner and
// a track element that touches every peer: the worst the member walk can be
// made to do per byte.
std::string HostileStats(int peers) {
  std::string text = "{\"recv\":[";
  for (int i = 0; i < peers; ++i) {
    text += "{\"type\":\"inbound-rtp\",\"kind\":\"video\",\"remotePeerId\":" + std::to_string(i) +
            "},{\"type\":\"avsync\",\"peerId\":" + std::to_string(i) +
            ",\"avSyncDifference\":1},{\"type\":\"track\",\"kind\":\"video\",\"frameWidth\":1},";
  }
  text += "{}]}";
  return text;
}

void BM_ParseHostileStats(benchmark::State& state) {
  const std::string text = HostileStats(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    VexoEngine::ParsedRtcStats parsed = VexoEngine::parseStatsFromJSON(text, nullptr);
    benchmark::DoNotOptimize(parsed.remote.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseHostileStats)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
