// The rate and feedback arithmetic of a video stream's RTP sender: how a new
// target bitrate is split between the encoder, the per-packet overhead and
// protection; the retransmission limit derived from the redundancy rate; the
// bandwidth state of a simulcast layer for the layer indicator and its
// stability; and how transport-wide feedback becomes acknowledgements and
// early retransmissions. Plain functions and small records, so the sender's
// locking stays in the sender.
//
//   vrtc::VideoBitrateSplitInput in;
//   in.target_bps = update.target_bitrate.bps();
//   in.fec_controller = [&](uint32_t payload_bps) { return fec->UpdateFecRates(...); };
//   vrtc::VideoBitrateSplit split = vrtc::SplitVideoBitrate(in);
//   encoder->SetTarget(split.encoder_target_bps);
//
//   limiter.SetMaxRate(vrtc::RedundancyLimitBps(10.0f, 20.0f, 1000000));  // 2,000,000
#ifndef CALL_RTP_VIDEO_SENDER_RATES_H_
#define CALL_RTP_VIDEO_SENDER_RATES_H_

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <map>
#include <vector>

#include "modules/congestion_controller/rtp/transport_feedback_adapter.h"

namespace vrtc {

// Bits per second the per-packet `overhead_bytes` costs at `rate_bps` when
// packets are `packet_size_bytes` long: whole packets per second, rounded up.
uint32_t PacketOverheadRateBps(uint32_t rate_bps, size_t packet_size_bytes,
                               size_t overhead_bytes);

struct VideoBitrateSplitInput {
  uint32_t target_bps = 0;
  size_t transport_overhead_bytes = 0;   // per packet, below RTP
  size_t rtp_overhead_bytes = 0;         // per packet, RTP header and extensions
  size_t max_packet_size_bytes = 1460;  // configured maximum RTP packet size
  bool send_side_bwe_with_overhead = false;
  bool account_for_packetization_overhead = true;
  bool fec_allowed = true;
  // Summed over the layers sending media.
  uint32_t packetization_overhead_bps = 0;
  // The FEC controller: the encoder's share of a payload rate. Always called.
  std::function<uint32_t(uint32_t payload_bps)> fec_controller;
};

struct VideoBitrateSplit {
  uint32_t payload_bps = 0;
  uint32_t encoder_target_bps = 0;
  uint32_t packetization_bps = 0;
  uint32_t encoder_overhead_bps = 0;
  uint32_t protection_bps = 0;
};

VideoBitrateSplit SplitVideoBitrate(const VideoBitrateSplitInput& in);

// The retransmission rate allowed for a redundancy rate (in percent) of the
// last target bitrate; 4,294,967,295 (no limit) from 100 % on, and the
// product saturates there instead of overflowing.
uint32_t RedundancyLimitBps(float limit_factor, float redundancy_rate, uint32_t last_target_bps);

// How close a simulcast layer's allocation is to its configured rates: 3 at
// or above the maximum, 2 at or above the target, 1 clearly above the
// minimum (by `critical_factor`), else 0.
uint8_t LayerBandwidthState(uint32_t allocated_bps, uint32_t max_bps, uint32_t target_bps,
                            uint32_t min_bps, float critical_factor);

// Whether a simulcast layer has been receiving bitrate long enough to be
// relied on. Pushing starts when its base rate becomes non-zero; it is
// stable once the push is older than the reference time.
struct VideoLayerState {
  bool stable = false;
  bool pushing = false;
  int64_t push_start_ms = 0;

  // A new allocation; the push start is kept when the rate goes to 0.
  void OnAllocation(bool base_rate_nonzero, int64_t now_ms);
  // Checked per frame; returns true when the layer just became stable.
  bool UpdateStability(int64_t now_ms, int64_t stable_reference_ms);
};

// What one transport feedback vector asks of the media senders.
struct VideoFeedbackActions {
  // Received media packets per SSRC, to cull from the retransmission history.
  std::map<uint32_t, std::vector<uint16_t>> acknowledged;
  // Packets lost after the last received one of their SSRC, to re-send now.
  std::map<uint32_t, std::vector<uint16_t>> early_retransmissions;
  // One entry per sent media packet: true when it was lost.
  std::vector<bool> loss_mask;
};

VideoFeedbackActions ClassifyPacketFeedback(const std::vector<PacketFeedback>& feedback,
                                            const std::vector<uint32_t>& media_ssrcs,
                                            bool use_early_loss_detection);

}  // namespace vrtc

#endif  // CALL_RTP_VIDEO_SENDER_RATES_H_
