// The video stream encoder's construction, frame path, key frames, shutdown
// and encoded-image path. Configuration and rate control are in
// video_stream_encoder_configuration.cc and video_stream_encoder_rates.cc.
#include "video/video_stream_encoder.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "absl/strings/match.h"
#include "api/video/i420_buffer.h"
#include "media/base/first_frame_callback.h"
#include "rtc_base/checks.h"
#include "rtc_base/experiments/alr_experiment.h"
#include "rtc_base/first_frame_reporter.h"
#include "rtc_base/logging.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/trace_event.h"
#include "rtc_base/vexo_global_config.h"
#include "system_wrappers/include/field_trial.h"
#include "video/internal/video_source_proxy.h"

namespace vrtc {
namespace {

// The codec's result when it failed for good and another codec is needed.
constexpr int kEncoderFailureCode = -16;
// Each 20 s, OnFrame marks one frame for EncodeTask to log and reset the capture, encode and drop
// counts.
constexpr int64_t kStatsLogIntervalMs = 20000;
// The shared counter runs 1..10 over drops and wraps to 0 on the 11th, so the warning is logged
// once every 11 stale drops in the process.
constexpr int kMaxStaleTimestampDropsBeforeLog = 10;

// Stale-timestamp drops of every encoder in the process, for the warning's
// rate limit.
std::atomic<int> g_stale_timestamp_drops{0};

// The settings' own config wins; without one the process-wide instance is used.
const VexoGlobalConfig* GlobalConfigOf(const VideoStreamEncoderSettings& settings) {
  return settings.global_config != nullptr ? settings.global_config
                                           : VexoGlobalConfig::GetInstance();
}

// Adds one to the parsed group so that 0 means no experiment; group 2 becomes 3. OnEncodedImage
// checks the value is at most 7.
uint8_t ExperimentGroupOf(const char* trial_name) {
  absl::optional<AlrExperimentSettings> alr = AlrExperimentSettings::ParseFromTrial(trial_name);
  return alr ? static_cast<uint8_t>(alr->group_id + 1) : 0;
}

}  // namespace

VideoStreamEncoder::VideoStreamEncoder(VideoSendStream::Config* send_config, Clock* clock,
                                       int number_of_cores,
                                       VideoStreamEncoderObserver* encoder_stats_observer,
                                       const VideoStreamEncoderSettings& settings,
                                       TaskQueueFactory* task_queue_factory,
                                       std::unique_ptr<OveruseFrameDetector> overuse_detector)
    : shutdown_event_(/*manual_reset=*/true, /*initially_signaled=*/false),
      number_of_cores_(number_of_cores),
      clock_(clock),
      monotonic_clock_(settings.monotonic_clock != nullptr ? settings.monotonic_clock
                                                           : rtc::MonotonicClock::System()),
      settings_(settings),
      send_config_(send_config),
      source_proxy_(std::make_unique<VideoSourceProxy>(this)),
      encoder_stats_observer_(encoder_stats_observer),
      overuse_detector_(overuse_detector != nullptr
                            ? std::move(overuse_detector)
                            : std::make_unique<OveruseFrameDetector>(
                                  encoder_stats_observer, settings.monotonic_clock,
                                  settings.field_trials)),
      delta_ntp_internal_ms_(clock->NowNtpMs() - clock->NowMs()),
      last_frame_log_ms_(clock->NowMs()),
      next_frame_types_(1, VideoFrameType::kVideoFrameDelta),
      input_fps_controller_(30.0f),
      encoder_switch_experiment_(
          ParseEncoderSwitchExperiment(FindFieldTrial("VRTC-NetworkCondition-EncoderSwitch"))),
      initial_framedrop_on_(
          settings.field_trials != nullptr
              ? absl::StartsWith(settings.field_trials->Lookup("VRTC-InitialFramedrop"), "Enabled")
              : IsFieldTrialEnabled("VRTC-InitialFramedrop")),
      input_framerate_(2970, 1000.0f),
      quality_scaler_settings_(QualityScalerSettings::ParseFromFieldTrials(settings.field_trials)),
      rate_control_settings_(RateControlSettings::ParseFromKeyValueConfig(settings.field_trials)),
      quality_scaling_experiment_enabled_(QualityScalingExperiment::Enabled(settings.field_trials)),
      balanced_settings_(settings.field_trials),
      frame_encode_metadata_writer_(this, settings.monotonic_clock),
      encoder_queue_(task_queue_factory->CreateTaskQueue("EncoderQueue",
                                                         TaskQueueFactory::Priority::NORMAL)) {
  // Index 0 serves camera content and index 1 screenshare, as OnEncodedImage picks them.
  experiment_groups_[0] =
      ExperimentGroupOf(AlrExperimentSettings::kStrictPacingAndProbingExperimentName);
  experiment_groups_[1] =
      ExperimentGroupOf(AlrExperimentSettings::kScreenshareProbingBweExperimentName);

  const VexoGlobalConfig* config = GlobalConfigOf(settings);
  // Switches are read from the global config once, at construction.
  switches_.enable_frame_dropper = config->EnableVideoEncodeFrameDropper.load();
  switches_.frame_dropper_limit = config->EnableFrameDropperLimit;
  switches_.video_min_enc_fps = config->VideoMinEncFpsByBr;
  switches_.screen_min_enc_fps = config->ScreenMinEncFpsByBr;
  switches_.e2e_bitrate_allocate_support_nvn = config->E2eBitrateAllocateSupportNvn;
  switches_.simulcast_bitrate_allocate_optimize = config->SimulcastBitrateAllocateOptimize;
  switches_.nvn_support_full_layer_coverage = config->NvnSupportFullLayerCoverage;
  switches_.enable_simulcast_fallback = config->EnableSimulcastFallback;
  switches_.enable_video_quality_control = config->EnableVideoQualityControl;

  simulcast_layer_map_ = ParseSimulcastLayerMap(GetConfigValue("simulcast_layer_map_list"));
  if (!simulcast_layer_map_.empty()) {
    RTC_LOG(LS_INFO) << "layer_map_list:" << simulcast_layer_map_[0] << ","
                     << simulcast_layer_map_[1] << "," << simulcast_layer_map_[2] << ","
                     << simulcast_layer_map_[3];
  }
  // Every buffer slot starts at the largest int64, so a reference to a buffer never updated gives
  // a negative diff in OnEncodedImage and is logged instead of added.
  for (auto& stream : encoder_buffer_state_) {
    std::fill(std::begin(stream), std::end(stream), std::numeric_limits<int64_t>::max());
  }
  input_fps_controller_.Reset();
  // first_frame_report_enabled_ is read under this lock on the capture, encode and encoded paths.
  std::lock_guard<std::mutex> lock(first_frame_lock_);
  first_frame_report_enabled_ = config->SupportFirstFrameCallback;
}

VideoStreamEncoder::~VideoStreamEncoder() {
  // Only without Stop (tests on a simulated queue): stop the scaler's check
  // and leave the performance monitor while the queue still exists. After
  // Stop both are gone, and these are reads only.
  if (quality_scaler_) quality_scaler_.reset();
  if (quality_controller_) quality_controller_.reset();
}

// No overuse detector is passed, so the constructor builds its own from the settings.
std::unique_ptr<VideoStreamEncoderInterface> BuildVideoStreamEncoder(
    VideoSendStream::Config* send_config, Clock* clock, TaskQueueFactory* task_queue_factory,
    int number_of_cores, VideoStreamEncoderObserver* encoder_stats_observer,
    const VideoStreamEncoderSettings& settings) {
  return std::make_unique<VideoStreamEncoder>(send_config, clock, number_of_cores,
                                              encoder_stats_observer, settings,
                                              task_queue_factory);
}

std::unique_ptr<VideoStreamEncoderInterface> CreateVideoStreamEncoder(
    VideoSendStream::Config* send_config, Clock* clock, TaskQueueFactory* task_queue_factory,
    int number_of_cores, VideoStreamEncoderObserver* encoder_stats_observer,
    const VideoStreamEncoderSettings& settings) {
  return BuildVideoStreamEncoder(send_config, clock, task_queue_factory, number_of_cores,
                                 encoder_stats_observer, settings);
}

// ---------------------------------------------------------------------------
// Capture, on the source's delivery thread.

void VideoStreamEncoder::ReportFirstFrameCaptured(const VideoFrame& frame) {
  // The lock and the flag make the capture report fire at most once, even with concurrent callers.
  std::lock_guard<std::mutex> lock(first_frame_lock_);
  if (!first_frame_report_enabled_ || first_frame_captured_reported_) return;
  first_frame_captured_reported_ = true;
  rtc::scoped_refptr<VideoFrameBuffer> buffer = frame.video_frame_buffer();
  FirstFrameReporter().ReportEncoderInputFrame(
      buffer ? buffer->width() : 0, buffer ? buffer->height() : 0,
      buffer ? static_cast<int32_t>(buffer->type()) : -1);
  if (send_config_->first_frame_callback != nullptr) {
    send_config_->first_frame_callback->OnVideoFirstFrameCapture(this, rtc::SteadyClockMillis());
  }
}

// Runs on the source's thread. It stamps the frame with an NTP capture time and a 90 kHz RTP
// timestamp, drops frames that are not newer than the last one, and posts the rest to the encoder
// queue.
void VideoStreamEncoder::OnFrame(const VideoFrame& video_frame) {
  ReportFirstFrameCaptured(video_frame);

  VideoFrame incoming_frame = video_frame;
  ++captured_frame_count_;

  const int64_t current_time_us = clock_->NowUs();
  // A frame stamped in the future is taken as captured now.
  if (incoming_frame.timestamp_us() > current_time_us) {
    incoming_frame.set_timestamp_us(current_time_us);
  }
  const int64_t current_time_ms = current_time_us / 1000;

  int capture_time_type;
  int64_t capture_ntp_time_ms;
  // The NTP time comes from the frame's own NTP time, else from its capture time plus the NTP
  // offset (5,000,000 us becomes 5000 ms + offset), else from now. capture_time_type only feeds
  // the warning.
  if (video_frame.ntp_time_ms() > 0) {
    capture_time_type = 1;
    capture_ntp_time_ms = video_frame.ntp_time_ms();
  } else if (video_frame.timestamp_us() / 1000 != 0) {
    capture_time_type = 2;
    capture_ntp_time_ms = video_frame.timestamp_us() / 1000 + delta_ntp_internal_ms_;
  } else {
    capture_time_type = 3;
    capture_ntp_time_ms = current_time_ms + delta_ntp_internal_ms_;
  }
  incoming_frame.set_ntp_time_ms(capture_ntp_time_ms);
  // 90 RTP ticks per millisecond: 1000 ms gives 90000, wrapping modulo 2^32.
  incoming_frame.set_timestamp(90u * static_cast<uint32_t>(capture_ntp_time_ms));

  // Equal times are dropped too. The frame's update rect is still merged on the encoder queue, so
  // the next encoded frame covers the area that changed.
  if (capture_ntp_time_ms <= last_captured_timestamp_) {
    // The frame would go out with the timestamp of an earlier one.
    int expected = g_stale_timestamp_drops.load();
    // The compare-exchange loop retries until this thread's increment, or its wrap to 0, lands;
    // only the thread that wraps the counter logs.
    while (true) {
      const int next = expected >= kMaxStaleTimestampDropsBeforeLog ? 0 : expected + 1;
      if (g_stale_timestamp_drops.compare_exchange_weak(expected, next)) {
        if (next == 0) {
          RTC_LOG(LS_WARNING) << "Same/old NTP timestamp (" << capture_ntp_time_ms
                              << " <= " << last_captured_timestamp_
                              << ") for incoming frame. Dropping."
                              << " capture_time_type:" << capture_time_type
                              << "current_time_ms " << current_time_ms
                              << "delta_ntp_internal_ms_ " << delta_ntp_internal_ms_;
        }
        break;
      }
    }
    const VideoFrame::UpdateRect rect = incoming_frame.update_rect();
    encoder_queue_.PostTask([this, rect] { MergeUpdateRect(rect); });
    return;
  }

  bool log_stats = false;
  if (current_time_ms - last_frame_log_ms_ > kStatsLogIntervalMs) {
    last_frame_log_ms_ = current_time_ms;
    log_stats = true;
  }

  // Only accepted frames move the last timestamp forward.
  last_captured_timestamp_ = capture_ntp_time_ms;
  // The post time on the monotonic clock reaches the overuse detector's FrameCaptured.
  const int64_t post_time_us = monotonic_clock_->NowMicros();
  // Incremented here and decremented when EncodeTask runs, so it counts frames queued but not yet
  // handled.
  ++posted_frames_waiting_for_encode_;
  encoder_queue_.PostTask([this, incoming_frame, post_time_us, log_stats] {
    EncodeTask(incoming_frame, post_time_us, log_stats);
  });
}

void VideoStreamEncoder::OnDiscardedFrame() {
  encoder_stats_observer_->OnFrameDropped(VideoStreamEncoderObserver::DropReason::kSource);
}

// ---------------------------------------------------------------------------
// The encode task, on the encoder queue.

void VideoStreamEncoder::MergeUpdateRect(const VideoFrame::UpdateRect& rect) {
  accumulated_update_rect_.Union(rect);
}

void VideoStreamEncoder::EncodeTask(VideoFrame frame, int64_t time_when_posted_us,
                                    bool log_stats) {
  // Every posted frame is reported as incoming, even if it is dropped later.
  encoder_stats_observer_->OnIncomingFrame(frame.width(), frame.height());
  ++encode_frame_count_;
  // Frames that queued up behind a busy encoder are all encoded.
  --posted_frames_waiting_for_encode_;

  MaybeEncodeVideoFrame(frame, time_when_posted_us);

  if (log_stats) {
    RTC_LOG(LS_INFO) << "[VideoEncodeStats] captured_frame_count:" << captured_frame_count_.load()
                     << " encode_frame_count:" << encode_frame_count_
                     << " dropped_frame_count::" << dropped_frame_count_
                     << " interval_ms:" << kStatsLogIntervalMs;
    // Counters are reset after logging so that each line covers one interval.
    captured_frame_count_ = 0;
    encode_frame_count_ = 0;
    dropped_frame_count_ = 0;
  }
}

// Steps run in order: detect a change of frame parameters, reconfigure or refresh rates, retire
// the old pending frame, drop for size, hold while paused, consult the frame dropper, then encode.
void VideoStreamEncoder::MaybeEncodeVideoFrame(const VideoFrame& video_frame,
                                               int64_t time_when_posted_us) {
  rtc::scoped_refptr<VideoFrameBuffer> buffer = video_frame.video_frame_buffer();
  const bool is_native = buffer && buffer->type() == VideoFrameBuffer::Type::kNative;
  // The first frame, a new size or a switch between native and non-native buffers forces a
  // reconfiguration and marks the whole frame as changed.
  if (!last_frame_info_ || video_frame.width() != last_frame_info_->width ||
      video_frame.height() != last_frame_info_->height ||
      is_native != last_frame_info_->is_texture) {
    pending_encoder_reconfiguration_ = true;
    last_frame_info_ = VideoFrameInfo{video_frame.width(), video_frame.height(), is_native};
    RTC_LOG(LS_INFO) << "Video frame parameters changed: dimensions=" << last_frame_info_->width
                     << "x" << last_frame_info_->height
                     << ", texture=" << last_frame_info_->is_texture << ".";
    accumulated_update_rect_ = VideoFrame::UpdateRect{0, 0, video_frame.width(), video_frame.height()};
  }
  if (!wanted_layers_.empty() && IsLayerAdaptationEnabled()) AdaptLayers();

  const int64_t now_ms = clock_->NowMs();
  // The rate is read before this frame is added, so it reflects the frames before it.
  const int framerate_fps = GetInputFramerateFps();
  input_framerate_.Update(1, now_ms);

  // A reconfiguration counts as the parameter update. Otherwise, once a second (now 5000 after
  // 4000), the last rate settings are reapplied with the measured input frame rate.
  if (pending_encoder_reconfiguration_) {
    ReconfigureEncoder();
    last_parameters_update_ms_.emplace(now_ms);
  } else if (!last_parameters_update_ms_ || now_ms - *last_parameters_update_ms_ >= 1000) {
    if (last_encoder_rate_settings_) {
      // Refreshes the codec's frame rate from the measured input.
      EncoderRateSettings new_rate_settings = *last_encoder_rate_settings_;
      new_rate_settings.rate_control.framerate_fps = static_cast<double>(framerate_fps);
      SetEncoderRates(UpdateBitrateAllocationAndNotifyObserver(new_rate_settings, false));
    }
    last_parameters_update_ms_.emplace(now_ms);
  }

  // A frame still pending here is superseded, so it counts as an encoder-queue drop and its update
  // rect is kept.
  if (pending_frame_) {
    // Replaced or dropped below.
    encoder_stats_observer_->OnFrameDropped(VideoStreamEncoderObserver::DropReason::kEncoderQueue);
    ++dropped_frame_count_;
    MergeUpdateRect(pending_frame_->update_rect());
  }

  // The area is compared as a pixel count: 1280x720 gives 921600.
  if (DropDueToSize(static_cast<uint32_t>(video_frame.width() * video_frame.height()))) {
    RTC_LOG(LS_INFO) << "Dropping frame. Too large for target bitrate.";
    const AdaptCounter& counter = GetAdaptCounter();
    const int fps_count = counter.FramerateCount(kQuality);
    const int resolution_count = counter.ResolutionCount(kQuality);
    AdaptDown(kQuality);
    // Balanced steps the frame rate first; one more step reaches the
    // resolution, which is what a too-large frame needs.
    if (degradation_preference_ == DegradationPreference::BALANCED &&
        GetAdaptCounter().FramerateCount(kQuality) > fps_count) {
      AdaptDown(kQuality);
    }
    // The observer hears of an initial resolution step only when the resolution count actually
    // rose.
    if (GetAdaptCounter().ResolutionCount(kQuality) > resolution_count) {
      encoder_stats_observer_->OnInitialQualityResolutionAdaptDown();
    }
    ++initial_framedrop_;
    ++dropped_frame_count_;
    // A non-native frame is kept as the pending frame with its post time. A native one is released
    // and only its update rect survives.
    if (!is_native) {
      pending_frame_ = video_frame;
      pending_frame_post_time_us_ = time_when_posted_us;
    } else {
      pending_frame_.reset();
      MergeUpdateRect(video_frame.update_rect());
    }
    return;
  }
  initial_framedrop_ = kMaxInitialFramedrop;

  if (EncoderPaused()) {
    if (is_native) {
      // A held native buffer could stall the capturer's buffer pool.
      pending_frame_.reset();
      if (!encoder_paused_and_dropped_frame_) TRACE_EVENT_INSTANT0("vrtc", "EncoderPaused");
      encoder_paused_and_dropped_frame_ = true;
      ++dropped_frame_count_;
      MergeUpdateRect(video_frame.update_rect());
    } else {
      // The pause trace fires once per paused episode; the flag is cleared when a frame reaches an
      // initialised codec.
      if (pending_frame_ && !encoder_paused_and_dropped_frame_) {
        TRACE_EVENT_INSTANT0("vrtc", "EncoderPaused");
        encoder_paused_and_dropped_frame_ = true;
      }
      pending_frame_ = video_frame;
      pending_frame_post_time_us_ = time_when_posted_us;
    }
    return;
  }

  // This frame goes on, so no frame stays pending.
  pending_frame_.reset();

  // One answer of the dropper decides in both modes.
  const bool dropper_enabled =
      !force_disable_frame_dropper_ && !encoder_info_.has_trusted_rate_controller;
  frame_dropper_.Enable(dropper_enabled);
  frame_dropper_.Leak(static_cast<uint32_t>(std::max(framerate_fps, 0)));
  const bool dropper_wants_drop = dropper_enabled && frame_dropper_.DropFrame();
  bool drop = false;
  // In limit mode each wanted drop adds one frame interval. At 25 fps (40 ms) with a 200 ms
  // maximum, drops happen at 40, 80, 120 and 160; the next sum reaches 200, so that frame is
  // encoded and the sum restarts at 0.
  if (switches_.frame_dropper_limit) {
    if (dropper_wants_drop) {
      const int fps_now = GetInputFramerateFps();
      // With no measured rate nothing is added, so every wanted drop happens while the maximum is
      // above zero.
      dropped_interval_ms_ += fps_now > 0 ? 1000u / static_cast<unsigned>(fps_now) : 0;
      if (dropped_interval_ms_ < max_frame_interval_ms_) {
        drop = true;
        RTC_LOG(LS_VERBOSE) << "[FPS_DEBUG] Drop Frame: "
                            << "target bitrate "
                            << (last_encoder_rate_settings_
                                    ? last_encoder_rate_settings_->encoder_target.bps()
                                    : 0)
                            << ", input frame rate " << framerate_fps
                            << ", max_frame_interval_ms_=" << max_frame_interval_ms_
                            << ", enable_frame_dropper_="
                            << (switches_.enable_frame_dropper ? "true" : "false");
      } else {
        // Never fall below the minimum encode frame rate.
        dropped_interval_ms_ = 0;
      }
    }
  } else if (dropper_wants_drop) {
    drop = true;
    RTC_LOG(LS_VERBOSE) << "Drop Frame: "
                        << "target bitrate "
                        << (last_encoder_rate_settings_
                                ? last_encoder_rate_settings_->encoder_target.bps()
                                : 0)
                        << ", input frame rate " << framerate_fps;
  }
  if (drop) {
    ++dropped_frame_count_;
    // Besides counting the drop, this notifies the quality scaler on the encoder queue.
    OnDroppedFrame(EncodedImageCallback::DropReason::kDroppedByMediaOptimizations);
    MergeUpdateRect(video_frame.update_rect());
    return;
  }

  EncodeVideoFrame(video_frame, time_when_posted_us);
}

// Reports the first frame handed to the codec, adapts the frame to what the codec accepts, applies
// crop, update rect and input-rate limits, and calls Encode.
void VideoStreamEncoder::EncodeVideoFrame(const VideoFrame& video_frame,
                                          int64_t time_when_posted_us) {
  {
    std::lock_guard<std::mutex> lock(first_frame_lock_);
    if (first_frame_report_enabled_ && !first_frame_encode_reported_) {
      first_frame_encode_reported_ = true;
      rtc::scoped_refptr<VideoFrameBuffer> buffer = video_frame.video_frame_buffer();
      FirstFrameReporter().ReportEncoderFrameToEncode(
          buffer ? buffer->width() : 0, buffer ? buffer->height() : 0,
          buffer ? static_cast<int32_t>(buffer->type()) : -1);
      if (send_config_->first_frame_callback != nullptr) {
        send_config_->first_frame_callback->OnVideoFirstFramePreEncode(this,
                                                                       rtc::SteadyClockMillis());
      }
    }
  }

  // A fallback codec was asked for; nothing is encoded any more.
  if (encoder_failed_) return;
  // No initialised codec: the last configuration failed. Offering frames to
  // it would only produce an error per frame.
  if (!encoder_ || !encoder_initialized_) return;
  // A frame reaching an initialised codec ends a paused episode.
  encoder_paused_and_dropped_frame_ = false;

  // The codec info is queried on each frame. A new implementation name resets the bitrate
  // adjuster; a changed per-layer fps allocation is passed to it.
  VideoEncoder::EncoderInfo info = encoder_->GetEncoderInfo();
  if (info.implementation_name != encoder_info_.implementation_name) {
    encoder_stats_observer_->OnEncoderImplementationChanged(info.implementation_name);
    if (bitrate_adjuster_) bitrate_adjuster_->Reset();
  }
  if (bitrate_adjuster_) {
    for (size_t si = 0; si < kMaxSpatialLayers; ++si) {
      if (info.fps_allocation[si] != encoder_info_.fps_allocation[si]) {
        bitrate_adjuster_->OnEncoderInfo(info);
        break;
      }
    }
  }
  // Stored for the next comparison and for the dropper's trusted-rate-controller check.
  encoder_info_ = info;
  last_encode_info_ms_.emplace(clock_->NowMs());

  VideoFrame out_frame(video_frame);
  rtc::scoped_refptr<VideoFrameBuffer> buffer = out_frame.video_frame_buffer();
  const VideoFrameBuffer::Type type = buffer->type();
  // I420 passes through, and native buffers pass only if the codec takes native handles; anything
  // else is converted. A failed conversion drops the frame without counting it.
  if (!(type == VideoFrameBuffer::Type::kI420 ||
        (type == VideoFrameBuffer::Type::kNative && info.supports_native_handle))) {
    rtc::scoped_refptr<I420BufferInterface> converted = buffer->ToI420();
    if (!converted) {
      RTC_LOG(LS_ERROR) << "Frame conversion failed, dropping frame.";
      return;
    }
    // When the source buffer has no I420 view, a non-empty update rect is widened to the whole
    // frame.
    if (!out_frame.update_rect().IsEmpty() && buffer->GetI420() == nullptr) {
      out_frame.set_update_rect(VideoFrame::UpdateRect{0, 0, out_frame.width(), out_frame.height()});
    }
    out_frame.set_video_frame_buffer(converted);
  }

  // Native frames are never cropped here; others are converted to I420 first.
  if ((crop_width_ > 0 || crop_height_ > 0) &&
      out_frame.video_frame_buffer()->type() != VideoFrameBuffer::Type::kNative) {
    rtc::scoped_refptr<I420BufferInterface> source = out_frame.video_frame_buffer()->ToI420();
    if (!source) {
      RTC_LOG(LS_ERROR) << "Frame conversion for crop failed, dropping frame.";
      return;
    }
    const int cropped_width = out_frame.width() - crop_width_;
    const int cropped_height = out_frame.height() - crop_height_;
    rtc::scoped_refptr<I420Buffer> cropped = I420Buffer::Create(cropped_width, cropped_height);
    VideoFrame::UpdateRect update_rect = out_frame.update_rect();
    // Cropping 3x2 from 643x362 takes 640x360 starting at (1,1); the update rect is shifted by
    // (1,1) and clipped to the new size. Larger crops scale the whole picture, and a non-empty
    // rect becomes the full frame.
    if (crop_width_ < 4 && crop_height_ < 4) {
      // A few pixels off an odd size: cut them around the centre.
      cropped->CropAndScaleFrom(*source, crop_width_ / 2, crop_height_ / 2, cropped_width,
                                cropped_height);
      update_rect.offset_x -= crop_width_ / 2;
      update_rect.offset_y -= crop_height_ / 2;
      update_rect.Intersect(VideoFrame::UpdateRect{0, 0, cropped_width, cropped_height});
    } else {
      cropped->ScaleFrom(*source);
      if (!update_rect.IsEmpty()) {
        update_rect = VideoFrame::UpdateRect{0, 0, cropped_width, cropped_height};
      }
    }
    out_frame.set_video_frame_buffer(cropped);
    out_frame.set_update_rect(update_rect);
  }

  // Rects from frames that were dropped or not encoded are merged into this frame's rect and
  // clipped to its size, then the accumulator is cleared.
  if (!accumulated_update_rect_.IsEmpty()) {
    accumulated_update_rect_.Union(out_frame.update_rect());
    accumulated_update_rect_.Intersect(
        VideoFrame::UpdateRect{0, 0, out_frame.width(), out_frame.height()});
    out_frame.set_update_rect(accumulated_update_rect_);
    accumulated_update_rect_ = VideoFrame::UpdateRect();
  }

  overuse_detector_->FrameCaptured(out_frame, time_when_posted_us);
  // The recorded encode start is what FillTimingInfo later uses for the encoded image.
  frame_encode_metadata_writer_.OnEncodeStarted(out_frame);

  // -1 means no input-rate restriction; SetEncoderFps sets the value.
  if (restrict_input_fps_ != -1) {
    input_fps_controller_.SetTargetRate(static_cast<float>(restrict_input_fps_));
    // Capture time in ms from the unwrapped RTP timestamp, counted from the
    // first restricted frame, so that it keeps increasing across the wraps
    // of the 32-bit timestamp.
    const int64_t unwrapped_ms = restrict_fps_timestamp_unwrapper_.Unwrap(out_frame.timestamp()) / 90;
    if (!restrict_fps_base_ms_) restrict_fps_base_ms_ = unwrapped_ms;
    // For example, RTP timestamps 90000 and 93000 unwrap to 1000 and 1033 ms; relative to the
    // first, they give 0 and 33.
    const uint32_t timestamp_ms = static_cast<uint32_t>(unwrapped_ms - *restrict_fps_base_ms_);
    if (input_fps_controller_.DropFrame(timestamp_ms)) {
      RTC_LOG(LS_VERBOSE) << "target " << restrict_input_fps_.load() << " drop frame " << timestamp_ms
                          << " restrict_input_fps_:" << restrict_input_fps_.load();
      ++dropped_frame_count_;
      // Frames dropped by the input-rate limit are counted but not reported to the stats observer.
      return;
    }
    input_fps_controller_.AddFrame(timestamp_ms);
  }

  // Time from capture to here, in ms.
  encoder_stats_observer_->OnPreProcessingCost((clock_->NowUs() - out_frame.timestamp_us()) / 1000);

  TRACE_EVENT1("vrtc", "VCMGenericEncoder::Encode", "timestamp", out_frame.timestamp());
  const int32_t encode_status = encoder_->Encode(out_frame, &next_frame_types_);
  // Set even when Encode fails.
  was_encode_called_since_last_initialization_ = true;

  if (encode_status < 0) {
    // Only this code asks for another codec, and only when a switch callback exists; without one,
    // frames keep being offered to the same codec.
    if (encode_status == kEncoderFailureCode) {
      RTC_LOG(LS_ERROR) << "Encoder failed, failing encoder format: "
                        << encoder_config_.video_format.ToString();
      if (settings_.encoder_switch_request_callback != nullptr) {
        encoder_failed_ = true;
        settings_.encoder_switch_request_callback->RequestEncoderFallback();
      } else {
        RTC_LOG(LS_ERROR) << "Encoder failed but no encoder fallback callback is registered";
      }
    } else {
      RTC_LOG(LS_ERROR) << "Failed to encode frame. Error code: " << encode_status;
    }
    return;
  }
  // Frame types go back to delta only after a successful encode, so a key-frame request survives a
  // failed Encode.
  std::fill(next_frame_types_.begin(), next_frame_types_.end(), VideoFrameType::kVideoFrameDelta);
}

// ---------------------------------------------------------------------------
// Control calls.

void VideoStreamEncoder::SetSink(EncoderSink* sink, bool rotation_applied) {
  // The rotation choice applies at once. The sink is set on the encoder queue, so it takes effect
  // after the tasks already posted.
  source_proxy_->SetWantsRotationApplied(rotation_applied);
  encoder_queue_.PostTask([this, sink] { sink_ = sink; });
}

void VideoStreamEncoder::SetSceneChangeObserver(rtc::scoped_refptr<SceneChangeFeedback> observer) {
  // The feedback pointers are copied under this lock and called outside it.
  std::lock_guard<std::mutex> lock(feedback_lock_);
  scene_change_feedback_ = std::move(observer);
}

void VideoStreamEncoder::SetEncoderStatsObserver(
    rtc::scoped_refptr<EncoderStatsFeedback> observer) {
  std::lock_guard<std::mutex> lock(feedback_lock_);
  encoder_stats_feedback_ = std::move(observer);
}

// Runs on the encoder queue and marks the next frame as a key frame. A codec that makes its own
// frames gets a 1x1 token frame to carry the request; otherwise the request waits in
// next_frame_types_ for the next encoded frame.
void VideoStreamEncoder::SendKeyFrame() {
  if (!encoder_queue_.IsCurrent()) {
    encoder_queue_.PostTask([this] { SendKeyFrame(); });
    return;
  }
  TRACE_EVENT_INSTANT0("vrtc", "OnKeyFrameRequest");
  std::fill(next_frame_types_.begin(), next_frame_types_.end(), VideoFrameType::kVideoFrameKey);
  rtc::scoped_refptr<EncoderStatsFeedback> stats_feedback;
  {
    std::lock_guard<std::mutex> lock(feedback_lock_);
    stats_feedback = encoder_stats_feedback_;
  }
  // Called after the lock is released, from the copied reference.
  if (stats_feedback) stats_feedback->OnKeyFrameRequested();

  if (HasInternalSource() && encoder_) {
    // The codec makes its own frames: a token frame carries the request.
    VideoFrame token = VideoFrame::Builder()
                           .set_video_frame_buffer(I420Buffer::Create(1, 1))
                           .set_rotation(kVideoRotation_0)
                           .set_timestamp_us(0)
                           .Build();
    // The types go back to delta only if the token encode succeeded.
    if (encoder_->Encode(token, &next_frame_types_) == 0) {
      std::fill(next_frame_types_.begin(), next_frame_types_.end(),
                VideoFrameType::kVideoFrameDelta);
    }
    return;
  }
  // Logged whenever there is no internal source or no codec, even though the key request stays
  // pending.
  RTC_LOG(LS_ERROR) << "SendKeyFrame: HasInternalSource Failed";
}

void VideoStreamEncoder::OnLossNotification(
    const VideoEncoder::LossNotification& loss_notification) {
  if (!encoder_queue_.IsCurrent()) {
    encoder_queue_.PostTask([this, loss_notification] { OnLossNotification(loss_notification); });
    return;
  }
  // Dropped when no codec exists.
  if (encoder_) encoder_->OnLossNotification(loss_notification);
}

void VideoStreamEncoder::SetEncoderFps(int fps) {
  encoder_queue_.PostTask([this, fps] {
    // Screen content keeps every frame it can get.
    if (send_codec_.mode != VideoCodecMode::kScreensharing) restrict_input_fps_ = fps;
  });
}

// Blocks until the encoder queue has torn down, so it must not be called on that queue; the posted
// task could never run. The callback is cleared first, so the capture path reports nothing from
// here on.
void VideoStreamEncoder::Stop() {
  {
    std::lock_guard<std::mutex> lock(first_frame_lock_);
    send_config_->first_frame_callback = nullptr;
    first_frame_captured_reported_ = true;
  }
  // Detaching the source comes before the posted teardown.
  source_proxy_->SetSource(nullptr, DegradationPreference::DISABLED);
  encoder_queue_.PostTask([this] {
    {
      std::lock_guard<std::mutex> lock(first_frame_lock_);
      first_frame_encode_reported_ = true;
      first_frame_encoded_reported_ = true;
    }
    // Teardown order on the queue: overuse checks, quality controller, allocators, bitrate
    // observer, codec, quality scaler; the event is set last.
    overuse_detector_->StopCheckForOveruse();
    quality_controller_.reset();
    rate_allocator_.reset();
    nvn_rate_allocator_.reset();
    bitrate_observer_ = nullptr;
    ReleaseEncoder();
    quality_scaler_.reset();
    shutdown_event_.Set();
  });
  shutdown_event_.Wait(rtc::Event::kForever);
  // All first-frame flags end set, so no first-frame report fires after Stop returns.
  std::lock_guard<std::mutex> lock(first_frame_lock_);
  send_config_->first_frame_callback = nullptr;
  first_frame_captured_reported_ = true;
  first_frame_encode_reported_ = true;
  first_frame_encoded_reported_ = true;
}

// ---------------------------------------------------------------------------
// The encoded-image path, on the codec's thread or the encoder queue.

EncodedImageCallback::Result VideoStreamEncoder::OnEncodedImage(
    const EncodedImage& encoded_image, const CodecSpecificInfo* codec_specific_info,
    const RTPFragmentationHeader* fragmentation) {
  TRACE_EVENT1("vrtc", "VCMEncodedFrameCallback::Encoded", "timestamp", encoded_image.Timestamp());
  {
    std::lock_guard<std::mutex> lock(first_frame_lock_);
    if (first_frame_report_enabled_ && !first_frame_encoded_reported_) {
      first_frame_encoded_reported_ = true;
      FirstFrameReporter().ReportEncodedImage(static_cast<int32_t>(encoded_image._encodedWidth),
                                              static_cast<int32_t>(encoded_image._encodedHeight));
      if (send_config_->first_frame_callback != nullptr) {
        send_config_->first_frame_callback->OnVideoFirstFrameEncoded(this,
                                                                     rtc::SteadyClockMillis());
      }
    }
  }

  // Images without a spatial index are treated as layer 0.
  const int spatial_idx = encoded_image.SpatialIndex().value_or(0);
  EncodedImage image_copy(encoded_image);
  frame_encode_metadata_writer_.FillTimingInfo(static_cast<size_t>(std::max(spatial_idx, 0)),
                                               &image_copy);
  // When the metadata writer returns a new fragmentation header, that header goes to the sink
  // instead of the codec's.
  std::unique_ptr<RTPFragmentationHeader> fragmentation_copy =
      frame_encode_metadata_writer_.UpdateBitstream(codec_specific_info, fragmentation,
                                                    &image_copy);

  // Content-type byte: bit 0 screen content, the experiment id written into
  // bits 3-5, then the simulcast id into bits 1-3 (they share bit 3).
  const bool is_screenshare = image_copy.content_type_ == VideoContentType::SCREENSHARE;
  const uint8_t experiment_id = experiment_groups_[is_screenshare ? 1 : 0];
  uint8_t content_type = static_cast<uint8_t>(image_copy.content_type_);
  RTC_CHECK(experiment_id <= 7)
      << "videocontenttypehelpers::SetExperimentId(&image_copy.content_type_, experiment_id)";
  // For example, screenshare (bit 0) with experiment id 2 and spatial index 0 gives 1 | 16 = 17,
  // then 17 | (1 << 1) = 19. The checks abort for an experiment id above 7 or a spatial index
  // outside -1..6.
  content_type = static_cast<uint8_t>((content_type & ~(0x07 << 3)) | (experiment_id << 3));
  RTC_CHECK(spatial_idx + 1 >= 0 && spatial_idx + 1 <= 7)
      << "videocontenttypehelpers::SetSimulcastId( &image_copy.content_type_, "
         "static_cast<uint8_t>(spatial_idx + 1))";
  content_type = static_cast<uint8_t>((content_type & ~(0x07 << 1)) | ((spatial_idx + 1) << 1));
  image_copy.content_type_ = static_cast<VideoContentType>(content_type);

  encoder_stats_observer_->OnSendEncodedImage(image_copy, codec_specific_info);

  const VideoCodecType codec_type =
      codec_specific_info != nullptr ? codec_specific_info->codecType : kVideoCodecGeneric;
  // Only Generic, VP8 and H264 use the spatial index as the simulcast index; the buffer
  // bookkeeping runs for indices 0 to 3.
  const int simulcast_id = (codec_type == kVideoCodecGeneric || codec_type == kVideoCodecVP8 ||
                            codec_type == kVideoCodecH264)
                               ? spatial_idx
                               : 0;

  std::unique_ptr<CodecSpecificInfo> codec_info_copy;
  {
    // The lock guards the frame counter and buffer table, which are touched from the codec's
    // thread or the encoder queue.
    rtc::RecursiveLockScope lock(&encoded_image_lock_);
    if (codec_specific_info != nullptr && codec_specific_info->generic_frame_info) {
      codec_info_copy = std::make_unique<CodecSpecificInfo>(*codec_specific_info);
      GenericFrameInfoRecord& generic_info = *codec_info_copy->generic_frame_info;
      // Ids rise by one for each image that carries generic frame info.
      generic_info.frame_id = next_frame_id_++;
      if (simulcast_id < 0 || simulcast_id >= 4) {
        RTC_LOG(LS_ERROR) << "At most " << 4 << " simulcast streams supported.";
      } else {
        for (const CodecBufferUsage& buffer : generic_info.encoder_buffers) {
          // A buffer id outside 0..7 stops processing of the remaining buffers for this image.
          if (buffer.id < 0 || buffer.id > 7) {
            RTC_LOG(LS_ERROR) << "At most " << 8 << " encoder buffers supported.";
            break;
          }
          if (buffer.referenced) {
            // Frame 10 referencing a buffer last updated by frame 7 gives diff 3, added once even
            // if several buffers give it.
            const int64_t diff =
                generic_info.frame_id - encoder_buffer_state_[simulcast_id][buffer.id];
            if (diff <= 0) {
              RTC_LOG(LS_ERROR) << "Invalid frame diff: " << diff << ".";
            } else if (std::find(generic_info.frame_diffs.begin(), generic_info.frame_diffs.end(),
                                 diff) == generic_info.frame_diffs.end()) {
              generic_info.frame_diffs.push_back(static_cast<int>(diff));
            }
          }
          // The update is recorded after the reference check, so a buffer both referenced and
          // updated yields its old diff.
          if (buffer.updated) {
            encoder_buffer_state_[simulcast_id][buffer.id] = generic_info.frame_id;
          }
        }
      }
    }
  }

  RTC_LOG(LS_VERBOSE) << "onEncodedImage: " << image_copy._encodedWidth << " x "
                      << image_copy._encodedHeight << " size " << image_copy.size();

  EncoderSink* sink = sink_.load();
  // With no sink the result stays ERROR_SEND_FAILED.
  EncodedImageCallback::Result result(EncodedImageCallback::Result::ERROR_SEND_FAILED);
  if (sink != nullptr) {
    result = sink->OnEncodedImage(
        image_copy, codec_info_copy ? codec_info_copy.get() : codec_specific_info,
        fragmentation_copy ? fragmentation_copy.get() : fragmentation);
  }

  int temporal_index = 0;
  if (codec_specific_info != nullptr) {
    if (codec_specific_info->codecType == kVideoCodecVP8) {
      temporal_index = codec_specific_info->codecSpecific.VP8.temporalIdx;
    } else if (codec_specific_info->codecType == kVideoCodecVP9) {
      temporal_index = codec_specific_info->codecSpecific.VP9.temporal_idx;
    }
  }
  // 255 is treated as layer 0.
  if (temporal_index == 255) temporal_index = 0;

  // Runs whatever the sink returned.
  RunPostEncode(image_copy, monotonic_clock_->NowMicros(), temporal_index, image_copy.size());

  if (result.error == EncodedImageCallback::Result::OK) {
    // A successful send takes one pending drop, if any, and asks the caller to drop the next
    // frame. The loop ends when the count is 0 or the decrement lands.
    int pending = pending_frame_drops_.load();
    while (pending > 0 && !pending_frame_drops_.compare_exchange_weak(pending, pending - 1)) {
    }
    if (pending > 0) result.drop_next_frame = true;
  }
  return result;
}

void VideoStreamEncoder::OnDroppedFrame(EncodedImageCallback::DropReason reason) {
  // The stats observer is told at once; the quality scaler, which lives on the encoder queue, is
  // told there. Other reasons are ignored.
  switch (reason) {
    case EncodedImageCallback::DropReason::kDroppedByMediaOptimizations:
      encoder_stats_observer_->OnFrameDropped(
          VideoStreamEncoderObserver::DropReason::kMediaOptimization);
      encoder_queue_.PostTask([this] {
        if (quality_scaler_) quality_scaler_->ReportDroppedFrameByMediaOpt();
      });
      break;
    case EncodedImageCallback::DropReason::kDroppedByEncoder:
      encoder_stats_observer_->OnFrameDropped(VideoStreamEncoderObserver::DropReason::kEncoder);
      encoder_queue_.PostTask([this] {
        if (quality_scaler_) quality_scaler_->ReportDroppedFrameByEncoder();
      });
      break;
    default:
      break;
  }
}

void VideoStreamEncoder::OnSceneChanged(int fps) {
  const bool is_over_using = last_request_was_down_.load();
  RTC_LOG(LS_INFO) << "OnSceneChanged: " << fps << " fps " << restrict_input_fps_.load()
                   << " isOverUsing: " << is_over_using;
  // The feedback is copied under the lock and called outside it, with the latest adaptation
  // direction as the overuse flag.
  rtc::scoped_refptr<SceneChangeFeedback> feedback;
  {
    std::lock_guard<std::mutex> lock(feedback_lock_);
    feedback = scene_change_feedback_;
  }
  if (feedback) feedback->OnSceneChanged(fps, is_over_using);
}

}  // namespace vrtc
