/*
 * Wraps one legacy AGC core instance per processing channel, copying each channel's split bands
 * into 16-bit arrays for the core and applying the core's gain curve back to the float bands.
 * Render audio is packed as a band-0 downmix and fed to every instance. In analog mode,
 * set_stream_analog_level must come before ProcessCaptureAudio, which analyses every channel,
 * applies one channel's gains to all channels and updates the level. Mode and level-limit setters
 * re-run Initialize once the channel count and rate are known; target, compression and limiter
 * settings go through Configure.
 */
#include "modules/audio_processing/gain_control_impl.h"

#include <algorithm>

#include "common_audio/include/audio_util.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace ovelo {
namespace {

constexpr size_t kMaxBands = 3;

// The bands of one channel as 16-bit arrays for the core.
struct Int16Bands {
  // Copies the channel's bands into local 16-bit arrays; pointers are set for all three bands, and
  // count tells the core how many hold data.
  Int16Bands(const AudioBuffer& audio, size_t channel) : count(audio.num_bands()) {
    for (size_t b = 0; b < kMaxBands; ++b)
      pointers[b] = data[b].data();
    audio.ExportSplitChannel(channel, pointers.data());
  }
  std::array<std::array<int16_t, AudioBuffer::kMaxSamplesPerChannel / kMaxBands>, kMaxBands> data;
  std::array<int16_t*, kMaxBands> pointers;
  size_t count;
};

}  // namespace

// RTC_CHECK aborts when creation fails, so state is never null afterwards.
GainControlImpl::MonoAgcState::MonoAgcState() : state(LegacyAgcCreate()) {
  RTC_CHECK(state);
}

GainControlImpl::MonoAgcState::~MonoAgcState() {
  LegacyAgcFree(state);
}

GainControlImpl::GainControlImpl() = default;
GainControlImpl::~GainControlImpl() = default;

// resize keeps existing instances and creates any missing ones. Every instance is re-initialised
// with the current limits, mode_ + 1 and the rate, and each channel's level starts at
// analog_capture_level_.
void GainControlImpl::Initialize(size_t num_proc_channels, int sample_rate_hz) {
  num_proc_channels_ = num_proc_channels;
  sample_rate_hz_ = sample_rate_hz;
  mono_agcs_.resize(num_proc_channels);
  capture_levels_.resize(num_proc_channels);
  for (size_t ch = 0; ch < num_proc_channels; ++ch) {
    if (!mono_agcs_[ch])
      mono_agcs_[ch] = std::make_unique<MonoAgcState>();
    LegacyAgcInit(mono_agcs_[ch]->state, minimum_capture_level_, maximum_capture_level_,
                  static_cast<int16_t>(mode_ + 1), static_cast<uint32_t>(sample_rate_hz));
    capture_levels_[ch] = analog_capture_level_;
  }
  Configure();
}

// Every instance gets the same config; all are attempted, and if several fail, the last nonzero
// result is returned.
int GainControlImpl::Configure() {
  LegacyAgcConfig config;
  config.targetLevelDbfs = static_cast<int16_t>(target_level_dbfs_);
  config.compressionGaindB = static_cast<int16_t>(compression_gain_db_);
  config.limiterEnable = limiter_enabled_;
  int error = kNoError;
  for (auto& agc : mono_agcs_) {
    const int result = LegacyAgcSetConfig(agc->state, config);
    if (result != 0)
      error = result;
  }
  return error;
}

// Analog mode records the level and feeds the mic audio; digital mode has the core derive a
// per-channel level from analog_capture_level_; other modes do nothing here. The first failing
// channel returns at once, leaving later channels unfed.
int GainControlImpl::AnalyzeCaptureAudio(const AudioBuffer& audio) {
  if (mode_ == kAdaptiveAnalog) {
    for (size_t ch = 0; ch < mono_agcs_.size(); ++ch) {
      capture_levels_[ch] = analog_capture_level_;
      Int16Bands bands(audio, ch);
      if (LegacyAgcAddMic(mono_agcs_[ch]->state, bands.pointers.data(), bands.count,
                          audio.num_frames_per_band()) != 0) {
        return kUnspecifiedError;
      }
    }
  } else if (mode_ == kAdaptiveDigital) {
    for (size_t ch = 0; ch < mono_agcs_.size(); ++ch) {
      Int16Bands bands(audio, ch);
      int32_t level_out = 0;
      if (LegacyAgcVirtualMic(mono_agcs_[ch]->state, bands.pointers.data(), bands.count,
                              audio.num_frames_per_band(), analog_capture_level_,
                              &level_out) != 0) {
        return kUnspecifiedError;
      }
      capture_levels_[ch] = level_out;
    }
  }
  return kNoError;
}

// Knots are Q16 (value / 65536), and each adjacent pair covers 16 samples linearly: knots 65536
// and 131072 give step 0.0625, from gain 1 at the first sample to 1.9375 at the sixteenth. Results
// are clamped to the 16-bit range.
void GainControlImpl::ApplyGains(const std::array<int32_t, kAgcGainKnots>& gains,
                                 float* samples) {
  constexpr float kQ16 = 1.f / 65536.f;
  constexpr size_t kSection = 16;
  for (size_t k = 0; k + 1 < kAgcGainKnots; ++k) {
    const float step = (gains[k + 1] * kQ16 - gains[k] * kQ16) / kSection;
    float gain = gains[k] * kQ16;
    for (size_t n = k * kSection; n < (k + 1) * kSection; ++n) {
      samples[n] = std::min(std::max(samples[n] * gain, -32768.f), 32767.f);
      gain += step;
    }
  }
}

int GainControlImpl::ProcessCaptureAudio(AudioBuffer* audio, bool stream_has_echo) {
  // The level must be set again before each successful analog-mode call; the flag is cleared only
  // on success.
  if (mode_ == kAdaptiveAnalog && !was_analog_level_set_)
    return kStreamParameterNotSetError;
  stream_is_saturated_ = false;
  bool error_reported = false;
  for (size_t ch = 0; ch < mono_agcs_.size(); ++ch) {
    Int16Bands bands(*audio, ch);
    int32_t new_level = 0;
    uint8_t saturation_warning = 0;
    const int result = LegacyAgcAnalyze(
        mono_agcs_[ch]->state, bands.pointers.data(), bands.count, audio->num_frames_per_band(),
        capture_levels_[ch], &new_level, stream_has_echo, &saturation_warning,
        mono_agcs_[ch]->gains.data());
    capture_levels_[ch] = new_level;
    // One saturated channel marks the whole stream as saturated.
    stream_is_saturated_ = stream_is_saturated_ || saturation_warning == 1;
    error_reported = error_reported || result != 0;
  }

  // The channel asking for the most gain reduction sets everyone's gains.
  size_t chosen = 0;
  for (size_t ch = 1; ch < mono_agcs_.size(); ++ch) {
    // The larger value at knot 10 wins; on a tie the lower channel index is kept.
    if (mono_agcs_[ch]->gains[10] > mono_agcs_[chosen]->gains[10])
      chosen = ch;
  }
  if (!mono_agcs_.empty()) {
    const auto& gains = mono_agcs_[chosen]->gains;
    // The same gain curve is applied to every band of every channel.
    for (size_t b = 0; b < audio->num_bands(); ++b) {
      for (size_t ch = 0; ch < mono_agcs_.size(); ++ch)
        ApplyGains(gains, audio->split_bands(b)[ch]);
    }
  }

  // Reports the smallest level any channel recommended, so no channel is driven above what it
  // asked for.
  if (mode_ == kAdaptiveAnalog && !capture_levels_.empty())
    analog_capture_level_ = *std::min_element(capture_levels_.begin(), capture_levels_.end());

  if (error_reported)
    return kUnspecifiedError;
  was_analog_level_set_ = false;
  return kNoError;
}

void GainControlImpl::ProcessRenderAudio(const std::vector<int16_t>& packed_render_audio) {
  for (auto& agc : mono_agcs_)
    LegacyAgcAddFarend(agc->state, packed_render_audio.data(), packed_render_audio.size());
}

// Mono copies band 0 converted to int16. For several channels, the converted samples are summed in
// int32 and divided with truncation toward zero: 3 and -4 average to 0.
void GainControlImpl::PackRenderAudioBuffer(const AudioBuffer& audio,
                                            std::vector<int16_t>* packed) {
  const size_t n = audio.num_frames_per_band();
  packed->clear();
  std::array<int16_t, AudioBuffer::kMaxSamplesPerChannel> converted;
  if (audio.num_channels() == 1) {
    FloatS16ToInt16(audio.split_bands_const(0)[0], n, converted.data());
    packed->assign(converted.begin(), converted.begin() + n);
    return;
  }
  std::array<int32_t, AudioBuffer::kMaxSamplesPerChannel> sums{};
  for (size_t ch = 0; ch < audio.num_channels(); ++ch) {
    FloatS16ToInt16(audio.split_bands_const(0)[ch], n, converted.data());
    for (size_t i = 0; i < n; ++i)
      sums[i] += converted[i];
  }
  const int32_t channels = static_cast<int32_t>(audio.num_channels());
  for (size_t i = 0; i < n; ++i)
    packed->push_back(static_cast<int16_t>(sums[i] / channels));
}

int GainControlImpl::set_stream_analog_level(int level) {
  // The flag is set before range checking, so a rejected level still counts as set and the
  // previous level stays in use.
  was_analog_level_set_ = true;
  if (level < minimum_capture_level_ || level > maximum_capture_level_)
    return kBadParameterError;
  analog_capture_level_ = level;
  return kNoError;
}

int GainControlImpl::set_mode(int mode) {
  // Valid modes run from kAdaptiveAnalog through kFixedDigital.
  if (mode < kAdaptiveAnalog || mode > kFixedDigital)
    return kBadParameterError;
  mode_ = mode;
  // Before the first Initialize there is nothing to re-initialise; it will
  // take the new mode.
  if (num_proc_channels_ && sample_rate_hz_)
    Initialize(*num_proc_channels_, *sample_rate_hz_);
  return kNoError;
}

int GainControlImpl::set_target_level_dbfs(int level) {
  // The target must be 0..31; the compression gain, checked below, 0..90.
  if (level < 0 || level > 31)
    return kBadParameterError;
  target_level_dbfs_ = level;
  return Configure();
}

int GainControlImpl::set_compression_gain_db(int gain) {
  if (gain < 0 || gain > 90) {
    RTC_LOG(LS_ERROR) << "set_compression_gain_db(" << gain << ") failed.";
    return kBadParameterError;
  }
  compression_gain_db_ = gain;
  return Configure();
}

int GainControlImpl::enable_limiter(bool enable) {
  limiter_enabled_ = enable;
  return Configure();
}

int GainControlImpl::set_analog_level_limits(int minimum, int maximum) {
  // Limits must lie within 0..65535 with minimum <= maximum; re-initialising passes them to every
  // core.
  if (minimum < 0 || maximum > 65535 || maximum < minimum)
    return kBadParameterError;
  minimum_capture_level_ = minimum;
  maximum_capture_level_ = maximum;
  if (num_proc_channels_ && sample_rate_hz_)
    Initialize(*num_proc_channels_, *sample_rate_hz_);
  return kNoError;
}

}  // namespace ovelo
}  // namespace vrtc
