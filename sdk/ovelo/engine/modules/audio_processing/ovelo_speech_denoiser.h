// OveloEngine::OveloSpeechDenoiser: a speech denoiser that works in place on
// the engine's 10 ms capture frames, and OveloEngine::OveloDenoiseModel, the
// network it runs: 512 samples of 16 kHz mono float audio in, 512 denoised
// samples out, analysis and synthesis windows already applied, so that
// overlap-adding the outputs at a hop of 256 rebuilds the signal. The speech
// denoiser library's interface (denoise/qzai_denoise.h) has that shape.
//
//   OveloEngine::OveloSpeechDenoiserDpcrnImpl denoiser;
//   denoiser.SetModel(model);   // without one, frames pass unchanged
//   denoiser.Init();
//   denoiser.Enable(true);
//   denoiser.Process(&frame);   // every 10 ms, on one thread
#ifndef SDK_OVELO_ENGINE_MODULES_AUDIO_PROCESSING_OVELO_SPEECH_DENOISER_H_
#define SDK_OVELO_ENGINE_MODULES_AUDIO_PROCESSING_OVELO_SPEECH_DENOISER_H_

#include "api/audio/audio_frame.h"
#include "denoise/qzai_denoise.h"

namespace OveloEngine {

// Only ProcessFrame is used: one window of 512 samples in, 512 out.
using OveloDenoiseModel = norvane::QZAIDenoise;

class OveloSpeechDenoiser {
 public:
  virtual ~OveloSpeechDenoiser() = default;
  virtual void Enable(bool enable) = 0;
  virtual void Init() = 0;
  // Denoises `frame` in place, keeping its rate and channel count.
  virtual void Process(vrtc::ovelo::AudioFrame* frame) = 0;
  // The same as Init.
  virtual void Prepare() = 0;
};

}  // namespace OveloEngine

#endif  // SDK_OVELO_ENGINE_MODULES_AUDIO_PROCESSING_OVELO_SPEECH_DENOISER_H_
