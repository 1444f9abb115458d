#include "rtc_base/ptp_timer.h"

#include <math.h>

#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace rtc {

namespace {

class SystemClock : public PtpTimer::Clock {
 public:
  int64_t WallClockMillis() override { return rtc::WallClockMicros() / kNumMicrosecsPerMillisec; }
  int64_t MonotonicMillis() override { return rtc::MonotonicNanos() / kNumNanosecsPerMillisec; }
};

SystemClock* GetSystemClock() {
  static SystemClock* const clock = new SystemClock();
  return clock;
}

// Whole square root, rounded down. A sample can be near 2^31 ms (a widened
// timestamp is only known to lie within 2^31 of now), and a minute of squared
// distances then no longer fits 64 bits, so the averaging is done in 128 bits.
unsigned __int128 IntegerSqrt(unsigned __int128 value) {
  unsigned __int128 root = static_cast<unsigned __int128>(sqrtl(static_cast<long double>(value)));
  while (root > 0 && root * root > value) --root;
  while ((root + 1) * (root + 1) <= value) ++root;
  return root;
}

__int128 Abs(__int128 value) { return value < 0 ? -value : value; }

constexpr int64_t kTwoTo32 = int64_t{1} << 32;

// The process's timer exists from load time, as the media stack may ask for
// server time from any thread at any moment.
PtpTimer* const g_instance_at_load = PtpTimer::GetInstance();

}  // namespace

PtpTimer* PtpTimer::GetInstance() {
  static PtpTimer* const instance = new PtpTimer();
  return instance;
}

PtpTimer::PtpTimer() : PtpTimer(GetSystemClock()) {}

PtpTimer::PtpTimer(Clock* clock) : clock_(clock) {}

int64_t PtpTimer::ExtendTimestamp(uint32_t timestamp) {
  const int64_t now = clock_->WallClockMillis();
  const int64_t candidate = (now & ~(kTwoTo32 - 1)) | timestamp;
  // The joined value is within 2^32 of now; the neighbour on the other side
  // of a wrap may be nearer.
  if (candidate - now > kTwoTo32 / 2) return candidate - kTwoTo32;
  if (now - candidate > kTwoTo32 / 2) return candidate + kTwoTo32;
  return candidate;
}

bool PtpTimer::GetPtpTimeMs(int64_t* ptp_time_ms) {
  RecursiveLockScope scope(&lock_);
  if (!has_offset_) return false;
  if (ptp_time_ms != nullptr) *ptp_time_ms = clock_->WallClockMillis() - offset_ms_;
  return true;
}

PtpTimer::Result PtpTimer::OnPtpMessage(int32_t kind, uint32_t timestamp) {
  RecursiveLockScope scope(&lock_);
  Result result;
  switch (kind) {
    case kSyncAndFollowUp: {
      sync_remote_ms_ = ExtendTimestamp(timestamp);
      sync_local_ms_ = clock_->WallClockMillis();
      req_local_ms_ = clock_->WallClockMillis();
      has_sync_ = has_sync_local_ = has_req_ = true;
      RTC_LOG(LS_SENSITIVE) << "[PTP] Recv Sync_And_Follow_Up remote:" << timestamp
                            << " ts:" << sync_remote_ms_ << " local:" << sync_local_ms_ << " "
                            << req_local_ms_;
      result.send = true;
      result.kind = kDelayReq;
      result.timestamp_ms = req_local_ms_;
      return result;
    }
    case kDelayRes: {
      res_remote_ms_ = ExtendTimestamp(timestamp);
      has_res_ = true;
      if (!has_sync_ || !has_sync_local_ || !has_req_) {
        RTC_LOG(LS_ERROR) << "[PTP] Recv Delay_Res But Not Recv Sync";
      } else {
        const int64_t sample =
            ((sync_local_ms_ - sync_remote_ms_) + (req_local_ms_ - res_remote_ms_)) / 2;
        offset_ms_ = AddSampleAndAverage(sample);
        has_offset_ = true;
        RTC_LOG(LS_INFO) << "[PTP] Diff:" << sample << " Sync:" << sync_remote_ms_
                         << " Recv Sync:" << sync_local_ms_ << " Req:" << req_local_ms_
                         << " Res:" << res_remote_ms_ << " This Diff:" << offset_ms_;
      }
      result.send = true;
      result.kind = kExchangeDone;
      result.timestamp_ms = 0;
      return result;
    }
    default:
      RTC_LOG(LS_ERROR) << "[PTP] Client Recv unknow Type:" << kind;
      return result;
  }
}

int64_t PtpTimer::AddSampleAndAverage(int64_t sample) {
  offsets_[clock_->MonotonicMillis()].store(sample, std::memory_order_relaxed);

  const int64_t now = clock_->MonotonicMillis();
  while (!offsets_.empty() && offsets_.begin()->first + kSampleWindowMs < now) {
    offsets_.erase(offsets_.begin());
  }
  // The sample just stored is at least as new as `now` allows, so at least
  // one remains unless the monotonic clock went backwards.
  if (offsets_.empty()) return sample;

  const __int128 n = static_cast<__int128>(offsets_.size());
  __int128 sum = 0;
  for (const auto& entry : offsets_) sum += entry.second.load(std::memory_order_relaxed);
  const __int128 mean = sum / n;

  unsigned __int128 squares = 0;
  for (const auto& entry : offsets_) {
    const __int128 distance = entry.second.load(std::memory_order_relaxed) - mean;
    squares += static_cast<unsigned __int128>(distance * distance);
  }
  const __int128 deviation = static_cast<__int128>(IntegerSqrt(squares / n));

  __int128 kept_sum = 0;
  __int128 kept = 0;
  for (const auto& entry : offsets_) {
    const int64_t value = entry.second.load(std::memory_order_relaxed);
    if (Abs(value - mean) <= deviation) {
      kept_sum += value;
      ++kept;
    }
  }
  return static_cast<int64_t>(kept > 0 ? kept_sum / kept : mean);
}

}  // namespace rtc
