// Per-block cost of the echo canceller's linear stage and ERLE estimation:
// the engine's classes (through a plain-typed probe) beside the SDK's in
// the same run. Filter and adapt of 13 partitions with 1 and 2 render
// channels, the subtractor per capture channel, the ERLE update.
#include <memory>
#include <vector>

#include "benchmark/benchmark.h"
#include "modules/audio_processing/aec3/erle_tracker.h"
#include "sdk/ovelo/modules/audio_processing/aec3/test/aec3_bench_probe.h"
#include "sdk/ovelo/modules/audio_processing/aec3/test/aec3_block_runners.h"

namespace {

using vrtc::aec3_test_rings::AlignedRenderRings;

// Runs one ProcessBlock per timed iteration and reports each iteration as one item, so items per
// second read as blocks per second. The subtractor benchmarks later replace this count.
void RunBlocks(benchmark::State& state, ovelo_test::Aec3BlockRunner* runner) {
  for (auto _ : state)
    runner->ProcessBlock();
  state.SetItemsProcessed(state.iterations());
}

void BM_Aec3FilterAdapt_Sdk(benchmark::State& state) {
  // The argument is the render channel count. The engine runner below gets the same value, so each
  // pair of benchmarks compares like for like.
  vrtc::aec3_test_rings::FilterAdaptRunner runner(static_cast<size_t>(state.range(0)));
  RunBlocks(state, &runner);
}
void BM_Aec3FilterAdapt_Engine(benchmark::State& state) {
  auto runner = ovelo_test::MakeEngineFilterAdaptRunner(static_cast<size_t>(state.range(0)));
  RunBlocks(state, runner.get());
}
BENCHMARK(BM_Aec3FilterAdapt_Sdk)->Arg(1)->Arg(2);
BENCHMARK(BM_Aec3FilterAdapt_Engine)->Arg(1)->Arg(2);

// Per capture channel: the time of a block divided by the channels.
void BM_Aec3Subtractor_Sdk(benchmark::State& state) {
  vrtc::aec3_test_rings::SubtractorRunner runner(vrtc::Aec3Settings(),
                                                 static_cast<size_t>(state.range(0)),
                                                 vrtc::EchoSubtractorOptions());
  RunBlocks(state, &runner);
  // This must come after RunBlocks, because it overwrites the count RunBlocks set. For example,
  // 1000 iterations with 2 channels give 2000 items.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
void BM_Aec3Subtractor_Engine(benchmark::State& state) {
  auto runner = ovelo_test::MakeEngineSubtractorRunner(static_cast<size_t>(state.range(0)));
  RunBlocks(state, runner.get());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Aec3Subtractor_Sdk)->Arg(1)->Arg(2);
BENCHMARK(BM_Aec3Subtractor_Engine)->Arg(1)->Arg(2);

// Builds constant inputs once, so the timed part is only ErleTracker::Update. Render power is 1e9
// in every bin, capture is 3e6, error is 1e6, each of the 13 partitions' responses is 0.1, and
// every capture channel is marked converged.
class SdkErleRunner : public ovelo_test::Aec3BlockRunner {
 public:
  // erle_ reads settings_, which works only because settings_ is declared before erle_ and so is
  // constructed first. Moving that field below erle_ would hand the tracker unconstructed
  // settings.
  explicit SdkErleRunner(size_t capture_channels)
      : rings_(40, 1),
        erle_(settings_, capture_channels, 0),
        responses_(capture_channels, std::vector<vrtc::Spectrum65>(13)),
        Y2_(capture_channels),
        E2_(capture_channels),
        converged_(capture_channels, true) {
    // The ring gets content once here, so every timed Update reads the same render history.
    vrtc::aec3_test_rings::FillWithNoise(&rings_, 1, 6);
    X2_.fill(1e9f);
    for (auto& H2 : responses_)
      for (auto& partition : H2)
        partition.fill(0.1f);
    for (auto& y : Y2_)
      y.fill(3e6f);
    for (auto& e : E2_)
      e.fill(1e6f);
  }
  void ProcessBlock() override {
    erle_.Update(rings_.view(), responses_, X2_, Y2_, E2_, converged_, true);
  }

 private:
  const vrtc::Aec3Settings settings_;
  AlignedRenderRings rings_;
  vrtc::ErleTracker erle_;
  vrtc::FilterFrequencyResponses responses_;
  vrtc::Spectrum65 X2_;
  std::vector<vrtc::Spectrum65> Y2_;
  std::vector<vrtc::Spectrum65> E2_;
  std::vector<bool> converged_;
};

void BM_Aec3ErleUpdate_Sdk(benchmark::State& state) {
  SdkErleRunner runner(static_cast<size_t>(state.range(0)));
  RunBlocks(state, &runner);
}
void BM_Aec3ErleUpdate_Engine(benchmark::State& state) {
  auto runner = ovelo_test::MakeEngineErleRunner(static_cast<size_t>(state.range(0)));
  RunBlocks(state, runner.get());
}
BENCHMARK(BM_Aec3ErleUpdate_Sdk)->Arg(1)->Arg(2);
BENCHMARK(BM_Aec3ErleUpdate_Engine)->Arg(1)->Arg(2);

}  // namespace
