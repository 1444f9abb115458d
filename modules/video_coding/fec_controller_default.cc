/*
 * Chooses FEC protection for outgoing video and reports how much of the bandwidth estimate remains
 * for media. UpdateFecRates feeds bitrate, RTT, frame rate and filtered loss into
 * loss_protection_logic_, scales its key and delta factors by the redundancy limit, and holds the
 * previous higher rates for kHoldMs. It then hands the rates to the protection callback, which
 * reports the sent video, NACK and FEC rates. OnGetPadding slowly raises the held rates, and
 * UpdateWithEncodedData feeds frame sizes back into the protection logic. Shared state is guarded
 * by the recursive lock_, which is released before the callback runs.
 */
#include "modules/video_coding/fec_controller_default.h"

#include <stdlib.h>

#include <algorithm>

#include "api/video/video_frame_type.h"
#include "modules/rtp_rtcp/source/forward_error_correction.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/clock.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {

using media_optimization::kMaxFilter;
using media_optimization::kNack;
using media_optimization::kNackFec;
using media_optimization::kFec;
using media_optimization::kNone;

// Out-of-class definitions of the static constexpr members, required before C++17 whenever such a
// member is odr-used.
constexpr int64_t FecControllerDefault::kHoldMs;
constexpr int64_t FecControllerDefault::kPaddingStepMs;
constexpr float FecControllerDefault::kDefaultOverheadThreshold;
constexpr char FecControllerDefault::kOverheadThresholdTrial[];

// Accepts values in (0, 1]: "0.3" gives 0.3, while "1.5" or "-0.2" logs a warning and falls back
// to the default.
float FecControllerDefault::ParseOverheadThreshold(const std::string& trial_text) {
  // Unparseable text reads as 0, which keeps the default silently (the trial
  // store answers "Enabled" for an enabled trial).
  const float value = strtof(trial_text.c_str(), nullptr);
  if (value > 0.0f && value <= 1.0f) {
    RTC_LOG(LS_INFO) << "ProtectionOverheadRateThreshold is set to " << value;
    return value;
  }
  if (value > 1.0f || value < 0.0f) {
    RTC_LOG(LS_WARNING) << "ProtectionOverheadRateThreshold field trial is set to an invalid value, "
                           "expecting a value between (0, 1].";
  }
  return kDefaultOverheadThreshold;
}

// The protection logic starts at construction time. The threshold is read from the field trial
// only here, so later trial changes have no effect.
FecControllerDefault::FecControllerDefault(Clock* clock)
    : clock_(clock),
      loss_protection_logic_(clock->NowMs()),
      overhead_threshold_(ParseOverheadThreshold(FindFieldTrial(kOverheadThresholdTrial))) {}

FecControllerDefault::~FecControllerDefault() = default;

void FecControllerDefault::SetProtectionCallback(VCMProtectionCallback* callback) {
  protection_callback_ = callback;
}

// Both flags select NACK plus FEC, and neither selects kNone, which makes UpdateFecRates return
// the estimate unchanged.
void FecControllerDefault::SetProtectionMethod(bool enable_fec, bool enable_nack) {
  rtc::RecursiveLockScope scope(&lock_);
  media_optimization::ProtectionMethodType method = kNone;
  if (enable_fec && enable_nack) {
    method = kNackFec;
  } else if (enable_nack) {
    method = kNack;
  } else if (enable_fec) {
    method = kFec;
  }
  loss_protection_logic_.SetMethod(method);
}

// The percentage scales the protection factors at the next UpdateFecRates: 100 leaves them as they
// are and 50 halves them.
void FecControllerDefault::UpdateRedundancyRate(float rate_percent) {
  RTC_LOG(LS_INFO) << "[RedundancyLimit] UpdateRedundancyRate:" << rate_percent;
  rtc::RecursiveLockScope scope(&lock_);
  redundancy_limit_percent_ = rate_percent;
}

void FecControllerDefault::SetEncodingData(size_t width, size_t height, size_t num_temporal_layers,
                                           size_t max_payload_size) {
  rtc::RecursiveLockScope scope(&lock_);
  loss_protection_logic_.set_frame_size(width, height);
  loss_protection_logic_.set_number_of_temporal_layers(
      num_temporal_layers == 0 ? 1 : static_cast<int32_t>(std::min<size_t>(num_temporal_layers, 1 << 30)));
  // A payload size of 0 turns off the packets-per-frame updates in UpdateWithEncodedData.
  max_payload_size_ = max_payload_size;
}

uint32_t FecControllerDefault::UpdateFecRates(uint32_t estimated_bitrate_bps, int actual_framerate,
                                              uint8_t fraction_lost,
                                              std::vector<bool> /*loss_mask_vector*/,
                                              int64_t round_trip_time_ms) {
  const float rate_kbps = estimated_bitrate_bps / 1000.0f;
  // A frame rate of 1 or below, including zero or negative, is treated as 1.
  const float frame_rate = actual_framerate > 1 ? static_cast<float>(actual_framerate) : 1.0f;
  FecProtectionParams delta_params;
  FecProtectionParams key_params;
  {
    rtc::RecursiveLockScope scope(&lock_);
    const int64_t now_ms = clock_->NowMs();
    loss_protection_logic_.set_bitrate_kbps(rate_kbps);
    loss_protection_logic_.set_rtt_ms(round_trip_time_ms);
    loss_protection_logic_.set_frame_rate(frame_rate);
    const uint8_t filtered_loss = loss_protection_logic_.FilteredLoss(now_ms, kMaxFilter, fraction_lost);
    // Filtered loss on the 0..255 scale becomes a probability; for example, 51 becomes 0.2.
    loss_protection_logic_.set_loss_probability(filtered_loss / 255.0f);
    media_optimization::VCMProtectionMethod* method = loss_protection_logic_.selected_method();
    // With no method, the estimate is returned without changing the held rates or calling the
    // callback.
    if (method == nullptr || method->Type() == kNone) return estimated_bitrate_bps;

    loss_protection_logic_.UpdateMethod();
    // The factors are on the generators' 0..255 scale; the limit scales them
    // (100 % keeps them).
    auto limited = [this](uint8_t factor) {
      // A limit of 50 with a factor of 200 gives 100. A limit of 150 with the same factor gives
      // 300, which is clamped to 255.
      const int32_t rate = static_cast<int32_t>(redundancy_limit_percent_ * factor / 100.0f);
      return std::min(std::max(rate, 0), 255);
    };
    key_params.fec_rate = limited(method->RequiredProtectionFactorKey());
    delta_params.fec_rate = limited(method->RequiredProtectionFactorDelta());
    key_params.max_fec_frames = method->MaxFramesFec();
    delta_params.max_fec_frames = method->MaxFramesFec();
    key_params.fec_mask_type = kFecMaskRandom;
    delta_params.fec_mask_type = kFecMaskRandom;

    // Keep the last, higher rates for a while: loss comes back in bursts.
    if (last_rate_change_ms_ != 0 && now_ms <= last_rate_change_ms_ + kHoldMs &&
        held_key_rate_ >= key_params.fec_rate && held_delta_rate_ >= delta_params.fec_rate) {
      // The held rates replace the new ones only if they were set before, are no more than kHoldMs
      // old, and neither is lower than its new rate. Any increase or expired hold records the new
      // rates and restarts the hold from now.
      key_params.fec_rate = held_key_rate_;
      delta_params.fec_rate = held_delta_rate_;
    } else {
      RTC_LOG(LS_INFO) << "[FEC] Rtt:" << round_trip_time_ms << " LossRate:" << fraction_lost / 256.0f
                       << " delta fec ratio:" << delta_params.fec_rate
                       << " key fec ratio:" << key_params.fec_rate
                       << " limit rate:" << redundancy_limit_percent_;
      held_delta_rate_ = delta_params.fec_rate;
      held_key_rate_ = key_params.fec_rate;
      last_rate_change_ms_ = now_ms;
    }
  }
  // Without a callback, the rates are computed and held but not applied, and the full estimate is
  // returned.
  if (protection_callback_ == nullptr) return estimated_bitrate_bps;

  uint32_t sent_video_rate_bps = 0;
  uint32_t sent_nack_rate_bps = 0;
  uint32_t sent_fec_rate_bps = 0;
  protection_callback_->ProtectionRequest(&delta_params, &key_params, &sent_video_rate_bps,
                                          &sent_nack_rate_bps, &sent_fec_rate_bps);
  const uint32_t sent_total_rate_bps = sent_video_rate_bps + sent_nack_rate_bps + sent_fec_rate_bps;
  float overhead = 0.0f;
  // With nothing sent, the overhead stays 0 and no division by zero occurs.
  if (sent_total_rate_bps > 0) {
    overhead = static_cast<float>(sent_nack_rate_bps + sent_fec_rate_bps) / sent_total_rate_bps;
  }
  overhead = std::min(overhead, overhead_threshold_);
  // With 800 kbps of video, 100 of NACK and 100 of FEC, the overhead is 0.2. If the threshold is
  // 0.1, an estimate of 1,000,000 bps becomes 900,000.
  return static_cast<uint32_t>(estimated_bitrate_bps * (1.0 - static_cast<double>(overhead)));
}

// Takes at most one step per kPaddingStepMs. Each step raises both held rates by one until they
// reach 255, which makes the hold in UpdateFecRates keep them more often.
void FecControllerDefault::OnGetPadding() {
  rtc::RecursiveLockScope scope(&lock_);
  const int64_t now_ms = clock_->NowMs();
  if (now_ms <= last_padding_step_ms_ + kPaddingStepMs) return;
  last_padding_step_ms_ = now_ms;
  if (held_delta_rate_ <= 254) {
    const int32_t old_rate = held_delta_rate_++;
    // Logs once every ten steps, when the rate before the step is a multiple of 10.
    if (old_rate % 10 == 0) {
      RTC_LOG(LS_INFO) << "[FEC] Add 10 cycle Delta Fec Params On GetPadding delta_fec_params_last:"
                       << held_delta_rate_;
    }
  }
  if (held_key_rate_ <= 254) {
    const int32_t old_rate = held_key_rate_++;
    if (old_rate % 10 == 0) {
      RTC_LOG(LS_INFO) << "[FEC] Add 10 cycle Key Fec Params On GetPadding key_fec_params_last:"
                       << held_key_rate_;
    }
  }
}

void FecControllerDefault::UpdateWithEncodedData(size_t encoded_image_length, int frame_type) {
  rtc::RecursiveLockScope scope(&lock_);
  // Empty frames are ignored entirely, including for the key-frame size.
  if (encoded_image_length == 0) return;
  const int64_t now_ms = clock_->NowMs();
  // Any frame_type other than the key-frame value counts as a delta frame.
  const bool key_frame = frame_type == static_cast<int>(VideoFrameType::kVideoFrameKey);
  if (max_payload_size_ != 0) {
    // The packet count is fractional: 3000 bytes at a 1200-byte payload gives 2.5.
    const float packets = static_cast<float>(encoded_image_length) / max_payload_size_;
    if (key_frame) {
      loss_protection_logic_.UpdatePacketsPerFrameKey(packets, now_ms);
    } else {
      loss_protection_logic_.UpdatePacketsPerFrame(packets, now_ms);
    }
  }
  if (key_frame) loss_protection_logic_.set_key_frame_size(static_cast<float>(encoded_image_length));
}

// Matches UpdateFecRates, which ignores its loss-mask argument.
bool FecControllerDefault::UseLossVectorMask() { return false; }

// Returns the delta rate first, then the key rate.
std::pair<int32_t, int32_t> FecControllerDefault::HeldRatesForTesting() const {
  rtc::RecursiveLockScope scope(&lock_);
  return {held_delta_rate_, held_key_rate_};
}

}  // namespace vrtc
