// vrtc::OutputRateCalculator picks the rate the mixer asks its sources for;
// DefaultOutputRateCalculator takes the smallest of 8, 16, 32 and 48 kHz that
// is not below any source's preferred rate, so no source is down-sampled.
//
//   vrtc::DefaultOutputRateCalculator calculator;
//   int rate = calculator.CalculateOutputRate({16000, 44100});   // 48000
#ifndef MODULES_AUDIO_MIXER_DEFAULT_OUTPUT_RATE_CALCULATOR_H_
#define MODULES_AUDIO_MIXER_DEFAULT_OUTPUT_RATE_CALCULATOR_H_

#include <vector>

namespace vrtc {

class OutputRateCalculator {
 public:
  virtual int CalculateOutputRate(const std::vector<int>& preferred_sample_rates) = 0;
  virtual ~OutputRateCalculator() = default;
};

class DefaultOutputRateCalculator : public OutputRateCalculator {
 public:
  static constexpr int kDefaultFrequency = 48000;

  // 48000 for no sources; rates above 48000 count as 48000.
  int CalculateOutputRate(const std::vector<int>& preferred_sample_rates) override;
  ~DefaultOutputRateCalculator() override = default;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_MIXER_DEFAULT_OUTPUT_RATE_CALCULATOR_H_
