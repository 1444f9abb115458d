/*
 * Chooses the jitter buffer's next operation on each GetDecision call. The inputs are the previous
 * mode, the next packet's timestamp against the playout buffer's end timestamp, and a filtered
 * buffer level checked against the delay manager's target and limits. GetDecision first updates
 * that level through FilterBufferLevel. It then branches into the cases of no packet, a
 * comfort-noise packet, the expected packet, a late packet and a future packet. State kept between
 * calls covers pending time-stretch amounts, the stretch countdown, the comfort-noise kind and how
 * far to skip ahead in the noise.
 */
#include "modules/audio_coding/neteq/decision_logic.h"

#include <algorithm>
#include <limits>
#include <string>

#include "rtc_base/experiments/field_trial_parser.h"
#include "rtc_base/logging.h"
#include "rtc_base/numerics/safe_conversions.h"
#include "rtc_base/vexo_global_config.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace {

// Ticks of 10 ms between two time-stretch operations.
constexpr int kInitialTimescaleCountdownTicks = 6;
// After a stretch is folded into the filter, ordinary accelerate and preemptive expand wait this
// many ticks.
constexpr int kTimescaleCountdownTicks = 5;
// More expansions than this in a row, with a packet waiting, reset the decoder and play the packet
// normally.
constexpr int kMaxConsecutiveExpandsBeforeReset = 100;
// How far behind the needed timestamp a packet still counts as "just
// late" (a reset) rather than as a wrapped future packet, in seconds.
constexpr uint32_t kOldPacketHorizonSeconds = 5;

// Wrap-aware ordering: a is newer when its forward distance from b is below 2^31. For example, a =
// 5 and b = 0xFFFFFFF0 give 21, so 5 is newer.
bool TimestampIsNewer(uint32_t a, uint32_t b) {
  return a != b && static_cast<uint32_t>(a - b) < 0x80000000u;
}

}  // namespace

std::unique_ptr<DecisionLogic> DecisionLogic::Create(
    int fs_hz, size_t output_size_samples, bool disallow_time_stretching,
    DecoderDatabase* decoder_database, const PacketBuffer& packet_buffer,
    DelayManager* delay_manager, BufferLevelFilter* buffer_level_filter,
    const TickTimer* tick_timer) {
  return std::make_unique<DecisionLogic>(fs_hz, output_size_samples, disallow_time_stretching,
                                         decoder_database, packet_buffer, delay_manager,
                                         buffer_level_filter, tick_timer);
}

// The countdown starts at the initial 6 ticks, so accelerate and preemptive expand also wait from
// the start.
DecisionLogic::DecisionLogic(int fs_hz, size_t output_size_samples,
                             bool disallow_time_stretching, DecoderDatabase* decoder_database,
                             const PacketBuffer& packet_buffer, DelayManager* delay_manager,
                             BufferLevelFilter* buffer_level_filter, const TickTimer* tick_timer)
    : decoder_database_(decoder_database),
      packet_buffer_(packet_buffer),
      delay_manager_(delay_manager),
      buffer_level_filter_(buffer_level_filter),
      tick_timer_(tick_timer),
      disallow_time_stretching_(disallow_time_stretching),
      timescale_countdown_(tick_timer_->GetNewCountdown(kInitialTimescaleCountdownTicks)) {
  SetSampleRate(fs_hz, output_size_samples);
  // These defaults can be overridden by the field trial string: DTX delay estimation on,
  // comfort-noise time stretching on, and a 100 ms target window that may not go below 0.
  FieldTrialParameter<bool> estimate_dtx_delay("estimate_dtx_delay", true);
  FieldTrialParameter<bool> time_stretch_cn("time_stretch_cn", true);
  FieldTrialConstrained<int> target_level_window_ms("target_level_window", 100, 0,
                                                    absl::nullopt);
  ParseFieldTrialParameters({&estimate_dtx_delay, &time_stretch_cn, &target_level_window_ms},
                            FindFieldTrial("VRTC-Audio-NetEqDecisionLogicSettings"));
  estimate_dtx_delay_ = estimate_dtx_delay.Get();
  time_stretch_cn_ = time_stretch_cn.Get();
  target_level_window_ms_ = target_level_window_ms.Get();
  RTC_LOG(LS_INFO) << "NetEq decision logic settings:"
                   << " estimate_dtx_delay=" << (estimate_dtx_delay_ ? 1 : 0)
                   << " time_stretch_cn=" << (time_stretch_cn_ ? 1 : 0)
                   << " target_level_window_ms=" << target_level_window_ms_;
}

DecisionLogic::~DecisionLogic() = default;

void DecisionLogic::SoftReset() {
  packet_length_samples_ = 0;
  sample_memory_ = 0;
  prev_time_scale_ = false;
  timescale_countdown_ = tick_timer_->GetNewCountdown(kInitialTimescaleCountdownTicks);
  time_stretched_cn_samples_ = 0;
}

void DecisionLogic::SetSampleRate(int fs_hz, size_t output_size_samples) {
  fs_hz_ = fs_hz;
  output_size_samples_ = output_size_samples;
}

size_t DecisionLogic::CurrentBufferSamples(size_t decoder_frame_length,
                                           bool count_dtx_waiting_time) const {
  return packet_buffer_.GetSpanSamples(decoder_frame_length, static_cast<size_t>(fs_hz_),
                                       count_dtx_waiting_time);
}

NetEqOperation DecisionLogic::GetDecision(const SyncBuffer& sync_buffer, const Expand& expand,
                                          size_t decoder_frame_length,
                                          const Packet* next_packet, NetEqMode prev_mode,
                                          NetEqOperation prev_operation, bool play_dtmf,
                                          size_t generated_noise_samples, bool* reset_decoder) {
  // The comfort-noise state picks NoPacket's answer: RFC 3389 noise, codec noise, or neither.
  if (prev_mode == NetEqMode::kRfc3389Cng) {
    cng_state_ = kCngRfc3389On;
  } else if (prev_mode == NetEqMode::kCodecInternalCng) {
    cng_state_ = kCngInternalOn;
  }

  const size_t cur_size_samples =
      estimate_dtx_delay_ ? CurrentBufferSamples(decoder_frame_length, true)
                          : packet_buffer_.NumSamplesInBuffer(decoder_frame_length);

  // A stretch recorded earlier counts only if the last mode really was a time stretch.
  prev_time_scale_ = prev_time_scale_ && IsTimestretch(prev_mode);

  const bool next_is_dtx = next_packet && next_packet->frame && next_packet->frame->IsDtxPacket();
  // The filter keeps its previous level during comfort noise. It also keeps it when the next
  // packet is DTX and DTX delay is not estimated.
  if (!IsCng(prev_mode) && !(next_is_dtx && !estimate_dtx_delay_)) {
    FilterBufferLevel(cur_size_samples);
  }

  // After an error, a waiting packet gives kUndefined; with no packet the result is concealment.
  if (prev_mode == NetEqMode::kError) {
    return next_packet ? NetEqOperation::kUndefined : NetEqOperation::kExpand;
  }

  if (!next_packet) return NoPacket(play_dtmf, generated_noise_samples);

  const uint32_t target_timestamp = sync_buffer.end_timestamp();
  const uint32_t available_timestamp = next_packet->timestamp;

  if (decoder_database_->IsComfortNoise(next_packet->payload_type)) {
    return CngOperation(prev_mode, target_timestamp, available_timestamp,
                        generated_noise_samples);
  }

  if (num_consecutive_expands_ > kMaxConsecutiveExpandsBeforeReset) {
    *reset_decoder = true;
    return NetEqOperation::kNormal;
  }

  if (PostponeDecode(expand, prev_mode, decoder_frame_length)) return NetEqOperation::kExpand;

  if (target_timestamp == available_timestamp) {
    return ExpectedPacketAvailable(prev_mode, prev_operation, play_dtmf);
  }
  // Example at 16 kHz: the horizon is 80000 samples. With target 1000 and packet 900, the packet
  // is 100 late and within the horizon, so the result is kUndefined. Packets ahead, or more than 5
  // s behind, are handled as future packets.
  const uint32_t horizon = kOldPacketHorizonSeconds * static_cast<uint32_t>(fs_hz_);
  if (TimestampIsNewer(target_timestamp, available_timestamp) &&
      TimestampIsNewer(available_timestamp, target_timestamp - horizon)) {
    return NetEqOperation::kUndefined;
  }
  return FuturePacketAvailable(decoder_frame_length, prev_mode, target_timestamp,
                               available_timestamp, play_dtmf, generated_noise_samples);
}

// Each recorded stretch is subtracted only once, because both amounts are cleared after the
// update. A time-scale stretch also restarts the 5-tick countdown.
void DecisionLogic::FilterBufferLevel(size_t buffer_size_samples) {
  buffer_level_filter_->SetTargetBufferLevel(delay_manager_->BaseTargetLevel());
  int time_stretched_samples = time_stretched_cn_samples_;
  if (prev_time_scale_) {
    time_stretched_samples += sample_memory_;
    timescale_countdown_ = tick_timer_->GetNewCountdown(kTimescaleCountdownTicks);
  }
  buffer_level_filter_->Update(buffer_size_samples, time_stretched_samples);
  prev_time_scale_ = false;
  time_stretched_cn_samples_ = 0;
}

// timestamp_diff is how far the noise has run past the packet's timestamp. Example: a target level
// of 512 (Q8) and a packet length of 160 give optimal 320. A packet 1000 samples ahead gives diff
// -1000 and excess 680 > 160, so 680 is added to noise_fast_forward_ and diff becomes -320. After
// RFC 3389 noise that yields kRfc3389CngNoPacket.
NetEqOperation DecisionLogic::CngOperation(NetEqMode prev_mode, uint32_t target_timestamp,
                                           uint32_t available_timestamp,
                                           size_t generated_noise_samples) {
  int32_t timestamp_diff = static_cast<int32_t>(
      static_cast<uint32_t>(generated_noise_samples + target_timestamp) - available_timestamp);
  const int64_t optimal_level_samples =
      (static_cast<int64_t>(delay_manager_->TargetLevel()) * packet_length_samples_) >> 8;
  const int32_t optimal = static_cast<int32_t>(optimal_level_samples);
  const int64_t excess_waiting_time_samples = -static_cast<int64_t>(optimal) - timestamp_diff;
  if (excess_waiting_time_samples > optimal / 2) {
    // The buffer holds far more than the target: jump ahead in the noise.
    noise_fast_forward_ += static_cast<size_t>(excess_waiting_time_samples);
    timestamp_diff = static_cast<int32_t>(
        std::max<int64_t>(-static_cast<int64_t>(optimal), std::numeric_limits<int32_t>::min()));
  }
  if (timestamp_diff < 0 && prev_mode == NetEqMode::kRfc3389Cng) {
    // Not time to play the next comfort-noise packet yet.
    return NetEqOperation::kRfc3389CngNoPacket;
  }
  // Playing a noise packet ends any pending fast forward.
  noise_fast_forward_ = 0;
  return NetEqOperation::kRfc3389Cng;
}

NetEqOperation DecisionLogic::NoPacket(bool play_dtmf, size_t generated_noise_samples) {
  if (cng_state_ == kCngRfc3389On) return NetEqOperation::kRfc3389CngNoPacket;
  if (cng_state_ == kCngInternalOn) {
    // A time-out turns endless codec noise into concealment, which fades.
    const int64_t timeout_ms = VexoGlobalConfig::GetInstance()->NeteqCngTimeoutMs;
    // Example: a 1000 ms time-out at 16 kHz allows 16000 noise samples before concealment. Values
    // below 1 turn the time-out off. The upper bound keeps the product within 64 bits for rates up
    // to 1000 kHz.
    if (timeout_ms >= 1 && timeout_ms < std::numeric_limits<int64_t>::max() / 1000 &&
        timeout_ms * (fs_hz_ / 1000) < static_cast<int64_t>(generated_noise_samples)) {
      return NetEqOperation::kExpand;
    }
    return NetEqOperation::kCodecInternalCng;
  }
  return play_dtmf ? NetEqOperation::kDtmf : NetEqOperation::kExpand;
}

// Gives the filtered level in Q8 packets. For example, 320 samples with 160-sample packets give
// 320 × 256 / 160 = 512, which is two packets. The result is 0 while the packet length is unknown.
int DecisionLogic::BufferLevelPacketsQ8() const {
  if (packet_length_samples_ == 0) return 0;
  // Saturated: with a packet length of a few samples the Q8 count of a
  // saturated level does not fit 32 bits.
  return rtc::SaturatedCastToInt(
      (static_cast<int64_t>(buffer_level_filter_->filtered_current_level()) * 256) /
      static_cast<int64_t>(packet_length_samples_));
}

NetEqOperation DecisionLogic::ExpectedPacketAvailable(NetEqMode prev_mode,
                                                      NetEqOperation prev_operation,
                                                      bool play_dtmf) {
  if (prev_mode == NetEqMode::kExpand || disallow_time_stretching_ || play_dtmf) {
    return NetEqOperation::kNormal;
  }
  if (prev_operation == NetEqOperation::kFastAccelerate) {
    // After a fast accelerate the arrival statistics describe a burst that
    // is over; start them again.
    const int reset = 1;
    delay_manager_->ResetHistory(&reset);
    buffer_level_filter_->Reset();
  }
  int low_limit = 0;
  int high_limit = 0;
  delay_manager_->BufferLimits(delay_manager_->TargetLevel(), &low_limit, &high_limit);
  const int buffer_level_packets = BufferLevelPacketsQ8();
  // Four times the high limit forces a fast accelerate even while the countdown runs. The compare
  // is done in 64 bits so that 4 × high_limit cannot overflow.
  if (static_cast<int64_t>(buffer_level_packets) >= 4 * static_cast<int64_t>(high_limit)) {
    return NetEqOperation::kFastAccelerate;
  }
  // Ordinary accelerate and preemptive expand wait for the countdown that was restarted after the
  // last stretch.
  if (timescale_countdown_ && !timescale_countdown_->Finished()) return NetEqOperation::kNormal;
  if (buffer_level_packets >= high_limit) return NetEqOperation::kAccelerate;
  if (buffer_level_packets < low_limit) return NetEqOperation::kPreemptiveExpand;
  return NetEqOperation::kNormal;
}

NetEqOperation DecisionLogic::FuturePacketAvailable(size_t decoder_frame_length,
                                                    NetEqMode prev_mode,
                                                    uint32_t target_timestamp,
                                                    uint32_t available_timestamp,
                                                    bool play_dtmf,
                                                    size_t generated_noise_samples) {
  const uint32_t timestamp_leap = available_timestamp - target_timestamp;
  // Example with 160-sample output and 2 expands in a row: a 480-sample leap exceeds 320 and is
  // under 16000, so concealment continues if the level is at or below target. After 10 expands in
  // a row this path is closed.
  if (IsExpand(prev_mode) && timestamp_leap < output_size_samples_ * 100 &&
      num_consecutive_expands_ <= 9 &&
      timestamp_leap > static_cast<uint64_t>(num_consecutive_expands_) * output_size_samples_ &&
      BufferLevelPacketsQ8() <= delay_manager_->TargetLevel()) {
    // A lost packet: keep concealing until the gap is covered.
    return play_dtmf ? NetEqOperation::kDtmf : NetEqOperation::kExpand;
  }
  if (prev_mode == NetEqMode::kCodecPlc) return NetEqOperation::kNormal;
  if (!IsCng(prev_mode)) {
    // After concealment the packet is merged in. After other modes, such as normal play, the gap
    // is concealed first.
    if (prev_mode == NetEqMode::kExpand) return NetEqOperation::kMerge;
    return play_dtmf ? NetEqOperation::kDtmf : NetEqOperation::kExpand;
  }

  // After comfort noise: play the packet when the noise has filled the gap,
  // or when the buffer has grown well past its target.
  const int64_t cur_size_samples =
      estimate_dtx_delay_
          ? static_cast<int64_t>(CurrentBufferSamples(decoder_frame_length, true))
          : static_cast<int64_t>(packet_buffer_.NumPacketsInBuffer() * decoder_frame_length);
  const int64_t target_level_samples =
      (static_cast<int64_t>(packet_length_samples_) * delay_manager_->TargetLevel()) >> 8;
  // True once the target plus the generated noise reaches the packet's timestamp, compared as
  // unsigned 32-bit values.
  const bool generated_enough_noise =
      static_cast<uint32_t>(target_timestamp + generated_noise_samples) >= available_timestamp;

  // Example at 16 kHz with a 100 ms window and a 320-sample target: the threshold is 800 samples,
  // so "above" means more than 1120 buffered samples. "Below" can never hold here, since 320 is
  // not above 800.
  if (time_stretch_cn_) {
    const int64_t target_threshold_samples =
        static_cast<int64_t>(target_level_window_ms_ / 2) * (fs_hz_ / 1000);
    const bool above_target_window = cur_size_samples > target_level_samples + target_threshold_samples;
    const bool below_target_window = target_level_samples > target_threshold_samples &&
                                     cur_size_samples < target_level_samples - target_threshold_samples;
    if (above_target_window || (generated_enough_noise && !below_target_window)) {
      // Playing now skips the leap minus the noise already generated. Those timestamps are
      // subtracted at the next filter update.
      time_stretched_cn_samples_ =
          static_cast<int>(static_cast<int64_t>(timestamp_leap) -
                           static_cast<int64_t>(generated_noise_samples));
      return NetEqOperation::kNormal;
    }
  } else if (generated_enough_noise || cur_size_samples > 4 * target_level_samples) {
    return NetEqOperation::kNormal;
  }
  // Otherwise the noise kind already playing keeps going.
  return prev_mode == NetEqMode::kRfc3389Cng ? NetEqOperation::kRfc3389CngNoPacket
                                             : NetEqOperation::kCodecInternalCng;
}

// Holds decoding after concealment while the mute factor of channel 0 is below 8192 and the
// buffered span is under the target level in samples.
bool DecisionLogic::PostponeDecode(const Expand& expand, NetEqMode prev_mode,
                                   size_t decoder_frame_length) const {
  // After concealment has faded, wait for enough audio to avoid cutting in
  // and out again; DTX and comfort noise never fill the buffer, so never wait
  // for them.
  if (!IsExpand(prev_mode) || expand.MuteFactor(0) >= 8192) return false;
  // Example: a target of 512 (Q8) with 160-sample packets wants 320 samples. A 200-sample span
  // then postpones, unless a DTX or comfort-noise packet is buffered.
  const int64_t wanted =
      ((static_cast<int64_t>(delay_manager_->TargetLevel()) *
        static_cast<int64_t>(packet_length_samples_) * 100) / 100) >> 8;
  const int64_t span =
      static_cast<int64_t>(CurrentBufferSamples(decoder_frame_length, estimate_dtx_delay_));
  return span < wanted && !packet_buffer_.ContainsDtxOrCngPacket(decoder_database_);
}

}  // namespace vrtc
