#include "modules/audio_processing/isac/pre_filter_bank.h"

#include <string.h>

namespace vrtc {

namespace {

constexpr int kPreFilterCompositeSections = 4;
constexpr int kPreFilterChannelSections = 2;

// Input high-pass as stored: the first two are the recursive coefficients of
// the state update, the last two the output's state weights.
constexpr float kPreFilterHighPassCoefs[4] = {1.9489595890045166f, -0.9498451352119446f,
                                              -0.051018260419368744f, 0.05015483871102333f};

// The upper and lower channels in series, used for the backward pass.
constexpr float kPreFilterCompositeFactors[kPreFilterCompositeSections] = {0.0347f, 0.1544f,
                                                                           0.3826f, 0.744f};
constexpr float kPreFilterUpperFactors[kPreFilterChannelSections] = {0.0347f, 0.3826f};
constexpr float kPreFilterLowerFactors[kPreFilterChannelSections] = {0.1544f, 0.744f};

// Map the backward composite filter's 4 states at the frame boundary into
// corrections of the 2 forward channel states (row-major 2 x 4): the
// backward pass of the previous frame started from zero and so missed the
// contribution of the samples that arrived since.
constexpr float kPreFilterUpperTransform[kPreFilterChannelSections *
                                         kPreFilterCompositeSections] = {
    -0.0015867851f, 0.0012715781f,  -0.0010480568f, 0.00084837247f,
    0.0013446799f,  -0.0010775655f, 0.00088814792f, -0.00071893074f};
constexpr float kPreFilterLowerTransform[kPreFilterChannelSections *
                                         kPreFilterCompositeSections] = {
    -0.0017068604f, 0.0013678011f,  -0.0011273653f, 0.00091257057f,
    0.0010309428f,  -0.00082615076f, 0.00068092754f, -0.00055119168f};

// Runs one polyphase channel backwards (zero phase together with the forward
// pass): `phase` 1 takes the odd samples, 0 the even ones. `channel` gets the
// look-ahead part then the frame in forward order; `backward_states` the
// composite states at the end of the frame (before the look-ahead part).
void PreFilterBackwardChannel(const float* in, int phase, float* lookahead_buffer,
                              float* channel, float* backward_states) {
  constexpr int kHalf = kPreFilterBandSamples;
  constexpr int kLa = kPreFilterLookahead;
  float composite_states[kPreFilterCompositeSections] = {0.0f, 0.0f, 0.0f, 0.0f};
  float reversed[kHalf];
  for (int k = 0; k < kHalf; ++k) {
    reversed[k] = in[kPreFilterFrameSamples - 2 + phase - 2 * k];
  }
  AllPassFilter2Float(reversed, kPreFilterCompositeFactors, kHalf, kPreFilterCompositeSections,
                      composite_states);
  for (int k = 0; k < kHalf; ++k) {
    channel[kHalf + kLa - 1 - k] = reversed[k];
  }
  memcpy(backward_states, composite_states, sizeof(composite_states));
  // The previous frame's tail, kept reversed, continues the backward pass.
  AllPassFilter2Float(lookahead_buffer, kPreFilterCompositeFactors, kLa,
                      kPreFilterCompositeSections, composite_states);
  for (int k = 0; k < kLa; ++k) {
    channel[kLa - 1 - k] = lookahead_buffer[k];
    lookahead_buffer[k] = in[kPreFilterFrameSamples - 2 + phase - 2 * k];
  }
}

}  // namespace

void InitPreFilterBankState(PreFilterBankState* state) {
  memset(state, 0, sizeof(*state));
}

void AllPassFilter2Float(float* in_out, const float* factors, int length, int section_count,
                         float* states) {
  for (int j = 0; j < section_count; ++j) {
    for (int n = 0; n < length; ++n) {
      const float y = states[j] + factors[j] * in_out[n];
      states[j] = in_out[n] - factors[j] * y;
      in_out[n] = y;
    }
  }
}

void AllpassFilterForDec(double* in_out, const double* factors, size_t length, double* states) {
  constexpr int kSections = 2;
  for (int j = 0; j < kSections; ++j) {
    for (size_t n = 0; n < length; n += 2) {
      const double x = in_out[n];
      const double y = states[j] + factors[j] * x;
      states[j] = x - factors[j] * y;
      in_out[n] = y;
    }
  }
}

void SplitAndFilter(const float* pin, float* lower, float* upper, double* lower_lookahead,
                    double* upper_lookahead, PreFilterBankState* state) {
  constexpr int kHalf = kPreFilterBandSamples;
  constexpr int kLa = kPreFilterLookahead;

  float in[kPreFilterFrameSamples];
  float* hp = state->hp_states;
  for (int k = 0; k < kPreFilterFrameSamples; ++k) {
    const float x = pin[k];
    in[k] = x + kPreFilterHighPassCoefs[2] * hp[0] + kPreFilterHighPassCoefs[3] * hp[1];
    const float s0 = x + kPreFilterHighPassCoefs[0] * hp[0] + kPreFilterHighPassCoefs[1] * hp[1];
    hp[1] = hp[0];
    hp[0] = s0;
  }

  float upper_channel[kHalf + kLa];
  float lower_channel[kHalf + kLa];
  float upper_backward[kPreFilterCompositeSections];
  float lower_backward[kPreFilterCompositeSections];
  PreFilterBackwardChannel(in, 1, state->upper_lookahead_buffer, upper_channel, upper_backward);
  PreFilterBackwardChannel(in, 0, state->lower_lookahead_buffer, lower_channel, lower_backward);

  for (int row = 0; row < kPreFilterChannelSections; ++row) {
    for (int col = 0; col < kPreFilterCompositeSections; ++col) {
      const int i = row * kPreFilterCompositeSections + col;
      state->upper_channel_states[row] += upper_backward[col] * kPreFilterUpperTransform[i];
      state->lower_channel_states[row] += lower_backward[col] * kPreFilterLowerTransform[i];
    }
  }

  AllPassFilter2Float(upper_channel, kPreFilterUpperFactors, kHalf, kPreFilterChannelSections,
                      state->upper_channel_states);
  AllPassFilter2Float(lower_channel, kPreFilterLowerFactors, kHalf, kPreFilterChannelSections,
                      state->lower_channel_states);
  for (int k = 0; k < kHalf; ++k) {
    lower[k] = 0.5f * (upper_channel[k] + lower_channel[k]);
    upper[k] = 0.5f * (upper_channel[k] - lower_channel[k]);
  }

  // Causal-only split of the current frame for analysis.
  for (int k = 0; k < kHalf; ++k) {
    upper_channel[k] = in[2 * k + 1];
    lower_channel[k] = in[2 * k];
  }
  AllPassFilter2Float(upper_channel, kPreFilterUpperFactors, kHalf, kPreFilterChannelSections,
                      state->upper_lookahead_states);
  AllPassFilter2Float(lower_channel, kPreFilterLowerFactors, kHalf, kPreFilterChannelSections,
                      state->lower_lookahead_states);
  for (int k = 0; k < kHalf; ++k) {
    lower_lookahead[k] = 0.5f * (upper_channel[k] + lower_channel[k]);
    upper_lookahead[k] = 0.5f * (upper_channel[k] - lower_channel[k]);
  }
}

}  // namespace vrtc
