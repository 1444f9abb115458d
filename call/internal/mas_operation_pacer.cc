/*
 * Paces the subscription pass's moves. It stamps when upgrades and downgrades happen, grows the
 * re-upgrade interval when a downgrade comes too soon after an upgrade, and halves the interval
 * again after stable stretches. OnDecision feeds this state and rate-limits non-forced moves.
 * UpgradeBlocked compares the last downgrade with the current interval. DecayIfStable has to be
 * called repeatedly for the interval to shrink. A timestamp of 0 is treated as "never".
 */
#include "call/internal/mas_operation_pacer.h"

#include <algorithm>

#include "rtc_base/logging.h"

namespace vrtc {
namespace {

bool IsDegrading(MasDecision d) {
  return d == MasDecision::kUnsubscribe || d == MasDecision::kDonwgradeLayer;
}

bool IsUpgrading(MasDecision d) {
  return d == MasDecision::kResubscribe || d == MasDecision::kUpgradeLayer;
}

}  // namespace

const char* MasDecisionName(MasDecision decision) {
  switch (decision) {
    case MasDecision::kIdealized: return "kIdealized";
    case MasDecision::kWait: return "kWait";
    case MasDecision::kNone: return "kNone";
    case MasDecision::kUnsubscribe: return "kUnsubscribe";
    case MasDecision::kResubscribe: return "kResubscribe";
    case MasDecision::kUpgradeLayer: return "kUpgradeLayer";
    case MasDecision::kDonwgradeLayer: return "kDonwgradeLayer";
    case MasDecision::kBackUp: return "kBackUp";
  }
  return "Unknown";
}

MASOperationPacer::MASOperationPacer(const MASPacingSettings& settings)
    : settings_(settings), reupgrade_interval_ms_(settings.min_reupgrade_interval_ms) {}

void MASOperationPacer::DecayIfStable(int64_t now_ms) {
  // With a 1000 ms minimum and a 4000 ms interval, 8000 ms of stability halves the interval to
  // 2000 while oscillation stays set. The next 4000 ms halves it to 1000, where the minimum
  // reaches half, so the oscillation state clears.
  if (!oscillation_detected_ || now_ms - stable_since_ms_ < 2 * reupgrade_interval_ms_) return;
  const int64_t half = reupgrade_interval_ms_ / 2;
  reupgrade_interval_ms_ = std::max(half, settings_.min_reupgrade_interval_ms);
  stable_since_ms_ = now_ms;
  if (settings_.min_reupgrade_interval_ms >= half) {
    oscillation_detected_ = false;
    RTC_LOG(LS_VERBOSE) << "[MAS][OSCILLATION] Oscillation state cleared, interval restored to minimum: "
                        << reupgrade_interval_ms_ << "ms";
  } else {
    RTC_LOG(LS_VERBOSE) << "[MAS][OSCILLATION] Stable period decay, reupgrade interval reduced to: "
                        << reupgrade_interval_ms_ << "ms";
  }
}

bool MASOperationPacer::UpgradeBlocked(int64_t now_ms, int64_t* wait_ms) const {
  // No downgrade has been recorded, so nothing blocks an upgrade.
  if (last_degradation_ms_ == 0) return false;
  const int64_t elapsed = now_ms - last_degradation_ms_;
  if (elapsed >= reupgrade_interval_ms_) return false;
  if (wait_ms != nullptr) *wait_ms = reupgrade_interval_ms_ - elapsed;
  return true;
}

bool MASOperationPacer::OnDecision(MasDecision decision, bool forced, int64_t now_ms) {
  if (decision == MasDecision::kWait || decision == MasDecision::kNone) return false;
  // With an interval of 1000 and a factor of 2, a downgrade 1500 ms after an upgrade counts as
  // oscillation and raises the interval to 2000, bounded by the configured maximum.
  if (IsDegrading(decision) && last_upgrade_ms_ != 0 &&
      settings_.reupgrade_growth_factor * static_cast<float>(reupgrade_interval_ms_) >
          static_cast<float>(now_ms - last_upgrade_ms_)) {
    oscillation_detected_ = true;
    reupgrade_interval_ms_ = std::min(
        settings_.max_reupgrade_interval_ms,
        static_cast<int64_t>(settings_.reupgrade_growth_factor * static_cast<float>(reupgrade_interval_ms_)));
    RTC_LOG(LS_VERBOSE) << "[MAS][OSCILLATION] Oscillation detected, increased reupgrade interval to: "
                        << reupgrade_interval_ms_ << "ms";
  }
  // While oscillating, upgrades and downgrades leave the stable mark alone, so the decay clock
  // keeps running through them; every other accepted decision restarts it.
  if (!(oscillation_detected_ && (IsDegrading(decision) || IsUpgrading(decision)))) {
    stable_since_ms_ = now_ms;
  }
  // Stamps are taken before the forced check, so forced moves still feed oscillation detection and
  // upgrade blocking.
  if (IsUpgrading(decision)) last_upgrade_ms_ = now_ms;
  if (IsDegrading(decision)) last_degradation_ms_ = now_ms;
  if (forced) return true;
  if (IsUpgrading(decision)) {
    // Upgrades need only an eighth of their configured spacing; a rejected move leaves its
    // operation stamp unchanged.
    if (now_ms - last_upgrading_operation_ms_ <= settings_.upgrade_min_interval_ms / 8) return false;
    last_upgrading_operation_ms_ = now_ms;
  } else if (IsDegrading(decision)) {
    if (now_ms - last_degrading_operation_ms_ <= settings_.downgrade_min_interval_ms) return false;
    last_degrading_operation_ms_ = now_ms;
  }
  // Decisions that are neither upgrades nor downgrades, such as kIdealized and kBackUp, always
  // pass.
  return true;
}

}  // namespace vrtc
