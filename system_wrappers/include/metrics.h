// Named metrics histograms. Collection is off in this library: the
// process-wide histogram map is never created, so the lookups return null
// and call sites skip their samples.
//
//   vrtc::MetricsHistogram* h = vrtc::GetCountsHistogram("Name", 1, 100, 50);
//   if (h) h->Add(sample);
#ifndef SYSTEM_WRAPPERS_INCLUDE_METRICS_H_
#define SYSTEM_WRAPPERS_INCLUDE_METRICS_H_

#include <cstddef>
#include <map>
#include <string>

#include "rtc_base/synchronization/recursive_lock.h"

namespace vrtc {

class MetricsHistogram {
 public:
  // A histogram stops learning new sample values after this many.
  static constexpr size_t kMaxSampleMapSize = 300;

  MetricsHistogram(const std::string& name, int min, int max,
                   size_t bucket_count);
  MetricsHistogram(const MetricsHistogram&) = delete;
  MetricsHistogram& operator=(const MetricsHistogram&) = delete;

  // Clamps `sample` to [min - 1, max] and counts it.
  void Add(int sample);
  // Copy of the counts per sample value.
  std::map<int, int> Samples() const;
  const std::string& name() const { return name_; }
  size_t bucket_count() const { return bucket_count_; }

 private:
  mutable rtc::RecursiveLock lock_;
  const std::string name_;
  const int min_;
  const int max_;
  const size_t bucket_count_;
  std::map<int, int> samples_;
};

// Null when metrics collection is off (always, in this library).
MetricsHistogram* GetCountsHistogram(const std::string& name, int min, int max,
                                     int bucket_count);
MetricsHistogram* GetEnumerationHistogram(const std::string& name,
                                          int boundary);
// The same for literal names: while collection is off these answer null
// without building a name, so that audio paths calling them per block do
// not allocate.
MetricsHistogram* GetCountsHistogram(const char* name, int min, int max, int bucket_count);
MetricsHistogram* GetEnumerationHistogram(const char* name, int boundary);

}  // namespace vrtc

#endif  // SYSTEM_WRAPPERS_INCLUDE_METRICS_H_
