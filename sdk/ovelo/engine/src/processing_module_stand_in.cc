/*
 * Supplies an audio process module that does no processing of its own. ProcessCapture turns each
 * capture into a mono frame at a supported processing rate and passes it to the registered
 * transport. Every setting is ignored, and every query answers -1, 0, false or null.
 * RemixAndResample does the conversion, downmixing before resampling and upmixing after it. A
 * mutex guards the transport pointer between SetProcessTransport and ProcessCapture, and the
 * callback runs while that mutex is held.
 */
#include "engine/src/processing_module_stand_in.h"

#include <algorithm>
#include <memory>

#include "api/audio/audio_frame.h"
#include "audio/remix_resample.h"
#include "audio/utility/audio_frame_operations.h"
#include "common_audio/resampler/push_resampler.h"
#include "rtc_base/checks.h"
#include "rtc_base/synchronization/mutex.h"

namespace vrtc {
namespace ovelo {
namespace voe {

void RemixAndResample(const int16_t* src, size_t samples_per_channel, size_t num_channels,
                      int sample_rate_hz, PushResampler<int16_t>* resampler,
                      AudioFrame* dst_frame) {
  // Stack scratch for the downmix, sized to the largest frame and used only when the input has
  // more channels than the frame.
  int16_t downmixed[AudioFrame::kMaxDataSizeSamples];
  const int16_t* audio = src;
  size_t channels = num_channels;
  if (num_channels > dst_frame->num_channels_) {
    // The downmix writes samples_per_channel × destination channels values into that scratch, so
    // this keeps it in bounds.
    RTC_CHECK_LE(samples_per_channel * dst_frame->num_channels_, AudioFrame::kMaxDataSizeSamples);
    AudioFrameOperations::DownmixChannels(src, num_channels, samples_per_channel,
                                          dst_frame->num_channels_, downmixed);
    audio = downmixed;
    channels = dst_frame->num_channels_;
  }
  // Reconfigures only when the rates or channel count change, so one resampler can be kept across
  // calls.
  RTC_CHECK_EQ(0, resampler->InitializeIfNeeded(sample_rate_hz, dst_frame->sample_rate_hz_,
                                                channels));
  int16_t* dst = dst_frame->mutable_data();
  const int out = resampler->Resample(audio, samples_per_channel * channels, dst,
                                      AudioFrame::kMaxDataSizeSamples);
  RTC_CHECK_GE(out, 0);
  // Resample reports the total across all channels. Example: 480 stereo samples at 48 kHz,
  // downmixed to mono and resampled to 16 kHz, give out = 160 and so 160 per channel.
  dst_frame->samples_per_channel_ = static_cast<size_t>(out) / channels;
  // Upmixes in place from the last sample down: dst[2i] and dst[2i+1] lie at or beyond i, so no
  // mono sample is overwritten before it is read.
  if (channels == 1 && dst_frame->num_channels_ == 2) {
    for (size_t i = dst_frame->samples_per_channel_; i-- > 0;) {
      dst[2 * i] = dst[i];
      dst[2 * i + 1] = dst[i];
    }
  }
}

}  // namespace voe
}  // namespace ovelo
}  // namespace vrtc

namespace OveloEngine {
namespace {

// Caps the rate at 48 kHz and rounds up to the next of 8, 16, 32 or 48 kHz. For example, 44100
// gives 48000, 22050 gives 32000 and 11025 gives 16000, while zero or negative rates give 8000.
int StandInProcessingRate(int rate_hz) {
  rate_hz = std::min(48000, rate_hz);
  if (rate_hz <= 8000) return 8000;
  if (rate_hz <= 16000) return 16000;
  if (rate_hz <= 32000) return 32000;
  return 48000;
}

class ProcessingModuleStandIn : public OveloAudioProcessModule {
 public:
  const char* GetVersion() override { return "1.1.3.1cd0e7816b"; }
  void SetProcessId(uint64_t source) override { source_ = source; }
  void SetProcessTransport(OveloAudioProcessTransport* transport) override {
    vrtc::ovelo::MutexLock lock(&transport_mutex_);
    transport_ = transport;
  }
  void SetProcessStateObserver(OveloAudioProcessStateObserver*) override {}
  int Initialize() override { return 0; }
  void ApplyConfig(const OveloAudioProcessingConfig*) override {}
  void EnableVolumeEvaluation(bool, const OveloVolumeEvaluationConfig*) override {}
  void EnableAIDenoise(bool, const int*) override {}
  // -1 marks these values as unknown, since this module keeps no processing state.
  int proc_sample_rate_hz() override { return -1; }
  int proc_split_sample_rate_hz() override { return -1; }
  int num_input_channels() override { return -1; }
  int num_proc_channels() override { return -1; }
  int num_output_channels() override { return -1; }
  int num_reverse_channels() override { return -1; }
  void set_output_will_be_muted(bool) override {}
  void SetRuntimeSetting(const OveloRuntimeSetting*) override {}
  bool PostRuntimeSetting(const OveloRuntimeSetting*) override { return false; }
  int ProcessCapture(const int16_t* audio, const OveloStreamFormat* format) override {
    vrtc::ovelo::AudioFrame frame;
    // The frame is mono at the rounded processing rate, so a 16 kHz input keeps its rate and is
    // only downmixed if it has more channels.
    frame.sample_rate_hz_ = StandInProcessingRate(format->sample_rate_hz);
    frame.num_channels_ = 1;
    vrtc::ovelo::voe::RemixAndResample(audio, static_cast<size_t>(format->samples_per_channel),
                                       static_cast<size_t>(format->channels),
                                       format->sample_rate_hz, &capture_resampler_, &frame);
    // Because the callback runs under the lock, a SetProcessTransport call waits for a callback in
    // progress to return before the pointer changes.
    vrtc::ovelo::MutexLock lock(&transport_mutex_);
    if (transport_) {
      // Reports 2 bytes per sample and 1 channel, matching the int16 mono frame, together with the
      // frame's length after resampling.
      transport_->OnProcessedCapture(source_, frame.data(),
                                     static_cast<int>(frame.samples_per_channel_), 2, 1,
                                     frame.sample_rate_hz_);
    }
    return 0;
  }
  int ProcessRender(const int16_t*, const OveloStreamFormat*) override { return 0; }
  void set_stream_analog_level(int) override {}
  int recommended_stream_analog_level() override { return -1; }
  int set_stream_delay_ms(int) override { return 0; }
  int stream_delay_ms() override { return -1; }
  void set_stream_key_pressed(bool) override {}
  const OveloAudioProcessingStats* GetStatistics() override { return nullptr; }
  const OveloAudioProcessingStats* GetStatistics(bool) override { return nullptr; }
  const vrtc::ovelo::AudioProcessing::Config* GetConfig() override { return nullptr; }
  int SamplesPer10Ms(int) override { return 0; }

 private:
  uint64_t source_ = 0;
  vrtc::ovelo::PushResampler<int16_t> capture_resampler_;
  vrtc::ovelo::Mutex transport_mutex_;
  OveloAudioProcessTransport* transport_ = nullptr;
};

}  // namespace

std::unique_ptr<OveloAudioProcessModule> CreateOveloAudioProcessModule() {
  return std::make_unique<ProcessingModuleStandIn>();
}

}  // namespace OveloEngine
