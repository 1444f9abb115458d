/*
 * Keeps named histograms in one process-wide store that exists only after EnableForTesting
 * installs it. Until then every factory function returns nullptr. Once the store exists, a factory
 * looks a histogram up by name under the store's mutex and creates it on first request. Each
 * histogram clamps its samples into [min - 1, max] and counts them per value, taking no new
 * distinct value once the map is full. The map owns each histogram through a unique_ptr, so a
 * returned pointer stays valid while its entry remains.
 */
#include "system_wrappers/include/metrics.h"

#include <algorithm>
#include <atomic>
#include <memory>

namespace vrtc {
namespace ovelo {
namespace metrics {
namespace {

// The mutex guards the map; std::less<> lets find take a string_view without building a
// std::string.
struct HistogramStore {
  Mutex mutex;
  std::map<std::string, std::unique_ptr<RtcHistogram>, std::less<>> histograms;
};

// Null until EnableForTesting runs; the acquire load in GetOrCreate pairs with the
// compare-exchange, so a reader that sees the pointer also sees a fully built store.
std::atomic<HistogramStore*> g_store{nullptr};

// The first request for a name fixes min, max and bucket_count. Later requests get the existing
// histogram whatever bounds they pass, e.g. asking for "Audio.Test" with 5, 6, 7 returns the
// 1..100 histogram.
RtcHistogram* GetOrCreate(absl::string_view name, int min, int max, int bucket_count) {
  HistogramStore* store = g_store.load(std::memory_order_acquire);
  if (store == nullptr) return nullptr;
  MutexLock lock(&store->mutex);
  auto it = store->histograms.find(name);
  if (it != store->histograms.end()) return it->second.get();
  auto histogram = std::make_unique<RtcHistogram>(name, min, max, bucket_count);
  RtcHistogram* raw = histogram.get();
  // The raw pointer is taken before the unique_ptr is moved into the map.
  store->histograms.emplace(std::string(name), std::move(histogram));
  return raw;
}

}  // namespace

void RtcHistogram::Add(int sample) {
  // Values below the range land in the min - 1 bucket, so with min 1 and max 100, -5 is counted as
  // 0 and 250 as 100.
  sample = std::min(std::max(sample, min_ - 1), max_);
  MutexLock lock(&mutex_);
  // A full map drops only values it has not seen; known values keep counting.
  if (samples_.size() >= kMaxSampleMapSize && samples_.find(sample) == samples_.end()) return;
  ++samples_[sample];
}

// Returns a copy taken under the lock, so the caller can read it while other threads keep adding.
std::map<int, int> RtcHistogram::Samples() const {
  MutexLock lock(&mutex_);
  return samples_;
}

RtcHistogram* HistogramFactoryGetCounts(absl::string_view name, int min, int max,
                                        int bucket_count) {
  return GetOrCreate(name, min, max, bucket_count);
}

RtcHistogram* HistogramFactoryGetCountsLinear(absl::string_view name, int min, int max,
                                              int bucket_count) {
  return GetOrCreate(name, min, max, bucket_count);
}

RtcHistogram* HistogramFactoryGetEnumeration(absl::string_view name, int boundary) {
  // For example, boundary 10 gives min 1, max 10 and 11 buckets.
  return GetOrCreate(name, 1, boundary, boundary + 1);
}

void EnableForTesting() {
  HistogramStore* expected = nullptr;
  auto* store = new HistogramStore;
  // Only the first call installs its store; a later or losing concurrent call deletes its own, so
  // pointers already handed out keep their store.
  if (!g_store.compare_exchange_strong(expected, store)) delete store;
}

}  // namespace metrics
}  // namespace ovelo
}  // namespace vrtc
