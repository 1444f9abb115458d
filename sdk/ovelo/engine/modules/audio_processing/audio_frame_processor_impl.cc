/*
 * Runs each processed capture frame through three steps on the asynchronous stage: a speech
 * denoiser made on first need, then volume measurement, then the sink. The switches struct is
 * owned elsewhere and read fresh on every frame, so the enable flags and the volume interval can
 * change between frames. Volume evaluation gathers an RMS level and a count of voice frames over
 * several frames. Once per interval it reports one volume and one voice flag to the observer. The
 * sink and the observer each have their own lock, so either can be replaced from another thread
 * while frames flow.
 */
#include "engine/modules/audio_processing/audio_frame_processor_impl.h"

#include <algorithm>
#include <array>
#include <utility>

#include "api/audio/audio_util.h"
#include "engine/modules/audio_processing/ovelo_speech_denoiser_dpcrn_impl.h"
#include "rtc_base/checks.h"

namespace OveloEngine {
namespace {

// The largest block the level meter is given: kMaxDataSizeBytes of 16-bit
// samples in the pipeline's frame record.
constexpr size_t kMaxVolumeEvaluationSamples = 15360;

}  // namespace

AudioFrameProcessorImpl::AudioFrameProcessorImpl(ProcessingSwitches* switches,
                                                 OveloAudioProcessStateObserver* observer)
    : switches_(switches), observer_(observer), rms_level_(vrtc::RmsLevel::QuietAverage::kInaudible) {}

AudioFrameProcessorImpl::~AudioFrameProcessorImpl() = default;

void AudioFrameProcessorImpl::SetSink(OnAudioFrameCallback sink) {
  std::lock_guard<std::mutex> lock(sink_mutex_);
  sink_ = std::move(sink);
}

void AudioFrameProcessorImpl::SetProcessStateObserver(OveloAudioProcessStateObserver* observer) {
  std::lock_guard<std::mutex> lock(observer_mutex_);
  observer_ = observer;
}

void AudioFrameProcessorImpl::Process(std::unique_ptr<vrtc::ovelo::AudioFrame> frame) {
  if (switches_->ai_denoise_enabled.load()) {
    // The denoiser is made lazily, on the first enabled frame, and only when the mode is 0; any
    // other mode leaves frames untouched. Once made, it runs on every enabled frame whatever the
    // mode becomes, and has_denoiser_ lets other threads see that it exists.
    if (!denoiser_ && switches_->ai_denoise_mode.load() == 0) {
      auto denoiser = std::make_unique<OveloSpeechDenoiserDpcrnImpl>();
      denoiser->Init();
      denoiser->Enable(true);
      denoiser_ = std::move(denoiser);
      has_denoiser_ = true;
    }
    if (denoiser_) denoiser_->Process(frame.get());
  }

  if (switches_->volume_evaluation_enabled.load()) {
    int interval_ms;
    bool report_voice;
    {
      // The lock is held only to copy two fields, so the measurement itself never blocks writers
      // of the settings.
      std::lock_guard<std::mutex> lock(switches_->settings_mutex);
      interval_ms = switches_->volume_evaluation.interval_ms;
      report_voice = switches_->volume_evaluation.report_voice_activity;
    }
    EvaluateVolume(*frame, interval_ms, report_voice);
  }

  // Holding sink_mutex_ across the call stops SetSink from swapping or destroying the callback
  // mid-delivery, so once SetSink returns no further frame reaches the old sink.
  std::lock_guard<std::mutex> lock(sink_mutex_);
  if (sink_) sink_(std::move(frame));
}

int AudioFrameProcessorImpl::LargestChannelAttenuationDb(const vrtc::ovelo::AudioFrame& frame) {
  const size_t n = frame.samples_per_channel_;
  const size_t channels = frame.num_channels_;
  const int16_t* samples = frame.data();
  // Mono frames are measured in place, without a copy.
  if (channels == 1) return vrtc::AudioLevelDbov(samples, n);
  std::array<int16_t, kMaxVoiceCheckSamplesPerChannel> channel;
  int largest = 0;
  // Each channel is deinterleaved into the stack buffer and measured alone, and the largest
  // attenuation wins: channels at 10 and 40 dB below full scale give 40.
  for (size_t c = 0; c < channels; ++c) {
    // The caller keeps n at most kMaxVoiceCheckSamplesPerChannel, which keeps this copy inside the
    // buffer.
    for (size_t i = 0; i < n; ++i) channel[i] = samples[i * channels + c];
    largest = std::max(largest, vrtc::AudioLevelDbov(channel.data(), n));
  }
  return largest;
}

void AudioFrameProcessorImpl::EvaluateVolume(const vrtc::ovelo::AudioFrame& frame, int interval_ms,
                                             bool report_voice) {
  const size_t length = frame.samples_per_channel_ * frame.num_channels_;
  // Aborts the process rather than measuring a block larger than the meter's limit; e.g. 2
  // channels of 480 samples give a length of 960.
  RTC_CHECK_LE(length, kMaxVolumeEvaluationSamples) << "length <= vrtc::AudioFrame::kMaxDataSizeBytes";
  rms_level_.Analyze(frame.data(), length);

  if (report_voice && frame.samples_per_channel_ > 0 &&
      frame.samples_per_channel_ <= kMaxVoiceCheckSamplesPerChannel) {
    // The largest attenuation over the channels must lie in the voice band.
    const int attenuation_db = LargestChannelAttenuationDb(frame);
    if (attenuation_db >= kMinVoiceAttenuationDb && attenuation_db <= kMaxVoiceAttenuationDb) {
      ++voice_frame_count_;
    }
  }

  ++frame_count_;
  // A 200 ms interval gives a report every 20 frames. frame_count_ is reset on each report, so the
  // modulus fires when the count reaches the period.
  const int frames_per_report = interval_ms / 10;
  // Below 10 ms (and for a negative interval) nothing is reported.
  if (frames_per_report <= 0 || frame_count_ % frames_per_report != 0) return;

  // Voice needs voice frames in at least half of the interval's frames: at 200 ms that is 10 of
  // 20.
  const bool voice = voice_frame_count_ >= interval_ms / 20;
  frame_count_ = 0;
  voice_frame_count_ = 0;
  const int level = rms_level_.Average();  // resets the meter
  // Maps the meter's 0..127 level (0 loudest) to 0..100 with rounding: level 0 gives 100, 127
  // gives 0, and 30 gives (97 / 127 * 100 + 0.5) = 76.
  const int volume = static_cast<int>((127 - level) / 127.0 * 100 + 0.5);
  std::lock_guard<std::mutex> lock(observer_mutex_);
  // Calling under observer_mutex_ makes SetProcessStateObserver wait out an ongoing report, so a
  // removed observer is never called after that call returns.
  if (observer_) observer_->OnAudioVolumeIndication(source_id_, 0, voice, volume);
}

}  // namespace OveloEngine
