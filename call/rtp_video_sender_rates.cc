/*
 * Implements the sender's rate arithmetic as functions of their inputs alone. SplitVideoBitrate
 * takes the per-packet overhead off the target, lets the FEC controller choose the encoder's
 * share, caps the packetization overhead, and counts what is left as protection.
 * RedundancyLimitBps and LayerBandwidthState guard their float products before using them.
 * VideoLayerState keeps one layer's push start and stability in a record the caller owns.
 * ClassifyPacketFeedback makes two passes over one feedback vector and depends on its order.
 */
#include "call/rtp_video_sender_rates.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vrtc {
namespace {

constexpr uint32_t kNoLimit = std::numeric_limits<uint32_t>::max();

// Clamps to the range 0 to kNoLimit, so a negative difference gives 0 and nothing wraps.
uint32_t SaturateToUint32(int64_t value) {
  return static_cast<uint32_t>(std::min<int64_t>(std::max<int64_t>(value, 0), kNoLimit));
}

bool IsMediaSsrc(const std::vector<uint32_t>& media_ssrcs, uint32_t ssrc) {
  return std::find(media_ssrcs.begin(), media_ssrcs.end(), ssrc) != media_ssrcs.end();
}

}  // namespace

uint32_t PacketOverheadRateBps(uint32_t rate_bps, size_t packet_size_bytes,
                               size_t overhead_bytes) {
  // A zero packet size would divide by zero, so it costs nothing instead. Example: 1,000,000 bps
  // in 1240-byte packets is 9,920 bits per packet, rounded up to 101 packets/s. With 60 bytes (480
  // bits) of overhead this gives (101,000 × 480 + 500) / 1000 = 48,480 bps.
  if (packet_size_bytes == 0) return 0;
  // Packets per second in millihertz, rounded up to whole packets.
  const int64_t packet_bits = 8 * static_cast<int64_t>(packet_size_bytes);
  const int64_t packets_per_second = (static_cast<int64_t>(rate_bps) + packet_bits - 1) / packet_bits;
  const int64_t packets_mhz = packets_per_second * 1000;
  const int64_t overhead_bits = 8 * static_cast<int64_t>(overhead_bytes);
  return SaturateToUint32((packets_mhz * overhead_bits + 500) / 1000);
}

VideoBitrateSplit SplitVideoBitrate(const VideoBitrateSplitInput& in) {
  VideoBitrateSplit out;
  // Overhead is charged on full-size packets: the configured RTP size plus what the transport adds
  // below it.
  const size_t packet_overhead = in.transport_overhead_bytes + in.rtp_overhead_bytes;
  const size_t max_total_packet_size = in.max_packet_size_bytes + in.transport_overhead_bytes;

  int64_t payload = in.target_bps;
  if (in.send_side_bwe_with_overhead) {
    payload -= PacketOverheadRateBps(in.target_bps, max_total_packet_size, packet_overhead);
  }
  // Saturates, so a target below its own overhead leaves 0 payload rather than wrapping.
  out.payload_bps = SaturateToUint32(payload);

  // The controller learns every rate, also when its proposal is not used.
  uint32_t encoder_target = in.fec_controller ? in.fec_controller(out.payload_bps) : out.payload_bps;
  // Without FEC the controller's answer is dropped and the encoder gets the whole payload rate.
  if (!in.fec_allowed) encoder_target = out.payload_bps;

  if (in.account_for_packetization_overhead) {
    // Packetization overhead gets at most half the encoder target. With a 900,000 share and
    // 600,000 asked, 450,000 goes to packetization and 450,000 stays. The cap also keeps the
    // subtraction below from going negative.
    out.packetization_bps = std::min(in.packetization_overhead_bps, encoder_target / 2);
    encoder_target -= out.packetization_bps;
  }
  out.encoder_target_bps = encoder_target;

  if (in.send_side_bwe_with_overhead) {
    // The encoder's own packets are sized without the RTP overhead. The overhead they cost is
    // capped at whatever the target leaves above the encoder target.
    const size_t payload_packet_size =
        max_total_packet_size > in.rtp_overhead_bytes ? max_total_packet_size - in.rtp_overhead_bytes
                                                      : 0;
    const uint32_t headroom =
        in.target_bps > encoder_target ? in.target_bps - encoder_target : 0;
    out.encoder_overhead_bps = std::min(
        PacketOverheadRateBps(encoder_target, payload_packet_size, packet_overhead), headroom);
  }

  const int64_t used = static_cast<int64_t>(out.encoder_target_bps) + out.encoder_overhead_bps +
                       out.packetization_bps;
  // Protection gets the remainder: a 1,000,000 target with 850,000 to the encoder and 50,000 to
  // packetization leaves 100,000.
  out.protection_bps = SaturateToUint32(static_cast<int64_t>(in.target_bps) - used);
  return out;
}

uint32_t RedundancyLimitBps(float limit_factor, float redundancy_rate, uint32_t last_target_bps) {
  // From 100 percent on, retransmissions are not limited.
  if (redundancy_rate >= 100.0f) return kNoLimit;
  const float limit = limit_factor * redundancy_rate * static_cast<float>(last_target_bps) / 100.0f;
  // Truncating a float beyond the 32-bit range is undefined: saturate.
  if (!(limit >= 0.0f)) return 0;
  if (limit >= 4294967296.0f) return kNoLimit;
  return static_cast<uint32_t>(limit);
}

uint8_t LayerBandwidthState(uint32_t allocated_bps, uint32_t max_bps, uint32_t target_bps,
                            uint32_t min_bps, float critical_factor) {
  // Thresholds are checked from the top down, so the highest one reached decides.
  if (allocated_bps >= max_bps) return 3;
  if (allocated_bps >= target_bps) return 2;
  // With a minimum of 300,000 and a factor of 0.15, the bar is 345,000.
  const float critical = (1.0f + critical_factor) * static_cast<float>(min_bps);
  // An infinite product is a rate no allocation reaches.
  if (std::isfinite(critical) && static_cast<float>(allocated_bps) >= critical) return 1;
  return 0;
}

void VideoLayerState::OnAllocation(bool base_rate_nonzero, int64_t now_ms) {
  if (base_rate_nonzero) {
    if (!pushing) {
      pushing = true;
      push_start_ms = now_ms;
    }
  } else {
    pushing = false;
    stable = false;
  }
}

bool VideoLayerState::UpdateStability(int64_t now_ms, int64_t stable_reference_ms) {
  // The push must be strictly longer than the reference, and true is returned only on the
  // transition. Once OnAllocation clears stability, the layer needs a new push.
  if (stable || now_ms - push_start_ms <= stable_reference_ms) return false;
  stable = true;
  return true;
}

VideoFeedbackActions ClassifyPacketFeedback(const std::vector<PacketFeedback>& feedback,
                                            const std::vector<uint32_t>& media_ssrcs,
                                            bool use_early_loss_detection) {
  VideoFeedbackActions actions;
  for (const PacketFeedback& packet : feedback) {
    const bool received = packet.arrival_time_ms != -1;
    // Only media packets with a send time and a known SSRC enter the mask, so RTX and unattributed
    // packets never shift it.
    if (packet.send_time_ms != -1 && packet.ssrc && IsMediaSsrc(media_ssrcs, *packet.ssrc)) {
      actions.loss_mask.push_back(!received);
    }
    // An acknowledgement needs no send time, only a media SSRC and an arrival.
    if (packet.ssrc && received && IsMediaSsrc(media_ssrcs, *packet.ssrc)) {
      actions.acknowledged[*packet.ssrc].push_back(packet.rtp_sequence_number);
    }
  }
  // This pass depends on the vector's order. Per SSRC, each received packet clears the losses
  // listed before it, so "10 lost, 11 received, 12 lost" leaves only 12.
  if (use_early_loss_detection) {
    for (const PacketFeedback& packet : feedback) {
      if (packet.send_time_ms == -1 || !packet.ssrc || !IsMediaSsrc(media_ssrcs, *packet.ssrc))
        continue;
      std::vector<uint16_t>& lost = actions.early_retransmissions[*packet.ssrc];
      // A later packet arrived: the earlier gaps are the NACK path's to repair.
      if (packet.arrival_time_ms != -1) {
        lost.clear();
      } else {
        lost.push_back(packet.rtp_sequence_number);
      }
    }
    for (auto it = actions.early_retransmissions.begin();
         it != actions.early_retransmissions.end();) {
      // An SSRC whose last packet arrived ends with an empty list and is removed, so only SSRCs
      // with something to re-send remain.
      it = it->second.empty() ? actions.early_retransmissions.erase(it) : std::next(it);
    }
  }
  return actions;
}

}  // namespace vrtc
