// Conversions between doubles and the unit types that keep infinities: the
// unit types' own products assume finite values (an infinite rate times 1.5
// would overflow), while the rate controller meets infinite rates and spans
// from unset network estimates.
//
//   vrtc::DataRate ceiling = bwe_internal::ScaleRounded(throughput, 1.5);
//   vrtc::TimeDelta period = bwe_internal::SecondsToSpan(bits / rate_bps);
#ifndef MODULES_REMOTE_BITRATE_ESTIMATOR_INTERNAL_INFINITE_UNITS_H_
#define MODULES_REMOTE_BITRATE_ESTIMATOR_INTERNAL_INFINITE_UNITS_H_

#include <stdint.h>

#include <cmath>
#include <limits>

#include "absl/types/optional.h"

#include "api/units/data_rate.h"
#include "api/units/time_delta.h"

namespace vrtc {
namespace bwe_internal {

// A double in the int64 range, truncated toward zero; NaN gives 0 and values
// beyond the range (infinities among them) give the extreme values, which
// the unit types read as their infinities.
inline int64_t TruncateSaturated(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9.2233720368547748e18) return std::numeric_limits<int64_t>::max();
  if (value <= -9.2233720368547748e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

// As TruncateSaturated, rounded half away from zero.
inline int64_t RoundSaturated(double value) {
  if (std::isnan(value)) return 0;
  return TruncateSaturated(std::round(value));
}

inline DataRate BpsToRate(double bps) { return DataRate::BitsPerSec(TruncateSaturated(bps)); }

inline TimeDelta SecondsToSpan(double seconds) {
  if (std::isinf(seconds)) return seconds > 0 ? TimeDelta::PlusInfinity() : TimeDelta::MinusInfinity();
  return TimeDelta::Micros(TruncateSaturated(seconds * 1e6));
}

// rate x factor rounded; an infinite rate stays infinite (its sign flipped
// by a negative factor).
inline DataRate ScaleRounded(DataRate rate, double factor) {
  if (rate.IsPlusInfinity()) return factor < 0 ? DataRate::MinusInfinity() : DataRate::PlusInfinity();
  if (rate.IsMinusInfinity()) return factor < 0 ? DataRate::PlusInfinity() : DataRate::MinusInfinity();
  return DataRate::BitsPerSec(RoundSaturated(static_cast<double>(rate.bps()) * factor));
}

inline double SpanSeconds(TimeDelta span) {
  if (span.IsPlusInfinity()) return std::numeric_limits<double>::infinity();
  if (span.IsMinusInfinity()) return -std::numeric_limits<double>::infinity();
  return static_cast<double>(span.us()) / 1e6;
}

inline double RateBps(DataRate rate) {
  if (rate.IsPlusInfinity()) return std::numeric_limits<double>::infinity();
  if (rate.IsMinusInfinity()) return -std::numeric_limits<double>::infinity();
  return static_cast<double>(rate.bps());
}

// A measured rate in bps (RateStatistics' answer) as an optional rate.
inline absl::optional<DataRate> OptionalRate(absl::optional<uint32_t> bps) {
  if (!bps) return absl::nullopt;
  return DataRate::BitsPerSec(*bps);
}

}  // namespace bwe_internal
}  // namespace vrtc

#endif  // MODULES_REMOTE_BITRATE_ESTIMATOR_INTERNAL_INFINITE_UNITS_H_
