// vrtc::ReceiveTimeCalculator repairs socket receive times that jump: a wall
// clock stepped backwards or forwards, or a socket stamp taken long before
// the packet was read (a stall). It maps each packet onto the monotonic
// clock ("safe" time), keeping the spacing the socket saw while the clocks
// agree and bounding each repaired step to `max_packet_time_repair`.
//
//   vrtc::ReceiveTimeCalculator calculator{vrtc::ReceiveTimeCalculatorConfig()};
//   int64_t receive_us = calculator.ReconcileReceiveTimes(
//       packet_time_us, rtc::TimeUTCMicros(), clock->TimeInMicroseconds());
//
// The call creates one only when the trial "VRTC-Bwe-ReceiveTimeFix" is on.
#ifndef CALL_RECEIVE_TIME_CALCULATOR_H_
#define CALL_RECEIVE_TIME_CALCULATOR_H_

#include <stdint.h>

#include <string>

namespace vrtc {

struct ReceiveTimeCalculatorConfig {
  int64_t max_packet_time_repair_us = 2000 * 1000;  // "maxrep"
  int64_t stall_threshold_us = 5 * 1000;            // "stall"
  int64_t tolerance_us = 1 * 1000;                  // "tol"
  int64_t max_stall_us = 5 * 1000 * 1000;           // "maxstall"

  // The parameters of a trial text such as "Enabled,maxrep:1500ms,stall:10ms"
  // ("ms", "us" or "s"; bare numbers are ms); unknown keys and values that do
  // not read keep the defaults.
  static ReceiveTimeCalculatorConfig FromTrialText(const std::string& text);
};

class ReceiveTimeCalculator {
 public:
  explicit ReceiveTimeCalculator(const ReceiveTimeCalculatorConfig& config);

  // All in µs: the socket's packet time, the wall clock and the monotonic
  // clock when the packet was read. Returns the repaired receive time.
  int64_t ReconcileReceiveTimes(int64_t packet_time_us, int64_t system_time_us,
                                int64_t safe_time_us);

 private:
  const ReceiveTimeCalculatorConfig config_;
  int64_t last_corrected_time_us_ = -1;
  int64_t last_packet_time_us_ = -1;
  int64_t last_system_time_us_ = -1;
  int64_t last_safe_time_us_ = -1;
  int64_t total_system_time_passed_us_ = 0;
  int64_t static_clock_offset_us_ = 0;
  bool small_reset_during_stall_ = false;
};

}  // namespace vrtc

#endif  // CALL_RECEIVE_TIME_CALCULATOR_H_
