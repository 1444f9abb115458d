// The iSAC decoder's synthesis filter bank: joins a lower and an upper half
// band of 240 samples into 480 samples at twice the rate (two all-pass
// branches, interleaved, then a DC-blocking high-pass of two second-order
// sections).
//
// Usage:
//   IsacSynthesisFilterBankState bank{};   // zero = initial state
//   IsacSynthesisFilterBank(lower, upper, out, &bank);
#ifndef MODULES_AUDIO_CODING_CODECS_ISAC_BANDS_INTERNAL_SYNTHESIS_FILTER_BANK_H_
#define MODULES_AUDIO_CODING_CODECS_ISAC_BANDS_INTERNAL_SYNTHESIS_FILTER_BANK_H_

namespace vrtc {

struct IsacSynthesisFilterBankState {
  float sum_allpass[2];         // branch of lower + upper
  float difference_allpass[2];  // branch of lower - upper
  float highpass[4];            // (a, b) of each second-order section
};

void IsacSynthesisFilterBank(const float* lower /*240*/,
                             const float* upper /*240*/,
                             float* out /*480*/,
                             IsacSynthesisFilterBankState* state);

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_CODECS_ISAC_BANDS_INTERNAL_SYNTHESIS_FILTER_BANK_H_
