/*
 * Assigns each screen-share frame to a base layer (TL0) or an enhancement layer (TL1), or drops
 * it, by tracking per-layer byte debts that leak at each layer's target rate between frames.
 * OnRatesUpdated stores the rates and UpdateConfiguration turns them into the encoder's target
 * bitrate, the maximum debt and the maximum QP. NextFrameConfig applies the frame-rate limit,
 * leaks the debts, picks a layer and keeps the chosen configuration pending by RTP timestamp.
 * OnEncodeDone consumes that pending entry, fills the codec-specific and generic frame info, and
 * charges the frame's size to the debts. OnFrameDropped keeps the entry pending, so a re-encode at
 * the same timestamp gets the same configuration and one boosted QP.
 */
#include "modules/video_coding/codecs/vp8/screenshare_layers.h"

#include <algorithm>

#include "modules/video_coding/include/video_codec_interface.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/metrics.h"

namespace vrtc {
namespace {

using DependencyInfo = DefaultTemporalLayers::DependencyInfo;

// RTP video timestamps tick at 90 kHz, so the sync bounds below are 2 s and 4 s expressed in
// ticks.
constexpr int kOneSecond90Khz = 90000;
constexpr int64_t kMinTimeBetweenSyncs = 2 * kOneSecond90Khz;
constexpr int64_t kMaxTimeBetweenSyncs = 4 * kOneSecond90Khz;
constexpr int kQpDeltaThresholdForSync = 8;
// The frame-rate limit drops a frame whose interval is under 85 % of the target frame interval.
constexpr int kFrameIntervalTolerancePercent = 85;
constexpr int64_t kTicksPerMs = 90;

// Packs the per-decode-target indications, the last/golden/arf buffer flags, the packetizer
// temporal index (255 where the frame carries none) and the sync flag into one pending entry.
DependencyInfo MakeEntry(absl::string_view indications, Vp8FrameConfig::BufferFlags last,
                         Vp8FrameConfig::BufferFlags golden, Vp8FrameConfig::BufferFlags arf,
                         int temporal_idx, bool sync) {
  DependencyInfo info(indications, Vp8FrameConfig(last, golden, arf));
  info.frame_config.packetizer_temporal_idx = temporal_idx;
  info.frame_config.layer_sync = sync;
  return info;
}

// Attached to key frames: a TL0 template with no references, a TL0 template referencing the frame
// one back, and a TL1 template that only the second decode target needs.
FrameDependencyStructure TwoLayerStructure() {
  FrameDependencyStructure structure;
  structure.num_decode_targets = 2;
  FrameDependencyTemplate t;
  t.temporal_id = 0;
  t.decode_target_indications = ParseDecodeTargetIndications("SS");
  structure.templates.push_back(t);
  t.frame_diffs = {1};
  structure.templates.push_back(t);
  t.temporal_id = 1;
  t.decode_target_indications = ParseDecodeTargetIndications("-S");
  structure.templates.push_back(t);
  return structure;
}

}  // namespace

// More than two layers are clamped to two; zero or a negative count aborts.
ScreenshareLayers::ScreenshareLayers(int num_temporal_layers, Clock* clock)
    : clock_(clock),
      number_of_temporal_layers_(std::min(num_temporal_layers, 2)),
      encode_framerate_(1000, 1000.0f) {
  RTC_CHECK_GT(number_of_temporal_layers_, 0);
}

ScreenshareLayers::~ScreenshareLayers() {
  // Each sample goes into a counts histogram with range 1 to 10000 and 50 buckets; a sample is
  // skipped when no histogram is returned.
  for (const auto& sample : StatisticsSamples()) {
    if (MetricsHistogram* histogram = GetCountsHistogram(sample.first, 1, 10000, 50)) {
      histogram->Add(sample.second);
    }
  }
}

void ScreenshareLayers::SetQpLimits(size_t, int min_qp, int max_qp) {
  // min_qp_ is set here and never cleared, so only the first call takes effect.
  if (!min_qp_) {
    min_qp_ = min_qp;
    max_qp_ = max_qp;
  }
}

size_t ScreenshareLayers::StreamCount() const { return 1; }

bool ScreenshareLayers::SupportsEncoderFrameDropping(size_t) const {
  // Frames libvpx drops are encoded again (as a quality boost) instead.
  return false;
}

void ScreenshareLayers::OnRatesUpdated(size_t, const std::vector<uint32_t>& bitrates_bps,
                                       int framerate_fps) {
  RTC_CHECK(!bitrates_bps.empty());
  const uint32_t tl0_kbps = bitrates_bps[0] / 1000;
  // The TL1 rate is cumulative: {200000, 800000} bps gives TL0 200 kbps and TL1 1000 kbps, and a
  // single entry gives both layers the same rate.
  const uint32_t tl1_kbps = bitrates_bps.size() > 1 ? tl0_kbps + bitrates_bps[1] / 1000 : tl0_kbps;
  // Only the first call sets target_framerate_; later calls move only capture_framerate_. A
  // negative first rate becomes 0, which switches the frame-rate limit off.
  if (!target_framerate_) {
    target_framerate_ = static_cast<uint32_t>(std::max(framerate_fps, 0));
    capture_framerate_ = target_framerate_;
    bitrate_updated_ = true;
  } else {
    // A frame-rate change is noticed only while a capture rate is known.
    if ((capture_framerate_ && framerate_fps != static_cast<int>(*capture_framerate_)) ||
        tl0_kbps != layers_[0].target_rate_kbps || tl1_kbps != layers_[1].target_rate_kbps) {
      bitrate_updated_ = true;
    }
    if (framerate_fps < 0) {
      // Without a capture rate, UpdateConfiguration neither scales the target nor recomputes the
      // maximum debt.
      capture_framerate_.reset();
    } else {
      capture_framerate_ = static_cast<uint32_t>(framerate_fps);
    }
  }
  layers_[0].target_rate_kbps = tl0_kbps;
  layers_[1].target_rate_kbps = tl1_kbps;
}

uint32_t ScreenshareLayers::GetCodecTargetBitrateKbps() const {
  // With 200 and 1000 kbps: min(1000 * 0.5, 200 * 2.5) = 500, and max(200, 500) = 500 kbps.
  uint32_t target = layers_[0].target_rate_kbps;
  if (number_of_temporal_layers_ > 1) {
    // One rate controller serves both layers: let it see more than the base
    // rate, bounded by the enhancement rate.
    target = std::max(layers_[0].target_rate_kbps,
                      static_cast<uint32_t>(std::min(layers_[1].target_rate_kbps * 0.5,
                                                     layers_[0].target_rate_kbps * 2.5)));
  }
  return target;
}

Vp8EncoderConfig ScreenshareLayers::UpdateConfiguration(size_t) {
  const uint32_t target_kbps = GetCodecTargetBitrateKbps();
  float scaled_kbps = static_cast<float>(target_kbps);
  // Example: target 5 fps, capture 10 fps, 500 kbps gives 10 / 5 * 500 = 1000 kbps.
  if (target_framerate_ && capture_framerate_ && *target_framerate_ > 0 &&
      *target_framerate_ < *capture_framerate_) {
    // The frames the rate limit drops would have had bits; spend them on the
    // frames that go out.
    scaled_kbps = static_cast<float>(*capture_framerate_) / *target_framerate_ * target_kbps;
  }
  const uint32_t scaled_target = static_cast<uint32_t>(scaled_kbps);

  // The configuration is recomputed only after a rate update or when the scaled target moved.
  if (bitrate_updated_ || encoder_config_.rc_target_bitrate != scaled_target) {
    encoder_config_.rc_target_bitrate = scaled_target;
    // The enhanced QPs are left as they are while the active layer still has a boost to use.
    if (active_layer_ == -1 || layers_[active_layer_].state != LayerState::kQualityBoost) {
      if (min_qp_ && max_qp_ &&
          layers_[1].target_rate_kbps >= static_cast<uint32_t>(kMinTl1BitrateForQpBoostKbps)) {
        // With QP limits 12 and 56: TL0 gets 12 + 44 * 80 / 100 = 47 and TL1 gets 12 + 44 * 85 /
        // 100 = 49, using integer division.
        layers_[0].enhanced_max_qp = *min_qp_ + ((*max_qp_ - *min_qp_) * 80) / 100;
        layers_[1].enhanced_max_qp = *min_qp_ + ((*max_qp_ - *min_qp_) * 85) / 100;
      } else {
        layers_[0].enhanced_max_qp = -1;
        layers_[1].enhanced_max_qp = -1;
      }
    }
    if (capture_framerate_) {
      // One frame's worth of bytes at the unscaled target: 500 kbps at 5 fps gives 500 * 1000 / 40
      // = 12500 bytes. A zero rate gives 0, so only a layer with no debt may take a frame.
      const uint64_t divisor = uint64_t{*capture_framerate_} * 8;
      max_debt_bytes_ =
          divisor == 0 ? 0 : static_cast<uint32_t>(uint64_t{target_kbps} * 1000 / divisor);
    }
    bitrate_updated_ = false;
  }

  if (active_layer_ != -1 && number_of_temporal_layers_ > 1 && max_qp_) {
    int max_qp = *max_qp_;
    Layer& layer = layers_[active_layer_];
    // The boost is consumed here, so only one configuration after a re-encoded frame carries the
    // enhanced QP. Every other call restores the plain maximum.
    if (layer.state == LayerState::kQualityBoost) {
      layer.state = LayerState::kNormal;
      if (layer.enhanced_max_qp != -1) max_qp = layer.enhanced_max_qp;
    }
    encoder_config_.rc_max_quantizer = static_cast<uint32_t>(max_qp);
  }
  return encoder_config_;
}

// Timestamps are unwrapped 90 kHz ticks. The checks run in order, so the 4 s ceiling and a pending
// key frame override the 2 s floor. Before any sync, last_sync_timestamp_ is -1, so the interval
// is the whole elapsed time.
bool ScreenshareLayers::TimeToSync(int64_t unwrapped_timestamp) const {
  const Layer& tl1 = layers_[1];
  if (tl1.last_qp == -1) return true;  // nothing to sync up from yet
  const int64_t since_sync = unwrapped_timestamp - last_sync_timestamp_;
  if (since_sync > kMaxTimeBetweenSyncs) return true;
  if (tl1.state == LayerState::kKeyFrame) return true;
  if (since_sync < kMinTimeBetweenSyncs) return false;
  // Sync only when the layers' qualities are close, so the switch up is not
  // a visible step.
  return layers_[0].last_qp - tl1.last_qp < kQpDeltaThresholdForSync;
}

Vp8FrameConfig ScreenshareLayers::NextFrameConfig(size_t, uint32_t rtp_timestamp) {
  // Re-encodes after OnFrameDropped, or after an empty frame, hit this entry because it is erased
  // only by a non-empty OnEncodeDone.
  auto pending = pending_frame_configs_.find(rtp_timestamp);
  if (pending != pending_frame_configs_.end()) {
    // Encoded again after libvpx dropped it: same configuration.
    return pending->second.frame_config;
  }

  // With one layer, every buffer is referenced and updated, and no debt or frame-rate logic
  // applies.
  if (number_of_temporal_layers_ <= 1) {
    DependencyInfo single =
        MakeEntry("S", Vp8FrameConfig::kReferenceAndUpdate, Vp8FrameConfig::kReferenceAndUpdate,
                  Vp8FrameConfig::kReferenceAndUpdate, 255, false);
    pending_frame_configs_[rtp_timestamp] = single;
    return single.frame_config;
  }

  const int64_t now_ms = clock_->NowMs();
  const int64_t unwrapped = time_wrap_handler_.Unwrap(rtp_timestamp);
  int64_t ts_diff;
  if (last_timestamp_ == -1) {
    // The first frame is assumed one frame interval after a previous one: 30 fps gives 3000 ticks.
    // A zero rate gives 0, which later means no leak.
    const uint32_t rate = capture_framerate_.value_or(target_framerate_.value_or(0));
    ts_diff = rate == 0 ? 0 : kOneSecond90Khz / rate;
  } else {
    ts_diff = unwrapped - last_timestamp_;
  }

  // This entry touches no buffer. Frames dropped by the rate limit get it without being stored;
  // frames the debts reject get it stored as pending.
  const DependencyInfo drop = MakeEntry("", Vp8FrameConfig::kNone, Vp8FrameConfig::kNone,
                                        Vp8FrameConfig::kNone, 255, false);
  if (target_framerate_ && *target_framerate_ > 0) {
    const uint32_t target = *target_framerate_;
    const absl::optional<uint32_t> encode_rate = encode_framerate_.Rate(now_ms);
    // Rate-limit drops return before the leak and the timestamp bookkeeping, and they are not
    // counted as dropped frames.
    if (encode_rate && *encode_rate > target) return drop.frame_config;
    if (last_timestamp_ != -1 && ts_diff > 0) {
      // At 5 fps the expected interval is 18000 ticks and the threshold 15300, so a frame 100 ms
      // (9000 ticks) after the last accepted one is dropped.
      const int64_t expected_interval = kOneSecond90Khz / target;
      if (ts_diff < expected_interval * kFrameIntervalTolerancePercent / 100) {
        return drop.frame_config;
      }
    } else if (last_frame_time_ms_ != -1) {
      const int64_t interval_ms = 1000 / target;
      if (now_ms - last_frame_time_ms_ < interval_ms * kFrameIntervalTolerancePercent / 100) {
        return drop.frame_config;
      }
    }
  }

  if (stats_.first_frame_time_ms == -1) stats_.first_frame_time_ms = now_ms;

  // Leak in bytes is kbps * ms / 8: 200 kbps over 200 ms removes 5000 bytes. Debts floor at zero,
  // and a negative interval leaks nothing.
  const int64_t elapsed_ms = ts_diff / kTicksPerMs;
  for (Layer& layer : layers_) {
    const uint64_t leak = uint64_t{layer.target_rate_kbps} * std::max<int64_t>(elapsed_ms, 0) / 8;
    layer.debt_bytes =
        leak >= layer.debt_bytes ? 0 : static_cast<uint32_t>(layer.debt_bytes - leak);
  }
  // Only frames past the rate limit move these, so intervals are measured from the last accepted
  // frame.
  last_timestamp_ = unwrapped;
  last_frame_time_ms_ = now_ms;

  // While the active layer is marked dropped, its layer choice is kept for the next configuration.
  if (active_layer_ == -1 || layers_[active_layer_].state != LayerState::kDropped) {
    if (last_base_layer_sync_ != -1 &&
        (unwrapped - last_base_layer_sync_) / kTicksPerMs > kMaxFrameIntervalMs) {
      // Too long without a base-layer frame: room for exactly one.
      layers_[0].debt_bytes = max_debt_bytes_ > 0 ? max_debt_bytes_ - 1 : 0;
    }
    // TL0 wins whenever its debt fits. Because TL0 frames are also charged to TL1, TL1 is chosen
    // only once its faster leak has cleared both.
    if (layers_[0].debt_bytes <= max_debt_bytes_) {
      active_layer_ = 0;
    } else if (layers_[1].debt_bytes <= max_debt_bytes_) {
      active_layer_ = 1;
    } else {
      active_layer_ = -1;
      // Only these debt drops count toward the FramesPerDrop statistic.
      ++stats_.num_dropped_frames;
    }
  }

  DependencyInfo entry;
  switch (active_layer_) {
    case 0:
      last_base_layer_sync_ = unwrapped;
      // TL0 references and updates only the last buffer, so it depends on nothing from TL1.
      entry = MakeEntry("SS", Vp8FrameConfig::kReferenceAndUpdate, Vp8FrameConfig::kNone,
                        Vp8FrameConfig::kNone, 0, false);
      break;
    case 1: {
      bool sync;
      // A sync frame references only the last buffer (base layer) and writes golden, so TL1 can be
      // joined there. Other TL1 frames also read and update golden.
      if (layers_[1].state != LayerState::kDropped) {
        sync = TimeToSync(unwrapped);
        if (sync) last_sync_timestamp_ = unwrapped;
      } else {
        // The retried frame keeps its sync mark.
        sync = unwrapped == last_sync_timestamp_;
      }
      entry = sync
                  ? MakeEntry("-S", Vp8FrameConfig::kReference, Vp8FrameConfig::kUpdate,
                              Vp8FrameConfig::kNone, 1, true)
                  : MakeEntry("-R", Vp8FrameConfig::kReference, Vp8FrameConfig::kReferenceAndUpdate,
                              Vp8FrameConfig::kNone, 1, false);
      break;
    }
    default:
      // The stored drop entry makes a later OnEncodeDone for this timestamp see no buffer use.
      entry = drop;
      break;
  }
  pending_frame_configs_[rtp_timestamp] = entry;
  return entry.frame_config;
}

void ScreenshareLayers::OnEncodeDone(size_t stream_index, uint32_t rtp_timestamp, size_t size_bytes,
                                     bool is_keyframe, int qp, CodecSpecificInfo* info) {
  // The pending entry is kept, so the frame can be requested and encoded again with the same
  // configuration.
  if (size_bytes == 0) {
    RTC_LOG(LS_WARNING) << "Empty frame; treating as dropped.";
    OnFrameDropped(stream_index, rtp_timestamp);
    return;
  }
  absl::optional<DependencyInfo> dependency_info;
  // Without a pending entry, the TL1 path below falls back to "SS" indications and a
  // default-constructed configuration.
  auto it = pending_frame_configs_.find(rtp_timestamp);
  if (it != pending_frame_configs_.end()) {
    dependency_info = it->second;
    pending_frame_configs_.erase(it);
  }

  CodecSpecificInfoVP8& vp8 = info->codecSpecific.VP8;
  GenericFrameInfoRecord& generic = info->generic_frame_info.emplace();
  if (number_of_temporal_layers_ == 1) {
    vp8.temporalIdx = 255;
    vp8.layerSync = false;
    generic.decode_target_indications = ParseDecodeTargetIndications("S");
    // Buffer 0 is referenced except on key frames, and it is always updated.
    generic.encoder_buffers.emplace_back(0, !is_keyframe, true);
  } else {
    const int64_t unwrapped = time_wrap_handler_.Unwrap(rtp_timestamp);
    if (dependency_info) {
      vp8.temporalIdx = static_cast<uint8_t>(dependency_info->frame_config.packetizer_temporal_idx);
      vp8.layerSync = dependency_info->frame_config.layer_sync;
      generic.decode_target_indications = dependency_info->decode_target_indications;
    } else {
      generic.decode_target_indications = ParseDecodeTargetIndications("SS");
    }
    // Key-frame fields override what the pending entry set: TL0 index, sync, and every buffer
    // updated with none referenced.
    if (is_keyframe) {
      vp8.temporalIdx = 0;
      vp8.layerSync = true;
      last_sync_timestamp_ = unwrapped;
      layers_[0].state = LayerState::kKeyFrame;
      layers_[1].state = LayerState::kKeyFrame;
      // Making TL1 active charges the key frame's size to TL1's debt only, so TL0 can take the
      // next frame.
      active_layer_ = 1;
      info->template_structure = TwoLayerStructure();
    } else if (active_layer_ >= 0 && layers_[active_layer_].state == LayerState::kKeyFrame) {
      layers_[active_layer_].state = LayerState::kNormal;
    }
    if (vp8.temporalIdx != 255) generic.temporal_id = vp8.temporalIdx;

    vp8.useExplicitDependencies = true;
    vp8.referencedBuffersCount = 0;
    vp8.updatedBuffersCount = 0;
    const Vp8FrameConfig config =
        dependency_info ? dependency_info->frame_config : Vp8FrameConfig();
    // One pass over the last, golden and arf buffers fills both the VP8 lists and the generic
    // buffer usage from the same flags.
    for (int i = 0; i < static_cast<int>(Vp8FrameConfig::Buffer::kCount); ++i) {
      const auto buffer = static_cast<Vp8FrameConfig::Buffer>(i);
      const bool referenced = !is_keyframe && config.References(buffer);
      const bool updated = is_keyframe || config.Updates(buffer);
      if (referenced) vp8.referencedBuffers[vp8.referencedBuffersCount++] = i;
      if (updated) vp8.updatedBuffers[vp8.updatedBuffersCount++] = i;
      if (referenced || updated) generic.encoder_buffers.emplace_back(i, referenced, updated);
    }
  }

  // This count feeds the encode-rate check in NextFrameConfig.
  encode_framerate_.Update(1, clock_->NowMs());

  if (number_of_temporal_layers_ == 1 || active_layer_ == -1) return;
  Layer& layer = layers_[active_layer_];
  // The re-encode of a dropped frame earns the boosted QP that the next UpdateConfiguration
  // applies once.
  if (layer.state == LayerState::kDropped) layer.state = LayerState::kQualityBoost;
  if (qp != -1) layer.last_qp = qp;
  // Debts grow by the encoded size. A TL0 frame is charged to both layers, a TL1 frame only to
  // TL1.
  if (active_layer_ == 1) {
    ++stats_.num_tl1_frames;
    stats_.tl1_target_bitrate_sum += layers_[1].target_rate_kbps;
    layers_[1].debt_bytes += static_cast<uint32_t>(size_bytes);
    stats_.tl1_qp_sum += qp;
  } else {
    ++stats_.num_tl0_frames;
    // A base-layer frame is seen by both layers' receivers.
    layers_[0].debt_bytes += static_cast<uint32_t>(size_bytes);
    layers_[1].debt_bytes += static_cast<uint32_t>(size_bytes);
    stats_.tl0_target_bitrate_sum += layers_[0].target_rate_kbps;
    stats_.tl0_qp_sum += qp;
  }
}

void ScreenshareLayers::OnFrameDropped(size_t, uint32_t) {
  // The configuration stays pending: the frame is encoded again with it.
  if (active_layer_ != -1) layers_[active_layer_].state = LayerState::kDropped;
  ++stats_.num_overshoots;
}

void ScreenshareLayers::OnPacketLossRateUpdate(float) {}

void ScreenshareLayers::OnRttUpdate(int64_t) {}

void ScreenshareLayers::OnLossNotification(const VideoEncoder::LossNotification&) {}

std::vector<std::pair<std::string, int>> ScreenshareLayers::StatisticsSamples() const {
  std::vector<std::pair<std::string, int>> samples;
  // No samples exist before the first accepted frame or before 9.5 s of elapsed time.
  if (stats_.first_frame_time_ms == -1) return samples;
  const int64_t elapsed_ms = clock_->NowMs() - stats_.first_frame_time_ms;
  if (elapsed_ms < 9500) return samples;
  // Rounded to the nearest second, so the count is at least 10 and the divisions below are never
  // by zero. 10000 ms with 51 TL0 frames gives 10 s, half 5, and (51 + 5) / 10 = 5 fps.
  const int64_t seconds = (elapsed_ms + 500) / 1000;
  const int64_t half = (elapsed_ms + 500) / 2000;
  const int64_t frames = stats_.num_tl0_frames + stats_.num_tl1_frames;
  auto add = [&samples](const char* name, int64_t value) {
    samples.emplace_back(name, static_cast<int>(value));
  };
  add("VRTC.Video.Screenshare.Layer0.FrameRate", (stats_.num_tl0_frames + half) / seconds);
  add("VRTC.Video.Screenshare.Layer1.FrameRate", (stats_.num_tl1_frames + half) / seconds);
  // Zero stands for "no drops" and "no overshoots".
  add("VRTC.Video.Screenshare.FramesPerDrop",
      stats_.num_dropped_frames == 0 ? 0 : frames / stats_.num_dropped_frames);
  add("VRTC.Video.Screenshare.FramesPerOvershoot",
      stats_.num_overshoots == 0 ? 0 : frames / stats_.num_overshoots);
  if (stats_.num_tl0_frames > 0) {
    add("VRTC.Video.Screenshare.Layer0.Qp", stats_.tl0_qp_sum / stats_.num_tl0_frames);
    add("VRTC.Video.Screenshare.Layer0.TargetBitrate",
        stats_.tl0_target_bitrate_sum / stats_.num_tl0_frames);
  }
  if (stats_.num_tl1_frames > 0) {
    add("VRTC.Video.Screenshare.Layer1.Qp", stats_.tl1_qp_sum / stats_.num_tl1_frames);
    add("VRTC.Video.Screenshare.Layer1.TargetBitrate",
        stats_.tl1_target_bitrate_sum / stats_.num_tl1_frames);
  }
  return samples;
}

}  // namespace vrtc
