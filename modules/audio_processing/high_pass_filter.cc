#include "modules/audio_processing/high_pass_filter.h"

#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

constexpr BiquadCoefficients kHighPassCoefficients = {{0.97261f, -1.94523f, 0.97261f},
                                                      {-1.94448f, 0.94598f}};

}  // namespace

HighPassFilter::HighPassFilter(size_t num_channels) {
  RTC_LOG(LS_INFO) << "New HighPassFilter:" << num_channels;
  filters_.reserve(num_channels);
  for (size_t i = 0; i < num_channels; ++i)
    filters_.push_back(std::make_unique<BiquadCascade>(kHighPassCoefficients, 1));
}

HighPassFilter::~HighPassFilter() = default;

void HighPassFilter::Process(std::vector<std::vector<float>>* channels) {
  RTC_CHECK(channels->size() <= filters_.size());
  for (size_t ch = 0; ch < channels->size(); ++ch)
    filters_[ch]->Process(rtc::ArrayView<float>((*channels)[ch]));
}

void HighPassFilter::Process(size_t channel, rtc::ArrayView<float> samples) {
  RTC_CHECK(channel < filters_.size());
  filters_[channel]->Process(samples);
}

}  // namespace vrtc
