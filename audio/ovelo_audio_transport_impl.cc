/*
 * Connects the audio device to send streams and a playout mixer with no processing in between.
 * Each capture block is checked, converted by RemixAndResample to the send rate and channel count
 * last given to UpdateAudioSenders, and handed to every registered sender. Each playout block
 * comes from the WAV source while it plays, otherwise from the mixer, and Render fits mixed_frame_
 * to the device's channels and rate. lock_ guards the sender list and the send format; the playout
 * side uses mixed_frame_ and render_resampler_ without it. Until UpdateAudioSenders supplies
 * senders, captured blocks reach no sender.
 */
#include "audio/ovelo_audio_transport_impl.h"

#include <string.h>

#include <algorithm>
#include <utility>

#include "audio/remix_resample.h"
#include "audio/utility/audio_frame_operations.h"
#include "rtc_base/logging.h"
#include "rtc_base/vexo_event_monitor.h"

namespace vrtc {
namespace {

// Ticks the global frame monitor kept for `source`; a missing or disabled monitor is skipped, so
// callers need no check of their own.
void MarkOveloFrameArrived(VexoGlobalEventMonitor::FrameSource source) {
  rtc::VAVFrameMonitor* monitor = VexoGlobalEventMonitor::GetInstance()->GetFrameMonitor(source);
  if (monitor != nullptr && monitor->enabled()) monitor->OnFrame();
}

}  // namespace

OveloAudioTransportImpl::OveloAudioTransportImpl(AudioMixer* mixer)
    : OveloAudioTransportImpl(mixer, AudioTransportSettings::FromGlobalConfig()) {}

OveloAudioTransportImpl::OveloAudioTransportImpl(AudioMixer* mixer,
                                                 const AudioTransportSettings& settings)
    : settings_(settings),
      sent_stats_(AudioActivityStats::kSent, false, false),
      played_stats_(AudioActivityStats::kPlayed, false, false),
      mixer_(mixer),
      wav_source_(new WavFilePlayingSource()) {}

OveloAudioTransportImpl::~OveloAudioTransportImpl() = default;

int32_t OveloAudioTransportImpl::RecordedDataIsAvailable(
    const void* audio_data, size_t number_of_frames, size_t bytes_per_sample,
    size_t number_of_channels, uint32_t sample_rate, uint32_t /*audio_delay_milliseconds*/,
    int32_t /*clock_drift*/, uint32_t /*volume*/, bool /*key_pressed*/,
    uint32_t& new_mic_volume) {
  // Set first, so every return, rejected blocks included, leaves the device a defined volume of 0.
  new_mic_volume = 0;
  // Only 16-bit blocks that fit one AudioFrame pass; a bad block is logged and dropped, while the
  // device still gets 0.
  if (audio_data == nullptr || bytes_per_sample != sizeof(int16_t) || number_of_channels == 0 ||
      number_of_frames * number_of_channels > AudioFrame::kMaxDataSizeSamples) {
    RTC_LOG(LS_ERROR) << "RecordedDataIsAvailable: unusable block of " << number_of_frames
                      << " frames, " << number_of_channels << " channels";
    return 0;
  }
  MarkOveloFrameArrived(VexoGlobalEventMonitor::kAudioCapture);

  int send_sample_rate_hz = 0;
  size_t send_num_channels = 0;
  {
    // The send format is copied and the lock released, so the conversion runs unlocked and a
    // concurrent UpdateAudioSenders affects only the next block.
    std::lock_guard<std::mutex> lock(lock_);
    send_sample_rate_hz = send_sample_rate_hz_;
    send_num_channels = send_num_channels_;
  }
  std::unique_ptr<AudioFrame> frame(new AudioFrame());
  frame->sample_rate_hz_ = CaptureSampleRate(static_cast<int>(sample_rate), send_sample_rate_hz);
  // Channels are never raised above the device's: a mono microphone with a stereo send format
  // stays mono.
  frame->num_channels_ = std::min(number_of_channels, send_num_channels);
  voe::RemixAndResample(static_cast<const int16_t*>(audio_data), number_of_frames,
                        number_of_channels, static_cast<int>(sample_rate), &capture_resampler_,
                        frame.get());

  std::lock_guard<std::mutex> lock(lock_);
  if (settings_.check_audio_data)
    sent_stats_.Update(frame->samples_per_channel_, frame->num_channels_, frame->data());
  if (audio_senders_.empty()) return 0;
  // Every sender after the first gets its own copy, and the first takes the converted frame
  // itself, so n senders cost n-1 copies.
  for (auto it = audio_senders_.begin() + 1; it != audio_senders_.end(); ++it) {
    std::unique_ptr<AudioFrame> copy(new AudioFrame());
    copy->CopyFrom(*frame);
    (*it)->SendAudioData(std::move(copy));
  }
  audio_senders_.front()->SendAudioData(std::move(frame));
  return 0;
}

// Fits mixed_frame_ in place to the device's channels, then resamples it to `samplesPerSec`: 480
// samples per channel at 48000 Hz become 882 interleaved samples at 44100 Hz stereo.
size_t OveloAudioTransportImpl::Render(size_t nSamples, size_t nChannels, uint32_t samplesPerSec,
                                       int16_t* destination) {
  if (mixed_frame_.num_channels_ > nChannels) {
    AudioFrameOps::DownmixFrame(nChannels, &mixed_frame_);
  } else if (mixed_frame_.num_channels_ < nChannels) {
    AudioFrameOps::UpmixMono(nChannels, &mixed_frame_);
  }
  // Stays -1 when the channel counts still differ after remixing or the resampler cannot be set
  // up.
  int written = -1;
  if (mixed_frame_.num_channels_ == nChannels &&
      render_resampler_.InitializeIfNeeded(mixed_frame_.sample_rate_hz_,
                                           static_cast<int>(samplesPerSec), nChannels) == 0) {
    written = render_resampler_.Resample(mixed_frame_.data(),
                                         mixed_frame_.samples_per_channel_ * nChannels,
                                         destination, nSamples * nChannels);
  }
  if (written >= 0) return static_cast<size_t>(written);
  // Any failure fills the whole buffer with silence and reports it as written.
  memset(destination, 0, nSamples * nChannels * sizeof(int16_t));
  return nSamples * nChannels;
}

int32_t OveloAudioTransportImpl::NeedMorePlayData(size_t nSamples, size_t nBytesPerSample,
                                                  size_t nChannels, uint32_t samplesPerSec,
                                                  void* audioSamples, size_t& nSamplesOut,
                                                  int64_t* elapsed_time_ms,
                                                  int64_t* ntp_time_ms) {
  nSamplesOut = 0;
  if (audioSamples == nullptr || nBytesPerSample != sizeof(int16_t) || nChannels == 0 ||
      nSamples * nChannels > AudioFrame::kMaxDataSizeSamples) {
    return 0;
  }
  MarkOveloFrameArrived(VexoGlobalEventMonitor::kAudioPlayout);
  // A playing WAV file replaces the mixer output and is fetched at 48000 Hz for Render to convert;
  // the time outputs are not written in that case.
  if (wav_source_->playing()) {
    wav_source_->GetAudioFrameWithInfo(48000, &mixed_frame_);
  } else {
    if (mixer_) {
      mixer_->Mix(nChannels, &mixed_frame_);
    } else {
      // Without a mixer, a 10 ms frame with no sample data is posted in the device format, e.g.
      // 480 samples per channel at 48000 Hz.
      mixed_frame_.UpdateFrame(0, nullptr, samplesPerSec / 100, static_cast<int>(samplesPerSec),
                               AudioFrame::kNormalSpeech, AudioFrame::kVadUnknown, nChannels);
    }
    *elapsed_time_ms = mixed_frame_.elapsed_time_ms_;
    *ntp_time_ms = mixed_frame_.ntp_time_ms_;
  }
  int16_t* destination = static_cast<int16_t*>(audioSamples);
  nSamplesOut = Render(nSamples, nChannels, samplesPerSec, destination);
  // The per-channel count for the stats comes from the interleaved total, e.g. 960 / 2 = 480.
  if (settings_.check_audio_data) played_stats_.Update(nSamplesOut / nChannels, nChannels, destination);
  return 0;
}

void OveloAudioTransportImpl::PullRenderData(int bits_per_sample, int sample_rate,
                                             size_t number_of_channels, size_t number_of_frames,
                                             void* audio_data, int64_t* elapsed_time_ms,
                                             int64_t* ntp_time_ms) {
  // Returns without touching the time outputs on a bad block or when there is no mixer.
  if (audio_data == nullptr || bits_per_sample != 16 || number_of_channels == 0 ||
      number_of_frames * number_of_channels > AudioFrame::kMaxDataSizeSamples || !mixer_) {
    return;
  }
  mixer_->Mix(number_of_channels, &mixed_frame_);
  *elapsed_time_ms = mixed_frame_.elapsed_time_ms_;
  *ntp_time_ms = mixed_frame_.ntp_time_ms_;
  Render(number_of_frames, number_of_channels, static_cast<uint32_t>(sample_rate),
         static_cast<int16_t*>(audio_data));
}

int32_t OveloAudioTransportImpl::startPlayWavFile(const char* file_name,
                                                  std::function<void(int)> on_end) {
  // Both WAV calls fail with -1 when no mixer was given; a null file name is passed on as an empty
  // string.
  if (!mixer_) {
    RTC_LOG(LS_ERROR) << "startPlayWavFile" << "mixer_ is null";
    return -1;
  }
  wav_source_->startPlay(file_name != nullptr ? file_name : "", std::move(on_end));
  return 0;
}

int32_t OveloAudioTransportImpl::stopPlayWavFile() {
  if (!mixer_) {
    RTC_LOG(LS_ERROR) << "stopPlayWavFile" << "mixer_ is null";
    return -1;
  }
  wav_source_->stopPlay();
  return 0;
}

int OveloAudioTransportImpl::GetCaptureLevel() {
  std::lock_guard<std::mutex> lock(lock_);
  return capture_level_;
}

// Replaces the list and the format under one lock, so a capture block sees either the old set or
// the new one, never parts of both.
void OveloAudioTransportImpl::UpdateAudioSenders(std::vector<AudioSendStream*> senders,
                                                 int send_sample_rate_hz,
                                                 size_t send_num_channels) {
  std::lock_guard<std::mutex> lock(lock_);
  audio_senders_ = std::move(senders);
  send_sample_rate_hz_ = send_sample_rate_hz;
  send_num_channels_ = send_num_channels;
}

void OveloAudioTransportImpl::SetStereoChannelSwapping(bool enable) {
  std::lock_guard<std::mutex> lock(lock_);
  swap_stereo_channels_ = enable;
}

}  // namespace vrtc
