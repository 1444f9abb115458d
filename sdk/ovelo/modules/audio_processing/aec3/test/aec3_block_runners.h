// Test only: per-block work of the shared linear-stage classes behind one
// interface, built in either library's namespace (the engine's through
// aec3_bench_probe.h), so one benchmark run times both libraries' classes.
//
//   vrtc::aec3_test_rings::FilterAdaptRunner runner(/*render_channels=*/2);
//   runner.ProcessBlock();   // one Filter and one Adapt of 13 partitions
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_TEST_AEC3_BLOCK_RUNNERS_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_TEST_AEC3_BLOCK_RUNNERS_H_

#include <array>
#include <cstddef>
#include <random>
#include <vector>

#include "modules/audio_processing/aec3/aec3_settings.h"
#include "modules/audio_processing/aec3/echo_subtractor.h"
#include "modules/audio_processing/aec3/narrow_band_detector.h"
#include "modules/audio_processing/aec3/partitioned_filter.h"
#include "sdk/ovelo/modules/audio_processing/aec3/test/aec3_bench_probe.h"
#include "sdk/ovelo/modules/audio_processing/aec3/test/aligned_render_rings.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace aec3_test_rings {

// A filled render history of noise.
inline void FillWithNoise(AlignedRenderRings* rings, size_t channels, unsigned seed) {
  // A fixed seed means the same seed always pushes the same 40 blocks, so runners built in both
  // libraries see identical render.
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.f, 3000.f);
  std::vector<std::array<float, kBlockSize>> blocks(channels);
  // Exactly 40 pushes match the ring size of 40 used by every runner here; a larger ring would
  // keep slots never pushed to.
  for (int b = 0; b < 40; ++b) {
    for (auto& block : blocks) {
      for (float& v : block)
        v = noise(rng);
    }
    // Push recomputes the transform and spectrum only for the channels given, so ring channels
    // beyond `channels` stay as constructed.
    rings->Push(blocks);
  }
}

// Each call runs one Filter into S_ and one Adapt with gain G_. Render is never pushed again, so
// every call uses the same 40-block history.
class FilterAdaptRunner : public ::ovelo_test::Aec3BlockRunner {
 public:
  explicit FilterAdaptRunner(size_t render_channels)
      : rings_(40, render_channels),
        filter_(13, 13, 250, render_channels, DetectAec3Optimization()) {
    FillWithNoise(&rings_, render_channels, 3);
    // A gain of 1e-9 in every bin keeps each Adapt step small, however many times the block is
    // repeated.
    G_.re.fill(1e-9f);
    G_.im.fill(1e-9f);
  }
  void ProcessBlock() override {
    filter_.Filter(rings_.view(), &S_);
    filter_.Adapt(rings_.view(), G_, &impulse_response_);
  }

 private:
  AlignedRenderRings rings_;
  PartitionedFilter filter_;
  ComplexSpectrum G_;
  ComplexSpectrum S_;
  // Sized for 13 partitions of kBlockSize samples, matching the filter's partition count.
  std::vector<float> impulse_response_ = std::vector<float>(13 * kBlockSize);
};

// Render has one channel, while capture_ and results_ hold one entry per capture channel; the same
// capture blocks are reused on every call.
class SubtractorRunner : public ::ovelo_test::Aec3BlockRunner {
 public:
  SubtractorRunner(const Aec3Settings& settings, size_t capture_channels,
                   const EchoSubtractorOptions& options)
      : rings_(40, 1),
        detector_(settings),
        subtractor_(settings, 1, capture_channels, DetectAec3Optimization(), options),
        capture_(capture_channels),
        results_(capture_channels) {
    // Render uses seed 4 and capture uses seed 5 with a different spread, so capture is not a copy
    // of render.
    FillWithNoise(&rings_, 1, 4);
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.f, 1000.f);
    for (auto& block : capture_) {
      for (float& v : block)
        v = noise(rng);
    }
    // Leaving the initial state here means every timed block runs the processing after start-up.
    subtractor_.ExitInitialState();
  }
  void ProcessBlock() override {
    // The detector is updated before Process because Process takes it as an argument.
    detector_.Update(rings_.view(), size_t{0});
    subtractor_.Process(rings_.view(), capture_, detector_, false, &results_);
  }

 private:
  AlignedRenderRings rings_;
  NarrowBandDetector detector_;
  EchoSubtractor subtractor_;
  std::vector<std::array<float, kBlockSize>> capture_;
  std::vector<SubtractorResult> results_;
};

}  // namespace aec3_test_rings
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_TEST_AEC3_BLOCK_RUNNERS_H_
