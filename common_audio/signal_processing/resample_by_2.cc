// Halving, doubling and same-rate low-pass by pairs of all-pass branches.
//
// Two coefficient families: the Q16 sets of the public halving and doubling
// routines, whose input is the sample << 10, and the Q14 sets of the
// internal stages, whose int16 input enters as (sample << 15) + 16384 (Q15
// with a rounding offset) and whose int32 data stay unsaturated.

#include <cstddef>
#include <cstdint>

#include "common_audio/signal_processing/internal/spl_namespace.h"
#include "common_audio/signal_processing/internal/wrapping.h"
#include "common_audio/signal_processing/resample.h"

NORVANE_SPL_NAMESPACE_BEGIN

namespace {

using vrtc_spl_internal::SatW32ToW16;
using vrtc_spl_internal::WrapAdd;
using vrtc_spl_internal::WrapMul;
using vrtc_spl_internal::WrapShl;
using vrtc_spl_internal::WrapSub;

// Q16 sets.
constexpr int32_t kSplAllPassC1[3] = {3284, 24441, 49528};
constexpr int32_t kSplAllPassC2[3] = {12199, 37471, 60255};
// Q14 sets: A the first (lower) branch, B the second (upper).
constexpr int32_t kSplAllPassA[3] = {3050, 9368, 15063};
constexpr int32_t kSplAllPassB[3] = {821, 6110, 12382};

// acc + floor(d * c / 65536).
int32_t SplMulAccumQ16(int32_t c, int32_t d, int32_t acc) {
  return WrapAdd(acc, static_cast<int32_t>((static_cast<int64_t>(d) * c) >> 16));
}

// Three Q16 all-pass sections in cascade; state[0..3] hold the first
// section's last input and the three sections' last outputs.
int32_t SplAllPassQ16(int32_t x, const int32_t* c, int32_t* state) {
  const int32_t t1 = SplMulAccumQ16(c[0], WrapSub(x, state[1]), state[0]);
  state[0] = x;
  const int32_t t2 = SplMulAccumQ16(c[1], WrapSub(t1, state[2]), state[1]);
  state[1] = t1;
  state[3] = SplMulAccumQ16(c[2], WrapSub(t2, state[3]), state[2]);
  state[2] = t2;
  return state[3];
}

// (value >> 14), moved one step toward zero when negative.
int32_t SplShift14TowardZero(int32_t value) {
  int32_t shifted = value >> 14;
  if (shifted < 0)
    shifted += 1;
  return shifted;
}

// The Q14 all-pass stage of the internal routines: states s0..s3.
int32_t SplAllPassQ14(int32_t x, const int32_t* a, int32_t* s) {
  int32_t d = WrapAdd(WrapSub(x, s[1]), 8192) >> 14;
  const int32_t t1 = WrapAdd(s[0], WrapMul(d, a[0]));
  s[0] = x;
  d = SplShift14TowardZero(WrapSub(t1, s[2]));
  const int32_t t2 = WrapAdd(s[1], WrapMul(d, a[1]));
  s[1] = t1;
  d = SplShift14TowardZero(WrapSub(t2, s[3]));
  s[3] = WrapAdd(s[2], WrapMul(d, a[2]));
  s[2] = t2;
  return s[3];
}

int32_t SplShortToQ15(int16_t x) {
  return WrapAdd(WrapShl(x, 15), 16384);
}

}  // namespace

void VrtcSpl_DownsampleBy2(const int16_t* in, size_t n, int16_t* out, int32_t* state) {
  for (size_t i = 0; i < n / 2; ++i) {
    const int32_t even = SplAllPassQ16(WrapShl(in[2 * i], 10), kSplAllPassC2, state);
    const int32_t odd = SplAllPassQ16(WrapShl(in[2 * i + 1], 10), kSplAllPassC1, state + 4);
    out[i] = SatW32ToW16(WrapAdd(WrapAdd(even, odd), 1024) >> 11);
  }
}

void VrtcSpl_UpsampleBy2(const int16_t* in, size_t n, int16_t* out, int32_t* state) {
  for (size_t i = 0; i < n; ++i) {
    const int32_t x = WrapShl(in[i], 10);
    const int32_t first = SplAllPassQ16(x, kSplAllPassC1, state);
    out[2 * i] = SatW32ToW16(WrapAdd(first, 512) >> 10);
    const int32_t second = SplAllPassQ16(x, kSplAllPassC2, state + 4);
    out[2 * i + 1] = SatW32ToW16(WrapAdd(second, 512) >> 10);
  }
}

void VrtcSpl_DownBy2ShortToInt(const int16_t* in, size_t n, int32_t* out, int32_t* state) {
  for (size_t i = 0; i < n / 2; ++i) {
    const int32_t a = SplAllPassQ14(SplShortToQ15(in[2 * i]), kSplAllPassA, state);
    const int32_t b = SplAllPassQ14(SplShortToQ15(in[2 * i + 1]), kSplAllPassB, state + 4);
    out[i] = WrapAdd(a >> 1, b >> 1);
  }
}

void VrtcSpl_DownBy2IntToShort(const int32_t* in, size_t n, int16_t* out, int32_t* state) {
  for (size_t i = 0; i < n / 2; ++i) {
    const int32_t a = SplAllPassQ14(in[2 * i], kSplAllPassA, state);
    const int32_t b = SplAllPassQ14(in[2 * i + 1], kSplAllPassB, state + 4);
    out[i] = SatW32ToW16(WrapAdd(a >> 1, b >> 1) >> 15);
  }
}

void VrtcSpl_UpBy2ShortToInt(const int16_t* in, size_t n, int32_t* out, int32_t* state) {
  for (size_t i = 0; i < n; ++i) {
    const int32_t x = SplShortToQ15(in[i]);
    out[2 * i] = SplAllPassQ14(x, kSplAllPassB, state + 4) >> 15;
    out[2 * i + 1] = SplAllPassQ14(x, kSplAllPassA, state) >> 15;
  }
}

void VrtcSpl_UpBy2IntToShort(const int32_t* in, size_t n, int16_t* out, int32_t* state) {
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = SatW32ToW16(SplAllPassQ14(in[i], kSplAllPassB, state + 4) >> 15);
    out[2 * i + 1] = SatW32ToW16(SplAllPassQ14(in[i], kSplAllPassA, state) >> 15);
  }
}

namespace {

// The low-pass at the same rate over inputs already in their Q15 form
// (`input(i)`): even outputs from the previous odd and the current even
// input, odd outputs from the current even and odd inputs. state[12] is the
// last odd input, which the next call's first even output needs.
template <typename Input>
void SplLPBy2(Input input, size_t n, int32_t* out, int32_t* state) {
  int32_t previous_odd = state[12];
  for (size_t i = 0; i < n / 2; ++i) {
    const int32_t even = input(2 * i);
    const int32_t odd = input(2 * i + 1);
    const int32_t a0 = SplAllPassQ14(previous_odd, kSplAllPassA, state);
    const int32_t b0 = SplAllPassQ14(even, kSplAllPassB, state + 4);
    out[2 * i] = WrapAdd(a0 >> 1, b0 >> 1) >> 15;
    const int32_t a1 = SplAllPassQ14(even, kSplAllPassA, state + 8);
    const int32_t b1 = SplAllPassQ14(odd, kSplAllPassB, state + 12);
    out[2 * i + 1] = WrapAdd(a1 >> 1, b1 >> 1) >> 15;
    previous_odd = odd;
  }
}

}  // namespace

void VrtcSpl_LPBy2ShortToInt(const int16_t* in, size_t n, int32_t* out, int32_t* state) {
  SplLPBy2([in](size_t i) { return SplShortToQ15(in[i]); }, n, out, state);
}

void VrtcSpl_LPBy2IntToInt(const int32_t* in, size_t n, int32_t* out, int32_t* state) {
  SplLPBy2([in](size_t i) { return in[i]; }, n, out, state);
}

NORVANE_SPL_NAMESPACE_END
