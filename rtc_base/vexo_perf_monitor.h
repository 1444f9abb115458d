// Process-wide traffic counters by packet type, for sending and receiving,
// each over a one-second sliding window.
//
// Receive paths add every packet they get, send paths every packet they hand
// to a socket; a port reads both sides now and then and logs them:
//
//   rtc::NetworkRateStats* stats = rtc::NetworkRateStats::GetInstance();
//   stats->OnPacketReceived(rtc::kPacketTypeAudioRtp, packet.size());
//   ...
//   RTC_LOG(LS_INFO) << "[RecvRate] "
//                    << rtc::NetworkRateStats::RatesToString(stats->GetRecvRates());
//   // " AudioRTP:1000.00kbps ... total:1000.00kbps"
//
// Rates are in units of 1024 bytes per second, truncated to two decimals; the
// text shows them multiplied by 8 ("kbps").
#ifndef RTC_BASE_VEXO_PERF_MONITOR_H_
#define RTC_BASE_VEXO_PERF_MONITOR_H_

#include <stdint.h>

#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "rtc_base/monotonic_clock.h"

namespace rtc {

// "AudioRTP", "AudioRTX", ... "Icmp" for the packet types 0 to 13 (see
// rtc::PacketType); "Unknown" for any other value.
const char* PacketTypeName(int32_t packet_type);

// Bytes seen over the last `window_ms`. A sample exactly one window old still
// counts.
class SlidingWindowRate {
 public:
  explicit SlidingWindowRate(int64_t window_ms);

  void AddSample(int64_t now_ms, int64_t bytes);

  // Bytes per second over the window in units of `scale` bytes, truncated to
  // two decimals. 0 for a zero window.
  double Rate(int64_t now_ms, int64_t scale);

  int64_t sum_bytes() const { return sum_bytes_; }
  int32_t sample_count() const { return sample_count_; }

 private:
  struct Sample {
    int64_t time_ms;
    int64_t bytes;
  };

  void EraseOld(int64_t now_ms);

  std::deque<Sample> samples_;
  const int64_t window_ms_;
  int64_t sum_bytes_ = 0;
  int32_t sample_count_ = 0;
};

class NetworkRateStats {
 public:
  // A snapshot of one side, in units of 1024 bytes per second.
  struct Rates {
    std::map<int32_t, double> by_type;
    double total = 0.0;
  };

  static constexpr int64_t kWindowMs = 1000;

  // The process-wide instance; built on first use, never destroyed.
  static NetworkRateStats* GetInstance();

  // Both sides start with a window for every named type but 10 ("Sctp"),
  // whose window appears with its first packet.
  explicit NetworkRateStats(const MonotonicClock* clock = MonotonicClock::System());
  NetworkRateStats(const NetworkRateStats&) = delete;
  NetworkRateStats& operator=(const NetworkRateStats&) = delete;

  // Any thread. A type without a window gets one.
  void OnPacketReceived(int32_t packet_type, int64_t bytes);
  void OnPacketSent(int32_t packet_type, int64_t bytes);

  // Any thread; consistent within the side.
  Rates GetRecvRates();
  Rates GetSendRates();

  // " <name>:<rate*8>kbps" per type in ascending order, then
  // " total:<total*8>kbps"; numbers with two decimals.
  static std::string RatesToString(const Rates& rates);

 private:
  struct Side {
    std::mutex mutex;
    std::map<int32_t, SlidingWindowRate> windows;
    SlidingWindowRate total{kWindowMs};
  };

  void AddPacket(Side* side, int32_t packet_type, int64_t bytes);
  Rates Snapshot(Side* side);

  const MonotonicClock* const clock_;
  Side recv_;
  Side send_;
};

}  // namespace rtc

#endif  // RTC_BASE_VEXO_PERF_MONITOR_H_
