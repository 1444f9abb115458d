#include "modules/audio_coding/codecs/isac/bands/internal/synthesis_filter_bank.h"

#include "modules/audio_processing/isac/pre_filter_bank.h"

namespace vrtc {
namespace {

// The branches use the all-pass factors of the opposite channel of the
// analysis bank, so each channel passes through all four sections in total.
constexpr float kIsacSynthesisSumFactors[2] = {0.1544f, 0.744f};
constexpr float kIsacSynthesisDifferenceFactors[2] = {0.0347f, 0.3826f};
// Two second-order sections (c1, c2, c3, c4): state w = x + c1 a + c2 b,
// output x + c3 a + c4 b, i.e. a high-pass with a double zero near DC.
constexpr float kIsacSynthesisHighpass[2][4] = {
    {1.9970105f, -0.997142f, 0.017010493f, -0.017042045f},
    {1.9864529f, -0.9867244f, 0.006452945f, -0.0066243554f}};

}  // namespace

void IsacSynthesisFilterBank(const float* lower, const float* upper,
                             float* out, IsacSynthesisFilterBankState* state) {
  constexpr int kHalf = 240;
  float sum[kHalf];
  float difference[kHalf];
  for (int k = 0; k < kHalf; ++k) {
    sum[k] = lower[k] + upper[k];
    difference[k] = lower[k] - upper[k];
  }
  AllPassFilter2Float(sum, kIsacSynthesisSumFactors, kHalf, 2,
                      state->sum_allpass);
  AllPassFilter2Float(difference, kIsacSynthesisDifferenceFactors, kHalf, 2,
                      state->difference_allpass);
  for (int k = 0; k < kHalf; ++k) {
    out[2 * k] = difference[k];
    out[2 * k + 1] = sum[k];
  }
  for (int section = 0; section < 2; ++section) {
    const float* c = kIsacSynthesisHighpass[section];
    float a = state->highpass[2 * section];
    float b = state->highpass[2 * section + 1];
    for (int n = 0; n < 2 * kHalf; ++n) {
      const float x = out[n];
      const float w = x + c[0] * a + c[1] * b;
      out[n] = x + c[2] * a + c[3] * b;
      b = a;
      a = w;
    }
    state->highpass[2 * section] = a;
    state->highpass[2 * section + 1] = b;
  }
}

}  // namespace vrtc
