// The video stream encoder's rate control: bitrate updates with the remote
// side's feedback and the call scenario, the coverage layer of many-receiver
// calls, the bitrate allocation and its observers, the rates handed to the
// codec, suspension, the initial frame drop and the post-encode bookkeeping.
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "modules/rtp_rtcp/include/rtcp_receiver_observers.h"
#include "rtc_base/logging.h"
#include "rtc_base/monotonic_clock.h"
#include "video/video_stream_encoder.h"

namespace vrtc {
namespace {

// A frame held back while the encoder was suspended is encoded on resume only if it was posted no
// more than this many microseconds earlier; an older one is dropped.
constexpr int64_t kPendingFrameTimeoutUs = 999999;
// The encoder info read by the last encode is reused for this long.
constexpr int64_t kEncoderInfoReuseMs = 100;

}  // namespace

// Both targets start at zero, so these settings count as a paused encoder wherever EncoderPaused
// reads them.
VideoStreamEncoder::EncoderRateSettings::EncoderRateSettings()
    : encoder_target(DataRate::Zero()), stable_encoder_target(DataRate::Zero()) {}

VideoStreamEncoder::EncoderRateSettings::EncoderRateSettings(
    const VideoBitrateAllocation& bitrate, double framerate_fps, DataRate bandwidth_allocation,
    DataRate encoder_target, DataRate stable_encoder_target)
    : rate_control(bitrate, framerate_fps, bandwidth_allocation),
      encoder_target(encoder_target),
      stable_encoder_target(stable_encoder_target) {}

// Compares the allocation, frame rate and bandwidth inside rate_control as well as both targets;
// SetEncoderRates stores new settings only when this reports a difference.
bool VideoStreamEncoder::EncoderRateSettings::operator==(const EncoderRateSettings& rhs) const {
  return rate_control == rhs.rate_control && encoder_target == rhs.encoder_target &&
         stable_encoder_target == rhs.stable_encoder_target;
}

// Prefers the measured input rate when it is positive; otherwise falls back to max_framerate_, or
// to 30 when that is -1. Example: no frames measured yet and max_framerate_ 15 gives 15.
int VideoStreamEncoder::GetInputFramerateFps() {
  const absl::optional<uint32_t> input_fps = input_framerate_.Rate(clock_->NowMs());
  if (input_fps && *input_fps > 0) return static_cast<int>(*input_fps);
  return max_framerate_ == -1 ? 30 : max_framerate_;
}

// Either the codec info or the encoder info reporting an internal source is enough.
bool VideoStreamEncoder::HasInternalSource() const {
  return codec_info_.has_internal_source || encoder_info_.has_internal_source;
}

// Paused means no rates were ever set or the last target was zero; OnBitrateUpdated reads this
// before SetEncoderRates replaces the settings, which is how it detects a suspension change.
bool VideoStreamEncoder::EncoderPaused() const {
  return !last_encoder_rate_settings_ || last_encoder_rate_settings_->encoder_target.IsZero();
}

// Only drops while fewer than kMaxInitialFramedrop initial drops have happened and a start bitrate
// is known. The pixel count is clamped to int range and a negative minimum to 0. Example: a
// 640x360 frame (230400 pixels), a matching limit with min_start_bitrate_bps 300000 and a start
// bitrate of 200000 gives a drop.
bool VideoStreamEncoder::DropDueToSize(uint32_t pixel_count) const {
  if (initial_framedrop_ >= kMaxInitialFramedrop || encoder_start_bitrate_bps_ == 0) return false;
  const absl::optional<VideoEncoder::ResolutionBitrateLimits> limits = GetEncoderBitrateLimits(
      encoder_info_, static_cast<int>(std::min<uint32_t>(pixel_count, std::numeric_limits<int>::max())));
  return limits && encoder_start_bitrate_bps_ <
                       static_cast<uint32_t>(std::max(limits->min_start_bitrate_bps, 0));
}

absl::optional<VideoEncoder::ResolutionBitrateLimits> VideoStreamEncoder::GetEncoderBitrateLimits(
    const VideoEncoder::EncoderInfo& info, int pixel_count) {
  // Works on a copy so the encoder info keeps its order; after sorting by frame size, the first
  // entry at least as large as the frame is the tightest limit. A frame larger than every entry,
  // or an empty list, gives no limit.
  std::vector<VideoEncoder::ResolutionBitrateLimits> limits = info.resolution_bitrate_limits;
  std::sort(limits.begin(), limits.end(), [](const auto& a, const auto& b) {
    return a.frame_size_pixels < b.frame_size_pixels;
  });
  for (const auto& entry : limits) {
    if (entry.frame_size_pixels >= pixel_count) return entry;
  }
  return absl::nullopt;
}

void VideoStreamEncoder::SetStartBitrate(int start_bitrate_bps) {
  // Runs on the encoder queue. A negative value becomes 0 in encoder_start_bitrate_bps_, which
  // turns DropDueToSize off, while the raw value and the time are kept for the initial-bitrate
  // check in OnBitrateUpdated.
  encoder_queue_.PostTask([this, start_bitrate_bps] {
    encoder_start_bitrate_bps_ = static_cast<uint32_t>(std::max(start_bitrate_bps, 0));
    set_start_bitrate_bps_ = start_bitrate_bps;
    set_start_bitrate_time_ms_ = clock_->NowMs();
  });
}

void VideoStreamEncoder::SetBitrateAllocationObserver(VideoBitrateAllocationObserver* observer) {
  // Posted so the observer changes in order with the allocations that the queue sends it.
  encoder_queue_.PostTask([this, observer] { bitrate_observer_ = observer; });
}

void VideoStreamEncoder::SetFecControllerOverride(FecControllerOverride* fec_controller_override) {
  encoder_queue_.PostTask([this, fec_controller_override] {
    fec_controller_override_ = fec_controller_override;
    // The current encoder, if any, gets the override at once.
    if (encoder_) encoder_->SetFecControllerOverride(fec_controller_override);
  });
}

void VideoStreamEncoder::OnBitrateUpdated(DataRate target_bitrate, DataRate stable_target_bitrate,
                                          DataRate link_allocation, uint8_t fraction_lost,
                                          int64_t round_trip_time_ms, bool feedback,
                                          std::vector<uint16_t> spatial_layers,
                                          std::vector<uint16_t> temporal_layers, int min_layer,
                                          int call_scenario, int min_remote_expect_bitrate_bps) {
  // Re-posts the whole call to the encoder queue with the layer vectors moved into the task, so
  // all the state below is only touched on that queue.
  if (!encoder_queue_.IsCurrent()) {
    encoder_queue_.PostTask([=, spatial_layers = std::move(spatial_layers),
                             temporal_layers = std::move(temporal_layers)]() mutable {
      OnBitrateUpdated(target_bitrate, stable_target_bitrate, link_allocation, fraction_lost,
                       round_trip_time_ms, feedback, std::move(spatial_layers),
                       std::move(temporal_layers), min_layer, call_scenario,
                       min_remote_expect_bitrate_bps);
    });
    return;
  }
  const int64_t now_ms = clock_->NowMs();

  // Entering a one-to-one call clears the coverage layer, so a later many-receiver call starts
  // without old history.
  if (call_scenario == 1 && call_scenario_ != 1) {
    coverage_layer_.Reset();
    RTC_LOG(LS_INFO) << "[AA-layers] scenario change to 1v1: " << call_scenario_ << " -> " << 1
                     << ", min_remote_expect_bitrate_kbps:" << min_remote_expect_bitrate_kbps_
                     << ", reset coverage layer.";
  }
  call_scenario_ = call_scenario;
  // A negative value means unknown and keeps the previous minimum; bps becomes kbps by truncation,
  // e.g. 1250999 gives 1250.
  if (min_remote_expect_bitrate_bps >= 0) {
    min_remote_expect_bitrate_kbps_ = static_cast<uint32_t>(min_remote_expect_bitrate_bps / 1000);
  }

  // The coverage layer is only tracked outside one-to-one calls, and not while the stored minimum
  // is the all-ones value.
  if (call_scenario_ != 1 && min_remote_expect_bitrate_kbps_ != 0xFFFFFFFFu) {
    coverage_layer_.ShiftHistories();
    // It is updated when a layer is already chosen, a change time is pending, or the receivers'
    // minimum is below the codec maximum, and only with the nvn switch on in scenario 0 or 2.
    if ((coverage_layer_.layer() >= 0 || coverage_layer_.has_change_time() ||
         min_remote_expect_bitrate_kbps_ < send_codec_.maxBitrate) &&
        switches_.e2e_bitrate_allocate_support_nvn && (call_scenario_ == 0 || call_scenario_ == 2)) {
      // Picks the highest simulcast stream whose target fits the receivers' minimum. Example:
      // targets 150, 500 and 1200 kbps with a minimum of 800: stream 2 is too high, stream 1 fits,
      // so layer 1; a minimum not above stream 0's target keeps layer 0.
      int wanted_layer = 0;
      if (send_codec_.numberOfSimulcastStreams > 0 &&
          min_remote_expect_bitrate_kbps_ > send_codec_.simulcastStream[0].targetBitrate) {
        for (int i = send_codec_.numberOfSimulcastStreams - 1; i >= 0; --i) {
          if (send_codec_.simulcastStream[i].targetBitrate <= min_remote_expect_bitrate_kbps_) {
            wanted_layer = i;
            break;
          }
        }
      }
      const int old_layer = coverage_layer_.layer();
      if (coverage_layer_.Update(wanted_layer, now_ms)) {
        RTC_LOG(LS_INFO) << "[AA-layers] change coverage layer old_layer:" << old_layer
                         << ", new_layer:" << coverage_layer_.layer()
                         << ", minFeedbackBr:" << min_remote_expect_bitrate_kbps_ << " kbps"
                         << ", scenario:" << call_scenario_;
      }
    }
  }
  // The quality controller gets the remote side's layer wishes only with a nonzero target.
  if (!target_bitrate.IsZero() && quality_controller_) {
    quality_controller_->SetFeedBackInfo(call_scenario_, feedback, spatial_layers, temporal_layers,
                                         min_layer);
  }

  // Rounds to the nearest kbps by adding 500 before the integer division: 499500 bps gives 500
  // kbps.
  const float target_kbps = static_cast<float>((target_bitrate.bps() + 500) / 1000);
  const float filtered_kbps = encoder_switch_experiment_.bitrate_filter.Apply(1.0f, target_kbps);
  int64_t filtered_bps;
  // The filtered value is clamped to the int64 range before conversion, since converting an
  // out-of-range double to an integer is undefined.
  const double filtered = static_cast<double>(filtered_kbps) * 1000.0;
  if (filtered >= static_cast<double>(std::numeric_limits<int64_t>::max())) {
    filtered_bps = std::numeric_limits<int64_t>::max();
  } else if (filtered <= static_cast<double>(std::numeric_limits<int64_t>::min())) {
    filtered_bps = std::numeric_limits<int64_t>::min();
  } else {
    filtered_bps = static_cast<int64_t>(filtered);
  }
  // encoder_switch_requested_ is set after the request, so later drops below the threshold do not
  // repeat it.
  if (current_thresholds_.bitrate_bps && filtered_bps < *current_thresholds_.bitrate_bps &&
      settings_.encoder_switch_request_callback != nullptr && !encoder_switch_requested_) {
    settings_.encoder_switch_request_callback->RequestEncoderSwitch(
        encoder_switch_experiment_.to_codec, encoder_switch_experiment_.to_param,
        encoder_switch_experiment_.to_value);
    encoder_switch_requested_ = true;
  }

  RTC_LOG(LS_VERBOSE) << "[VQC]OnBitrateUpdated, bitrate " << target_bitrate.bps()
                      << " stable bitrate = " << stable_target_bitrate.bps()
                      << " link allocation bitrate = " << link_allocation.bps()
                      << " packet loss " << static_cast<int>(fraction_lost) << " rtt "
                      << round_trip_time_ms;

  // The first estimates re-arm the initial frame drop while a quality scaler
  // runs: a start bitrate far from the real one may have let too large
  // frames through, or held back frames that fit.
  const int64_t target_bps = target_bitrate.IsFinite() ? target_bitrate.bps() : 0;
  // Done at most once, guarded by has_seen_first_significant_bwe_change_.
  if (encoder_start_bitrate_bps_ != 0 && !has_seen_first_significant_bwe_change_ &&
      quality_scaler_ && initial_framedrop_on_ &&
      IsSignificantBweChange(encoder_start_bitrate_bps_, target_bps)) {
    initial_framedrop_ = 0;
    has_seen_first_significant_bwe_change_ = true;
  }
  const absl::optional<int> initial_interval_ms =
      quality_scaler_settings_.InitialBitrateIntervalMs();
  const absl::optional<double> initial_factor = quality_scaler_settings_.InitialBitrateFactor();
  // A second one-time re-arm: within the configured interval after SetStartBitrate, when start
  // times factor exceeds the target. Example: start 1000000, factor 0.8, target 600000 gives
  // 800000 > 600000, so initial drops restart.
  if (set_start_bitrate_bps_ >= 1 && !has_seen_first_bwe_drop_ && quality_scaler_ &&
      initial_interval_ms && initial_factor &&
      clock_->NowMs() - set_start_bitrate_time_ms_ < *initial_interval_ms &&
      set_start_bitrate_bps_ * *initial_factor > static_cast<double>(target_bps)) {
    RTC_LOG(LS_INFO) << "Reset initial_framedrop_. Start bitrate: " << set_start_bitrate_bps_
                     << ", target bitrate: " << target_bps;
    initial_framedrop_ = 0;
    has_seen_first_bwe_drop_ = true;
  }

  if (encoder_) {
    // fraction_lost is in 1/256, so 64 becomes 0.25.
    encoder_->OnPacketLossRateUpdate(static_cast<float>(fraction_lost) / 256.0f);
    encoder_->OnRttUpdate(round_trip_time_ms);
  }

  const int framerate_fps = GetInputFramerateFps();
  // The dropper uses the rounded, unfiltered target and the current input rate.
  frame_dropper_.SetRates(target_kbps, static_cast<float>(framerate_fps));

  const bool video_is_suspended = target_bitrate.IsZero();
  // Must be computed before SetEncoderRates below, which overwrites the settings EncoderPaused
  // reads.
  const bool video_suspension_changed = video_is_suspended != EncoderPaused();

  // The allocation starts empty; UpdateBitrateAllocationAndNotifyObserver fills it.
  EncoderRateSettings new_rate_settings(VideoBitrateAllocation(), static_cast<double>(framerate_fps),
                                        link_allocation, target_bitrate, stable_target_bitrate);
  SetEncoderRates(UpdateBitrateAllocationAndNotifyObserver(new_rate_settings, false));

  // Later DropDueToSize checks compare frames against the latest nonzero target.
  if (!target_bitrate.IsZero()) encoder_start_bitrate_bps_ = static_cast<uint32_t>(target_bitrate.bps());

  if (!video_suspension_changed) return;
  RTC_LOG(LS_INFO) << "Video suspend state changed to: "
                   << (video_is_suspended ? "suspended" : "not suspended");
  encoder_stats_observer_->OnSuspendChange(video_is_suspended);

  // On resume, a frame held while suspended is encoded with its original post time unless it is
  // too large for the start bitrate or older than kPendingFrameTimeoutUs; once that check is
  // passed it is released either way.
  if (!video_is_suspended && pending_frame_) {
    if (DropDueToSize(static_cast<uint32_t>(pending_frame_->width() * pending_frame_->height()))) {
      return;
    }
    if (monotonic_clock_->NowMicros() - pending_frame_post_time_us_ <= kPendingFrameTimeoutUs) {
      EncodeVideoFrame(*pending_frame_, pending_frame_post_time_us_);
    }
    pending_frame_.reset();
  }
}

VideoStreamEncoder::EncoderRateSettings VideoStreamEncoder::UpdateBitrateAllocationAndNotifyObserver(
    const EncoderRateSettings& rate_settings, bool reconfiguring) {
  VideoBitrateAllocation new_allocation;
  const bool has_target = rate_settings.encoder_target > DataRate::Zero();
  // A reconfiguration's allocation keeps the quality controller out: it is
  // the controller that asked for it.
  const bool ask_controller = !reconfiguring && quality_controller_ && has_target;
  // Scenario 2 uses the nvn allocator and lets the controller edit its result in place; otherwise,
  // in scenario 1, the controller may fill the allocation itself and return true, and only when it
  // does not does the regular allocator run. A zero target leaves the allocation empty.
  if (call_scenario_ == 2) {
    if (nvn_rate_allocator_ && has_target) {
      new_allocation = nvn_rate_allocator_->Allocate(VideoBitrateAllocationParameters(
          rate_settings.encoder_target, rate_settings.stable_encoder_target,
          rate_settings.rate_control.framerate_fps, switches_.simulcast_bitrate_allocate_optimize));
      if (ask_controller) quality_controller_->OnBitrateUpdatedForNvN(&new_allocation);
    }
  } else {
    const bool controller_allocated =
        call_scenario_ == 1 && ask_controller &&
        quality_controller_->VQCOnBitrateUpdated(rate_settings.encoder_target, &new_allocation);
    if (!controller_allocated && rate_allocator_ && has_target) {
      new_allocation = rate_allocator_->Allocate(VideoBitrateAllocationParameters(
          rate_settings.encoder_target, rate_settings.stable_encoder_target,
          rate_settings.rate_control.framerate_fps, false));
    }
  }

  // Observers only hear about nonzero allocations.
  if (bitrate_observer_ != nullptr && new_allocation.get_sum_bps() > 0) {
    if (encoder_ && encoder_initialized_) {
      // Layers the codec runs at one temporal layer get their whole rate
      // there.
      VideoEncoder::EncoderInfo info =
          last_encode_info_ms_ && clock_->NowMs() - *last_encode_info_ms_ < kEncoderInfoReuseMs
              ? encoder_info_
              : encoder_->GetEncoderInfo();
      VideoBitrateAllocation layer_allocation;
      for (size_t si = 0; si < kMaxSpatialLayers; ++si) {
        // Example: spatial layer 0 with a single fps entry and 100k at T0 plus 50k at T1 is
        // reported as 150k at T0.
        if (info.fps_allocation[si].size() == 1 && new_allocation.IsSpatialLayerUsed(si)) {
          layer_allocation.SetBitrate(si, 0, new_allocation.GetSpatialLayerSum(si));
        } else {
          for (size_t ti = 0; ti < kMaxTemporalStreams; ++ti) {
            if (new_allocation.HasBitrate(si, ti)) {
              layer_allocation.SetBitrate(si, ti, new_allocation.GetBitrate(si, ti));
            }
          }
        }
      }
      bitrate_observer_->OnBitrateAllocationUpdated(layer_allocation);
    } else {
      bitrate_observer_->OnBitrateAllocationUpdated(new_allocation);
    }
  }

  EncoderRateSettings new_rate_settings = rate_settings;
  new_rate_settings.rate_control.bitrate = new_allocation;
  // Bandwidth is raised to at least the allocation sum: a 400k link allocation with a 500k
  // allocation becomes 500k.
  new_rate_settings.rate_control.bandwidth_allocation =
      std::max(new_rate_settings.rate_control.bandwidth_allocation,
               DataRate::BitsPerSec(new_allocation.get_sum_bps()));
  if (bitrate_adjuster_) {
    // Layers that overshoot get less, so that what they really produce
    // matches the target.
    const VideoBitrateAllocation adjusted =
        bitrate_adjuster_->AdjustRateAllocation(new_rate_settings.rate_control);
    RTC_LOG(LS_VERBOSE) << "Adjusting allocation, fps = "
                        << new_rate_settings.rate_control.framerate_fps << ", from "
                        << new_allocation.ToString() << ", to " << adjusted.ToString();
    new_rate_settings.rate_control.bitrate = adjusted;
  }
  // The statistics get the adjusted allocation, while the bitrate observer above got the
  // unadjusted one.
  encoder_stats_observer_->OnBitrateAllocationUpdated(send_codec_,
                                                     new_rate_settings.rate_control.bitrate);
  return new_rate_settings;
}

void VideoStreamEncoder::SetEncoderRates(const EncoderRateSettings& rate_settings) {
  RTC_LOG(LS_VERBOSE) << "SetEncoderRates: " << encoder_.get() << " "
                      << (rate_settings.encoder_target.IsFinite() ? rate_settings.encoder_target.bps()
                                                                  : 0)
                      << " fps " << rate_settings.rate_control.framerate_fps;
  // Only rate_control decides whether the codec is told; a change in the targets alone updates the
  // stored settings without a SetRates call.
  const bool rate_control_changed =
      !last_encoder_rate_settings_ ||
      last_encoder_rate_settings_->rate_control != rate_settings.rate_control;
  // Stored even without an encoder, so EncoderPaused follows the latest target.
  if (!last_encoder_rate_settings_ || *last_encoder_rate_settings_ != rate_settings) {
    last_encoder_rate_settings_ = rate_settings;
  }
  if (!encoder_ || !rate_control_changed) return;
  // A codec with its own source needs rates even while nothing is
  // allocated; others are only told of a real allocation.
  if (!HasInternalSource() && rate_settings.rate_control.bitrate.get_sum_bps() == 0) return;
  encoder_->SetRates(rate_settings.rate_control);
  // The frame rate is rounded to the nearest integer: 29.6 gives 30.
  frame_encode_metadata_writer_.OnSetRates(
      rate_settings.rate_control.bitrate,
      static_cast<uint32_t>(rate_settings.rate_control.framerate_fps + 0.5));
}

void VideoStreamEncoder::RunPostEncode(const EncodedImage& encoded_image, int64_t time_sent_us,
                                       int temporal_index, size_t frame_size) {
  // Re-posts to the encoder queue with a copy of the image, so dropper, detector and scaler state
  // is only touched there.
  if (!encoder_queue_.IsCurrent()) {
    encoder_queue_.PostTask([this, encoded_image, time_sent_us, temporal_index, frame_size] {
      RunPostEncode(encoded_image, time_sent_us, temporal_index, frame_size);
    });
    return;
  }
  if (frame_size > 0) {
    // The second argument is true for delta frames, false for key frames.
    frame_dropper_.Fill(frame_size,
                        encoded_image._frameType != VideoFrameType::kVideoFrameKey);
  }
  // For a codec with its own source each output counts as an input frame, the dropper leaks at
  // that rate, and a drop decision is counted in pending_frame_drops_.
  if (HasInternalSource()) {
    // The codec's own frames count as input; its dropper's wishes go back
    // with the next results.
    input_framerate_.Update(1, clock_->NowMs());
    frame_dropper_.Leak(static_cast<uint32_t>(GetInputFramerateFps()));
    if (frame_dropper_.DropFrame()) ++pending_frame_drops_;
  }
  absl::optional<int> encode_duration_us;
  // Duration comes from millisecond stamps times 1000; with invalid timing none is passed.
  if (encoded_image.timing_.flags != VideoTimingFlags::kInvalid) {
    encode_duration_us = static_cast<int>(
        (encoded_image.timing_.encode_finish_ms - encoded_image.timing_.encode_start_ms) * 1000);
  }
  overuse_detector_->FrameSent(encoded_image.Timestamp(), time_sent_us,
                               encoded_image.capture_time_ms_ * 1000, encode_duration_us);
  // A negative qp carries no value and is not reported.
  if (quality_scaler_ && encoded_image.qp_ >= 0) {
    quality_scaler_->ReportQp(encoded_image.qp_, time_sent_us);
  }
  if (bitrate_adjuster_) {
    // Images without a spatial index count as layer 0.
    bitrate_adjuster_->OnEncodedFrame(frame_size, encoded_image.SpatialIndex().value_or(0),
                                      temporal_index);
  }
}

}  // namespace vrtc
