// Maps capture time stamps of a camera (or any source with its own clock)
// onto the system's monotonic clock.
//
// The offset between the two clocks is averaged over up to 100 frames, so
// jitter in the capture times is smoothed out; a jump of more than 300 ms
// restarts the averaging. Results never run ahead of the system time given
// with the frame and, unless that would happen, are at least 1 ms apart.
//
//   rtc::TimestampAligner aligner;  // one per capture thread
//   int64_t frame_us =
//       aligner.TranslateTimestamp(capture_ns / 1000, rtc::MonotonicMicros());
#ifndef RTC_BASE_TIMESTAMP_ALIGNER_H_
#define RTC_BASE_TIMESTAMP_ALIGNER_H_

#include <stdint.h>

#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(rtc) {

class TimestampAligner {
 public:
  TimestampAligner();
  ~TimestampAligner();
  TimestampAligner(const TimestampAligner&) = delete;
  TimestampAligner& operator=(const TimestampAligner&) = delete;

  // The capture time moved onto the system clock, in µs.
  int64_t TranslateTimestamp(int64_t capture_time_us, int64_t system_time_us);

  // The capture time moved by the offset of the last translation, in µs,
  // for a second time stamp of the same frame; changes nothing.
  int64_t TranslateTimestamp(int64_t capture_time_us) const;

  // Folds one frame into the averaged offset (system minus capture time) and
  // returns the new offset, in µs.
  int64_t UpdateOffset(int64_t capture_time_us, int64_t system_time_us);

 private:
  int frames_seen_;
  int64_t offset_us_;
  // Subtracted from the filtered time so results do not run ahead of the
  // system clock after the offset grew.
  int64_t clip_bias_us_;
  int64_t prev_translated_time_us_;
  // The last result minus its capture time.
  int64_t prev_time_offset_us_;
};

}  // namespace rtc

#endif  // RTC_BASE_TIMESTAMP_ALIGNER_H_
