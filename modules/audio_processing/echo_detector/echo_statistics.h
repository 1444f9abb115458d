// The small running statistics of the residual echo detectors: a circular
// buffer of floats, exponential mean and variance, normalised covariance
// and a decaying recent maximum.
//
//   vrtc::MeanVarianceEstimator power;
//   power.Update(chunk_power);
//   vrtc::NormalizedCovarianceEstimator covariance;
//   covariance.Update(x, x_mean, x_sigma, y, y_mean, y_sigma);
//   float correlation = covariance.normalized_cross_correlation();
#ifndef MODULES_AUDIO_PROCESSING_ECHO_DETECTOR_ECHO_STATISTICS_H_
#define MODULES_AUDIO_PROCESSING_ECHO_DETECTOR_ECHO_STATISTICS_H_

#include <cstddef>
#include <vector>

#include "absl/types/optional.h"
#include "absl/types/span.h"
#include "modules/audio_processing/echo_detector/echo_detector_namespace.h"

namespace NORVANE_ECHO_DETECTOR_CORE_NAMESPACE {

class CircularFloatBuffer {
 public:
  explicit CircularFloatBuffer(size_t capacity);
  // Overwrites the oldest value when full.
  void Push(float value);
  // The oldest value, or nothing when empty.
  absl::optional<float> Pop();
  void Clear();
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  std::vector<float> buffer_;
  size_t next_insertion_index_ = 0;
  size_t size_ = 0;
};

class MeanVarianceEstimator {
 public:
  void Update(float value);
  float mean() const { return mean_; }
  float std_deviation() const;
  void Clear();

 private:
  float mean_ = 0.f;
  float variance_ = 0.f;
};

class NormalizedCovarianceEstimator {
 public:
  void Update(float x, float x_mean, float x_sigma, float y, float y_mean, float y_sigma);
  float normalized_cross_correlation() const { return normalized_cross_correlation_; }
  float covariance() const { return covariance_; }
  void Clear();

 private:
  float normalized_cross_correlation_ = 0.f;
  float covariance_ = 0.f;
};

class MovingMax {
 public:
  explicit MovingMax(size_t window_size);
  void Update(float value);
  float max() const { return max_value_; }
  void Clear();

 private:
  float max_value_ = 0.f;
  size_t counter_ = 0;
  const size_t window_size_;
};

// The mean of the squares, 0 for no samples.
float SamplesPower(absl::Span<const float> samples);

}  // namespace NORVANE_ECHO_DETECTOR_CORE_NAMESPACE

#endif  // MODULES_AUDIO_PROCESSING_ECHO_DETECTOR_ECHO_STATISTICS_H_
