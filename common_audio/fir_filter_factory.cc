/*
 * Checks the arguments and, only when they are usable, allocates the four-lane filter for the
 * caller to own.
 */
#include "common_audio/fir_filter_factory.h"

namespace NORVANE_NAMESPACE(vrtc) {

FIRFilter* CreateFirFilter(const float* coefficients, size_t coefficients_length,
                           size_t max_input_length) {
  if (!coefficients || coefficients_length == 0 || max_input_length == 0)
    return nullptr;
  return new FIRFilterNEON(coefficients, coefficients_length, max_input_length);
}

}  // namespace vrtc
