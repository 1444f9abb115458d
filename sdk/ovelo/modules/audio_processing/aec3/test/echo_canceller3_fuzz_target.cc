/*
 * Drives the echo canceller from one fuzz input. The bytes before the first NUL give trial values,
 * one line per trial. The next byte picks the rate, the channel counts and four settings. The
 * remaining bytes are read as raw floats that fill render and capture frames. The trial text is in
 * effect only while the canceller is constructed. Each frame pairs a render analysis with a
 * capture analysis and a process call, and every output sample is checked. The loop stops after 64
 * frames, or when fewer than four bytes remain at the start of a frame.
 */
#include "sdk/ovelo/modules/audio_processing/aec3/test/echo_canceller3_fuzz_target.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "absl/types/optional.h"
#include "api/audio/echo_canceller3_config.h"
#include "modules/audio_processing/aec3/echo_canceller3.h"
#include "modules/audio_processing/audio_buffer.h"
#include "rtc_base/checks.h"
#include "system_wrappers/include/field_trial.h"

namespace ovelo_aec3_test {

// Line n of the text part sets the value of entry n. Inserting or reordering names therefore moves
// every later line onto a different trial and changes what existing inputs mean.
const char* const kEchoCanceller3TrialNames[] = {
    "VRTC-Aec3StereoContentDetectionKillSwitch",
    "VRTC-Aec3AntiHowlingMinimizationKillSwitch",
    "VRTC-Aec3UseShortConfigChangeDuration",
    "VRTC-Aec3UseZeroInitialStateDuration",
    "VRTC-Aec3UseDot1SecondsInitialStateDuration",
    "VRTC-Aec3UseDot2SecondsInitialStateDuration",
    "VRTC-Aec3UseDot3SecondsInitialStateDuration",
    "VRTC-Aec3UseDot6SecondsInitialStateDuration",
    "VRTC-Aec3UseDot9SecondsInitialStateDuration",
    "VRTC-Aec3Use1Dot2SecondsInitialStateDuration",
    "VRTC-Aec3Use1Dot6SecondsInitialStateDuration",
    "VRTC-Aec3Use2Dot0SecondsInitialStateDuration",
    "VRTC-Aec3HighPassFilterEchoReference",
    "VRTC-Aec3EchoSaturationDetectionKillSwitch",
    "VRTC-Aec3UseNearendReverbLen",
    "VRTC-Aec3ConservativeTailFreqResponse",
    "VRTC-Aec3ShortHeadroomKillSwitch",
    "VRTC-Aec3ClampInstQualityToZeroKillSwitch",
    "VRTC-Aec3ClampInstQualityToOneKillSwitch",
    "VRTC-Aec3OnsetDetectionKillSwitch",
    "VRTC-Aec3EnforceRenderDelayEstimationDownmixing",
    "VRTC-Aec3EnforceCaptureDelayEstimationDownmixing",
    "VRTC-Aec3EnforceCaptureDelayEstimationLeftRightPrioritization",
    "VRTC-Aec3RenderDelayEstimationLeftRightPrioritizationKillSwitch",
    "VRTC-Aec3DelayEstimatorDetectPreEcho",
    "VRTC-Aec3SensitiveDominantNearendActivation",
    "VRTC-Aec3VerySensitiveDominantNearendActivation",
    "VRTC-Aec3TransparentAntiHowlingGain",
    "VRTC-Aec3EnforceMoreTransparentNormalSuppressorTuning",
    "VRTC-Aec3EnforceMoreTransparentNearendSuppressorTuning",
    "VRTC-Aec3EnforceMoreTransparentNormalSuppressorHfTuning",
    "VRTC-Aec3EnforceMoreTransparentNearendSuppressorHfTuning",
    "VRTC-Aec3EnforceRapidlyAdjustingNormalSuppressorTunings",
    "VRTC-Aec3EnforceRapidlyAdjustingNearendSuppressorTunings",
    "VRTC-Aec3EnforceSlowlyAdjustingNormalSuppressorTunings",
    "VRTC-Aec3EnforceSlowlyAdjustingNearendSuppressorTunings",
    "VRTC-Aec3EnforceConservativeHfSuppression",
    "VRTC-Aec3EnforceStationarityProperties",
    "VRTC-Aec3EnforceStationarityPropertiesAtInit",
    "VRTC-Aec3EnforceLowActiveRenderLimit",
    "VRTC-Aec3EnforceVeryLowActiveRenderLimit",
    "VRTC-Aec3NonlinearModeReverbKillSwitch",
    "VRTC-Aec3SuppressorTuningOverride",
    "VRTC-Aec3SuppressorNearendLfMaskTransparentOverride",
    "VRTC-Aec3SuppressorNearendLfMaskSuppressOverride",
    "VRTC-Aec3SuppressorNearendHfMaskTransparentOverride",
    "VRTC-Aec3SuppressorNearendHfMaskSuppressOverride",
    "VRTC-Aec3SuppressorNearendMaxIncFactorOverride",
    "VRTC-Aec3SuppressorNearendMaxDecFactorLfOverride",
    "VRTC-Aec3SuppressorNormalLfMaskTransparentOverride",
    "VRTC-Aec3SuppressorNormalLfMaskSuppressOverride",
    "VRTC-Aec3SuppressorNormalHfMaskTransparentOverride",
    "VRTC-Aec3SuppressorNormalHfMaskSuppressOverride",
    "VRTC-Aec3SuppressorNormalMaxIncFactorOverride",
    "VRTC-Aec3SuppressorNormalMaxDecFactorLfOverride",
    "VRTC-Aec3SuppressorDominantNearendEnrThresholdOverride",
    "VRTC-Aec3SuppressorDominantNearendEnrExitThresholdOverride",
    "VRTC-Aec3SuppressorDominantNearendSnrThresholdOverride",
    "VRTC-Aec3SuppressorDominantNearendHoldDurationOverride",
    "VRTC-Aec3SuppressorDominantNearendTriggerThresholdOverride",
    "VRTC-Aec3SuppressorAntiHowlingGainOverride",
    "VRTC-Aec3DelayEstimateSmoothingOverride",
    "VRTC-Aec3DelayEstimateSmoothingDelayFoundOverride",
};
// The entry count, which is also the most lines TrialTextFrom reads.
const size_t kNumEchoCanceller3Trials =
    sizeof(kEchoCanceller3TrialNames) / sizeof(kEchoCanceller3TrialNames[0]);

namespace {

// Caps the work per input at 64 render and 64 capture frames.
constexpr int kMaxFramesEachWay = 64;
// Samples per band per channel, one 10 ms band at 16 kHz; FillFrame writes this many into each
// split band.
constexpr size_t kBandSamples = 160;

// The trial text grammar has no escape for "/": it is dropped from values.
std::string TrialTextFrom(const std::string& lines) {
  std::string text;
  size_t line_start = 0;
  // Lines beyond the trial count are ignored. For "a\n\nb" the first trial gets "a", the second
  // gets nothing and the third gets "b".
  for (size_t trial = 0; trial < kNumEchoCanceller3Trials && line_start <= lines.size();
       ++trial) {
    size_t line_end = lines.find('\n', line_start);
    if (line_end == std::string::npos)
      line_end = lines.size();
    std::string value = lines.substr(line_start, line_end - line_start);
    value.erase(std::remove(value.begin(), value.end(), '/'), value.end());
    // An empty line, or one made only of slashes, leaves its trial out of the text.
    if (!value.empty())
      text += std::string(kEchoCanceller3TrialNames[trial]) + "/" + value + "/";
    line_start = line_end + 1;
  }
  return text;
}

// Reads the input four bytes at a time with memcpy, so alignment does not matter. NaN, infinity
// and huge values come through unchanged.
class FloatReader {
 public:
  FloatReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // True once fewer than four bytes remain, so trailing 1 to 3 bytes are never read.
  bool Empty() const { return position_ + sizeof(float) > size_; }
  float Next() {
    // Past the end it yields 0 without advancing, so a frame that started with data is finished
    // with zeros.
    if (Empty())
      return 0.f;
    float value;
    std::memcpy(&value, data_ + position_, sizeof(value));
    position_ += sizeof(value);
    return value;
  }

 private:
  const uint8_t* const data_;
  const size_t size_;
  size_t position_ = 0;
};

// Render frames pass false, and capture frames pass true so the full-band copy matches the bands.
void FillFrame(FloatReader* reader, vrtc::ovelo::AudioBuffer* buffer, bool full_band_too) {
  for (size_t b = 0; b < buffer->num_bands(); ++b) {
    for (size_t ch = 0; ch < buffer->num_channels(); ++ch) {
      float* band = buffer->split_bands(b)[ch];
      for (size_t k = 0; k < kBandSamples; ++k)
        band[k] = reader->Next();
    }
  }
  // Render frames skip the copy, as do buffers without split data.
  if (!full_band_too || !buffer->has_split_data())
    return;
  // The saturation check reads the full-band signal.
  for (size_t ch = 0; ch < buffer->num_channels(); ++ch) {
    for (size_t k = 0; k < buffer->num_frames(); ++k)
      buffer->channels()[ch][k] = buffer->split_bands(k / kBandSamples)[ch][k % kBandSamples];
  }
}

// Input, processing and output share one rate and channel count, and only rates above 16 kHz are
// split into bands.
std::unique_ptr<vrtc::ovelo::AudioBuffer> MakeFuzzBuffer(int rate, size_t channels) {
  auto buffer = std::make_unique<vrtc::ovelo::AudioBuffer>(rate, channels, rate, channels, rate,
                                                           channels);
  if (rate > 16000)
    buffer->SplitIntoBands();
  return buffer;
}

}  // namespace

void FuzzEchoCanceller3Once(const uint8_t* data, size_t size) {
  // Without a NUL the whole input is text, and choice is 0, giving 16 kHz mono with export off, no
  // fixed delay, 2 s hysteresis and no external estimator; no frames are run.
  const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const size_t text_size = nul ? static_cast<size_t>(nul - data) : size;
  const std::string trial_text =
      TrialTextFrom(std::string(reinterpret_cast<const char*>(data), text_size));
  const uint8_t* rest = nul ? nul + 1 : data + size;
  size_t rest_size = static_cast<size_t>(data + size - rest);
  const uint8_t choice = rest_size > 0 ? rest[0] : 0;
  if (rest_size > 0) {
    ++rest;
    --rest_size;
  }

  static const int kRates[] = {16000, 32000, 48000};
  // Choice byte 29 gives 29 % 3 = 2, so 48 kHz. Bits 2 and 3 set give two render and two capture
  // channels, bit 4 turns on linear output export, and bits 5 to 7 stay off.
  const int rate = kRates[choice % 3];
  const size_t render_channels = 1 + (choice >> 2) % 2;
  const size_t capture_channels = 1 + (choice >> 3) % 2;
  vrtc::ovelo::EchoCanceller3Config config;
  config.filter.export_linear_aec_output = (choice >> 4) & 1;
  config.delay.fixed_capture_delay_samples = ((choice >> 5) & 1) ? 48 : 0;
  config.multi_channel.stereo_detection_hysteresis_seconds = ((choice >> 6) & 1) ? 0.f : 2.f;
  config.delay.use_external_delay_estimator = (choice >> 7) & 1;
  // Only export and fixed capture delay follow the choice byte here; hysteresis and the external
  // estimator switch keep the multichannel defaults.
  vrtc::ovelo::EchoCanceller3Config multichannel =
      vrtc::ovelo::EchoCanceller3::MultichannelDefaultConfig();
  multichannel.filter.export_linear_aec_output = config.filter.export_linear_aec_output;
  multichannel.delay.fixed_capture_delay_samples = config.delay.fixed_capture_delay_samples;

  vrtc::ovelo::field_trial::SetFieldTrialTextForTesting(trial_text.c_str());
  vrtc::ovelo::EchoCanceller3 canceller(config, multichannel, rate, render_channels,
                                        capture_channels);
  vrtc::ovelo::field_trial::SetFieldTrialTextForTesting(nullptr);

  auto render = MakeFuzzBuffer(rate, render_channels);
  auto capture = MakeFuzzBuffer(rate, capture_channels);
  // The linear output buffer runs at 16 kHz with the capture channel count, whatever the
  // canceller's rate.
  auto linear = MakeFuzzBuffer(16000, capture_channels);
  FloatReader reader(rest, rest_size);
  for (int frame = 0; frame < kMaxFramesEachWay && !reader.Empty(); ++frame) {
    FillFrame(&reader, render.get(), false);
    canceller.AnalyzeRenderFrame(render.get());
    FillFrame(&reader, capture.get(), true);
    canceller.AnalyzeCaptureFrame(capture.get());
    // Odd frames pass the linear buffer and even frames pass null; the level change flag is set on
    // frames 0, 5, 10 and so on.
    canceller.ProcessCaptureFrame(capture.get(), frame % 2 ? linear.get() : nullptr,
                                  /*level_change=*/frame % 5 == 0);
    // Whatever came in, what goes out is a number within full scale.
    for (size_t b = 0; b < capture->num_bands(); ++b) {
      for (size_t ch = 0; ch < capture->num_channels(); ++ch) {
        for (size_t i = 0; i < capture->num_frames_per_band(); ++i) {
          const float x = capture->split_bands_const(b)[ch][i];
          RTC_CHECK(std::isfinite(x) && std::fabs(x) <= 32768.f) << x;
        }
      }
    }
    // Delays of 9, 30 and 51 ms are reported on frames 3, 10 and 17.
    if (frame % 7 == 3)
      canceller.ReportAudioBufferDelay(frame * 3);
    // Frames 5, 16 and 27 set output-used to false, true and false.
    if (frame % 11 == 5)
      canceller.SetCaptureOutputUsed(frame % 2 == 0);
    // The metrics are fetched and dropped, so the metrics path runs once per frame.
    canceller.GetEchoMetrics();
  }
}

}  // namespace ovelo_aec3_test
