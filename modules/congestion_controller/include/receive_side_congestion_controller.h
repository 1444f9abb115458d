// vrtc::ReceiveSideCongestionController: what a call does with received
// media packets for congestion control, in one object per call.
//
// Every packet with a transport-wide sequence number is recorded for the
// transport-wide feedback the RemoteEstimatorProxy sends back to the media
// sender. With the "enable_mas" switch the receiver also runs its own
// estimate (absolute-send-time or per-stream timestamps, picked by the
// extensions seen) and the packet router sends it as a receiver estimate.
// The controller also keeps the last send-side bandwidth report the media
// server sent back, for the adaptive subscription of the call.
//
//   vrtc::ReceiveSideCongestionController controller(clock, &packet_router);
//   process_thread->RegisterModule(&controller, RTC_FROM_HERE);
//   process_thread->RegisterModule(controller.GetRemoteBitrateEstimator(true), RTC_FROM_HERE);
//   controller.OnReceivedPacket(arrival_ms, payload_size, header);  // per packet
//   uint32_t server_view_bps = controller.GetSendSideBweEstimate();
#ifndef MODULES_CONGESTION_CONTROLLER_INCLUDE_RECEIVE_SIDE_CONGESTION_CONTROLLER_H_
#define MODULES_CONGESTION_CONTROLLER_INCLUDE_RECEIVE_SIDE_CONGESTION_CONTROLLER_H_

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <memory>
#include <vector>

#include "api/rtp_headers.h"
#include "api/transport/field_trial_based_config.h"
#include "call/remote_estimate_observers.h"
#include "modules/congestion_controller/received_packet_loss_counter.h"
#include "modules/include/module.h"
#include "modules/remote_bitrate_estimator/include/bwe_defines.h"
#include "modules/remote_bitrate_estimator/include/remote_bitrate_estimator.h"
#include "modules/remote_bitrate_estimator/remote_estimator_proxy.h"
#include "modules/rtp_rtcp/include/rtcp_receiver_observers.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/synchronization/recursive_lock.h"
#include "system_wrappers/include/clock.h"

class VexoGlobalConfig;

namespace vrtc {

class PacketRouter;

class ReceiveSideCongestionController : public CallStatsObserver,
                                        public SendSideBweFeedbackObserver,
                                        public Module {
 public:
  // Where the controller's reports go and what it reads; every pointer but
  // the clock may be null (no router: estimates and feedback are dropped;
  // null settings: the process's global configuration, field trials and
  // monotonic clock).
  struct Dependencies {
    Clock* clock = nullptr;
    RemoteBitrateObserver* remb_observer = nullptr;
    TransportFeedbackSenderInterface* feedback_sender = nullptr;
    const VexoGlobalConfig* global_config = nullptr;
    const VrtcKeyValueConfig* field_trials = nullptr;
    const rtc::MonotonicClock* monotonic_clock = nullptr;
  };

  // The call's form: the packet router takes both estimates and feedback.
  ReceiveSideCongestionController(Clock* clock, PacketRouter* packet_router);
  explicit ReceiveSideCongestionController(const Dependencies& dependencies);
  ~ReceiveSideCongestionController() override;
  ReceiveSideCongestionController(const ReceiveSideCongestionController&) = delete;
  ReceiveSideCongestionController& operator=(const ReceiveSideCongestionController&) = delete;

  void OnRttUpdate(int64_t avg_rtt_ms, int64_t max_rtt_ms) override;
  virtual void OnReceivedPacket(int64_t arrival_time_ms, size_t payload_size,
                                const ParsedRtpHeader& header);
  // The proxy when `send_side_bwe`, else the receiver's own estimator.
  virtual RemoteBitrateEstimator* GetRemoteBitrateEstimator(bool send_side_bwe);
  virtual const RemoteBitrateEstimator* GetRemoteBitrateEstimator(bool send_side_bwe) const;
  int64_t TimeUntilNextProcess() override;
  void Process() override;
  // Keeps a report only when its sequence number is newer (the first one is
  // always kept); every report refreshes the age.
  void OnSendSideBweFeedback(uint32_t bitrate_bps, uint16_t rtt_ms, uint8_t fraction_loss,
                             uint16_t sequence_number) override;

  // The sender's target rate and the per-stream feedback switch, for the
  // proxy.
  void OnBitrateChanged(int bitrate_bps);
  void SetSendPeriodicFeedback(bool send_periodic_feedback);

  // The server's last reported bitrate; 0 when its RTT is above
  // "ssbwe_rtt_threshold" or no report came within
  // "ssbwe_effective_threshold" ms. Any thread.
  uint32_t GetSendSideBweEstimate() const;
  // The receiver's own last estimate (0 before one); any thread.
  uint32_t last_estimate_bps() const;
  // Transport-wide loss percentage since the last reset; any thread.
  int GetPacketLossPercent(bool reset) { return packet_loss_counter_.LossPercent(reset); }

 private:
  class WrappingBitrateEstimator : public RemoteBitrateEstimator, public ReceiveSideBweObserver {
   public:
    static constexpr int kTimeOffsetSwitchThreshold = 30;

    WrappingBitrateEstimator(RemoteBitrateObserver* observer, Clock* clock,
                             const VrtcKeyValueConfig* field_trials);
    ~WrappingBitrateEstimator() override;

    void OnRttUpdate(int64_t avg_rtt_ms, int64_t max_rtt_ms) override;
    void IncomingPacket(int64_t arrival_time_ms, size_t payload_size,
                        const ParsedRtpHeader& header) override;
    void RemoveStream(uint32_t ssrc) override;
    bool LatestEstimate(std::vector<uint32_t>* ssrcs, uint32_t* bitrate_bps) const override;
    void SetMinBitrate(int min_bitrate_bps) override;
    void Process() override;
    int64_t TimeUntilNextProcess() override;
    void OnReceiveBitrateChanged(const std::vector<uint32_t>& ssrcs, uint32_t bitrate_bps) override;

    uint32_t last_estimate_bps() const { return last_estimate_bps_.load(); }

   private:
    void PickEstimatorFromHeader(const ParsedRtpHeader& header);
    void PickEstimator();

    RemoteBitrateObserver* const observer_;
    Clock* const clock_;
    const VrtcKeyValueConfig* const field_trials_;
    mutable rtc::RecursiveLock lock_;
    std::unique_ptr<RemoteBitrateEstimator> rbe_;
    bool using_absolute_send_time_ = false;
    int packets_since_absolute_send_time_ = 0;
    int min_bitrate_bps_ = 5000;
    // Read by the call's adaptive subscription without the lock.
    std::atomic<uint32_t> last_estimate_bps_{0};
  };

  const FieldTrialBasedConfig field_trial_config_;
  const VrtcKeyValueConfig* const field_trials_;
  const rtc::MonotonicClock* const monotonic_clock_;
  WrappingBitrateEstimator remote_bitrate_estimator_;
  RemoteEstimatorProxy remote_estimator_proxy_;
  const bool enable_mas_;
  ReceivedPacketLossCounter packet_loss_counter_;
  const uint32_t ssbwe_rtt_threshold_;
  const int64_t ssbwe_effective_threshold_;
  // The last send-side report, written by RTCP receivers and read by the
  // call's adaptive subscription on other threads.
  std::atomic<bool> has_send_side_report_{false};
  std::atomic<uint32_t> send_side_bitrate_bps_{0};
  std::atomic<uint16_t> send_side_rtt_ms_{0};
  std::atomic<uint8_t> send_side_fraction_loss_{0};
  std::atomic<uint16_t> send_side_sequence_number_{0};
  std::atomic<int64_t> send_side_receive_time_ms_{0};
};

}  // namespace vrtc

#endif  // MODULES_CONGESTION_CONTROLLER_INCLUDE_RECEIVE_SIDE_CONGESTION_CONTROLLER_H_
