/*
 * Splits one fuzz input into the values of two delay-estimation trials and installs them as trial
 * text. It then reads the pre-echo settings and checks that they are in range. Next it adds three
 * lags to a lag histogram aggregator built under the same text. Finally it clears the text.
 */
#include "modules/audio_processing/aec3/test/aec3_trial_fuzz_target.h"

#include <string>

#include "modules/audio_processing/aec3/lag_histogram_aggregator.h"
#include "modules/audio_processing/aec3/pre_echo_matched_filter.h"
#include "rtc_base/checks.h"
#include "system_wrappers/include/field_trial.h"

namespace ovelo_aec3_test {

void FuzzDelayTrialsOnce(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  // "/" ends a trial's value in the trial text; a value cannot hold one.
  for (char& c : input) {
    if (c == '/') c = '_';
  }
  const size_t newline = input.find('\n');
  const std::string pre_echo = input.substr(0, newline);
  // Without a newline the whole input is the pre-echo value and the penalty value is empty; "a\nb"
  // gives "a" and "b".
  const std::string penalty = newline == std::string::npos ? "" : input.substr(newline + 1);
  const std::string text = "VRTC-Aec3PreEchoConfiguration/" + pre_echo +
                           "/VRTC-Aec3PenalyzeHighDelaysInitialPhase/" + penalty + "/";
  vrtc::ovelo::field_trial::SetFieldTrialTextForTesting(text.c_str());

  const vrtc::ovelo::PreEchoSettings settings = vrtc::ovelo::ReadPreEchoSettings();
  RTC_CHECK(settings.threshold > 0.f && settings.threshold < 1.f);
  RTC_CHECK(settings.mode >= 0 && settings.mode <= 3);
  vrtc::ovelo::EchoCanceller3Config::Delay delay;
  vrtc::ovelo::LagHistogramAggregator aggregator(2432, delay);
  // The lags hit zero, a middle value and the value equal to the size the aggregator was built
  // with.
  for (size_t lag : {size_t{0}, size_t{100}, size_t{2432}}) {
    aggregator.AddLag(vrtc::ovelo::MatchedFilterLag{lag, lag});
  }
  // Clearing the text keeps one input's trials out of the next run.
  vrtc::ovelo::field_trial::SetFieldTrialTextForTesting(nullptr);
}

}  // namespace ovelo_aec3_test
