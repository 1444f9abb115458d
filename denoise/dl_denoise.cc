#include "denoise/dl_denoise.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace vexo {
namespace {

// Tensor numbers by processing position: the spectrum goes into the first
// input, the mask comes from the first output, and output j feeds input j at
// the next frame.
constexpr int32_t kOrder15In[] = {3, 10, 14, 7, 6, 0, 2, 12, 11, 1, 4, 9, 8, 5, 13};
constexpr int32_t kOrder15Out[] = {5, 9, 12, 10, 11, 14, 1, 3, 8, 2, 13, 4, 6, 0, 7};
constexpr int32_t kOrder3In[] = {0, 1, 2};
constexpr int32_t kOrder3Out[] = {2, 1, 0};

constexpr int kProgressWidth = 50;

// Element count of a float32 tensor, checked against its byte size.
int64_t FloatElements(const TfLiteTensor* tensor, std::vector<int64_t>* shape, const std::string& what) {
  if (!tensor) throw std::runtime_error("Model has no " + what);
  if (TfLiteTensorType(tensor) != kTfLiteFloat32) throw std::runtime_error(what + " is not float32");
  int64_t elements = 1;
  const int32_t dims = TfLiteTensorNumDims(tensor);
  if (shape) shape->clear();
  for (int32_t d = 0; d < dims; ++d) {
    const int32_t size = TfLiteTensorDim(tensor, d);
    if (size < 0) throw std::runtime_error(what + " has a negative dimension");
    if (shape) shape->push_back(size);
    elements *= size;
  }
  if (static_cast<uint64_t>(elements) * sizeof(float) != TfLiteTensorByteSize(tensor)) {
    throw std::runtime_error(what + ": dimensions do not match its byte size");
  }
  return elements;
}

// The caller's model bytes, copied once their size is known to be sane.
std::vector<char> CopyModelBytes(const char* model_data, int model_size) {
  if (!model_data || model_size <= 0 || model_size > DlDenoise::kMaxModelBytes) {
    throw std::runtime_error("Failed to load TFLite model: " + std::to_string(model_size) +
                             " bytes (1 to " + std::to_string(DlDenoise::kMaxModelBytes) + " are accepted)");
  }
  return std::vector<char>(model_data, model_data + model_size);
}

}  // namespace

DlDenoise::DlDenoise(const char* model_path_utf8) {
  std::printf("in tflite version DlDenoise::DlDenoise(const char* modelPathUtf8)\n");
  std::printf("TFLite Version from c_api: %s\n", TfLiteVersion());
  model_.reset(TfLiteModelCreateFromFile(model_path_utf8));
  if (!model_) throw std::runtime_error("Failed to load TFLite model");
  CreateInterpreter();
}

DlDenoise::DlDenoise(const char* model_data, int model_size)
    : model_bytes_(CopyModelBytes(model_data, model_size)) {
  model_.reset(TfLiteModelCreate(model_bytes_.data(), model_bytes_.size()));
  if (!model_) throw std::runtime_error("Failed to load TFLite model");
  CreateInterpreter();
}

DlDenoise::~DlDenoise() {
  // The interpreter reads the model, which reads model_bytes_: release in
  // that order.
  interpreter_.reset();
  options_.reset();
  model_.reset();
}

void DlDenoise::CreateInterpreter() {
  std::printf("load model\n");
  options_.reset(TfLiteInterpreterOptionsCreate());
  interpreter_.reset(TfLiteInterpreterCreate(model_.get(), options_.get()));
  if (!interpreter_ || TfLiteInterpreterAllocateTensors(interpreter_.get()) != kTfLiteOk) {
    throw std::runtime_error("Failed to create interpreter");
  }
  SetUpTensors();
  FillWindow();
}

void DlDenoise::SetUpTensors() {
  input_count_ = TfLiteInterpreterGetInputTensorCount(interpreter_.get());
  if (input_count_ == 15) {
    input_order_.assign(std::begin(kOrder15In), std::end(kOrder15In));
    output_order_.assign(std::begin(kOrder15Out), std::end(kOrder15Out));
  } else if (input_count_ == 3) {
    input_order_.assign(std::begin(kOrder3In), std::end(kOrder3In));
    output_order_.assign(std::begin(kOrder3Out), std::end(kOrder3Out));
  } else {
    std::printf("no support model\n");
    // Without an order no tensor can be fed: refuse the model.
    throw std::runtime_error("Model has " + std::to_string(input_count_) +
                             " inputs; 15 or 3 are supported");
  }
  output_count_ = TfLiteInterpreterGetOutputTensorCount(interpreter_.get());
  // The state copy pairs output j with input j.
  if (output_count_ != input_count_) {
    throw std::runtime_error("Model has " + std::to_string(output_count_) + " outputs for " +
                             std::to_string(input_count_) + " inputs");
  }

  input_sizes_.resize(input_count_);
  input_shapes_.resize(input_count_);
  input_buffers_.resize(input_count_);
  for (int g = 0; g < input_count_; ++g) {
    TfLiteTensor* tensor = TfLiteInterpreterGetInputTensor(interpreter_.get(), input_order_[g]);
    const std::string what = "input tensor " + std::to_string(input_order_[g]);
    input_sizes_[g] = FloatElements(tensor, &input_shapes_[g], what);
    input_buffers_[g].assign(input_sizes_[g], 0.0f);
    if (TfLiteTensorCopyFromBuffer(tensor, input_buffers_[g].data(),
                                   input_buffers_[g].size() * sizeof(float)) != kTfLiteOk) {
      throw std::runtime_error("Cannot write " + what);
    }
  }
  // The spectrum is 257 interleaved (real, imaginary) pairs.
  if (input_sizes_[0] < 2 * kBins) {
    throw std::runtime_error("Spectrum input holds " + std::to_string(input_sizes_[0]) +
                             " values; at least 514 are needed");
  }

  output_buffers_.resize(output_count_);
  for (int j = 0; j < output_count_; ++j) {
    const TfLiteTensor* tensor = TfLiteInterpreterGetOutputTensor(interpreter_.get(), output_order_[j]);
    const std::string what = "output tensor " + std::to_string(output_order_[j]);
    const int64_t elements = FloatElements(tensor, nullptr, what);
    // Output j is copied back into input j after every frame.
    if (elements < input_sizes_[j]) {
      throw std::runtime_error(what + " holds " + std::to_string(elements) + " values, fewer than the " +
                               std::to_string(input_sizes_[j]) + " of its input");
    }
    output_buffers_[j].assign(elements, 0.0f);
  }
  // One run on zeros, as a first frame would meet them; its result is not used.
  TfLiteInterpreterInvoke(interpreter_.get());
}

void DlDenoise::FillWindow() {
  for (int n = 0; n < kFrameSize; ++n) {
    window_[n] = static_cast<float>(std::sin(M_PI * (n + 0.5) / kFrameSize));
  }
}

bool DlDenoise::RunModel(const float* spectrum_re, const float* spectrum_im, float* mask_re,
                         float* mask_im) {
  std::vector<float>& spectrum = input_buffers_[0];
  for (int k = 0; k < kBins; ++k) {
    spectrum[2 * k] = spectrum_re[k];
    spectrum[2 * k + 1] = spectrum_im[k];
  }
  for (int g = 0; g < input_count_; ++g) {
    TfLiteTensor* tensor = TfLiteInterpreterGetInputTensor(interpreter_.get(), input_order_[g]);
    if (TfLiteTensorCopyFromBuffer(tensor, input_buffers_[g].data(),
                                   input_buffers_[g].size() * sizeof(float)) != kTfLiteOk) {
      return false;
    }
  }
  if (TfLiteInterpreterInvoke(interpreter_.get()) != kTfLiteOk) return false;
  for (int j = 0; j < output_count_; ++j) {
    const TfLiteTensor* tensor = TfLiteInterpreterGetOutputTensor(interpreter_.get(), output_order_[j]);
    if (TfLiteTensorCopyToBuffer(tensor, output_buffers_[j].data(),
                                 output_buffers_[j].size() * sizeof(float)) != kTfLiteOk) {
      return false;
    }
    // For j >= 1 this is the recurrent state the next frame starts from.
    std::copy_n(output_buffers_[j].begin(), input_sizes_[j], input_buffers_[j].begin());
  }
  for (int k = 0; k < kBins; ++k) {
    mask_re[k] = spectrum[2 * k];
    mask_im[k] = spectrum[2 * k + 1];
  }
  return true;
}

void DlDenoise::ProcessFrame(const float* input, float* output) {
  for (int n = 0; n < kFrameSize; ++n) {
    spec_re_[n] = input[n] * window_[n];
    spec_im_[n] = 0.0f;
  }
  fft_.Forward(spec_re_.data(), spec_im_.data());
  saved_re_ = spec_re_;
  saved_im_ = spec_im_;
  if (!RunModel(saved_re_.data(), saved_im_.data(), mask_re_.data(), mask_im_.data())) {
    // Unreachable with a model that passed construction; never pass
    // unprocessed audio off as denoised.
    std::fill_n(output, kFrameSize, 0.0f);
    return;
  }
  for (int k = 0; k < kBins; ++k) {
    const float sr = saved_re_[k], si = saved_im_[k];
    spec_re_[k] = sr * mask_re_[k] - si * mask_im_[k];
    spec_im_[k] = sr * mask_im_[k] + si * mask_re_[k];
  }
  for (int k = 1; k < kFrameSize / 2; ++k) {
    spec_re_[kFrameSize - k] = spec_re_[k];
    spec_im_[kFrameSize - k] = -spec_im_[k];
  }
  fft_.Inverse(spec_re_.data(), spec_im_.data());
  for (int n = 0; n < kFrameSize; ++n) output[n] = spec_re_[n] * window_[n];
}

void DlDenoise::SetParameter(int /*value*/) {}

void DlDenoise::ProcessBuffer(const float* input, int count, float* output) {
  // Fewer than 512 samples hold no whole frame (the frame count formula
  // would still ask for one and read past the buffer).
  if (!input || !output || count < kFrameSize) return;
  const int frames = (count - kFrameSize) / kHop + 1;
  for (int c = 0; c < frames; ++c) {
    ProcessFrame(input + kHop * c, frame_out_.data());
    float* destination = output + kHop * c;
    for (int i = 0; i < kFrameSize; ++i) destination[i] += frame_out_[i];

    const float progress = static_cast<float>(c + 1) / frames;
    const int filled = static_cast<int>(kProgressWidth * progress);
    char bar[kProgressWidth + 1];
    for (int i = 0; i < kProgressWidth; ++i) bar[i] = i < filled ? '=' : (i == filled ? '>' : ' ');
    bar[kProgressWidth] = '\0';
    std::printf("[%s] %.1f %%", bar, 100.0f * progress);
    std::fflush(stdout);
    std::fputs(progress >= 1.0f ? "\n" : "\r", stdout);
    std::fflush(stdout);
  }
}

}  // namespace vexo
