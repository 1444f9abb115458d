/*
 * Drives congestion control for the send side: it owns the pacer, packet router, feedback adapter,
 * bitrate configurator and the network controller that turns network events into rates. Most entry
 * points stamp a time on the calling thread and post the work to task_queue_, where controller_,
 * control_handler_, observer_, streams_config_ and initial_config_ are used. The controller is
 * created lazily, only once the network is available and a target-rate observer is registered;
 * until then constraint changes are folded into initial_config_. Every controller result goes
 * through PostUpdates to the pacer and the handler, and two repeating tasks feed the pacer queue
 * and the process interval.
 */
#include "call/rtp_transport_controller_send.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "api/rtc_event_log/rtc_event_log.h"
#include "call/rtp_video_sender.h"
#include "modules/rtp_rtcp/rtc_event_log/congestion_control_events.h"
#include "modules/rtp_rtcp/rtc_event_log/media_events.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

// Cadence of the repeating task that passes pacer queue times to the handler and refreshes
// average_pacer_delay_ms_.
constexpr TimeDelta kPacerQueueUpdateInterval = TimeDelta::Millis(25);
// Window, in milliseconds, over which the retransmission rate limiter measures retransmitted
// bitrate.
constexpr int64_t kRetransmitWindowSizeMs = 500;
// OnTransportOverheadChanged drops any value of 500 bytes or more.
constexpr size_t kMaxTransportOverheadBytes = 500;
// Handed to the controller factory with the rest of the initial configuration.
constexpr int64_t kInitialConfigReservedValue = 40000;

// A prefix match: a value starting with "Enabled", with or without a suffix, counts as on; an
// empty or any other value counts as off.
bool IsEnabled(const VrtcKeyValueConfig& trials, absl::string_view key) {
  return trials.Lookup(key).find("Enabled") == 0;
}

}  // namespace

// The fallback factory is built even when an override is given; process_interval_ taken from it is
// only a placeholder until MaybeCreateControllers reads the interval of the factory it uses.
RtpTransportControllerSend::RtpTransportControllerSend(
    Clock* clock, RtcEventLog* event_log, NetworkStatePredictorFactory* predictor_factory,
    NetworkControllerFactoryInterface* controller_factory,
    const BitrateConstraints& bitrate_config, std::unique_ptr<ProcessThread> process_thread,
    TaskQueueFactory* task_queue_factory)
    : clock_(clock),
      monotonic_clock_(clock),
      event_log_(event_log),
      packet_router_(&monotonic_clock_),
      bitrate_configurator_(bitrate_config),
      process_thread_(std::move(process_thread)),
      pacer_(clock, &packet_router_, event_log, nullptr, process_thread_.get()),
      controller_factory_override_(controller_factory),
      controller_factory_fallback_(std::make_unique<VrtcCcNetworkControllerFactory>(
          event_log, nullptr, predictor_factory, /*feedback_only=*/false, &monotonic_clock_)),
      process_interval_(controller_factory_fallback_->GetProcessInterval()),
      last_report_block_time_(Timestamp::Millis(clock->NowMs())),
      reset_feedback_on_route_change_(!IsEnabled(field_trials_, "VRTC-Bwe-NoFeedbackReset")),
      send_side_bwe_with_overhead_(IsEnabled(field_trials_, "VRTC-SendSideBwe-WithOverhead")),
      add_pacing_to_cwin_(IsEnabled(field_trials_, "VRTC-AddPacingToCongestionWindowPushback")),
      retransmission_rate_limiter_(clock, kRetransmitWindowSizeMs),
      peer_network_feedback_(&monotonic_clock_),
      task_queue_(task_queue_factory->CreateTaskQueue("rtp_send_controller",
                                                      TaskQueueFactory::Priority::NORMAL)) {
  // initial_config_ is what the factory receives; its constraints may still be replaced by
  // UpdateInitialConstraints until the controller exists.
  initial_config_.constraints = ConvertConstraints(bitrate_config);
  initial_config_.stream_based_config = streams_config_;
  initial_config_.reserved_value = kInitialConfigReservedValue;
  initial_config_.key_value_config = &field_trials_;
  initial_config_.event_log = event_log;
  // A start bitrate of 0 or less gives the pacer nothing to send with until
  // the controller sets rates; it never becomes negative.
  pacer_.SetPacingRates(DataRate::BitsPerSec(std::max<int32_t>(0, bitrate_config.start_bitrate_bps)),
                        DataRate::Zero());
  process_thread_->Start();
}

RtpTransportControllerSend::~RtpTransportControllerSend() {
  process_thread_->Stop();
  pacer_.DetachFromProcessThread();
  // The repeating tasks are not stopped here: the task queue goes first of
  // the members, letting a running task finish and deleting the pending ones
  // unrun. Waiting here for a task on the queue would hang a queue that runs
  // only when its owner steps it, as a simulated one does.
}

// Example: min -5, max 0, start 300000 give min 0, max infinite and a 300 kbps start; a start of 0
// or less leaves starting_rate unset.
TargetRateConstraints RtpTransportControllerSend::ConvertConstraints(int min_bitrate_bps,
                                                                      int max_bitrate_bps,
                                                                      int start_bitrate_bps) const {
  TargetRateConstraints msg;
  msg.at_time = Timestamp::Millis(clock_->NowMs());
  msg.min_data_rate = DataRate::BitsPerSec(std::max(min_bitrate_bps, 0));
  msg.max_data_rate =
      max_bitrate_bps > 0 ? DataRate::BitsPerSec(max_bitrate_bps) : DataRate::PlusInfinity();
  if (start_bitrate_bps > 0) msg.starting_rate = DataRate::BitsPerSec(start_bitrate_bps);
  return msg;
}

TargetRateConstraints RtpTransportControllerSend::ConvertConstraints(
    const BitrateConstraints& config) const {
  return ConvertConstraints(config.min_bitrate_bps, config.max_bitrate_bps,
                            config.start_bitrate_bps);
}

// GetUpdate is empty when nothing changed. The limiter takes a 32-bit rate, so a 5e9 bps target is
// capped at 4294967295.
void RtpTransportControllerSend::UpdateControlState() {
  absl::optional<TargetTransferRate> update = control_handler_->GetUpdate();
  if (!update) return;
  retransmission_rate_limiter_.SetMaxRate(static_cast<uint32_t>(
      std::min<int64_t>(update->target_rate.bps(), UINT32_MAX)));
  // The observer is set before the controllers exist, so it is there.
  observer_->OnTargetTransferRate(*update);
}

// Each field is optional and applied in this order: window, pacing rates, probe clusters, then the
// target rate to the handler, whose result reaches the observer.
void RtpTransportControllerSend::PostUpdates(NetworkControlUpdate update) {
  if (update.congestion_window) pacer_.SetCongestionWindow(*update.congestion_window);
  if (update.pacer_config) {
    pacer_.SetPacingRates(update.pacer_config->data_rate(), update.pacer_config->pad_rate());
  }
  for (const ProbeClusterConfig& probe : update.probe_cluster_configs) {
    pacer_.CreateProbeCluster(probe.target_data_rate, probe.id);
  }
  if (update.target_rate) {
    control_handler_->SetTargetRate(*update.target_rate);
    UpdateControlState();
  }
}

// Without a controller the change stays in streams_config_ and reaches the controller when
// MaybeCreateControllers copies it.
void RtpTransportControllerSend::UpdateStreamsConfig() {
  streams_config_.at_time = Timestamp::Millis(clock_->NowMs());
  if (controller_) PostUpdates(controller_->OnStreamsConfig(streams_config_));
}

// A new constraint without a start keeps the earlier one: a 300 kbps start survives a later update
// whose start was 0.
void RtpTransportControllerSend::UpdateInitialConstraints(TargetRateConstraints new_constraints) {
  if (!new_constraints.starting_rate) {
    new_constraints.starting_rate = initial_config_.constraints.starting_rate;
  }
  initial_config_.constraints = new_constraints;
}

// Reached from both observer registration and a network coming up, so whichever of the two arrives
// last creates the handler and controller; each pass through the guard builds fresh ones. An
// override factory wins over the fallback.
void RtpTransportControllerSend::MaybeCreateControllers() {
  if (!network_available_ || !observer_) return;
  control_handler_ = std::make_unique<CongestionControlHandler>(&monotonic_clock_);
  initial_config_.constraints.at_time = Timestamp::Millis(clock_->NowMs());
  initial_config_.stream_based_config = streams_config_;
  if (controller_factory_override_) {
    RTC_LOG(LS_INFO) << "Creating overridden congestion controller";
    controller_ = controller_factory_override_->Create(initial_config_);
    process_interval_ = controller_factory_override_->GetProcessInterval();
  } else {
    RTC_LOG(LS_INFO) << "Creating fallback congestion controller";
    controller_ = controller_factory_fallback_->Create(initial_config_);
    process_interval_ = controller_factory_fallback_->GetProcessInterval();
  }
  // Runs one process step at once, so the first result need not wait a whole interval.
  UpdateControllerWithTimeInterval();
  StartProcessPeriodicTasks();
}

// The pacer-queue task is started once and kept, while the controller task is stopped and
// restarted so a new interval takes effect; an infinite interval leaves no periodic processing.
void RtpTransportControllerSend::StartProcessPeriodicTasks() {
  if (!pacer_queue_update_task_.Running()) {
    pacer_queue_update_task_ = RepeatingTaskHandle::DelayedStart(
        task_queue_.Get(), kPacerQueueUpdateInterval, [this] {
          // Rounds microseconds to the nearest millisecond: 1499 us gives 1 ms, 1500 us gives 2
          // ms.
          control_handler_->SetPacerQueue((pacer_.ExpectedQueueTime().us() + 500) / 1000);
          control_handler_->RecordPacingStat(pacer_.AverageQueueTime().us());
          average_pacer_delay_ms_.store(control_handler_->GetPacingStatsFeedback());
          UpdateControlState();
          return kPacerQueueUpdateInterval;
        });
  }
  controller_task_.Stop();
  if (process_interval_.IsFinite()) {
    controller_task_ = RepeatingTaskHandle::DelayedStart(task_queue_.Get(), process_interval_,
                                                         [this] {
                                                           UpdateControllerWithTimeInterval();
                                                           return process_interval_;
                                                         });
  }
}

void RtpTransportControllerSend::UpdateControllerWithTimeInterval() {
  ProcessInterval msg;
  msg.at_time = Timestamp::Millis(clock_->NowMs());
  // The pacer queue size reaches the controller only with the congestion-window pacing trial on.
  if (add_pacing_to_cwin_) msg.pacer_queue = pacer_.QueueSizeData();
  PostUpdates(controller_->OnProcessInterval(msg));
}

void RtpTransportControllerSend::SetAllocatedSendBitrateLimits(int min_send_bitrate_bps,
                                                               int max_padding_bitrate_bps,
                                                               int max_total_bitrate_bps) {
  // The allocator calls from the task queue; from any other thread the
  // streams configuration would race with the controller, so go there first.
  if (!task_queue_.IsCurrent()) {
    task_queue_.PostTask([this, min_send_bitrate_bps, max_padding_bitrate_bps,
                          max_total_bitrate_bps] {
      SetAllocatedSendBitrateLimits(min_send_bitrate_bps, max_padding_bitrate_bps,
                                    max_total_bitrate_bps);
    });
    return;
  }
  // Stored as data rates and then handed to the controller through UpdateStreamsConfig.
  streams_config_.min_total_allocated_bitrate = DataRate::BitsPerSec(min_send_bitrate_bps);
  streams_config_.max_padding_rate = DataRate::BitsPerSec(max_padding_bitrate_bps);
  streams_config_.max_total_allocated_bitrate = DataRate::BitsPerSec(max_total_bitrate_bps);
  UpdateStreamsConfig();
}

void RtpTransportControllerSend::SetPacingFactor(float pacing_factor) {
  if (!task_queue_.IsCurrent()) {
    task_queue_.PostTask([this, pacing_factor] { SetPacingFactor(pacing_factor); });
    return;
  }
  streams_config_.pacing_factor = pacing_factor;
  UpdateStreamsConfig();
}

// Applied to the pacer directly, with no hop to the task queue.
void RtpTransportControllerSend::SetQueueTimeLimit(int limit_ms) {
  pacer_.SetQueueTimeLimit(TimeDelta::Millis(limit_ms));
}

void RtpTransportControllerSend::RegisterPacketFeedbackObserver(PacketFeedbackObserver* observer) {
  transport_feedback_adapter_.RegisterPacketFeedbackObserver(observer);
}

void RtpTransportControllerSend::DeRegisterPacketFeedbackObserver(
    PacketFeedbackObserver* observer) {
  transport_feedback_adapter_.DeRegisterPacketFeedbackObserver(observer);
}

void RtpTransportControllerSend::SetRtpSendLossRateObserver(RtpSendLossRateObserver* observer) {
  // Atomic because the report-block path reads it on the task queue while this setter may run
  // elsewhere.
  loss_rate_observer_.store(observer);
}

void RtpTransportControllerSend::RegisterTargetTransferRateObserver(
    TargetTransferRateObserver* observer) {
  // Posted even when already on the queue, so observer_ is written only there.
  task_queue_.PostTask([this, observer] {
    observer_ = observer;
    // Without a start rate the observer hears 0 rather than an empty value.
    observer_->OnStartRateUpdate(
        initial_config_.constraints.starting_rate.value_or(DataRate::Zero()));
    MaybeCreateControllers();
  });
}

void RtpTransportControllerSend::OnNetworkRouteChanged(const std::string& transport_name,
                                                       const rtc::NetworkRoute& network_route) {
  // Disconnected routes are logged and neither stored nor compared.
  if (!network_route.connected) {
    RTC_LOG(LS_INFO) << "Transport " << transport_name << " is disconnected";
    return;
  }
  auto inserted = network_routes_.insert({transport_name, network_route});
  // The first route of a transport is its initial connection: nothing to reset.
  if (inserted.second) return;
  rtc::NetworkRoute& stored = inserted.first->second;
  // Same network ids on both ends count as no change, and nothing is reset.
  if (stored.connected == network_route.connected &&
      stored.local_network_id == network_route.local_network_id &&
      stored.remote_network_id == network_route.remote_network_id) {
    return;
  }
  stored = network_route;
  const BitrateConstraints bitrate_config = bitrate_configurator_.GetConfig();
  RTC_LOG(LS_INFO) << "Network route changed on transport " << transport_name
                   << ": new local network id " << network_route.local_network_id
                   << " new remote network id " << network_route.remote_network_id
                   << " Reset bitrates to min: " << bitrate_config.min_bitrate_bps
                   << " bps, start: " << bitrate_config.start_bitrate_bps
                   << " bps,  max: " << bitrate_config.max_bitrate_bps << " bps.";
  if (reset_feedback_on_route_change_) {
    transport_feedback_adapter_.SetNetworkIds(network_route.local_network_id,
                                              network_route.remote_network_id);
  }
  // A negative packet overhead is stored and logged as 0.
  transport_overhead_bytes_per_packet_.store(
      static_cast<size_t>(std::max(network_route.packet_overhead, 0)));
  if (event_log_) {
    event_log_->Log(std::make_unique<RtcEventRouteChange>(
        network_route.connected, static_cast<uint32_t>(std::max(network_route.packet_overhead, 0))));
  }
  // Constraints are taken from the configurator on the calling thread; on the queue they reset the
  // controller or, without one, become the initial constraints, and outstanding data goes back to
  // zero either way.
  NetworkRouteChange msg;
  msg.at_time = Timestamp::Millis(clock_->NowMs());
  msg.constraints = ConvertConstraints(bitrate_config);
  task_queue_.PostTask([this, msg] {
    if (controller_) {
      PostUpdates(controller_->OnNetworkRouteChange(msg));
    } else {
      UpdateInitialConstraints(msg.constraints);
    }
    pacer_.UpdateOutstandingData(DataSize::Zero());
  });
}

void RtpTransportControllerSend::OnAdapterType(int adapter_type) {
  RTC_LOG(LS_INFO) << "RtpTransportControllerSend OnAdapterType type:" << adapter_type;
  task_queue_.PostTask([this, adapter_type] {
    // Dropped when no controller exists yet; it is not kept for a later one.
    if (controller_) controller_->OnAdapterType(adapter_type);
  });
}

void RtpTransportControllerSend::OnNetworkAvailability(bool network_available) {
  RTC_LOG(LS_VERBOSE) << "SignalNetworkState " << (network_available ? "Up" : "Down");
  NetworkAvailability msg;
  msg.at_time = Timestamp::Millis(clock_->NowMs());
  msg.network_available = network_available;
  task_queue_.PostTask([this, msg] {
    // Repeated reports of the same state change nothing on the queue.
    if (network_available_ == msg.network_available) return;
    network_available_ = msg.network_available;
    if (network_available_) {
      pacer_.Resume();
    } else {
      pacer_.Pause();
    }
    pacer_.UpdateOutstandingData(DataSize::Zero());
    if (controller_) {
      control_handler_->SetNetworkAvailability(network_available_);
      PostUpdates(controller_->OnNetworkAvailability(msg));
      UpdateControlState();
    } else {
      MaybeCreateControllers();
    }
  });
  // Video senders hear every report synchronously on the calling thread, including repeats the
  // queued task ignores.
  for (const auto& sender : video_rtp_senders_) sender->OnNetworkAvailability(network_available);
}

RtpVideoSender* RtpTransportControllerSend::CreateRtpVideoSender(RtpVideoSenderConfig config) {
  // These three fields are overwritten with this controller's own, whatever the caller set.
  config.transport = this;
  config.event_log = event_log_;
  config.retransmission_limiter = &retransmission_rate_limiter_;
  // Senders are owned here; the returned pointer stays valid until DestroyRtpVideoSender or
  // destruction.
  video_rtp_senders_.push_back(std::make_unique<RtpVideoSender>(std::move(config)));
  return video_rtp_senders_.back().get();
}

void RtpTransportControllerSend::DestroyRtpVideoSender(RtpVideoSender* sender) {
  auto it = std::find_if(video_rtp_senders_.begin(), video_rtp_senders_.end(),
                         [sender](const std::unique_ptr<RtpVideoSender>& owned) {
                           return owned.get() == sender;
                         });
  // A pointer not owned here is ignored.
  if (it != video_rtp_senders_.end()) video_rtp_senders_.erase(it);
}

int64_t RtpTransportControllerSend::GetPacerQueuingDelayMs() const {
  // Rounds to the nearest millisecond, as the pacer-queue task does.
  return (pacer_.OldestPacketWaitTime().us() + 500) / 1000;
}

void RtpTransportControllerSend::GetPacerSendRates(int64_t* total_bps,
                                                   int64_t* padding_bps) const {
  pacer_.GetSendRates(total_bps, padding_bps);
}

absl::optional<Timestamp> RtpTransportControllerSend::GetFirstPacketTime() const {
  return pacer_.FirstSentPacketTime();
}

void RtpTransportControllerSend::EnablePeriodicAlrProbing(bool enable) {
  task_queue_.PostTask([this, enable] {
    streams_config_.requests_alr_probing = enable;
    UpdateStreamsConfig();
  });
}

void RtpTransportControllerSend::OnSentPacket(const rtc::SentPacket& sent_packet) {
  absl::optional<SentPacket> packet_msg =
      transport_feedback_adapter_.ProcessSentPacket(sent_packet);
  if (packet_msg) {
    task_queue_.PostTask([this, packet_msg] {
      if (controller_) PostUpdates(controller_->OnSentPacket(*packet_msg));
    });
  }
  pacer_.UpdateOutstandingData(transport_feedback_adapter_.GetOutstandingData());
}

void RtpTransportControllerSend::OnReceivedPacket(const ReceivedPacket& packet_msg) {
  task_queue_.PostTask([this, packet_msg] {
    if (controller_) PostUpdates(controller_->OnReceivedPacket(packet_msg));
  });
}

void RtpTransportControllerSend::UpdateBitrateConstraints(const BitrateConstraints& updated) {
  // Converted on the calling thread, so at_time is the time of this call, not of the posted task.
  TargetRateConstraints msg = ConvertConstraints(updated);
  task_queue_.PostTask([this, msg] {
    if (controller_) {
      PostUpdates(controller_->OnTargetRateConstraints(msg));
    } else {
      UpdateInitialConstraints(msg);
    }
  });
}

void RtpTransportControllerSend::SetSdpBitrateParameters(const BitrateConstraints& constraints,
                                                         bool skip_when_video) {
  // Empty when the configurator's limits did not change.
  absl::optional<BitrateConstraints> updated =
      bitrate_configurator_.UpdateWithSdpParameters(constraints);
  if (!updated) {
    RTC_LOG(LS_VERBOSE) << "VRTC.RtpTransportControllerSend.SetSdpBitrateParameters: "
                        << "nothing to update";
    return;
  }
  // With video running, its streams keep the limits they were given.
  if (skip_when_video && !video_rtp_senders_.empty()) return;
  UpdateBitrateConstraints(*updated);
}

void RtpTransportControllerSend::SetClientBitratePreferences(const BitrateSettings& preferences) {
  absl::optional<BitrateConstraints> updated =
      bitrate_configurator_.UpdateWithClientPreferences(preferences);
  if (!updated) {
    RTC_LOG(LS_VERBOSE) << "VRTC.RtpTransportControllerSend.SetClientBitratePreferences: "
                        << "nothing to update";
    return;
  }
  UpdateBitrateConstraints(*updated);
}

void RtpTransportControllerSend::OnTransportOverheadChanged(
    size_t transport_overhead_bytes_per_packet) {
  // Only video senders hear the new value; the overhead counted in feedback comes from route
  // changes.
  if (transport_overhead_bytes_per_packet >= kMaxTransportOverheadBytes) {
    RTC_LOG(LS_ERROR) << "Transport overhead exceeds " << kMaxTransportOverheadBytes;
    return;
  }
  for (const auto& sender : video_rtp_senders_) {
    sender->OnTransportOverheadChanged(transport_overhead_bytes_per_packet);
  }
}

void RtpTransportControllerSend::AccountForAudioPacketsInPacedSender(bool account_for_audio) {
  pacer_.SetAccountForAudioPackets(account_for_audio);
}

void RtpTransportControllerSend::OnStreamProbe(const StreamProbeRequest& request) {
  // The controller belongs to the task queue; running it here would race with
  // the periodic tasks.
  task_queue_.PostTask([this, request] {
    if (controller_) PostUpdates(controller_->OnStreamProbe(request));
  });
}

int64_t RtpTransportControllerSend::GetAveragePacerDelayMs() const {
  // The handler belongs to the task queue; callers read the figure its
  // pacer-queue task last took (0 until the controllers exist).
  return average_pacer_delay_ms_.load();
}

void RtpTransportControllerSend::OnReceivedEstimatedBitrate(uint32_t bitrate_bps) {
  RemoteBitrateReport msg;
  // Stamped at the time of the call; dropped on the queue without a controller.
  msg.receive_time = Timestamp::Millis(clock_->NowMs());
  msg.bandwidth = DataRate::BitsPerSec(bitrate_bps);
  task_queue_.PostTask([this, msg] {
    if (controller_) PostUpdates(controller_->OnRemoteBitrateReport(msg));
  });
}

void RtpTransportControllerSend::OnReceivedRtcpReceiverReport(const ReportBlockList& report_blocks,
                                                              int64_t rtt_ms, int64_t now_ms) {
  // Posted in order, so report blocks are handled before the round trip time of the same report.
  task_queue_.PostTask([this, report_blocks, now_ms] {
    OnReceivedRtcpReceiverReportBlocks(report_blocks, now_ms);
  });
  task_queue_.PostTask([this, rtt_ms, now_ms] {
    // A round trip of 0 carries no measurement and is skipped.
    if (rtt_ms == 0 || !controller_) return;
    RoundTripTimeUpdate report;
    report.receive_time = Timestamp::Millis(now_ms);
    report.round_trip_time = TimeDelta::Millis(rtt_ms);
    report.smoothed = false;
    PostUpdates(controller_->OnRoundTripTimeUpdate(report));
  });
}

// Runs on the task queue. The first block of an SSRC is only stored. Example: stored highest 1000
// with 10 lost, new 1100 with 15 lost, give 100 packets, 5 lost and 95 received, reported to the
// observer and controller.
void RtpTransportControllerSend::OnReceivedRtcpReceiverReportBlocks(
    const ReportBlockList& report_blocks, int64_t now_ms) {
  if (report_blocks.empty()) return;
  int64_t total_packets_lost_delta = 0;
  int64_t total_packets_delta = 0;
  for (const RTCPReportBlock& block : report_blocks) {
    auto it = last_report_blocks_.find(block.source_ssrc);
    if (it != last_report_blocks_.end()) {
      // Extended numbers carry their wrap count, so a smaller one is a stale
      // or reordered report, which must subtract rather than wrap to 4e9.
      total_packets_delta += static_cast<int64_t>(block.extended_highest_sequence_number) -
                             static_cast<int64_t>(it->second.extended_highest_sequence_number);
      total_packets_lost_delta +=
          static_cast<int64_t>(block.packets_lost) - it->second.packets_lost;
    }
    // Stored even when no figure is drawn, so the next report is measured from this one.
    last_report_blocks_[block.source_ssrc] = block;
  }
  // Nothing new, all of it lost, or counters that went backwards: no loss
  // figure can be drawn from it (a negative count would wrap in the report).
  if (total_packets_delta <= 0) return;
  const int64_t packets_received_delta = total_packets_delta - total_packets_lost_delta;
  // No received packet, or a lost count that went down, gives no usable report.
  if (packets_received_delta < 1 || total_packets_lost_delta < 0) return;
  if (RtpSendLossRateObserver* observer = loss_rate_observer_.load()) {
    observer->OnSendLossRateUpdate(
        static_cast<int32_t>(std::min<int64_t>(total_packets_delta, INT32_MAX)),
        static_cast<int32_t>(std::min<int64_t>(total_packets_lost_delta, INT32_MAX)));
  }
  const Timestamp now = Timestamp::Millis(now_ms);
  if (controller_) {
    TransportLossReport msg;
    msg.packets_lost_delta = static_cast<uint64_t>(total_packets_lost_delta);
    msg.packets_received_delta = static_cast<uint64_t>(packets_received_delta);
    msg.receive_time = now;
    // The report covers the time since the previous loss report drew a figure, or since
    // construction.
    msg.start_time = last_report_block_time_;
    msg.end_time = now;
    PostUpdates(controller_->OnTransportLossReport(msg));
  }
  last_report_block_time_ = now;
}

void RtpTransportControllerSend::OnAddPacket(const RtpPacketSendInfo& packet_info) {
  const size_t overhead =
      send_side_bwe_with_overhead_ ? transport_overhead_bytes_per_packet_.load() : 0;
  transport_feedback_adapter_.AddPacket(packet_info, overhead, clock_->Now());
}

void RtpTransportControllerSend::OnTransportFeedback(const rtcp::TransportFeedback& feedback) {
  absl::optional<TransportPacketsFeedback> feedback_msg =
      transport_feedback_adapter_.ProcessTransportFeedback(feedback, clock_->Now());
  if (feedback_msg) {
    task_queue_.PostTask([this, feedback_msg] {
      if (controller_) PostUpdates(controller_->OnTransportPacketsFeedback(*feedback_msg));
    });
  }
  // Updated whether or not the feedback produced a message.
  pacer_.UpdateOutstandingData(transport_feedback_adapter_.GetOutstandingData());
}

size_t RtpTransportControllerSend::SentSequenceNumbersFrom(uint16_t base_sequence) {
  return transport_feedback_adapter_.SentSequenceNumbersFrom(base_sequence);
}

void RtpTransportControllerSend::OnRemoteNetworkEstimate(NetworkStateEstimate estimate) {
  // Logged on the calling thread with the caller's bounds.
  if (event_log_) {
    event_log_->Log(std::make_unique<RtcEventRemoteEstimate>(estimate.link_capacity_lower,
                                                             estimate.link_capacity_upper));
  }
  // The estimate is stamped with this clock, replacing any update_time it carried; dropped on the
  // queue without a controller.
  estimate.update_time = clock_->Now();
  task_queue_.PostTask([this, estimate] {
    if (controller_) controller_->OnNetworkStateEstimate(estimate);
  });
}

}  // namespace vrtc
