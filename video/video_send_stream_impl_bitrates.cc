// The bitrate side of the send-stream core: its limits towards the bitrate
// allocator, the split of each allocation into encoder and protection rates,
// the redundancy limit on a low bandwidth, and the throttling of per-layer
// allocations.
#include <stdint.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "api/video/video_codec_constants.h"
#include "rtc_base/experiments/rate_control_settings.h"
#include "rtc_base/experiments/video_experiment_settings.h"
#include "rtc_base/logging.h"
#include "rtc_base/trace_event.h"
#include "system_wrappers/include/clock.h"
#include "video/send_statistics_proxy.h"
#include "video/video_send_stream_impl.h"

namespace vrtc {
namespace internal {
namespace {

// Both allocations enable the same layers, and the new sum is at most 10 %
// above the old one (never below it).
bool IsSimilarAllocation(const VideoBitrateAllocation& next, const VideoBitrateAllocation& last) {
  // 64 bits: a 32-bit "sum * 110" wraps above about 39 Mbps.
  const uint64_t last_sum = last.get_sum_bps();
  const uint64_t next_sum = next.get_sum_bps();
  // The new sum must lie in [last, last × 1.1): with last 1,000,000, sums 1,000,000 to 1,099,999
  // qualify, while 1,100,000 and 999,999 do not. With a last sum of 0, no allocation is ever
  // similar.
  if (next_sum < last_sum || next_sum >= last_sum * 110 / 100) return false;
  // Layers are compared only by whether each has a bitrate, not by its value.
  for (size_t spatial = 0; spatial < kMaxSpatialLayers; ++spatial) {
    for (size_t temporal = 0; temporal < kMaxTemporalStreams; ++temporal) {
      if (next.HasBitrate(spatial, temporal) != last.HasBitrate(spatial, temporal)) return false;
    }
  }
  return true;
}

}  // namespace

// Padding reads 0 from startup, and after a timeout, until the next encoded frame clears
// disable_padding_. The minimum is enforced unless the stream may be suspended below it.
// content_type is 1 for real-time video, 2 for screen and 0 otherwise.
MediaStreamAllocationConfig VideoSendStreamImpl::GetAllocationConfig() const {
  MediaStreamAllocationConfig config;
  config.min_bitrate_bps = encoder_min_bitrate_bps_;
  config.max_bitrate_bps = encoder_max_bitrate_bps_;
  config.pad_up_bitrate_bps = disable_padding_ ? 0 : max_padding_bitrate_;
  config.priority_bitrate_bps = 0;
  config.enforce_min_bitrate = !config_->suspend_below_min_bitrate;
  config.bitrate_priority = encoder_bitrate_priority_;
  config.pause_eligible = true;
  switch (content_type_) {
    case VideoEncoderConfig::ContentType::kRealtimeVideo:
      config.content_type = 1;
      break;
    case VideoEncoderConfig::ContentType::kScreen:
      config.content_type = 2;
      break;
    default:
      config.content_type = 0;
  }
  return config;
}

// Calls from other threads re-post themselves. The lambda is mutable so that `streams`, moved into
// it, can be moved again into the call.
void VideoSendStreamImpl::OnEncoderConfigurationChanged(std::vector<VideoStream> streams,
                                                        VideoEncoderConfig::ContentType content_type,
                                                        int min_transmit_bitrate_bps) {
  if (!worker_queue_->IsCurrent()) {
    std::weak_ptr<bool> weak = alive_;
    worker_queue_->PostTask([this, weak, streams = std::move(streams), content_type,
                             min_transmit_bitrate_bps]() mutable {
      std::shared_ptr<bool> alive = weak.lock();
      if (alive && *alive) {
        OnEncoderConfigurationChanged(std::move(streams), content_type, min_transmit_bitrate_bps);
      }
    });
    return;
  }
  // Empty input changes nothing; all later code indexes streams[0] and streams.back(), so it
  // relies on this return.
  if (streams.empty()) return;
  TRACE_EVENT0("vrtc", "VideoSendStream::OnEncoderConfigurationChanged");
  const VideoCodecType codec_type = CodecTypeFromName(config_->rtp.payload_name);

  // An experimental codec minimum wins; otherwise the minimum is the first stream's, but never
  // under 30000 bps (20000 becomes 30000).
  const absl::optional<DataRate> experimental_min = GetExperimentalMinVideoBitrate(codec_type);
  encoder_min_bitrate_bps_ =
      experimental_min ? static_cast<uint32_t>(experimental_min->bps())
                       : static_cast<uint32_t>(std::max(streams[0].min_bitrate_bps,
                                                        kMinEncoderBitrateBps));
  const int64_t experimental_min_bps =
      experimental_min && experimental_min->IsFinite() ? experimental_min->bps() : 0;
  RTC_LOG(LS_INFO) << "VideoDown encoder_min_bitrate_bps_:" << encoder_min_bitrate_bps_
                   << " experimental_min_bitrate:" << experimental_min_bps
                   << " streams[0].min_bitrate_bps" << streams[0].min_bitrate_bps;

  // The maximum sums the active layers' maxima, counting negative ones as 0; the priority sums
  // every layer that has one, inactive ones too. For example, active maxima of 300,000 and
  // 1,200,000 plus an inactive third give 1,500,000.
  encoder_max_bitrate_bps_ = 0;
  double stream_bitrate_priority_sum = 0;
  std::vector<bool> active_layers(streams.size());
  for (size_t i = 0; i < streams.size(); ++i) {
    if (streams[i].active) encoder_max_bitrate_bps_ += std::max(streams[i].max_bitrate_bps, 0);
    if (streams[i].bitrate_priority) stream_bitrate_priority_sum += *streams[i].bitrate_priority;
    active_layers[i] = streams[i].active;
  }
  // This may start or stop the stream and register with the allocator before the maximum is
  // clamped and the padding is recomputed; the AddObserver at the end sends the final limits.
  UpdateActiveSimulcastLayers(active_layers);
  encoder_bitrate_priority_ = stream_bitrate_priority_sum;
  // The maximum never falls below the minimum; with every layer inactive, it equals the minimum.
  encoder_max_bitrate_bps_ = std::max(encoder_min_bitrate_bps_, encoder_max_bitrate_bps_);

  // For VP9, padding is the first stream's minimum under ALR probing, else its target;
  // min_transmit_bitrate_bps is not applied in this branch.
  if (codec_type == kVideoCodecVP9) {
    max_padding_bitrate_ = static_cast<uint32_t>(
        std::max(has_alr_probing_ ? streams[0].min_bitrate_bps : streams[0].target_bitrate_bps, 0));
  } else {
    std::vector<const VideoStream*> active;
    for (const VideoStream& stream : streams) {
      if (stream.active) active.push_back(&stream);
    }
    int64_t padding = 0;
    // With at most one active layer, padding is that layer's minimum only when the stream may be
    // suspended; otherwise it is 0.
    if (active.size() < 2) {
      if (config_->suspend_below_min_bitrate && !active.empty()) {
        padding = active[0]->min_bitrate_bps;
      }
    } else if (has_alr_probing_) {
      padding = active[0]->min_bitrate_bps;
    } else {
      // The lower layers' targets plus the top layer's minimum times the hysteresis factor, capped
      // at the top layer's target. For example, targets 150,000 and 500,000 below a top layer with
      // minimum 600,000, target 1,500,000 and factor 1.2 give 650,000 + 720,000 = 1,370,000.
      const double hysteresis = RateControlSettings::ParseFromFieldTrials().GetSimulcastHysteresisFactor(
          content_type == VideoEncoderConfig::ContentType::kScreen);
      const VideoStream& top = *active.back();
      padding = std::min(static_cast<int64_t>(top.min_bitrate_bps * hysteresis + 0.5),
                         static_cast<int64_t>(top.target_bitrate_bps));
      for (size_t i = 0; i + 1 < active.size(); ++i) padding += active[i]->target_bitrate_bps;
    }
    // min_transmit_bitrate_bps is a floor, and a negative result becomes 0.
    padding = std::max<int64_t>(padding, min_transmit_bitrate_bps);
    max_padding_bitrate_ = static_cast<uint32_t>(std::max<int64_t>(padding, 0));
  }

  // Configured SSRCs beyond the number of streams are reported as inactive.
  for (size_t i = streams.size(); i < config_->rtp.ssrcs.size(); ++i) {
    stats_proxy_->OnInactiveSsrc(config_->rtp.ssrcs[i]);
  }
  // Size comes from the first stream and the temporal layer count from the last, defaulting to 1.
  const size_t temporal_layers = streams.back().num_temporal_layers.value_or(1);
  rtp_video_sender_->SetEncodingData(streams[0].width, streams[0].height, temporal_layers);

  // Only an active stream re-registers, so the allocator learns the new limits.
  if (rtp_video_sender_->IsActive()) {
    RequestStreamProbe(0, 0);
    bitrate_allocator_->AddObserver(this, GetAllocationConfig());
  }
}

// The sender splits the target into payload and protection; link_allocation is their difference
// but never below the encoder target. For example: target 1,000,000, stable 800,000, payload
// 900,000 and protection 100,000 give overhead 100,000, a stable encoder target of 700,000 and a
// link allocation of 900,000. The encoder rates are capped at encoder_max_bitrate_bps_ after the
// overhead is taken.
uint32_t VideoSendStreamImpl::OnBitrateUpdated(const AllocatedRateUpdate& update) {
  AllocatedRateUpdate adjusted = update;
  if (adjusted.stable_target_bitrate.IsZero()) adjusted.stable_target_bitrate = adjusted.target_bitrate;

  BitrateAllocationUpdate sender_update;
  sender_update.target_bitrate = adjusted.target_bitrate;
  sender_update.packet_loss_ratio = adjusted.packet_loss_ratio;
  sender_update.round_trip_time = adjusted.round_trip_time;
  sender_update.bwe_period = adjusted.bwe_period;
  rtp_video_sender_->OnBitrateUpdated(sender_update, stats_proxy_->GetSendFrameRate());

  encoder_target_rate_bps_ = rtp_video_sender_->GetPayloadBitrateBps();
  const uint32_t protection_bitrate_bps = rtp_video_sender_->GetProtectionBitrateBps();
  DataRate link_allocation = DataRate::Zero();
  if (encoder_target_rate_bps_ > protection_bitrate_bps) {
    link_allocation = DataRate::BitsPerSec(encoder_target_rate_bps_ - protection_bitrate_bps);
  }
  const DataRate overhead =
      adjusted.target_bitrate - DataRate::BitsPerSec(encoder_target_rate_bps_);
  DataRate encoder_stable_target = DataRate::BitsPerSec(encoder_target_rate_bps_);
  // When the overhead reaches the stable target, the stable encoder target stays at the payload
  // rate.
  if (overhead < adjusted.stable_target_bitrate) {
    encoder_stable_target = adjusted.stable_target_bitrate - overhead;
  }
  encoder_target_rate_bps_ = std::min(encoder_max_bitrate_bps_, encoder_target_rate_bps_);
  encoder_stable_target =
      std::min(DataRate::BitsPerSec(encoder_max_bitrate_bps_), encoder_stable_target);
  const DataRate encoder_target = DataRate::BitsPerSec(encoder_target_rate_bps_);
  link_allocation = std::max(encoder_target, link_allocation);

  // A loss of 100 % is 256/256, which an 8-bit fraction cannot hold.
  const int fraction_lost =
      std::min(255, std::max(0, static_cast<int>(adjusted.packet_loss_ratio * 256)));
  const int64_t rtt_ms = adjusted.round_trip_time.ms();
  video_stream_encoder_->OnBitrateUpdated(
      encoder_target, encoder_stable_target, link_allocation, static_cast<uint8_t>(fraction_lost),
      rtt_ms, adjusted.remote_feedback_present, adjusted.remote_spatial_layers,
      adjusted.remote_temporal_layers, adjusted.max_downgrade_layer, adjusted.scenario,
      adjusted.remote_min_bitrate_bps);

  // For example, a target of 1,000,000 with 100,000 protection gives a media share of 0.9; a
  // target of 0, an infinite target, or protection at or above the target gives 1.0.
  const int64_t target_bps = adjusted.target_bitrate.IsFinite() ? adjusted.target_bitrate.bps() : 0;
  const double media_share =
      target_bps >= 1 && target_bps > protection_bitrate_bps
          ? static_cast<double>(target_bps - protection_bitrate_bps) / target_bps
          : 1.0;
  stats_proxy_->OnSetEncoderTargetRate(static_cast<uint32_t>(target_bps), encoder_target_rate_bps_,
                                       adjusted.remote_min_bitrate_bps,
                                       adjusted.remote_max_bitrate_bps, media_share);
  if (enable_limit_redundancy_) UpdateRedundancyLimit(adjusted);
  return protection_bitrate_bps;
}

// Above the encoder minimum, the limit rises by 10 per update up to 100 and the low-rate timer
// clears. At or below it, the first update starts the timer (0 means not started). Later updates
// more than 1000 ms on lower the limit by 10, while network_state is 1, and restart the timer.
// Sustained low rates thus step 100 to 90, 80 and so on, with a floor of 10, which is then set
// again each time.
void VideoSendStreamImpl::UpdateRedundancyLimit(const AllocatedRateUpdate& update) {
  const int64_t now_ms = clock_->NowMs();
  if (update.target_bitrate > DataRate::BitsPerSec(encoder_min_bitrate_bps_)) {
    if (redundancy_limit_ < 100.0f) {
      redundancy_limit_ = std::min(100.0f, redundancy_limit_ + redundancy_step_);
      rtp_video_sender_->SetRedundancyLimit(redundancy_limit_);
    }
    low_bitrate_since_ms_ = 0;
  } else if (low_bitrate_since_ms_ == 0) {
    low_bitrate_since_ms_ = now_ms;
  } else if (now_ms - low_bitrate_since_ms_ > redundancy_hold_ms_ && update.network_state == 1 &&
             redundancy_limit_ > 0.0f) {
    redundancy_limit_ = std::max(10.0f, redundancy_limit_ - redundancy_step_);
    rtp_video_sender_->SetRedundancyLimit(redundancy_limit_);
    low_bitrate_since_ms_ = now_ms;
  }
}

// Calls from other threads re-post themselves. Nothing is sent while the target rate is 0. The
// first allocation creates the context and is always sent. A later similar one within 500 ms of
// the last send is held instead, and each newer one replaces it. Any other allocation is sent,
// clears the held one and restarts the interval.
void VideoSendStreamImpl::OnBitrateAllocationUpdated(const VideoBitrateAllocation& allocation) {
  if (!worker_queue_->IsCurrent()) {
    std::weak_ptr<bool> weak = alive_;
    worker_queue_->PostTask([this, weak, allocation] {
      std::shared_ptr<bool> alive = weak.lock();
      if (alive && *alive) OnBitrateAllocationUpdated(allocation);
    });
    return;
  }
  if (encoder_target_rate_bps_ == 0) return;
  const int64_t now_ms = clock_->NowMs();
  if (video_bitrate_allocation_context_) {
    if (IsSimilarAllocation(allocation, video_bitrate_allocation_context_->last_sent_allocation) &&
        now_ms - video_bitrate_allocation_context_->last_send_time_ms <
            kMinAllocationSendIntervalMs) {
      video_bitrate_allocation_context_->throttled_allocation = allocation;
      return;
    }
  } else {
    video_bitrate_allocation_context_.emplace();
  }
  video_bitrate_allocation_context_->last_sent_allocation = allocation;
  video_bitrate_allocation_context_->throttled_allocation.reset();
  video_bitrate_allocation_context_->last_send_time_ms = now_ms;
  rtp_video_sender_->OnBitrateAllocationUpdated(allocation);
}

}  // namespace internal
}  // namespace vrtc
