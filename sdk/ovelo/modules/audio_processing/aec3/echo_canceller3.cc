/*
 * Wraps a block processor with the frame handling it needs. On the render thread,
 * RenderFrameWriter clamps and optionally high-passes each render frame and puts it in the
 * transfer queue. On each capture frame, DrainRenderQueue empties that queue, updates the stereo
 * detector, rebuilds the block processor through ConfigureForRenderChannels when the detector's
 * verdict changes, and cuts each drained frame into render blocks. The capture frame is clamped,
 * optionally delayed, then cut into blocks; each processed block is written back into the caller's
 * buffer through the capture views. The saturation flag given to the block processor is whatever
 * the latest AnalyzeCaptureFrame call set.
 */
#include "modules/audio_processing/aec3/echo_canceller3.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "modules/audio_processing/aec3/echo_canceller3_field_trials.h"
#include "modules/audio_processing/audio_buffer.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace ovelo {
namespace {

using aec3_internal::kBandFrameLength;
using aec3_internal::kSubFrameLength;

// AnalyzeCaptureFrame marks the frame as saturated when any full-band capture sample's magnitude
// reaches this level.
constexpr float kCaptureSaturationLevel = 32700.f;
// Samples are on the 16-bit scale. Callers of the float interface can pass
// anything: a non-number would poison every estimate it reaches (and stop
// the program at their checks), and values far beyond full scale overflow
// the power spectra.
constexpr float kSampleLimit = 32768.f;

// Works in place. NaN and the infinities become 0, and finite values are clamped to [-32768,
// 32768]; for example, 40000 becomes 32768 and -1e9 becomes -32768.
void SanitizeSamples(float* samples, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    float& x = samples[i];
    x = std::isfinite(x) ? std::max(-kSampleLimit, std::min(kSampleLimit, x)) : 0.f;
  }
}
// Each split band carries 16 kHz worth of samples, so the band count is the rate divided by this:
// 16000 gives 1, 32000 gives 2 and 48000 gives 3.
constexpr int kBandRateHz = 16000;

// The field trials are applied before the check, so the check also covers the values the trials
// wrote and not only the caller's.
EchoCanceller3Config AdjustedAndChecked(const EchoCanceller3Config& config) {
  EchoCanceller3Config adjusted = ApplyFieldTrialsToConfig(config);
  // Trial values the suppressor list takes without a range check must not
  // reach the components.
  ValidateEchoCanceller3Config(&adjusted);
  return adjusted;
}

// The multichannel record is checked but gets no field-trial adjustment; an empty optional stays
// empty.
absl::optional<EchoCanceller3Config> Checked(const absl::optional<EchoCanceller3Config>& config) {
  if (!config)
    return absl::nullopt;
  EchoCanceller3Config checked = *config;
  ValidateEchoCanceller3Config(&checked);
  return checked;
}

// Points every view at its band and channel in the buffer, offset by sub_frame * kSubFrameLength
// samples. The shape of the views (bands by channels) decides what is read, so the buffer needs at
// least that many bands and channels.
void PointViewsAt(AudioBuffer* buffer, size_t sub_frame,
                  std::vector<std::vector<float*>>* views) {
  for (size_t b = 0; b < views->size(); ++b) {
    float* const* band = buffer->split_bands(b);
    for (size_t ch = 0; ch < (*views)[b].size(); ++ch)
      (*views)[b][ch] = band[ch] + sub_frame * kSubFrameLength;
  }
}

}  // namespace

EchoConfigSelector::EchoConfigSelector(
    const EchoCanceller3Config& config,
    const absl::optional<EchoCanceller3Config>& multichannel_config,
    size_t num_render_input_channels)
    : config_(config), multichannel_config_(multichannel_config) {
  // Without detection, multichannel render counts as multichannel content
  // from the start.
  SelectFor(!config_.multi_channel.detect_stereo_content && num_render_input_channels > 1);
}

// The main record is used whenever no multichannel record was given, so SelectFor(true) has no
// effect then. The pointer always refers to one of the selector's own members.
void EchoConfigSelector::SelectFor(bool multichannel_content) {
  active_config_ =
      multichannel_content && multichannel_config_ ? &*multichannel_config_ : &config_;
}

// The filter is built only when high-passing is requested, and it takes the channel count.
EchoCanceller3::RenderFrameWriter::RenderFrameWriter(bool high_pass_echo_reference,
                                                     size_t num_bands, size_t num_channels,
                                                     aec3_internal::RenderTransferQueue* queue)
    : num_bands_(num_bands),
      num_channels_(num_channels),
      high_pass_filter_(high_pass_echo_reference ? std::make_unique<HighPassFilter>(num_channels)
                                                 : nullptr),
      staging_frame_(aec3_internal::MakeBandFrames(num_bands, num_channels)),
      queue_(queue) {}

void EchoCanceller3::RenderFrameWriter::PushFrame(const AudioBuffer& render) {
  // A frame split differently cannot be blocked with the others.
  if (render.num_bands() != num_bands_)
    return;
  // Fewer channels than agreed would be read past their end; missing ones
  // stay as they were.
  const size_t channels = std::min(num_channels_, render.num_channels());
  for (size_t b = 0; b < num_bands_; ++b) {
    const float* const* band = render.split_bands_const(b);
    for (size_t ch = 0; ch < channels; ++ch) {
      // Each band of each channel is copied whole, kBandFrameLength samples, into the staging
      // frame that is handed to the queue.
      std::copy(band[ch], band[ch] + kBandFrameLength, staging_frame_[b][ch].begin());
      // Clamping happens here on the render thread, so the frames placed in the queue hold only
      // finite values within the sample limit.
      SanitizeSamples(staging_frame_[b][ch].data(), kBandFrameLength);
    }
  }
  // Only band 0 is high-passed; the upper bands pass unfiltered. Every agreed channel is filtered,
  // including channels this frame did not refresh.
  if (high_pass_filter_) {
    for (size_t ch = 0; ch < num_channels_; ++ch)
      high_pass_filter_->Process(ch, rtc::ArrayView<float>(staging_frame_[0][ch]));
  }
  // A full queue means the capture side has not run for a second: the frame
  // is dropped and the block processor sees the gap as a buffering problem.
  queue_->Insert(&staging_frame_);
}

// Delegates to the main constructor with a factory that builds the standard block processor each
// time the render layout changes.
EchoCanceller3::EchoCanceller3(const EchoCanceller3Config& config,
                               const absl::optional<EchoCanceller3Config>& multichannel_config,
                               int sample_rate_hz, size_t num_render_channels,
                               size_t num_capture_channels)
    : EchoCanceller3(config, multichannel_config, sample_rate_hz, num_render_channels,
                     num_capture_channels,
                     [](const EchoCanceller3Config& active, int rate, size_t render_channels,
                        size_t capture_channels) {
                       return BlockProcessor::Create(active, rate, render_channels,
                                                     capture_channels);
                     }) {}

// Members are initialised in declaration order. config_ and num_bands_ are therefore ready before
// the selector, the detector, the converters and the frames that use them. The stereo detector
// takes its settings from whichever record the selector picked at construction.
EchoCanceller3::EchoCanceller3(const EchoCanceller3Config& config,
                               const absl::optional<EchoCanceller3Config>& multichannel_config,
                               int sample_rate_hz, size_t num_render_channels,
                               size_t num_capture_channels,
                               BlockProcessorFactory block_processor_factory)
    : block_processor_factory_(std::move(block_processor_factory)),
      config_(AdjustedAndChecked(config)),
      sample_rate_hz_(sample_rate_hz),
      num_bands_(static_cast<size_t>(sample_rate_hz / kBandRateHz)),
      num_render_channels_(num_render_channels),
      num_capture_channels_(num_capture_channels),
      config_selector_(config_, Checked(multichannel_config), num_render_channels),
      stereo_detector_(config_selector_.ActiveConfig().multi_channel.detect_stereo_content,
                       num_render_channels,
                       config_selector_.ActiveConfig().multi_channel.stereo_detection_threshold,
                       config_selector_.ActiveConfig()
                           .multi_channel.stereo_detection_timeout_threshold_seconds,
                       config_selector_.ActiveConfig()
                           .multi_channel.stereo_detection_hysteresis_seconds),
      capture_assembler_(num_bands_, num_capture_channels),
      capture_blocker_(num_bands_, num_capture_channels),
      render_queue_(num_bands_, num_render_channels),
      drained_render_frame_(aec3_internal::MakeBandFrames(num_bands_, num_render_channels)),
      render_block_(MakeAec3Block(num_bands_, num_render_channels)),
      capture_block_(MakeAec3Block(num_bands_, num_capture_channels)),
      capture_views_(num_bands_, std::vector<float*>(num_capture_channels, nullptr)) {
  // The rate is checked only after the members have been sized from it. An unsupported rate such
  // as 44100 would give 2 bands, but it stops the program here.
  RTC_CHECK(sample_rate_hz == 16000 || sample_rate_hz == 32000 || sample_rate_hz == 48000)
      << sample_rate_hz;
  RTC_CHECK_GT(num_render_channels, 0u);
  RTC_CHECK_GT(num_capture_channels, 0u);
  const EchoCanceller3Config& active = config_selector_.ActiveConfig();
  if (active.delay.fixed_capture_delay_samples > 0) {
    // The length comes from the adjusted main record; the multichannel record
    // is expected to agree.
    capture_delay_lines_.reserve(num_capture_channels);
    // Each capture channel gets its own line, and each line covers all bands of that channel.
    for (size_t ch = 0; ch < num_capture_channels; ++ch) {
      capture_delay_lines_.emplace_back(num_bands_, kBandFrameLength,
                                        config_.delay.fixed_capture_delay_samples);
    }
  }
  // The writer's high-pass choice and the linear-output parts follow the record in force at
  // construction only; later switches between records neither add nor remove them.
  render_frame_writer_ = std::make_unique<RenderFrameWriter>(
      active.filter.high_pass_filter_echo_reference, num_bands_, num_render_channels,
      &render_queue_);
  if (active.filter.export_linear_aec_output) {
    // The linear output has a single band and the capture's channel count.
    linear_output_assembler_ =
        std::make_unique<aec3_internal::BlockToFrameConverter>(1, num_capture_channels);
    linear_output_block_ = std::make_unique<Aec3Block>(MakeAec3Block(1, num_capture_channels));
    linear_output_views_.assign(1, std::vector<float*>(num_capture_channels, nullptr));
    linear_output_scratch_ = aec3_internal::MakeBandFrames(1, num_capture_channels);
  }
  // Creates the first render blocker and block processor from the detector's current state.
  ConfigureForRenderChannels();
  RTC_LOG(LS_INFO) << "AEC3 created with sample rate: " << sample_rate_hz_
                   << " Hz, num render channels: " << num_render_channels_
                   << ", num capture channels: " << num_capture_channels_;
}

EchoCanceller3::~EchoCanceller3() = default;

EchoCanceller3Config EchoCanceller3::MultichannelDefaultConfig() {
  EchoCanceller3Config config;
  config.filter.coarse.length_blocks = 11;
  config.filter.coarse.rate = 0.95f;
  config.filter.coarse_initial.length_blocks = 11;
  config.filter.coarse_initial.rate = 0.95f;
  config.suppressor.normal_tuning.max_inc_factor = 1.5f;
  config.suppressor.normal_tuning.max_dec_factor_lf = 0.35f;
  return config;
}

// Rebuilds everything that depends on the processed render channel count: all channels while the
// detector reports persistent stereo, otherwise one. The block processor is replaced, so its
// adapted state starts over at every switch.
void EchoCanceller3::ConfigureForRenderChannels() {
  const bool multichannel = stereo_detector_.PersistentStereo();
  num_processed_render_channels_ = multichannel ? num_render_channels_ : 1;
  config_selector_.SelectFor(multichannel);
  render_block_ = MakeAec3Block(num_bands_, num_processed_render_channels_);
  // Render samples held for the old layout are dropped with it: the new
  // block processor starts from nothing anyway.
  render_blocker_ = std::make_unique<aec3_internal::FrameToBlockConverter>(
      num_bands_, num_processed_render_channels_);
  block_processor_ = block_processor_factory_(config_selector_.ActiveConfig(), sample_rate_hz_,
                                              num_processed_render_channels_,
                                              num_capture_channels_);
  // The views are resized to the new count; BufferRenderSubFrame fills them in.
  render_views_.assign(num_bands_, std::vector<float*>(num_processed_render_channels_, nullptr));
}

void EchoCanceller3::AnalyzeRenderFrame(AudioBuffer* render) {
  render_frame_writer_->PushFrame(*render);
}

// Scans the full-band channels and stops at the first sample at or above the level. The flag is
// reset on every call, so it never carries over from an earlier frame.
void EchoCanceller3::AnalyzeCaptureFrame(AudioBuffer* capture) {
  capture_saturated_ = false;
  const float* const* channels = capture->channels_const();
  for (size_t ch = 0; ch < capture->num_channels() && !capture_saturated_; ++ch) {
    for (size_t k = 0; k < capture->num_frames(); ++k) {
      if (std::fabs(channels[ch][k]) >= kCaptureSaturationLevel) {
        capture_saturated_ = true;
        break;
      }
    }
  }
}

void EchoCanceller3::ProcessCaptureFrame(AudioBuffer* capture, bool level_change) {
  ProcessCaptureFrame(capture, nullptr, level_change);
}

void EchoCanceller3::ProcessCaptureFrame(AudioBuffer* capture, AudioBuffer* linear_output,
                                         bool level_change) {
  // These are debug-only checks; release builds go on with mismatched buffers.
  RTC_DCHECK_EQ(capture->num_bands(), num_bands_);
  RTC_DCHECK_GE(capture->num_channels(), num_capture_channels_);
  // Asking for the linear output when it was not enabled is logged and the request is dropped;
  // processing continues without it.
  if (linear_output && !linear_output_assembler_) {
    RTC_LOG(LS_ERROR)
        << "Trying to retrieve the linear AEC output without properly configuring AEC3.";
    linear_output = nullptr;
  }
  call_jitter_metrics_.OnCaptureCall();
  // Clamps the caller's capture buffer in place, before cancellation.
  for (size_t b = 0; b < num_bands_; ++b) {
    for (size_t ch = 0; ch < num_capture_channels_; ++ch)
      SanitizeSamples(capture->split_bands(b)[ch], kBandFrameLength);
  }

  // Whenever the delay lines exist: the record in force may have changed to
  // one without a delay, but the lines were built for this stream.
  if (!capture_delay_lines_.empty()) {
    // Room for three bands, the most a 48 kHz stream has.
    float* bands[3];
    for (size_t ch = 0; ch < num_capture_channels_; ++ch) {
      for (size_t b = 0; b < num_bands_; ++b)
        bands[b] = capture->split_bands(b)[ch];
      capture_delay_lines_[ch].Delay(bands);
    }
  }

  // Render is drained before any capture block is processed, so the block processor has all render
  // that arrived up to now.
  DrainRenderQueue();
  // Momentary multichannel render is averaged into one channel, which
  // changes the echo path the filters see.
  const bool echo_path_gain_change = level_change || stereo_detector_.MomentaryStereo();

  // Sub-frame 0 comes before 1. Each call yields one 64-sample block, and the samples left over
  // from each sub-frame add up to the extra block tested below.
  ProcessCaptureSubFrame(capture, linear_output, 0, echo_path_gain_change);
  ProcessCaptureSubFrame(capture, linear_output, 1, echo_path_gain_change);

  // Two frames of 320 samples give five blocks: the fifth completes on every
  // second frame.
  if (capture_blocker_.IsBlockAvailable()) {
    // The extra block goes through the same processor call. The assembler only holds it and
    // releases it during later sub-frames; nothing is written to the caller at this point.
    capture_blocker_.ExtractBlock(&capture_block_);
    block_processor_->ProcessCaptureBlock(echo_path_gain_change, capture_saturated_,
                                          linear_output_block_.get(), &capture_block_);
    capture_assembler_.InsertBlock(capture_block_);
    if (linear_output_assembler_)
      linear_output_assembler_->InsertBlock(*linear_output_block_);
  }
}

void EchoCanceller3::ProcessCaptureSubFrame(AudioBuffer* capture, AudioBuffer* linear_output,
                                            size_t sub_frame, bool echo_path_gain_change) {
  // The capture views point into the caller's buffer, so the processed block is written back in
  // place.
  PointViewsAt(capture, sub_frame, &capture_views_);
  capture_blocker_.InsertSubFrameAndExtractBlock(capture_views_, &capture_block_);
  // The linear-output block is null unless exporting is enabled.
  block_processor_->ProcessCaptureBlock(echo_path_gain_change, capture_saturated_,
                                        linear_output_block_.get(), &capture_block_);
  capture_assembler_.InsertBlockAndExtractSubFrame(capture_block_, capture_views_);
  if (!linear_output_assembler_)
    return;
  // The assembler is fed on every frame, asked for or not; unwanted output
  // goes to the scratch frame.
  if (linear_output) {
    PointViewsAt(linear_output, sub_frame, &linear_output_views_);
  } else {
    // The scratch frame has one band of full band-frame length, so the sub_frame offset stays
    // within it.
    for (size_t ch = 0; ch < num_capture_channels_; ++ch)
      linear_output_views_[0][ch] =
          linear_output_scratch_[0][ch].data() + sub_frame * kSubFrameLength;
  }
  linear_output_assembler_->InsertBlockAndExtractSubFrame(*linear_output_block_,
                                                          linear_output_views_);
}

void EchoCanceller3::DrainRenderQueue() {
  // Loops until the queue is empty, so every render frame that arrived since the last capture
  // frame is handled before this one.
  while (render_queue_.Remove(&drained_render_frame_)) {
    call_jitter_metrics_.OnRenderCall();
    // A change in persistent stereo rebuilds the processor before this frame is blocked, so the
    // frame goes to the new processor in the new layout.
    if (stereo_detector_.Update(drained_render_frame_))
      ConfigureForRenderChannels();
    const bool downmix = stereo_detector_.MomentaryStereo();
    BufferRenderSubFrame(0, downmix);
    BufferRenderSubFrame(1, downmix);
    // As on the capture side, the blocker completes one extra block every second frame.
    if (render_blocker_->IsBlockAvailable()) {
      render_blocker_->ExtractBlock(&render_block_);
      block_processor_->InsertRenderBlock(render_block_);
    }
  }
}

void EchoCanceller3::BufferRenderSubFrame(size_t sub_frame, bool downmix) {
  // The drained frame always holds every render channel; the processed count is either 1 or all of
  // them.
  const size_t frame_channels = drained_render_frame_[0].size();
  const size_t offset = sub_frame * kSubFrameLength;
  if (frame_channels > num_processed_render_channels_) {
    // One processed channel for several render channels: channel 0, or their
    // average while they differ momentarily.
    for (size_t b = 0; b < num_bands_; ++b) {
      std::vector<std::vector<float>>& band = drained_render_frame_[b];
      if (downmix) {
        // The average is written into channel 0 of the drained frame itself. For example, with two
        // channels holding 100 and 300, channel 0 becomes (100 + 300) * 0.5 = 200. Without
        // downmixing, channel 0 is used as it is.
        float* mixed = band[0].data() + offset;
        for (size_t ch = 1; ch < frame_channels; ++ch) {
          const float* other = band[ch].data() + offset;
          for (size_t k = 0; k < kSubFrameLength; ++k)
            mixed[k] += other[k];
        }
        const float scale = 1.f / static_cast<float>(frame_channels);
        for (size_t k = 0; k < kSubFrameLength; ++k)
          mixed[k] *= scale;
      }
      render_views_[b][0] = band[0].data() + offset;
    }
  } else {
    for (size_t b = 0; b < num_bands_; ++b) {
      for (size_t ch = 0; ch < num_processed_render_channels_; ++ch)
        render_views_[b][ch] = drained_render_frame_[b][ch].data() + offset;
    }
  }
  render_blocker_->InsertSubFrameAndExtractBlock(render_views_, &render_block_);
  // Each sub-frame sends one block to the processor straight away.
  block_processor_->InsertRenderBlock(render_block_);
}

EchoMetrics EchoCanceller3::GetEchoMetrics() const {
  EchoMetrics metrics;
  // Forwards to the current block processor, so after a rebuild the metrics come from the new one.
  block_processor_->ReportMetrics(&metrics);
  return metrics;
}

void EchoCanceller3::ReportAudioBufferDelay(int delay_ms) {
  block_processor_->ReportAudioBufferDelay(delay_ms);
}

void EchoCanceller3::SetCaptureOutputUsed(bool capture_output_used) {
  block_processor_->SetCaptureOutputUsed(capture_output_used);
}

}  // namespace ovelo
}  // namespace vrtc
