// The call-level figures the statistics collectors read: bandwidth
// estimates, pacing, the send and receive loss of the whole call, and the
// audio/video synchronisation snapshot of every remote peer.
//
// The call object does not exist in this tree yet; the peer connection fills
// this record from it once it lands, and this file then gives way to the
// call's own statistics record.
//
//   vrtc::CallStats stats = pc->GetCallStats(/*fill_round_trip_fields=*/true);
//   if (stats.send_bandwidth_bps > 0) UseEstimate(stats.send_bandwidth_bps);
#ifndef PC_CALL_STATS_STAND_IN_H_
#define PC_CALL_STATS_STAND_IN_H_

#include <stdint.h>

#include <vector>

namespace vrtc {

// One audio/video pair of one remote peer as the synchroniser last saw it.
struct AVSyncRecord {
  uint32_t peer_id = 0;
  int64_t audio_ntp_time = 0;
  int64_t video_ntp_time = 0;
  uint32_t audio_rtp_timestamp = 0;
  uint32_t video_rtp_timestamp = 0;
  uint32_t audio_ssrc = 0;
  uint32_t video_ssrc = 0;
  int32_t sync_difference_ms = 0;
  int32_t audio_extra_delay_ms = 0;
  int32_t video_extra_delay_ms = 0;
};

struct CallStats {
  int32_t send_bandwidth_bps = 0;
  int32_t loss_based_bandwidth_bps = 0;
  int32_t delay_based_bandwidth_bps = 0;
  // The congestion controller's own round-trip estimate and loss ratio.
  float estimate_rtt_ms = 0.0f;
  float estimate_loss_ratio = 0.0f;
  int32_t recv_bandwidth_bps = 0;
  int64_t pacer_delay_ms = 0;
  uint32_t total_sent_bitrate_bps = 0;
  uint32_t padding_bitrate_bps = 0;
  // Filled only when asked for with the round-trip flag set.
  uint32_t recv_expected_packets = 0;
  float recv_loss = 0.0f;
  uint32_t send_expected_packets = 0;
  float send_loss = 0.0f;
  std::vector<AVSyncRecord> av_sync;
};

}  // namespace vrtc

#endif  // PC_CALL_STATS_STAND_IN_H_
