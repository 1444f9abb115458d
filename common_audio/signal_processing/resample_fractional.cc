// Short polyphase FIR stages for the ratios 2/3, 3/4, 8/11 and 11/16. Inputs
// are int32 with 8 values of history before each block's first new value;
// outputs are sums of Q15 taps with 16384 (0.5 in Q15) added for rounding.

#include <cstddef>
#include <cstdint>

#include "common_audio/signal_processing/internal/spl_namespace.h"
#include "common_audio/signal_processing/internal/wrapping.h"
#include "common_audio/signal_processing/resample.h"

// Computes the polyphase FIR stages that the chains run between half-band stages. Each block reads
// a window of int32 inputs and writes 2, 3, 8 or 11 outputs, each a dot product with one Q15 tap
// row. Every stage computes a whole block before storing it, so the chains can write outputs over
// inputs they have already passed. In the 11- and 16-input stages, most tap rows serve two
// outputs: once forward from one window start and once backward from a later newest input. In
// those stages one output is only the delayed input scaled to Q15.
NORVANE_SPL_NAMESPACE_BEGIN

namespace {

using vrtc_spl_internal::SatW32ToW16;
using vrtc_spl_internal::WrapAdd;
using vrtc_spl_internal::WrapMul;
using vrtc_spl_internal::WrapShl;

// The second row is the first row reversed. Each row sums 8 inputs, with the second row's window
// starting one input later.
constexpr int16_t kSpl48To32[2][8] = {{778, -2050, 1087, 23285, 12903, -3783, 441, 222},
                                      {222, 441, -3783, 12903, 23285, 1087, -2050, 778}};

constexpr int16_t kSpl32To24[3][8] = {{767, -2362, 2434, 24406, 10620, -3838, 721, 90},
                                      {386, -381, -2646, 19062, 19062, -2646, -381, 386},
                                      {90, 721, -3838, 10620, 24406, 2434, -2362, 767}};

// Rows 0 to 2 each serve two outputs, forward and backward. Row 3 is used forward only, for output
// 4.
constexpr int16_t kSpl44To32[4][9] = {{117, -669, 2245, -6183, 26267, 13529, -3245, 845, -138},
                                      {-101, 612, -2283, 8532, 29790, -5138, 1789, -524, 91},
                                      {50, -292, 1016, -3064, 32010, 3933, -1147, 315, -53},
                                      {-156, 974, -3863, 18603, 21691, -6246, 2353, -712, 126}};

// Each of the 5 rows serves two of outputs 1 to 10. Output 0 needs no taps.
constexpr int16_t kSpl32To22[5][9] = {{127, -712, 2359, -6333, 23456, 16775, -3695, 945, -154},
                                      {-39, 230, -830, 2785, 32366, -2324, 760, -218, 38},
                                      {117, -663, 2222, -6133, 26634, 13070, -3174, 831, -137},
                                      {-77, 457, -1677, 5958, 31175, -4136, 1405, -408, 71},
                                      {98, -560, 1900, -5406, 29240, 9423, -2480, 663, -110}};

// 16384 + sum of taps[k] * in[k] (forward) over `count` taps.
int32_t SplForward(const int16_t* taps, size_t count, const int32_t* in) {
  // Starting at 16384 (0.5 in Q15) makes a later >> 15 round to nearest instead of flooring.
  int32_t sum = 16384;
  for (size_t k = 0; k < count; ++k)
    sum = WrapAdd(sum, WrapMul(taps[k], in[k]));
  return sum;
}

// 16384 + sum of taps[k] * in[-k] (backward).
int32_t SplBackward(const int16_t* taps, size_t count, const int32_t* in) {
  int32_t sum = 16384;
  // Here in points at the newest input of the window, and the taps walk back to in[-(count - 1)].
  for (size_t k = 0; k < count; ++k)
    sum = WrapAdd(sum, WrapMul(taps[k], *(in - k)));
  return sum;
}

// One block of the 11/16 stage; out[0] is the delayed input itself.
void SplBlock32To22(const int32_t* in, int32_t* out) {
  // Each row gives the forward output index, the backward output index, the forward window start
  // and the backward newest input. Example for row 0: out[1] comes from in[0..8], and out[10] from
  // in[22] down to in[14].
  static constexpr int kPairs[5][4] = {
      {1, 10, 0, 22}, {2, 9, 2, 20}, {3, 8, 3, 19}, {4, 7, 5, 17}, {5, 6, 6, 16}};
  // The rounding term matches the other outputs, so a later >> 15 returns in[3] exactly when it
  // fits in 16 bits.
  out[0] = WrapAdd(WrapShl(in[3], 15), 16384);
  for (int row = 0; row < 5; ++row) {
    out[kPairs[row][0]] = SplForward(kSpl32To22[row], 9, in + kPairs[row][2]);
    out[kPairs[row][1]] = SplBackward(kSpl32To22[row], 9, in + kPairs[row][3]);
  }
}

}  // namespace

void VrtcSpl_Resample48khzTo32khz(const int32_t* in, int32_t* out, size_t blocks) {
  for (size_t b = 0; b < blocks; ++b, in += 3, out += 2) {
    // Both outputs are computed before either is stored: a chain may write
    // its output over the input it has already passed.
    const int32_t first = SplForward(kSpl48To32[0], 8, in);
    const int32_t second = SplForward(kSpl48To32[1], 8, in + 1);
    out[0] = first;
    out[1] = second;
  }
}

void VrtcSpl_Resample32khzTo24khz(const int32_t* in, int32_t* out, size_t blocks) {
  for (size_t b = 0; b < blocks; ++b, in += 4, out += 3) {
    // The local block keeps the stores from overwriting inputs up to in[9] that the later rows
    // still read.
    int32_t block[3];
    for (int j = 0; j < 3; ++j)
      block[j] = SplForward(kSpl32To24[j], 8, in + j);
    for (int j = 0; j < 3; ++j)
      out[j] = block[j];
  }
}

void VrtcSpl_Resample44khzTo32khz(const int32_t* in, int32_t* out, size_t blocks) {
  // The layout is the same as SplBlock32To22's table. Example for row 0: block[1] comes from
  // in[0..8], and block[7] from in[17] back to in[9].
  static constexpr int kPairs[3][4] = {{1, 7, 0, 17}, {2, 6, 2, 15}, {3, 5, 3, 14}};
  for (size_t b = 0; b < blocks; ++b, in += 11, out += 8) {
    int32_t block[8];
    block[0] = WrapAdd(WrapShl(in[3], 15), 16384);
    block[4] = SplForward(kSpl44To32[3], 9, in + 5);
    for (int row = 0; row < 3; ++row) {
      block[kPairs[row][0]] = SplForward(kSpl44To32[row], 9, in + kPairs[row][2]);
      block[kPairs[row][1]] = SplBackward(kSpl44To32[row], 9, in + kPairs[row][3]);
    }
    for (int j = 0; j < 8; ++j)
      out[j] = block[j];
  }
}

void VrtcSpl_Resample32khzTo22khz(const int32_t* in, int32_t* out, size_t blocks) {
  for (size_t b = 0; b < blocks; ++b, in += 16, out += 11) {
    int32_t block[11];
    SplBlock32To22(in, block);
    for (int j = 0; j < 11; ++j)
      out[j] = block[j];
  }
}

void VrtcSpl_Resample32khzTo22khzToShort(const int32_t* in, int16_t* out, size_t blocks) {
  for (size_t b = 0; b < blocks; ++b, in += 16, out += 11) {
    int32_t block[11];
    SplBlock32To22(in, block);
    // Saturating in[3] directly gives the same value as block[0] >> 15 for any in[3] within 16
    // bits.
    out[0] = SatW32ToW16(in[3]);
    for (int j = 1; j < 11; ++j)
      out[j] = SatW32ToW16(block[j] >> 15);
  }
}

NORVANE_SPL_NAMESPACE_END
