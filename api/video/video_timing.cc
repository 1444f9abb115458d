/*
 * Computes and formats the per-frame timing record. It derives the end-to-end delay from capture
 * to decode finish, orders records by that delay, tests flags so that the all-ones value counts as
 * no record, and dumps the record comma-separated.
 */
#include "api/video/video_timing.h"

#include "rtc_base/strings/string_builder.h"

namespace rtc {

uint16_t SaturatedCastToUint16(int64_t value) {
  // Clamps at both ends, e.g. -5 gives 0 and 70000 gives 65535.
  if (value < 0) return 0;
  if (value > 0xFFFF) return 0xFFFF;
  return static_cast<uint16_t>(value);
}

}  // namespace rtc

namespace vrtc {

TimingFrameInfo::TimingFrameInfo() = default;

int64_t TimingFrameInfo::EndToEndDelay() const {
  return capture_time_ms >= 0 ? decode_finish_ms - capture_time_ms : -1;
}

bool TimingFrameInfo::IsLongerThan(const TimingFrameInfo& other) const {
  const int64_t other_delay = other.EndToEndDelay();
  // A record with no delay loses to every record, even to another without a delay; with delays 80
  // and 50, the first is longer.
  return other_delay == -1 || EndToEndDelay() > other_delay;
}

bool TimingFrameInfo::operator<(const TimingFrameInfo& other) const {
  // a < b exactly when b is longer than a, so sorting puts the longest delay last.
  return other.IsLongerThan(*this);
}

bool TimingFrameInfo::operator<=(const TimingFrameInfo& other) const {
  return !IsLongerThan(other);
}

bool TimingFrameInfo::IsOutlier() const {
  // kInvalid has every bit set, so without the IsInvalid test an invalid record would read as both
  // outlier and timer-triggered.
  return !IsInvalid() && (flags & VideoTimingFlags::kTriggeredBySize);
}

bool TimingFrameInfo::IsTimerTriggered() const {
  return !IsInvalid() && (flags & VideoTimingFlags::kTriggeredByTimer);
}

bool TimingFrameInfo::IsInvalid() const { return flags == VideoTimingFlags::kInvalid; }

std::string TimingFrameInfo::ToString() const {
  if (IsInvalid()) return "";
  rtc::StringBuilder sb;
  sb << rtp_timestamp;
  const int64_t times[] = {capture_time_ms,       encode_start_ms,    encode_finish_ms,
                           packetization_finish_ms, pacer_exit_ms,     network_timestamp_ms,
                           network2_timestamp_ms, receive_start_ms,   receive_finish_ms,
                           decode_start_ms,       decode_finish_ms,   render_time_ms};
  for (int64_t t : times) sb << "," << t;
  sb << "," << (IsOutlier() ? 1 : 0) << "," << (IsTimerTriggered() ? 1 : 0);
  return sb.Release();
}

}  // namespace vrtc
