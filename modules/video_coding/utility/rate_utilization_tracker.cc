/*
 * Keeps a time-ordered deque of points, each with a time, the target rate in force from that time,
 * and the bytes produced at it. A rate change or a frame at the time of the last point updates
 * that point; at a later time it appends a new one. Before any data arrives, a rate change only
 * sets current_rate_. Each update culls the deque by age, by count and of leading points without
 * data. The factor divides all produced bytes by the bytes allocated between consecutive points
 * plus a tail up to the query time.
 */
#include "modules/video_coding/utility/rate_utilization_tracker.h"

#include <algorithm>

#include "rtc_base/checks.h"

namespace vrtc {
namespace {

// Bytes allocated by `rate` over `duration`, rounded to nearest.
int64_t AllocatedBytes(DataRate rate, TimeDelta duration) {
  // Bytes = us * bps / 8,000,000; adding half the divisor rounds to nearest. For example, 80000
  // bps over 100 ms gives 1000 bytes.
  return (duration.us() * rate.bps() + 4000000) / 8000000;
}

}  // namespace

RateUtilizationTracker::RateUtilizationTracker(size_t max_num_encoded_data_points,
                                               TimeDelta max_duration)
    : max_data_points_(max_num_encoded_data_points),
      max_duration_(max_duration),
      current_rate_(DataRate::Zero()) {
  RTC_CHECK(max_duration > TimeDelta::Zero());
}

void RateUtilizationTracker::OnDataRateChanged(DataRate rate, Timestamp time) {
  current_rate_ = rate;
  // No point is added before the first data, since a leading point without data would be culled
  // anyway.
  if (data_points_.empty()) return;
  RateUsageUpdate& last_data_point = data_points_.back();
  RTC_CHECK(time >= last_data_point.time);
  // A rate change at the same time as the last point replaces that point's rate instead of adding
  // a zero-length interval.
  if (last_data_point.time == time) {
    last_data_point.target_rate = rate;
  } else {
    data_points_.push_back(RateUsageUpdate{time, rate, DataSize::Zero()});
  }
  CullOldData(time);
}

void RateUtilizationTracker::OnDataProduced(DataSize size, Timestamp time) {
  if (data_points_.empty()) {
    data_points_.push_back(RateUsageUpdate{time, current_rate_, size});
  } else {
    RateUsageUpdate& last_data_point = data_points_.back();
    RTC_CHECK(time >= last_data_point.time);
    if (last_data_point.time == time) {
      last_data_point.produced_data = DataSize::Bytes(last_data_point.produced_data.bytes() +
                                                      size.bytes());
    } else {
      data_points_.push_back(RateUsageUpdate{time, current_rate_, size});
    }
  }
  CullOldData(time);
}

absl::optional<double> RateUtilizationTracker::GetRateUtilizationFactor(Timestamp time) const {
  if (data_points_.empty()) return absl::nullopt;
  RTC_CHECK(time >= data_points_.back().time);

  int64_t allocated_bytes = 0;
  int64_t produced_bytes = 0;
  // What was allocated since the last frame counts only up to that frame's
  // size: an encoder is not blamed for the gap after a frame it delivered.
  int64_t last_data_size = 0;
  int64_t allocated_since_last_data = 0;
  // The allocation for each interval uses the previous point's rate over the gap up to this point.
  for (size_t i = 0; i < data_points_.size(); ++i) {
    const RateUsageUpdate& point = data_points_[i];
    produced_bytes += point.produced_data.bytes();
    int64_t allocated_since_previous = 0;
    if (i > 0) {
      const RateUsageUpdate& previous = data_points_[i - 1];
      allocated_since_previous = AllocatedBytes(previous.target_rate, point.time - previous.time);
      allocated_bytes += allocated_since_previous;
    }
    if (point.produced_data.bytes() > 0) {
      last_data_size = point.produced_data.bytes();
      allocated_since_last_data = 0;
    } else {
      // After a frame, the allocation counted against the gap grows only up to that frame's size,
      // then stops.
      allocated_since_last_data =
          std::min(last_data_size, allocated_since_last_data + allocated_since_previous);
    }
  }
  if (allocated_bytes == 0 && current_rate_.IsZero()) return absl::nullopt;

  const RateUsageUpdate& last = data_points_.back();
  // The tail is whichever is larger: the allocation from the last point to `time`, or the last
  // frame's size minus what its gap already used. At 80 kbps with 1000-byte frames at 0 and 100
  // ms, a query at 500 gives 2000 / (1000 + 4000), and a query at 100 gives 2000 / (1000 + 1000).
  allocated_bytes += std::max(AllocatedBytes(last.target_rate, time - last.time),
                              last_data_size - allocated_since_last_data);
  if (allocated_bytes <= 0) return absl::nullopt;
  return static_cast<double>(produced_bytes) / static_cast<double>(allocated_bytes);
}

void RateUtilizationTracker::CullOldData(Timestamp time) {
  // The cutoff is clamped to 0 while `time` is still inside the first window.
  const Timestamp cutoff =
      time.ms() > max_duration_.ms() ? time - max_duration_ : Timestamp::Micros(0);
  // Removes points older than the window, points beyond the count limit, and any leading point
  // without data. After every update, the deque is therefore empty or starts with a point that
  // holds data.
  while (!data_points_.empty() &&
         (data_points_.front().time < cutoff || data_points_.size() > max_data_points_ ||
          data_points_.front().produced_data.bytes() == 0)) {
    data_points_.pop_front();
  }
}

}  // namespace vrtc
