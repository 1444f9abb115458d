/*
 * Adapts the platform module's audio callbacks to the engine's OveloAudioTransport. It narrows
 * sizes and rates to int, turns a missing capture time into 0, and always answers 0 to the module.
 * One mutex covers both the transport pointer and every forwarded call. A call to SetCallback
 * therefore waits for any callback already in progress, and once it returns the old transport is
 * not called again.
 */
#include "engine/modules/audio_device/audio_transport_impl.h"

#include <string.h>

namespace OveloEngine {

void AudioTransportImpl::SetCallback(OveloAudioTransport* transport) {
  vrtc::ovelo::MutexLock lock(&callback_mutex_);
  transport_ = transport;
}

int32_t AudioTransportImpl::RecordedDataIsAvailable(
    const void* audio_samples, size_t samples_per_channel, size_t bytes_per_frame,
    size_t channels, uint32_t sample_rate_hz, uint32_t total_delay_ms, int32_t clock_drift,
    uint32_t current_mic_level, bool key_pressed, uint32_t& new_mic_level) {
  vrtc::ovelo::MutexLock lock(&callback_mutex_);
  if (transport_) {
    // The engine side starts from the incoming new_mic_level, not current_mic_level, and its
    // answer is written back. With no transport, new_mic_level is left unchanged.
    int mic_level = static_cast<int>(new_mic_level);
    transport_->RecordedDataIsAvailable(
        audio_samples, static_cast<int>(samples_per_channel), static_cast<int>(bytes_per_frame),
        static_cast<int>(channels), static_cast<int>(sample_rate_hz),
        static_cast<int>(total_delay_ms), clock_drift, static_cast<int>(current_mic_level),
        key_pressed, mic_level);
    new_mic_level = static_cast<uint32_t>(mic_level);
  }
  return 0;
}

int32_t AudioTransportImpl::RecordedDataIsAvailable(
    const void* audio_samples, size_t samples_per_channel, size_t bytes_per_frame,
    size_t channels, uint32_t sample_rate_hz, uint32_t total_delay_ms, int32_t clock_drift,
    uint32_t current_mic_level, bool key_pressed, uint32_t& new_mic_level,
    absl::optional<int64_t> estimated_capture_time_ns) {
  vrtc::ovelo::MutexLock lock(&callback_mutex_);
  if (transport_) {
    int mic_level = static_cast<int>(new_mic_level);
    // An absent capture time becomes 0, which the engine's interface treats as unknown.
    transport_->RecordedDataIsAvailable(
        audio_samples, static_cast<int>(samples_per_channel), static_cast<int>(bytes_per_frame),
        static_cast<int>(channels), static_cast<int>(sample_rate_hz),
        static_cast<int>(total_delay_ms), clock_drift, static_cast<int>(current_mic_level),
        key_pressed, mic_level, estimated_capture_time_ns.value_or(0));
    new_mic_level = static_cast<uint32_t>(mic_level);
  }
  return 0;
}

int32_t AudioTransportImpl::ShareDataIsAvailable(const void* audio_samples,
                                                 size_t samples_per_channel,
                                                 size_t bytes_per_frame, size_t channels,
                                                 uint32_t sample_rate_hz,
                                                 uint32_t total_delay_ms) {
  vrtc::ovelo::MutexLock lock(&callback_mutex_);
  if (transport_) {
    transport_->ShareDataIsAvailable(audio_samples, static_cast<int>(samples_per_channel),
                                     static_cast<int>(bytes_per_frame),
                                     static_cast<int>(channels),
                                     static_cast<int>(sample_rate_hz),
                                     static_cast<int>(total_delay_ms));
  }
  return 0;
}

int32_t AudioTransportImpl::NeedMorePlayData(size_t samples_per_channel, size_t bytes_per_frame,
                                             size_t channels, uint32_t sample_rate_hz,
                                             void* audio_samples, size_t& samples_out,
                                             int64_t* elapsed_time_ms, int64_t* ntp_time_ms) {
  // Silence is written before the lock is taken. With no transport, or a transport that fills only
  // part of the buffer, the rest plays as zeros. For example, 480 samples of 48 kHz stereo, with 4
  // bytes a frame, clear 1920 bytes.
  memset(audio_samples, 0, samples_per_channel * bytes_per_frame);
  // Counts samples over all channels: 480 × 2 = 960. A transport may lower the count through
  // `produced`.
  samples_out = samples_per_channel * channels;
  vrtc::ovelo::MutexLock lock(&callback_mutex_);
  if (transport_) {
    size_t produced = samples_out;
    // Both time pointers are read and written whenever a transport is set, so callers must pass
    // valid ones.
    int64_t elapsed = *elapsed_time_ms;
    int64_t ntp = *ntp_time_ms;
    transport_->NeedMorePlayData(static_cast<int>(samples_per_channel),
                                 static_cast<int>(bytes_per_frame), static_cast<int>(channels),
                                 static_cast<int>(sample_rate_hz), audio_samples, produced,
                                 &elapsed, &ntp);
    samples_out = produced;
    *elapsed_time_ms = elapsed;
    *ntp_time_ms = ntp;
  }
  return 0;
}

// Does nothing. The transport's PullRenderData is never reached from here.
void AudioTransportImpl::PullRenderData(int, int, size_t, size_t, void*, int64_t*, int64_t*) {}

}  // namespace OveloEngine
