/*
 * Computes the jitter buffer's target delay from observed packet arrival delays. An underrun
 * optimizer, plus an optional reorder optimizer, proposes a delay. Update then clamps it in a
 * fixed order: first up to the effective minimum, then down to the maximum, and last down to three
 * quarters of the buffer once the packet length is known. The minimum, maximum and base minimum
 * setters each recompute the effective minimum, which is the larger of the user minimum and the
 * base minimum clipped to the current upper bound. Config reads its tunables from a field trial
 * string.
 */
#include "modules/audio_coding/neteq/delay_manager.h"

#include <stdint.h>

#include <algorithm>
#include <limits>

#include "modules/audio_coding/neteq/internal/saturated_int.h"
#include "rtc_base/experiments/struct_parameters_parser.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace ovelo {

namespace {

using neteq_internal::SaturatedToInt;

constexpr int kMaxBaseMinimumDelayMs = 10000;
constexpr int kStartDelayMs = 80;

// Three quarters of what the packet buffer can hold at the current packet
// length, in ms; 0 or less while the length is unknown.
int64_t ThreeQuartersOfBufferMs(int max_packets_in_buffer, int packet_len_ms) {
  // The int64 arithmetic avoids overflow. For example, 200 packets of 20 ms give 3*200*20/4 = 3000
  // ms.
  return 3 * int64_t{max_packets_in_buffer} * packet_len_ms / 4;
}

}  // namespace

DelayManager::Config::Config() {
  // Keys found in the field trial's key-value string override the matching fields; absent keys
  // keep the fields' initial values.
  StructParametersParser::Create(
      "quantile", &quantile, "forget_factor", &forget_factor, "start_forget_weight",
      &start_forget_weight, "resample_interval_ms", &resample_interval_ms,
      "use_reorder_optimizer", &use_reorder_optimizer, "reorder_forget_factor",
      &reorder_forget_factor, "ms_per_loss_percent", &ms_per_loss_percent)
      ->Parse(FindFieldTrialValue("VRTC-Audio-NetEqDelayManagerConfig"));
}

void DelayManager::Config::Log() const {
  RTC_LOG(LS_INFO) << "Delay manager config:"
                   << " quantile=" << quantile << " forget_factor=" << forget_factor
                   << " start_forget_weight=" << start_forget_weight.value_or(0)
                   << " resample_interval_ms=" << resample_interval_ms.value_or(0)
                   << " use_reorder_optimizer=" << use_reorder_optimizer
                   << " reorder_forget_factor=" << reorder_forget_factor
                   << " ms_per_loss_percent=" << ms_per_loss_percent;
}

namespace {

absl::optional<double> WholeStartForgetWeight(const absl::optional<double>& weight) {
  // The quantile optimizer takes the start weight as a whole number.
  if (!weight) return absl::nullopt;
  // The cast truncates toward zero, so 1.7 becomes 1.0. The reorder optimizer receives the weight
  // untruncated.
  return static_cast<double>(static_cast<int>(*weight));
}

}  // namespace

DelayManager::DelayManager(const Config& config, const vrtc::TickTimer* tick_timer)
    : max_packets_in_buffer_(config.max_packets_in_buffer),
      underrun_optimizer_(tick_timer, static_cast<int>((1 << 30) * config.quantile),
                          static_cast<int>((1 << 15) * config.forget_factor),
                          WholeStartForgetWeight(config.start_forget_weight),
                          config.resample_interval_ms),
      reorder_optimizer_(config.use_reorder_optimizer
                             ? std::make_unique<ReorderOptimizer>(
                                   static_cast<int>((1 << 15) * config.reorder_forget_factor),
                                   config.ms_per_loss_percent, config.start_forget_weight)
                             : nullptr),
      base_minimum_delay_ms_(config.base_minimum_delay_ms),
      effective_minimum_delay_ms_(config.base_minimum_delay_ms) {
  // Reset sets the starting target of 80 ms and leaves the packet length unknown.
  Reset();
}

DelayManager::~DelayManager() = default;

void DelayManager::Update(int arrival_delay_ms, bool reordered) {
  // A reordered packet says nothing about the delays of in-order packets;
  // the reorder optimizer accounts for it.
  if (!reorder_optimizer_ || !reordered) underrun_optimizer_.Update(arrival_delay_ms);
  // Until the optimizer has an estimate, the target stays at the 80 ms start value.
  target_level_ms_ = underrun_optimizer_.GetOptimalDelayMs().value_or(kStartDelayMs);
  if (reorder_optimizer_) {
    reorder_optimizer_->Update(arrival_delay_ms, reordered, target_level_ms_);
    target_level_ms_ = std::max(target_level_ms_,
                                reorder_optimizer_->GetOptimalDelayMs().value_or(0));
  }
  // The value is recorded before any limit, so callers can see what the optimizers wanted.
  unlimited_target_level_ms_ = target_level_ms_;
  target_level_ms_ = std::max(target_level_ms_, effective_minimum_delay_ms_);
  if (maximum_delay_ms_ > 0) target_level_ms_ = std::min(target_level_ms_, maximum_delay_ms_);
  // This cap comes last, so it wins over the effective minimum. For example, 50 packets of 20 ms
  // cap the target at 750 ms.
  if (packet_len_ms_ > 0) {
    // The buffer must keep room for a quarter of its packets.
    target_level_ms_ = SaturatedToInt(std::min<int64_t>(
        target_level_ms_, ThreeQuartersOfBufferMs(max_packets_in_buffer_, packet_len_ms_)));
  }
}

void DelayManager::Reset() {
  // Clearing the packet length suspends the buffer cap until SetPacketAudioLength is called again.
  // The delay limits are not touched.
  packet_len_ms_ = 0;
  underrun_optimizer_.Reset();
  target_level_ms_ = kStartDelayMs;
  if (reorder_optimizer_) reorder_optimizer_->Reset();
}

int DelayManager::TargetDelayMs() const { return target_level_ms_; }

int DelayManager::UnlimitedTargetLevelMs() const { return unlimited_target_level_ms_; }

int DelayManager::SetPacketAudioLength(int length_ms) {
  // Zero or negative lengths are rejected and leave the previous length in place.
  if (length_ms <= 0) {
    RTC_LOG(LS_ERROR) << "SetPacketAudioLength" << ": " << "length_ms = " << length_ms;
    return -1;
  }
  packet_len_ms_ = length_ms;
  return 0;
}

// Unset limits fall back to 10000 ms. For example, with no maximum and 50 packets of 20 ms the
// bound is 750. A maximum of 500 would bring it to 500.
int DelayManager::MinimumDelayUpperBound() const {
  const int64_t three_quarters = ThreeQuartersOfBufferMs(max_packets_in_buffer_, packet_len_ms_);
  const int buffer_bound =
      three_quarters > 0 ? SaturatedToInt(three_quarters) : kMaxBaseMinimumDelayMs;
  const int maximum_bound = maximum_delay_ms_ > 0 ? maximum_delay_ms_ : kMaxBaseMinimumDelayMs;
  return std::min(maximum_bound, buffer_bound);
}

void DelayManager::UpdateEffectiveMinimumDelay() {
  // The base is clipped to the range 0 to the upper bound. For example, base 2000 with bound 750
  // gives 750; with a user minimum of 300 the effective minimum is 750.
  const int base_minimum_delay_ms =
      std::max(0, std::min(base_minimum_delay_ms_, MinimumDelayUpperBound()));
  effective_minimum_delay_ms_ = std::max(minimum_delay_ms_, base_minimum_delay_ms);
}

bool DelayManager::SetMinimumDelay(int delay_ms) {
  // The bound is checked only now; later changes to the maximum or packet length do not revisit
  // minimum_delay_ms_.
  if (delay_ms < 0 || delay_ms > MinimumDelayUpperBound()) return false;
  minimum_delay_ms_ = delay_ms;
  UpdateEffectiveMinimumDelay();
  return true;
}

bool DelayManager::SetMaximumDelay(int delay_ms) {
  // Zero means no maximum. Otherwise the maximum may not fall below the current user minimum.
  if (delay_ms != 0 && delay_ms < minimum_delay_ms_) return false;
  maximum_delay_ms_ = delay_ms;
  UpdateEffectiveMinimumDelay();
  return true;
}

bool DelayManager::SetBaseMinimumDelay(int delay_ms) {
  // The base is limited only by the fixed 10000 ms ceiling here. The tighter upper bound is
  // applied when it is folded into the effective minimum.
  if (delay_ms < 0 || delay_ms > kMaxBaseMinimumDelayMs) return false;
  base_minimum_delay_ms_ = delay_ms;
  UpdateEffectiveMinimumDelay();
  return true;
}

int DelayManager::GetBaseMinimumDelay() const { return base_minimum_delay_ms_; }

}  // namespace ovelo
}  // namespace vrtc
