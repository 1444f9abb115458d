/*
 * Averages the offset between a capture clock and the system clock over up to kWindowSize frames,
 * restarting on jumps. TranslateTimestamp adds that offset, then clips the result so it stays at
 * or below the given system time and otherwise at least 1 ms past the previous result. The clipped
 * excess stays subtracted from later results until a reset.
 */
#include "rtc_base/timestamp_aligner.h"

#include <limits>

#include "rtc_base/logging.h"

namespace NORVANE_NAMESPACE(rtc) {
namespace {

// Larger offset changes are clock jumps, not jitter: start averaging anew.
constexpr int64_t kResetThresholdUs = 300000;
constexpr int kWindowSize = 100;
// Keeps consecutive results strictly apart, as consumers expect.
constexpr int64_t kMinFrameIntervalUs = 1000;

}  // namespace

TimestampAligner::TimestampAligner()
    : frames_seen_(0),
      offset_us_(0),
      clip_bias_us_(0),
      prev_translated_time_us_(std::numeric_limits<int64_t>::min()),
      prev_time_offset_us_(0) {}

TimestampAligner::~TimestampAligner() = default;

int64_t TimestampAligner::UpdateOffset(int64_t capture_time_us, int64_t system_time_us) {
  const int64_t diff_us = system_time_us - capture_time_us;
  const int64_t error_us = diff_us - offset_us_;
  if (error_us >= -kResetThresholdUs && error_us <= kResetThresholdUs) {
    // The divisor grows by one per frame up to kWindowSize, so once the window is full a frame
    // moves the offset by at most 1/100 of its error.
    if (frames_seen_ < kWindowSize) ++frames_seen_;
  } else {
    RTC_LOG(LS_INFO) << "Resetting timestamp translation after averaging " << frames_seen_
                     << " frames. Old offset: " << offset_us_ << ", new offset: " << diff_us;
    clip_bias_us_ = 0;
    // On the first frame frames_seen_ ends at 1 on either branch, so the offset becomes diff_us.
    frames_seen_ = 1;
  }
  // Example: offset 1000000 after one frame and a next error of 300000 make frames_seen_ 2 and the
  // offset 1150000.
  offset_us_ += error_us / frames_seen_;
  return offset_us_;
}

int64_t TimestampAligner::TranslateTimestamp(int64_t capture_time_us, int64_t system_time_us) {
  const int64_t filtered_time_us = capture_time_us + UpdateOffset(capture_time_us, system_time_us);
  int64_t time_us = filtered_time_us - clip_bias_us_;
  if (time_us > system_time_us) {
    // The overshoot is remembered, so later frames are pulled back by it as well.
    clip_bias_us_ = filtered_time_us - system_time_us;
    time_us = system_time_us;
  } else if (time_us < prev_translated_time_us_ + kMinFrameIntervalUs) {
    time_us = prev_translated_time_us_ + kMinFrameIntervalUs;
    if (time_us > system_time_us) {
      RTC_LOG(LS_WARNING) << "too short translated timestamp interval: "
                          << "system time (us) = " << system_time_us
                          << ", interval (us) = " << system_time_us - prev_translated_time_us_;
      time_us = system_time_us;
    }
  }
  prev_translated_time_us_ = time_us;
  prev_time_offset_us_ = time_us - capture_time_us;
  return time_us;
}

int64_t TimestampAligner::TranslateTimestamp(int64_t capture_time_us) const {
  return capture_time_us + prev_time_offset_us_;
}

}  // namespace rtc
