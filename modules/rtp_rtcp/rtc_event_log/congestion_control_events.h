// Event-log records of the congestion controller and its estimators: ALR
// changes, route changes, delay-based and loss-based estimate updates, probe
// clusters and their results.
//
//   if (event_log_) {
//     event_log_->Log(std::make_unique<vrtc::RtcEventBweUpdateDelayBased>(
//         bitrate_bps, vrtc::BandwidthUsage::kBwOverusing));
//   }
#ifndef MODULES_RTP_RTCP_RTC_EVENT_LOG_CONGESTION_CONTROL_EVENTS_H_
#define MODULES_RTP_RTCP_RTC_EVENT_LOG_CONGESTION_CONTROL_EVENTS_H_

#include <stdint.h>

#include "api/rtc_event_log/rtc_event.h"
// The delay-based detector's verdict, vrtc::BandwidthUsage, is defined once
// with the rate control that consumes it.
#include "modules/remote_bitrate_estimator/include/bwe_defines.h"

namespace vrtc {


// Why a probe cluster's result was rejected, reported by RtcEventProbeResultFailure together with
// the cluster id. Each enumerator has an explicit value, so a new reason needs a new number if
// these two are to stay unchanged.
enum class ProbeFailureReason : int32_t {
  kInvalidSendReceiveInterval = 0,
  kInvalidSendReceiveRatio = 1,
};

// Records a change of ALR state as one flag; in_alr tells the state now in force. Like every event
// in this file it reports IsConfigEvent() false, so it is an ordinary event rather than a
// configuration record.
class RtcEventAlrState final : public RtcEvent {
 public:
  explicit RtcEventAlrState(bool in_alr) : in_alr_(in_alr) {}
  Type GetType() const override { return Type::AlrStateEvent; }
  bool IsConfigEvent() const override { return false; }
  bool in_alr() const { return in_alr_; }

 private:
  // All fields of these events are const and set only by the constructor, so a logged event cannot
  // change after it is handed to the log.
  const bool in_alr_;
};

// Logs a transport route change: whether the route is connected and the per-packet overhead it
// brings.
class RtcEventRouteChange final : public RtcEvent {
 public:
  // `overhead`: bytes per packet on the new route.
  RtcEventRouteChange(bool connected, uint32_t overhead)
      : connected_(connected), overhead_(overhead) {}
  Type GetType() const override { return Type::RouteChangeEvent; }
  bool IsConfigEvent() const override { return false; }
  bool connected() const { return connected_; }
  uint32_t overhead() const { return overhead_; }

 private:
  const bool connected_;
  const uint32_t overhead_;
};

// Pairs a delay-based estimate with the detector's verdict at that moment, so a log reader can see
// which state produced each rate.
class RtcEventBweUpdateDelayBased final : public RtcEvent {
 public:
  RtcEventBweUpdateDelayBased(int32_t bitrate_bps, BandwidthUsage detector_state)
      : bitrate_bps_(bitrate_bps), detector_state_(detector_state) {}
  Type GetType() const override { return Type::BweUpdateDelayBased; }
  bool IsConfigEvent() const override { return false; }
  int32_t bitrate_bps() const { return bitrate_bps_; }
  BandwidthUsage detector_state() const { return detector_state_; }

 private:
  const int32_t bitrate_bps_;
  const BandwidthUsage detector_state_;
};

// fraction_loss is one byte, so its range is 0..255; total_packets gives the sample size behind
// that fraction.
class RtcEventBweUpdateLossBased final : public RtcEvent {
 public:
  // `fraction_loss`: loss x 256; `total_packets`: packets expected since the
  // last loss update.
  RtcEventBweUpdateLossBased(int32_t bitrate_bps, uint8_t fraction_loss, int32_t total_packets)
      : bitrate_bps_(bitrate_bps), fraction_loss_(fraction_loss), total_packets_(total_packets) {}
  Type GetType() const override { return Type::BweUpdateLossBased; }
  bool IsConfigEvent() const override { return false; }
  int32_t bitrate_bps() const { return bitrate_bps_; }
  uint8_t fraction_loss() const { return fraction_loss_; }
  int32_t total_packets() const { return total_packets_; }

 private:
  const int32_t bitrate_bps_;
  const uint8_t fraction_loss_;
  const int32_t total_packets_;
};

// Logs a new probe cluster and the minimum probes and bytes it is to send. Its id is the key that
// a later RtcEventProbeResultSuccess or RtcEventProbeResultFailure carries for the same cluster.
class RtcEventProbeClusterCreated final : public RtcEvent {
 public:
  RtcEventProbeClusterCreated(int32_t id, int32_t bitrate_bps, uint32_t min_probes,
                              uint32_t min_bytes)
      : id_(id), bitrate_bps_(bitrate_bps), min_probes_(min_probes), min_bytes_(min_bytes) {}
  Type GetType() const override { return Type::ProbeClusterCreated; }
  bool IsConfigEvent() const override { return false; }
  int32_t id() const { return id_; }
  int32_t bitrate_bps() const { return bitrate_bps_; }
  uint32_t min_probes() const { return min_probes_; }
  uint32_t min_bytes() const { return min_bytes_; }

 private:
  const int32_t id_;
  const int32_t bitrate_bps_;
  const uint32_t min_probes_;
  const uint32_t min_bytes_;
};

// Ends a probe cluster without a rate, giving the reason why.
class RtcEventProbeResultFailure final : public RtcEvent {
 public:
  RtcEventProbeResultFailure(int32_t id, ProbeFailureReason failure_reason)
      : id_(id), failure_reason_(failure_reason) {}
  Type GetType() const override { return Type::ProbeResultFailure; }
  bool IsConfigEvent() const override { return false; }
  int32_t id() const { return id_; }
  ProbeFailureReason failure_reason() const { return failure_reason_; }

 private:
  const int32_t id_;
  const ProbeFailureReason failure_reason_;
};

// Ends a probe cluster with the rate it measured.
class RtcEventProbeResultSuccess final : public RtcEvent {
 public:
  RtcEventProbeResultSuccess(int32_t id, int32_t bitrate_bps)
      : id_(id), bitrate_bps_(bitrate_bps) {}
  Type GetType() const override { return Type::ProbeResultSuccess; }
  bool IsConfigEvent() const override { return false; }
  int32_t id() const { return id_; }
  int32_t bitrate_bps() const { return bitrate_bps_; }

 private:
  const int32_t id_;
  const int32_t bitrate_bps_;
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_RTC_EVENT_LOG_CONGESTION_CONTROL_EVENTS_H_
