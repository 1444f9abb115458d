// vrtc::PacingController: the heart of the pacer. Every outgoing RTP packet of
// a call is queued here by the priority of its type; each process pass takes
// packets out against a byte budget refilled at the pacing rate, runs
// bandwidth probes, fills the padding rate, keeps a congested link alive with
// one-byte padding, and drains an over-long queue faster.
//
//   class Sender : public vrtc::PacingController::PacketSender { ... };
//   vrtc::PacingController pacer(clock, &sender, /*event_log=*/nullptr,
//                                /*field_trials=*/nullptr);
//   pacer.SetPacingRates(vrtc::DataRate::KilobitsPerSec(800), vrtc::DataRate::Zero());
//   pacer.EnqueuePacket(std::move(packet));    // packet_type() must be set
//   pacer.ProcessPackets();                    // every few ms
//
// Not thread-safe: the paced sender (modules/pacing/paced_sender.h) holds one
// lock around every call and releases it while the packet sender runs, so
// enqueues and rate changes may happen between two packets of a pass.
#ifndef MODULES_PACING_PACING_CONTROLLER_H_
#define MODULES_PACING_PACING_CONTROLLER_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <mutex>
#include <vector>

#include "absl/types/optional.h"
#include "api/rtc_event_log/rtc_event_log.h"
#include "api/transport/network_types.h"
#include "api/transport/vrtc_key_value_config.h"
#include "api/units/data_rate.h"
#include "api/units/data_size.h"
#include "api/units/time_delta.h"
#include "api/units/timestamp.h"
#include "modules/pacing/bitrate_prober.h"
#include "modules/pacing/interval_budget.h"
#include "modules/pacing/round_robin_packet_queue.h"
#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "rtc_base/rate_statistics.h"
#include "system_wrappers/include/clock.h"

class VexoGlobalConfig;

namespace vrtc {

class PacingController {
 public:
  // Where paced packets go. Implemented by the paced sender.
  class PacketSender {
   public:
    virtual ~PacketSender() = default;
    virtual void SendRtpPacket(std::unique_ptr<RtpPacketToSend> packet,
                               const PacedPacketInfo& cluster_info) = 0;
    // Padding packets adding up to about `size`; may be empty.
    virtual std::vector<std::unique_ptr<RtpPacketToSend>> GeneratePadding(DataSize size) = 0;
  };

  // Longest gap between two passes that still refills the budgets.
  static constexpr TimeDelta kMaxElapsedTime = TimeDelta::Millis(2000);
  // The most a single pass refills, so a late pass cannot burst.
  static constexpr TimeDelta kMaxProcessingInterval = TimeDelta::Millis(30);
  static constexpr TimeDelta kPausedProcessInterval = TimeDelta::Millis(500);
  // The queue priority of the one-byte padding that opens a probe.
  static constexpr int kFirstProbePacketPriority = 0;

  // `field_trials` may be null: the switches are then read from the process
  // field trials and the queue never counts header bytes. `global_config`
  // null reads the process's global configuration.
  PacingController(Clock* clock, PacketSender* packet_sender, RtcEventLog* event_log,
                   const VrtcKeyValueConfig* field_trials,
                   const VexoGlobalConfig* global_config = nullptr);
  ~PacingController();
  PacingController(const PacingController&) = delete;
  PacingController& operator=(const PacingController&) = delete;

  // The queue priority of a packet type (lower leaves first).
  static int PriorityForType(RtpPacketToSend::Type type, uint8_t simulcast_index);

  void EnqueuePacket(std::unique_ptr<RtpPacketToSend> packet);
  // One send pass.
  void ProcessPackets();

  void CreateProbeCluster(DataRate bitrate, int cluster_id);
  void Pause();
  void Resume();
  bool IsPaused() const { return paused_; }

  void SetCongestionWindow(DataSize congestion_window_size);
  void UpdateOutstandingData(DataSize outstanding_data);
  void SetPacingRates(DataRate pacing_rate, DataRate padding_rate);
  void SetAccountForAudioPackets(bool account_for_audio);
  void SetQueueTimeLimit(TimeDelta limit);

  TimeDelta OldestPacketWaitTime() const;
  DataSize QueueSizeData() const;
  absl::optional<Timestamp> FirstSentPacketTime() const { return first_sent_packet_time_; }
  TimeDelta ExpectedQueueTime() const;
  TimeDelta AverageQueueTime() const;
  // Rates of all bytes and of padding bytes sent from the queue, bits per
  // second; 0 while there is no rate yet.
  void GetSendRates(int64_t* total_bps, int64_t* padding_bps) const;
  TimeDelta TimeElapsedSinceLastProcess() const;
  // Empty unless a probe is coming; see the paced sender's process interval.
  absl::optional<TimeDelta> TimeUntilNextProbe();

  DataRate pacing_rate() const { return pacing_bitrate_; }
  int64_t padding_budget_kbps() const { return padding_budget_.target_rate_kbps(); }
  int64_t media_budget_kbps() const { return media_budget_.target_rate_kbps(); }
  const BitrateProber& prober() const { return prober_; }

 private:
  void EnqueuePacketInternal(std::unique_ptr<RtpPacketToSend> packet, int priority);
  bool IsHeldBack(RtpPacketToSend::Type type) const;
  bool Congested() const;
  void OnPaddingSent(DataSize data_sent);
  void OnPacketSent(DataSize packet_size);
  void UpdateBudgetWithElapsedTime(TimeDelta delta);
  void UpdateBudgetWithSentData(DataSize size);
  // The next packet that may leave now, with a pop begun on the queue; null
  // when there is none.
  RoundRobinPacketQueue::QueuedPacket* GetPendingPacket(const PacedPacketInfo& pacing_info);
  DataSize PaddingToAdd(absl::optional<DataSize> recommended_probe_size, DataSize data_sent) const;
  void SendKeepAliveIfDue(Timestamp now);
  void MaybeReportQueueTime(Timestamp now);
  // The clock, held at its last value should it run backwards.
  Timestamp CurrentTime() const;

  Clock* const clock_;
  PacketSender* const packet_sender_;
  const std::unique_ptr<VrtcKeyValueConfig> fallback_field_trials_;
  const VrtcKeyValueConfig* const field_trials_;
  const bool drain_large_queues_;
  const bool send_padding_if_silent_;
  const bool pace_audio_;
  const bool pace_rtp_;
  const bool small_first_probe_packet_;

  mutable Timestamp last_timestamp_;
  bool paused_ = false;
  IntervalBudget media_budget_;
  IntervalBudget padding_budget_;
  BitrateProber prober_;
  bool probing_send_failure_ = false;
  DataRate pacing_bitrate_ = DataRate::Zero();

  mutable std::mutex stats_mutex_;
  mutable RateStatistics total_send_rate_;
  mutable RateStatistics padding_send_rate_;

  Timestamp time_last_process_;
  Timestamp last_send_time_;
  absl::optional<Timestamp> first_sent_packet_time_;
  RoundRobinPacketQueue packet_queue_;
  uint64_t packet_counter_ = 0;
  DataSize congestion_window_size_ = DataSize::PlusInfinity();
  DataSize outstanding_data_ = DataSize::Zero();
  TimeDelta queue_time_limit_ = TimeDelta::Millis(2000);
  Timestamp last_queue_time_report_;
  bool account_for_audio_ = false;
};

}  // namespace vrtc

#endif  // MODULES_PACING_PACING_CONTROLLER_H_
