/*
 * Queues RTP packets by priority, and in each ProcessPackets pass releases them under a media
 * budget. That budget refills at the pacing rate, raised when needed to drain the queue within its
 * time limit. A padding budget refills at the padding rate. A full congestion window stops every
 * held-back type, even during a probe. While BitrateProber is active, packets carry the cluster's
 * info and padding tops the pass up to the recommended probe size. Each send goes through
 * PacketSender, which may release its caller's lock. The rate statistics have their own mutex.
 */
#include "modules/pacing/pacing_controller.h"

#include <algorithm>
#include <utility>

#include "api/transport/field_trial_based_config.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/vexo_global_config.h"

namespace vrtc {
namespace {

constexpr TimeDelta kKeepAliveInterval = TimeDelta::Millis(500);
constexpr TimeDelta kMinDrainTimeLeft = TimeDelta::Millis(1);
constexpr TimeDelta kQueueTimeReportInterval = TimeDelta::Seconds(10);
constexpr TimeDelta kMinReportedQueueTime = TimeDelta::Millis(3);
// Statistics window and the bytes-per-ms to bits-per-second scale.
constexpr int64_t kRateWindowMs = 1000;
constexpr float kBitsPerSecondScale = 8000.0f;
// The id of clusters that probe with media only (the stream probe).
constexpr int kStreamProbeClusterId = 0;

// Only the exact value "Enabled" turns an option on. An unset or different value leaves it off.
bool IsEnabled(const VrtcKeyValueConfig& trials, const char* name) {
  return trials.Lookup(name) == "Enabled";
}
// Likewise only "Disabled" turns an option off, so queue draining is on unless it is disabled
// explicitly.
bool IsDisabled(const VrtcKeyValueConfig& trials, const char* name) {
  return trials.Lookup(name) == "Disabled";
}

// A null pointer falls back to the process-wide instance.
const VexoGlobalConfig& GlobalConfig(const VexoGlobalConfig* given) {
  return given != nullptr ? *given : *VexoGlobalConfig::GetInstance();
}

// The counted size is payload plus padding, without headers; budgets and data_sent use this size.
DataSize PacketSize(const RtpPacketToSend& packet) {
  return DataSize::Bytes(static_cast<int64_t>(packet.payload_size() + packet.padding_size()));
}

}  // namespace

PacingController::PacingController(Clock* clock, PacketSender* packet_sender,
                                   RtcEventLog* /*event_log*/,
                                   const VrtcKeyValueConfig* field_trials,
                                   const VexoGlobalConfig* global_config)
    : clock_(clock),
      packet_sender_(packet_sender),
      fallback_field_trials_(field_trials ? nullptr : std::make_unique<FieldTrialBasedConfig>()),
      field_trials_(field_trials ? field_trials : fallback_field_trials_.get()),
      drain_large_queues_(!IsDisabled(*field_trials_, "VRTC-Pacer-DrainQueue")),
      send_padding_if_silent_(IsEnabled(*field_trials_, "VRTC-Pacer-PadInSilence")),
      pace_audio_(GlobalConfig(global_config).PacingAudioPacket),
      pace_rtp_(GlobalConfig(global_config).PacingRtpPacket),
      small_first_probe_packet_(IsEnabled(*field_trials_, "VRTC-Pacer-SmallFirstProbePacket")),
      last_timestamp_(clock_->Now()),
      media_budget_(0),
      padding_budget_(0),
      prober_(*field_trials_),
      total_send_rate_(kRateWindowMs, kBitsPerSecondScale),
      padding_send_rate_(kRateWindowMs, kBitsPerSecondScale),
      time_last_process_(last_timestamp_),
      last_send_time_(last_timestamp_),
      // The queue gets the view exactly as given: without one it never
      // counts header bytes.
      packet_queue_(last_timestamp_, field_trials),
      last_queue_time_report_(last_timestamp_) {
  if (!drain_large_queues_) {
    RTC_LOG(LS_WARNING) << "Pacer queues will not be drained,pushback experiment must be enabled.";
  }
  RTC_LOG(LS_INFO) << "PacingController pace_rtp:" << pace_rtp_ << ", pace_audio:" << pace_audio_;
}

PacingController::~PacingController() = default;

// Maps each type to a queue priority. Audio retransmission is 1, audio and its FEC 2, video
// retransmission 3, base-layer video and FEC 4, higher simulcast layers 5, padding 6, and any
// other value 7.
int PacingController::PriorityForType(RtpPacketToSend::Type type, uint8_t simulcast_index) {
  switch (type) {
    case RtpPacketToSend::Type::kAudioRetransmission:
      return 1;
    case RtpPacketToSend::Type::kAudio:
    case RtpPacketToSend::Type::kAudioForwardErrorCorrection:
      return 2;
    case RtpPacketToSend::Type::kVideoRetransmission:
      return 3;
    case RtpPacketToSend::Type::kVideo:
    case RtpPacketToSend::Type::kVideoForwardErrorCorrection:
      // Higher simulcast layers yield to the base layer.
      return simulcast_index == 0 ? 4 : 5;
    case RtpPacketToSend::Type::kPadding:
      return 6;
  }
  return 7;
}

// Held-back types wait for budget and an open congestion window. Audio waits only when RTP and
// audio pacing are both on, padding always waits, and video follows pace_rtp_. Types not held back
// are sent regardless of budget or congestion.
bool PacingController::IsHeldBack(RtpPacketToSend::Type type) const {
  switch (type) {
    case RtpPacketToSend::Type::kAudio:
    case RtpPacketToSend::Type::kAudioRetransmission:
    case RtpPacketToSend::Type::kAudioForwardErrorCorrection:
      return pace_rtp_ && pace_audio_;
    case RtpPacketToSend::Type::kPadding:
      return true;
    case RtpPacketToSend::Type::kVideo:
    case RtpPacketToSend::Type::kVideoRetransmission:
    case RtpPacketToSend::Type::kVideoForwardErrorCorrection:
      return pace_rtp_;
  }
  return pace_rtp_;
}

void PacingController::EnqueuePacket(std::unique_ptr<RtpPacketToSend> packet) {
  // An untyped packet aborts the process instead of getting a guessed priority.
  RTC_CHECK(packet->packet_type()) << "packet->packet_type()";
  const int priority = PriorityForType(*packet->packet_type(), packet->simulcast_index());
  EnqueuePacketInternal(std::move(packet), priority);
}

void PacingController::EnqueuePacketInternal(std::unique_ptr<RtpPacketToSend> packet,
                                             int priority) {
  // The prober sees each payload, so the first large enough packet starts a waiting cluster.
  prober_.OnIncomingPacket(packet->payload_size());
  const Timestamp now = CurrentTime();
  // A negative capture time is replaced by the enqueue time.
  if (packet->capture_time_ms() < 0) packet->set_capture_time_ms(now.ms());
  // packet_counter_ gives the insertion order. A counter of zero also means nothing was ever
  // enqueued, which blocks keepalive and padding.
  packet_queue_.Push(priority, now, packet_counter_++, std::move(packet));
}

void PacingController::CreateProbeCluster(DataRate bitrate, int cluster_id) {
  prober_.CreateProbeCluster(static_cast<int>(bitrate.bps()), CurrentTime().ms(), cluster_id);
}

void PacingController::Pause() {
  if (!paused_) RTC_LOG(LS_INFO) << "PacedSender paused.";
  paused_ = true;
  packet_queue_.SetPauseState(true, CurrentTime());
}

void PacingController::Resume() {
  if (paused_) RTC_LOG(LS_INFO) << "PacedSender resumed.";
  paused_ = false;
  packet_queue_.SetPauseState(false, CurrentTime());
}

void PacingController::SetCongestionWindow(DataSize congestion_window_size) {
  congestion_window_size_ = congestion_window_size;
}

void PacingController::UpdateOutstandingData(DataSize outstanding_data) {
  outstanding_data_ = outstanding_data;
}

void PacingController::SetPacingRates(DataRate pacing_rate, DataRate padding_rate) {
  pacing_bitrate_ = pacing_rate;
  padding_budget_.set_target_rate_kbps(padding_rate.kbps());
  RTC_LOG(LS_VERBOSE) << "bwe:pacer_updated pacing_kbps=" << pacing_bitrate_.kbps()
                      << " padding_budget_kbps=" << padding_rate.kbps();
}

void PacingController::SetAccountForAudioPackets(bool account_for_audio) {
  account_for_audio_ = account_for_audio;
}

void PacingController::SetQueueTimeLimit(TimeDelta limit) { queue_time_limit_ = limit; }

TimeDelta PacingController::OldestPacketWaitTime() const {
  const Timestamp oldest = packet_queue_.OldestEnqueueTime();
  if (!oldest.IsFinite()) return TimeDelta::Zero();
  return CurrentTime() - oldest;
}

DataSize PacingController::QueueSizeData() const { return packet_queue_.Size(); }

TimeDelta PacingController::ExpectedQueueTime() const {
  // A zero or negative rate gives zero, not a division by zero.
  if (pacing_bitrate_.bps() <= 0) return TimeDelta::Zero();
  // Bytes × 8000 / bps is ms. For example, 100,000 bytes at 800,000 bps is 1000 ms.
  return TimeDelta::Millis(packet_queue_.Size().bytes() * 8000 / pacing_bitrate_.bps());
}

TimeDelta PacingController::AverageQueueTime() const { return packet_queue_.AverageQueueTime(); }

void PacingController::GetSendRates(int64_t* total_bps, int64_t* padding_bps) const {
  // The two rate trackers are read here and updated in ProcessPackets, always under stats_mutex_.
  std::lock_guard<std::mutex> guard(stats_mutex_);
  const int64_t now_ms = clock_->NowMs();
  *total_bps = total_send_rate_.Rate(now_ms).value_or(0);
  *padding_bps = padding_send_rate_.Rate(now_ms).value_or(0);
}

TimeDelta PacingController::TimeElapsedSinceLastProcess() const {
  return CurrentTime() - time_last_process_;
}

absl::optional<TimeDelta> PacingController::TimeUntilNextProbe() {
  if (!prober_.IsProbing()) return absl::nullopt;
  const int ms = prober_.TimeUntilNextProbe(CurrentTime().ms());
  // After a pass that sent nothing, a probe "due now" would only spin the
  // process thread; wait for the regular interval instead.
  if (ms > 0 || (ms == 0 && !probing_send_failure_)) return TimeDelta::Millis(ms);
  return absl::nullopt;
}

bool PacingController::Congested() const {
  // An infinite window never congests. Outstanding data equal to the window already counts as
  // congested.
  if (congestion_window_size_.IsFinite()) return outstanding_data_ >= congestion_window_size_;
  return false;
}

Timestamp PacingController::CurrentTime() const {
  Timestamp time = clock_->Now();
  // If the clock steps back, the last time seen is returned instead, so elapsed times never go
  // negative.
  if (time < last_timestamp_) {
    RTC_LOG(LS_WARNING) << "Non-monotonic clock behavior observed. Previous timestamp: "
                        << last_timestamp_.ms() << ", new timestamp: " << time.ms();
    time = last_timestamp_;
  }
  last_timestamp_ = time;
  return time;
}

void PacingController::UpdateBudgetWithElapsedTime(TimeDelta delta) {
  // Refill is capped at kMaxProcessingInterval per pass.
  const int64_t delta_ms = std::min(kMaxProcessingInterval, delta).ms();
  media_budget_.IncreaseBudget(delta_ms);
  padding_budget_.IncreaseBudget(delta_ms);
}

void PacingController::UpdateBudgetWithSentData(DataSize size) {
  // Sent bytes are added to outstanding data, so Congested counts the pacer's own sends until
  // UpdateOutstandingData replaces the value.
  outstanding_data_ += size;
  media_budget_.UseBudget(static_cast<size_t>(size.bytes()));
  padding_budget_.UseBudget(static_cast<size_t>(size.bytes()));
}

void PacingController::SendKeepAliveIfDue(Timestamp now) {
  // Keepalive applies only when padding in silence is on, when paused, or when congested.
  if (!(send_padding_if_silent_ || paused_ || Congested())) return;
  // At most once per 500 ms of silence, and never before the first enqueue.
  if (now - last_send_time_ < kKeepAliveInterval || packet_counter_ == 0) return;
  // Some link keeps the path open (and the bandwidth estimate fed) with a
  // minimal padding packet while media is held back.
  DataSize keepalive_data_sent = DataSize::Zero();
  std::vector<std::unique_ptr<RtpPacketToSend>> keepalive = packet_sender_->GeneratePadding(DataSize::Bytes(1));
  for (auto& packet : keepalive) {
    keepalive_data_sent += PacketSize(*packet);
    packet_sender_->SendRtpPacket(std::move(packet), PacedPacketInfo());
  }
  if (keepalive_data_sent > DataSize::Zero()) UpdateBudgetWithSentData(keepalive_data_sent);
  // Moves forward even when the router made no padding, so the next try comes only after another
  // 500 ms.
  last_send_time_ = CurrentTime();
}

void PacingController::MaybeReportQueueTime(Timestamp now) {
  // Logged at most once per 10 s. If the average is under 3 ms, the report time is not moved and
  // the next pass checks again.
  if (now - last_queue_time_report_ <= kQueueTimeReportInterval) return;
  const int64_t average_ms = packet_queue_.AverageQueueTime().ms();
  if (average_ms < kMinReportedQueueTime.ms()) return;
  RTC_LOG(LS_INFO) << "[Pacing] " << static_cast<const void*>(this) << " Avg QueueTime:" << average_ms
                   << " ms TargetBit:" << pacing_bitrate_.bps()
                   << " QueSize:" << packet_queue_.Size().bytes();
  last_queue_time_report_ = now;
}

RoundRobinPacketQueue::QueuedPacket* PacingController::GetPendingPacket(
    const PacedPacketInfo& pacing_info) {
  if (packet_queue_.Empty()) return nullptr;
  RoundRobinPacketQueue::QueuedPacket* packet = packet_queue_.BeginPop();
  const bool is_probe = pacing_info.probe_cluster_id != PacedPacketInfo::kNotAProbe;
  if (IsHeldBack(packet->type()) &&
      (Congested() || (media_budget_.bytes_remaining() <= 0 && !is_probe))) {
    // CancelPop leaves the refused packet at the front, so the next pass tries the same packet
    // first.
    packet_queue_.CancelPop();
    return nullptr;
  }
  return packet;
}

DataSize PacingController::PaddingToAdd(absl::optional<DataSize> recommended_probe_size,
                                        DataSize data_sent) const {
  // No padding while media is queued, while congested, or before any packet was enqueued.
  if (!packet_queue_.Empty() || Congested() || packet_counter_ == 0) return DataSize::Zero();
  if (recommended_probe_size) {
    // Tops data_sent up to the probe size, ignoring the padding budget. At 1 Mbit/s the size is
    // 250 bytes, so 100 bytes sent asks for 150 more.
    if (*recommended_probe_size > data_sent) return *recommended_probe_size - data_sent;
    return DataSize::Zero();
  }
  if (padding_budget_.bytes_remaining() <= 0) return DataSize::Zero();
  return DataSize::Bytes(padding_budget_.bytes_remaining());
}

void PacingController::ProcessPackets() {
  Timestamp now = CurrentTime();
  TimeDelta elapsed_time = now - time_last_process_;
  time_last_process_ = now;
  // A long stall counts as only kMaxElapsedTime, so one pass cannot get a huge refill.
  if (elapsed_time > kMaxElapsedTime) {
    RTC_LOG(LS_WARNING) << "Elapsed time (" << elapsed_time.ms()
                        << " ms) longer than expected, limiting to " << kMaxElapsedTime.ms();
    elapsed_time = kMaxElapsedTime;
  }

  // Keepalive runs before the pause check, so it still sends while paused.
  SendKeepAliveIfDue(now);
  if (paused_) return;

  MaybeReportQueueTime(now);

  // Two passes at the same instant leave the rate and both budgets unchanged.
  if (elapsed_time > TimeDelta::Zero()) {
    DataRate target_rate = pacing_bitrate_;
    const DataSize queue_size_data = packet_queue_.Size();
    if (queue_size_data > DataSize::Zero()) {
      // Queue time is brought up to date before the average is read below.
      packet_queue_.UpdateQueueTime(CurrentTime());
      if (drain_large_queues_) {
        const TimeDelta avg_time_left =
            std::max(kMinDrainTimeLeft, queue_time_limit_ - packet_queue_.AverageQueueTime());
        const DataRate min_rate_needed =
            DataRate::BitsPerSec(queue_size_data.bytes() * 8000000 / avg_time_left.us());
        if (min_rate_needed > target_rate) {
          target_rate = min_rate_needed;
          RTC_LOG(LS_VERBOSE) << "bwe:large_pacing_queue pacing_rate_kbps=" << target_rate.kbps();
        }
      }
    }
    media_budget_.set_target_rate_kbps(target_rate.kbps());
    UpdateBudgetWithElapsedTime(elapsed_time);
  }

  const bool is_probing = prober_.IsProbing();
  PacedPacketInfo pacing_info;
  absl::optional<DataSize> recommended_probe_size;
  bool first_packet_in_probe = false;
  if (is_probing) {
    pacing_info = prober_.CurrentCluster();
    // A cluster that has sent no bytes yet gets the tiny start packet, when that option is on.
    first_packet_in_probe = pacing_info.probe_cluster_bytes_sent == 0;
    recommended_probe_size = DataSize::Bytes(static_cast<int64_t>(prober_.RecommendedMinProbeSize()));
  }
  // Cluster id 0 marks the stream probe.
  const bool stream_probe = is_probing && pacing_info.probe_cluster_id == kStreamProbeClusterId;

  DataSize data_sent = DataSize::Zero();
  // paused_ is checked on every iteration because Pause can come in from another thread while a
  // send has the lock released.
  while (!paused_) {
    if (stream_probe) {
      // The stream probe rides on media only; its rate bounds the padding
      // budget until the next SetPacingRates. The cluster rate is in bits
      // per second, the budget's in kilobits.
      padding_budget_.set_target_rate_kbps(DataRate::BitsPerSec(pacing_info.send_bitrate_bps).kbps());
    }

    if (small_first_probe_packet_ && first_packet_in_probe) {
      // A tiny first packet lets the receiver time the probe's start.
      std::vector<std::unique_ptr<RtpPacketToSend>> padding =
          packet_sender_->GeneratePadding(DataSize::Bytes(1));
      // The start packet enters the queue with kFirstProbePacketPriority and is then popped like
      // any other packet.
      if (!padding.empty()) EnqueuePacketInternal(std::move(padding[0]), kFirstProbePacketPriority);
      first_packet_in_probe = false;
    }

    RoundRobinPacketQueue::QueuedPacket* queued = GetPendingPacket(pacing_info);
    if (queued == nullptr) {
      // The stream probe never adds padding.
      if (stream_probe) break;
      const DataSize padding_to_add = PaddingToAdd(recommended_probe_size, data_sent);
      if (padding_to_add <= DataSize::Zero()) break;
      std::vector<std::unique_ptr<RtpPacketToSend>> padding =
          packet_sender_->GeneratePadding(padding_to_add);
      if (padding.empty()) break;
      // Padding goes through EnqueuePacket with priority 6 and is held back. If the budget is
      // empty it stays queued, and since the queue is no longer empty, the next loop breaks.
      for (auto& packet : padding) EnqueuePacket(std::move(packet));
      continue;
    }

    const RtpPacketToSend::Type type = queued->type();
    const DataSize queued_size = queued->size();
    std::unique_ptr<RtpPacketToSend> rtp_packet = queued->ReleasePacket();
    // A packet already released comes back null, and this check then aborts.
    RTC_CHECK(rtp_packet) << "a queued packet was handed out twice";
    {
      std::lock_guard<std::mutex> guard(stats_mutex_);
      const int64_t now_ms = clock_->NowMs();
      // Statistics count the full packet size, headers included, while budgets count queued_size.
      const int64_t full_size = static_cast<int64_t>(rtp_packet->size());
      total_send_rate_.Update(full_size, now_ms);
      if (type == RtpPacketToSend::Type::kPadding) padding_send_rate_.Update(full_size, now_ms);
    }
    // The paced sender releases its lock here: other threads may enqueue or
    // change rates until this returns. The pop in progress is unaffected.
    packet_sender_->SendRtpPacket(std::move(rtp_packet), pacing_info);

    data_sent += queued_size;
    now = CurrentTime();
    if (!first_sent_packet_time_) first_sent_packet_time_ = now;
    // Audio uses no budget and does not count as a send for keepalive unless account_for_audio_ is
    // set.
    if (type != RtpPacketToSend::Type::kAudio || account_for_audio_) {
      UpdateBudgetWithSentData(queued_size);
      last_send_time_ = now;
    }
    // The pop is finished only after the send, so the packet stays marked as being popped while
    // the lock is released.
    packet_queue_.FinalizePop();

    // Stops once the probe size is passed. Two 200-byte packets against 250 bytes stop after the
    // second, at 400.
    if (recommended_probe_size && data_sent > *recommended_probe_size) break;
  }

  if (is_probing) {
    // A pass that sent nothing is not reported to the prober. It sets the failure flag, so
    // TimeUntilNextProbe will not ask for a pass at once.
    probing_send_failure_ = data_sent == DataSize::Zero();
    if (!probing_send_failure_) {
      prober_.ProbeSent(CurrentTime().ms(), static_cast<size_t>(data_sent.bytes()));
    }
  }
}

}  // namespace vrtc
