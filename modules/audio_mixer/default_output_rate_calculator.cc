#include "modules/audio_mixer/default_output_rate_calculator.h"

#include <algorithm>
#include <iterator>

namespace vrtc {
namespace {

constexpr int kNativeRates[] = {8000, 16000, 32000, 48000};

}  // namespace

int DefaultOutputRateCalculator::CalculateOutputRate(
    const std::vector<int>& preferred_sample_rates) {
  if (preferred_sample_rates.empty()) return kDefaultFrequency;
  const int maximal = *std::max_element(preferred_sample_rates.begin(),
                                        preferred_sample_rates.end());
  const int* rate = std::lower_bound(std::begin(kNativeRates), std::end(kNativeRates), maximal);
  // Sources deliver at most 48 kHz; a higher wish is served at 48 kHz.
  return rate == std::end(kNativeRates) ? kDefaultFrequency : *rate;
}

}  // namespace vrtc
