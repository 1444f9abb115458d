// vrtc::RemoteEstimatorProxy: records the arrival time of every received
// packet that carries a transport-wide sequence number and sends
// transport-wide feedback to the media sender, periodically (every 50 to
// 250 ms, by the sender's target rate) and at once when a packet asks for
// it. The sender's congestion controller builds its estimate from that
// feedback; this side estimates nothing.
//
// Thread-safe: packets arrive on the delivery thread, Process runs on the
// module process thread.
//
//   vrtc::RemoteEstimatorProxy proxy(clock, &packet_router, &field_trials);
//   proxy.IncomingPacket(arrival_ms, payload_size, header);
//   proxy.OnBitrateChanged(target_bps);          // sets the feedback interval
//   process_thread->RegisterModule(&proxy, RTC_FROM_HERE);
#ifndef MODULES_REMOTE_BITRATE_ESTIMATOR_REMOTE_ESTIMATOR_PROXY_H_
#define MODULES_REMOTE_BITRATE_ESTIMATOR_REMOTE_ESTIMATOR_PROXY_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <vector>

#include "absl/types/optional.h"
#include "api/transport/vrtc_key_value_config.h"
#include "call/remote_estimate_observers.h"
#include "modules/remote_bitrate_estimator/include/remote_bitrate_estimator.h"
#include "rtc_base/experiments/field_trial_parser.h"
#include "rtc_base/experiments/field_trial_units.h"
#include "rtc_base/synchronization/recursive_lock.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {
namespace rtcp {
class TransportFeedback;
}  // namespace rtcp

class RemoteEstimatorProxy : public RemoteBitrateEstimator {
 public:
  // Numbers further back than this behind the newest are forgotten.
  static constexpr int64_t kMaxNumberOfPackets = 1 << 15;
  // One feedback packet stays below this many bytes, so that the RTCP
  // sender (which drops packets over 1500 bytes) always takes it; the rest
  // of a window goes in further packets.
  static constexpr size_t kMaxFeedbackPacketBytes = 1200;
  static constexpr int64_t kNoPeriodicFeedbackProcessMs = 86400000;

  // `feedback_sender` may be null (feedback is built and dropped);
  // `field_trials` is read during construction only.
  RemoteEstimatorProxy(Clock* clock, TransportFeedbackSenderInterface* feedback_sender,
                       const VrtcKeyValueConfig* field_trials);
  ~RemoteEstimatorProxy() override;
  RemoteEstimatorProxy(const RemoteEstimatorProxy&) = delete;
  RemoteEstimatorProxy& operator=(const RemoteEstimatorProxy&) = delete;

  void OnRttUpdate(int64_t /*avg_rtt_ms*/, int64_t /*max_rtt_ms*/) override {}
  void IncomingPacket(int64_t arrival_time_ms, size_t payload_size,
                      const ParsedRtpHeader& header) override;
  void RemoveStream(uint32_t /*ssrc*/) override {}
  bool LatestEstimate(std::vector<uint32_t>* ssrcs, uint32_t* bitrate_bps) const override;
  void SetMinBitrate(int /*min_bitrate_bps*/) override {}
  int64_t TimeUntilNextProcess() override;
  void Process() override;

  // The sender's target rate: feedback takes about 5 % of it.
  void OnBitrateChanged(int bitrate_bps);
  void SetSendPeriodicFeedback(bool send_periodic_feedback);

  // The current periodic interval.
  int64_t send_interval_ms() const;

 private:
  struct TransportWideFeedbackConfig {
    FieldTrialParameter<TimeDelta> back_window{"wind", TimeDelta::Millis(500)};
    FieldTrialParameter<TimeDelta> min_interval{"min", TimeDelta::Millis(50)};
    FieldTrialParameter<TimeDelta> max_interval{"max", TimeDelta::Millis(250)};
    FieldTrialParameter<TimeDelta> default_interval{"def", TimeDelta::Millis(100)};
    FieldTrialParameter<double> bandwidth_fraction{"frac", 0.05};
    explicit TransportWideFeedbackConfig(const VrtcKeyValueConfig* key_value_config);
  };

  // 16-bit numbers to a signed 64-bit count that may go below zero.
  class SignedUnwrapper {
   public:
    int64_t Unwrap(uint16_t value);

   private:
    absl::optional<uint16_t> last_value_;
    int64_t last_unwrapped_ = 0;
  };

  using ArrivalMap = std::map<int64_t, int64_t>;

  void SendFeedbackOnRequest(int64_t sequence_number, int sequence_count, bool include_timestamps);
  // Fills `feedback_packet` from [begin, end) and returns the number after
  // the last entry it took (the base when it took none).
  static int64_t BuildFeedbackPacket(uint8_t feedback_packet_count, uint32_t media_ssrc,
                                     int64_t base_sequence_number, ArrivalMap::const_iterator begin,
                                     ArrivalMap::const_iterator end,
                                     rtcp::TransportFeedback* feedback_packet);
  void SendFeedback(std::unique_ptr<rtcp::TransportFeedback> feedback_packet);

  Clock* const clock_;
  TransportFeedbackSenderInterface* const feedback_sender_;
  const TransportWideFeedbackConfig send_config_;
  int64_t last_process_time_ms_ = -1;
  mutable rtc::RecursiveLock lock_;
  uint32_t media_ssrc_ = 0;
  uint8_t feedback_packet_count_ = 0;
  SignedUnwrapper unwrapper_;
  absl::optional<int64_t> periodic_window_start_seq_;
  ArrivalMap packet_arrival_times_;
  int64_t send_interval_ms_;
  bool send_periodic_feedback_ = true;
};

}  // namespace vrtc

#endif  // MODULES_REMOTE_BITRATE_ESTIMATOR_REMOTE_ESTIMATOR_PROXY_H_
