// The iSAC bandwidth estimator: quantises what this side knows about the link
// into the bandwidth index and delay flag every payload carries to the far
// end, keeps what the far end reported about this side's uplink, and splits a
// super-wideband bottleneck between the lower and the upper band.
//
//   vrtc::IsacBandwidthEstimator estimator;
//   estimator.Init(/*encoder_rate_khz=*/16, /*decoder_rate_khz=*/16);
//   int16_t index, jitter_flag;
//   estimator.SendIndex(16, &index, &jitter_flag);  // once per encoded frame
//   int32_t uplink = estimator.UplinkBandwidth();
//
// No arrival times are fed in: the receive-side quantities keep their initial
// values apart from the smoothing steps of SendIndex and ApplyDelayFlag.
#ifndef MODULES_AUDIO_CODING_CODECS_ISAC_RATE_CONTROL_BANDWIDTH_ESTIMATOR_H_
#define MODULES_AUDIO_CODING_CODECS_ISAC_RATE_CONTROL_BANDWIDTH_ESTIMATOR_H_

#include <cstdint>

namespace vrtc {

// Error of ApplyDelayFlag for a flag outside 0..23.
constexpr int kIsacErrorDelayFlag = 6240;

struct IsacBandwidthEstimator {
  // Sets the receive-side fields for `decoder_rate_khz` (16 or 32) and the
  // uplink fields for `encoder_rate_khz` (16 or 32).
  void Init(int encoder_rate_khz, int decoder_rate_khz);

  // The bandwidth index and jitter (delay) flag to send with the next frame.
  // For decoder rate 16 the index already carries the flag (index + 12 *
  // flag); for 32 the flag travels separately in the upper band.
  void SendIndex(int decoder_rate_khz, int16_t* bandwidth_index, int16_t* jitter_flag);

  // The uplink bottleneck the far end reported, bit/s, within 10000..56000.
  int32_t UplinkBandwidth() const;
  // The uplink maximum delay the far end reported, ms, within 5..25.
  int32_t UplinkMaxDelay() const;

  // Folds a delay flag received in an upper-band layer into the uplink
  // maximum delay. Returns 0, or -kIsacErrorDelayFlag for a flag outside
  // 0..23 (nothing changes then).
  int ApplyDelayFlag(int flag);

  int32_t last_frame_ms = 0;

  // Receive-side timing records (kept at their initial values here: no
  // arrival times reach the estimator).
  uint32_t prev_rtp_number = 0;
  uint32_t prev_arrival_ms = 0;
  uint32_t prev_send_ms = 0;
  float rtp_rate = 1.0f;
  uint32_t last_update_ms = 10;
  uint32_t last_reduction_ms = 10;
  int32_t update_counter = -9;

  int32_t down_estimate_bps = 0;
  float down_estimate_inverse = 0.0f;
  float down_average_with_headers = 0.0f;
  float down_average_quantised = 0.0f;
  float down_jitter = 10.0f;
  float down_short_term_jitter = 0.0f;
  float down_short_term_abs_jitter = 5.0f;
  float down_max_delay_ms = 10.0f;
  float down_delay_average_quantised = 10.0f;
  float down_header_rate_bps = 0.0f;

  float up_bandwidth_bps = 0.0f;
  float up_max_delay_ms = 10.0f;

  // High-speed-network detection, late packets and wait periods.
  int32_t high_speed_send_count = 0;
  int32_t high_speed_receive_count = 0;
  int32_t late_packet_count = 0;
  int32_t wait_period_count = 0;
  int32_t in_wait_period = 0;

  // External override: when `external_in_use` is set, the stored values
  // replace the computed ones. Never set by this system.
  int external_in_use = 0;
  int16_t external_bandwidth_index = 0;
  int16_t external_jitter_flag = 0;
  int32_t external_uplink_bandwidth_bps = 0;
  int32_t external_uplink_max_delay_ms = 0;
};

// Splits a super-wideband bottleneck (bit/s) between the bands. Returns 0
// with the lower- and upper-band rates and the coded audio bandwidth (8, 12
// or 16 kHz), or -1 for a bottleneck above 56000 (nothing is written then).
int IsacRateAllocation(int32_t bottleneck, double* lower_rate, double* upper_rate, int* bandwidth_khz);

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_CODECS_ISAC_RATE_CONTROL_BANDWIDTH_ESTIMATOR_H_
