// An FIR filter whose non-zero taps are evenly spaced: tap j sits at delay
// offset + j * sparsity. The band splitter's filter bank is built from it.
//
//   const float taps[] = {0.5f, 0.25f};
//   vrtc::SparseFIRFilter filter(taps, 2, /*sparsity=*/3, /*offset=*/1);
//   filter.Filter(in, 160, out);   // history carries over between calls
#ifndef COMMON_AUDIO_SPARSE_FIR_FILTER_H_
#define COMMON_AUDIO_SPARSE_FIR_FILTER_H_

#include <cstddef>
#include <vector>

#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

class SparseFIRFilter final {
 public:
  // At least one coefficient and a sparsity of at least 1 (fatal checks).
  SparseFIRFilter(const float* nonzero_coeffs, size_t num_nonzero_coeffs, size_t sparsity,
                  size_t offset);
  ~SparseFIRFilter();
  SparseFIRFilter(const SparseFIRFilter&) = delete;
  SparseFIRFilter& operator=(const SparseFIRFilter&) = delete;

  // out[i] = sum over j of coeff[j] * x[i - j * sparsity - offset].
  void Filter(const float* in, size_t length, float* out);

 private:
  const size_t sparsity_;
  const size_t offset_;
  const std::vector<float> nonzero_coeffs_;
  // The newest inputs of earlier calls, oldest first.
  std::vector<float> state_;
};

}  // namespace vrtc

#endif  // COMMON_AUDIO_SPARSE_FIR_FILTER_H_
