// Percentiles of non-negative integer samples: a dense array for values below
// a boundary, an ordered map for the long tail.
//
//   rtc::HistogramPercentileCounter delays(1000);
//   delays.Add(42);
//   absl::optional<uint32_t> p95 = delays.GetPercentile(0.95f);
#ifndef RTC_BASE_NUMERICS_HISTOGRAM_PERCENTILE_COUNTER_H_
#define RTC_BASE_NUMERICS_HISTOGRAM_PERCENTILE_COUNTER_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "absl/types/optional.h"

namespace rtc {

class HistogramPercentileCounter {
 public:
  explicit HistogramPercentileCounter(uint32_t long_tail_boundary);
  ~HistogramPercentileCounter();

  void Add(uint32_t value);
  void Add(uint32_t value, size_t count);
  void Add(const HistogramPercentileCounter& other);
  // `fraction` in [0, 1]; fatal outside. Empty when nothing was added.
  absl::optional<uint32_t> GetPercentile(float fraction);

 private:
  std::vector<size_t> histogram_low_;
  std::map<uint32_t, size_t> histogram_high_;
  const uint32_t long_tail_boundary_;
  size_t total_elements_ = 0;
  size_t total_elements_low_ = 0;
};

}  // namespace rtc

#endif  // RTC_BASE_NUMERICS_HISTOGRAM_PERCENTILE_COUNTER_H_
