/*
 * Stores a frame's samples in a fixed inline buffer guarded by a muted flag. While muted, data()
 * returns a shared block of zeros and leaves the buffer stale, and mutable_data() clears the
 * buffer before unmuting. UpdateFrame rewrites all metadata and then either copies samples in or
 * mutes.
 */
#include "api/audio/audio_frame.h"

#include <string.h>

#include "rtc_base/checks.h"

namespace vrtc {
namespace ovelo {
namespace {

const int16_t* ZeroBuffer() {
  // Allocated once on first call and never freed. The trailing () value-initializes all
  // kMaxDataSizeSamples entries to zero, so any frame length read through data() stays inside the
  // block.
  static const int16_t* const zeros = new int16_t[AudioFrame::kMaxDataSizeSamples]();
  return zeros;
}

}  // namespace

void AudioFrame::Reset() {
  ResetWithoutMuting();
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
  absolute_capture_timestamp_ms_ = absl::nullopt;
}

void AudioFrame::UpdateFrame(uint32_t timestamp, const int16_t* data, size_t samples_per_channel,
                             int sample_rate_hz, SpeechType speech_type,
                             VADActivity vad_activity, size_t num_channels) {
  timestamp_ = timestamp;
  samples_per_channel_ = samples_per_channel;
  sample_rate_hz_ = sample_rate_hz;
  speech_type_ = speech_type;
  vad_activity_ = vad_activity;
  num_channels_ = num_channels;
  channel_layout_ = GuessChannelLayout(static_cast<int>(num_channels));
  const size_t length = samples_per_channel * num_channels;
  // Checked before memcpy so the copy never runs past data_; for example, 480 samples × 17
  // channels = 8160 > 7680 aborts.
  RTC_CHECK_LE(length, kMaxDataSizeSamples);
  if (data != nullptr) {
    memcpy(data_, data, sizeof(int16_t) * length);
    muted_ = false;
  } else {
    muted_ = true;
  }
}

const int16_t* AudioFrame::data() const { return muted_ ? ZeroBuffer() : data_; }

int16_t* AudioFrame::mutable_data() {
  if (muted_) {
    // sizeof(data_) covers all 7680 samples, not just the current length, so samples from before
    // muting never reappear.
    memset(data_, 0, sizeof(data_));
    muted_ = false;
  }
  return data_;
}

}  // namespace ovelo
}  // namespace vrtc
