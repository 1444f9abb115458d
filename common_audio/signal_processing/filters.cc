// Short Q12 linear-prediction filters: all-zero and all-pole forms over
// 16-bit samples, and the high-precision all-pole filter that keeps a
// low-order residue per sample.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common_audio/signal_processing/internal/spl_namespace.h"
#include "common_audio/signal_processing/internal/wrapping.h"
#include "common_audio/signal_processing/signal_processing_library.h"
#include "rtc_base/checks.h"

NORVANE_SPL_NAMESPACE_BEGIN

namespace {

// The accumulator range of the fast filters: after rounding and the shift by
// 12 it always fits 16 bits.
int32_t SplSaturate27(int64_t value) {
  // The upper bound leaves room for the +2048 rounding: 134215679 + 2048 = 2^27 - 1, which >> 12
  // gives 32767, while the lower bound -2^27 gives -32768.
  if (value > 134215679)
    return 134215679;
  if (value < -134217728)
    return -134217728;
  return static_cast<int32_t>(value);
}

}  // namespace

void VrtcSpl_FilterMAFastQ12(const int16_t* in, int16_t* out, const int16_t* B, size_t B_length,
                             size_t n) {
  for (size_t i = 0; i < n; ++i) {
    int64_t sum = 0;
    // For the first B_length - 1 outputs, i - j goes negative, so in must be preceded by that many
    // earlier samples.
    for (size_t j = 0; j < B_length; ++j)
      sum += static_cast<int32_t>(B[j]) * in[static_cast<ptrdiff_t>(i) - static_cast<ptrdiff_t>(j)];
    out[i] = static_cast<int16_t>((SplSaturate27(sum) + 2048) >> 12);
  }
}

void VrtcSpl_FilterARFastQ12(const int16_t* in, int16_t* out, const int16_t* A, size_t A_length,
                             size_t n) {
  for (size_t i = 0; i < n; ++i) {
    int64_t sum = static_cast<int32_t>(A[0]) * in[i];
    // For early i, out[i - j] reaches before out, so the caller's out must be preceded by A_length
    // - 1 previous outputs.
    for (size_t j = 1; j < A_length; ++j)
      sum -=
          static_cast<int32_t>(A[j]) * out[static_cast<ptrdiff_t>(i) - static_cast<ptrdiff_t>(j)];
    out[i] = static_cast<int16_t>((SplSaturate27(sum) + 2048) >> 12);
  }
}

size_t VrtcSpl_FilterAR(const int16_t* A, size_t A_length, const int16_t* x, size_t x_length,
                        int16_t* state, size_t state_length, int16_t* state_low, int16_t* out,
                        int16_t* out_low) {
  using vrtc_spl_internal::WrapAdd;
  using vrtc_spl_internal::WrapShl;
  using vrtc_spl_internal::WrapSub;
  RTC_CHECK(A_length >= 1);
  RTC_CHECK(state_length + 1 >= A_length);
  for (size_t i = 0; i < x_length; ++i) {
    int32_t o = WrapShl(x[i], 12);
    int32_t o_low = 0;
    for (size_t j = 1; j < A_length; ++j) {
      // Outputs of this call are used while j <= i, and older ones come from the end of state; for
      // example i = 0, j = 1 reads state[state_length - 1].
      if (j <= i) {
        o = WrapSub(o, A[j] * out[i - j]);
        o_low = WrapSub(o_low, A[j] * out_low[i - j]);
      } else {
        const size_t from_state = state_length - (j - i);
        o = WrapSub(o, A[j] * state[from_state]);
        o_low = WrapSub(o_low, A[j] * state_low[from_state]);
      }
    }
    // A[j] times a Q12 residue is Q24, so >> 12 brings o_low to o's Q12 before it is added.
    o = WrapAdd(o, o_low >> 12);
    out[i] = static_cast<int16_t>(WrapAdd(o, 2048) >> 12);
    // Keeps what rounding to out dropped, between -2048 and 2047 in o's Q12, for the next call's
    // low-order sum.
    out_low[i] = static_cast<int16_t>(WrapSub(o, WrapShl(out[i], 12)));
  }

  // The state keeps the newest state_length outputs and residues.
  if (x_length >= state_length) {
    memcpy(state, out + (x_length - state_length), state_length * sizeof(int16_t));
    memcpy(state_low, out_low + (x_length - state_length), state_length * sizeof(int16_t));
  } else {
    // With state_length 4 and x_length 2, the last 2 old entries move to the front and the 2 new
    // outputs follow them.
    const size_t kept = state_length - x_length;
    // memmove is used because the source and destination ranges overlap.
    memmove(state, state + x_length, kept * sizeof(int16_t));
    memmove(state_low, state_low + x_length, kept * sizeof(int16_t));
    memcpy(state + kept, out, x_length * sizeof(int16_t));
    memcpy(state_low + kept, out_low, x_length * sizeof(int16_t));
  }
  return x_length;
}

NORVANE_SPL_NAMESPACE_END
