// Counts occurrences of an event that a peer can repeat at packet rate and
// picks the ones worth a log line: the 1st, the (n+1)th, the (2n+1)th, ...
// so a flood of bad packets costs one line in n, with the running count in
// the line saying how many there were.
//
//   rtc::OneInNCounter unknown_payload_types(100);   // member of the receiver
//   if (unknown_payload_types.Count()) {
//     RTC_LOG(LS_WARNING) << "unknown payload type " << pt
//                         << " cnt:" << unknown_payload_types.count();
//   }
//
// Safe to count from several threads at once (receive paths that run under
// a shared lock).
#ifndef RTC_BASE_ONE_IN_N_COUNTER_H_
#define RTC_BASE_ONE_IN_N_COUNTER_H_

#include <stdint.h>

#include <atomic>

namespace rtc {

class OneInNCounter {
 public:
  // `n` of 0 is taken as 1 (every occurrence is logged).
  explicit OneInNCounter(uint64_t n) : n_(n == 0 ? 1 : n) {}
  OneInNCounter(const OneInNCounter&) = delete;
  OneInNCounter& operator=(const OneInNCounter&) = delete;

  // Counts one occurrence; true for the first of every `n`.
  bool Count() { return count_.fetch_add(1, std::memory_order_relaxed) % n_ == 0; }
  // Occurrences so far.
  uint64_t count() const { return count_.load(std::memory_order_relaxed); }
  void Reset() { count_.store(0, std::memory_order_relaxed); }

 private:
  const uint64_t n_;
  std::atomic<uint64_t> count_{0};
};

}  // namespace rtc

#endif  // RTC_BASE_ONE_IN_N_COUNTER_H_
