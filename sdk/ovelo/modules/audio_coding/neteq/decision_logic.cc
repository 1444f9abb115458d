/*
 * Picks the jitter buffer's next playout operation from a status snapshot, and tracks the arrival
 * delays and smoothed buffer level that feed that choice. PacketArrived passes packet lengths and
 * arrival delays to the delay manager, which sets the target level. GetDecision first filters the
 * buffer level, then branches on the last mode and on whether the next packet is missing, comfort
 * noise, exactly due, obsolete or in the future, and finally logs concealment periods. State
 * carried between calls (a pending flush, stretched-sample credits, the time-scaling hold
 * countdown, noise fast-forward) links each decision to the next.
 */
#include "modules/audio_coding/neteq/decision_logic.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "modules/audio_coding/neteq/internal/saturated_int.h"
#include "modules/audio_coding/neteq/packet_buffer.h"
#include "rtc_base/experiments/struct_parameters_parser.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace ovelo {

namespace {

using neteq_internal::SaturatedToInt;

// With a 60 ms target this postpones decoding only while less than 30 ms is buffered.
constexpr int kPostponeDecodingLevel = 50;  // percent of the target
constexpr int kTimescaleHoldTicks = 6;
// Hold restarted whenever the last mode confirms a stretch, so stretches are spaced apart.
constexpr int kTimescaleHoldAfterStretchTicks = 5;
// At 48 kHz, 3500 ms is 168000 generated concealment samples before the decoder is restarted.
constexpr int kReinitAfterExpandsMs = 3500;
constexpr int kMaxWaitForPacketMs = 3500;
// A plain expand keeps waiting for a later packet at most this long.
constexpr int kMaxConcealmentHoldMs = 250;
// Passed to PacketBuffer::IsObsoleteTimestamp as a span in samples; at 16 kHz that is 80000.
constexpr int kObsoleteHorizonMs = 5000;
// Half-width of the band around the target inside which comfort noise or combined concealment
// waits for a future packet.
constexpr int kCngWindowMs = 75;
constexpr int kDecisionsPerStatsWindow = 10000;  // 100 s of 10 ms blocks
constexpr int kLongExpandMs = 400;
// 0.5 in Q14, where 16384 is unity: concealment muted below half counts as mostly faded.
constexpr int16_t kHalfMuteFactorQ14 = 8192;

bool IsTimestretch(Mode mode) {
  return mode == Mode::kAccelerateSuccess || mode == Mode::kAccelerateLowEnergy ||
         mode == Mode::kPreemptiveExpandSuccess || mode == Mode::kPreemptiveExpandLowEnergy;
}

bool IsCng(Mode mode) { return mode == Mode::kRfc3389Cng || mode == Mode::kCodecInternalCng; }

bool IsExpand(Mode mode) { return mode == Mode::kExpand || mode == Mode::kCodecPlc; }

// Only the packet limit and base minimum delay come from the controller config; everything else
// keeps DelayManager::Config's own defaults, and the result is logged.
DelayManager::Config DelayManagerConfigFor(const NetEqController::Config& config) {
  DelayManager::Config delay_config;
  delay_config.max_packets_in_buffer = config.max_packets_in_buffer;
  delay_config.base_minimum_delay_ms = config.base_min_delay_ms;
  delay_config.Log();
  return delay_config;
}

}  // namespace

// Fields keep their defaults unless the field trial string sets them by these keys; the outcome is
// logged on each construction.
DecisionLogic::Config::Config() {
  StructParametersParser::Create(
      "enable_stable_delay_mode", &enable_stable_delay_mode, "combine_concealment_decision",
      &combine_concealment_decision, "packet_history_size_ms", &packet_history_size_ms,
      "cng_timeout_ms", &cng_timeout_ms, "deceleration_target_level_offset_ms",
      &deceleration_target_level_offset_ms)
      ->Parse(FindFieldTrialValue("VRTC-Audio-NetEqDecisionLogicConfig"));
  RTC_LOG(LS_INFO) << "NetEq decision logic config:"
                   << " enable_stable_delay_mode=" << enable_stable_delay_mode
                   << " combine_concealment_decision=" << combine_concealment_decision
                   << " packet_history_size_ms=" << packet_history_size_ms
                   << " cng_timeout_ms=" << cng_timeout_ms.value_or(-1)
                   << " deceleration_target_level_offset_ms="
                   << deceleration_target_level_offset_ms;
}

DecisionLogic::DecisionLogic(const NetEqController::Config& config)
    : DecisionLogic(config, Config(), nullptr, nullptr, nullptr) {}

DecisionLogic::DecisionLogic(const NetEqController::Config& config,
                             std::unique_ptr<DelayManager> delay_manager,
                             std::unique_ptr<BufferLevelFilter> buffer_level_filter,
                             std::unique_ptr<PacketArrivalHistory> packet_arrival_history)
    : DecisionLogic(config, Config(), std::move(delay_manager), std::move(buffer_level_filter),
                    std::move(packet_arrival_history)) {}

// config_ and tick_timer_ are read by later initializers, so both must stay declared before
// packet_arrival_history_ and timescale_countdown_. Null components are replaced by default ones,
// and the initial countdown holds back time scaling for the first 6 ticks.
DecisionLogic::DecisionLogic(const NetEqController::Config& config, Config own_config,
                             std::unique_ptr<DelayManager> delay_manager,
                             std::unique_ptr<BufferLevelFilter> buffer_level_filter,
                             std::unique_ptr<PacketArrivalHistory> packet_arrival_history)
    : config_(std::move(own_config)),
      delay_manager_(delay_manager ? std::move(delay_manager)
                                   : std::make_unique<DelayManager>(
                                         DelayManagerConfigFor(config), config.tick_timer)),
      buffer_level_filter_(buffer_level_filter ? std::move(buffer_level_filter)
                                               : std::make_unique<BufferLevelFilter>()),
      packet_arrival_history_(packet_arrival_history
                                  ? std::move(packet_arrival_history)
                                  : std::make_unique<PacketArrivalHistory>(
                                        config.tick_timer, config_.packet_history_size_ms)),
      tick_timer_(config.tick_timer),
      disallow_time_stretching_(!config.allow_time_stretching),
      timescale_countdown_(tick_timer_->GetNewCountdown(kTimescaleHoldTicks)) {}

DecisionLogic::~DecisionLogic() = default;

// Clears what was learned about packets and levels; buffer_flush_, the concealment logging state
// and noise_fast_forward_ are left as they are.
void DecisionLogic::SoftReset() {
  packet_length_samples_ = 0;
  sample_memory_ = 0;
  prev_time_stretch_ = false;
  timescale_countdown_ = tick_timer_->GetNewCountdown(kTimescaleHoldTicks);
  time_stretched_cn_samples_ = 0;
  delay_manager_->Reset();
  buffer_level_filter_->Reset();
  packet_arrival_history_->Reset();
}

// Integer kHz: 16000 Hz gives 16 and 44100 Hz gives 44.
void DecisionLogic::SetSampleRate(int fs_hz, size_t output_size_samples) {
  sample_rate_khz_ = fs_hz / 1000;
  output_size_samples_ = output_size_samples;
  packet_arrival_history_->set_sample_rate_khz(sample_rate_khz_);
}

bool DecisionLogic::SetMaximumDelay(int delay_ms) {
  return delay_manager_->SetMaximumDelay(delay_ms);
}

bool DecisionLogic::SetMinimumDelay(int delay_ms) {
  return delay_manager_->SetMinimumDelay(delay_ms);
}

bool DecisionLogic::SetBaseMinimumDelay(int delay_ms) {
  return delay_manager_->SetBaseMinimumDelay(delay_ms);
}

int DecisionLogic::GetBaseMinimumDelay() const { return delay_manager_->GetBaseMinimumDelay(); }

// Without stable mode: a target of 80 ms with 20 ms packets (960 samples at 48 kHz) gives max(60,
// 20) = 60 ms; a 20 ms target with 60 ms packets gives 60 ms.
int DecisionLogic::TargetLevelMs() const {
  const int target_ms = delay_manager_->TargetDelayMs();
  if (config_.enable_stable_delay_mode) return target_ms;
  // Three quarters of the target, but never less than one packet.
  const int packet_ms =
      sample_rate_khz_ > 0 ? SaturatedToInt(static_cast<int64_t>(packet_length_samples_ /
                                                                 static_cast<size_t>(sample_rate_khz_)))
                           : 0;
  return std::max(target_ms * 3 / 4, packet_ms);
}

int DecisionLogic::UnlimitedTargetLevelMs() const {
  return delay_manager_->UnlimitedTargetLevelMs();
}

int DecisionLogic::GetFilteredBufferLevel() const {
  return buffer_level_filter_->filtered_current_level();
}

int64_t DecisionLogic::TargetLevelSamples() const {
  return int64_t{TargetLevelMs()} * sample_rate_khz_;
}

// Feeds one inserted packet into the delay estimate; returns its arrival delay in ms, or nothing
// when stats are off, the packet is CNG or DTMF, the history rejects it or fewer than two packets
// are known.
absl::optional<int> DecisionLogic::PacketArrived(int fs_hz, bool should_update_stats,
                                                 const PacketArrivedInfo& info) {
  // A flush is remembered until the next FilterBufferLevel, even from packets that skip the stats
  // below.
  buffer_flush_ = buffer_flush_ || info.buffer_flush;
  if (!should_update_stats || info.is_cng_or_dtmf) return absl::nullopt;
  // A new packet length is passed on in ms: 960 samples at 48000 Hz gives 960 × 1000 / 48000 = 20
  // ms. The 2^40 cap keeps the × 1000 in range.
  if (fs_hz > 0 && info.packet_length_samples > 0 &&
      info.packet_length_samples != packet_length_samples_) {
    packet_length_samples_ = info.packet_length_samples;
    delay_manager_->SetPacketAudioLength(SaturatedToInt(static_cast<int64_t>(
        std::min<size_t>(packet_length_samples_, size_t{1} << 40) * 1000 /
        static_cast<size_t>(fs_hz))));
  }
  const int length_samples = SaturatedToInt(
      static_cast<int64_t>(std::min<size_t>(info.packet_length_samples, size_t{1} << 40)));
  if (!packet_arrival_history_->Insert(info.main_timestamp, length_samples) ||
      packet_arrival_history_->size() < 2) {
    return absl::nullopt;
  }
  const int arrival_delay_ms = packet_arrival_history_->GetDelayMs(info.main_timestamp);
  const bool reordered = !packet_arrival_history_->IsNewestRtpTimestamp(info.main_timestamp);
  delay_manager_->Update(arrival_delay_ms, reordered);
  return arrival_delay_ms;
}

Operation DecisionLogic::GetDecision(const NetEqStatus& status, bool* reset_decoder) {
  // The concealment bookkeeping only logs, so it runs after the decision and cannot change it.
  const Operation operation = GetDecisionInner(status, reset_decoder);
  RecordConcealment(status, operation);
  return operation;
}

void DecisionLogic::RecordConcealment(const NetEqStatus& status, Operation operation) {
  // Fast accelerate and preemptive expand are counted together with expand here.
  if (operation == Operation::kExpand || operation == Operation::kFastAccelerate ||
      operation == Operation::kPreemptiveExpand) {
    if (!in_expand_) {
      in_expand_ = true;
      expand_start_timestamp_ = status.target_timestamp;
      RTC_LOG(LS_INFO) << "EXPAND STARTED"
                       << " ts=" << expand_start_timestamp_
                       << " span=" << status.packet_buffer_info.span_samples
                       << " target=" << TargetLevelSamples()
                       << " dtx=" << (status.next_packet ? status.next_packet->is_dtx : false)
                       << " cng=" << (status.next_packet ? status.next_packet->is_cng : false)
                       << " cng_time=" << status.generated_noise_samples
                       << " mode=" << static_cast<int>(status.last_mode);
    }
    // Each counted decision adds one output block: with 480-sample blocks at 48 kHz, 50 decisions
    // make 24000 samples, ended as 500 ms and warned as long.
    expand_samples_ += output_size_samples_;
    window_expand_samples_ += output_size_samples_;
  } else if (in_expand_) {
    const uint64_t duration_ms =
        sample_rate_khz_ > 0 ? expand_samples_ / static_cast<uint64_t>(sample_rate_khz_) : 0;
    RTC_LOG(LS_INFO) << "EXPAND ENDED"
                     << " start=" << expand_start_timestamp_
                     << " end=" << status.target_timestamp << " duration_ms=" << duration_ms
                     << " final_span_samples=" << status.packet_buffer_info.span_samples;
    if (duration_ms > static_cast<uint64_t>(kLongExpandMs)) {
      RTC_LOG(LS_WARNING) << "Long expand detected: " << duration_ms << "ms";
    }
    in_expand_ = false;
    expand_samples_ = 0;
  }
  // Every 10000 decisions the window's concealment total is logged in ms and restarted.
  if (++decision_calls_ >= kDecisionsPerStatsWindow) {
    RTC_LOG(LS_INFO) << "Periodic stats: total_expand_time="
                     << (sample_rate_khz_ > 0
                             ? window_expand_samples_ / static_cast<uint64_t>(sample_rate_khz_)
                             : 0)
                     << "ms";
    decision_calls_ = 0;
    window_expand_samples_ = 0;
  }
}

Operation DecisionLogic::GetDecisionInner(const NetEqStatus& status, bool* reset_decoder) {
  // Clearing the flag when the last mode was not a stretch keeps sample_memory_ out of the level
  // update just below; a confirmed stretch instead restarts the 5-tick hold.
  if (prev_time_stretch_) {
    if (IsTimestretch(status.last_mode)) {
      timescale_countdown_ = tick_timer_->GetNewCountdown(kTimescaleHoldAfterStretchTicks);
    } else {
      prev_time_stretch_ = false;
    }
  }

  // The level keeps still during comfort noise (and, when concealment is
  // judged alike, during concealment): nothing is decoded then.
  if (!IsCng(status.last_mode) &&
      !(config_.combine_concealment_decision && IsExpand(status.last_mode))) {
    FilterBufferLevel(status.packet_buffer_info.span_samples);
  }

  // After an error a present packet yields kUndefined; with none the decision conceals.
  if (status.last_mode == Mode::kError) {
    return status.next_packet ? Operation::kUndefined : Operation::kExpand;
  }
  if (!status.next_packet) return NoPacket(status);
  if (status.next_packet->is_cng) return CngOperation(status);

  // After long concealment the decoder state is stale: start it over.
  if (!config_.combine_concealment_decision && IsExpand(status.last_mode) &&
      status.generated_noise_samples >
          static_cast<size_t>(int64_t{kReinitAfterExpandsMs} * std::max(0, sample_rate_khz_))) {
    // reset_decoder may be null, in which case no reset is requested and the decision is still
    // kNormal.
    if (reset_decoder) *reset_decoder = true;
    RTC_LOG(LS_INFO) << "kReinitAfterExpandsMs";
    return Operation::kNormal;
  }

  // Postponing reuses the no-packet choice, so the current noise or concealment normally goes on.
  if (PostponeDecode(status)) return NoPacket(status);

  RTC_LOG(LS_INFO) << static_cast<const void*>(this) << " " << "GetDecisionLog"
                   << " status.sync_buffer_samples:" << status.sync_buffer_samples
                   << " status.packet_buffer_info.num_packets:"
                   << status.packet_buffer_info.num_packets
                   << " status.packet_buffer_info.span_samples_wait_time:"
                   << status.packet_buffer_info.span_samples_wait_time
                   << " status.packet_buffer_info.span_samples:"
                   << status.packet_buffer_info.span_samples
                   << " status.packet_buffer_info.num_samples:"
                   << status.packet_buffer_info.num_samples;

  const uint32_t target_timestamp = status.target_timestamp;
  const uint32_t available_timestamp = status.next_packet->timestamp;
  // Only an exact timestamp match counts as the expected packet; anything else is either obsolete
  // or in the future.
  if (available_timestamp == target_timestamp) return ExpectedPacketAvailable(status);
  const uint32_t horizon_samples =
      static_cast<uint32_t>(kObsoleteHorizonMs) * static_cast<uint32_t>(std::max(0, sample_rate_khz_));
  if (PacketBuffer::IsObsoleteTimestamp(available_timestamp, target_timestamp, horizon_samples)) {
    return Operation::kUndefined;
  }
  return FuturePacketAvailable(status);
}

// Runs on every decision outside comfort noise: the filter's factor follows the current target,
// then the level either jumps to the buffer size after a flush or takes one step less the
// stretched samples.
void DecisionLogic::FilterBufferLevel(size_t buffer_size_samples) {
  buffer_level_filter_->SetTargetBufferLevel(TargetLevelMs());
  int time_stretched_samples = time_stretched_cn_samples_;
  if (prev_time_stretch_) time_stretched_samples += sample_memory_;
  if (buffer_flush_) {
    buffer_level_filter_->SetFilteredBufferLevel(
        SaturatedToInt(static_cast<int64_t>(std::min<size_t>(buffer_size_samples, size_t{1} << 40))));
    buffer_flush_ = false;
  } else {
    buffer_level_filter_->Update(buffer_size_samples, time_stretched_samples);
  }
  // Both stretch credits are consumed here, so each is subtracted only once.
  prev_time_stretch_ = false;
  time_stretched_cn_samples_ = 0;
}

bool DecisionLogic::TimeScalingAllowed() const {
  return !timescale_countdown_ || timescale_countdown_->Finished();
}

// Example: a 60 ms target at 16 kHz is 960 samples, so the limit is 480; with 300 samples buffered
// and concealment muted below half, decoding waits. DTX or CNG in the buffer never postpones.
bool DecisionLogic::PostponeDecode(const NetEqStatus& status) const {
  // Too little is buffered to leave the noise or a well-muted concealment
  // yet: decoding now would soon run dry again.
  const int64_t low_limit = TargetLevelSamples() * kPostponeDecodingLevel / 100;
  const size_t buffer_samples = config_.combine_concealment_decision
                                    ? status.packet_buffer_info.span_samples_wait_time
                                    : status.packet_buffer_info.span_samples;
  if (static_cast<int64_t>(std::min<size_t>(buffer_samples, size_t{1} << 40)) >= low_limit ||
      status.packet_buffer_info.dtx_or_cng) {
    return false;
  }
  return (IsCng(status.last_mode) && config_.combine_concealment_decision) ||
         (IsExpand(status.last_mode) && status.expand_mutefactor < kHalfMuteFactorQ14);
}

// Decides between playing the comfort-noise packet and keeping the noise going. The difference is
// taken modulo 2^32 and read as signed, so a negative value means the packet is still ahead of
// where the noise has reached.
Operation DecisionLogic::CngOperation(const NetEqStatus& status) {
  int32_t timestamp_diff = static_cast<int32_t>(
      static_cast<uint32_t>(status.generated_noise_samples + status.target_timestamp) -
      status.next_packet->timestamp);
  const int64_t optimal_level_samples = TargetLevelSamples();
  const int64_t excess_waiting_time_samples = -int64_t{timestamp_diff} - optimal_level_samples;
  // Example: a 960-sample target and a packet 3000 samples ahead give an excess of 3000 − 960 =
  // 2040 > 480, so 2040 samples are fast-forwarded and the gap counts as exactly the target.
  if (excess_waiting_time_samples > optimal_level_samples / 2) {
    // The packet lies far ahead: skip noise towards it so the delay comes
    // down to the target.
    noise_fast_forward_ += static_cast<size_t>(excess_waiting_time_samples);
    timestamp_diff = SaturatedToInt(-optimal_level_samples);
  }
  if (timestamp_diff < 0 && status.last_mode == Mode::kRfc3389Cng) {
    // Not time to play the comfort-noise packet yet.
    return Operation::kRfc3389CngNoPacket;
  }
  noise_fast_forward_ = 0;
  return Operation::kRfc3389Cng;
}

// Choice when there is no packet to decode, or when decoding is postponed.
Operation DecisionLogic::NoPacket(const NetEqStatus& status) {
  switch (status.last_mode) {
    case Mode::kRfc3389Cng:
      return Operation::kRfc3389CngNoPacket;
    case Mode::kCodecInternalCng:
      // A codec's own noise may stop without a packet saying so.
      if (config_.cng_timeout_ms &&
          static_cast<int64_t>(std::min<size_t>(status.generated_noise_samples, size_t{1} << 40)) >
              int64_t{*config_.cng_timeout_ms} * sample_rate_khz_) {
        // Example: a 1000 ms timeout at 16 kHz ends codec noise after 16000 generated samples.
        return Operation::kExpand;
      }
      return Operation::kCodecInternalCng;
    default:
      break;
  }
  // With a 960-sample target the threshold is 1600; kDtmf comes only when a tone is due and the
  // level is at or above it, and every other case conceals.
  if (GetFilteredBufferLevel() < TargetLevelSamples() * 5 / 3) return Operation::kExpand;
  return status.play_dtmf ? Operation::kDtmf : Operation::kExpand;
}

// Stretching is skipped when disallowed, right after a plain expand, or while DTMF plays.
Operation DecisionLogic::ExpectedPacketAvailable(const NetEqStatus& status) {
  if (disallow_time_stretching_ || status.last_mode == Mode::kExpand || status.play_dtmf) {
    return Operation::kNormal;
  }
  if (config_.enable_stable_delay_mode) {
    // Delay of the sample now at the playout point: the target timestamp less what the sync buffer
    // still holds.
    const int playout_delay_ms = packet_arrival_history_->GetDelayMs(
        status.target_timestamp - static_cast<uint32_t>(status.sync_buffer_samples));
    const int64_t low_limit = TargetLevelMs();
    const int64_t high_limit = low_limit + packet_arrival_history_->GetMaxDelayMs() + 5;
    RTC_LOG(LS_INFO) << static_cast<const void*>(this) << " " << "ExpectedPacketAvailable"
                     << " playout_delay_ms = " << playout_delay_ms
                     << " low_limit = " << low_limit << " high_limit = " << high_limit
                     << " config_.enable_stable_delay_mode = "
                     << config_.enable_stable_delay_mode;
    // Example: a 60 ms target and a 40 ms maximum history delay give a high limit of 105; 420 ms
    // or more fast-accelerates even during the hold, otherwise, once scaling is allowed, 105 to
    // 419 accelerates and under 60 preemptively expands.
    if (playout_delay_ms >= 4 * high_limit) return Operation::kFastAccelerate;
    if (!TimeScalingAllowed()) return Operation::kNormal;
    if (playout_delay_ms >= high_limit) return Operation::kAccelerate;
    if (playout_delay_ms < low_limit) return Operation::kPreemptiveExpand;
    return Operation::kNormal;
  }
  // Example at 16 kHz with a 960-sample target and a 20 ms offset: low is max(192, 640) = 640 and
  // high is max(1152, 680) = 1152, so a level above 1728 accelerates, at most 960 preemptively
  // expands and 4608 or more fast-accelerates.
  const int64_t target_level_samples = TargetLevelSamples();
  const int64_t low_limit =
      std::max(target_level_samples / 5,
               target_level_samples -
                   int64_t{config_.deceleration_target_level_offset_ms} * sample_rate_khz_);
  const int64_t high_limit =
      std::max(target_level_samples * 6 / 5, low_limit + (int64_t{5} * sample_rate_khz_) / 2);
  const int64_t buffer_level_samples = GetFilteredBufferLevel();
  if (buffer_level_samples >= 4 * high_limit) return Operation::kFastAccelerate;
  if (!TimeScalingAllowed()) return Operation::kNormal;
  // Stretch only outside a band half as wide again as the limits, so the
  // level rests near the target without constant stretching.
  if (static_cast<double>(buffer_level_samples) > 1.5 * static_cast<double>(high_limit)) {
    return Operation::kAccelerate;
  }
  if (1.5 * static_cast<double>(low_limit) >= static_cast<double>(buffer_level_samples)) {
    return Operation::kPreemptiveExpand;
  }
  return Operation::kNormal;
}

// Handles a packet later than the target timestamp: decides whether noise or concealment keeps
// waiting for it, and otherwise which operation starts on it.
Operation DecisionLogic::FuturePacketAvailable(const NetEqStatus& status) {
  const uint32_t timestamp_leap = status.next_packet->timestamp - status.target_timestamp;
  const size_t generated = status.generated_noise_samples;
  if (config_.combine_concealment_decision || IsCng(status.last_mode)) {
    const size_t buffer_delay_samples = config_.combine_concealment_decision
                                            ? status.packet_buffer_info.span_samples_wait_time
                                            : status.packet_buffer_info.span_samples;
    const int64_t buffer_delay_ms =
        sample_rate_khz_ > 0
            ? static_cast<int64_t>(std::min<size_t>(buffer_delay_samples, size_t{1} << 40) /
                                   static_cast<size_t>(sample_rate_khz_))
            : 0;
    // Example: a 60 ms target gives a band of 0 to 135 ms, since the low edge cannot go below
    // zero.
    const int64_t high_limit = int64_t{TargetLevelMs()} + kCngWindowMs;
    const int64_t low_limit = std::max(TargetLevelMs(), kCngWindowMs) - kCngWindowMs;
    const bool above_target_delay = buffer_delay_ms > high_limit;
    const bool below_target_delay = buffer_delay_ms < low_limit;
    // The packet is not due yet and the buffer is not above the band, so the noise or concealment
    // goes on.
    if (timestamp_leap > generated && !above_target_delay) return NoPacket(status);
    if (below_target_delay && !config_.combine_concealment_decision) return NoPacket(status);
    if (config_.combine_concealment_decision) {
      if (timestamp_leap != generated) {
        // When the packet does not start exactly where generation has reached, the filtered level
        // is reset to the buffered span instead of being stepped.
        buffer_level_filter_->SetFilteredBufferLevel(SaturatedToInt(
            static_cast<int64_t>(std::min<size_t>(buffer_delay_samples, size_t{1} << 40))));
      }
    } else {
      // The noise-to-packet gap is credited as stretched samples and taken off the level in the
      // next FilterBufferLevel; a leap of 1600 after 960 generated credits 640.
      time_stretched_cn_samples_ = static_cast<int>(timestamp_leap - static_cast<uint32_t>(generated));
    }
  } else if (IsExpand(status.last_mode)) {
    // Keep concealing while the packet is not yet due, for a limited time,
    // and while the buffer is not well above the target.
    const int64_t khz = std::max(0, sample_rate_khz_);
    // Example at 16 kHz: wait only while the packet is under 56000 samples ahead and not yet
    // reached, fewer than 4000 samples have been concealed and the level is under 5/3 of the
    // target.
    if (timestamp_leap < static_cast<uint64_t>(kMaxWaitForPacketMs * khz) &&
        generated < timestamp_leap &&
        generated < static_cast<size_t>(kMaxConcealmentHoldMs * khz) &&
        GetFilteredBufferLevel() < TargetLevelSamples() * 5 / 3) {
      return NoPacket(status);
    }
  }

  // A future packet that is not waited for: after noise or codec PLC it is decoded directly, after
  // an expand it is merged with the concealment, and after anything else the gap is concealed
  // unless DTMF plays.
  switch (status.last_mode) {
    case Mode::kRfc3389Cng:
    case Mode::kCodecInternalCng:
    case Mode::kCodecPlc:
      return Operation::kNormal;
    case Mode::kExpand:
      return Operation::kMerge;
    default:
      return status.play_dtmf ? Operation::kDtmf : Operation::kExpand;
  }
}

}  // namespace ovelo
}  // namespace vrtc
