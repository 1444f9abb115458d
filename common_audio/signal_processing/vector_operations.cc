// Element-wise vector arithmetic, energies and the autocorrelation.
//
// Results are kept to 16 bits by truncation unless a routine saturates;
// intermediate products and sums are formed in wrapping 32-bit arithmetic.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common_audio/signal_processing/internal/spl_namespace.h"
#include "common_audio/signal_processing/internal/wrapping.h"
#include "common_audio/signal_processing/signal_processing_library.h"
#include "rtc_base/checks.h"

NORVANE_SPL_NAMESPACE_BEGIN

using vrtc_spl_internal::SatW32ToW16;
using vrtc_spl_internal::WrapAdd;
using vrtc_spl_internal::WrapShl;

void VrtcSpl_MemSetW16(int16_t* vector, int16_t value, size_t n) {
  for (size_t i = 0; i < n; ++i)
    vector[i] = value;
}

void VrtcSpl_MemCpyReversedOrder(int16_t* dest_end, const int16_t* source, size_t n) {
  for (size_t i = 0; i < n; ++i)
    *(dest_end - i) = source[i];
}

void VrtcSpl_CopyFromEndW16(const int16_t* in, size_t in_length, size_t count, int16_t* out) {
  RTC_CHECK(count <= in_length);
  memcpy(out, in + (in_length - count), count * sizeof(int16_t));
}

void VrtcSpl_VectorBitShiftW16(int16_t* out, size_t n, const int16_t* in, int16_t shift) {
  for (size_t i = 0; i < n; ++i) {
    out[i] = static_cast<int16_t>(shift > 0 ? in[i] >> shift : WrapShl(in[i], -shift));
  }
}

void VrtcSpl_VectorBitShiftW32(int32_t* out, size_t n, const int32_t* in, int16_t shift) {
  for (size_t i = 0; i < n; ++i)
    out[i] = shift > 0 ? in[i] >> shift : WrapShl(in[i], -shift);
}

void VrtcSpl_VectorBitShiftW32ToW16(int16_t* out, size_t n, const int32_t* in, int shift) {
  for (size_t i = 0; i < n; ++i)
    out[i] = SatW32ToW16(shift >= 0 ? in[i] >> shift : WrapShl(in[i], -shift));
}

void VrtcSpl_ScaleVector(const int16_t* in, int16_t* out, int16_t gain, size_t n, int16_t s) {
  for (size_t i = 0; i < n; ++i)
    out[i] = static_cast<int16_t>((in[i] * gain) >> s);
}

void VrtcSpl_ScaleVectorWithSat(const int16_t* in, int16_t* out, int16_t gain, size_t n,
                                int16_t s) {
  for (size_t i = 0; i < n; ++i)
    out[i] = SatW32ToW16((in[i] * gain) >> s);
}

void VrtcSpl_ScaleAndAddVectors(const int16_t* in1, int16_t gain1, int s1, const int16_t* in2,
                                int16_t gain2, int s2, int16_t* out, size_t n) {
  for (size_t i = 0; i < n; ++i)
    out[i] = static_cast<int16_t>(((gain1 * in1[i]) >> s1) + ((gain2 * in2[i]) >> s2));
}

int VrtcSpl_ScaleAndAddVectorsWithRound(const int16_t* in1, int16_t scale1, const int16_t* in2,
                                        int16_t scale2, int s, int16_t* out, size_t n) {
  if (in1 == nullptr || in2 == nullptr || out == nullptr || s < 0 || s > 30 || n == 0)
    return -1;
  const int32_t rounding = (1 << s) >> 1;
  for (size_t i = 0; i < n; ++i) {
    const int32_t sum = WrapAdd(WrapAdd(in1[i] * scale1, in2[i] * scale2), rounding);
    out[i] = static_cast<int16_t>(sum >> s);
  }
  return 0;
}

void VrtcSpl_ElementwiseVectorMult(int16_t* out, const int16_t* in, const int16_t* window, size_t n,
                                   int16_t s) {
  for (size_t i = 0; i < n; ++i)
    out[i] = static_cast<int16_t>((in[i] * window[i]) >> s);
}

void VrtcSpl_ReverseOrderMultArrayElements(int16_t* out, const int16_t* in,
                                           const int16_t* window_end, size_t n, int16_t s) {
  for (size_t i = 0; i < n; ++i)
    out[i] = static_cast<int16_t>((in[i] * *(window_end - i)) >> s);
}

void VrtcSpl_AddVectorsAndShift(int16_t* out, const int16_t* in1, const int16_t* in2, size_t n,
                                int16_t s) {
  for (size_t i = 0; i < n; ++i)
    out[i] = static_cast<int16_t>((in1[i] + in2[i]) >> s);
}

void VrtcSpl_AffineTransformVector(int16_t* out, const int16_t* in, int16_t gain, int32_t add,
                                   int16_t s, size_t n) {
  for (size_t i = 0; i < n; ++i)
    out[i] = static_cast<int16_t>(WrapAdd(in[i] * gain, add) >> s);
}

void VrtcSpl_AddAffineVectorToVector(int16_t* out, const int16_t* in, int16_t gain, int32_t add,
                                     int16_t s, size_t n) {
  for (size_t i = 0; i < n; ++i)
    out[i] = static_cast<int16_t>(out[i] + (WrapAdd(in[i] * gain, add) >> s));
}

int16_t VrtcSpl_GetScalingSquare(const int16_t* in, size_t n, size_t times) {
  // The magnitude of -32768 wraps to -32768 in 16 bits, so it never counts as
  // the largest.
  int16_t largest = 0;
  for (size_t i = 0; i < n; ++i) {
    const int16_t magnitude = static_cast<int16_t>(in[i] > 0 ? in[i] : -in[i]);
    if (magnitude > largest)
      largest = magnitude;
  }
  if (largest == 0)
    return 0;
  const int16_t norm = VrtcSpl_NormW32(largest * largest);
  const int16_t bits = VrtcSpl_GetSizeInBits(static_cast<uint32_t>(times));
  return static_cast<int16_t>(bits > norm ? bits - norm : 0);
}

int32_t VrtcSpl_Energy(const int16_t* in, size_t n, int* scale) {
  const int shift = VrtcSpl_GetScalingSquare(in, n, n);
  int32_t energy = 0;
  for (size_t i = 0; i < n; ++i)
    energy = WrapAdd(energy, (in[i] * in[i]) >> shift);
  *scale = shift;
  return energy;
}

size_t VrtcSpl_AutoCorrelation(const int16_t* in, size_t n, size_t order, int32_t* out,
                               int* scale) {
  RTC_CHECK(order < n);
  const int16_t largest = VrtcSpl_MaxAbsValueW16(in, n);
  int shift = 0;
  if (largest != 0) {
    const int bits = VrtcSpl_GetSizeInBits(static_cast<uint32_t>(n));
    const int norm = VrtcSpl_NormW32(largest * largest);
    shift = bits > norm ? bits - norm : 0;
  }
  for (size_t lag = 0; lag <= order; ++lag) {
    int32_t sum = 0;
    for (size_t j = 0; j + lag < n; ++j)
      sum = WrapAdd(sum, (in[j] * in[j + lag]) >> shift);
    out[lag] = sum;
  }
  *scale = shift;
  return order + 1;
}

NORVANE_SPL_NAMESPACE_END
