// Data rates and time spans in parameter texts: a number with an optional
// unit ("300kbps", "64000bps", "2s", "500us", "40"), or "inf"/"-inf".
//
//   vrtc::FieldTrialParameter<vrtc::DataRate> max_rate("max", vrtc::DataRate::KilobitsPerSec(500));
//   vrtc::FieldTrialOptional<vrtc::TimeDelta> hold("hold");
//   vrtc::ParseFieldTrialParameters({&max_rate, &hold}, "max:2000,hold:1.5s");
//
// Rates: "kbps" or no unit means kilobits, "bps" bits. Times: "s"/"seconds",
// "ms" or no unit, "us". Infinities map to the largest and smallest values.
#ifndef RTC_BASE_EXPERIMENTS_FIELD_TRIAL_UNITS_H_
#define RTC_BASE_EXPERIMENTS_FIELD_TRIAL_UNITS_H_

#include <string>

#include "absl/types/optional.h"
#include "api/units/data_rate.h"
#include "api/units/time_delta.h"
#include "rtc_base/experiments/field_trial_parser.h"

namespace vrtc {

struct ValueWithUnit {
  double value;
  std::string unit;
};

// A number followed by a unit of at most 7 characters; empty when no number.
absl::optional<ValueWithUnit> ParseValueWithUnit(std::string str);
absl::optional<DataRate> ParseDataRateValue(std::string str);
absl::optional<TimeDelta> ParseTimeDeltaValue(std::string str);

template <>
absl::optional<DataRate> ParseTypedParameter<DataRate>(std::string str);
template <>
absl::optional<TimeDelta> ParseTypedParameter<TimeDelta>(std::string str);

}  // namespace vrtc

#endif  // RTC_BASE_EXPERIMENTS_FIELD_TRIAL_UNITS_H_
