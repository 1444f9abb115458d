// Timing records of a video frame: what the encoder and the send path stamp
// into an encoded image, and the per-frame record that the receive side
// reassembles from the video-timing header extension.
//
//   vrtc::TimingFrameInfo info;
//   info.capture_time_ms = 1000;
//   info.decode_finish_ms = 1080;
//   info.EndToEndDelay();                 // 80
//   RTC_LOG(LS_INFO) << info.ToString();  // "ts,1000,...,1080,...,0,0"
#ifndef API_VIDEO_VIDEO_TIMING_H_
#define API_VIDEO_VIDEO_TIMING_H_

#include <stdint.h>

#include <string>

namespace rtc {

// Clamps to 0..65535, as the 16-bit timing deltas on the wire need.
uint16_t SaturatedCastToUint16(int64_t value);

}  // namespace rtc

namespace vrtc {

// Flag bits of the timing records; 0xFF means "no timing information".
struct VideoTimingFlags {
  static constexpr uint8_t kNotTriggered = 0;
  static constexpr uint8_t kTriggeredByTimer = 1 << 0;
  static constexpr uint8_t kTriggeredBySize = 1 << 1;
  static constexpr uint8_t kInvalid = 0xFF;
};

// The per-frame timing record of the video-timing extension, in ms.
struct TimingFrameInfo {
  TimingFrameInfo();

  // decode_finish_ms - capture_time_ms, or -1 when the capture time is not
  // known (negative).
  int64_t EndToEndDelay() const;

  // Longer when `other` has no delay or this delay is greater.
  bool IsLongerThan(const TimingFrameInfo& other) const;
  bool IsOutlier() const;
  bool IsTimerTriggered() const;
  bool IsInvalid() const;

  // Orders by end-to-end delay for picking the longest frame of a period.
  bool operator<(const TimingFrameInfo& other) const;
  bool operator<=(const TimingFrameInfo& other) const;

  // Empty when invalid; otherwise the RTP timestamp, the twelve times and the
  // outlier and timer bits, comma-separated.
  std::string ToString() const;

  uint32_t rtp_timestamp = 0;
  int64_t capture_time_ms = -1;
  int64_t encode_start_ms = -1;
  int64_t encode_finish_ms = -1;
  int64_t packetization_finish_ms = -1;
  int64_t pacer_exit_ms = -1;
  int64_t network_timestamp_ms = -1;
  int64_t network2_timestamp_ms = -1;
  int64_t receive_start_ms = -1;
  int64_t receive_finish_ms = -1;
  int64_t decode_start_ms = -1;
  int64_t decode_finish_ms = -1;
  int64_t render_time_ms = -1;
  uint8_t flags = VideoTimingFlags::kInvalid;
};

}  // namespace vrtc

#endif  // API_VIDEO_VIDEO_TIMING_H_
