// Estimates the offset between this device's wall clock and the media
// server's clock from a two-way time exchange in the manner of IEEE 1588
// (PTP), carried on STUN connectivity checks.
//
// The server sends its time (Sync_And_Follow_Up, t1); the device notes when it
// arrived (t2) and answers with its own send time (Delay_Req, t3); the server
// answers with when that arrived (Delay_Res, t4). One sample of the offset
// (device minus server) is ((t2 - t1) + (t3 - t4)) / 2; the offset in force is
// a trimmed mean of the samples of the last minute.
//
//   // On the network thread, for a time message found in a ping response:
//   rtc::PtpTimer::Result answer =
//       rtc::PtpTimer::GetInstance()->OnPtpMessage(kind, timestamp);
//   if (answer.send) QueueWithNextPing(answer.kind, answer.timestamp_ms);
//
//   // Anywhere:
//   int64_t server_now_ms;
//   if (rtc::PtpTimer::GetInstance()->GetPtpTimeMs(&server_now_ms)) { ... }
#ifndef RTC_BASE_PTP_TIMER_H_
#define RTC_BASE_PTP_TIMER_H_

#include <stdint.h>

#include <atomic>
#include <map>

#include "rtc_base/synchronization/recursive_lock.h"

namespace rtc {

class PtpTimer {
 public:
  // Message kinds, as carried with each time message.
  enum MessageKind : int32_t {
    kSyncAndFollowUp = 0,  // server -> device: t1
    kDelayReq = 1,         // device -> server: t3
    kDelayRes = 2,         // server -> device: t4
    kExchangeDone = 3,     // device -> server: 0
  };

  // Samples older than this (by the monotonic clock) leave the average.
  static constexpr int64_t kSampleWindowMs = 60000;

  // What, if anything, to send back to the server.
  struct Result {
    bool send = false;
    int32_t kind = 0;
    int64_t timestamp_ms = 0;
  };

  // The two clocks the timer reads; replaceable so that tests need not wait.
  class Clock {
   public:
    virtual ~Clock() = default;
    // CLOCK_REALTIME in milliseconds.
    virtual int64_t WallClockMillis() = 0;
    // CLOCK_MONOTONIC in milliseconds.
    virtual int64_t MonotonicMillis() = 0;
  };

  // The process's timer.
  static PtpTimer* GetInstance();

  // Uses the system clocks.
  PtpTimer();
  // Uses `clock`, which must outlive the timer.
  explicit PtpTimer(Clock* clock);
  PtpTimer(const PtpTimer&) = delete;
  PtpTimer& operator=(const PtpTimer&) = delete;

  // Handles one time message of `kind` with the low 32 bits of a server
  // timestamp in milliseconds.
  Result OnPtpMessage(int32_t kind, uint32_t timestamp);

  // The current time on the server's clock; false before the first complete
  // exchange.
  bool GetPtpTimeMs(int64_t* ptp_time_ms);

  // Widens the low 32 bits of a server millisecond timestamp to the full
  // value nearest to the current wall clock, so that a timestamp sent just
  // before (or after) a 2^32 ms wrap is not placed 2^32 ms away.
  int64_t ExtendTimestamp(uint32_t timestamp);

 private:
  // Adds a sample, drops those out of the window and returns the trimmed mean
  // of the rest. Called with the lock held.
  int64_t AddSampleAndAverage(int64_t sample);

  Clock* const clock_;
  RecursiveLock lock_;

  bool has_sync_ = false;
  int64_t sync_remote_ms_ = 0;  // t1
  bool has_sync_local_ = false;
  int64_t sync_local_ms_ = 0;  // t2
  bool has_req_ = false;
  int64_t req_local_ms_ = 0;  // t3
  bool has_res_ = false;
  int64_t res_remote_ms_ = 0;  // t4

  bool has_offset_ = false;
  int64_t offset_ms_ = 0;
  // Monotonic milliseconds when taken -> offset sample in milliseconds.
  std::map<int64_t, std::atomic<int64_t>> offsets_;
};

}  // namespace rtc

#endif  // RTC_BASE_PTP_TIMER_H_
