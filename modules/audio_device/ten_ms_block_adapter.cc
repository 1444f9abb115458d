/*
 * Converts between device buffers of any length and the fixed 10 ms blocks of an
 * AudioDeviceBuffer, keeping leftover interleaved samples in one store per direction. Recorded
 * blocks carry the playout delay from the last successful GetPlayoutData call, the one value the
 * two directions share.
 */
#include "modules/audio_device/ten_ms_block_adapter.h"

#include <string.h>

#include "modules/audio_device/audio_device_buffer.h"
#include "rtc_base/checks.h"

namespace vrtc {

// Integer division drops fractions: 44100 Hz gives 441 frames per 10 ms, and any rate below 100 Hz
// gives 0.
TenMsBlockAdapter::TenMsBlockAdapter(AudioDeviceBuffer* buffer)
    : buffer_(buffer),
      playout_frames_per_10ms_(buffer->PlayoutSampleRate() * 10 / 1000),
      record_frames_per_10ms_(buffer->RecordingSampleRate() * 10 / 1000),
      playout_channels_(buffer->PlayoutChannels()),
      record_channels_(buffer->RecordingChannels()) {}

void TenMsBlockAdapter::GetPlayoutData(rtc::ArrayView<int16_t> destination,
                                       int playout_delay_ms) {
  // Without a whole block per 10 ms the store would never fill.
  RTC_CHECK_GT(playout_frames_per_10ms_ * playout_channels_, 0);
  buffer_->SetPlayoutDelay(playout_delay_ms);
  const size_t block_samples = playout_channels_ * playout_frames_per_10ms_;
  // At 48 kHz mono with 192-sample device buffers, the first call pulls one 480-sample block and
  // keeps 288. The second keeps 96, and the third pulls again and keeps 384.
  while (playout_store_.size() < destination.size()) {
    const int32_t frames = buffer_->RequestPlayoutData(playout_frames_per_10ms_);
    // A missing or short block silences the whole device buffer. The store keeps what it held, and
    // the saved playout delay is not updated.
    if (frames < 0 || static_cast<size_t>(frames) != playout_frames_per_10ms_) {
      memset(destination.data(), 0, destination.size() * sizeof(int16_t));
      return;
    }
    const size_t old_size = playout_store_.size();
    playout_store_.SetSize(old_size + block_samples);
    const int32_t written_frames = buffer_->CopyPlayoutData(playout_store_.data() + old_size);
    const size_t written_elements = playout_channels_ * static_cast<size_t>(written_frames);
    const size_t max_elements = block_samples;
    RTC_CHECK(written_elements <= max_elements);
    // The store grows by a full block before the copy, then shrinks to what the buffer actually
    // wrote.
    playout_store_.SetSize(old_size + written_elements);
  }
  memcpy(destination.data(), playout_store_.data(), destination.size() * sizeof(int16_t));
  const size_t rest = playout_store_.size() - destination.size();
  memmove(playout_store_.data(), playout_store_.data() + destination.size(),
          rest * sizeof(int16_t));
  playout_store_.SetSize(rest);
  playout_delay_ms_ = playout_delay_ms;
}

void TenMsBlockAdapter::DeliverRecordedData(rtc::ArrayView<const int16_t> samples,
                                            int record_delay_ms) {
  RTC_CHECK_GT(record_frames_per_10ms_ * record_channels_, 0);
  record_store_.AppendData(samples.data(), samples.size());
  const size_t block_samples = record_frames_per_10ms_ * record_channels_;
  size_t consumed = 0;
  while (record_store_.size() - consumed >= block_samples) {
    buffer_->SetRecordedFrame(record_store_.data() + consumed, record_frames_per_10ms_);
    buffer_->SetDelays(playout_delay_ms_, record_delay_ms);
    buffer_->DeliverRecordedData();
    consumed += block_samples;
  }
  // Leftover samples short of one block move to the front for the next call.
  if (consumed > 0) {
    const size_t rest = record_store_.size() - consumed;
    memmove(record_store_.data(), record_store_.data() + consumed, rest * sizeof(int16_t));
    record_store_.SetSize(rest);
  }
}

}  // namespace vrtc
