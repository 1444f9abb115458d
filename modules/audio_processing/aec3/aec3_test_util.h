// Helpers for the echo canceller's tests: field trials set for one scope,
// deterministic noise blocks, and a render/capture pair with a pure delay.
#ifndef MODULES_AUDIO_PROCESSING_AEC3_AEC3_TEST_UTIL_H_
#define MODULES_AUDIO_PROCESSING_AEC3_AEC3_TEST_UTIL_H_

#include <array>
#include <cstddef>
#include <deque>
#include <random>

#include "modules/audio_processing/aec3/aec3_common.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace aec3_test {

// Sets the process's field trials for the scope and clears them after.
class ScopedAec3Trials {
 public:
  explicit ScopedAec3Trials(const char* trials) { ReplaceFieldTrials(trials); }
  ~ScopedAec3Trials() { ReplaceFieldTrials(""); }
  ScopedAec3Trials(const ScopedAec3Trials&) = delete;
  ScopedAec3Trials& operator=(const ScopedAec3Trials&) = delete;
};

// Uniform noise in [-amplitude, amplitude].
class NoiseSource {
 public:
  NoiseSource(unsigned seed, float amplitude) : rng_(seed), dist_(-amplitude, amplitude) {}
  void Fill(std::array<float, kBlockSize>* x) {
    for (float& v : *x)
      v = dist_(rng_);
  }
  float Next() { return dist_(rng_); }

 private:
  std::mt19937 rng_;
  std::uniform_real_distribution<float> dist_;
};

// A sample-wise delay line.
class DelayLine {
 public:
  explicit DelayLine(size_t delay_samples) : line_(delay_samples, 0.f) {}
  void Process(const std::array<float, kBlockSize>& in, std::array<float, kBlockSize>* out) {
    for (size_t i = 0; i < kBlockSize; ++i) {
      line_.push_back(in[i]);
      (*out)[i] = line_.front();
      line_.pop_front();
    }
  }

 private:
  std::deque<float> line_;
};

}  // namespace aec3_test
}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AEC3_AEC3_TEST_UTIL_H_
