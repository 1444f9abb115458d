/*
 * Runs the detector network on one 10 ms feature vector at a time. Every weight and bias is an
 * int8 added up in unscaled units, and each layer's sum is multiplied by 1/256 just before its
 * activation. The recurrent state lives in `state_`, and a silent frame zeroes it, so the next
 * voiced frame starts from a blank state.
 */
#include "modules/audio_processing/agc2/rnn_vad/rnn.h"

#include <algorithm>
#include <cmath>

namespace NORVANE_NAMESPACE(vrtc) {
namespace rnn_vad {
namespace {

constexpr float kWeightsScale = 1.0f / 256.0f;

// Entry i holds tanh(0.04·i) rounded to six decimals, covering 0..8 in 201 steps.
std::array<float, 201> BuildTansigTable() {
  std::array<float, 201> table;
  for (int i = 0; i < 201; ++i) table[i] = static_cast<float>(std::round(std::tanh(0.04 * i) * 1e6) / 1e6);
  return table;
}

}  // namespace

float TansigApproximated(float x) {
  static const std::array<float, 201> table = BuildTansigTable();
  if (!(x < 8.0f)) return 1.0f;  // also not-a-number
  if (x <= -8.0f) return -1.0f;
  const float sign = x < 0.0f ? -1.0f : 1.0f;
  const float ax = std::fabs(x);
  // Rounds |x| to the nearest table point. For x = 0.1 this gives i = 3 and d = -0.02, and the
  // result 0.1194 - 0.0198 ≈ 0.0996 against tanh 0.0997. Because |x| < 8 here, 25·|x| + 0.5 stays
  // below 200.5, so i never passes 200.
  const int i = static_cast<int>(std::floor(25.0f * ax + 0.5f));
  const float d = ax - 0.04f * i;
  const float y = table[i];
  // A second-order Taylor step from the table point, using tanh' = 1 - y² and tanh'' = -2y(1 -
  // y²); |d| stays within 0.02.
  return sign * (y + d * (1.0f - y * y) * (1.0f - y * d));
}

// Uses the identity logistic(x) = (1 + tanh(x/2)) / 2, so it shares the tanh table's accuracy.
float SigmoidApproximated(float x) { return 0.5f + 0.5f * TansigApproximated(0.5f * x); }

RnnBasedVad::RnnBasedVad(const RnnWeights& weights) : weights_(weights) {}

float RnnBasedVad::ComputeVadProbability(const float* features, bool is_silence) {
  if (is_silence) {
    Reset();
    return 0.0f;
  }
  std::array<float, kInputLayerOutputs> input_out;
  for (int o = 0; o < kInputLayerOutputs; ++o) {
    float sum = weights_.input_bias[o];
    for (int i = 0; i < kInputLayerInputs; ++i) sum += features[i] * weights_.input_weights[i * 24 + o];
    input_out[o] = TansigApproximated(sum * kWeightsScale);
  }
  constexpr int kStride = 3 * kHiddenLayerOutputs;
  std::array<float, kHiddenLayerOutputs> update, reset;
  // Columns o, o + 24 and o + 48 of each 72-wide row hold the update gate, reset gate and
  // candidate weights for output o, and the biases follow the same split.
  for (int o = 0; o < kHiddenLayerOutputs; ++o) {
    float u = weights_.hidden_bias[o];
    float r = weights_.hidden_bias[o + 24];
    for (int i = 0; i < kInputLayerOutputs; ++i) {
      u += input_out[i] * weights_.hidden_weights[i * kStride + o];
      r += input_out[i] * weights_.hidden_weights[i * kStride + o + 24];
    }
    for (int j = 0; j < kHiddenLayerOutputs; ++j) {
      u += state_[j] * weights_.hidden_recurrent_weights[j * kStride + o];
      r += state_[j] * weights_.hidden_recurrent_weights[j * kStride + o + 24];
    }
    update[o] = SigmoidApproximated(u * kWeightsScale);
    reset[o] = SigmoidApproximated(r * kWeightsScale);
  }
  std::array<float, kHiddenLayerOutputs> next;
  for (int o = 0; o < kHiddenLayerOutputs; ++o) {
    float h = weights_.hidden_bias[o + 48];
    for (int i = 0; i < kInputLayerOutputs; ++i) h += input_out[i] * weights_.hidden_weights[i * kStride + o + 48];
    for (int j = 0; j < kHiddenLayerOutputs; ++j) {
      h += state_[j] * reset[j] * weights_.hidden_recurrent_weights[j * kStride + o + 48];
    }
    h = std::max(h * kWeightsScale, 0.0f);
    // Every output reads the old `state_`, which is why the new values go to `next` and replace
    // the state only after the loop.
    next[o] = update[o] * state_[o] + (1.0f - update[o]) * h;
  }
  state_ = next;
  float out = weights_.output_bias[0];
  for (int j = 0; j < kHiddenLayerOutputs; ++j) out += state_[j] * weights_.output_weights[j];
  return SigmoidApproximated(out * kWeightsScale);
}

}  // namespace rnn_vad
}  // namespace vrtc
