// vrtc::RtpTransportControllerSend: the send side of one call's transport. It
// owns the packet router, the paced sender, the transport feedback adapter,
// the retransmission rate limiter, the peer network feedback store and, once
// the network is up and someone observes the target rate, the network
// controller. Network events arrive on the transport, RTCP and stream threads;
// the controller runs only on the task queue "rtp_send_controller", and its
// answers go to the pacer (window, rates, probes) and to the observer (target).
//
//   vrtc::RtpTransportControllerSend send(clock, event_log, nullptr, nullptr,
//       {/*min=*/30000, /*start=*/300000, /*max=*/2000000},
//       vrtc::ProcessThread::Create("PacerThread"), task_queue_factory);
//   send.RegisterTargetTransferRateObserver(call);
//   send.OnNetworkAvailability(true);
//   rtcp_config.bandwidth_callback = send.GetBandwidthObserver();
#ifndef CALL_RTP_TRANSPORT_CONTROLLER_SEND_H_
#define CALL_RTP_TRANSPORT_CONTROLLER_SEND_H_

#include <stdint.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/task_queue/task_queue_factory.h"
#include "api/transport/field_trial_based_config.h"
#include "api/transport/network_control.h"
#include "call/packet_router.h"
#include "call/peer_network_feedback.h"
#include "call/rtp_bitrate_configurator.h"
#include "call/rtp_transport_controller_send_interface.h"
#include "modules/congestion_controller/rtp/control_handler.h"
#include "modules/congestion_controller/rtp/transport_feedback_adapter.h"
#include "modules/congestion_controller/vrtc_cc/vrtc_cc_network_control.h"
#include "modules/pacing/paced_sender.h"
#include "modules/rtp_rtcp/include/rtcp_receiver_observers.h"
#include "modules/rtp_rtcp/include/rtp_rtcp_observers.h"
#include "modules/rtp_rtcp/source/rtcp_packet/report_packets.h"
#include "modules/utility/include/process_thread.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/rate_limiter.h"
#include "rtc_base/task_queue.h"
#include "rtc_base/task_utils/repeating_task.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {

class RtpTransportControllerSend final : public RtpTransportControllerSendInterface,
                                         public RtcpBandwidthObserver,
                                         public TransportFeedbackObserver,
                                         public NetworkStateEstimateObserver {
 public:
  // `controller_factory` and `event_log` may be null and are not owned;
  // `predictor_factory` (may be null) goes to the fallback controller
  // factory. The process thread is started here and stopped on destruction.
  RtpTransportControllerSend(Clock* clock, RtcEventLog* event_log,
                             NetworkStatePredictorFactory* predictor_factory,
                             NetworkControllerFactoryInterface* controller_factory,
                             const BitrateConstraints& bitrate_config,
                             std::unique_ptr<ProcessThread> process_thread,
                             TaskQueueFactory* task_queue_factory);
  ~RtpTransportControllerSend() override;
  RtpTransportControllerSend(const RtpTransportControllerSend&) = delete;
  RtpTransportControllerSend& operator=(const RtpTransportControllerSend&) = delete;

  // RtpTransportControllerSendInterface.
  rtc::TaskQueue* GetWorkerQueue() override { return &task_queue_; }
  PacketRouter* packet_router() override { return &packet_router_; }
  PeerNetworkFeedback* peer_network_feedback() override { return &peer_network_feedback_; }
  RtpVideoSender* CreateRtpVideoSender(RtpVideoSenderConfig config) override;
  void DestroyRtpVideoSender(RtpVideoSender* sender) override;
  NetworkStateEstimateObserver* network_state_estimate_observer() override { return this; }
  TransportFeedbackObserver* transport_feedback_observer() override { return this; }
  RtpPacketSender* packet_sender() override { return &pacer_; }
  void SetAllocatedSendBitrateLimits(int min_send_bitrate_bps, int max_padding_bitrate_bps,
                                     int max_total_bitrate_bps) override;
  void SetPacingFactor(float pacing_factor) override;
  void SetQueueTimeLimit(int limit_ms) override;
  void RegisterPacketFeedbackObserver(PacketFeedbackObserver* observer) override;
  void DeRegisterPacketFeedbackObserver(PacketFeedbackObserver* observer) override;
  void SetRtpSendLossRateObserver(RtpSendLossRateObserver* observer) override;
  void RegisterTargetTransferRateObserver(TargetTransferRateObserver* observer) override;
  void OnNetworkRouteChanged(const std::string& transport_name,
                             const rtc::NetworkRoute& network_route) override;
  void OnAdapterType(int adapter_type) override;
  void OnNetworkAvailability(bool network_available) override;
  RtcpBandwidthObserver* GetBandwidthObserver() override { return this; }
  int64_t GetPacerQueuingDelayMs() const override;
  void GetPacerSendRates(int64_t* total_bps, int64_t* padding_bps) const override;
  absl::optional<Timestamp> GetFirstPacketTime() const override;
  void EnablePeriodicAlrProbing(bool enable) override;
  void OnSentPacket(const rtc::SentPacket& sent_packet) override;
  void OnReceivedPacket(const ReceivedPacket& packet_msg) override;
  void SetSdpBitrateParameters(const BitrateConstraints& constraints,
                               bool skip_when_video) override;
  void SetClientBitratePreferences(const BitrateSettings& preferences) override;
  void OnTransportOverheadChanged(size_t transport_overhead_bytes_per_packet) override;
  void AccountForAudioPacketsInPacedSender(bool account_for_audio) override;
  void OnStreamProbe(const StreamProbeRequest& request) override;
  int64_t GetAveragePacerDelayMs() const override;

  // RtcpBandwidthObserver.
  void OnReceivedEstimatedBitrate(uint32_t bitrate_bps) override;
  void OnReceivedRtcpReceiverReport(const ReportBlockList& report_blocks, int64_t rtt_ms,
                                    int64_t now_ms) override;

  // TransportFeedbackObserver.
  void OnAddPacket(const RtpPacketSendInfo& packet_info) override;
  void OnTransportFeedback(const rtcp::TransportFeedback& feedback) override;
  size_t SentSequenceNumbersFrom(uint16_t base_sequence) override;

  // NetworkStateEstimateObserver.
  void OnRemoteNetworkEstimate(NetworkStateEstimate estimate) override;

  // The pacer, for the call's statistics and for tests.
  RtpPacketPacer* pacer() { return &pacer_; }

 private:
  // The handler and the peer store read time as rtc::MonotonicClock; both
  // must follow the call's clock, which tests move by hand.
  class ClockAdapter : public rtc::MonotonicClock {
   public:
    explicit ClockAdapter(Clock* clock) : clock_(clock) {}
    int64_t NowMillis() const override { return clock_->NowMs(); }
    int64_t NowMicros() const override { return clock_->NowUs(); }

   private:
    Clock* const clock_;
  };

  void MaybeCreateControllers();        // on task_queue_
  void UpdateInitialConstraints(TargetRateConstraints new_constraints);
  void StartProcessPeriodicTasks();
  void UpdateControllerWithTimeInterval();
  void UpdateStreamsConfig();
  void UpdateControlState();
  void PostUpdates(NetworkControlUpdate update);
  void OnReceivedRtcpReceiverReportBlocks(const ReportBlockList& report_blocks, int64_t now_ms);
  void UpdateBitrateConstraints(const BitrateConstraints& updated);
  TargetRateConstraints ConvertConstraints(const BitrateConstraints& config) const;
  TargetRateConstraints ConvertConstraints(int min_bitrate_bps, int max_bitrate_bps,
                                           int start_bitrate_bps) const;

  Clock* const clock_;
  ClockAdapter monotonic_clock_;
  RtcEventLog* const event_log_;
  FieldTrialBasedConfig field_trials_;
  PacketRouter packet_router_;
  RtpBitrateConfigurator bitrate_configurator_;
  std::map<std::string, rtc::NetworkRoute> network_routes_;
  std::unique_ptr<ProcessThread> process_thread_;
  PacedSender pacer_;

  TargetTransferRateObserver* observer_ = nullptr;
  TransportFeedbackAdapter transport_feedback_adapter_;

  NetworkControllerFactoryInterface* const controller_factory_override_;
  const std::unique_ptr<NetworkControllerFactoryInterface> controller_factory_fallback_;

  std::unique_ptr<CongestionControlHandler> control_handler_;
  std::unique_ptr<NetworkControllerInterface> controller_;
  TimeDelta process_interval_;

  std::map<uint32_t, RTCPReportBlock> last_report_blocks_;
  Timestamp last_report_block_time_;

  NetworkControllerConfig initial_config_;
  StreamsConfig streams_config_;

  const bool reset_feedback_on_route_change_;
  const bool send_side_bwe_with_overhead_;
  const bool add_pacing_to_cwin_;
  std::atomic<size_t> transport_overhead_bytes_per_packet_{0};
  bool network_available_ = false;
  std::atomic<int64_t> average_pacer_delay_ms_{0};
  RepeatingTaskHandle pacer_queue_update_task_;
  RepeatingTaskHandle controller_task_;
  RateLimiter retransmission_rate_limiter_;
  std::atomic<RtpSendLossRateObserver*> loss_rate_observer_{nullptr};
  PeerNetworkFeedback peer_network_feedback_;
  // Made and destroyed on one thread, which also reports overhead and
  // availability changes; destroyed before the router and the pacer they
  // are registered with.
  std::vector<std::unique_ptr<RtpVideoSender>> video_rtp_senders_;

  // Declared last: destroyed first, so no task outlives the members it uses.
  rtc::TaskQueue task_queue_;
};

}  // namespace vrtc

#endif  // CALL_RTP_TRANSPORT_CONTROLLER_SEND_H_
