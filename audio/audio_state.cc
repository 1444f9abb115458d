/*
 * Keeps one device module, mixer and processing module in step with the streams that use them.
 * Receiving streams go to the mixer and start device playout. Sending streams start device
 * recording and, through UpdateAudioTransportWithSendingStreams, set the sender list and the
 * largest send format on the selected transport. SetPlayout and SetRecording gate the device
 * starts that the Add methods attempt, and stop the device when switched off. use_ovelo_transport_
 * picks which of the two transports is handed out and updated.
 */
#include "audio/audio_state.h"

#include <algorithm>
#include <utility>

#include "rtc_base/logging.h"

namespace vrtc {
namespace internal {

AudioState::AudioState(const AudioState::Config& config)
    : AudioState(config, AudioTransportSettings::FromGlobalConfig(),
                 rtc::MonotonicClock::System()) {}

AudioState::AudioState(const AudioState::Config& config, const AudioTransportSettings& settings,
                       const rtc::MonotonicClock* clock)
    : config_(config),
      audio_transport_(config_.audio_mixer.get(), config_.audio_processing.get(), settings, clock),
      ovelo_audio_transport_(config_.audio_mixer.get(), settings) {
  // Caps the load factor at one, so the set rehashes once it holds more streams than buckets.
  receiving_streams_.max_load_factor(1.0f);
}

AudioState::~AudioState() = default;

AudioProcessing* AudioState::audio_processing() { return config_.audio_processing.get(); }

AudioTransport* AudioState::audio_transport() {
  if (use_ovelo_transport_) return &ovelo_audio_transport_;
  return &audio_transport_;
}

void AudioState::set_disable_audio_processing(bool disable) {
  if (use_ovelo_transport_) return;
  audio_transport_.set_disable_audio_processing(disable);
}

bool AudioState::typing_noise_detected() {
  // Only the built-in transport is asked, so this is false while the other one is selected.
  if (use_ovelo_transport_) return false;
  return audio_transport_.typing_noise_detected();
}

void AudioState::AddReceivingStream(AudioMixer::Source* stream) {
  receiving_streams_.insert(stream);
  if (config_.audio_mixer) config_.audio_mixer->AddSource(stream);
  AudioDeviceModule* adm = config_.audio_device_module.get();
  if (adm != nullptr && !adm->Playing()) {
    // Init runs even while playout is off, so a later SetPlayout(true) only has to start. A
    // nonzero result leaves the device stopped, and a device already playing is left alone.
    if (adm->InitPlayout() == 0 && playout_enabled_) adm->StartPlayout();
  }
}

void AudioState::RemoveReceivingStream(AudioMixer::Source* stream) {
  receiving_streams_.erase(stream);
  if (config_.audio_mixer) config_.audio_mixer->RemoveSource(stream);
  // Playout stops only when the last receiving stream goes, whatever the playout switch says.
  if (receiving_streams_.empty() && config_.audio_device_module)
    config_.audio_device_module->StopPlayout();
}

void AudioState::AddSendingStream(AudioSendStream* stream, int sample_rate_hz,
                                  size_t num_channels) {
  StreamProperties& properties = sending_streams_[stream];
  properties.sample_rate_hz = sample_rate_hz;
  properties.num_channels = num_channels;
  UpdateAudioTransportWithSendingStreams();
  AudioDeviceModule* adm = config_.audio_device_module.get();
  if (adm != nullptr && !adm->Recording()) {
    // As for playout: init even when recording is off, and start only on success with recording
    // enabled.
    if (adm->InitRecording() == 0 && recording_enabled_) adm->StartRecording();
  }
}

void AudioState::RemoveSendingStream(AudioSendStream* stream) {
  sending_streams_.erase(stream);
  UpdateAudioTransportWithSendingStreams();
  if (sending_streams_.empty()) {
    if (config_.audio_device_module) config_.audio_device_module->StopRecording();
  } else {
    // Logged only while senders remain; the last removal stops recording without this line.
    RTC_LOG(LS_INFO) << "RemoveSendingStream sending_streams_.size: " << sending_streams_.size();
  }
}

void AudioState::SetPlayout(bool enabled) {
  RTC_LOG(LS_INFO) << "SetPlayout(" << enabled << ")";
  // The log comes first, so a repeated call is still logged before returning.
  if (playout_enabled_ == enabled) return;
  playout_enabled_ = enabled;
  AudioDeviceModule* adm = config_.audio_device_module.get();
  if (enabled) {
    null_audio_poller_.reset();
    // The poller goes first, and the device restarts only if some stream is receiving.
    if (!receiving_streams_.empty() && adm != nullptr) adm->StartPlayout();
  } else {
    if (adm != nullptr) adm->StopPlayout();
    // Keeps the receive streams drained while the speaker is off.
    null_audio_poller_.reset(new NullAudioPoller(&audio_transport_));
  }
}

void AudioState::SetRecording(bool enabled) {
  RTC_LOG(LS_INFO) << "SetRecording(" << enabled << ")";
  if (recording_enabled_ == enabled) return;
  recording_enabled_ = enabled;
  AudioDeviceModule* adm = config_.audio_device_module.get();
  if (adm == nullptr) return;
  if (enabled) {
    if (!sending_streams_.empty()) adm->StartRecording();
  } else {
    adm->StopRecording();
  }
}

void AudioState::SetStereoChannelSwapping(bool enable) {
  if (use_ovelo_transport_) {
    ovelo_audio_transport_.SetStereoChannelSwapping(enable);
  } else {
    audio_transport_.SetStereoChannelSwapping(enable);
  }
}

// Always reads the built-in transport, so senders added while the other one is selected are not
// listed.
std::vector<AudioSendStream*> AudioState::GetAudioSenders() {
  return audio_transport_.audio_senders();
}

void AudioState::UpdateAudioTransportWithSendingStreams() {
  std::vector<AudioSendStream*> senders;
  // An empty sender list yields 8000 Hz mono. Streams at 16000/1 and 48000/2 give 48000 stereo;
  // removing the 48000 one falls back to 16000 mono.
  int max_sample_rate_hz = 8000;
  size_t max_num_channels = 1;
  for (const auto& entry : sending_streams_) {
    senders.push_back(entry.first);
    max_sample_rate_hz = std::max(max_sample_rate_hz, entry.second.sample_rate_hz);
    max_num_channels = std::max(max_num_channels, entry.second.num_channels);
  }
  if (use_ovelo_transport_) {
    ovelo_audio_transport_.UpdateAudioSenders(std::move(senders), max_sample_rate_hz,
                                              max_num_channels);
  } else {
    audio_transport_.UpdateAudioSenders(std::move(senders), max_sample_rate_hz, max_num_channels);
  }
}

}  // namespace internal
}  // namespace vrtc
