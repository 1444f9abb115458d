/*
 * Turns a stream of packets into per-group deltas for delay-based estimation. Packets are grouped
 * by send timestamp, and with burst grouping a packet that arrives sooner after the group than it
 * was sent also joins it. A packet that opens a new group closes the current one, which is then
 * compared with prev_group_ to give timestamp, arrival-time and size deltas. Only ComputeDeltas
 * changes the two groups; the other methods read them. A jump between arrival and system clocks,
 * or repeated negative arrival deltas, calls Reset, which clears both groups so that deltas resume
 * only after two new groups.
 */
#include "modules/remote_bitrate_estimator/inter_arrival.h"

#include "rtc_base/logging.h"

namespace vrtc {
namespace {

// Burst packets must arrive within 5 ms of the group's last packet.
constexpr int64_t kBurstDeltaThresholdMs = 5;
// A burst cannot extend a group past 100 ms from its first arrival.
constexpr int64_t kMaxBurstDurationMs = 100;

}  // namespace

// a is newer if it lies less than half the 32-bit range ahead of b, with the exact half-way case
// decided by raw value. For example, a = 5 and b = 0xFFFFFFF0 gives diff 21, so a is newer.
bool IsNewerTimestamp(uint32_t a, uint32_t b) {
  const uint32_t diff = a - b;
  if (diff == 0x80000000u) return a > b;
  return diff != 0 && diff < 0x80000000u;
}

InterArrival::InterArrival(uint32_t timestamp_group_length_ticks, double timestamp_to_ms_coeff,
                           bool enable_burst_grouping)
    : group_length_ticks_(timestamp_group_length_ticks),
      timestamp_to_ms_coeff_(timestamp_to_ms_coeff),
      burst_grouping_(enable_burst_grouping) {}

bool InterArrival::ComputeDeltas(uint32_t timestamp, int64_t arrival_time_ms,
                                 int64_t system_time_ms, size_t packet_size,
                                 uint32_t* timestamp_delta, int64_t* arrival_time_delta_ms,
                                 int* packet_size_delta) {
  bool calculated_deltas = false;
  // The first packet only opens a group and yields no deltas.
  if (current_group_.IsFirstPacket()) {
    current_group_.timestamp = timestamp;
    current_group_.first_timestamp = timestamp;
    current_group_.first_arrival_ms = arrival_time_ms;
  } else if (!PacketInOrder(timestamp)) {
    // A timestamp older than the group's first is dropped and does not count toward its size.
    return false;
  } else if (NewTimestampGroup(arrival_time_ms, timestamp)) {
    // The packet starts a new group: the current one is complete.
    if (prev_group_.complete_time_ms >= 0) {
      *timestamp_delta = current_group_.timestamp - prev_group_.timestamp;
      *arrival_time_delta_ms = current_group_.complete_time_ms - prev_group_.complete_time_ms;
      const int64_t system_time_delta_ms =
          current_group_.last_system_time_ms - prev_group_.last_system_time_ms;
      // Arrival times that advanced much more than system time mean the arrival clock jumped, so
      // both groups are discarded.
      if (*arrival_time_delta_ms - system_time_delta_ms >= kArrivalTimeOffsetThresholdMs) {
        RTC_LOG(LS_WARNING) << "The arrival time clock offset has changed (diff = "
                            << *arrival_time_delta_ms - system_time_delta_ms
                            << " ms), resetting.";
        Reset();
        return false;
      }
      // The completed group finished earlier than its predecessor. The packet is ignored, and
      // after kReorderedResetThreshold such groups in a row, everything is reset.
      if (*arrival_time_delta_ms < 0) {
        // The group arrived before its predecessor: something between the
        // socket and here reorders packets.
        ++num_consecutive_reordered_packets_;
        if (num_consecutive_reordered_packets_ >= kReorderedResetThreshold) {
          RTC_LOG(LS_WARNING) << "Packets are being reordered on the path from the socket to the "
                                 "bandwidth estimator. Ignoring this packet for bandwidth "
                                 "estimation, resetting.";
          Reset();
        }
        return false;
      }
      // Any group with an in-order arrival delta clears the reorder count.
      num_consecutive_reordered_packets_ = 0;
      *packet_size_delta = static_cast<int>(current_group_.size) - static_cast<int>(prev_group_.size);
      calculated_deltas = true;
    }
    // The completed group is shifted back, and this packet opens the new current group with size
    // zero, so the addition below counts it.
    prev_group_ = current_group_;
    current_group_.first_timestamp = timestamp;
    current_group_.timestamp = timestamp;
    current_group_.first_arrival_ms = arrival_time_ms;
    current_group_.size = 0;
  } else {
    // Within a group, tracks the newest timestamp using wrap-aware comparison.
    if (IsNewerTimestamp(timestamp, current_group_.timestamp)) current_group_.timestamp = timestamp;
  }
  // Every accepted packet adds its size and moves the group's completion and system times to its
  // own.
  current_group_.size += packet_size;
  current_group_.complete_time_ms = arrival_time_ms;
  current_group_.last_system_time_ms = system_time_ms;
  return calculated_deltas;
}

bool InterArrival::PacketInOrder(uint32_t timestamp) const {
  if (current_group_.IsFirstPacket()) return true;
  const uint32_t timestamp_diff = timestamp - current_group_.first_timestamp;
  // In order when no more than half the range behind the group's first timestamp.
  return timestamp_diff < 0x80000000u;
}

bool InterArrival::NewTimestampGroup(int64_t arrival_time_ms, uint32_t timestamp) const {
  if (current_group_.IsFirstPacket()) return false;
  if (BelongsToBurst(arrival_time_ms, timestamp)) return false;
  const uint32_t timestamp_diff = timestamp - current_group_.first_timestamp;
  // More than group_length_ticks_ after the group's first timestamp opens a new group. With 450
  // ticks, 450 stays and 451 starts a new group.
  return timestamp_diff > group_length_ticks_;
}

bool InterArrival::BelongsToBurst(int64_t arrival_time_ms, uint32_t timestamp) const {
  if (!burst_grouping_) return false;
  const int64_t arrival_time_delta_ms = arrival_time_ms - current_group_.complete_time_ms;
  const uint32_t timestamp_diff = timestamp - current_group_.timestamp;
  // Ticks converted and rounded to ms: 2970 ticks at 1/90 gives 33 ms.
  const int64_t ts_delta_ms = static_cast<int64_t>(timestamp_to_ms_coeff_ * timestamp_diff + 0.5);
  // The same send time, after rounding to ms, always joins the group.
  if (ts_delta_ms == 0) return true;
  // Sent apart but arriving closer together than sent: queued behind each
  // other on the path, so one group.
  const int64_t propagation_delta_ms = arrival_time_delta_ms - ts_delta_ms;
  // Joins only if the packet arrives sooner after the group than it was sent after it, within 5 ms
  // of the last arrival, and within 100 ms of the group's first arrival.
  return propagation_delta_ms < 0 && arrival_time_delta_ms <= kBurstDeltaThresholdMs &&
         arrival_time_ms - current_group_.first_arrival_ms < kMaxBurstDurationMs;
}

void InterArrival::Reset() {
  // Clearing both groups makes the next packet start fresh, as on the first call.
  num_consecutive_reordered_packets_ = 0;
  current_group_ = TimestampGroup();
  prev_group_ = TimestampGroup();
}

}  // namespace vrtc
