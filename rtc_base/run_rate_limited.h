// Runs a callback at most once per interval for each source position, for
// periodic log lines that would otherwise repeat with every packet.
//
//   rtc::RateLimitedRuns runs;   // owned by the object that logs
//   rtc::RunRateLimited(&runs, 10000, [&] { RTC_LOG(LS_INFO) << "rate " << bps; },
//                       __FILE__, __LINE__, clock->NowMs());
//
// Not synchronised: the owner of the map calls it from one thread at a time.
#ifndef RTC_BASE_RUN_RATE_LIMITED_H_
#define RTC_BASE_RUN_RATE_LIMITED_H_

#include <stdint.h>

#include <map>
#include <utility>

namespace rtc {

// (source file, line) -> the time the callback last ran there, ms.
using RateLimitedRuns = std::map<std::pair<const char*, int>, int64_t>;

// Runs `callback` when this (file, line) never ran or last ran at least
// `interval_ms` before `now_ms`; returns whether it ran.
template <typename Callback>
bool RunRateLimited(RateLimitedRuns* runs, int64_t interval_ms, Callback&& callback,
                    const char* file, int line, int64_t now_ms) {
  auto it = runs->find({file, line});
  if (it != runs->end() && now_ms - it->second < interval_ms) return false;
  (*runs)[{file, line}] = now_ms;
  callback();
  return true;
}

}  // namespace rtc

#endif  // RTC_BASE_RUN_RATE_LIMITED_H_
