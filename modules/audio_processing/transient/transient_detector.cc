/*
 * Scores each chunk for a transient by splitting it with a three-level Daubechies-8 wavelet packet
 * tree and comparing every leaf value with the mean and mean square of the previous 30 ms of that
 * leaf. The normalised squared deviations are averaged per leaf and summed, then weighted by an
 * optional reference signal's loudness. Results are zeroed for the first three chunks, mapped
 * through a raised-cosine curve into [0, 1], and held as the largest of the last three. Detect
 * must be called once per chunk, with the chunk length that the constructor fixed.
 */
#include "modules/audio_processing/transient/transient_detector.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "modules/audio_processing/transient/daubechies_8_wavelet_coeffs.h"
#include "rtc_base/checks.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace {

constexpr size_t kTransientLengthMs = 30;
constexpr size_t kChunksAtStartupLeftToDelete = kTransientLengthMs / 10;
static_assert(kTransientLengthMs / 10 == 3, "one stored result per 10 ms");
constexpr float kDetectThreshold = 16.f;
constexpr float kPi = 3.14159265358979f;

}  // namespace

// The 10 ms chunk is rounded down to a multiple of 8 leaves: 16000 Hz gives 160 samples per chunk
// and 20 per leaf, and 8000 Hz gives 80 and 10.
TransientDetector::TransientDetector(int sample_rate_hz)
    : samples_per_chunk_(static_cast<size_t>(sample_rate_hz / 100) / kLeaves * kLeaves),
      samples_per_transient_leaf_(samples_per_chunk_ / kLeaves),
      first_moments_(samples_per_transient_leaf_),
      second_moments_(samples_per_transient_leaf_),
      chunks_at_startup_left_to_delete_(static_cast<int>(kChunksAtStartupLeftToDelete)) {
  RTC_CHECK(sample_rate_hz == 8000 || sample_rate_hz == 16000 || sample_rate_hz == 32000 ||
            sample_rate_hz == 48000);
  wpd_tree_.reset(new WaveletPacketTree(samples_per_chunk_, kDaubechies8HighPassCoefficients,
                                        kDaubechies8LowPassCoefficients,
                                        kDaubechies8CoefficientsLength, kLevels));
  // Each leaf holds one in eight samples, so the 30 ms window at 16000 Hz is 480 / 8 = 60 leaf
  // values.
  const size_t moments_length =
      static_cast<size_t>(sample_rate_hz) * kTransientLengthMs / 1000 / kLeaves;
  for (size_t i = 0; i < kLeaves; ++i)
    moving_moments_.emplace_back(new MovingMoments(moments_length));
}

TransientDetector::~TransientDetector() = default;

float TransientDetector::Detect(const float* data, size_t data_length,
                                const float* reference_data, size_t reference_length) {
  if (wpd_tree_->Update(data, data_length) != 0)
    return -1.f;

  float result = 0.f;
  for (size_t i = 0; i < kLeaves; ++i) {
    const WaveletPacketNode* leaf = wpd_tree_->NodeAt(kLevels, static_cast<int>(i));
    const float* values = leaf->data();
    moving_moments_[i]->CalculateMoments(values, samples_per_transient_leaf_,
                                         first_moments_.data(), second_moments_.data());
    // Each value against the moments up to the one before it.
    float unbiased = values[0] - last_first_moment_[i];
    // FLT_MIN keeps the quotient finite when the mean square is zero, as it is for silent input.
    result += unbiased * unbiased / (last_second_moment_[i] + FLT_MIN);
    for (size_t j = 1; j < samples_per_transient_leaf_; ++j) {
      unbiased = values[j] - first_moments_[j - 1];
      result += unbiased * unbiased / (second_moments_[j - 1] + FLT_MIN);
    }
    // The moments after the last value are kept, so the next chunk's first value is compared with
    // this chunk's full window.
    last_first_moment_[i] = first_moments_[samples_per_transient_leaf_ - 1];
    last_second_moment_[i] = second_moments_[samples_per_transient_leaf_ - 1];
  }
  // Dividing by the leaf length, not by the number of leaves, makes the score the sum over the
  // eight leaves of each leaf's mean normalised deviation.
  result /= samples_per_transient_leaf_;
  result *= ReferenceDetectionValue(reference_data, reference_length);

  if (chunks_at_startup_left_to_delete_ > 0) {
    // The moments start from zeros: the first chunks look like transients.
    --chunks_at_startup_left_to_delete_;
    result = 0.f;
  }
  if (result >= kDetectThreshold) {
    result = 1.f;
  } else {
    // A smooth rise from 0 to 1 over [0, 16).
    const float shaped = (std::cos(result * kPi / kDetectThreshold + kPi) + 1.f) * 0.5f;
    // Halfway, at 8, the curve gives ((cos(1.5 pi) + 1) / 2)^2 = 0.25; at 0 it gives 0.
    result = shaped * shaped;
  }
  previous_results_[0] = previous_results_[1];
  previous_results_[1] = previous_results_[2];
  previous_results_[2] = result;
  return *std::max_element(previous_results_.begin(), previous_results_.end());
}

float TransientDetector::ReferenceDetectionValue(const float* data, size_t length) {
  if (data == nullptr) {
    using_reference_ = false;
    return 1.f;
  }
  float energy = 0.f;
  for (size_t i = 1; i < length; ++i)
    energy += data[i] * data[i];
  if (energy == 0.f) {
    using_reference_ = false;
    return 1.f;
  }
  // A logistic step at a fifth of the running energy: energy equal to 0.2 times reference_energy_
  // gives 0.5, and energy equal to the running value gives about 1 - e^-16.
  const float result = 1.f / (1.f + std::exp(20.f * (0.2f - energy / reference_energy_)));
  // The running energy, which starts at 1, is updated after it is used, so each chunk is measured
  // only against earlier chunks.
  reference_energy_ = 0.99f * reference_energy_ + 0.00999999f * energy;
  using_reference_ = true;
  return result;
}

}  // namespace vrtc
