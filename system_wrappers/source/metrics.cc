/*
 * Implements the histogram lookups and the histogram itself. Lookups go through a process-wide map
 * of named histograms guarded by a recursive lock, and while the map pointer is null every lookup
 * returns null. A histogram counts clamped samples per distinct value under its own lock, up to a
 * fixed number of distinct values.
 */
#include "system_wrappers/include/metrics.h"

#include <algorithm>
#include <memory>

namespace vrtc {
namespace {

struct HistogramMap {
  rtc::RecursiveLock lock;
  std::map<std::string, std::unique_ptr<MetricsHistogram>> histograms;
};

// Nothing in the library creates the map: metrics collection stays off.
HistogramMap* g_histogram_map = nullptr;

MetricsHistogram* FindOrCreate(const std::string& name, int min, int max,
                               size_t bucket_count) {
  HistogramMap* map = g_histogram_map;
  if (!map)
    return nullptr;
  rtc::RecursiveLockScope scope(&map->lock);
  // The first request for a name creates its histogram; later requests return that same one,
  // whatever range they pass.
  auto& slot = map->histograms[name];
  if (!slot)
    slot = std::make_unique<MetricsHistogram>(name, min, max, bucket_count);
  return slot.get();
}

}  // namespace

constexpr size_t MetricsHistogram::kMaxSampleMapSize;

MetricsHistogram::MetricsHistogram(const std::string& name, int min, int max,
                                   size_t bucket_count)
    : name_(name), min_(min), max_(max), bucket_count_(bucket_count) {}

void MetricsHistogram::Add(int sample) {
  sample = std::min(sample, max_);
  // Values below min are kept as min - 1. With min 10 and max 20, -100 and 9 both count as 9, and
  // 1000 counts as 20.
  sample = std::max(sample, min_ - 1);
  rtc::RecursiveLockScope scope(&lock_);
  auto it = samples_.find(sample);
  if (it != samples_.end()) {
    ++it->second;
  } else if (samples_.size() < kMaxSampleMapSize) {
    samples_[sample] = 1;
  }
}

std::map<int, int> MetricsHistogram::Samples() const {
  rtc::RecursiveLockScope scope(&lock_);
  // Returns a copy taken under the lock, so a caller can read it while other threads keep adding.
  return samples_;
}

MetricsHistogram* GetCountsHistogram(const std::string& name, int min, int max,
                                     int bucket_count) {
  return FindOrCreate(name, min, max, static_cast<size_t>(bucket_count));
}

MetricsHistogram* GetEnumerationHistogram(const std::string& name,
                                          int boundary) {
  // Enumeration values run from 1 to boundary, with one more bucket than the boundary.
  return FindOrCreate(name, 1, boundary, static_cast<size_t>(boundary + 1));
}

MetricsHistogram* GetCountsHistogram(const char* name, int min, int max, int bucket_count) {
  // Checked before the name string is built, so these calls allocate nothing while collection is
  // off.
  if (g_histogram_map == nullptr)
    return nullptr;
  return GetCountsHistogram(std::string(name), min, max, bucket_count);
}

MetricsHistogram* GetEnumerationHistogram(const char* name, int boundary) {
  if (g_histogram_map == nullptr)
    return nullptr;
  return GetEnumerationHistogram(std::string(name), boundary);
}

}  // namespace vrtc
