// The iSAC analysis filter bank: splits 30 ms of 16 kHz audio into a 0-4 kHz
// and a 4-8 kHz band of 240 samples each, with near-zero phase distortion
// (the polyphase all-pass channels are run backwards then forwards, which
// costs 24 samples of look-ahead), plus a causal-only split of the same
// frame for analysis. The all-pass primitives are shared with the iSAC
// synthesis filter bank and the pitch analysis's decimator.
//
//   PreFilterBankState bank;
//   InitPreFilterBankState(&bank);
//   SplitAndFilter(in480, lower240, upper240, lower_la240, upper_la240, &bank);
#ifndef MODULES_AUDIO_PROCESSING_ISAC_PRE_FILTER_BANK_H_
#define MODULES_AUDIO_PROCESSING_ISAC_PRE_FILTER_BANK_H_

#include <stddef.h>

namespace vrtc {

constexpr int kPreFilterFrameSamples = 480;  // 30 ms at 16 kHz.
constexpr int kPreFilterBandSamples = 240;   // Per band.
constexpr int kPreFilterLookahead = 24;      // Band samples of delay.

// Carried from frame to frame; all zero at the start.
struct PreFilterBankState {
  float hp_states[2];                        // Input high-pass.
  float upper_lookahead_buffer[kPreFilterLookahead];  // Odd input samples,
  float lower_lookahead_buffer[kPreFilterLookahead];  // even ones, reversed.
  float upper_channel_states[2];             // Forward all-pass channels.
  float lower_channel_states[2];
  float upper_lookahead_states[2];           // Causal-only analysis split.
  float lower_lookahead_states[2];
};

// Zeroes the state.
void InitPreFilterBankState(PreFilterBankState* state);

// Splits 480 input samples into `lower` and `upper` (240 each, delayed by
// kPreFilterLookahead band samples) and the causal-only analysis bands
// `lower_lookahead` and `upper_lookahead` (240 each, not delayed).
void SplitAndFilter(const float* in, float* lower, float* upper, double* lower_lookahead,
                    double* upper_lookahead, PreFilterBankState* state);

// Cascade of `section_count` first-order all-pass sections over `length`
// samples in place: per section j, y = states[j] + factors[j] * x and
// states[j] = x - factors[j] * y.
void AllPassFilter2Float(float* in_out, const float* factors, int length, int section_count,
                         float* states);

// The same two-section cascade in double precision over the samples at even
// positions 0, 2, ... < `length` of `in_out` (one polyphase branch of a
// decimator).
void AllpassFilterForDec(double* in_out, const double* factors, size_t length, double* states);

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_ISAC_PRE_FILTER_BANK_H_
