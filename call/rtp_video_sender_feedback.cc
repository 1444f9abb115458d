// The rate and feedback half of vrtc::RtpVideoSender: bitrate updates, the
// FEC controller's protection callback, the retransmission limit, transport
// feedback, the simulcast layer indicator and the pacing report.

#include <algorithm>
#include <cmath>
#include <utility>

#include "call/peer_network_feedback.h"
#include "call/rtp_transport_controller_send_interface.h"
#include "call/rtp_video_sender.h"
#include "modules/rtp_rtcp/source/rtcp_packet/own_packets.h"
#include "modules/rtp_rtcp/source/rtp_sender.h"
#include "rtc_base/logging.h"

namespace vrtc {

// Holds lock_ for the whole update, so the FEC controller's ProtectionRequest callback runs under
// it. The target is clamped to [0, kNoTargetBitrate - 1]; for example, -5 becomes 0 and
// 5,000,000,000 becomes 4,294,967,294. This keeps kNoTargetBitrate free to mean that no target has
// arrived yet.
void RtpVideoSender::OnBitrateUpdated(BitrateAllocationUpdate update, int framerate) {
  rtc::RecursiveLockScope scope(&lock_);
  const uint32_t target_bps = static_cast<uint32_t>(
      std::min<int64_t>(std::max<int64_t>(update.target_bitrate.bps(), 0), kNoTargetBitrate - 1));

  VideoBitrateSplitInput in;
  in.target_bps = target_bps;
  in.transport_overhead_bytes = transport_overhead_bytes_per_packet_;
  in.rtp_overhead_bytes = overhead_bytes_per_packet_;
  in.max_packet_size_bytes = rtp_config_.max_packet_size;
  in.send_side_bwe_with_overhead = send_side_bwe_with_overhead_;
  in.account_for_packetization_overhead = account_for_packetization_overhead_;
  in.fec_allowed = fec_allowed_;
  // Only modules that are currently sending media add their packetization overhead to the split
  // input.
  for (const RtpStream& stream : streams_) {
    if (stream.rtp_rtcp->SendingMedia()) {
      in.packetization_overhead_bps += stream.sender_video->PacketizationOverheadBps();
    }
  }
  // Scales the loss ratio to the 0..255 range of the controller's uint8_t argument; for example,
  // 0.1 becomes 25.6, which the cast truncates to 25. The clamp stops a ratio above 1 or below 0
  // from making an out-of-range cast. A non-finite RTT is passed as 0.
  const double loss = std::min(std::max(update.packet_loss_ratio * 256.0, 0.0), 255.0);
  const int64_t rtt_ms = update.round_trip_time.IsFinite() ? update.round_trip_time.ms() : 0;
  // Captures by reference, so the lambda must not outlive this call. It passes the loss mask
  // collected by OnPacketFeedbackVector since the last update.
  in.fec_controller = [&](uint32_t payload_bps) {
    // The controller calls ProtectionRequest back on this thread, with
    // lock_ held here.
    return fec_controller_->UpdateFecRates(payload_bps, framerate, static_cast<uint8_t>(loss),
                                           loss_mask_vector_, rtt_ms);
  };
  const VideoBitrateSplit split = SplitVideoBitrate(in);
  payload_bitrate_bps_ = split.payload_bps;
  encoder_target_rate_bps_ = split.encoder_target_bps;
  // Clearing the mask here means each update only hands over the feedback that arrived after the
  // previous one.
  loss_mask_vector_.clear();
  // Because of the clamp above, this value never equals kNoTargetBitrate after the first update,
  // which is what UpdateRedundancyRate checks for.
  last_target_bitrate_bps_ = target_bps;
  protection_bitrate_bps_ = split.protection_bps;
}

// Applies one pair of FEC parameters to every stream's video sender and reports the sent rates
// summed over all streams. The outputs are zeroed first, so any values the caller passes in are
// discarded. Both parameter pointers are dereferenced, so the caller must pass both. The method
// always returns 0.
int RtpVideoSender::ProtectionRequest(const FecProtectionParams* delta_params,
                                      const FecProtectionParams* key_params,
                                      uint32_t* sent_video_rate_bps,
                                      uint32_t* sent_nack_rate_bps,
                                      uint32_t* sent_fec_rate_bps) {
  // No lock: the caller (UpdateFecRates inside OnBitrateUpdated) holds it.
  *sent_video_rate_bps = 0;
  *sent_nack_rate_bps = 0;
  *sent_fec_rate_bps = 0;
  for (RtpStream& stream : streams_) {
    uint32_t not_used = 0;
    uint32_t module_nack_rate = 0;
    stream.sender_video->SetFecParameters(*delta_params, *key_params);
    *sent_video_rate_bps += stream.sender_video->VideoBitrateSent();
    *sent_fec_rate_bps += stream.sender_video->FecOverheadRate();
    // BitrateSent's fourth output is the NACK rate; the other outputs all share one scratch
    // variable and are ignored.
    stream.rtp_rtcp->BitrateSent(&not_used, &not_used, &not_used, &module_nack_rate, &not_used);
    *sent_nack_rate_bps += module_nack_rate;
  }
  return 0;
}

// Each stream contributes its video rate plus its FEC rate plus its NACK rate.
int RtpVideoSender::GetSentVideoBitrate(uint32_t* sent_bitrate_bps) {
  *sent_bitrate_bps = 0;
  for (RtpStream& stream : streams_) {
    uint32_t not_used = 0;
    uint32_t nack_rate = 0;
    stream.rtp_rtcp->BitrateSent(&not_used, &not_used, &not_used, &nack_rate, &not_used);
    *sent_bitrate_bps += stream.sender_video->VideoBitrateSent() +
                         stream.sender_video->FecOverheadRate() + nack_rate;
  }
  return 0;
}

uint32_t RtpVideoSender::GetOverheadSumBps() const {
  // The sum is kept in 64 bits and then capped at the uint32_t maximum, so many large streams
  // saturate instead of wrapping.
  uint64_t sum = 0;
  for (const RtpStream& stream : streams_) {
    uint32_t not_used = 0;
    uint32_t nack_rate = 0;
    stream.rtp_rtcp->BitrateSent(&not_used, &not_used, &not_used, &nack_rate, &not_used);
    sum += uint64_t{stream.sender_video->FecOverheadRate()} +
           stream.sender_video->PacketizationOverheadBps() + nack_rate;
  }
  return static_cast<uint32_t>(std::min<uint64_t>(sum, kNoTargetBitrate));
}

// The rate goes to the FEC controller before lock_ is taken. The own rate limiter's cap changes
// only once a target exists; the cap is computed from redundancy_limit_factor_ (10.0 by default),
// the rate and the last target. Before any target, the limiter keeps its old cap and the log shows
// -1 and an empty limit.
void RtpVideoSender::UpdateRedundancyRate(float rate) {
  fec_controller_->UpdateRedundancyRate(rate);
  rtc::RecursiveLockScope scope(&lock_);
  const bool has_target = last_target_bitrate_bps_ != kNoTargetBitrate;
  absl::optional<uint32_t> limit;
  if (has_target) {
    limit = RedundancyLimitBps(redundancy_limit_factor_, rate, last_target_bitrate_bps_);
    own_rate_limiter_.SetMaxRate(*limit);
  }
  // In the log, -1 marks a refused or accepted rate that is unknown or not yet measured.
  const int64_t refused =
      has_target ? static_cast<int64_t>(own_rate_limiter_.GetRefusedRate().value_or(0)) : -1;
  const absl::optional<uint32_t> accepted = own_rate_limiter_.GetAcceptedRate();
  const int64_t used = has_target && accepted ? static_cast<int64_t>(*accepted) : -1;
  RTC_LOG(LS_INFO) << "[RedundancyLimit] Video Send Refuse BitRate:"
                   << (has_target && own_rate_limiter_.GetRefusedRate() ? refused : -1)
                   << " Retrans BitRate:" << used
                   << " Limit:" << (limit ? std::to_string(*limit) : std::string())
                   << " Target BitRate:" << last_target_bitrate_bps_ << " RedundancyRate:" << rate;
}

void RtpVideoSender::SetSimulcastStreams(const std::vector<SimulcastStream>& streams) {
  rtc::RecursiveLockScope scope(&lock_);
  simulcast_streams_ = streams;
  // Resizing keeps the states of indices that survive and default-constructs any new ones.
  layer_states_.resize(streams.size());
}

void RtpVideoSender::OnBitrateAllocationUpdated(const VideoBitrateAllocation& allocation) {
  rtc::RecursiveLockScope scope(&lock_);
  // Allocations are dropped while the sender is inactive, so no layer state moves.
  if (!active_) return;
  // With one stream, the whole allocation goes to module 0 and the layer states and urgent layer
  // stay unchanged.
  if (streams_.size() == 1) {
    streams_[0].rtp_rtcp->SetVideoBitrateAllocation(allocation);
    layer_bitrates_.assign(1, allocation);
    return;
  }
  const std::vector<absl::optional<VideoBitrateAllocation>> layers =
      allocation.GetSimulcastAllocations();
  layer_bitrates_.resize(streams_.size());
  const int64_t now_ms = clock_->NowMs();
  // The loop runs upward and overwrites urgent_layer_index_, so the urgent layer ends as the
  // highest layer with a nonzero base (spatial 0, temporal 0) rate. For example, if layers 0 and 1
  // are nonzero and layer 2 is zero, the urgent layer is 1. If every layer is zero, the previous
  // urgent layer is kept.
  for (size_t i = 0; i < streams_.size(); ++i) {
    // A layer that is absent from the simulcast split gets an empty allocation, which counts as
    // zero.
    layer_bitrates_[i] =
        i < layers.size() && layers[i] ? *layers[i] : VideoBitrateAllocation();
    streams_[i].rtp_rtcp->SetVideoBitrateAllocation(layer_bitrates_[i]);
    // layer_states_ is sized by SetSimulcastStreams and may be shorter than streams_. Layers
    // beyond it still get their allocation but can never become the urgent layer.
    if (i >= layer_states_.size()) continue;
    VideoLayerState& state = layer_states_[i];
    if (layer_bitrates_[i].GetBitrate(0, 0) != 0) {
      urgent_layer_index_ = static_cast<int32_t>(i);
      if (!state.pushing) {
        RTC_LOG(LS_VERBOSE) << "[VideoLayerIndication] Layer " << i
                            << " allocate avaliable bps, mark start pusing";
      }
      state.OnAllocation(true, now_ms);
    } else {
      state.OnAllocation(false, now_ms);
      RTC_LOG(LS_VERBOSE) << "[VideoLayerIndication] Layer " << i
                          << " allocate 0 bps, mark unstable & unpushing";
    }
  }
  NotifyUrgentLayerIfStable();
  RTC_LOG(LS_VERBOSE) << "[VideoLayerIndication] urgent layer set to " << urgent_layer_index_;
}

void RtpVideoSender::NotifyUrgentLayerIfStable() {
  // Notifies only when the urgent layer differs from the last one notified and is stable. Repeated
  // calls for the same layer therefore fire only once, until the urgent layer changes.
  if (!layer_indicator_callback_ || urgent_layer_index_ < 0 ||
      urgent_layer_index_ == last_notified_layer_index_ ||
      static_cast<size_t>(urgent_layer_index_) >= layer_states_.size() ||
      !layer_states_[urgent_layer_index_].stable) {
    return;
  }
  last_notified_layer_index_ = urgent_layer_index_;
  layer_indicator_callback_->OnSpatialLayerIndicator(
      urgent_layer_index_, streams_[urgent_layer_index_].rtp_rtcp->SSRC());
}

absl::optional<VideoLayerIndication> RtpVideoSender::GetVideoLayerIndication(size_t stream_index) {
  // The search returns the first stream with this SSRC, so if two modules shared an SSRC, the
  // lower index would be used.
  const uint32_t ssrc = streams_[stream_index].rtp_rtcp->SSRC();
  size_t layer = streams_.size();
  for (size_t i = 0; i < streams_.size(); ++i) {
    if (streams_[i].rtp_rtcp->SSRC() == ssrc) {
      layer = i;
      break;
    }
  }
  VideoLayerIndication indication;
  // An unknown layer returns a default-constructed indication rather than nullopt, so callers
  // always receive a value.
  if (layer >= layer_bitrates_.size() || layer >= layer_states_.size() ||
      layer >= simulcast_streams_.size()) {
    RTC_LOG(LS_ERROR) << "[VideoLayerIndication] GetVideoLayerIndication with invalid ssrc: "
                      << ssrc << ", sp_layer_idx: " << layer
                      << ", layer_bitrates_.size(): " << layer_bitrates_.size();
    return indication;
  }
  VideoLayerState& state = layer_states_[layer];
  // Stability is measured against stable_reference_ms_ (3000 ms by default). A stability report on
  // the urgent layer gives a chance to notify it here, on the frame path.
  if (state.UpdateStability(clock_->NowMs(), stable_reference_ms_) &&
      static_cast<int32_t>(layer) == urgent_layer_index_) {
    NotifyUrgentLayerIfStable();
  }
  const SimulcastStream& config = simulcast_streams_[layer];
  // The simulcast limits are multiplied by 1000 before they are compared with the layer's summed
  // bps.
  indication.bs = LayerBandwidthState(layer_bitrates_[layer].get_sum_bps(),
                                      config.maxBitrate * 1000, config.targetBitrate * 1000,
                                      config.minBitrate * 1000, critical_factor_);
  indication.u = static_cast<int32_t>(layer) == urgent_layer_index_ ? 1 : 0;
  indication.s = state.stable ? 1 : 0;
  indication.bwtl = 3;
  indication.r = 0;
  RTC_LOG(LS_VERBOSE) << "[VideoLayerIndication] Layer: " << layer << "| SSRC: " << ssrc
                      << " layer indication: " << indication.ToString();
  return indication;
}

void RtpVideoSender::OnPacketFeedbackVector(const std::vector<PacketFeedback>& feedback) {
  const VideoFeedbackActions actions =
      ClassifyPacketFeedback(feedback, rtp_config_.ssrcs, use_early_loss_detection_);
  // The mask is kept only when the controller asks for it; OnBitrateUpdated consumes it and clears
  // it.
  if (fec_controller_->UseLossVectorMask()) {
    rtc::RecursiveLockScope scope(&lock_);
    loss_mask_vector_.insert(loss_mask_vector_.end(), actions.loss_mask.begin(),
                             actions.loss_mask.end());
  }
  // Packets that ClassifyPacketFeedback marks as lost early are resent at once by their media
  // sender. SSRCs that have no sender in ssrc_to_rtp_sender_ are skipped.
  for (const auto& lost : actions.early_retransmissions) {
    auto sender = ssrc_to_rtp_sender_.find(lost.first);
    if (sender == ssrc_to_rtp_sender_.end()) continue;
    for (uint16_t sequence_number : lost.second) sender->second->ReSendPacket(sequence_number);
  }
  for (const auto& acked : actions.acknowledged) {
    auto sender = ssrc_to_rtp_sender_.find(acked.first);
    // RTX and FEC packets are not in the media history.
    if (sender == ssrc_to_rtp_sender_.end()) continue;
    sender->second->CullAcknowledgedPackets(acked.second);
  }
}

void RtpVideoSender::SetPacingStats(uint16_t pacing_ms) {
  // pacing_mutex_ pairs this writer with MaybeSendPacingFeedback. Until the first call the SSRC
  // stays 0, and no report is sent.
  std::lock_guard<std::mutex> guard(pacing_mutex_);
  for (RtpStream& stream : streams_) {
    stream.pacing_feedback_ssrc = stream.rtp_rtcp->SSRC();
    stream.pacing_ms = pacing_ms;
  }
}

// Sends at most one pacing report per stream per pacing_feedback_interval_ms (1000 ms by default);
// for example, with the last report at 0, a call at 999 ms is skipped and one at 1000 ms sends.
// Nothing is sent when the feature is disabled or the stream has sent no video.
void RtpVideoSender::MaybeSendPacingFeedback(RtpStream* stream) {
  if (!pacing_stats_feedback_enabled_ || stream->sender_video->VideoBitrateSent() == 0) return;
  std::unique_ptr<rtcp::RemoteVideoRtpPacingStats> report;
  {
    std::lock_guard<std::mutex> guard(pacing_mutex_);
    const int64_t now_ms = clock_->NowMs();
    if (now_ms - stream->last_pacing_feedback_ms < stream->pacing_feedback_interval_ms) return;
    RTC_LOG(LS_VERBOSE) << "[PACING_FEEDBACK] OnSendPacingStatsFeedback: "
                        << " SSRC: " << stream->pacing_feedback_ssrc
                        << ", id: " << stream->pacing_report_id
                        << ", pacing_ms: " << stream->pacing_ms;
    // This return leaves last_pacing_feedback_ms unchanged, so every later call checks again.
    if (stream->pacing_feedback_ssrc == 0) return;
    // The ID is incremented before use, so the first report carries ID 1.
    ++stream->pacing_report_id;
    rtcp::VideoRtpPacingStats stats;
    stats.media_ssrc = stream->pacing_feedback_ssrc;
    stats.report_id = stream->pacing_report_id;
    stats.pacing_time_ms = stream->pacing_ms;
    report = std::make_unique<rtcp::RemoteVideoRtpPacingStats>();
    report->SetStats(stats);
    stream->last_pacing_feedback_ms = now_ms;
  }
  std::vector<std::unique_ptr<rtcp::RtcpPacket>> packets;
  packets.push_back(std::move(report));
  // The packet is sent after the mutex is released, so SetPacingStats is not blocked by the send.
  stream->rtp_rtcp->SendCombinedRtcpPacket(std::move(packets));
}

void RtpVideoSender::OnReliableRTCP(rtcp::RTCPReliableType type,
                                    const rtc::CopyOnWriteBuffer& content) {
  // Only remote network feedback is handled; every other reliable type is ignored.
  if (type != rtcp::RTCPReliableType::kRemoteNetworkFeedback) return;
  // The task may run after this sender is gone: it carries what it needs.
  PeerNetworkFeedback* store = peer_network_feedback_;
  const uint64_t key = stream_key_;
  // Stream kind 1 (screen) is reported to the feedback store as kind 2; every other kind is
  // reported as 1.
  const int32_t kind = stream_kind_ == 1 ? 2 : 1;
  rtc::CopyOnWriteBuffer buffer = content;
  // The buffer is copied into the task, so the caller's buffer may change once this returns. A
  // null store makes the task do nothing.
  transport_queue_->PostTask([store, key, kind, buffer] {
    if (store) store->OnReliableRTCP(key, 2, kind, buffer.data(), buffer.size());
  });
}

}  // namespace vrtc
