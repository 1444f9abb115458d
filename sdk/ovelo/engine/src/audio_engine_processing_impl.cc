/*
 * Forwards settings and audio blocks to an optional processing module, and turns 0..100 volumes
 * into linear gains for the registered process transport. Construction gives the module source id
 * 0 and applies the default-constructed config_ once. After that, capture and render blocks go
 * straight to the module, and volume setters reach only the transport set by SetProcessTransport.
 * Volume setters take settings_mutex_ before transport_mutex_, and every other method takes
 * transport_mutex_ alone, so the two locks are always taken in the same order.
 */
#include "engine/src/audio_engine_processing_impl.h"

#include <cmath>
#include <utility>

#include "rtc_base/logging.h"

namespace OveloEngine {

OveloEngineProcessingImpl::OveloEngineProcessingImpl()
    : OveloEngineProcessingImpl(CreateOveloAudioProcessModule()) {}

OveloEngineProcessingImpl::OveloEngineProcessingImpl(
    std::unique_ptr<OveloAudioProcessModule> module)
    : module_(std::move(module)) {
  if (module_) {
    module_->SetProcessId(0);
    module_->ApplyConfig(&config_);
  }
}

OveloEngineProcessingImpl::~OveloEngineProcessingImpl() = default;

double OveloEngineProcessingImpl::VolumeToGain(int volume) {
  // Clamp first: -5 gives 0 and 150 gives 1, so the formula only sees 1..99.
  if (volume <= 0) return 0.0;
  if (volume >= 100) return 1.0;
  // Maps 0..100 linearly onto -20..0 dB: volume 50 is -10 dB, 10^-0.5 = 0.316228; volume 1 is
  // -19.8 dB, about 0.102329; volume 99 gives 0.977237.
  return std::pow(10.0, (volume / 100.0 * 20.0 - 20.0) / 20.0);
}

void OveloEngineProcessingImpl::SetEarMonitorVolume(int volume) {
  vrtc::ovelo::MutexLock lock(&transport_mutex_);
  if (transport_) transport_->SetEarMonitorVolume(VolumeToGain(volume));
}

int OveloEngineProcessingImpl::EnableVoiceAITuner(bool, int) { return 0; }
void OveloEngineProcessingImpl::SetVoiceReverbType(int) {}
void OveloEngineProcessingImpl::SetVoiceChangerType(int) {}
void OveloEngineProcessingImpl::SetVoicePitch(double) {}
void OveloEngineProcessingImpl::EnableAGC(bool, const void*) {}

void OveloEngineProcessingImpl::SetVoiceCaptureVolume(int volume) {
  vrtc::ovelo::MutexLock settings_lock(&settings_mutex_);
  RTC_LOG(LS_INFO) << "[ovelo] " << "SetVoiceCaptureVolume" << " volume: " << volume;
  const double gain = VolumeToGain(volume);
  // Only volumes strictly between the clamps log the computed gain.
  if (volume >= 1 && volume <= 99) {
    RTC_LOG(LS_INFO) << "[ovelo] " << "SetVoiceCaptureVolume" << " audio_capture_volume: "
                     << gain;
  }
  vrtc::ovelo::MutexLock transport_lock(&transport_mutex_);
  if (transport_) transport_->SetVoiceCaptureVolume(gain);
}

void OveloEngineProcessingImpl::SetMusicPublishVolume(int channel_id, int volume) {
  vrtc::ovelo::MutexLock settings_lock(&settings_mutex_);
  const double gain = VolumeToGain(volume);
  vrtc::ovelo::MutexLock transport_lock(&transport_mutex_);
  if (transport_) transport_->SetMusicPublishVolume(channel_id, gain);
}

void OveloEngineProcessingImpl::EnableVolumeEvaluation(
    bool enable, const OveloVolumeEvaluationConfig* config) {
  // A null config or a missing module makes this a no-op; the module gets a pointer to a stack
  // copy that is valid only for this call.
  if (!config || !module_) return;
  const OveloVolumeEvaluationConfig copy = *config;
  module_->EnableVolumeEvaluation(enable, &copy);
}

void OveloEngineProcessingImpl::EnableAIDenoise(bool enable) {
  if (!module_) return;
  // The denoiser is always asked for mode 0, whatever enable is.
  const int mode = 0;
  module_->EnableAIDenoise(enable, &mode);
}

void OveloEngineProcessingImpl::SetProcessTransport(OveloAudioProcessTransport* transport) {
  vrtc::ovelo::MutexLock lock(&transport_mutex_);
  // Stored under the lock so that volume setters on other threads see either the old or the new
  // transport; the module receives the same pointer.
  transport_ = transport;
  if (module_) module_->SetProcessTransport(transport);
}

void OveloEngineProcessingImpl::SetProcessStateObserver(
    OveloAudioProcessStateObserver* observer) {
  if (module_) module_->SetProcessStateObserver(observer);
}

int OveloEngineProcessingImpl::ProcessCapture(const int16_t* audio,
                                              const OveloStreamFormat* format) {
  return module_ ? module_->ProcessCapture(audio, format) : -1;
}

int OveloEngineProcessingImpl::ProcessRender(const int16_t* audio,
                                             const OveloStreamFormat* format) {
  return module_ ? module_->ProcessRender(audio, format) : -1;
}

}  // namespace OveloEngine
