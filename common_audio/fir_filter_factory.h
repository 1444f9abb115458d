// Creates the audio path's dense float FIR filter.
//
//   std::unique_ptr<vrtc::FIRFilter> filter(
//       vrtc::CreateFirFilter(taps, num_taps, /*max_input_length=*/480));
//   if (filter) filter->Filter(in, 480, out);
#ifndef COMMON_AUDIO_FIR_FILTER_FACTORY_H_
#define COMMON_AUDIO_FIR_FILTER_FACTORY_H_

#include <cstddef>

#include "common_audio/fir_filter.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

// The four-lane filter, owned by the caller; null when `coefficients` is null
// or either count is 0.
FIRFilter* CreateFirFilter(const float* coefficients, size_t coefficients_length,
                           size_t max_input_length);

}  // namespace vrtc

#endif  // COMMON_AUDIO_FIR_FILTER_FACTORY_H_
