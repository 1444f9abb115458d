/*
 * Wraps libvpx's VP8 encoder for a single stream or a simulcast set of up to kMaxStreams streams,
 * each with its own libvpx context, configuration and scratch image. Encoder arrays run largest
 * stream first, so encoder e carries stream n-1-e, while send_stream_, frame types and the bitrate
 * allocation are stream-indexed with 0 as the smallest. InitEncode validates the codec, builds the
 * per-stream configurations from one libvpx default and starts libvpx. SetRates redistributes
 * bitrates and reconfigures the contexts. Encode takes per-stream frame flags from the frame
 * buffer controller, scales the input down stream by stream and encodes all contexts with one
 * call, and GetEncodedPartitions then gathers each stream's output for the callback. Controller
 * overrides accumulate in config_overrides_ and are reapplied over the libvpx configurations on
 * every rate update and frame.
 */
#include "modules/video_coding/codecs/vp8/libvpx_vp8_encoder.h"

#include <sched.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <utility>

#include "absl/strings/match.h"
#include "api/transport/field_trial_based_config.h"
#include "api/video/video_bitrate_allocation.h"
#include "api/video/video_bitrate_allocator.h"
#include "modules/video_coding/codecs/vp8/temporal_layers_factory.h"
#include "modules/video_coding/include/video_codec_interface.h"
#include "rtc_base/experiments/field_trial_parser.h"
#include "rtc_base/experiments/video_experiment_settings.h"
#include "libyuv/scale.h"
#include "rtc_base/logging.h"
#include "rtc_base/trace_event.h"

namespace vrtc {
namespace {

constexpr char kVariableFramerateTrial[] = "VRTC-VP8VariableFramerateScreenshare";
constexpr char kForcePartitionResilienceTrial[] = "VRTC-VP8-ForcePartitionResilience";
// Used as libvpx's timebase, so timestamps and durations are in RTP ticks: 30 fps gives 3000 ticks
// per frame.
constexpr uint32_t kRtpTicksPerSecond = 90000;
constexpr int kTokenPartitions = 0;  // VP8_ONE_TOKENPARTITION
// Maximum QP for the smallest simulcast stream when the base-layer boost setting is on and the
// frame rate is above 20; see SetRates.
constexpr int kLowestStreamQpMaxWithBoost = 45;
// Handed to quality scaling only when GetEncoderInfo enables scaling.
constexpr int kScalingQpLow = 29;
constexpr int kScalingQpHigh = 95;

// libvpx's encoding threads wait for the rows of each other by spinning,
// and the threads it starts inherit the scheduling of the one that set it up.
// Under a real-time policy (the encoder's task queue takes SCHED_FIFO where
// allowed) a spinning thread is never time-sliced against one of its own
// priority: spinners can hold every allowed CPU while the workers they wait
// for queue behind them (two 640x360 calls on two CPUs encoded nothing for
// minutes). There the calling thread encodes alone.
bool CallingThreadRunsRealTime() {
  const int policy = sched_getscheduler(0);
  return policy == SCHED_FIFO || policy == SCHED_RR;
}

std::string Lookup(const VrtcKeyValueConfig* config, const char* key) {
  // A null config falls back to the process field trials, so both paths read the same keys.
  return config != nullptr ? config->Lookup(key) : FieldTrialBasedConfig().Lookup(key);
}

LibvpxVp8Encoder::VariableFramerateExperiment ParseVariableFramerateConfig(
    const VrtcKeyValueConfig* config) {
  FieldTrialFlag enabled("Enabled");
  FieldTrialParameter<double> framerate_limit("min_fps", 5.0);
  FieldTrialParameter<int> qp("min_qp", 15);
  FieldTrialParameter<int> undershoot_percentage("undershoot", 30);
  // Keys missing from the trial string keep the defaults given above; enabled stays false unless
  // "Enabled" appears.
  ParseFieldTrialParameters({&enabled, &framerate_limit, &qp, &undershoot_percentage},
                            Lookup(config, kVariableFramerateTrial));
  LibvpxVp8Encoder::VariableFramerateExperiment experiment;
  experiment.enabled = enabled.Get();
  experiment.framerate_limit = static_cast<float>(framerate_limit.Get());
  experiment.steady_state_qp = qp.Get();
  experiment.steady_state_undershoot_percentage = undershoot_percentage.Get();
  return experiment;
}

// A configuration that refreshes every buffer without reading any: only a
// key frame does that.
bool IsIntraFrame(const Vp8FrameConfig& config) {
  return config.last_buffer_flags == Vp8FrameConfig::kUpdate &&
         config.golden_buffer_flags == Vp8FrameConfig::kUpdate &&
         config.arf_buffer_flags == Vp8FrameConfig::kUpdate;
}

// Turns the controller's per-buffer flags into libvpx's negative flags. A config that references
// last, updates golden and leaves the alt-ref alone gives NO_UPD_LAST | NO_REF_GF | NO_REF_ARF |
// NO_UPD_ARF.
int EncodeFlags(const Vp8FrameConfig& config) {
  int flags = 0;
  if (!(config.last_buffer_flags & Vp8FrameConfig::kReference)) flags |= VP8_EFLAG_NO_REF_LAST;
  if (!(config.last_buffer_flags & Vp8FrameConfig::kUpdate)) flags |= VP8_EFLAG_NO_UPD_LAST;
  if (!(config.golden_buffer_flags & Vp8FrameConfig::kReference)) flags |= VP8_EFLAG_NO_REF_GF;
  if (!(config.golden_buffer_flags & Vp8FrameConfig::kUpdate)) flags |= VP8_EFLAG_NO_UPD_GF;
  if (!(config.arf_buffer_flags & Vp8FrameConfig::kReference)) flags |= VP8_EFLAG_NO_REF_ARF;
  if (!(config.arf_buffer_flags & Vp8FrameConfig::kUpdate)) flags |= VP8_EFLAG_NO_UPD_ARF;
  if (config.freeze_entropy) flags |= VP8_EFLAG_NO_UPD_ENTROPY;
  return flags;
}

// Merges `update` into `overrides`; true when anything changed.
bool MaybeExtendVp8EncoderConfig(const Vp8EncoderConfig& update, Vp8EncoderConfig* overrides) {
  // A reset replaces every stored override, including fields the update leaves unset, and counts
  // as a change even when the values are equal.
  if (update.reset_previous_configuration_overrides) {
    *overrides = update;
    return true;
  }
  bool changed = false;
  // Only fields set in the update are merged, so an earlier override can only be removed by a
  // reset.
  if (update.temporal_layer_config &&
      (!overrides->temporal_layer_config ||
       *overrides->temporal_layer_config != *update.temporal_layer_config)) {
    overrides->temporal_layer_config = update.temporal_layer_config;
    changed = true;
  }
  if (update.rc_target_bitrate && update.rc_target_bitrate != overrides->rc_target_bitrate) {
    overrides->rc_target_bitrate = update.rc_target_bitrate;
    changed = true;
  }
  if (update.rc_max_quantizer && update.rc_max_quantizer != overrides->rc_max_quantizer) {
    overrides->rc_max_quantizer = update.rc_max_quantizer;
    changed = true;
  }
  if (update.g_error_resilient && update.g_error_resilient != overrides->g_error_resilient) {
    overrides->g_error_resilient = update.g_error_resilient;
    changed = true;
  }
  return changed;
}

// Writes only the set fields and leaves the rest of the libvpx configuration as InitEncode or
// SetRates left it.
void ApplyVp8EncoderConfigToVpxConfig(const Vp8EncoderConfig& config,
                                      vpx_codec_enc_cfg_t* vpx_config) {
  if (config.temporal_layer_config) {
    const Vp8EncoderConfig::TemporalLayerConfig& layers = *config.temporal_layer_config;
    // The fixed-size layer arrays are copied whole, whatever ts_number_layers says.
    vpx_config->ts_number_layers = layers.ts_number_layers;
    std::copy(std::begin(layers.ts_target_bitrate), std::end(layers.ts_target_bitrate),
              std::begin(vpx_config->ts_target_bitrate));
    std::copy(std::begin(layers.ts_rate_decimator), std::end(layers.ts_rate_decimator),
              std::begin(vpx_config->ts_rate_decimator));
    vpx_config->ts_periodicity = layers.ts_periodicity;
    std::copy(std::begin(layers.ts_layer_id), std::end(layers.ts_layer_id),
              std::begin(vpx_config->ts_layer_id));
  }
  if (config.rc_target_bitrate) vpx_config->rc_target_bitrate = *config.rc_target_bitrate;
  if (config.rc_max_quantizer) vpx_config->rc_max_quantizer = *config.rc_max_quantizer;
  if (config.g_error_resilient) {
    vpx_config->g_error_resilient = static_cast<vpx_codec_er_flags_t>(*config.g_error_resilient);
  }
}

}  // namespace

std::unique_ptr<VideoEncoder> CreateLibvpxVp8Encoder() {
  // With no factory, InitEncode falls back to Vp8TemporalLayersFactory.
  return std::make_unique<LibvpxVp8Encoder>(LibvpxInterface::CreateEncoder(), nullptr);
}

std::unique_ptr<VideoEncoder> CreateLibvpxVp8Encoder(
    std::unique_ptr<Vp8FrameBufferControllerFactory> factory) {
  return std::make_unique<LibvpxVp8Encoder>(LibvpxInterface::CreateEncoder(), std::move(factory));
}

LibvpxVp8Encoder::LibvpxVp8Encoder(std::unique_ptr<LibvpxInterface> interface,
                                   std::unique_ptr<Vp8FrameBufferControllerFactory> factory,
                                   const VrtcKeyValueConfig* key_value_config)
    : libvpx_(std::move(interface)),
      experimental_cpu_speed_config_(CpuSpeedExperiment::GetConfigs(key_value_config)),
      rate_control_settings_(RateControlSettings::ParseFromKeyValueConfig(key_value_config)),
      screenshare_max_qp_(
          ExperimentalScreenshareSettings::ParseFromFieldTrials(key_value_config).MaxQp()),
      frame_buffer_controller_factory_(std::move(factory)),
      key_frame_request_(kMaxStreams, false),
      variable_framerate_experiment_(ParseVariableFramerateConfig(key_value_config)),
      framerate_controller_(static_cast<float>(variable_framerate_experiment_.framerate_limit)) {
  // Read once here; InitEncode uses it only for a single stream that already has more than one
  // temporal layer.
  force_partition_resilience_ =
      absl::StartsWith(Lookup(key_value_config, kForcePartitionResilienceTrial), "Enabled");
}

LibvpxVp8Encoder::~LibvpxVp8Encoder() { Release(); }

void LibvpxVp8Encoder::SetFecControllerOverride(FecControllerOverride* fec_controller_override) {
  fec_controller_override_ = fec_controller_override;
}

int32_t LibvpxVp8Encoder::RegisterEncodeCompleteCallback(EncodedImageCallback* callback) {
  encoded_complete_callback_ = callback;
  return VRTC_VIDEO_CODEC_OK;
}

int32_t LibvpxVp8Encoder::Release() {
  int result = VRTC_VIDEO_CODEC_OK;
  encoded_images_.clear();
  // Contexts are destroyed only after a successful InitEncode, while the vectors are cleared in
  // every case. A context that fails to go away makes the result VRTC_VIDEO_CODEC_MEMORY, but the
  // rest are still destroyed.
  if (inited_) {
    for (auto it = encoders_.rbegin(); it != encoders_.rend(); ++it) {
      if (libvpx_->codec_destroy(&*it)) result = VRTC_VIDEO_CODEC_MEMORY;
    }
  }
  // key_frame_request_ and downsampling_factors_ survive this; InitEncode resets them.
  encoders_.clear();
  vpx_configs_.clear();
  config_overrides_.clear();
  send_stream_.clear();
  cpu_speed_.clear();
  // libvpx frees only the images it allocated (the lower streams').
  for (auto it = raw_images_.rbegin(); it != raw_images_.rend(); ++it) libvpx_->img_free(&*it);
  raw_images_.clear();
  frame_buffer_controller_.reset();
  inited_ = false;
  return result;
}

void LibvpxVp8Encoder::SetStreamState(bool send_stream, int stream_idx) {
  // Only a change from off to on raises a key frame request, so a stream that is already sending
  // keeps its reference chain.
  if (send_stream && !send_stream_[stream_idx]) {
    // A stream that starts sending starts with a key frame.
    key_frame_request_[stream_idx] = true;
  }
  send_stream_[stream_idx] = send_stream;
}

uint32_t LibvpxVp8Encoder::FrameDropThreshold(size_t stream_index) const {
  // A nonzero threshold lets libvpx drop frames by itself. Streams whose controller cannot handle
  // drops get 0, so libvpx produces every frame.
  return frame_buffer_controller_->SupportsEncoderFrameDropping(stream_index) ? 30 : 0;
}

bool LibvpxVp8Encoder::UpdateVpxConfiguration(size_t stream_index) {
  // The stream index maps to the encoder index in reverse: with three streams, stream 2 is encoder
  // 0. The merged overrides are reapplied in full on each call, so they replace values SetRates
  // wrote just before; the result only says whether the overrides changed.
  const size_t encoder_index = encoders_.size() - 1 - stream_index;
  const Vp8EncoderConfig update = frame_buffer_controller_->UpdateConfiguration(stream_index);
  const bool changed = MaybeExtendVp8EncoderConfig(update, &config_overrides_[encoder_index]);
  ApplyVp8EncoderConfigToVpxConfig(config_overrides_[encoder_index], &vpx_configs_[encoder_index]);
  return changed;
}

// Blends libvpx rate-control settings between a tight profile for headroom of 1 or less and a
// loose one for 2 or more. Headroom 1.5 gives t = 0.5: undershoot 550, overshoot 8, buffer 550,
// optimal buffer 315, drop threshold 23.
LibvpxVp8Encoder::HeadroomSettings LibvpxVp8Encoder::ComputeHeadroomSettings(double headroom) {
  constexpr HeadroomSettings kLow = {1000, 0, 100, 30, 40};    // headroom <= 1
  constexpr HeadroomSettings kHigh = {100, 15, 1000, 600, 5};  // headroom >= 2
  // Written as a negated comparison so that a NaN headroom also gets the low profile.
  if (!(headroom > 1.0)) return kLow;
  if (headroom >= 2.0) return kHigh;
  const double t = headroom - 1.0;
  auto mix = [t](unsigned int high, unsigned int low) {
    return static_cast<unsigned int>(high * t + low * (1.0 - t) + 0.5);
  };
  return {mix(kHigh.undershoot_pct, kLow.undershoot_pct),
          mix(kHigh.overshoot_pct, kLow.overshoot_pct), mix(kHigh.buf_sz, kLow.buf_sz),
          mix(kHigh.buf_optimal_sz, kLow.buf_optimal_sz),
          mix(kHigh.dropframe_thresh, kLow.dropframe_thresh)};
}

void LibvpxVp8Encoder::SetRates(const RateControlParameters& parameters) {
  // Takes effect only on an initialised, error-free encoder at 1 fps or more; otherwise the call
  // is logged and the bitrates are ignored too.
  if (!inited_) {
    RTC_LOG(LS_WARNING) << "SetRates() while not initialize";
    return;
  }
  if (encoders_[0].err) {
    RTC_LOG(LS_WARNING) << "Encoder in error state.";
    return;
  }
  if (parameters.framerate_fps < 1.0) {
    RTC_LOG(LS_WARNING) << "Unsupported framerate (must be >= 1.0): " << parameters.framerate_fps;
    return;
  }
  if (parameters.bitrate.get_sum_bps() == 0) {
    // Encoder paused: no stream is sent, and none asks for a key frame.
    for (size_t i = 0; i < send_stream_.size(); ++i) send_stream_[i] = false;
    return;
  }

  // Rounded, so 29.97 fps becomes 30.
  codec_.maxFramerate = static_cast<uint32_t>(parameters.framerate_fps + 0.5);
  const int framerate = static_cast<int>(parameters.framerate_fps + 0.5);
  const size_t num_encoders = encoders_.size();
  if (num_encoders > 1) {
    // The lowest stream is the one most receivers fall back to: keep its
    // quality up when the frame rate allows.
    vpx_configs_[num_encoders - 1].rc_max_quantizer =
        rate_control_settings_.Vp8BoostBaseLayerQuality() && framerate > 20
            ? kLowestStreamQpMaxWithBoost
            : static_cast<unsigned int>(qp_max_);
  }

  // i walks encoders largest first while stream_idx walks streams the other way. Arrays indexed by
  // i are in libvpx order; send_stream_ and the allocation are read by stream_idx.
  for (size_t i = 0; i < num_encoders; ++i) {
    const size_t stream_idx = num_encoders - 1 - i;
    const uint32_t target_kbps = parameters.bitrate.GetSpatialLayerSum(stream_idx) / 1000;
    if (target_kbps == 0) {
      // A single stream is never switched off here: with a zero rate it keeps sending while libvpx
      // gets a target of 0.
      if (num_encoders > 1) send_stream_[stream_idx] = false;
      vpx_configs_[i].rc_target_bitrate = 0;
    } else {
      SetStreamState(true, static_cast<int>(stream_idx));
      vpx_configs_[i].rc_target_bitrate = target_kbps;
      frame_buffer_controller_->OnRatesUpdated(
          stream_idx, parameters.bitrate.GetTemporalLayerAllocation(stream_idx), framerate);
    }
    // Runs after the target is written, so a controller override of rc_target_bitrate replaces the
    // allocated rate.
    UpdateVpxConfiguration(stream_idx);

    if (rate_control_settings_.Vp8DynamicRateSettings()) {
      const double total = static_cast<double>(parameters.bitrate.get_sum_bps());
      double headroom;
      if (parameters.bandwidth_allocation.IsPlusInfinity()) {
        headroom = INFINITY;
      } else if (parameters.bandwidth_allocation.IsMinusInfinity()) {
        headroom = -INFINITY;
      } else {
        // Headroom is the bandwidth allocation over the total target: 1.5 Mbps of allocation on a
        // 1 Mbps target gives 1.5. An infinite allocation picks the high or low profile outright.
        headroom = parameters.bandwidth_allocation.bps() / total;
      }
      const HeadroomSettings settings = ComputeHeadroomSettings(headroom);
      vpx_configs_[i].rc_undershoot_pct = settings.undershoot_pct;
      vpx_configs_[i].rc_overshoot_pct = settings.overshoot_pct;
      vpx_configs_[i].rc_buf_sz = settings.buf_sz;
      vpx_configs_[i].rc_buf_optimal_sz = settings.buf_optimal_sz;
      vpx_configs_[i].rc_dropframe_thresh = settings.dropframe_thresh;
    }

    const vpx_codec_err_t err = libvpx_->codec_enc_config_set(&encoders_[i], &vpx_configs_[i]);
    // A failed reconfiguration is only logged; SetRates goes on with the next stream and reports
    // nothing to its caller.
    if (err != VPX_CODEC_OK) {
      RTC_LOG(LS_WARNING) << "Error configuring codec, error code: " << err;
    }
  }
}

void LibvpxVp8Encoder::OnPacketLossRateUpdate(float packet_loss_rate) {
  // Forwarded only once InitEncode has created the controller; earlier updates are dropped.
  if (frame_buffer_controller_) frame_buffer_controller_->OnPacketLossRateUpdate(packet_loss_rate);
}

void LibvpxVp8Encoder::OnRttUpdate(int64_t rtt_ms) {
  if (frame_buffer_controller_) frame_buffer_controller_->OnRttUpdate(rtt_ms);
}

void LibvpxVp8Encoder::OnLossNotification(const LossNotification& loss_notification) {
  if (frame_buffer_controller_) frame_buffer_controller_->OnLossNotification(loss_notification);
}

int LibvpxVp8Encoder::InitEncode(const VideoCodec* inst, const Settings& settings) {
  // Checks up to the stream count leave any existing setup untouched. Any failure after the
  // Release below leaves the encoder released and uninitialised.
  if (inst == nullptr) return VRTC_VIDEO_CODEC_ERR_PARAMETER;
  if (inst->maxFramerate < 1) return VRTC_VIDEO_CODEC_ERR_PARAMETER;
  if (inst->maxBitrate > 0 && inst->startBitrate > inst->maxBitrate) {
    return VRTC_VIDEO_CODEC_ERR_PARAMETER;
  }
  if (inst->width < 1 || inst->height < 1) return VRTC_VIDEO_CODEC_ERR_PARAMETER;
  if (settings.number_of_cores < 1) return VRTC_VIDEO_CODEC_ERR_PARAMETER;
  // Automatic resizing is supported for a single stream only.
  if (inst->VP8().automaticResizeOn && inst->numberOfSimulcastStreams > 1) {
    return VRTC_VIDEO_CODEC_ERR_PARAMETER;
  }
  // Only four stream entries exist; a larger count would read past them.
  if (inst->numberOfSimulcastStreams > kMaxStreams) {
    RTC_LOG(LS_ERROR) << "VP8: " << static_cast<int>(inst->numberOfSimulcastStreams)
                      << " simulcast streams; at most " << kMaxStreams;
    return VRTC_VIDEO_CODEC_ERR_PARAMETER;
  }

  // Tears down the previous setup before reallocating; a teardown failure aborts initialisation.
  const int released = Release();
  if (released < 0) return released;

  const int number_of_streams = static_cast<int>(SimulcastUtility::NumberOfSimulcastStreams(*inst));
  if (number_of_streams > 1) {
    for (int i = 0; i < number_of_streams; ++i) {
      // A 0x0 stream has every aspect ratio, so the layout check lets it by.
      if (inst->simulcastStream[i].width == 0 || inst->simulcastStream[i].height == 0) {
        RTC_LOG(LS_ERROR) << "VP8: simulcast stream " << i << " has no size";
        return VRTC_VIDEO_CODEC_ERR_PARAMETER;
      }
    }
    if (!SimulcastUtility::ValidSimulcastParameters(*inst, number_of_streams)) {
      return VRTC_VIDEO_CODEC_ERR_SIMULCAST_PARAMETERS_NOT_SUPPORTED;
    }
  }

  // The controller must exist before FrameDropThreshold, SetQpLimits and UpdateVpxConfiguration
  // are called below.
  if (frame_buffer_controller_factory_) {
    frame_buffer_controller_ =
        frame_buffer_controller_factory_->Create(*inst, settings, fec_controller_override_);
  } else {
    Vp8TemporalLayersFactory factory;
    frame_buffer_controller_ = factory.Create(*inst, settings, fec_controller_override_);
  }

  timestamp_ = 0;
  // Set before GetCpuSpeed reads it below.
  number_of_cores_ = settings.number_of_cores;
  codec_ = *inst;
  // Without simulcast, stream entry 0 takes the full size, so code that reads simulcastStream by
  // stream index, such as GetEncodedPartitions, gets the real size.
  if (codec_.numberOfSimulcastStreams == 0) {
    codec_.simulcastStream[0].width = codec_.width;
    codec_.simulcastStream[0].height = codec_.height;
  }

  const size_t n = static_cast<size_t>(number_of_streams);
  encoded_images_.resize(n);
  encoders_.resize(n);
  vpx_configs_.resize(n);
  config_overrides_.resize(n);
  downsampling_factors_.resize(n);
  raw_images_.resize(n);
  send_stream_.resize(n);
  cpu_speed_.resize(n);
  for (vpx_codec_ctx_t& context : encoders_) memset(&context, 0, sizeof(context));
  for (vpx_codec_enc_cfg_t& config : vpx_configs_) memset(&config, 0, sizeof(config));
  for (vpx_image_t& image : raw_images_) memset(&image, 0, sizeof(image));
  for (vpx_rational_t& factor : downsampling_factors_) factor = {0, 0};
  std::fill(key_frame_request_.begin(), key_frame_request_.end(), false);
  std::fill(send_stream_.begin(), send_stream_.end(), false);
  // A single stream sends from the start; simulcast streams wait for rates.
  if (n == 1) send_stream_[0] = true;

  // Factor i relates encoder i's stream to the next smaller one, reduced by the gcd. Widths 320,
  // 640 and 1280 give {2,1} for encoders 0 and 1, and the smallest stream gets {1,1}.
  for (size_t i = 0; i + 1 < n; ++i) {
    const size_t s = n - 1 - i;
    const int num = codec_.simulcastStream[s].width;
    const int den = codec_.simulcastStream[s - 1].width;
    const int gcd = std::gcd(num, den);
    downsampling_factors_[i] = {num / gcd, den / gcd};
  }
  if (n > 1) downsampling_factors_[n - 1] = {1, 1};

  for (EncodedImage& image : encoded_images_) image._completeFrame = true;

  // Only config 0 gets libvpx defaults. The lower streams' configs are copied from it further
  // down, so everything written to it before that copy applies to all streams.
  if (libvpx_->codec_enc_config_default(vpx_codec_vp8_cx(), &vpx_configs_[0], 0)) {
    return VRTC_VIDEO_CODEC_ERROR;
  }
  vpx_codec_enc_cfg_t& config = vpx_configs_[0];
  config.g_timebase.num = 1;
  config.g_timebase.den = kRtpTicksPerSecond;
  config.g_lag_in_frames = 0;
  const int stream0_layers = SimulcastUtility::NumberOfTemporalLayers(codec_, 0);
  config.g_error_resilient = stream0_layers > 1 ? VPX_ERROR_RESILIENT_DEFAULT : 0;
  // The trial switches to partition resilience only for a single stream that already has temporal
  // layers.
  if (n == 1 && force_partition_resilience_ && stream0_layers > 1) {
    RTC_LOG(LS_INFO) << "Overriding g_error_resilient from " << config.g_error_resilient << " to "
                     << VPX_ERROR_RESILIENT_PARTITIONS;
    config.g_error_resilient = VPX_ERROR_RESILIENT_PARTITIONS;
  }
  config.rc_dropframe_thresh = FrameDropThreshold(0);
  config.rc_end_usage = VPX_CBR;
  config.g_pass = VPX_RC_ONE_PASS;
  config.rc_resize_allowed = 0;  // resizing happens before the encoder
  config.rc_min_quantizer = codec_.mode == VideoCodecMode::kScreensharing ? 12 : 2;
  // A codec qpMax below the minimum is ignored and qp_max_ keeps its earlier value. The
  // rate-control limit is raised to at least the minimum, but the screenshare limit overrides both
  // without that floor, which is why the minimum is checked again below.
  if (codec_.qpMax >= config.rc_min_quantizer) qp_max_ = static_cast<int>(codec_.qpMax);
  if (absl::optional<int> qp_max = rate_control_settings_.LibvpxVp8QpMax()) {
    qp_max_ = std::max(*qp_max, static_cast<int>(config.rc_min_quantizer));
  }
  if (codec_.mode == VideoCodecMode::kScreensharing && screenshare_max_qp_) {
    qp_max_ = *screenshare_max_qp_;
  }
  config.rc_max_quantizer = static_cast<unsigned int>(qp_max_);
  if (config.rc_max_quantizer < config.rc_min_quantizer) {
    // libvpx refuses a minimum above the maximum and would not start at all;
    // the configured maximum is the stronger wish.
    RTC_LOG(LS_WARNING) << "VP8: maximum QP " << qp_max_ << " below the minimum "
                        << config.rc_min_quantizer << "; the minimum follows it";
    config.rc_min_quantizer = config.rc_max_quantizer;
  }
  // Baseline rate control; with dynamic rate settings, SetRates replaces these with
  // ComputeHeadroomSettings.
  config.rc_undershoot_pct = 100;
  config.rc_overshoot_pct = 15;
  config.rc_buf_initial_sz = 500;
  config.rc_buf_optimal_sz = 600;
  config.rc_buf_sz = 1000;

  // A key frame may take this share of one frame's budget (percent).
  const float scaled_intra = static_cast<float>(config.rc_buf_optimal_sz) * 0.5f *
                             static_cast<float>(codec_.maxFramerate) / 10.0f;
  // With rc_buf_optimal_sz at 600 this is 30 × maxFramerate: 900 at 30 fps, while at 10 fps or
  // less the floor of 300 applies.
  rc_max_intra_target_ = std::max(static_cast<uint32_t>(scaled_intra), 300u);

  // An interval of 0 or less turns periodic key frames off; key frames then come only from
  // requests, stream starts or intra configurations from the controller.
  if (codec_.VP8()->keyFrameInterval > 0) {
    config.kf_mode = VPX_KF_AUTO;
    config.kf_max_dist = static_cast<unsigned int>(codec_.VP8()->keyFrameInterval);
  } else {
    config.kf_mode = VPX_KF_DISABLED;
  }

  // cpu_speed_ is in encoder order: entry 0 is the full size and entry i is stream n-1-i. With
  // fewer than four cores every entry is -12 whatever the size.
  cpu_speed_[0] = GetCpuSpeed(codec_.width, codec_.height);
  for (size_t i = 1; i < n; ++i) {
    const SimulcastStream& stream = codec_.simulcastStream[n - 1 - i];
    cpu_speed_[i] = GetCpuSpeed(stream.width, stream.height);
  }

  config.g_w = codec_.width;
  config.g_h = codec_.height;
  // Only encoder 0 may use several threads; the lower streams' copies are set to one below.
  config.g_threads =
      static_cast<unsigned int>(NumberOfThreads(config.g_w, config.g_h, settings.number_of_cores));
  if (config.g_threads > 1 && CallingThreadRunsRealTime()) {
    RTC_LOG(LS_INFO) << "VP8: one encoding thread instead of " << config.g_threads
                     << " under real-time scheduling";
    config.g_threads = 1;
  }

  // The caller's planes are attached per frame.
  libvpx_->img_wrap(&raw_images_[0], VPX_IMG_FMT_I420, codec_.width, codec_.height, 1, nullptr);

  // The start bitrate is split across streams, and stream_bitrates_kbps is stream-indexed, so top
  // is the largest stream.
  SimulcastRateAllocator allocator(codec_);
  const VideoBitrateAllocation allocation = allocator.Allocate(VideoBitrateAllocationParameters(
      DataRate::KilobitsPerSec(codec_.startBitrate), static_cast<double>(codec_.maxFramerate)));
  std::vector<uint32_t> stream_bitrates_kbps(n);
  for (size_t s = 0; s < n; ++s) stream_bitrates_kbps[s] = allocation.GetSpatialLayerSum(s) / 1000;

  const int max_framerate = static_cast<int>(codec_.maxFramerate);
  const size_t top = n - 1;
  config.rc_target_bitrate = stream_bitrates_kbps[top];
  // The controller hears of rates only for streams that get some bitrate.
  if (config.rc_target_bitrate > 0) {
    frame_buffer_controller_->OnRatesUpdated(top, allocation.GetTemporalLayerAllocation(top),
                                             max_framerate);
  }
  // QP limits are passed only after the final minimum and maximum have been settled above.
  frame_buffer_controller_->SetQpLimits(top, static_cast<int>(config.rc_min_quantizer),
                                        static_cast<int>(config.rc_max_quantizer));
  UpdateVpxConfiguration(top);
  config.rc_dropframe_thresh = FrameDropThreshold(top);

  // Each lower config starts as a copy of the finished top config, including its applied
  // overrides. It then takes its own size, one thread, drop threshold, rate and overrides.
  for (size_t i = 1; i < n; ++i) {
    const size_t s = n - 1 - i;
    vpx_configs_[i] = vpx_configs_[0];
    vpx_configs_[i].g_w = codec_.simulcastStream[s].width;
    vpx_configs_[i].g_h = codec_.simulcastStream[s].height;
    vpx_configs_[i].g_threads = 1;
    vpx_configs_[i].rc_dropframe_thresh = FrameDropThreshold(s);
    // These planes belong to libvpx; Encode fills them by scaling and Release frees them.
    libvpx_->img_alloc(&raw_images_[i], VPX_IMG_FMT_I420, codec_.simulcastStream[s].width,
                       codec_.simulcastStream[s].height, 32);
    // A lower stream with a start rate begins sending and asks for a key frame. In simulcast the
    // top stream stays off until SetRates.
    SetStreamState(stream_bitrates_kbps[s] > 0, static_cast<int>(s));
    vpx_configs_[i].rc_target_bitrate = stream_bitrates_kbps[s];
    if (stream_bitrates_kbps[s] > 0) {
      frame_buffer_controller_->OnRatesUpdated(s, allocation.GetTemporalLayerAllocation(s),
                                               max_framerate);
    }
    frame_buffer_controller_->SetQpLimits(s, static_cast<int>(vpx_configs_[i].rc_min_quantizer),
                                          static_cast<int>(vpx_configs_[i].rc_max_quantizer));
    UpdateVpxConfiguration(s);
  }

  // Partitions come out as separate fragment packets, which GetEncodedPartitions joins back into
  // one image.
  const vpx_codec_flags_t flags = VPX_CODEC_USE_OUTPUT_PARTITION;
  vpx_codec_err_t err;
  if (n == 1) {
    err = libvpx_->codec_enc_init(&encoders_[0], vpx_codec_vp8_cx(), &vpx_configs_[0], flags);
  } else {
    // Sets up all n contexts from their configs and the downsampling factors in one call. On
    // failure inited_ stays false, so Release will not destroy the contexts.
    err = libvpx_->codec_enc_init_multi(&encoders_[0], vpx_codec_vp8_cx(), vpx_configs_.data(),
                                        static_cast<int>(n), flags, downsampling_factors_.data());
  }
  if (err != VPX_CODEC_OK) {
    RTC_LOG(LS_ERROR) << "VP8: libvpx initialisation failed: " << err;
    return VRTC_VIDEO_CODEC_UNINITIALIZED;
  }

  const bool screensharing = codec_.mode == VideoCodecMode::kScreensharing;
  // Denoising goes to encoder 0 and, with three or more streams, to encoder 1 as well; the smaller
  // streams are never denoised.
  const uint32_t denoising = codec_.VP8()->denoisingOn ? 1 : 0;
  libvpx_->codec_control(&encoders_[0], VP8E_SET_NOISE_SENSITIVITY, denoising);
  if (n > 2) libvpx_->codec_control(&encoders_[1], VP8E_SET_NOISE_SENSITIVITY, denoising);
  for (size_t i = 0; i < n; ++i) {
    libvpx_->codec_control(&encoders_[i], VP8E_SET_STATIC_THRESHOLD,
                           static_cast<uint32_t>(screensharing ? 100 : 1));
    libvpx_->codec_control(&encoders_[i], VP8E_SET_CPUUSED, cpu_speed_[i]);
    libvpx_->codec_control(&encoders_[i], VP8E_SET_TOKEN_PARTITIONS, kTokenPartitions);
    // Encode raises this to 100 for single-stream screen key frames and restores it after
    // encoding.
    libvpx_->codec_control(&encoders_[i], VP8E_SET_MAX_INTRA_BITRATE_PCT, rc_max_intra_target_);
    libvpx_->codec_control(&encoders_[i], VP8E_SET_SCREEN_CONTENT_MODE,
                           static_cast<uint32_t>(screensharing ? 2 : 0));
  }
  inited_ = true;
  return VRTC_VIDEO_CODEC_OK;
}

// Below 320x180 pixels one thread is used; otherwise four or more cores give 3 threads and two or
// three cores give 2.
int LibvpxVp8Encoder::NumberOfThreads(int width, int height, int cores) const {
  if (width * height < 320 * 180) return 1;
  if (cores >= 4) return 3;
  if (cores >= 2) return 2;
  return 1;
}

// Sizes are compared by pixel count, so 400x250 (100000 pixels) falls under 352x288 (101376) and
// gets -8 when no experiment is set.
int LibvpxVp8Encoder::GetCpuSpeed(int width, int height) const {
  if (number_of_cores_ < 4) return -12;
  if (experimental_cpu_speed_config_) {
    return CpuSpeedExperiment::GetValue(width * height, *experimental_cpu_speed_config_);
  }
  if (width * height <= 352 * 288) return -8;
  if (width * height <= 640 * 480) return -10;
  return -12;
}

VideoEncoder::EncoderInfo LibvpxVp8Encoder::GetEncoderInfo() const {
  EncoderInfo info;
  info.supports_native_handle = false;
  info.implementation_name = "libvpx";
  info.has_trusted_rate_controller = rate_control_settings_.LibvpxVp8TrustedRateController();
  info.is_hardware_accelerated = false;
  info.has_internal_source = false;
  info.supports_simulcast = true;

  // Quality scaling is offered only for a single stream that may drop frames and has automatic
  // resize on; otherwise default-constructed settings are returned.
  const bool enable_scaling = encoders_.size() == 1 && vpx_configs_[0].rc_dropframe_thresh > 0 &&
                              codec_.VP8().automaticResizeOn;
  info.scaling_settings =
      enable_scaling ? ScalingSettings(kScalingQpLow, kScalingQpHigh) : ScalingSettings();
  if (absl::optional<int> min_pixels = rate_control_settings_.LibvpxVp8MinPixels()) {
    // A configured minimum below 1 pixel is ignored.
    if (*min_pixels >= 1) info.scaling_settings.min_pixels_per_frame = *min_pixels;
  }

  if (inited_) {
    const size_t n = encoders_.size();
    const bool conference_screenshare = SimulcastUtility::IsConferenceModeScreenshare(codec_);
    // fps_allocation is stream-indexed; inactive streams and the conference screenshare base
    // stream are left with empty lists.
    for (auto& allocation : info.fps_allocation) allocation.clear();
    for (size_t si = 0; si < n; ++si) {
      if ((si < codec_.numberOfSimulcastStreams && !codec_.simulcastStream[si].active) ||
          (si == 0 && conference_screenshare)) {
        continue;  // screen-share base streams pace themselves
      }
      // Stream si's configuration sits at n-1-si.
      const vpx_codec_enc_cfg_t& config = vpx_configs_[n - 1 - si];
      if (config.ts_number_layers > 1) {
        for (size_t ti = 0; ti < config.ts_number_layers && ti < VPX_TS_MAX_LAYERS; ++ti) {
          const unsigned int decimator = std::max(config.ts_rate_decimator[ti], 1u);
          // Each layer reports its cumulative share of the full rate. Decimators {4,2,1} give a
          // quarter, a half and all of kMaxFramerateFraction, rounded and capped at 255; a
          // decimator of 0 counts as 1.
          const double fraction = EncoderInfo::kMaxFramerateFraction / decimator + 0.5;
          info.fps_allocation[si].push_back(static_cast<uint8_t>(std::min(fraction, 255.0)));
        }
      } else {
        info.fps_allocation[si].push_back(EncoderInfo::kMaxFramerateFraction);
      }
    }
  }
  return info;
}

size_t LibvpxVp8Encoder::SteadyStateSize(int stream_idx, int temporal_idx) const {
  // Returns the expected frame size in bytes for one stream and temporal layer at steady quality.
  // Encode's static-content check compares encoded sizes against it.
  const size_t encoder_idx = encoders_.size() - 1 - static_cast<size_t>(stream_idx);
  const vpx_codec_enc_cfg_t& config = vpx_configs_[encoder_idx];
  const float framerate = static_cast<float>(codec_.maxFramerate);
  double bitrate_bps;
  double layer_fps;
  // Without temporal layers, or in conference screenshare, the stream's whole target and the full
  // frame rate are used.
  if (SimulcastUtility::IsConferenceModeScreenshare(codec_) || config.ts_number_layers <= 1) {
    bitrate_bps = config.rc_target_bitrate * 1000.0;
    layer_fps = framerate;
  } else {
    // The temporal index is clamped into the layer arrays, so -1 reads layer 0.
    const int tid = std::max(0, std::min(temporal_idx, VPX_TS_MAX_LAYERS - 1));
    // Layer bitrates are cumulative.
    bitrate_bps = config.ts_target_bitrate[tid] * 1000.0;
    layer_fps = framerate / std::max(static_cast<double>(config.ts_rate_decimator[tid]), 1.0);
    // Layer targets are cumulative, so a higher layer keeps only its own share. With targets
    // {300,500} kbps, decimators {2,1} and 30 fps, layer 1 gets 200 kbps at 15 fps.
    if (tid > 0) {
      bitrate_bps -= config.ts_target_bitrate[tid - 1] * 1000.0;
      layer_fps = framerate / std::max(static_cast<double>(config.ts_rate_decimator[tid - 1]), 1.0);
    }
  }
  // Avoids dividing by zero: a maxFramerate of 0 gives 0 bytes.
  if (layer_fps < 1e-9) return 0;
  // Bytes per frame less the undershoot share: 500 kbps at 30 fps with 30 % undershoot is 500000 /
  // 240 × 0.7, about 1458 bytes.
  return static_cast<size_t>(
      bitrate_bps / (8 * layer_fps) *
          (100 - variable_framerate_experiment_.steady_state_undershoot_percentage) / 100 +
      0.5);
}

int32_t LibvpxVp8Encoder::Encode(const VideoFrame& frame,
                                 const std::vector<VideoFrameType>* frame_types) {
  if (!inited_ || encoded_complete_callback_ == nullptr) return VRTC_VIDEO_CODEC_UNINITIALIZED;
  const size_t n = encoders_.size();

  bool key_frame_requested = false;
  // A pending request counts only for a stream that is sending; requests for stopped streams stay
  // pending.
  for (size_t i = 0; i < key_frame_request_.size() && i < send_stream_.size(); ++i) {
    if (key_frame_request_[i] && send_stream_[i]) {
      key_frame_requested = true;
      break;
    }
  }
  if (!key_frame_requested && frame_types) {
    // frame_types is indexed by stream.
    for (size_t i = 0; i < frame_types->size() && i < send_stream_.size(); ++i) {
      if ((*frame_types)[i] == VideoFrameType::kVideoFrameKey && send_stream_[i]) {
        key_frame_requested = true;
        break;
      }
    }
  }

  const VideoFrame::UpdateRect& update_rect = frame.update_rect();
  // Frames are only considered for skipping when their update rect is empty, at least three steady
  // frames have been counted in GetEncodedPartitions, and no key frame is due.
  if (update_rect.width == 0 && update_rect.height == 0 && num_steady_state_frames_ >= 3 &&
      !key_frame_requested) {
    // Static screen content at a steady quality: frames may be skipped.
    const int64_t time_ms = frame.timestamp() / 90;
    // RTP time runs at 90 ticks per millisecond. A skipped frame returns OK with no output; a kept
    // frame is recorded so the controller's rate follows what is encoded.
    if (variable_framerate_experiment_.enabled && framerate_controller_.DropFrame(static_cast<uint32_t>(time_ms))) {
      return VRTC_VIDEO_CODEC_OK;
    }
    framerate_controller_.AddFrame(static_cast<uint32_t>(time_ms));
  }

  bool send_key_frame = key_frame_requested;
  bool drop_frame = false;
  bool retransmission_allowed = true;
  Vp8FrameConfig tl_configs[kMaxStreams];
  // Every stream's controller is asked even when a drop results, so each one sees every frame.
  for (size_t i = 0; i < n; ++i) {
    tl_configs[i] = frame_buffer_controller_->NextFrameConfig(i, frame.timestamp());
    // An intra configuration from any stream forces a key frame on all streams.
    send_key_frame |= IsIntraFrame(tl_configs[i]);
    drop_frame |= tl_configs[i].drop_frame;
    retransmission_allowed = tl_configs[i].retransmission_allowed;
  }
  // A key frame overrides drop requests.
  if (drop_frame && !send_key_frame) return VRTC_VIDEO_CODEC_OK;

  int flags[kMaxStreams];
  for (size_t i = 0; i < n; ++i) {
    // flags and tl_configs are stream-indexed; below, flags[s] goes to encoder n-1-s.
    flags[i] = send_key_frame ? VPX_EFLAG_FORCE_KF : EncodeFlags(tl_configs[i]);
  }

  // libvpx reads the codec's size from the planes: anything else would read
  // past them.
  const rtc::scoped_refptr<VideoFrameBuffer> buffer = frame.video_frame_buffer();
  rtc::scoped_refptr<I420BufferInterface> input = buffer ? buffer->ToI420() : nullptr;
  if (!input || input->width() != static_cast<int>(codec_.width) ||
      input->height() != static_cast<int>(codec_.height)) {
    RTC_LOG(LS_ERROR) << "VP8: frame of " << (input ? input->width() : 0) << "x"
                      << (input ? input->height() : 0) << " for an encoder of " << codec_.width
                      << "x" << codec_.height << "; not encoded";
    return VRTC_VIDEO_CODEC_ERR_PARAMETER;
  }
  // Encoder 0's image borrows the caller's planes for this call only.
  vpx_image_t& raw = raw_images_[0];
  raw.planes[VPX_PLANE_Y] = const_cast<uint8_t*>(input->DataY());
  raw.planes[VPX_PLANE_U] = const_cast<uint8_t*>(input->DataU());
  raw.planes[VPX_PLANE_V] = const_cast<uint8_t*>(input->DataV());
  raw.stride[VPX_PLANE_Y] = input->StrideY();
  raw.stride[VPX_PLANE_U] = input->StrideU();
  raw.stride[VPX_PLANE_V] = input->StrideV();
  // Clears the borrowed pointers on every return below. It is declared after `input`, so it runs
  // before `input` is released and raw_images_[0] never points into a released buffer.
  struct PlaneDetacher {
    vpx_image_t* image;
    ~PlaneDetacher() {
      image->planes[VPX_PLANE_Y] = image->planes[VPX_PLANE_U] = image->planes[VPX_PLANE_V] =
          nullptr;
    }
  } detach_planes{&raw};

  for (size_t i = 1; i < n; ++i) {
    // Each stream is scaled from the next larger one, not from the input.
    const vpx_image_t& from = raw_images_[i - 1];
    vpx_image_t& to = raw_images_[i];
    // Each step reads the image one step larger, starting from the borrowed input, and uses the
    // sizes img_wrap and img_alloc recorded.
    libyuv::I420Scale(from.planes[VPX_PLANE_Y], from.stride[VPX_PLANE_Y], from.planes[VPX_PLANE_U],
                      from.stride[VPX_PLANE_U], from.planes[VPX_PLANE_V], from.stride[VPX_PLANE_V],
                      static_cast<int>(from.d_w), static_cast<int>(from.d_h),
                      to.planes[VPX_PLANE_Y], to.stride[VPX_PLANE_Y], to.planes[VPX_PLANE_U],
                      to.stride[VPX_PLANE_U], to.planes[VPX_PLANE_V], to.stride[VPX_PLANE_V],
                      static_cast<int>(to.d_w), static_cast<int>(to.d_h), libyuv::kFilterBilinear);
  }

  if (send_key_frame) {
    if (n == 1 && codec_.mode == VideoCodecMode::kScreensharing &&
        codec_.VP8()->numberOfTemporalLayers < 2) {
      // A screen key frame may take all it needs: the content is static.
      libvpx_->codec_control(&encoders_[0], VP8E_SET_MAX_INTRA_BITRATE_PCT, 100u);
    }
    // Requests are cleared for every stream, so requests for stopped streams are also dropped once
    // any key frame goes out.
    std::fill(key_frame_request_.begin(), key_frame_request_.end(), false);
  }

  for (size_t e = 0; e < n; ++e) {
    const size_t s = n - 1 - e;
    // Overrides that changed since the last frame reach libvpx before this frame; a failure aborts
    // the frame with nothing sent.
    if (UpdateVpxConfiguration(s)) {
      if (libvpx_->codec_enc_config_set(&encoders_[e], &vpx_configs_[e]) != VPX_CODEC_OK) {
        return VRTC_VIDEO_CODEC_ERROR;
      }
    }
    // Flags and layer ids go to each context as controls, which is why the single codec_encode
    // call passes flags 0.
    libvpx_->codec_control(&encoders_[e], VP8E_SET_FRAME_FLAGS, flags[s]);
    libvpx_->codec_control(&encoders_[e], VP8E_SET_TEMPORAL_LAYER_ID,
                           tl_configs[s].encoder_layer_id);
  }

  // At 30 fps this is 3000 ticks. timestamp_ is the encoder's own clock and moves on by one
  // duration per encoded call, whatever the frame's RTP timestamp.
  const uint64_t duration = codec_.maxFramerate == 0 ? 0 : kRtpTicksPerSecond / codec_.maxFramerate;
  int result = VRTC_VIDEO_CODEC_OK;
  // The same frame is encoded at most twice, and the second time only when GetEncodedPartitions
  // reports an overshoot drop.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The per-stream flags went in as controls.
    const vpx_codec_err_t err = libvpx_->codec_encode(&encoders_[0], &raw_images_[0], timestamp_,
                                                      duration, 0, VPX_DL_REALTIME);
    // Restores the intra limit right after encoding, so the raised screen limit covers only this
    // key frame.
    if (send_key_frame) {
      libvpx_->codec_control(&encoders_[0], VP8E_SET_MAX_INTRA_BITRATE_PCT, rc_max_intra_target_);
    }
    if (err != VPX_CODEC_OK) return VRTC_VIDEO_CODEC_ERROR;
    result = GetEncodedPartitions(frame.timestamp(), retransmission_allowed);
    // libvpx reset its state after dropping on overshoot: encode the same
    // frame once more with the same settings.
    if (result != VRTC_VIDEO_CODEC_TARGET_BITRATE_OVERSHOOT) break;
  }
  timestamp_ += duration;
  return result;
}

int LibvpxVp8Encoder::GetEncodedPartitions(uint32_t rtp_timestamp, bool retransmission_allowed) {
  const size_t n = encoders_.size();
  int result = VRTC_VIDEO_CODEC_OK;
  for (size_t e = 0; e < n; ++e) {
    const size_t s = n - 1 - e;
    EncodedImage& image = encoded_images_[e];
    // Reset on each call, so a context that yields no packet leaves an empty delta image that is
    // not delivered.
    image.set_size(0);
    image._frameType = VideoFrameType::kVideoFrameDelta;
    CodecSpecificInfo codec_specific;
    // Scratch buffer shared by all streams and refilled for each one.
    bytes_.clear();

    vpx_codec_iter_t iter = nullptr;
    const vpx_codec_cx_pkt_t* pkt;
    while ((pkt = libvpx_->codec_get_cx_data(&encoders_[e], &iter)) != nullptr) {
      if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) continue;
      const uint8_t* data = static_cast<const uint8_t*>(pkt->data.frame.buf);
      bytes_.insert(bytes_.end(), data, data + pkt->data.frame.sz);
      // With output partitions on, fragments are appended until the packet without the fragment
      // flag completes the frame.
      if (pkt->data.frame.flags & VPX_FRAME_IS_FRAGMENT) continue;
      // The last partition: the frame is complete.
      if (pkt->data.frame.flags & VPX_FRAME_IS_KEY) {
        image._frameType = VideoFrameType::kVideoFrameKey;
      }
      image.SetEncodedData(EncodedImageBuffer::Create(bytes_.data(), bytes_.size()));
      image.SetSpatialIndex(static_cast<int>(s));
      codec_specific.codecType = kVideoCodecVP8;
      CodecSpecificInfoVP8& vp8 = codec_specific.codecSpecific.VP8;
      vp8.keyIdx = -1;
      vp8.nonReference = (pkt->data.frame.flags & VPX_FRAME_IS_DROPPABLE) != 0;
      int qp = 0;
      // The controller gets libvpx's 0–63 quantizer, or 0 when it cannot be read.
      if (libvpx_->codec_control(&encoders_[e], VP8E_GET_LAST_QUANTIZER_64, &qp) != VPX_CODEC_OK) {
        qp = 0;
      }
      frame_buffer_controller_->OnEncodeDone(s, rtp_timestamp, image.size(),
                                             image._frameType == VideoFrameType::kVideoFrameKey, qp,
                                             &codec_specific);
      // Only the first complete frame of each context is taken per call.
      break;
    }
    image.SetTimestamp(rtp_timestamp);
    image.SetRetransmissionAllowed(retransmission_allowed);

    if (!send_stream_[s]) continue;  // libvpx encodes it; nobody receives it
    if (image.size() > 0) {
      TRACE_COUNTER_ID1("vrtc", "EncodedFrameSize", e, image.size());
      image._encodedWidth = codec_.simulcastStream[s].width;
      image._encodedHeight = codec_.simulcastStream[s].height;
      int qp_128 = -1;
      // The image carries libvpx's internal 0–127 quantizer, or -1 when unavailable; the
      // steady-state check below uses the same value.
      if (libvpx_->codec_control(&encoders_[e], VP8E_GET_LAST_QUANTIZER, &qp_128) != VPX_CODEC_OK) {
        qp_128 = -1;
      }
      image.qp_ = qp_128;
      encoded_complete_callback_->OnEncodedImage(image, &codec_specific, nullptr);
      const size_t steady_state_size =
          SteadyStateSize(static_cast<int>(s), codec_specific.codecSpecific.VP8.temporalIdx);
      // One counter covers all streams: any stream above the steady QP or the steady size resets
      // it, which stops the static-content skipping in Encode.
      if (qp_128 > variable_framerate_experiment_.steady_state_qp ||
          image.size() > steady_state_size) {
        num_steady_state_frames_ = 0;
      } else {
        ++num_steady_state_frames_;
      }
    } else if (!frame_buffer_controller_->SupportsEncoderFrameDropping(s)) {
      // libvpx dropped it on overshoot although the controller relies on
      // every frame going out: encode it again.
      result = VRTC_VIDEO_CODEC_TARGET_BITRATE_OVERSHOOT;
      // The controller learns of the drop before Encode encodes the frame again.
      frame_buffer_controller_->OnFrameDropped(s, rtp_timestamp);
    }
  }
  return result;
}

bool LibvpxVp8Encoder::isSupportVQC() { return true; }

}  // namespace vrtc
