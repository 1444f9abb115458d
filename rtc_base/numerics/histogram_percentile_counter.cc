/*
 * Counts samples in a dense per-value array below the boundary and in an ordered map above it.
 * GetPercentile walks the array and then the map in ascending value order, skipping elements until
 * it reaches the requested rank.
 */
#include "rtc_base/numerics/histogram_percentile_counter.h"

#include <algorithm>
#include <cmath>

#include "rtc_base/checks.h"

namespace rtc {

HistogramPercentileCounter::HistogramPercentileCounter(
    uint32_t long_tail_boundary)
    : histogram_low_(long_tail_boundary, 0),
      long_tail_boundary_(long_tail_boundary) {}

HistogramPercentileCounter::~HistogramPercentileCounter() = default;

void HistogramPercentileCounter::Add(const HistogramPercentileCounter& other) {
  // The other counter's own boundary limits this loop over its array. Each bucket is re-added
  // through Add, so its values are re-binned against this counter's boundary and zero counts are
  // dropped.
  for (uint32_t value = 0; value < other.long_tail_boundary_; ++value)
    Add(value, other.histogram_low_[value]);
  for (const auto& entry : other.histogram_high_)
    Add(entry.first, entry.second);
}

void HistogramPercentileCounter::Add(uint32_t value, size_t count) {
  if (count == 0)
    return;
  if (value < long_tail_boundary_) {
    histogram_low_[value] += count;
    total_elements_low_ += count;
  } else {
    histogram_high_[value] += count;
  }
  total_elements_ += count;
}

void HistogramPercentileCounter::Add(uint32_t value) {
  Add(value, 1);
}

absl::optional<uint32_t> HistogramPercentileCounter::GetPercentile(
    float fraction) {
  RTC_CHECK(fraction <= 1.0);
  RTC_CHECK(fraction >= 0.0);
  if (total_elements_ == 0)
    return absl::nullopt;
  // This is the 0-based rank of the answer. With 5 elements and fraction 0.5, ceil(2.5) - 1 = 2,
  // so two are skipped and the third smallest is returned. Fraction 0 gives -1, which is raised to
  // 0.
  size_t elements_to_skip = static_cast<size_t>(std::max(
      0.0, std::ceil(static_cast<double>(total_elements_) * fraction) - 1));
  elements_to_skip = std::min(elements_to_skip, total_elements_ - 1);
  // Every low value comes before every tail value, so the rank alone decides which structure to
  // walk.
  if (elements_to_skip < total_elements_low_) {
    for (uint32_t value = 0; value < long_tail_boundary_; ++value) {
      if (elements_to_skip < histogram_low_[value])
        return value;
      elements_to_skip -= histogram_low_[value];
    }
  } else {
    elements_to_skip -= total_elements_low_;
    for (const auto& entry : histogram_high_) {
      if (elements_to_skip < entry.second)
        return entry.first;
      elements_to_skip -= entry.second;
    }
  }
  RTC_CHECK(false) << "percentile walk ran past the last element";
  return absl::nullopt;
}

}  // namespace rtc
