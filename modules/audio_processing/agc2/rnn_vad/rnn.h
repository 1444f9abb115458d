// The neural voice detector's network: a fully connected tansig layer (42 ->
// 24), a gated recurrent layer (24 -> 24, ReLU candidate) and a sigmoid
// output, with int8 weights scaled by 1/256.
//
//   vrtc::rnn_vad::RnnBasedVad rnn;
//   float p = rnn.ComputeVadProbability(features, /*is_silence=*/false);
//
// The built-in tables (rnn_vad_weights.cc) are a trained stand-in, not the
// original model: tools/rnn_vad_weights/ trains them on synthetic talkers in
// noise, keeping the known first value of each table.
#ifndef MODULES_AUDIO_PROCESSING_AGC2_RNN_VAD_RNN_H_
#define MODULES_AUDIO_PROCESSING_AGC2_RNN_VAD_RNN_H_

#include <array>
#include <cstdint>

#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace rnn_vad {

constexpr int kInputLayerInputs = 42;
constexpr int kInputLayerOutputs = 24;
constexpr int kHiddenLayerOutputs = 24;

struct RnnWeights {
  std::array<int8_t, 24> input_bias{};
  std::array<int8_t, 42 * 24> input_weights{};
  std::array<int8_t, 72> hidden_bias{};
  std::array<int8_t, 24 * 72> hidden_weights{};
  std::array<int8_t, 24 * 72> hidden_recurrent_weights{};
  std::array<int8_t, 1> output_bias{};
  std::array<int8_t, 24> output_weights{};
};

// The built-in tables (generated into rnn_vad_weights.cc).
const RnnWeights& DefaultRnnWeights();

float TansigApproximated(float x);
float SigmoidApproximated(float x);

class RnnBasedVad {
 public:
  explicit RnnBasedVad(const RnnWeights& weights = DefaultRnnWeights());
  void Reset() { state_.fill(0.0f); }
  float ComputeVadProbability(const float* features, bool is_silence);
  const std::array<float, kHiddenLayerOutputs>& hidden_state() const { return state_; }

 private:
  const RnnWeights& weights_;
  std::array<float, kHiddenLayerOutputs> state_{};
};

}  // namespace rnn_vad
}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AGC2_RNN_VAD_RNN_H_
