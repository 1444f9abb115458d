// Pacing of QZSctp DATA transmissions: a byte bucket refilled every 100 ms at
// a rate that a congestion controller may set, and the two controllers a
// handler can run (the basic one and the bandwidth-probing one).
//
//   QZSctp::Bucket bucket;
//   bucket.SetRate(204800, now);                 // bytes per second
//   if (!bucket.Request(packet.length(), now)) return;  // wait for next cycle
//
//   std::unique_ptr<QZSctp::CCInterface> cc = QZSctp::CreateController(2);
//   QZSctp::CCResult r = cc->OnTick(now);
//   if (r.changed) bucket.SetRate(r.rate, now);
//
// Rates are bytes per second, times are milliseconds of the handler's clock,
// loss is in percent.
#ifndef MEDIA_SCTP_QZSCTP_QZSCTP_CONGESTION_H_
#define MEDIA_SCTP_QZSCTP_QZSCTP_CONGESTION_H_

#include <stdint.h>

#include <deque>
#include <memory>
#include <string>

namespace QZSctp {

constexpr int64_t kMinPacingRate = 102400;

class Bucket {
 public:
  static constexpr int64_t kCycleMs = 100;

  // Only while enabled: the budget per cycle follows the rate (at least
  // 102400 bytes/s); the first rate starts the first cycle.
  void SetRate(int64_t rate, int64_t now_ms);
  // True when `bytes` may go now (always true while disabled).
  bool Request(int64_t bytes, int64_t now_ms);
  void Disable() { enabled_ = false; }
  void SetRttFloor(int64_t rtt_ms) { rtt_floor_ = rtt_ms < 10 ? 10 : rtt_ms; }

  bool enabled() const { return enabled_; }
  int64_t budget() const { return budget_; }
  int64_t used() const { return used_; }
  int64_t cycle_start() const { return cycle_start_; }
  int64_t rtt_floor() const { return rtt_floor_; }
  size_t grants_last_second() const { return grant_times_.size(); }

 private:
  int64_t budget_ = 0;
  int64_t used_ = 0;
  int64_t cycle_start_ = 0;
  int64_t rtt_floor_ = 10;
  std::deque<int64_t> grant_times_;
  bool enabled_ = true;
};

struct CCResult {
  bool changed = false;
  int64_t rate = 0;
};

struct LossSample {
  bool present = false;
  float percent = 0;
};

class CCInterface {
 public:
  virtual CCResult OnRttOrLossRate(uint32_t rtt_ms, LossSample loss, int64_t now_ms) = 0;
  virtual CCResult OnAckBandwidth(int64_t send_rate, int64_t ack_rate, int64_t now_ms) = 0;
  virtual CCResult OnTick(int64_t now_ms) = 0;
  virtual std::string DescribeState(int64_t now_ms) = 0;
  virtual ~CCInterface() = default;
};

// Type 1: asks for twice the acknowledged rate, and nothing else.
class BaseCC : public CCInterface {
 public:
  CCResult OnRttOrLossRate(uint32_t rtt_ms, LossSample loss, int64_t now_ms) override;
  CCResult OnAckBandwidth(int64_t send_rate, int64_t ack_rate, int64_t now_ms) override;
  CCResult OnTick(int64_t now_ms) override;
  std::string DescribeState(int64_t now_ms) override;
};

// Type 2: start-up, drain, stable probing and a time-out fallback.
class BBrCC : public CCInterface {
 public:
  enum State : int32_t { kStartUp = 0, kDrain = 1, kStable = 2, kTimeOut = 3 };

  BBrCC();
  CCResult OnRttOrLossRate(uint32_t rtt_ms, LossSample loss, int64_t now_ms) override;
  CCResult OnAckBandwidth(int64_t send_rate, int64_t ack_rate, int64_t now_ms) override;
  CCResult OnTick(int64_t now_ms) override;
  std::string DescribeState(int64_t now_ms) override;

  // log10-based value of a path with this round trip and loss.
  static double PathValue(double rtt_ms, double loss_percent);

  State state() const { return state_; }
  int64_t current_rate() const { return current_rate_; }
  int64_t max_ack_rate() const { return max_ack_rate_; }
  double stable_gain() const { return stable_gain_; }
  uint32_t min_rtt() const { return min_rtt_; }
  double min_loss() const { return min_loss_; }
  double path_value() const { return path_value_; }

 private:
  CCResult Update(int64_t now_ms, bool path_refreshed);
  CCResult EnterStableRate();
  void Reset();
  void RefreshRatio();

  State state_ = kStartUp;
  uint32_t min_rtt_ = 10000;
  int64_t min_rtt_time_ = 0;
  double min_loss_ = 90.0;
  int64_t min_loss_time_ = 0;
  double path_value_;
  int64_t path_value_time_ = 0;
  double ratio_ = 0;
  int64_t max_ack_rate_ = kMinPacingRate;
  int64_t max_ack_time_ = 0;
  int64_t send_rate_at_max_ = 0;
  int64_t current_rate_ = kMinPacingRate;
  int64_t last_update_ = 0;
  int64_t state_entry_ = 0;
  uint64_t stable_rounds_ = 0;
  double stable_gain_ = 0;
};

// 1 BaseCC, 2 BBrCC, anything else none.
std::unique_ptr<CCInterface> CreateController(int32_t type);

// "12.000bps", "1.500Kbps", "2.000Mbps" for a rate in bytes per second.
std::string FormatBitRate(double bytes_per_second);

}  // namespace QZSctp

#endif  // MEDIA_SCTP_QZSCTP_QZSCTP_CONGESTION_H_
