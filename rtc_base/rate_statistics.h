// Windowed rate statistics over 1-ms buckets, with a per-second window for
// peak and average bitrates.
//
//   vrtc::RateStatistics bitrate(1000, 8000);  // bytes per ms -> bits per s
//   bitrate.Update(packet_size, now_ms);
//   absl::optional<uint32_t> bps = bitrate.Rate(now_ms);
//
// Not synchronised: the owner locks around it.
#ifndef RTC_BASE_RATE_STATISTICS_H_
#define RTC_BASE_RATE_STATISTICS_H_

#include <cstdint>
#include <memory>

#include "absl/types/optional.h"

namespace vrtc {

class RateStatistics {
 public:
  // A maximum window below 1000 ms becomes 1000 ms so that the per-second
  // window always has at least one bucket.
  RateStatistics(int64_t max_window_size_ms, float scale);
  RateStatistics(const RateStatistics& other);
  RateStatistics& operator=(const RateStatistics& other);
  ~RateStatistics();

  void Reset();
  void Update(int64_t count, int64_t now_ms);
  // Erases expired buckets, hence not const.
  absl::optional<uint32_t> Rate(int64_t now_ms);
  bool SetWindowSize(int64_t window_size_ms, int64_t now_ms);

  absl::optional<uint32_t> PeakBitrateInWindow(int64_t window_ms,
                                               int64_t now_ms);
  absl::optional<uint32_t> AverageBitrateInWindow(int64_t window_ms,
                                                  int64_t now_ms);

 private:
  struct Bucket {
    int64_t sum = 0;
    uint64_t samples = 0;
  };

  void EraseOld(int64_t now_ms);
  void EraseOldSeconds(int64_t now_s);
  // The number of complete seconds to look at, or -1 when the per-second
  // window does not cover the request (the plain rate is used then).
  int64_t CompleteSeconds(int64_t window_ms, int64_t now_ms);

  int64_t max_window_size_ms_;
  float scale_;
  std::unique_ptr<Bucket[]> buckets_;
  int64_t accumulated_count_ = 0;
  uint64_t num_samples_ = 0;
  int64_t oldest_time_;
  uint32_t oldest_index_ = 0;
  int64_t current_window_size_ms_;

  int64_t second_buckets_count_;
  std::unique_ptr<int64_t[]> second_buckets_;
  int64_t second_total_ = 0;
  int64_t oldest_second_;
  uint32_t second_index_ = 0;
};

}  // namespace vrtc

#endif  // RTC_BASE_RATE_STATISTICS_H_
