/*
 * Running statistics for the residual echo detectors. There is a fixed-capacity float ring that
 * overwrites its oldest entry, and an exponentially forgetting mean and variance. A normalised
 * covariance takes means and deviations supplied by the caller, a recent maximum holds and then
 * decays, and the mean power of a chunk is also computed. Each estimator starts at zero, and Clear
 * returns it there.
 */
#include "modules/audio_processing/echo_detector/echo_statistics.h"

#include <cmath>

#include "rtc_base/checks.h"

namespace NORVANE_ECHO_DETECTOR_CORE_NAMESPACE {
namespace {

// Weight of the old estimate on each update, so a new value contributes 0.1 percent and the
// estimates remember roughly the last thousand updates.
constexpr float kForgettingFactor = 0.999f;
// Added to the product of the deviations so the division stays finite when either signal is
// constant.
constexpr float kCovarianceOffset = 0.0001f;
constexpr float kMaxDecay = 0.99f;

}  // namespace

CircularFloatBuffer::CircularFloatBuffer(size_t capacity) : buffer_(capacity) {
  RTC_CHECK_GT(capacity, 0u);
}

void CircularFloatBuffer::Push(float value) {
  buffer_[next_insertion_index_] = value;
  next_insertion_index_ = (next_insertion_index_ + 1) % buffer_.size();
  if (size_ < buffer_.size())
    ++size_;
}

absl::optional<float> CircularFloatBuffer::Pop() {
  if (size_ == 0)
    return absl::nullopt;
  // Counts back size_ slots from the insertion point. With capacity 4 after five pushes, next is 1
  // and size is 4, so oldest is (1 + 4 - 4) % 4 = 1, which holds the second value pushed.
  const size_t oldest = (next_insertion_index_ + buffer_.size() - size_) % buffer_.size();
  --size_;
  return buffer_[oldest];
}

void CircularFloatBuffer::Clear() {
  std::fill(buffer_.begin(), buffer_.end(), 0.f);
  next_insertion_index_ = 0;
  size_ = 0;
}

void MeanVarianceEstimator::Update(float value) {
  mean_ = kForgettingFactor * mean_ + (1.f - kForgettingFactor) * value;
  // Uses the mean already updated with this value.
  variance_ = kForgettingFactor * variance_ +
              (1.f - kForgettingFactor) * (value - mean_) * (value - mean_);
}

float MeanVarianceEstimator::std_deviation() const {
  return std::sqrt(variance_);
}

void MeanVarianceEstimator::Clear() {
  mean_ = 0.f;
  variance_ = 0.f;
}

void NormalizedCovarianceEstimator::Update(float x, float x_mean, float x_sigma, float y,
                                           float y_mean, float y_sigma) {
  covariance_ =
      kForgettingFactor * covariance_ + (1.f - kForgettingFactor) * (x - x_mean) * (y - y_mean);
  normalized_cross_correlation_ = covariance_ / (x_sigma * y_sigma + kCovarianceOffset);
}

void NormalizedCovarianceEstimator::Clear() {
  covariance_ = 0.f;
  normalized_cross_correlation_ = 0.f;
}

MovingMax::MovingMax(size_t window_size) : window_size_(window_size) {}

void MovingMax::Update(float value) {
  // A new maximum is held for window_size_ - 1 updates. After that it shrinks by kMaxDecay on each
  // further update until a larger value replaces it. A window of 0 or 1 decays on every update.
  if (counter_ + 1 < window_size_)
    ++counter_;
  else
    max_value_ *= kMaxDecay;
  if (value > max_value_) {
    max_value_ = value;
    counter_ = 0;
  }
}

void MovingMax::Clear() {
  max_value_ = 0.f;
  counter_ = 0;
}

float SamplesPower(absl::Span<const float> samples) {
  if (samples.empty())
    return 0.f;
  float sum = 0.f;
  for (float s : samples)
    sum += s * s;
  return sum / samples.size();
}

}  // namespace NORVANE_ECHO_DETECTOR_CORE_NAMESPACE
