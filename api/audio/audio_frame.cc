/*
 * Holds AudioFrame's samples and metadata, with muting as the central rule. A muted frame's data()
 * returns one process-wide block of zeros instead of its own buffer, so silent frames skip sample
 * writes. mutable_data() is the only place a muted frame's own buffer is cleared before use.
 * UpdateFrame and CopyFrom check the sample total against kMaxDataSizeSamples and copy samples
 * only from an unmuted source.
 */
#include "api/audio/audio_frame.h"

#include <string.h>

#include "rtc_base/checks.h"
#include "rtc_base/time_utils.h"

namespace vrtc {

namespace {

// The read view of every muted frame: made once, thread-safely, never freed.
const int16_t* ZeroBlock() {
  // The () zero-fills every sample, and the function-local static is built once even when the
  // first calls come from several threads at once.
  static const int16_t* const kZeros = new int16_t[AudioFrame::kMaxDataSizeSamples]();
  return kZeros;
}

}  // namespace

// The sample buffer is deliberately left uninitialised: a muted frame never
// reads it, and 15 KB of zeroing per frame would cost on every hop.
AudioFrame::AudioFrame() { static_cast<void>(ZeroBlock()); }

void AudioFrame::Reset() {
  ResetWithoutMuting();
  // The buffer is not cleared; muting alone makes data() read zeros again.
  muted_ = true;
}

void AudioFrame::ResetWithoutMuting() {
  timestamp_ = 0;
  elapsed_time_ms_ = -1;
  ntp_time_ms_ = -1;
  samples_per_channel_ = 0;
  sample_rate_hz_ = 0;
  num_channels_ = 0;
  channel_layout_ = CHANNEL_LAYOUT_NONE;
  speech_type_ = kUndefined;
  vad_activity_ = kVadUnknown;
  profile_timestamp_ms_ = 0;
  packet_infos_ = RtpPacketInfos();
}

void AudioFrame::UpdateFrame(uint32_t timestamp, const int16_t* data,
                             size_t samples_per_channel, int sample_rate_hz,
                             SpeechType speech_type, VADActivity vad_activity,
                             size_t num_channels) {
  timestamp_ = timestamp;
  samples_per_channel_ = samples_per_channel;
  sample_rate_hz_ = sample_rate_hz;
  speech_type_ = speech_type;
  vad_activity_ = vad_activity;
  num_channels_ = num_channels;
  channel_layout_ = GuessChannelLayout(static_cast<int>(num_channels));

  const size_t length = samples_per_channel * num_channels;
  // Checked even when data is null, so an oversized size is fatal either way; 480 per channel
  // times 2 channels is 960, well within the limit.
  RTC_CHECK_LE(length, kMaxDataSizeSamples);
  if (data != nullptr) {
    memcpy(data_, data, sizeof(int16_t) * length);
    muted_ = false;
  } else {
    muted_ = true;
  }
}

void AudioFrame::CopyFrom(const AudioFrame& src) {
  if (this == &src) return;

  timestamp_ = src.timestamp_;
  elapsed_time_ms_ = src.elapsed_time_ms_;
  ntp_time_ms_ = src.ntp_time_ms_;
  packet_infos_ = src.packet_infos_;
  muted_ = src.muted();
  samples_per_channel_ = src.samples_per_channel_;
  sample_rate_hz_ = src.sample_rate_hz_;
  speech_type_ = src.speech_type_;
  vad_activity_ = src.vad_activity_;
  num_channels_ = src.num_channels_;
  channel_layout_ = src.channel_layout_;

  // From a muted source, data_ keeps its old samples, but muted_ is true, so data() reads zeros
  // and mutable_data() clears them first.
  const size_t length = samples_per_channel_ * num_channels_;
  RTC_CHECK_LE(length, kMaxDataSizeSamples);
  if (!src.muted()) {
    memcpy(data_, src.data(), sizeof(int16_t) * length);
  }
}

void AudioFrame::UpdateProfileTimeStamp() { profile_timestamp_ms_ = rtc::MonotonicMillis(); }

int64_t AudioFrame::ElapsedProfileTimeMs() const {
  if (profile_timestamp_ms_ == 0) return -1;
  return rtc::MonotonicMillis() - profile_timestamp_ms_;
}

const int16_t* AudioFrame::data() const { return muted_ ? ZeroBlock() : data_; }

int16_t* AudioFrame::mutable_data() {
  if (muted_) {
    // All 15360 bytes are cleared, not just the current length, so samples from before muting
    // never reappear.
    memset(data_, 0, kMaxDataSizeBytes);
    muted_ = false;
  }
  return data_;
}

}  // namespace vrtc
