// The video stream encoder's adaptation: steps down and up for CPU load and
// quality, the degradation preference, the quality scaler's set-up, and the
// simulcast layer adaptation of the encode task. Everything here runs on the
// encoder queue.
#include <algorithm>
#include <limits>
#include <sstream>

#include "rtc_base/logging.h"
#include "video/internal/video_source_proxy.h"
#include "video/video_stream_encoder.h"

namespace vrtc {
namespace {

// The "no limit" value: asking the source proxy for it lifts a pixel or frame-rate cap, and it is
// also the clamp for the 64-bit products below.
constexpr int kIntMax = std::numeric_limits<int>::max();

// An unset optional tells the observer that this kind of step is not in use under the current
// preference, as opposed to a count of zero.
VideoStreamEncoderObserver::AdaptationSteps ToSteps(const absl::optional<int>& resolution,
                                                    const absl::optional<int>& framerate) {
  VideoStreamEncoderObserver::AdaptationSteps steps;
  steps.num_resolution_reductions = resolution;
  steps.num_framerate_reductions = framerate;
  return steps;
}

}  // namespace

// Each degradation preference keeps its own counter, so changing the preference changes which
// counts are read and stepped.
AdaptCounter& VideoStreamEncoder::GetAdaptCounter() {
  return adapt_counters_[degradation_preference_];
}

// Zero until the first frame has been seen; the adaptation steps pass this on as their reference
// size.
int VideoStreamEncoder::LastFramePixelCount() const {
  return last_frame_info_ ? last_frame_info_->pixel_count() : 0;
}

// Starts from the raw counts for `reason` and unsets each kind the current preference cannot step.
// For CPU, the layer count survives only under ADAPT_LAYERS. For quality, the resolution and
// frame-rate counts also need a live quality scaler.
VideoStreamEncoder::ActiveCounts VideoStreamEncoder::GetActiveCounts(AdaptReason reason) {
  const AdaptCounter& counter = GetAdaptCounter();
  ActiveCounts counts{counter.ResolutionCount(reason), counter.FramerateCount(reason),
                      counter.LayerCount(reason)};
  const DegradationPreference preference = degradation_preference_;
  if (reason == kCpu) {
    if (!IsFramerateScalingEnabled(preference)) counts.framerate.reset();
    if (!IsResolutionScalingEnabled(preference)) counts.resolution.reset();
    if (preference != DegradationPreference::ADAPT_LAYERS) counts.layers.reset();
  } else {
    // Quality steps exist only while a quality scaler can ask for them.
    if (!IsFramerateScalingEnabled(preference) || !quality_scaler_) counts.framerate.reset();
    if (!IsResolutionScalingEnabled(preference) || !quality_scaler_) counts.resolution.reset();
  }
  return counts;
}

// Both reasons' counts go out on every change, tagged with the reason that moved, so the observer
// always holds a full picture.
void VideoStreamEncoder::UpdateAdaptationStats(AdaptReason reason) {
  const ActiveCounts cpu = GetActiveCounts(kCpu);
  const ActiveCounts quality = GetActiveCounts(kQuality);
  // The observer's steps carry no layer count; the layer steps show in the
  // active simulcast flags instead.
  encoder_stats_observer_->OnAdaptationChanged(
      reason == kCpu ? VideoStreamEncoderObserver::AdaptationReason::kCpu
                     : VideoStreamEncoderObserver::AdaptationReason::kQuality,
      ToSteps(cpu.resolution, cpu.framerate), ToSteps(quality.resolution, quality.framerate));
}

// The stored request feeds the "not delivered yet" guards in AdaptDown, AdaptUp and AdaptLayers.
void VideoStreamEncoder::SetLastAdaptationRequest(const AdaptationRequest& request) {
  last_adaptation_request_ = request;
  last_request_was_down_ = request.mode == AdaptationRequest::Mode::kAdaptDown;
}

// A preference change drops the last request, so its guards cannot block the first step under the
// new preference.
void VideoStreamEncoder::OnDegradationPreferenceChanged(DegradationPreference preference) {
  if (preference != degradation_preference_) {
    last_adaptation_request_.reset();
    last_request_was_down_ = false;
    // Balanced steps both kinds in its own order; its counts mean nothing to
    // the other preferences and theirs nothing to it.
    if (preference == DegradationPreference::BALANCED ||
        degradation_preference_ == DegradationPreference::BALANCED) {
      source_proxy_->ResetPixelFpsCount();
      adapt_counters_.clear();
    }
  }
  degradation_preference_ = preference;
  // The scaler depends on the preference allowing resolution scaling, so it is rebuilt or removed
  // here.
  if (encoder_) ConfigureQualityScaler(encoder_->GetEncoderInfo());
  // With frame-rate steps off, the overuse detector's target goes back to the configured maximum;
  // -1 means none is set.
  if (!IsFramerateScalingEnabled(preference) && max_framerate_ != -1) {
    overuse_detector_->OnTargetFramerateUpdated(max_framerate_);
  }
}

// The scaler exists only when the preference allows resolution scaling and the codec reports QP
// thresholds. An existing scaler is kept as it is, and only a new one resets the initial-drop
// state.
void VideoStreamEncoder::ConfigureQualityScaler(const VideoEncoder::EncoderInfo& encoder_info) {
  const bool quality_scaling_allowed =
      IsResolutionScalingEnabled(degradation_preference_) &&
      encoder_info.scaling_settings.thresholds.has_value();
  if (!quality_scaling_allowed) {
    quality_scaler_.reset();
    // Without a scaler nothing would step the resolution down after an
    // initial drop, so none are made.
    initial_framedrop_ = kMaxInitialFramedrop;
  } else if (!quality_scaler_) {
    absl::optional<VideoEncoder::QpThresholds> experimental_thresholds;
    if (quality_scaling_experiment_enabled_) {
      // A field-trial threshold pair, when the experiment yields one, overrides the codec's own
      // thresholds.
      experimental_thresholds =
          QualityScalingExperiment::GetQpThresholds(encoder_config_.codec_type, settings_.field_trials);
    }
    quality_scaler_ = std::make_unique<QualityScaler>(
        &encoder_queue_, this,
        experimental_thresholds ? *experimental_thresholds : *encoder_info.scaling_settings.thresholds,
        settings_.field_trials);
    has_seen_first_significant_bwe_change_ = false;
    // Zero re-arms the initial frame drop for the new scaler.
    initial_framedrop_ = 0;
  }

  // Balanced replaces the thresholds with the ladder's for the last frame size, so this needs a
  // frame to have been seen.
  if (degradation_preference_ == DegradationPreference::BALANCED && quality_scaler_ &&
      last_frame_info_) {
    absl::optional<VideoEncoder::QpThresholds> thresholds = balanced_settings_.GetQpThresholds(
        encoder_config_.codec_type, last_frame_info_->pixel_count());
    if (thresholds) quality_scaler_->SetQpThresholds(*thresholds);
  }

  const ActiveCounts cpu = GetActiveCounts(kCpu);
  const ActiveCounts quality = GetActiveCounts(kQuality);
  // Set-up reports with reason kNone.
  encoder_stats_observer_->OnAdaptationChanged(VideoStreamEncoderObserver::AdaptationReason::kNone,
                                               ToSteps(cpu.resolution, cpu.framerate),
                                               ToSteps(quality.resolution, quality.framerate));
}

// Asks the source for fewer than `pixels` but not below the codec's minimum. The counter moves
// only if the source accepted the request. A refusal at the minimum is reported as such.
bool VideoStreamEncoder::AdaptDownResolution(AdaptReason reason, int pixels) {
  bool min_pixels_reached = false;
  if (!source_proxy_->RequestResolutionLowerThan(
          pixels, encoder_info_.scaling_settings.min_pixels_per_frame, &min_pixels_reached)) {
    if (min_pixels_reached) encoder_stats_observer_->OnMinPixelLimitReached();
    return false;
  }
  GetAdaptCounter().IncrementResolution(reason);
  return true;
}

// Returns false only when balanced made too small a frame-rate cut. Every early return skips
// recording the request and the stats report, so a refused step leaves no trace.
bool VideoStreamEncoder::AdaptDown(AdaptReason reason) {
  const int pixels = LastFramePixelCount();
  const int fps = encoder_stats_observer_->GetInputFrameRate();
  const bool down_requested =
      last_adaptation_request_ &&
      last_adaptation_request_->mode == AdaptationRequest::Mode::kAdaptDown;
  bool result = true;
  switch (degradation_preference_) {
    case DegradationPreference::DISABLED:
      return true;
    case DegradationPreference::MAINTAIN_FRAMERATE:
      // The source has not delivered the smaller frames yet.
      if (down_requested && pixels >= last_adaptation_request_->input_pixel_count) return true;
      if (!AdaptDownResolution(reason, pixels)) return true;
      break;
    case DegradationPreference::MAINTAIN_RESOLUTION: {
      // Below 1 fps there is no usable rate. With a down step pending, the cut stops at 2 fps.
      if (fps < 1 || (down_requested && fps < 2)) return true;
      // Cuts a third, in integer arithmetic: 30 gives 20 and 3 gives 2.
      const int wanted_fps = fps * 2 / 3;
      if (!source_proxy_->RestrictFramerate(wanted_fps)) return true;
      // The overuse detector measures against the lower of the new rate and the configured
      // maximum.
      overuse_detector_->OnTargetFramerateUpdated(
          max_framerate_ == -1 ? wanted_fps : std::min(wanted_fps, max_framerate_));
      GetAdaptCounter().IncrementFramerate(reason);
      break;
    }
    case DegradationPreference::BALANCED: {
      // The ladder's frame rate for this frame size is tried first. When the source refuses it,
      // the resolution is stepped instead.
      const int min_fps = balanced_settings_.MinFps(encoder_config_.codec_type, pixels);
      if (source_proxy_->RestrictFramerate(min_fps)) {
        GetAdaptCounter().IncrementFramerate(reason);
        // A cut smaller than the step's minimum difference does not count
        // as relief; the caller may then step again.
        const absl::optional<int> min_fps_diff = balanced_settings_.MinFpsDiff(pixels);
        // Example: measured 30 fps, step 28, minimum difference 5; 30 - 28 = 2 < 5 gives false.
        // Without a measured rate or a difference setting, the result stays true.
        if (fps > 0 && min_fps_diff) result = fps - min_fps >= *min_fps_diff;
      } else if (!AdaptDownResolution(reason, pixels)) {
        return true;
      }
      break;
    }
    case DegradationPreference::ADAPT_LAYERS:
      // The next frame's layer adaptation switches one layer off.
      GetAdaptCounter().IncrementLayers(reason);
      break;
  }
  // Holds the size and rate from before this step, for the guards of the next one.
  SetLastAdaptationRequest(
      AdaptationRequest{pixels, fps, AdaptationRequest::Mode::kAdaptDown});
  UpdateAdaptationStats(reason);
  RTC_LOG(LS_INFO) << GetAdaptCounter().ToString();
  return result;
}

bool VideoStreamEncoder::AdaptUpResolution(AdaptReason reason, int pixels) {
  // Not worth it for quality when the bitrate could not start the larger
  // frames anyway.
  if (reason == kQuality && encoder_start_bitrate_bps_ != 0) {
    const absl::optional<VideoEncoder::ResolutionBitrateLimits> limits =
        GetEncoderBitrateLimits(
            encoder_info_,
            static_cast<int>(std::min<int64_t>(static_cast<int64_t>(pixels) * 5 / 3, kIntMax)));
    // Refused when the codec needs more to start the larger frames than the start bitrate gives.
    if (limits && limits->min_start_bitrate_bps > 0 &&
        static_cast<uint32_t>(limits->min_start_bitrate_bps) > encoder_start_bitrate_bps_) {
      return false;
    }
  }
  AdaptCounter& counter = GetAdaptCounter();
  int pixel_count = pixels;
  // With one resolution step left, the request asks for unlimited pixels, removing the cap instead
  // of growing it.
  if (counter.ResolutionCount() == 1) {
    RTC_LOG(LS_INFO) << "Removing resolution down-scaling setting.";
    pixel_count = kIntMax;
  }
  if (!source_proxy_->RequestHigherResolutionThan(pixel_count)) return false;
  // The count drops only if the source took the request.
  counter.DecrementResolution(reason);
  return true;
}

void VideoStreamEncoder::AdaptUp(AdaptReason reason) {
  AdaptCounter& counter = GetAdaptCounter();
  // Nothing to undo for this reason. ADAPT_LAYERS also needs a counted step here before its step
  // up is recorded.
  if (counter.TotalCount(reason) == 0) return;
  const int pixels = LastFramePixelCount();
  const int fps = encoder_stats_observer_->GetInputFrameRate();
  // The source has not delivered the larger frames yet.
  if (degradation_preference_ == DegradationPreference::MAINTAIN_FRAMERATE &&
      last_adaptation_request_ &&
      last_adaptation_request_->mode == AdaptationRequest::Mode::kAdaptUp &&
      last_adaptation_request_->input_pixel_count >= pixels) {
    return;
  }

  switch (degradation_preference_) {
    case DegradationPreference::DISABLED:
      return;
    case DegradationPreference::MAINTAIN_FRAMERATE:
      if (!AdaptUpResolution(reason, pixels)) return;
      break;
    case DegradationPreference::MAINTAIN_RESOLUTION: {
      int wanted_fps;
      // The last frame-rate step lifts the limit entirely. Otherwise the rate rises by half,
      // computed in 64 bits: 20 gives 30.
      if (counter.FramerateCount() == 1) {
        RTC_LOG(LS_INFO) << "Removing framerate down-scaling setting.";
        wanted_fps = kIntMax;
      } else if (fps == kIntMax) {
        wanted_fps = kIntMax;
      } else {
        wanted_fps = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(fps) * 3 / 2, kIntMax));
      }
      if (!source_proxy_->IncreaseFramerate(wanted_fps)) {
        // Even on refusal, the detector is pointed back at the configured maximum when one is set.
        if (max_framerate_ != -1) overuse_detector_->OnTargetFramerateUpdated(max_framerate_);
        return;
      }
      overuse_detector_->OnTargetFramerateUpdated(
          max_framerate_ == -1 ? wanted_fps : std::min(max_framerate_, wanted_fps));
      counter.DecrementFramerate(reason);
      break;
    }
    case DegradationPreference::BALANCED: {
      // For quality, the ladder must find the start bitrate enough for this frame size before any
      // step up.
      if (reason == kQuality && !balanced_settings_.CanAdaptUp(pixels, encoder_start_bitrate_bps_)) {
        return;
      }
      const int max_fps = balanced_settings_.MaxFps(encoder_config_.codec_type, pixels);
      if (source_proxy_->IncreaseFramerate(max_fps)) {
        counter.DecrementFramerate(reason);
        // An unlimited ladder rate undoes every frame-rate step at once.
        if (max_fps == kIntMax) counter.ClearFramerate();
        // Once the last frame-rate step is gone under a finite ladder rate, a second request lifts
        // the cap entirely.
        if (max_fps != kIntMax && counter.FramerateCount() == 0) {
          RTC_LOG(LS_INFO) << "Removing framerate down-scaling setting.";
          source_proxy_->IncreaseFramerate(kIntMax);
        }
      } else {
        // Before a resolution step up for quality, the ladder's own bitrate check applies as well.
        if (reason == kQuality &&
            !balanced_settings_.CanAdaptUpResolution(pixels, encoder_start_bitrate_bps_)) {
          return;
        }
        if (!AdaptUpResolution(reason, pixels)) return;
      }
      break;
    }
    case DegradationPreference::ADAPT_LAYERS:
      // Only recorded: it lets the next frame apply the wanted layers again.
      break;
  }
  SetLastAdaptationRequest(AdaptationRequest{pixels, fps, AdaptationRequest::Mode::kAdaptUp});
  UpdateAdaptationStats(reason);
  RTC_LOG(LS_INFO) << GetAdaptCounter().ToString();
}

// Layer adaptation needs exactly four simulcast streams, the ADAPT_LAYERS preference and the
// fallback switch.
bool VideoStreamEncoder::IsLayerAdaptationEnabled() const {
  return send_codec_.numberOfSimulcastStreams == 4 &&
         degradation_preference_ == DegradationPreference::ADAPT_LAYERS &&
         switches_.enable_simulcast_fallback;
}

// Reads the active flags in force: VP9 spatial layers for VP9, simulcast streams otherwise, each
// bounded by its array size.
void VideoStreamEncoder::AdaptLayers() {
  std::vector<bool> current;
  if (send_codec_.codecType == kVideoCodecVP9) {
    for (int i = 0; i < send_codec_.VP9()->numberOfSpatialLayers && i < static_cast<int>(kMaxSpatialLayers); ++i) {
      current.push_back(send_codec_.spatialLayers[i].active);
    }
  } else {
    for (int i = 0; i < send_codec_.numberOfSimulcastStreams && i < static_cast<int>(kMaxSimulcastStreams); ++i) {
      current.push_back(send_codec_.simulcastStream[i].active);
    }
  }
  std::vector<bool> wanted = wanted_layers_;

  // In a many-receiver call the coverage layer is the one every receiver can
  // take: keep it on whatever the remote wishes say.
  const int coverage = coverage_layer_.layer();
  // Only applies outside call scenario 1, and only when the coverage index falls inside the wished
  // layers.
  if (switches_.e2e_bitrate_allocate_support_nvn && call_scenario_ != 1 && coverage >= 0 &&
      static_cast<int>(wanted.size()) > coverage) {
    if (switches_.nvn_support_full_layer_coverage) {
      bool higher_wanted = false;
      // Scans from the top down to the coverage layer; once any layer above it is wished, every
      // layer from there down is forced on. Example: wish {1,0,0,1} with coverage 1 becomes
      // {1,1,1,1}.
      for (int i = static_cast<int>(wanted.size()) - 1; i >= coverage; --i) {
        if (i > coverage && wanted[i]) higher_wanted = true;
        if (higher_wanted) wanted[i] = true;
      }
    } else {
      const bool lower_wanted =
          std::any_of(wanted.begin(), wanted.begin() + coverage, [](bool on) { return on; });
      // The coverage layer is forced on only when neither it nor any layer below it is wished.
      // Example: wish {0,0,1,0} with coverage 1 becomes {0,1,1,0}.
      if (!wanted[coverage] && !lower_wanted) wanted[coverage] = true;
    }
  }

  bool up = false;
  // The highest layer that differs decides. `up` means the wish turns on a layer that is off now.
  // Lists of different sizes count as no step up.
  if (wanted.size() == current.size()) {
    for (int i = static_cast<int>(wanted.size()) - 1; i >= 0; --i) {
      if (wanted[i] != current[i]) {
        up = wanted[i];
        break;
      }
    }
  }

  const AdaptCounter& counter = GetAdaptCounter();
  // Each CPU step down adds one to the layer count, and each frame here applies at most one of
  // them, so steps are applied one per frame.
  const bool down_pending =
      counter.LayerCount(kCpu) >= 1 && counter.LayerCount(kCpu) > layer_downgrade_count_;
  if (down_pending) {
    RTC_LOG(LS_INFO) << "AdaptDown Begin....." << counter.LayerCount(kCpu) << ":"
                     << layer_downgrade_count_;
    // From the layers in force when more were wanted, so that each CPU step
    // removes one more layer instead of restoring the wanted ones.
    std::vector<bool> base = up ? current : wanted;
    int highest = -1;
    for (int i = static_cast<int>(base.size()) - 1; i >= 0; --i) {
      if (base[i]) {
        highest = i;
        break;
      }
    }
    // With at most the lowest layer on, the flags stay as they are, but the step still counts as
    // applied.
    if (highest <= 0) {
      RTC_LOG(LS_INFO) << "Layer reached lowest now! Don't downgrade.";
    } else {
      // Example: {1,0,1,0} becomes {1,1,0,0}, because the layer below the top one is switched on
      // too.
      base[highest] = false;
      base[highest - 1] = true;
    }
    applied_layers_ = base;
    ++layer_downgrade_count_;
    std::ostringstream flags;
    for (size_t i = 0; i < base.size(); ++i) flags << (i ? " " : "") << (base[i] ? 1 : 0);
    RTC_LOG(LS_INFO) << "AdaptDown End: {" << flags.str() << "}";
  } else if (last_adaptation_request_ &&
             last_adaptation_request_->mode == AdaptationRequest::Mode::kAdaptDown && up) {
    // No step back up right after a step down.
    applied_layers_ = current;
  } else {
    applied_layers_ = wanted;
  }
  // Only as many flags as there are simulcast streams are applied.
  ApplyLayerFlags(applied_layers_, send_codec_.numberOfSimulcastStreams);
}

void VideoStreamEncoder::ApplyLayerFlags(const std::vector<bool>& flags, size_t max_layers) {
  bool changed = false;
  // Flags beyond the shortest of the three lengths are ignored.
  const size_t count = std::min({flags.size(), encoder_config_.simulcast_layers.size(), max_layers});
  for (size_t i = 0; i < count; ++i) {
    if (encoder_config_.simulcast_layers[i].active != flags[i]) {
      encoder_config_.simulcast_layers[i].active = flags[i];
      changed = true;
    }
  }
  // An unchanged set leaves the pending flag as it was.
  if (changed) pending_encoder_reconfiguration_ = true;
}

}  // namespace vrtc
