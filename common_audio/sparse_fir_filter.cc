#include "common_audio/sparse_fir_filter.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "rtc_base/checks.h"

namespace NORVANE_NAMESPACE(vrtc) {

SparseFIRFilter::SparseFIRFilter(const float* nonzero_coeffs, size_t num_nonzero_coeffs,
                                 size_t sparsity, size_t offset)
    : sparsity_(sparsity),
      offset_(offset),
      nonzero_coeffs_(nonzero_coeffs, nonzero_coeffs + num_nonzero_coeffs),
      state_(num_nonzero_coeffs >= 1 ? offset + sparsity * (num_nonzero_coeffs - 1) : 0, 0.0f) {
  RTC_CHECK(num_nonzero_coeffs >= 1);
  RTC_CHECK(sparsity >= 1);
}

SparseFIRFilter::~SparseFIRFilter() = default;

void SparseFIRFilter::Filter(const float* in, size_t length, float* out) {
  const size_t num_coeffs = nonzero_coeffs_.size();
  const size_t state_length = state_.size();
  // Outputs from `reach` on take every tap from this call's input: the
  // same sums in the same order, without the per-tap test of the loop
  // below.
  const size_t reach = std::min(length, state_length);
  for (size_t i = reach; i < length; ++i) {
    const float* x = &in[i - offset_];
    float sum = 0.0f;
    for (size_t j = 0; j < num_coeffs; ++j)
      sum += x[-static_cast<ptrdiff_t>(j * sparsity_)] * nonzero_coeffs_[j];
    out[i] = sum;
  }
  for (size_t i = 0; i < reach; ++i) {
    float sum = 0.0f;
    size_t j = 0;
    // Taps that still reach into this call's input.
    for (; j < num_coeffs && i >= j * sparsity_ + offset_; ++j)
      sum += in[i - j * sparsity_ - offset_] * nonzero_coeffs_[j];
    // The rest reach back into the history.
    for (; j < num_coeffs; ++j)
      sum += state_[i + (num_coeffs - j - 1) * sparsity_] * nonzero_coeffs_[j];
    out[i] = sum;
  }

  if (state_length == 0)
    return;
  if (length >= state_length) {
    std::memcpy(state_.data(), &in[length - state_length], state_length * sizeof(float));
  } else {
    std::memmove(state_.data(), &state_[length], (state_length - length) * sizeof(float));
    std::memcpy(&state_[state_length - length], in, length * sizeof(float));
  }
}

}  // namespace vrtc
