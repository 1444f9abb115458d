/*
 * Filters int16 audio through a pole-zero recursion and keeps the last inputs and outputs between
 * calls, so filtering in chunks matches one long call. Create checks the orders and coefficients,
 * and the private constructor copies both sets and normalises them so the leading denominator term
 * is 1. Filter works in two phases. It first handles the samples that still reach into stored
 * history, then reads the rest straight from the caller's arrays. It ends by leaving the newest
 * `order` inputs and outputs at the front of the history arrays for the next call.
 */
#include "modules/audio_processing/vad/pole_zero_filter.h"

#include <algorithm>
#include <cstring>

namespace NORVANE_NAMESPACE(vrtc) {
namespace {

// Sum of coeff[k] * past[order - k] for k = 1..order: `past` ends with the
// most recent sample.
template <typename T>
float FilterArPast(const T* past, size_t order, const float* coefficients) {
  float sum = 0.0f;
  // Starts at the newest sample, which pairs with coefficient 1; e.g. order 2 gives coeff[1] *
  // past[1] + coeff[2] * past[0].
  size_t past_index = order - 1;
  for (size_t k = 1; k <= order; k++, past_index--) sum += coefficients[k] * past[past_index];
  return sum;
}

}  // namespace

std::unique_ptr<PoleZeroFilter> PoleZeroFilter::Create(const float* numerator_coefficients,
                                                       size_t order_numerator,
                                                       const float* denominator_coefficients,
                                                       size_t order_denominator) {
  // Orders above 24 would not fit the fixed coefficient and history arrays, and a zero leading
  // denominator term cannot be divided out.
  if (order_numerator > kMaxFilterOrder || order_denominator > kMaxFilterOrder ||
      denominator_coefficients == nullptr || numerator_coefficients == nullptr ||
      denominator_coefficients[0] == 0.0f) {
    return nullptr;
  }
  return std::unique_ptr<PoleZeroFilter>(new PoleZeroFilter(
      numerator_coefficients, order_numerator, denominator_coefficients, order_denominator));
}

PoleZeroFilter::PoleZeroFilter(const float* numerator_coefficients, size_t order_numerator,
                               const float* denominator_coefficients, size_t order_denominator)
    : order_numerator_(order_numerator),
      order_denominator_(order_denominator),
      highest_order_(std::max(order_denominator, order_numerator)) {
  // Each array is read for order + 1 values, so the caller must supply that many.
  std::copy(numerator_coefficients, numerator_coefficients + order_numerator + 1,
            numerator_coefficients_);
  std::copy(denominator_coefficients, denominator_coefficients + order_denominator + 1,
            denominator_coefficients_);
  // Dividing both sets by a[0] keeps the transfer function and makes a[0] equal 1, so Filter never
  // multiplies by it; e.g. a = {2, -0.6, 0.2} becomes {1, -0.3, 0.1} and b is halved. `scale` is
  // read before the loops because the second loop rewrites a[0] itself.
  if (denominator_coefficients_[0] != 1.0f) {
    const float scale = denominator_coefficients_[0];
    for (size_t n = 0; n <= order_numerator_; n++) numerator_coefficients_[n] /= scale;
    for (size_t n = 0; n <= order_denominator_; n++) denominator_coefficients_[n] /= scale;
  }
}

int PoleZeroFilter::Filter(const int16_t* in, size_t num_input_samples, float* output) {
  if (in == nullptr || output == nullptr) return -1;
  // The first samples reach back into the stored history, which is extended
  // behind them as they are made.
  const size_t k = std::min(num_input_samples, highest_order_);
  size_t n;
  for (n = 0; n < k; n++) {
    output[n] = in[n] * numerator_coefficients_[0];
    // The window starting at index n ends at the most recent input, at n + order - 1. Storing
    // in[n] at n + order slides it forward for the next n. The 48-entry arrays hold 24 history
    // entries plus up to 24 new ones.
    output[n] += FilterArPast(&past_input_[n], order_numerator_, numerator_coefficients_);
    output[n] -= FilterArPast(&past_output_[n], order_denominator_, denominator_coefficients_);
    past_input_[n + order_numerator_] = in[n];
    past_output_[n + order_denominator_] = output[n];
  }
  if (highest_order_ < num_input_samples) {
    // Each recursion reads the samples just before n, of its own order.
    for (; n < num_input_samples; n++) {
      output[n] = in[n] * numerator_coefficients_[0];
      // Here n is at least highest_order_, so n - order never reaches before the start of the
      // caller's arrays.
      output[n] += FilterArPast(&in[n - order_numerator_], order_numerator_,
                                numerator_coefficients_);
      output[n] -= FilterArPast(&output[n - order_denominator_], order_denominator_,
                                denominator_coefficients_);
    }
    // The last `order` samples of this chunk become the history, oldest first, from index 0.
    std::memcpy(past_input_, &in[num_input_samples - order_numerator_],
                sizeof(in[0]) * order_numerator_);
    std::memcpy(past_output_, &output[num_input_samples - order_denominator_],
                sizeof(output[0]) * order_denominator_);
  } else {
    // A chunk shorter than the filter: slide the extended history down.
    std::memmove(past_input_, &past_input_[num_input_samples],
                 order_numerator_ * sizeof(past_input_[0]));
    // After the first loop the newest entries sit at [num_input_samples, num_input_samples +
    // order). Moving them to the front restores the layout the next call expects, also when the
    // chunk length equals highest_order_.
    std::memmove(past_output_, &past_output_[num_input_samples],
                 order_denominator_ * sizeof(past_output_[0]));
  }
  return 0;
}

}  // namespace vrtc
