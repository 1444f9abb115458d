/*
 * Parses trial parameters into a ReceiveTimeCalculatorConfig and, for each packet, turns three
 * clock readings into one receive time. ReconcileReceiveTimes starts from the monotonic time minus
 * the socket stamp's lag behind the wall clock, then adds a learned offset between the socket and
 * wall clocks. It compares each reading's change since the previous call, and when those changes
 * show a clock step or a reset during a stall, it instead advances the previous result by the
 * packet-time change. That advance is held between zero and max_packet_time_repair_us. All state
 * lives in the calculator's fields, so each result depends on the call before it.
 */
#include "call/receive_time_calculator.h"

#include <stdlib.h>

#include <algorithm>

namespace vrtc {
namespace {

// "1500ms", "1500us", "2s" or "1500" (ms) in µs; false when it does not read.
bool ParseDurationUs(const std::string& text, int64_t* value_us) {
  if (text.empty()) return false;
  char* end = nullptr;
  // Base 10 with an optional sign; whatever follows the digits is the unit, so "1500ms" gives 1500
  // and "ms".
  const long long number = strtoll(text.c_str(), &end, 10);
  // No digits were read, as in "fast", so the field keeps its default.
  if (end == text.c_str()) return false;
  const std::string unit(end);
  int64_t scale = 0;
  // A bare number counts as milliseconds: "10" gives 10 * 1000 = 10000 µs.
  if (unit.empty() || unit == "ms") {
    scale = 1000;
  } else if (unit == "us") {
    scale = 1;
  } else if (unit == "s") {
    scale = 1000 * 1000;
  } else {
    return false;
  }
  // Durations beyond a day are not meant; refusing them keeps the product
  // in range.
  if (number < 0 || number > 86400LL * 1000 * 1000) return false;
  *value_us = static_cast<int64_t>(number) * scale;
  // *value_us is written only on this path, so every refusal leaves the caller's value untouched.
  return true;
}

}  // namespace

// Splits on commas, then at the first colon of each item. Items without a colon (such as
// "Enabled") and unknown keys are skipped. The loop runs until start passes size, so a trailing
// empty item is also seen. A key given twice keeps the last value that reads.
ReceiveTimeCalculatorConfig ReceiveTimeCalculatorConfig::FromTrialText(const std::string& text) {
  ReceiveTimeCalculatorConfig config;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(start, end - start);
    const size_t colon = item.find(':');
    if (colon != std::string::npos) {
      const std::string key = item.substr(0, colon);
      const std::string value = item.substr(colon + 1);
      int64_t* field = nullptr;
      if (key == "maxrep") field = &config.max_packet_time_repair_us;
      if (key == "stall") field = &config.stall_threshold_us;
      if (key == "tol") field = &config.tolerance_us;
      if (key == "maxstall") field = &config.max_stall_us;
      // The result is not checked because ParseDurationUs writes only on success.
      if (field != nullptr) ParseDurationUs(value, field);
    }
    start = end + 1;
  }
  return config;
}

ReceiveTimeCalculator::ReceiveTimeCalculator(const ReceiveTimeCalculatorConfig& config)
    : config_(config) {}

int64_t ReceiveTimeCalculator::ReconcileReceiveTimes(int64_t packet_time_us,
                                                     int64_t system_time_us,
                                                     int64_t safe_time_us) {
  // Positive when the socket stamped the packet before the wall-clock reading, and negative when
  // it stamps ahead.
  int64_t stall_time_us = system_time_us - packet_time_us;
  // The lag is capped at max_stall_us only while less than stall_threshold_us of wall time has
  // accumulated; with defaults, a lag of 7000000 becomes 5000000.
  if (total_system_time_passed_us_ < config_.stall_threshold_us) {
    stall_time_us = std::min(stall_time_us, config_.max_stall_us);
  }
  int64_t corrected_time_us = safe_time_us - stall_time_us;

  if (last_packet_time_us_ == -1 && stall_time_us < 0) {
    // The socket stamps ahead of the wall clock from the start: a fixed
    // offset between the two clocks, not a stall.
    static_clock_offset_us_ = stall_time_us;
    corrected_time_us = safe_time_us;
  } else if (last_packet_time_us_ > 0) {
    const int64_t packet_time_delta_us = packet_time_us - last_packet_time_us_;
    const int64_t system_time_delta_us = system_time_us - last_system_time_us_;
    const int64_t safe_time_delta_us = safe_time_us - last_safe_time_us_;

    // A wall clock stepped back counts as the stall threshold having passed.
    total_system_time_passed_us_ +=
        system_time_delta_us < 0 ? config_.stall_threshold_us : system_time_delta_us;
    // While still early, a packet time that goes backwards is folded into the offset, so the same
    // step is cancelled in this and every later result.
    if (packet_time_delta_us < 0 && total_system_time_passed_us_ < config_.stall_threshold_us) {
      static_clock_offset_us_ -= packet_time_delta_us;
    }
    corrected_time_us += static_clock_offset_us_;

    // Forward means the result falls more than the tolerance behind the previous one. Obvious
    // backward means the socket stamp is ahead of the wall clock. Small backward means the
    // monotonic clock advanced more than the wall clock plus the tolerance.
    const bool forward_clock_reset =
        corrected_time_us + config_.tolerance_us < last_corrected_time_us_;
    const bool obvious_backward_clock_reset = system_time_us < packet_time_us;
    const bool small_backward_clock_reset =
        !obvious_backward_clock_reset &&
        safe_time_delta_us > system_time_delta_us + config_.tolerance_us;
    const bool stall_start =
        packet_time_delta_us >= 0 &&
        system_time_delta_us > packet_time_delta_us + config_.tolerance_us;
    const bool stall_is_over = safe_time_delta_us > config_.stall_threshold_us;
    const bool packet_time_caught_up = packet_time_delta_us < 0 && system_time_delta_us >= 0;
    // The flag persists across calls: it is set when a stall starts together with a small backward
    // reset. It is cleared once more than stall_threshold_us of monotonic time passes between
    // packets, or once the packet time goes back while the wall clock does not.
    if (stall_start && small_backward_clock_reset) {
      small_reset_during_stall_ = true;
    } else if (stall_is_over || packet_time_caught_up) {
      small_reset_during_stall_ = false;
    }

    // With defaults and a previous result of 500000: a packet delta of 30000 gives 530000, -20000
    // gives 500000, and 3000000 gives 2500000.
    if (forward_clock_reset || obvious_backward_clock_reset || small_reset_during_stall_) {
      corrected_time_us =
          last_corrected_time_us_ +
          std::min(std::max<int64_t>(packet_time_delta_us, 0), config_.max_packet_time_repair_us);
    }
  }

  // Stored on every call, including the first, so the next call's deltas are measured from this
  // one.
  last_corrected_time_us_ = corrected_time_us;
  last_packet_time_us_ = packet_time_us;
  last_system_time_us_ = system_time_us;
  last_safe_time_us_ = safe_time_us;
  return corrected_time_us;
}

}  // namespace vrtc
