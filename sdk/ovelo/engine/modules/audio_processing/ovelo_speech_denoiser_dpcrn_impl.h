// OveloEngine::OveloSpeechDenoiserDpcrnImpl: runs a windowed speech-denoising
// model (OveloDenoiseModel) over 10 ms capture frames of any format. Each
// frame is brought to 16 kHz mono and queued; every 512 queued samples run
// the model once at a hop of 256 and its outputs are overlap-added; the
// denoised audio is brought back to the frame's own rate and channel count.
// Output lags input by one model window (512 samples): the first three 10 ms
// frames come out silent.
//
//   OveloEngine::OveloSpeechDenoiserDpcrnImpl denoiser;
//   denoiser.SetModel(&model);
//   denoiser.Init();
//   denoiser.Enable(true);
//   denoiser.Process(&frame);
//
// The engine itself attaches no model, so there the denoiser passes frames
// through. One thread at a time (the processing module's
// "AsyncAudioProcessing" queue).
#ifndef SDK_OVELO_ENGINE_MODULES_AUDIO_PROCESSING_OVELO_SPEECH_DENOISER_DPCRN_IMPL_H_
#define SDK_OVELO_ENGINE_MODULES_AUDIO_PROCESSING_OVELO_SPEECH_DENOISER_DPCRN_IMPL_H_

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <deque>
#include <vector>

#include "api/audio/audio_frame.h"
#include "common_audio/resampler/push_resampler.h"
#include "engine/modules/audio_processing/ovelo_speech_denoiser.h"

namespace OveloEngine {

class OveloSpeechDenoiserDpcrnImpl : public OveloSpeechDenoiser {
 public:
  static constexpr size_t kWindowSamples = 512;
  static constexpr size_t kHopSamples = 256;
  static constexpr int kModelRateHz = 16000;

  OveloSpeechDenoiserDpcrnImpl();
  ~OveloSpeechDenoiserDpcrnImpl() override;
  OveloSpeechDenoiserDpcrnImpl(const OveloSpeechDenoiserDpcrnImpl&) = delete;
  OveloSpeechDenoiserDpcrnImpl& operator=(const OveloSpeechDenoiserDpcrnImpl&) = delete;

  void Enable(bool enable) override;
  void Init() override;
  void Process(vrtc::ovelo::AudioFrame* frame) override;
  void Prepare() override;

  // Not owned; must outlive its use. Null detaches.
  void SetModel(OveloDenoiseModel* model) { model_ = model; }

  // Denoised samples queued for later frames (tests).
  size_t output_queue_size() const { return output_queue_.size(); }

 private:
  void RunModelOnQueuedWindows();

  bool initialised_ = false;
  bool enabled_ = false;
  OveloDenoiseModel* model_ = nullptr;
  // 16 kHz mono samples on the unit scale waiting for a whole window.
  std::deque<float> input_queue_;
  // Denoised samples not yet handed back.
  std::deque<float> output_queue_;
  vrtc::ovelo::AudioFrame work_frame_;
  vrtc::ovelo::PushResampler<int16_t> input_resampler_;
  vrtc::ovelo::PushResampler<int16_t> output_resampler_;
  // [0, 512): the model's output for the current window; [512, 768): the
  // second half of the previous window's output, still to be overlap-added.
  std::array<float, kWindowSamples + kHopSamples> model_output_{};
  std::vector<float> window_;
  std::vector<float> conversion_;
};

}  // namespace OveloEngine

#endif  // SDK_OVELO_ENGINE_MODULES_AUDIO_PROCESSING_OVELO_SPEECH_DENOISER_DPCRN_IMPL_H_
