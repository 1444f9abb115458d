/*
 * Checks that the encoder's band split followed by the synthesis bank gives sine tones back: for
 * each test frequency, eight 480-sample frames pass through a fresh split state and join state,
 * then the output is correlated with the input over delays 0 to 99 and its power is compared with
 * the input's. The tones lie in both half bands, so both the lower and the upper band path are
 * checked.
 */
#include "modules/audio_coding/codecs/isac/bands/internal/synthesis_filter_bank.h"

#include <cmath>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_processing/isac/pre_filter_bank.h"

namespace vrtc {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The encoder's split followed by this bank gives the input back, delayed:
// tones in either half band come through at their level.
TEST(IsacSynthesisFilterBankTest, RejoinsTheSplitBands) {
  // At 16 kHz the half bands meet at 4 kHz, so 3700 and 5200 Hz lie close to that split on either
  // side.
  for (double frequency : {300.0, 1500.0, 3700.0, 5200.0, 7300.0}) {
    PreFilterBankState split;
    InitPreFilterBankState(&split);
    IsacSynthesisFilterBankState join{};
    const int frames = 8;
    std::vector<float> input(480 * frames);
    for (size_t n = 0; n < input.size(); ++n)
      input[n] = static_cast<float>(
          1000.0 * std::sin(2.0 * kPi * frequency * n / 16000.0));
    std::vector<float> output(input.size());
    for (int frame = 0; frame < frames; ++frame) {
      float lower[240], upper[240];
      double lower_lookahead[240], upper_lookahead[240];
      SplitAndFilter(&input[480 * frame], lower, upper, lower_lookahead,
                     upper_lookahead, &split);
      IsacSynthesisFilterBank(lower, upper, &output[480 * frame], &join);
    }
    double best = 0.0;
    int best_delay = 0;
    for (int delay = 0; delay < 100; ++delay) {
      double xy = 0.0, xx = 0.0, yy = 0.0;
      // Starting at sample 960 skips the first two frames while the filter states settle; the n +
      // delay bound keeps every read inside the output.
      for (size_t n = 960; n + delay < output.size(); ++n) {
        xy += input[n] * output[n + delay];
        xx += input[n] * input[n];
        yy += output[n + delay] * output[n + delay];
      }
      // Normalised correlation: 1.0 means the output is the input shifted by delay, whatever the
      // gain.
      const double c = xy / std::sqrt(xx * yy);
      if (c > best) {
        best = c;
        best_delay = delay;
      }
    }
    EXPECT_GT(best, 0.99) << frequency << " Hz, delay " << best_delay;
    double out_power = 0.0, in_power = 0.0;
    // For a steady sine the power does not depend on the delay, so this ratio needs no alignment;
    // a 10% tolerance allows for the ripple of the half-band filters.
    for (size_t n = 960; n < output.size() - 100; ++n) {
      out_power += output[n] * output[n];
      in_power += input[n] * input[n];
    }
    EXPECT_NEAR(out_power / in_power, 1.0, 0.1) << frequency << " Hz";
  }
}

}  // namespace
}  // namespace vrtc
