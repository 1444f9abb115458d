// The flat interface of the speech denoiser library (libQZAIDenoise): make a
// denoiser from a TensorFlow Lite model, feed it 512-sample frames or whole
// buffers of float audio, destroy it.
//
//   norvane::QZAIDenoise* denoiser = CreateQZAIDenoise("/data/denoise.tflite");
//   if (denoiser) {
//     std::vector<float> out(samples.size(), 0.0f);  // accumulated into: clear it
//     denoiser->ProcessBuffer(samples.data(), samples.size(), out.data());
//     DestoryQZAIDenoise(denoiser);
//   }
//
// The library ships no model. A model has 15 or 3 float32 inputs and as many
// outputs: the spectrum goes in and the complex mask comes out at the first
// position of a fixed order, and every other output is fed back to its input
// at the next frame (the network's recurrent state). The creating functions
// answer null on any failure, after a line on standard output saying why.
// A denoiser is used by one thread at a time; different denoisers may run on
// different threads.
#ifndef DENOISE_QZAI_DENOISE_H_
#define DENOISE_QZAI_DENOISE_H_

namespace norvane {

class QZAIDenoise {
 public:
  virtual ~QZAIDenoise() = default;
  // Denoises one frame of 512 samples into `output` (512 samples).
  virtual void ProcessFrame(const float* input, float* output) = 0;
  // Accepted for compatibility; changes nothing.
  virtual void SetParameter(int value) = 0;
  // Denoises `count` samples in frames of 512 at hop 256, adding the
  // windowed frames into `output`, which the caller clears and sizes to
  // 256 * (frames - 1) + 512 samples, frames = (count - 512) / 256 + 1.
  // Samples after the last whole frame are not processed; fewer than 512
  // samples run no frame. Prints a progress bar on standard output.
  virtual void ProcessBuffer(const float* input, int count, float* output) = 0;
};

}  // namespace norvane

extern "C" {

// A denoiser over a copy of `model_size` bytes of model (the caller may free
// its own at once). Null for null bytes, a size of 0 or less, more than
// 64 MiB (refused before anything is copied), or a model it cannot run.
norvane::QZAIDenoise* CreateQZAIDenoisebyModel(
    const char* model_data, int model_size);
// A denoiser over the model file at `model_path` (UTF-8). Null on failure.
norvane::QZAIDenoise* CreateQZAIDenoise(
    const char* model_path);
// Always null: no set of models is supported.
norvane::QZAIDenoise* CreateQZAIDenoisebyModels();
// Destroys a denoiser; null is ignored.
void DestoryQZAIDenoise(norvane::QZAIDenoise* denoiser);

}  // extern "C"

#endif  // DENOISE_QZAI_DENOISE_H_
