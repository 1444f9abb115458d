/*
 * Drives one legacy fixed-point gain control core per capture channel. Settings are kept in the
 * object and pushed to the cores by Configure. Changing the mode or the analog limits, or enabling
 * after Initialize has recorded a channel count and rate, resets every core. Each chunk, render
 * audio is downmixed to 16 bits and fed to every core, and then AnalyzeCaptureAudio and
 * ProcessCaptureAudio run the cores on each channel's bands through 16-bit scratch copies. In
 * adaptive analog mode the application must set its level before every ProcessCaptureAudio, which
 * replaces that level with the cores' result.
 */
#include "modules/audio_processing/gain_control_impl.h"

#include <algorithm>
#include <cmath>

#include "modules/audio_processing/agc/legacy/gain_control.h"
#include "modules/audio_processing/audio_buffer.h"
#include "rtc_base/checks.h"

namespace vrtc {
namespace {

constexpr int kNoError = 0;
constexpr int kUnspecifiedError = -1;
constexpr int kBadParameterError = -6;
constexpr int kStreamParameterNotSetError = -11;
constexpr size_t kMaxBands = 3;
constexpr size_t kMaxFramesPerBand = 160;

// Clamps first so the conversion fits. std::lround rounds halves away from zero, so 1.5 gives 2
// and -2.5 gives -3.
int16_t RoundToInt16(float v) {
  const float clamped = std::clamp(v, -32768.0f, 32767.0f);
  return static_cast<int16_t>(std::lround(clamped));
}

}  // namespace

class GainControlImpl::GainController {
 public:
  GainController() : state_(VrtcAgc_Create()) { RTC_CHECK(state_); }
  ~GainController() { VrtcAgc_Free(state_); }
  GainController(const GainController&) = delete;
  GainController& operator=(const GainController&) = delete;

  void* state() { return state_; }
  // Resets the core with the given level range, mode and rate, and makes capture_level the
  // starting level.
  void Initialize(int minimum, int maximum, int mode, int sample_rate_hz, int capture_level) {
    VrtcAgc_Init(state_, minimum, maximum, static_cast<int16_t>(mode), static_cast<uint32_t>(sample_rate_hz));
    capture_level_ = capture_level;
  }
  // 0 until Initialize or set_capture_level gives a level.
  int capture_level() const { return capture_level_.value_or(0); }
  void set_capture_level(int level) { capture_level_ = level; }

 private:
  void* state_;
  absl::optional<int> capture_level_;
};

GainControlImpl::GainControlImpl() = default;
GainControlImpl::~GainControlImpl() = default;

int GainControlImpl::Enable(bool enable) {
  // Only a switch from off to on initializes, and only once Initialize has recorded a layout.
  // Switching off leaves the cores as they are.
  if (enable && !enabled_) {
    enabled_ = true;
    if (num_proc_channels_ && sample_rate_hz_) Initialize(*num_proc_channels_, *sample_rate_hz_);
  } else {
    enabled_ = enable;
  }
  return kNoError;
}

int GainControlImpl::set_stream_analog_level(int level) {
  // Counts as set for this chunk even when refused.
  was_analog_level_set_ = true;
  // A refused level leaves the previous one in place.
  if (level < minimum_capture_level_ || level > maximum_capture_level_) return kBadParameterError;
  analog_capture_level_ = level;
  return kNoError;
}

int GainControlImpl::set_mode(Mode mode) {
  if (static_cast<int>(mode) < 0 || static_cast<int>(mode) > kFixedDigital) return kBadParameterError;
  mode_ = mode;
  // Resets every core, discarding what it has adapted, even when the mode is unchanged.
  if (num_proc_channels_ && sample_rate_hz_) Initialize(*num_proc_channels_, *sample_rate_hz_);
  return kNoError;
}

int GainControlImpl::set_target_level_dbfs(int level) {
  if (level > 31 || level < 0) return kBadParameterError;
  target_level_dbfs_ = level;
  // With no cores yet this returns kNoError. The value still reaches cores made later, since
  // Initialize calls Configure.
  return Configure();
}

int GainControlImpl::set_compression_gain_db(int gain) {
  if (gain > 90 || gain < 0) return kBadParameterError;
  compression_gain_db_ = gain;
  return Configure();
}

int GainControlImpl::enable_limiter(bool enable) {
  limiter_enabled_ = enable;
  return Configure();
}

int GainControlImpl::set_analog_level_limits(int minimum, int maximum) {
  if (maximum < minimum || minimum < 0 || maximum > 65535) return kBadParameterError;
  minimum_capture_level_ = minimum;
  maximum_capture_level_ = maximum;
  if (num_proc_channels_ && sample_rate_hz_) Initialize(*num_proc_channels_, *sample_rate_hz_);
  return kNoError;
}

void GainControlImpl::Initialize(size_t num_channels, int sample_rate_hz) {
  num_proc_channels_ = num_channels;
  sample_rate_hz_ = sample_rate_hz;
  // The layout is recorded even while disabled, so that Enable can build the cores later.
  if (!enabled_) return;
  if (gain_controllers_.size() != num_channels) {
    // Shrinking drops the trailing cores. Growing leaves empty slots, which the loop below fills.
    gain_controllers_.resize(num_channels);
  }
  for (auto& gc : gain_controllers_) {
    if (!gc) gc = std::make_unique<GainController>();
    // Every core, old or new, is reset. The core's mode number is one above Mode's, so
    // kAdaptiveAnalog goes in as 1 and kFixedDigital as 3. The current analog level becomes each
    // core's starting level.
    gc->Initialize(minimum_capture_level_, maximum_capture_level_, static_cast<int>(mode_) + 1, sample_rate_hz,
                   analog_capture_level_);
  }
  Configure();
}

int GainControlImpl::Configure() {
  VrtcAgcConfig config;
  config.targetLevelDbfs = static_cast<int16_t>(target_level_dbfs_);
  config.compressionGaindB = static_cast<int16_t>(compression_gain_db_);
  config.limiterEnable = limiter_enabled_ ? 1 : 0;
  int error = kNoError;
  for (auto& gc : gain_controllers_) {
    const int result = VrtcAgc_set_config(gc->state(), config);
    // Keeps the last failing core's code but still configures the remaining cores.
    if (result != kNoError) error = result;
  }
  return error;
}

void GainControlImpl::PackRenderAudioBuffer(const AudioBuffer& audio, std::vector<int16_t>* packed) {
  const size_t frames = audio.num_frames_per_band();
  packed->resize(frames);
  const float* const* band0 = audio.split_bands_const(0);
  const size_t channels = audio.num_channels();
  // Uses band 0 only. Several channels are mixed as the mean of their rounded samples, truncated
  // toward zero, so 2 and 3 give 2.
  for (size_t i = 0; i < frames; ++i) {
    if (channels == 1) {
      (*packed)[i] = RoundToInt16(band0[0][i]);
    } else {
      int32_t sum = 0;
      for (size_t c = 0; c < channels; ++c) sum += RoundToInt16(band0[c][i]);
      (*packed)[i] = static_cast<int16_t>(sum / static_cast<int32_t>(channels));
    }
  }
}

void GainControlImpl::ProcessRenderAudio(const int16_t* packed, size_t count) {
  if (!enabled_) return;
  // Every core gets the same mixed far end.
  for (auto& gc : gain_controllers_) VrtcAgc_AddFarend(gc->state(), packed, count);
}

namespace {

struct SplitChannel16 {
  // Stack scratch for one channel, with at most kMaxBands bands of kMaxFramesPerBand samples.
  // Every pointer is set, so ptrs can be passed whatever num_bands is.
  explicit SplitChannel16(size_t bands) : num_bands(bands) {
    for (size_t b = 0; b < kMaxBands; ++b) ptrs[b] = data[b];
  }
  size_t num_bands;
  int16_t data[kMaxBands][kMaxFramesPerBand];
  int16_t* ptrs[kMaxBands];
};

}  // namespace

int GainControlImpl::AnalyzeCaptureAudio(AudioBuffer* audio) {
  if (!enabled_) return kNoError;
  RTC_CHECK_LE(audio->num_bands(), kMaxBands);
  RTC_CHECK_LE(audio->num_frames_per_band(), kMaxFramesPerBand);
  // A channel beyond the cores Initialize built would index past the vector.
  RTC_CHECK_GE(gain_controllers_.size(), audio->num_channels());
  const size_t frames = audio->num_frames_per_band();
  if (mode_ == kAdaptiveAnalog) {
    for (size_t ch = 0; ch < audio->num_channels(); ++ch) {
      GainController& gc = *gain_controllers_[ch];
      // In analog mode the core analyses the channel with the application's level as its current
      // level.
      gc.set_capture_level(analog_capture_level_);
      SplitChannel16 split(audio->num_bands());
      audio->ExportSplitChannel(ch, split.ptrs);
      const int err = VrtcAgc_AddMic(gc.state(), split.ptrs, audio->num_bands(), frames);
      // The bands are copied back before the error check, so a failing channel's bands are still
      // imported before returning.
      audio->ImportSplitChannel(ch, split.ptrs);
      if (err != kNoError) return kUnspecifiedError;
    }
  } else if (mode_ == kAdaptiveDigital) {
    for (size_t ch = 0; ch < audio->num_channels(); ++ch) {
      GainController& gc = *gain_controllers_[ch];
      SplitChannel16 split(audio->num_bands());
      audio->ExportSplitChannel(ch, split.ptrs);
      int32_t level_out = 0;
      // In digital adaptive mode the core is given the application's level. The level it returns
      // becomes this core's capture level for ProcessCaptureAudio. Fixed digital mode skips
      // analysis entirely.
      const int err = VrtcAgc_VirtualMic(gc.state(), split.ptrs, audio->num_bands(), frames,
                                         analog_capture_level_, &level_out);
      audio->ImportSplitChannel(ch, split.ptrs);
      gc.set_capture_level(level_out);
      if (err != kNoError) return kUnspecifiedError;
    }
  }
  return kNoError;
}

int GainControlImpl::ProcessCaptureAudio(AudioBuffer* audio, bool stream_has_echo) {
  if (!enabled_) return kNoError;
  // Analog mode refuses to run unless set_stream_analog_level was called since the last processed
  // chunk.
  if (mode_ == kAdaptiveAnalog && !was_analog_level_set_) return kStreamParameterNotSetError;
  RTC_CHECK_LE(audio->num_bands(), kMaxBands);
  RTC_CHECK_LE(audio->num_frames_per_band(), kMaxFramesPerBand);
  RTC_CHECK_GE(gain_controllers_.size(), audio->num_channels());
  stream_is_saturated_ = false;
  const size_t frames = audio->num_frames_per_band();
  for (size_t ch = 0; ch < audio->num_channels(); ++ch) {
    GainController& gc = *gain_controllers_[ch];
    SplitChannel16 split(audio->num_bands());
    audio->ExportSplitChannel(ch, split.ptrs);
    int32_t level_out = 0;
    uint8_t saturation_warning = 0;
    // Processes in place, with input and output on the same pointers, starting from the capture
    // level that analysis or the previous chunk left.
    const int err = VrtcAgc_Process(gc.state(), split.ptrs, audio->num_bands(), frames, split.ptrs,
                                    gc.capture_level(), &level_out, stream_has_echo ? 1 : 0, &saturation_warning);
    // Returns before importing, so the failing channel's audio is left as it was and later
    // channels are not processed.
    if (err != kNoError) return kUnspecifiedError;
    audio->ImportSplitChannel(ch, split.ptrs);
    gc.set_capture_level(level_out);
    // Saturation in any channel marks the whole chunk.
    if (saturation_warning == 1) stream_is_saturated_ = true;
  }
  if (mode_ == kAdaptiveAnalog) {
    int sum = 0;
    for (size_t ch = 0; ch < audio->num_channels(); ++ch) sum += gain_controllers_[ch]->capture_level();
    // The new level is the truncated mean of the channels' levels, so 210 and 189 give 199.
    analog_capture_level_ = sum / static_cast<int>(audio->num_channels());
  }
  // Reached only on success, after which the next chunk in analog mode needs a fresh level.
  was_analog_level_set_ = false;
  return kNoError;
}

GainControlForExperimentalAgc::GainControlForExperimentalAgc(GainControl* real_gain_control)
    : real_gain_control_(real_gain_control) {}
GainControlForExperimentalAgc::~GainControlForExperimentalAgc() = default;

int GainControlForExperimentalAgc::set_stream_analog_level(int level) {
  // Kept here and not forwarded, so the real control's level is untouched.
  volume_ = level;
  volume_set_ = true;
  return 0;
}

int GainControlForExperimentalAgc::stream_analog_level() const {
  // Reading the level clears the set flag, which is why volume_set_ is mutable.
  volume_set_ = false;
  return volume_;
}

}  // namespace vrtc
