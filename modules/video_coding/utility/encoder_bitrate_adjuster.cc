/*
 * Lowers the per-layer bitrates sent to an encoder by how far its output has been overshooting
 * them. Encoded frame sizes go to per-layer overshoot detectors and, with the newfangled headroom
 * trial, to per-spatial-layer rate utilization trackers. AdjustRateAllocation creates or drops
 * these for the layers that have both rate and frame-rate share, reads link and media utilization
 * factors from them, and grants part of any network headroom. It then divides each layer's rate by
 * the resulting factor while keeping layer minimums, and gives each detector its new target.
 * OnEncoderInfo and Reset both rerun it with the last rates; layers count as active only once
 * OnEncoderInfo has supplied frame-rate fractions.
 */
#include "modules/video_coding/utility/encoder_bitrate_adjuster.h"

#include <math.h>

#include <algorithm>
#include <string>

#include "api/transport/field_trial_based_config.h"
#include "api/transport/vrtc_key_value_config.h"
#include "api/video/video_codec_constants.h"
#include "rtc_base/experiments/rate_control_settings.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {
namespace {

// Frames after a layer layout change during which the measurement is not
// trusted yet and every layer is lowered by the default factor.
constexpr size_t kMinFramesSinceLayoutChange = 30;
constexpr double kDefaultUtilizationFactor = 1.2;
constexpr int64_t kWindowSizeMs = 3000;
constexpr size_t kMaxUtilizationDataPoints = 100;
// Overshoot beyond this factor is left to the encoder's own rate control.
constexpr double kMaxUtilizationFactor = 2.0;

// Matches only a value that starts with "Disabled", as a prefix check at position 0.
bool TrialDisabled(const VrtcKeyValueConfig& field_trials, const char* name) {
  return field_trials.Lookup(name).rfind("Disabled", 0) == 0;
}

// Without a given config the global field-trial config is read; the adjustment is on unless the
// trial is disabled.
bool UseNewfangledHeadroomAdjustment(const VrtcKeyValueConfig* field_trials) {
  if (field_trials != nullptr) {
    return !TrialDisabled(*field_trials, EncoderBitrateAdjuster::kNewfangledHeadroomTrial);
  }
  return !TrialDisabled(FieldTrialBasedConfig(), EncoderBitrateAdjuster::kNewfangledHeadroomTrial);
}

}  // namespace

// Out-of-line definitions for static constexpr members that are odr-used.
constexpr size_t EncoderBitrateAdjuster::kMaxSpatialLayers;
constexpr size_t EncoderBitrateAdjuster::kMaxTemporalLayers;
constexpr char EncoderBitrateAdjuster::kNewfangledHeadroomTrial[];

EncoderBitrateAdjuster::EncoderBitrateAdjuster(const VideoCodec& codec_settings, Clock* clock,
                                               const VrtcKeyValueConfig* field_trials)
    : use_headroom_(
          RateControlSettings::ParseFromKeyValueConfig(field_trials).BitrateAdjusterCanUseNetworkHeadroom()),
      use_newfangled_headroom_adjustment_(UseNewfangledHeadroomAdjustment(field_trials)),
      clock_(clock) {
  // The counts come from the codec settings' producer; the loops stay within
  // the arrays whatever they say.
  if (codec_settings.codecType == kVideoCodecVP9) {
    // Limited by both the adjuster's own array and the codec's, whatever the settings claim.
    const size_t layers = std::min<size_t>(codec_settings.VP9().numberOfSpatialLayers,
                                           std::min(kMaxSpatialLayers, vrtc::kMaxSpatialLayers));
    for (size_t i = 0; i < layers; ++i) {
      const SpatialLayer& layer = codec_settings.spatialLayers[i];
      if (layer.active) {
        // The larger of the codec-wide and the layer minimum, both converted from kbps to bps.
        min_bitrates_bps_[i] = std::max(codec_settings.minBitrate * 1000u, layer.minBitrate * 1000u);
      }
    }
  } else {
    const size_t streams = std::min<size_t>(codec_settings.numberOfSimulcastStreams, kMaxSimulcastStreams);
    for (size_t i = 0; i < streams; ++i) {
      const SimulcastStream& stream = codec_settings.simulcastStream[i];
      if (stream.active) {
        min_bitrates_bps_[i] = std::max(codec_settings.minBitrate * 1000u, stream.minBitrate * 1000u);
      }
    }
  }
}

EncoderBitrateAdjuster::~EncoderBitrateAdjuster() = default;

void EncoderBitrateAdjuster::OnEncoderInfo(const VideoEncoder::EncoderInfo& encoder_info) {
  for (size_t si = 0; si < kMaxSpatialLayers; ++si) {
    const auto& source = encoder_info.fps_allocation[si];
    // At most kMaxTemporalLayers cumulative fractions per spatial layer; a temporal layer without
    // a fraction never counts as active.
    fps_allocation_[si].assign(source.begin(),
                               source.begin() + std::min(source.size(), kMaxTemporalLayers));
  }
  // Rebuild the detectors for the new split.
  AdjustRateAllocation(rate_control_parameters_);
}

void EncoderBitrateAdjuster::Reset() {
  for (size_t si = 0; si < kMaxSpatialLayers; ++si) {
    for (size_t ti = 0; ti < kMaxTemporalLayers; ++ti) overshoot_detectors_[si][ti].reset();
    rate_utilization_trackers_[si].reset();
  }
  // Everything was dropped above, so this recreates detectors for the active layers and restarts
  // the layout counter, which puts the default factors back for the next 30 frames.
  AdjustRateAllocation(rate_control_parameters_);
}

void EncoderBitrateAdjuster::OnEncodedFrame(size_t size_bytes, int spatial_index,
                                            int temporal_index) {
  // Counted before the index check, so even frames that are dropped here advance the layout
  // counter.
  ++frames_since_layer_change_;
  // Indices come from the codec's output: stay within the arrays.
  if (spatial_index < 0 || temporal_index < 0 ||
      static_cast<size_t>(spatial_index) >= kMaxSpatialLayers ||
      static_cast<size_t>(temporal_index) >= kMaxTemporalLayers) {
    return;
  }
  const int64_t now_us = clock_->NowUs();
  // Frames of layers without a detector are not measured.
  if (auto& detector = overshoot_detectors_[spatial_index][temporal_index]) {
    detector->OnEncodedFrame(size_bytes, now_us / 1000);
  }
  if (auto& tracker = rate_utilization_trackers_[spatial_index]) {
    tracker->OnDataProduced(DataSize::Bytes(static_cast<int64_t>(size_bytes)),
                            Timestamp::Micros(now_us));
  }
}

VideoBitrateAllocation EncoderBitrateAdjuster::AdjustRateAllocation(
    const VideoEncoder::RateControlParameters& rates) {
  rate_control_parameters_ = rates;
  const int64_t now_us = clock_->NowUs();
  // One time base for the buckets: the frames are stamped from the same
  // clock (the monotonic process clock and a simulated one may differ).
  const int64_t now_ms = now_us / 1000;
  const Timestamp now = Timestamp::Micros(now_us);

  size_t active_tls[kMaxSpatialLayers] = {};
  for (size_t si = 0; si < kMaxSpatialLayers; ++si) {
    for (size_t ti = 0; ti < kMaxTemporalLayers; ++ti) {
      // A layer is active only with a positive bitrate and a nonzero frame-rate fraction.
      const bool active = rates.bitrate.GetBitrate(si, ti) > 0 &&
                          ti < fps_allocation_[si].size() && fps_allocation_[si][ti] > 0;
      if (active) ++active_tls[si];
      auto& detector = overshoot_detectors_[si][ti];
      // Every creation or removal restarts the layout counter, so the defaults apply again for 30
      // frames.
      if (active && !detector) {
        detector = std::make_unique<EncoderOvershootDetector>(kWindowSizeMs);
        frames_since_layer_change_ = 0;
      } else if (!active && detector) {
        detector.reset();
        frames_since_layer_change_ = 0;
      }
    }
    if (use_newfangled_headroom_adjustment_) {
      // A zero spatial-layer rate drops the tracker; otherwise each rate change is recorded with
      // its time.
      const DataRate rate = DataRate::BitsPerSec(rates.bitrate.GetSpatialLayerSum(si));
      if (!rate.IsZero()) {
        if (!rate_utilization_trackers_[si]) {
          rate_utilization_trackers_[si] = std::make_unique<RateUtilizationTracker>(
              kMaxUtilizationDataPoints, TimeDelta::Millis(kWindowSizeMs));
        }
        rate_utilization_trackers_[si]->OnDataRateChanged(rate, now);
      } else {
        rate_utilization_trackers_[si].reset();
      }
    }
  }

  struct LayerRateInfo {
    double link_utilization_factor = 0.0;
    double media_utilization_factor = 0.0;
    DataRate target_rate = DataRate::Zero();
    // Media overshoot below 1 counts as 1. Example: link 1.5, media 1.2 and target 1 Mbps want 0.3
    // * 1 Mbps = 300 kbps.
    DataRate WantedOvershoot() const {
      // Only the link's overshoot beyond what the media itself overshoots
      // is worth granting headroom for.
      const double media = std::max(1.0, media_utilization_factor);
      if (link_utilization_factor > media) {
        return DataRate::BitsPerSec(static_cast<int64_t>(
            llround((link_utilization_factor - media) * static_cast<double>(target_rate.bps()))));
      }
      return DataRate::Zero();
    }
  };
  LayerRateInfo layer_infos[kMaxSpatialLayers];
  DataRate wanted_overshoot_sum = DataRate::Zero();

  for (size_t si = 0; si < kMaxSpatialLayers; ++si) {
    LayerRateInfo& info = layer_infos[si];
    info.target_rate = DataRate::BitsPerSec(rates.bitrate.GetSpatialLayerSum(si));
    // Right after a layout change both factors fall back to 1.2, whatever the detectors report.
    if (frames_since_layer_change_ < kMinFramesSinceLayoutChange) {
      info.link_utilization_factor = kDefaultUtilizationFactor;
      info.media_utilization_factor = kDefaultUtilizationFactor;
    } else if (active_tls[si] == 0 || info.target_rate.IsZero()) {
      info.link_utilization_factor = 1.0;
      info.media_utilization_factor = 1.0;
    } else if (active_tls[si] == 1) {
      auto& detector = overshoot_detectors_[si][0];
      // A detector without data yet gives the default factor.
      info.link_utilization_factor =
          detector ? detector->GetNetworkRateUtilizationFactor(now_ms).value_or(
                         kDefaultUtilizationFactor)
                   : kDefaultUtilizationFactor;
      if (use_newfangled_headroom_adjustment_) {
        info.media_utilization_factor =
            rate_utilization_trackers_[si]
                ? rate_utilization_trackers_[si]->GetRateUtilizationFactor(now).value_or(
                      kDefaultUtilizationFactor)
                : kDefaultUtilizationFactor;
      } else {
        info.media_utilization_factor =
            detector ? detector->GetMediaRateUtilizationFactor(now_ms).value_or(
                           kDefaultUtilizationFactor)
                     : kDefaultUtilizationFactor;
      }
    } else {
      // Several temporal layers: weigh each layer's factors by its share of
      // the spatial layer's rate.
      bool missing = false;
      // Factors are weighted by rate share. Layers of 300 and 700 kbps in a 1 Mbps layer with link
      // factors 1.1 and 1.3 give 0.3 * 1.1 + 0.7 * 1.3 = 1.24.
      for (size_t ti = 0; ti < active_tls[si] && ti < kMaxTemporalLayers; ++ti) {
        auto& detector = overshoot_detectors_[si][ti];
        absl::optional<double> link =
            detector ? detector->GetNetworkRateUtilizationFactor(now_ms) : absl::nullopt;
        absl::optional<double> media =
            detector ? detector->GetMediaRateUtilizationFactor(now_ms) : absl::nullopt;
        if (!link || !media) {
          missing = true;
          break;
        }
        const double weight = static_cast<double>(rates.bitrate.GetBitrate(si, ti)) /
                              static_cast<double>(info.target_rate.bps());
        info.link_utilization_factor += weight * *link;
        info.media_utilization_factor += weight * *media;
      }
      // One layer without data discards the partial sums for both factors.
      if (missing) {
        info.link_utilization_factor = kDefaultUtilizationFactor;
        info.media_utilization_factor = kDefaultUtilizationFactor;
      }
      // Under the trial the tracker's media factor replaces the weighted one; the link factor
      // stays weighted.
      if (use_newfangled_headroom_adjustment_) {
        info.media_utilization_factor =
            rate_utilization_trackers_[si]
                ? rate_utilization_trackers_[si]->GetRateUtilizationFactor(now).value_or(
                      kDefaultUtilizationFactor)
                : kDefaultUtilizationFactor;
      }
    }

    if (info.link_utilization_factor < 1.0) {
      // Undershoot is the encoder's business; never raise the rates.
      info.link_utilization_factor = 1.0;
    } else {
      // Overshoot beyond 2 is left to the encoder's own rate control, and only factors of at least
      // 1 ask for headroom.
      info.link_utilization_factor = std::min(info.link_utilization_factor, kMaxUtilizationFactor);
      wanted_overshoot_sum += info.WantedOvershoot();
    }
  }

  DataRate available_headroom = DataRate::Zero();
  if (use_headroom_) {
    // Negative when the allocation exceeds the bandwidth; the share then turns negative and no
    // layer reaches the one-bit grant below.
    const int64_t headroom_bps =
        rates.bandwidth_allocation.bps() - static_cast<int64_t>(rates.bitrate.get_sum_bps());
    available_headroom = DataRate::BitsPerSec(headroom_bps);
  }
  double granted_share = 0.0;
  // Every layer gets the same fraction of what it wants. A headroom of 150 kbps against 300 kbps
  // wanted gives 0.5.
  if (!wanted_overshoot_sum.IsZero()) {
    granted_share = std::min(1.0, static_cast<double>(available_headroom.bps()) /
                                      static_cast<double>(wanted_overshoot_sum.bps()));
  }

  VideoBitrateAllocation adjusted;
  for (size_t si = 0; si < kMaxSpatialLayers; ++si) {
    const LayerRateInfo& info = layer_infos[si];
    const int64_t target_bps = info.target_rate.bps();
    const int64_t granted_bps =
        llround(granted_share * static_cast<double>(info.WantedOvershoot().bps()));
    double utilization_factor = info.link_utilization_factor;
    if (granted_bps >= 1) {
      // The granted bits soften the factor: 1.5 with a 1 Mbps target and 150 kbps granted becomes
      // 1.5 * 1 / 1.15, about 1.30.
      utilization_factor = info.link_utilization_factor * static_cast<double>(target_bps) /
                           static_cast<double>(target_bps + granted_bps);
    }
    // Caps the factor at target over minimum, so the division cannot go below the minimum: target
    // 500 kbps and minimum 400 kbps cap it at 1.25.
    if (min_bitrates_bps_[si] > 0 && target_bps > static_cast<int64_t>(min_bitrates_bps_[si])) {
      // Never lower a layer below its minimum on the factor's account.
      utilization_factor = std::min(utilization_factor, static_cast<double>(target_bps) /
                                                            min_bitrates_bps_[si]);
    }
    if (target_bps >= 1) {
      RTC_LOG(LS_VERBOSE) << "Utilization factors for spatial index " << si
                          << ": link = " << info.link_utilization_factor
                          << ", media = " << info.media_utilization_factor
                          << ", wanted overshoot = " << info.WantedOvershoot().bps()
                          << " bps, available headroom = " << available_headroom.bps()
                          << " bps, total utilization factor = " << utilization_factor;
    }

    auto scaled = [utilization_factor](uint32_t bitrate) {
      // Divides with rounding, and never returns more than the original bitrate.
      const double reduced = static_cast<double>(bitrate) / utilization_factor + 0.5;
      return static_cast<uint32_t>(std::min<double>(bitrate, reduced));
    };
    // One active temporal layer while the spatial sum is larger: the rate of layers without a
    // frame-rate share goes to layer 0.
    if (active_tls[si] == 1 && target_bps > rates.bitrate.GetBitrate(si, 0)) {
      // One active temporal layer carrying the rate of several: give it all.
      adjusted.SetBitrate(si, 0, scaled(static_cast<uint32_t>(target_bps)));
    } else {
      for (size_t ti = 0; ti < kMaxTemporalLayers; ++ti) {
        if (rates.bitrate.HasBitrate(si, ti)) {
          adjusted.SetBitrate(si, ti, scaled(rates.bitrate.GetBitrate(si, ti)));
        }
      }
    }

    // Tops up layer 0 so the spatial layer reaches its minimum after scaling.
    if (target_bps >= 1 && adjusted.GetSpatialLayerSum(si) < min_bitrates_bps_[si]) {
      adjusted.SetBitrate(si, 0, adjusted.GetBitrate(si, 0) + min_bitrates_bps_[si] -
                                     adjusted.GetSpatialLayerSum(si));
    }

    for (size_t ti = 0; ti < kMaxTemporalLayers; ++ti) {
      auto& detector = overshoot_detectors_[si][ti];
      const uint32_t layer_bps = adjusted.GetBitrate(si, ti);
      if (layer_bps == 0 || !detector) continue;
      // The fractions are cumulative, so a layer's own share is the difference with the layer
      // below. Cumulative half and full give the upper layer the other half.
      const uint8_t cumulative = fps_allocation_[si][ti];
      const uint8_t below = ti > 0 ? fps_allocation_[si][ti - 1] : 0;
      const double fps_fraction =
          static_cast<double>(cumulative - below) / VideoEncoder::EncoderInfo::kMaxFramerateFraction;
      if (fps_fraction <= 0.0) {
        RTC_LOG(LS_WARNING) << "Encoder config has temporal layer with non-zero bitrate "
                               "allocation but zero framerate allocation.";
        continue;
      }
      // The detector expects the layer's rate at its own frame rate, its share of the total fps.
      detector->SetTargetRate(DataRate::BitsPerSec(layer_bps), fps_fraction * rates.framerate_fps,
                              now_ms);
    }
  }

  // The bandwidth-limited flag passes through unchanged.
  adjusted.set_bw_limited(rates.bitrate.is_bw_limited());
  return adjusted;
}

}  // namespace vrtc
