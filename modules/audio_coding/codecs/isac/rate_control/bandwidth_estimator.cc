/*
 * Turns this side's receive-link state into the bandwidth index and delay flag sent with each
 * frame, reports the uplink bottleneck and delay the far end announced, and splits a
 * super-wideband bottleneck between the lower and the upper band. Init must run first. SendIndex
 * advances two smoothed quantised averages on every call, so each choice depends on earlier calls.
 * ApplyDelayFlag moves the delay that UplinkMaxDelay reads. While external_in_use is nonzero, all
 * three report the external_* fields instead. IsacRateAllocation keeps no state.
 */
#include "modules/audio_coding/codecs/isac/rate_control/bandwidth_estimator.h"

#include <cmath>
#include <cstddef>

namespace vrtc {
namespace {

constexpr float kBweMinBandwidthBps = 10000.0f;
constexpr float kBweMaxBandwidthBps = 56000.0f;
constexpr int32_t kBweMinDelayMs = 5;
constexpr int32_t kBweMaxDelayMs = 25;
// Start values of the estimates: 20000 for a 16 kHz side, 56000 for any other rate.
constexpr int32_t kBweInitialBandwidthWideband = 20000;
constexpr int32_t kBweInitialBandwidthSuperWideband = 56000;
// RTP, UDP and IP headers of 35 bytes per packet, at 60 and 30 ms packets.
constexpr float kBweHeaderRateWideband = 35.0f * 8.0f * 1000.0f / 60.0f;
constexpr float kBweHeaderRateSuperWideband = 35.0f * 8.0f * 1000.0f / 30.0f;
// Smoothed quantised delay moves by a tenth of 5 or 25 ms per frame.
constexpr float kBweDelayStepLow = 0.5f;
constexpr float kBweDelayStepHigh = 2.5f;

// Quantisation of the bottleneck sent to the far end. Wideband: a geometric
// series from 10000 to 32000 bit/s.
constexpr float kBweRatesWideband[12] = {10000.0f, 11115.3f, 12355.1f, 13733.1f,
                                         15264.8f, 16967.3f, 18859.8f, 20963.3f,
                                         23301.4f, 25900.3f, 28789.0f, 32000.0f};
// Super-wideband: the first eight wideband entries, then linear steps of
// 2189.8 bit/s from 20963.3 up to 56000.
constexpr float kBweRatesSuperWideband[24] = {
    10000.0f, 11115.3f, 12355.1f, 13733.1f, 15264.8f, 16967.3f, 18859.8f, 20963.3f,
    23153.1f, 25342.9f, 27532.7f, 29722.5f, 31912.3f, 34102.1f, 36291.9f, 38481.7f,
    40671.4f, 42861.2f, 45051.0f, 47240.8f, 49430.6f, 51620.4f, 53810.2f, 56000.0f};

// Rate split of a super-wideband bottleneck, bit/s: 7 points from 38000 to
// 50000 for 12 kHz bandwidth and 6 from 50000 to 56000 for 16 kHz.
constexpr int16_t kBweLowerRate12[7] = {29000, 30000, 30000, 31000, 31000, 32000, 32000};
constexpr int16_t kBweUpperRate12[7] = {25000, 25000, 27000, 27000, 29000, 29000, 32000};
constexpr int16_t kBweLowerRate16[6] = {31000, 31000, 32000, 32000, 32000, 32000};
constexpr int16_t kBweUpperRate16[6] = {28000, 29000, 29000, 30000, 31000, 32000};
// Points per bit/s of the two tables; kept with exactly these digits because
// the truncation at the top of the range depends on them (56000 gives an
// upper-band rate of 31999).
constexpr double kBweStepsPerBps12 = 0.00085714286;
// The 12 kHz rate of 6/7000 points per bit/s reaches the last point at 45000. The 16 kHz rate of
// 1/1200 puts 53000 at 2.49999999.
constexpr double kBweStepsPerBps16 = 0.00083333333;

}  // namespace

// A decoder rate of 16 selects 60 ms frames and the wideband start values; any other rate selects
// the super-wideband ones. The encoder rate picks the uplink start value the same way.
void IsacBandwidthEstimator::Init(int encoder_rate_khz, int decoder_rate_khz) {
  const bool decoder_wideband = decoder_rate_khz == 16;
  last_frame_ms = decoder_wideband ? 60 : 30;
  prev_rtp_number = 0;
  prev_arrival_ms = 0;
  prev_send_ms = 0;
  rtp_rate = 1.0f;
  last_update_ms = 10;
  last_reduction_ms = 10;
  update_counter = -9;

  down_estimate_bps =
      decoder_wideband ? kBweInitialBandwidthWideband : kBweInitialBandwidthSuperWideband;
  down_header_rate_bps = decoder_wideband ? kBweHeaderRateWideband : kBweHeaderRateSuperWideband;
  down_average_with_headers = static_cast<float>(down_estimate_bps) + down_header_rate_bps;
  down_estimate_inverse = 1.0f / down_average_with_headers;
  down_average_quantised = static_cast<float>(down_estimate_bps);
  down_jitter = 10.0f;
  down_short_term_jitter = 0.0f;
  down_short_term_abs_jitter = 5.0f;
  down_max_delay_ms = 10.0f;
  down_delay_average_quantised = 10.0f;

  up_bandwidth_bps = static_cast<float>(encoder_rate_khz == 16 ? kBweInitialBandwidthWideband
                                                               : kBweInitialBandwidthSuperWideband);
  up_max_delay_ms = 10.0f;

  high_speed_send_count = 0;
  high_speed_receive_count = 0;
  late_packet_count = 0;
  wait_period_count = 0;
  in_wait_period = 0;
  external_in_use = 0;
}

// Each call returns the values and also moves down_delay_average_quantised, down_average_quantised
// and down_average_with_headers. Repeated calls on unchanged inputs can therefore return different
// flags.
void IsacBandwidthEstimator::SendIndex(int decoder_rate_khz,
                                       int16_t* bandwidth_index,
                                       int16_t* jitter_flag) {
  if (external_in_use) {
    *bandwidth_index = external_bandwidth_index;
    *jitter_flag = external_jitter_flag;
    return;
  }

  // Delay flag: whichever of the two quantised delays keeps the smoothed
  // value nearer the current maximum delay.
  int32_t max_delay = static_cast<int32_t>(down_max_delay_ms);
  if (max_delay < kBweMinDelayMs)
    max_delay = kBweMinDelayMs;
  if (max_delay > kBweMaxDelayMs)
    max_delay = kBweMaxDelayMs;
  const float delay_decayed = 0.9f * down_delay_average_quantised;
  const float delay = static_cast<float>(max_delay);
  // This test reduces to delay < 0.9 * average + 1.5, the midpoint of the two candidate new
  // averages. Fresh state: 10 < 9 + 1.5, so the flag is 0 and the average becomes 9.5. A delay of
  // 25 gives flag 1 and an average of 11.5.
  if ((delay_decayed + kBweDelayStepHigh - delay) > (delay - delay_decayed - kBweDelayStepLow)) {
    *jitter_flag = 0;
    down_delay_average_quantised = delay_decayed + kBweDelayStepLow;
  } else {
    *jitter_flag = 1;
    down_delay_average_quantised = delay_decayed + kBweDelayStepHigh;
  }

  // Rate, reduced by the short-term jitter.
  const float jitter_sign = down_short_term_jitter / down_short_term_abs_jitter;
  float rate = static_cast<float>(down_estimate_bps) *
               (1.0f - jitter_sign * (0.15f + 0.15f * jitter_sign * jitter_sign));
  if (rate < kBweMinBandwidthBps)
    rate = kBweMinBandwidthBps;
  if (rate > kBweMaxBandwidthBps)
    rate = kBweMaxBandwidthBps;

  const float* table = decoder_rate_khz == 16 ? kBweRatesWideband : kBweRatesSuperWideband;
  const int top = decoder_rate_khz == 16 ? 11 : 23;
  int lo = 0;
  int hi = top;
  // Bisection ends with hi = lo + 1. table[lo] lies below the rate unless lo is 0, and table[hi]
  // lies at or above it unless hi is top. For 20000 on the wideband table it stops at 6 and 7.
  while (hi > lo + 1) {
    const int mid = (lo + hi) / 2;
    if (table[mid] < rate)
      lo = mid;
    else
      hi = mid;
  }
  // Of the two neighbours, take the one that brings the smoothed quantised
  // rate closest to the current rate.
  const float remainder = 0.9f * down_average_quantised - rate;
  const int index =
      std::fabs(0.1f * table[lo] + remainder) < std::fabs(0.1f * table[hi] + remainder) ? lo : hi;
  down_average_quantised = 0.9f * down_average_quantised + 0.1f * table[index];

  *bandwidth_index = static_cast<int16_t>(decoder_rate_khz == 16 ? index + 12 * *jitter_flag : index);
  // This average is smoothed with the unquantised rate plus the header rate, not with the table
  // entry.
  down_average_with_headers =
      0.9f * down_average_with_headers + 0.1f * (rate + down_header_rate_bps);
}

int32_t IsacBandwidthEstimator::UplinkBandwidth() const {
  if (external_in_use)
    return external_uplink_bandwidth_bps;
  int32_t bandwidth = static_cast<int32_t>(up_bandwidth_bps);
  if (bandwidth < kBweMinBandwidthBps)
    bandwidth = static_cast<int32_t>(kBweMinBandwidthBps);
  if (bandwidth > kBweMaxBandwidthBps)
    bandwidth = static_cast<int32_t>(kBweMaxBandwidthBps);
  return bandwidth;
}

int32_t IsacBandwidthEstimator::UplinkMaxDelay() const {
  if (external_in_use)
    return external_uplink_max_delay_ms;
  int32_t delay = static_cast<int32_t>(up_max_delay_ms);
  if (delay < kBweMinDelayMs)
    delay = kBweMinDelayMs;
  if (delay > kBweMaxDelayMs)
    delay = kBweMaxDelayMs;
  return delay;
}

// Any nonzero flag in range counts as a high delay. Repeated high flags approach the fixed point
// 25 (0.9 * 25 + 2.5 = 25), repeated zeros approach 5. From 10, a single 0 gives 9.5.
int IsacBandwidthEstimator::ApplyDelayFlag(int flag) {
  if (flag < 0 || flag > 23)
    return -kIsacErrorDelayFlag;
  up_max_delay_ms = 0.9f * up_max_delay_ms + (flag != 0 ? kBweDelayStepHigh : kBweDelayStepLow);
  return 0;
}

// Below 38000 everything goes to the lower band at 8 kHz, capped at 32000. Above that, rates are
// interpolated between table points, with each step truncated to whole bit/s.
int IsacRateAllocation(int32_t bottleneck,
                       double* lower_rate,
                       double* upper_rate,
                       int* bandwidth_khz) {
  double lower;
  double upper;
  int bandwidth;
  if (bottleneck < 38000) {
    lower = static_cast<int16_t>(bottleneck < 32000 ? bottleneck : 32000);
    upper = 0.0;
    bandwidth = 8;
  } else if (bottleneck < 50000) {
    // Example 40000: steps = 1.714, so i = 1. Lower stays 30000 and upper is 25000 + trunc(0.714 *
    // 2000) = 26428.
    const double steps = (bottleneck - 38000) * kBweStepsPerBps12;
    int i = static_cast<int>(steps);
    // From 45000 on, steps is 6 or more and would index past the 7-entry table, so the last point
    // is used as it stands.
    if (i > 6)
      i = 6;
    lower = kBweLowerRate12[i];
    upper = kBweUpperRate12[i];
    if (i < 6) {
      lower += static_cast<int16_t>((steps - i) * (kBweLowerRate12[i + 1] - kBweLowerRate12[i]));
      upper += static_cast<int16_t>((steps - i) * (kBweUpperRate12[i + 1] - kBweUpperRate12[i]));
    }
    bandwidth = 12;
  } else if (bottleneck <= 56000) {
    // Example 53000: steps = 2.49999999, so i = 2 and upper = 29000 + trunc(499.99999) = 29499.
    const double steps = (bottleneck - 50000) * kBweStepsPerBps16;
    int i = static_cast<int>(steps);
    if (i > 5)
      i = 5;
    lower = kBweLowerRate16[i];
    upper = kBweUpperRate16[i];
    if (i < 5) {
      lower += static_cast<int16_t>((steps - i) * (kBweLowerRate16[i + 1] - kBweLowerRate16[i]));
      upper += static_cast<int16_t>((steps - i) * (kBweUpperRate16[i + 1] - kBweUpperRate16[i]));
    }
    bandwidth = 16;
  } else {
    return -1;
  }
  *lower_rate = lower > 32000.0 ? 32000.0 : lower;
  *upper_rate = upper > 32000.0 ? 32000.0 : upper;
  *bandwidth_khz = bandwidth;
  return 0;
}

}  // namespace vrtc
