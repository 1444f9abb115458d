// vrtc::InterArrival: groups incoming packets by send timestamp (a video
// frame, or a burst sent back to back) and, for each completed group, yields
// the send-time, arrival-time and size differences to the group before.
//
// Not thread-safe; the owner serialises calls.
//
//   vrtc::InterArrival inter_arrival(/*group_length_ticks=*/450, 1.0 / 90,
//                                    /*enable_burst_grouping=*/true);
//   uint32_t ts_delta; int64_t arrival_delta_ms; int size_delta;
//   if (inter_arrival.ComputeDeltas(rtp_timestamp, arrival_ms, now_ms, size,
//                                   &ts_delta, &arrival_delta_ms, &size_delta))
//     estimator.Update(arrival_delta_ms, ts_delta / 90.0, size_delta, ...);
#ifndef MODULES_REMOTE_BITRATE_ESTIMATOR_INTER_ARRIVAL_H_
#define MODULES_REMOTE_BITRATE_ESTIMATOR_INTER_ARRIVAL_H_

#include <stddef.h>
#include <stdint.h>

namespace vrtc {

class InterArrival {
 public:
  // After this many consecutive groups arriving before their predecessor
  // the grouping starts over.
  static constexpr int kReorderedResetThreshold = 10;
  // An arrival clock jump of this much (against the system clock) restarts
  // the grouping.
  static constexpr int64_t kArrivalTimeOffsetThresholdMs = 3000;

  // `timestamp_group_length_ticks` is the send-time span of one group;
  // `timestamp_to_ms_coeff` converts timestamp ticks to milliseconds.
  InterArrival(uint32_t timestamp_group_length_ticks, double timestamp_to_ms_coeff,
               bool enable_burst_grouping);
  InterArrival(const InterArrival&) = delete;
  InterArrival& operator=(const InterArrival&) = delete;

  // True when this packet completed a group and the out-values hold its
  // deltas to the group before. A packet sent before the current group's
  // first packet is dropped.
  bool ComputeDeltas(uint32_t timestamp, int64_t arrival_time_ms, int64_t system_time_ms,
                     size_t packet_size, uint32_t* timestamp_delta, int64_t* arrival_time_delta_ms,
                     int* packet_size_delta);
  void Reset();

 private:
  struct TimestampGroup {
    bool IsFirstPacket() const { return complete_time_ms == -1; }

    size_t size = 0;
    uint32_t first_timestamp = 0;
    uint32_t timestamp = 0;
    int64_t first_arrival_ms = -1;
    int64_t complete_time_ms = -1;
    int64_t last_system_time_ms = 0;
  };

  bool PacketInOrder(uint32_t timestamp) const;
  bool NewTimestampGroup(int64_t arrival_time_ms, uint32_t timestamp) const;
  bool BelongsToBurst(int64_t arrival_time_ms, uint32_t timestamp) const;

  const uint32_t group_length_ticks_;
  const double timestamp_to_ms_coeff_;
  const bool burst_grouping_;
  TimestampGroup current_group_;
  TimestampGroup prev_group_;
  int num_consecutive_reordered_packets_ = 0;
};

// Whether RTP-style timestamp `a` is later than `b`: their difference read
// as signed 32 bits is positive; at exactly half the range the numerically
// larger one is later.
bool IsNewerTimestamp(uint32_t a, uint32_t b);

}  // namespace vrtc

#endif  // MODULES_REMOTE_BITRATE_ESTIMATOR_INTER_ARRIVAL_H_
