// TenMsBlockAdapter: joins and cuts device buffers of any length into the
// 10 ms blocks a vrtc::AudioDeviceBuffer works in, for back ends whose native
// buffer is not 10 ms long (e.g. 192 frames at 48 kHz).
//
//   buffer.SetPlayoutSampleRate(48000);   // rates and channels first:
//   buffer.SetPlayoutChannels(1);         // the adapter reads them once
//   vrtc::TenMsBlockAdapter adapter(&buffer);
//   adapter.GetPlayoutData(device_buffer, playout_delay_ms);   // playout thread
//   adapter.DeliverRecordedData(captured, record_delay_ms);   // recording thread
#ifndef MODULES_AUDIO_DEVICE_TEN_MS_BLOCK_ADAPTER_H_
#define MODULES_AUDIO_DEVICE_TEN_MS_BLOCK_ADAPTER_H_

#include <stddef.h>
#include <stdint.h>

#include "rtc_base/array_view.h"
#include "rtc_base/buffer.h"

namespace vrtc {

class AudioDeviceBuffer;

class TenMsBlockAdapter {
 public:
  // Reads the buffer's rates and channel counts once. Using a direction
  // whose rate has no whole frame per 10 ms (below 100 Hz) is fatal.
  explicit TenMsBlockAdapter(AudioDeviceBuffer* buffer);
  TenMsBlockAdapter(const TenMsBlockAdapter&) = delete;
  TenMsBlockAdapter& operator=(const TenMsBlockAdapter&) = delete;

  // Fills all of `destination`; silence when the transport falls short.
  void GetPlayoutData(rtc::ArrayView<int16_t> destination, int playout_delay_ms);
  // Consumes all of `samples`, delivering every whole 10 ms block.
  void DeliverRecordedData(rtc::ArrayView<const int16_t> samples, int record_delay_ms);

 private:
  AudioDeviceBuffer* const buffer_;
  const size_t playout_frames_per_10ms_;
  const size_t record_frames_per_10ms_;
  const size_t playout_channels_;
  const size_t record_channels_;
  rtc::BufferT<int16_t> playout_store_;
  rtc::BufferT<int16_t> record_store_;
  int playout_delay_ms_ = 0;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_DEVICE_TEN_MS_BLOCK_ADAPTER_H_
