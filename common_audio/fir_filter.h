// The interface of the audio path's float FIR filters, and the dense filter
// that runs four taps per step.
//
//   const float taps[] = {0.25f, 0.5f, 0.25f};
//   vrtc::FIRFilterNEON filter(taps, 3, /*max_input_length=*/480);
//   filter.Filter(in, 480, out);   // state carries over between calls
#ifndef COMMON_AUDIO_FIR_FILTER_H_
#define COMMON_AUDIO_FIR_FILTER_H_

#include <cstddef>
#include <memory>

#include "rtc_base/memory/aligned_malloc.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

class FIRFilter {
 public:
  virtual ~FIRFilter() {}
  // Filters `length` samples of `in` into `out`, continuing from the samples
  // of earlier calls.
  virtual void Filter(const float* in, size_t length, float* out) = 0;
};

// out[i] = sum over k of coefficients[k] * in[i - k], with the taps padded to
// a multiple of four and summed in four lanes. At most `max_input_length`
// samples per call (fatal check).
class FIRFilterNEON : public FIRFilter {
 public:
  FIRFilterNEON(const float* coefficients, size_t coefficients_length, size_t max_input_length);
  ~FIRFilterNEON() override;

  void Filter(const float* in, size_t length, float* out) override;

 private:
  const size_t padded_length_;
  const size_t state_length_;
  const size_t max_input_length_;
  // Reversed taps at the end of padded_length_ zeroed floats, 16-byte aligned.
  std::unique_ptr<float[], AlignedFreeDeleter> coefficients_;
  // state_length_ past samples, then room for one call's input.
  std::unique_ptr<float[], AlignedFreeDeleter> state_;
};

}  // namespace vrtc

#endif  // COMMON_AUDIO_FIR_FILTER_H_
