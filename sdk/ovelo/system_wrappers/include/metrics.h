// Histograms through which the audio engine library's jitter buffer, audio
// processing and Java histogram class report statistics.
//
//   vrtc::ovelo::metrics::RtcHistogram* histogram =
//       vrtc::ovelo::metrics::HistogramFactoryGetCounts("Audio.Delay", 1, 1000, 50);
//   if (histogram) histogram->Add(delay_ms);
//   RTC_HISTOGRAM_COUNTS("Audio.Delay", delay_ms, 1, 1000, 50);  // the same, cached
//
// Nothing in this library installs the histogram store, so every lookup
// answers null and samples are dropped at their call site; tests install a
// store through the test seam below.
#ifndef SDK_OVELO_SYSTEM_WRAPPERS_INCLUDE_METRICS_H_
#define SDK_OVELO_SYSTEM_WRAPPERS_INCLUDE_METRICS_H_

#include <atomic>
#include <map>
#include <string>

#include "absl/strings/string_view.h"
#include "rtc_base/synchronization/mutex.h"

namespace vrtc {
namespace ovelo {
namespace metrics {

class RtcHistogram {
 public:
  // A histogram stops learning new sample values after this many.
  static constexpr size_t kMaxSampleMapSize = 300;

  RtcHistogram(absl::string_view name, int min, int max, int bucket_count)
      : min_(min), max_(max), bucket_count_(bucket_count), name_(name) {}
  RtcHistogram(const RtcHistogram&) = delete;
  RtcHistogram& operator=(const RtcHistogram&) = delete;

  // Clamps `sample` into [min - 1, max] and counts it.
  void Add(int sample);

  std::map<int, int> Samples() const;
  const std::string& name() const { return name_; }
  int min() const { return min_; }
  int max() const { return max_; }
  int bucket_count() const { return bucket_count_; }

 private:
  mutable vrtc::ovelo::Mutex mutex_;
  const int min_;
  const int max_;
  const int bucket_count_;
  const std::string name_;
  std::map<int, int> samples_;
};

// The histogram called `name`, made with these bounds on its first request;
// null without a store.
RtcHistogram* HistogramFactoryGetCounts(absl::string_view name, int min, int max,
                                        int bucket_count);
RtcHistogram* HistogramFactoryGetCountsLinear(absl::string_view name, int min, int max,
                                              int bucket_count);
// Minimum 1, maximum `boundary`, boundary + 1 buckets.
RtcHistogram* HistogramFactoryGetEnumeration(absl::string_view name, int boundary);

// Test seam (not exported): installs the process-wide store; histograms are
// never removed.
void EnableForTesting();

}  // namespace metrics

// The SDK's names for the same lookups: SDK sources built a second time into
// this library reach its histograms through them.
using MetricsHistogram = metrics::RtcHistogram;
inline MetricsHistogram* GetCountsHistogram(absl::string_view name, int min, int max,
                                            int bucket_count) {
  return metrics::HistogramFactoryGetCounts(name, min, max, bucket_count);
}
inline MetricsHistogram* GetEnumerationHistogram(absl::string_view name, int boundary) {
  return metrics::HistogramFactoryGetEnumeration(name, boundary);
}

}  // namespace ovelo
}  // namespace vrtc

// Adds `sample` to the histogram of a fixed `name`. The call site keeps the
// first histogram it gets in a slot of its own and asks again while it has
// none, so a store installed later is still found.
#define RTC_HISTOGRAM_COUNTS(name, sample, min, max, bucket_count)                      \
  do {                                                                                   \
    static std::atomic<::vrtc::ovelo::metrics::RtcHistogram*> rtc_histogram_slot{nullptr}; \
    ::vrtc::ovelo::metrics::RtcHistogram* rtc_histogram =                                \
        rtc_histogram_slot.load(std::memory_order_acquire);                              \
    if (rtc_histogram == nullptr) {                                                      \
      rtc_histogram = ::vrtc::ovelo::metrics::HistogramFactoryGetCounts(                 \
          name, min, max, bucket_count);                                                 \
      ::vrtc::ovelo::metrics::RtcHistogram* rtc_histogram_expected = nullptr;            \
      if (rtc_histogram != nullptr) {                                                    \
        rtc_histogram_slot.compare_exchange_strong(rtc_histogram_expected, rtc_histogram); \
      }                                                                                  \
    }                                                                                    \
    if (rtc_histogram != nullptr) rtc_histogram->Add(sample);                            \
  } while (0)

// A histogram whose name is made at run time: looked up every time.
#define RTC_HISTOGRAM_COUNTS_DYNAMIC(name, sample, min, max, bucket_count)              \
  do {                                                                                   \
    ::vrtc::ovelo::metrics::RtcHistogram* rtc_histogram =                                \
        ::vrtc::ovelo::metrics::HistogramFactoryGetCounts(name, min, max, bucket_count); \
    if (rtc_histogram != nullptr) rtc_histogram->Add(sample);                            \
  } while (0)

#endif  // SDK_OVELO_SYSTEM_WRAPPERS_INCLUDE_METRICS_H_
