/*
 * Filters captured audio in place, one channel at a time, each channel through its own
 * single-section BiquadCascade. The coefficient row is fixed at construction, the 16 kHz row
 * unless another is given. Each cascade keeps its own history, so a channel fed in consecutive
 * chunks is filtered as one continuous signal. The three Process overloads differ only in where
 * the samples come from: a vector per channel, an AudioBuffer (full band or band 0), or one
 * channel's span. Passing more channels than there are filters stops the process through
 * RTC_CHECK.
 */
#include "modules/audio_processing/high_pass_filter.h"

#include "modules/audio_processing/audio_buffer.h"

#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace {

// Second-order Butterworth high-pass sections, corner about 100 Hz.
constexpr BiquadCoefficients kHighPassCoefficients16kHz = {{0.97261f, -1.94523f, 0.97261f},
                                                           {-1.94448f, 0.94598f}};
constexpr BiquadCoefficients kHighPassCoefficients32kHz = {{0.98621f, -1.97242f, 0.98621f},
                                                           {-1.97223f, 0.97261f}};
constexpr BiquadCoefficients kHighPassCoefficients48kHz = {{0.99079f, -1.98157f, 0.99079f},
                                                           {-1.98149f, 0.98166f}};

}  // namespace

// Only 32000 and 48000 are matched exactly; 8000, 44100 and every other rate fall back to the 16
// kHz row.
BiquadCoefficients HighPassFilter::CoefficientsForRate(int sample_rate_hz) {
  switch (sample_rate_hz) {
    case 32000:
      return kHighPassCoefficients32kHz;
    case 48000:
      return kHighPassCoefficients48kHz;
    default:
      return kHighPassCoefficients16kHz;
  }
}

HighPassFilter::HighPassFilter(size_t num_channels)
    : HighPassFilter(num_channels, kHighPassCoefficients16kHz) {}

HighPassFilter::HighPassFilter(size_t num_channels, const BiquadCoefficients& coefficients) {
  RTC_LOG(LS_INFO) << "New HighPassFilter:" << num_channels;
  // One cascade per channel, so that no two channels share filter history.
  filters_.reserve(num_channels);
  for (size_t i = 0; i < num_channels; ++i)
    filters_.push_back(std::make_unique<BiquadCascade>(coefficients, 1));
}

HighPassFilter::~HighPassFilter() = default;

void HighPassFilter::Process(std::vector<std::vector<float>>* channels) {
  RTC_CHECK(channels->size() <= filters_.size());
  for (size_t ch = 0; ch < channels->size(); ++ch)
    filters_[ch]->Process(rtc::ArrayView<float>((*channels)[ch]));
}

void HighPassFilter::Process(AudioBuffer* audio, bool use_split_band_data) {
  RTC_CHECK(audio->num_channels() <= filters_.size());
  // Split-band data uses band 0 with its per-band length; full band uses all frames of each
  // channel.
  const size_t length = use_split_band_data ? audio->num_frames_per_band() : audio->num_frames();
  float* const* channels = use_split_band_data ? audio->split_bands(0) : audio->channels();
  for (size_t ch = 0; ch < audio->num_channels(); ++ch)
    filters_[ch]->Process(rtc::ArrayView<float>(channels[ch], length));
}

// Calls for different channels may be interleaved, since each index has its own history.
void HighPassFilter::Process(size_t channel, rtc::ArrayView<float> samples) {
  RTC_CHECK(channel < filters_.size());
  filters_[channel]->Process(samples);
}

}  // namespace vrtc
