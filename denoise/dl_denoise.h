// The denoiser behind the library's flat interface: a recurrent
// spectral-mask network run through the TensorFlow Lite C interface.
// Each 512-sample frame is windowed (sine window), transformed, multiplied
// bin by bin by the complex mask the network answers for its spectrum,
// transformed back and windowed again; buffers are cut into frames at hop
// 256 and overlap-added, which with the window applied twice sums back to the
// input level. Every network output after the mask is fed back into its
// input at the next frame, so the network's state lives as long as the
// denoiser.
//
//   vexo::DlDenoise denoiser(model_bytes, model_size);  // throws on failure
//   denoiser.ProcessFrame(frame_in, frame_out);          // 512 floats each
//
// Construction throws std::runtime_error (after printing the reason where
// the model's tensors are wrong); the exports turn that into null.
#ifndef DENOISE_DL_DENOISE_H_
#define DENOISE_DL_DENOISE_H_

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "denoise/internal/fft.h"
#include "denoise/qzai_denoise.h"
#include "platform/tflite/c_api.h"

namespace vexo {

class DlDenoise : public norvane::QZAIDenoise {
 public:
  static constexpr int kFrameSize = 512;
  static constexpr int kHop = 256;
  static constexpr int kBins = kFrameSize / 2 + 1;
  // Model bytes beyond this are refused before they are copied: far beyond
  // any speech mask network, and the interpreter this build links refuses
  // larger models anyway.
  static constexpr int kMaxModelBytes = 64 << 20;

  // From a model file; prints the interface's version first.
  explicit DlDenoise(const char* model_path_utf8);
  // From a private copy of `model_size` bytes, at most kMaxModelBytes.
  DlDenoise(const char* model_data, int model_size);
  ~DlDenoise() override;

  DlDenoise(const DlDenoise&) = delete;
  DlDenoise& operator=(const DlDenoise&) = delete;

  void ProcessFrame(const float* input, float* output) override;
  void SetParameter(int value) override;
  void ProcessBuffer(const float* input, int count, float* output) override;

  // What the network will be fed at the next frame, by processing position
  // (0: the spectrum; from 1 on: the recurrent state).
  int input_count() const { return input_count_; }
  const std::vector<float>& input_buffer(int position) const { return input_buffers_[position]; }

 private:
  struct ModelDeleter {
    void operator()(TfLiteModel* model) const { TfLiteModelDelete(model); }
  };
  struct InterpreterDeleter {
    void operator()(TfLiteInterpreter* interpreter) const { TfLiteInterpreterDelete(interpreter); }
  };
  struct OptionsDeleter {
    void operator()(TfLiteInterpreterOptions* options) const { TfLiteInterpreterOptionsDelete(options); }
  };

  void CreateInterpreter();
  void SetUpTensors();
  void FillWindow();
  bool RunModel(const float* spectrum_re, const float* spectrum_im, float* mask_re, float* mask_im);

  std::vector<char> model_bytes_;
  std::unique_ptr<TfLiteModel, ModelDeleter> model_;
  std::unique_ptr<TfLiteInterpreter, InterpreterDeleter> interpreter_;
  std::unique_ptr<TfLiteInterpreterOptions, OptionsDeleter> options_;
  std::vector<int64_t> input_sizes_;
  std::vector<std::vector<int64_t>> input_shapes_;
  std::vector<int32_t> input_order_;
  std::vector<int32_t> output_order_;
  int32_t input_count_ = 0;
  int32_t output_count_ = 0;
  std::vector<std::vector<float>> input_buffers_;
  std::vector<std::vector<float>> output_buffers_;
  RadixTwoFft fft_{kFrameSize};
  std::array<float, kFrameSize> window_{};
  std::array<float, kFrameSize> spec_re_{};
  std::array<float, kFrameSize> spec_im_{};
  std::array<float, kFrameSize> saved_re_{};
  std::array<float, kFrameSize> saved_im_{};
  std::array<float, kBins> mask_im_{};
  std::array<float, kBins> mask_re_{};
  std::array<float, kFrameSize> frame_out_{};
};

}  // namespace vexo

#endif  // DENOISE_DL_DENOISE_H_
