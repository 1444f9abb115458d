// The adaptive subscription manager's decision pass and the carrying out of
// its decisions. One pass looks at the downlink, the received audio, every
// video stream's demand and the device's level, and changes at most one
// stream, so the next pass sees the effect of the last change.
#include <algorithm>
#include <limits>
#include <utility>

#include "call/multi_stream_adaptive_sub_manager.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"

namespace vrtc {
namespace {

// What ACTIVE_RECOVER assumes the downlink can carry.
constexpr uint64_t kActiveRecoverBudgetBps = 100000000;
// The send-side estimate assumed while the server's report is absent.
constexpr uint64_t kFallbackSendSideBps = 80000;
// Upper bounds that LossPercent clamps to. With the audio cap, AssessAudio's divisor (100 - loss)
// / 100 stays at least 0.2, so a stream's share is at most five times its bitrate; the video cap
// keeps the logged 100 / (100 - loss) finite.
constexpr double kAudioLossCap = 80.0;
constexpr double kVideoLossCap = 85.0;
// ActiveRecoveryTest clears the loss statistics once the passes counted since the last reset span
// this long.
constexpr int64_t kLossWindowMs = 5000;

const char* BoolText(bool value) { return value ? "true" : "false"; }

}  // namespace

// ---------------------------------------------------------------------------
// Carrying decisions out.

void MultiStreamAdaptiveSubManager::ChangePreferLayer(MASDecisionBasis* basis) {
  // current_layer follows the decided spatial layer, and RequiredBitrate reads it in later passes.
  basis->current_layer = basis->decided_spatial;
  // The flag is the stream's own statistics, reported with or without an
  // observer.
  basis->figures->set_mas_degraded(basis->decided_spatial < basis->user_spatial);
  // The task captures copies of the stream id and layer values rather than the record, so it does
  // not read the record, which may change or go away before it runs.
  if (observer_ != nullptr && signaling_thread_ != nullptr) {
    MultiStreamAdaptiveSubObserver* observer = observer_;
    // Reported as limited by performance when the stream is below the user's layer and the
    // bandwidth layer is not the tighter bound; for user 3, bwe 2 and perf 1 it is true, for user
    // 3, bwe 1 and perf 2 false.
    const bool perf_limited =
        basis->decided_spatial < basis->user_spatial && basis->bwe_spatial >= basis->perf_spatial;
    signaling_thread_->PostTask(
        RTC_FROM_HERE, [observer, id = basis->info.stream_id, sub_model = basis->info.sub_model,
                        type = MASStreamTypeOfLayer(basis->decided_spatial),
                        temporal = basis->decided_temporal, perf_limited] {
          observer->OnMASPreferLayerChange(id, sub_model, type, temporal, perf_limited);
        });
  }
  RTC_LOG(LS_VERBOSE) << "[MAS][callback] ChangePreferLayer: " << basis->ToString(NowMs(), false);
}

void MultiStreamAdaptiveSubManager::AdaptiveSubVideoStream(MASDecisionBasis* basis, MasDecision decision) {
  RTC_LOG(LS_INFO) << "[MAS][callback] AdaptiveSubVideoStream: " << MasDecisionName(decision)
                   << basis->ToString(NowMs(), false);
  // The state changes below happen even when nothing is reported, so decisions take effect without
  // an observer.
  const bool report = observer_ != nullptr && signaling_thread_ != nullptr;
  MultiStreamAdaptiveSubObserver* observer = observer_;
  // Resubscribing clears all three mute flags at once, so a stream muted for both bandwidth and
  // performance comes back in one step.
  if (decision == MasDecision::kResubscribe) {
    basis->muted = basis->muted_by_bandwidth = basis->muted_by_performance = false;
    if (report) {
      signaling_thread_->PostTask(RTC_FROM_HERE, [observer, id = basis->info.stream_id] {
        observer->OnMASUnmuteVideoStream(id);
      });
    }
  } else if (decision == MasDecision::kUnsubscribe) {
    basis->muted = true;
    if (settings_.fast_degradation) {
      // With fast degradation the unsubscribed stream also drops to its floor, the user layer
      // minus max_down_layers but not below lowest_valid_layer; for user 3, max_down_layers 2 and
      // lowest_valid_layer 0 that is layer 1 at temporal 3.
      const int32_t spatial = static_cast<int32_t>(std::max<int64_t>(
          settings_.layers.lowest_valid_layer,
          static_cast<int64_t>(basis->user_spatial) - settings_.layers.max_down_layers));
      basis->bwe_spatial = basis->decided_spatial = spatial;
      basis->decided_temporal = 3;
      int32_t cap_spatial = 3;
      int32_t cap_temporal = 3;
      PerfCaps(basis, &cap_spatial, &cap_temporal);
      basis->perf_spatial = cap_spatial;
      basis->perf_temporal = cap_temporal;
      // The performance cap replaces the layer here only when strictly lower, whereas
      // ApplyLayerStep also takes it when equal.
      if (PerfCapsApply(*basis) && cap_spatial < basis->decided_spatial) {
        basis->decided_spatial = cap_spatial;
        basis->decided_temporal = cap_temporal;
      }
      // The layer change is posted before the mute report below, and it also updates current_layer
      // and the degraded statistic.
      ChangePreferLayer(basis);
    }
    if (report) {
      signaling_thread_->PostTask(RTC_FROM_HERE, [observer, id = basis->info.stream_id,
                                                  perf = basis->muted_by_performance] {
        observer->OnMASMuteVideoStream(id, perf);
      });
    }
  } else {
    // Any other decision changes nothing, including the stream's muted statistic.
    return;
  }
  basis->figures->set_mas_muted(basis->muted);
}

// Works only on the record, so RecoverCandidate can run it on a copy to see where an upgrade would
// land. The bandwidth layer moves by one step function, the decided layer starts from it, and the
// performance cap lowers it when PerfCapsApply holds.
void MultiStreamAdaptiveSubManager::ApplyLayerStep(MASDecisionBasis* basis, MasDecision decision) const {
  const int32_t b = basis->bwe_spatial;
  const int32_t u = basis->user_spatial;
  // Backing up returns both the bandwidth and decided layers to the user's spatial layer at
  // temporal 3 without consulting the performance caps.
  if (decision == MasDecision::kBackUp) {
    basis->bwe_spatial = basis->decided_spatial = u;
    basis->bwe_temporal = basis->decided_temporal = 3;
    return;
  }
  // Decisions other than the two layer steps leave the bandwidth layer where it was but still
  // rewrite the temporals and reapply the caps.
  int32_t layer = b;
  if (decision == MasDecision::kUpgradeLayer) layer = MASUpgradeLayer(settings_.layers, b, u);
  if (decision == MasDecision::kDonwgradeLayer) layer = MASDowngradeLayer(settings_.layers, b, u);
  basis->bwe_spatial = layer;
  basis->bwe_temporal = basis->user_temporal;
  basis->decided_spatial = layer;
  basis->decided_temporal = 3;
  if (PerfCapsApply(*basis)) {
    int32_t cap_spatial = 3;
    int32_t cap_temporal = 3;
    PerfCaps(basis, &cap_spatial, &cap_temporal);
    basis->perf_spatial = cap_spatial;
    basis->perf_temporal = cap_temporal;
    // A cap equal to the stepped layer still replaces the decided temporal; for layer 2 with caps
    // 2/1 the decision is 2/1, with caps 3/3 it stays 2/3.
    if (cap_spatial <= layer) {
      basis->decided_spatial = cap_spatial;
      basis->decided_temporal = cap_temporal;
    }
  }
}

void MultiStreamAdaptiveSubManager::OperateDecision(MASDecisionBasis* basis, MasDecision decision, bool forced) {
  // Waiting and no-op decisions return before reaching the pacer; like a decision the pacer drops,
  // they leave the record and last_operated_ms unchanged, so no protection interval restarts.
  if (decision == MasDecision::kWait || decision == MasDecision::kNone) return;
  const int64_t now = NowMs();
  // The pacer books the decision for the oscillation detector even when the
  // minimum spacing drops it.
  if (!pacer_.OnDecision(decision, forced, now)) return;
  switch (decision) {
    case MasDecision::kUnsubscribe:
    case MasDecision::kResubscribe:
      AdaptiveSubVideoStream(basis, decision);
      break;
    case MasDecision::kUpgradeLayer:
    case MasDecision::kDonwgradeLayer:
      ApplyLayerStep(basis, decision);
      ChangePreferLayer(basis);
      break;
    case MasDecision::kBackUp:
      // A muted stream is resubscribed first, clearing its mute flags, so the restored layer is
      // not hidden behind a mute.
      if (basis->muted) AdaptiveSubVideoStream(basis, MasDecision::kResubscribe);
      ApplyLayerStep(basis, decision);
      ChangePreferLayer(basis);
      break;
    default:
      break;
  }
  // Only lowering decisions refresh the perf-limited statistic: it holds when the stream is muted
  // for performance, or when the performance layer is below the user's and no higher than the
  // bandwidth layer; perf 1, user 3 and bwe 2 give true.
  if (decision == MasDecision::kUnsubscribe || decision == MasDecision::kDonwgradeLayer) {
    basis->figures->set_mas_perf_limited(basis->muted_by_performance ||
                                         (basis->perf_spatial < basis->user_spatial &&
                                          basis->perf_spatial <= basis->bwe_spatial));
  }
  RTC_LOG(LS_INFO) << "[MAS][MAS_OPERATE] Operate MAS Decision done " << MASStrategyName(strategy_) << " | "
                   << MasDecisionName(decision) << " | current_level: " << curr_perf_level_
                   << " | basis: " << basis->ToString(now, true);
  // Stamped after the operation; BackoffCandidate and RecoverCandidate measure their minimum
  // intervals from it.
  basis->last_operated_ms = now;
}

// ---------------------------------------------------------------------------
// Figures.

double MultiStreamAdaptiveSubManager::LossPercent(ReceiveSideCongestionController* controller, bool reset,
                                                  double cap) {
  // No controller means no loss figure, counted as zero loss; otherwise the controller's
  // percentage is clamped to 0..cap, with reset passed through.
  if (controller == nullptr) return 0.0;
  return std::max(0.0, std::min(cap, static_cast<double>(congestion_figures_->LossPercent(controller, reset))));
}

bool MultiStreamAdaptiveSubManager::ActiveRecoveryTest(int64_t rtt_ms, ReceiveSideCongestionController* controller) {
  // Time since the last reset is estimated from the pass count: with a 1000 ms monitor interval,
  // five passes give 5000 ms, which resets the statistics and zeroes pass_count_. Since the
  // zeroing happens during the pass, later calls in the same pass see zero elapsed time and do not
  // reset.
  const int64_t elapsed = static_cast<int64_t>(pass_count_ % 100) * settings_.monitor_interval_ms;
  const bool reset = elapsed >= kLossWindowMs;
  if (reset) pass_count_ = 0;
  const double loss = LossPercent(controller, reset, kAudioLossCap);
  // A zero round-trip time counts as no measurement and fails the test.
  return rtt_ms != 0 && rtt_ms <= settings_.active_recover_rtt_threshold_ms &&
         loss <= settings_.active_recover_loss_threshold;
}

uint32_t MultiStreamAdaptiveSubManager::SourceBitrateEstimate(const MASDecisionBasis& basis) {
  if (basis.figures == nullptr) {
    RTC_LOG(LS_ERROR) << "[MAS] Error! SourceBitrateEstimate for null stream!!!";
    return 0;
  }
  const MASReceivingBitrate rate = basis.figures->ReceivingBitrate(true, kMASBitrateWindowMs);
  const double loss = LossPercent(basis.controller, false, kVideoLossCap);
  // The logged supposed red ratio is 100 / (100 - loss) - 1; at 20% loss that is 0.25.
  const uint32_t estimate = MASSourceBitrateEstimate(rate.bps, rate.red_ratio, loss);
  RTC_LOG(LS_VERBOSE) << "[MAS_PROCESS][MAS_ESTIMATE] SourceBitrateEstimate | ssrc :" << basis.ssrc
                      << ", isScreen: " << basis.key_is_screen << ", mas_layer: " << basis.current_layer
                      << ", tcc_loss_rate = " << loss << ", tcc_supposed_red_ratio = " << 100.0 / (100.0 - loss) - 1.0
                      << ", red_ratio: " << rate.red_ratio << ", receiving_bitrate = " << rate.bps
                      << " | source_bitrate_estimate(bps): " << estimate << ", this: " << this;
  return estimate;
}

uint32_t MultiStreamAdaptiveSubManager::RequiredBitrate(const MASDecisionBasis& basis, int32_t layer) {
  MASStreamFigures figures;
  figures.is_screen = basis.key_is_screen;
  figures.muted_by_bandwidth = basis.muted_by_bandwidth;
  figures.bwe_prefer_spatial = basis.bwe_spatial;
  figures.current_layer = basis.current_layer;
  // A stream muted for bandwidth is not being received, so its source estimate is taken as zero
  // instead of being measured.
  figures.source_estimate_bps = basis.muted_by_bandwidth ? 0 : SourceBitrateEstimate(basis);
  figures.send_side_rtt_ms = basis.send_side_rtt_ms;
  figures.since_send_side_feedback_ms = NowMs() - basis.last_send_side_feedback_ms;
  figures.send_side_fraction_lost = basis.send_side_fraction_lost;
  // Per-SSRC source bitrates are passed as a pointer into the map, or null when the SSRC has no
  // entry.
  auto it = source_bitrates_.find(basis.ssrc);
  figures.source_bitrates = it != source_bitrates_.end() ? &it->second : nullptr;
  return MASRequiredBitrate(settings_.layers, figures, layer);
}

bool MultiStreamAdaptiveSubManager::MayBeUnsubscribed(const MASDecisionBasis& basis) const {
  if (basis.figures == nullptr || basis.muted || basis.user_paused) return false;
  const int32_t capability = settings_.downgrade_capability;
  const int32_t indication = basis.info.downgrade_indication;
  // Screens need capability at most kAllowAudioOnly and indication below
  // kAllowVideoFullDegradation; cameras need capability at most kAllowVideoFullDegradation and
  // indication below kAllowVideoDegradation, so a record left at its default indication never
  // qualifies.
  return basis.key_is_screen ? capability <= kAllowAudioOnly && indication < kAllowVideoFullDegradation
                             : capability <= kAllowVideoFullDegradation && indication < kAllowVideoDegradation;
}

bool MultiStreamAdaptiveSubManager::MayLowerLayer(const MASDecisionBasis& basis) const {
  // This check never lets a screen be lowered layer by layer; backoff can only unsubscribe one.
  if (basis.figures == nullptr || basis.muted || basis.user_paused || basis.key_is_screen) return false;
  if (settings_.downgrade_capability > kAllowVideoDegradation ||
      basis.info.downgrade_indication > kAllowVideoDegradation) {
    return false;
  }
  // A stream already at or below the lowest valid layer has no lower step.
  if (basis.bwe_spatial <= settings_.layers.lowest_valid_layer) return false;
  if (!MASLayerMayBeLowered(settings_.layers, basis.bwe_spatial, basis.user_spatial)) {
    RTC_LOG(LS_VERBOSE) << "[MAS_PROCESS] MAX_DOWN_LAYER: " << settings_.layers.max_down_layers
                        << " not allow further layer degradation" << ", basis: " << basis.ToString(NowMs(), false);
    return false;
  }
  return true;
}

uint64_t MultiStreamAdaptiveSubManager::EstimateBandwidth() {
  uint64_t receive_side = 0;
  uint64_t send_side = 0;
  // Receive-side estimates add up across controllers, while the send-side figure is the largest
  // single one.
  for (ReceiveSideCongestionController* controller : controllers_) {
    receive_side += congestion_figures_->ReceiveSideEstimateBps(controller);
    send_side = std::max<uint64_t>(send_side, congestion_figures_->SendSideEstimateBps(controller));
  }
  // A send-side estimate at or below min_valid_ssbwe_bps, with negative settings counted as 0, is
  // replaced by 80 kbps; for receive-side 800000 and send-side 0 the result is 800000.
  if (send_side <= static_cast<uint64_t>(std::max(0, settings_.min_valid_ssbwe_bps))) send_side = kFallbackSendSideBps;
  return std::max(receive_side, send_side);
}

void MultiStreamAdaptiveSubManager::AssessAudio(PassFigures* pass) {
  // Both counters are rebuilt each pass and read later by AssessVideo and BackoffCandidate.
  active_audio_count_ = 0;
  damaged_audio_count_ = 0;
  bool all_confident = true;
  const MASAudioThresholds thresholds{settings_.audio_block_threshold, settings_.audio_expand_threshold};
  for (const auto& entry : audio_streams_) {
    MASAudioStream* audio = entry.first;
    if (!audio->IsReceiving()) continue;
    ++active_audio_count_;
    const uint32_t max_bps = audio->ReceivingBitrateBps(true, kMASBitrateWindowMs);
    const uint32_t avg_bps = audio->ReceivingBitrateBps(false, kMASBitrateWindowMs);
    const double loss = LossPercent(entry.second.controller, false, kAudioLossCap);
    const int64_t rtt = audio->AverageRttMs();
    // Run for every receiving stream, damaged or not, so each call can advance the loss-window
    // reset.
    const bool confident = ActiveRecoveryTest(rtt, entry.second.controller);
    const float block = audio->BlockRatio();
    const MASAudioStream::Rates rates = audio->PlayoutRates();
    if (avg_bps != 0) {
      RTC_LOG(LS_VERBOSE) << "[MAS_AUDIO] Ssrc: " << audio->RemoteSsrc() << ", avg_receving_bitrate: " << avg_bps
                          << ", max_receving_bitrate: " << max_bps << ", safe_tcc_loss(%): " << loss
                          << ", audio_block_ratio: " << block << ", expand_rate: " << rates.expand * 100
                          << ", preemptive_expand_rate: " << rates.preemptive_expand * 100
                          << ", speech_expand_rate: " << rates.speech_expand * 100
                          << ", accelerate_rate: " << rates.accelerate * 100
                          << ", active_recovery_loss_threshold_: " << settings_.active_recover_loss_threshold
                          << ", rtt_avg(ms): " << rtt
                          << ", active_recovery_rtt_threshold_: " << settings_.active_recover_rtt_threshold_ms
                          << ", is_active_recovery_confident: " << BoolText(confident) << ", loss_stat for ms: "
                          << settings_.monitor_interval_ms * (pass_count_ % 10);
    }
    // A damaged stream breaks the confidence run for this pass; an undamaged one keeps it only if
    // its own recovery test passes.
    if (MASAudioStreamDamaged(thresholds, block, rates.expand, rates.speech_expand, rates.preemptive_expand)) {
      ++damaged_audio_count_;
      all_confident = false;
    } else {
      all_confident = all_confident && confident;
    }
    pass->total_receiving += avg_bps;
    // The stream's peak bitrate is grossed up for loss and counted as demand that backoff cannot
    // shed: 40000 bps at 20% loss gives 50000.
    pass->unavoidable += static_cast<uint64_t>(max_bps / ((100.0 - loss) / 100.0));
  }
  // With no active audio, confidence_count_ is left to the screen streams in AssessVideo.
  if (active_audio_count_ == 0) {
    pass->audio_damaged = false;
    return;
  }
  // Audio is judged damaged only when every active stream is, and one pass without full confidence
  // restarts the count at 0.
  pass->audio_damaged = damaged_audio_count_ == active_audio_count_;
  confidence_count_ = all_confident ? confidence_count_ + 1 : 0;
}

void MultiStreamAdaptiveSubManager::AssessVideo(PassFigures* pass) {
  for (MASDecisionBasis* basis : video_order_) {
    UpdateViewType(basis);
    // A stream above its user's layer falls into none of the three counts.
    if (basis->muted) {
      ++pass->muted;
    } else if (basis->decided_spatial < basis->user_spatial) {
      ++pass->degraded;
    } else if (basis->decided_spatial == basis->user_spatial) {
      ++pass->idealized;
    }
    // With no active audio a screen stream drives the confidence count instead; each such stream
    // adds one on success or zeroes the count on failure.
    if (basis->key_is_screen && active_audio_count_ == 0) {
      confidence_count_ =
          ActiveRecoveryTest(basis->figures->RttMs(), basis->controller) ? confidence_count_ + 1 : 0;
    }
    const uint64_t m = SourceBitrateEstimate(*basis);
    pass->total_receiving += basis->figures->ReceivingBitrate(false, kMASBitrateWindowMs).bps;
    if (basis->key_is_screen && !basis->muted && basis->figures->BlockRatio() > settings_.screen_block_threshold) {
      pass->screen_damaged = true;
    }
    // Demand is split by what backoff could still take away: a stream that may be unsubscribed
    // offers its whole estimate, a lowerable one offers what exceeds its cost at the floor layer,
    // and the rest is unavoidable. An estimate of 900000 with a floor cost of 300000 gives 600000
    // avoidable and 300000 unavoidable; muted streams add nothing.
    if (MayBeUnsubscribed(*basis)) {
      pass->avoidable += m;
    } else if (MayLowerLayer(*basis)) {
      const int32_t floor = static_cast<int32_t>(std::max<int64_t>(
          settings_.layers.lowest_valid_layer,
          static_cast<int64_t>(basis->user_spatial) - settings_.layers.max_down_layers));
      const uint64_t o = RequiredBitrate(*basis, floor);
      pass->avoidable += m > o ? m - o : 0;
      pass->unavoidable += std::min(m, o);
    } else if (!basis->muted) {
      pass->unavoidable += m;
    }
  }
}

// ---------------------------------------------------------------------------
// Candidates.

MASDecisionBasis* MultiStreamAdaptiveSubManager::BackoffCandidate(MasDecision* decision) {
  const int64_t now = NowMs();
  bool waited = false;
  // Walks the registry front to back, so the earliest stream that qualifies is backed off first.
  for (MASDecisionBasis* basis : video_order_) {
    // Once a stream is found inside its downgrade interval, later screen streams are passed over
    // rather than chosen ahead of it; cameras behind it may still be picked.
    if (basis->key_is_screen && waited) continue;
    if (now - basis->last_operated_ms < settings_.downgrade_min_interval_ms) {
      waited = true;
      continue;
    }
    // A stream already unsubscribed has nothing left to give back; without
    // this it would be unsubscribed again every protection interval and
    // shield the streams behind it.
    if (!basis->muted && PerfMuteFlag(basis)) {
      basis->muted_by_performance = true;
      *decision = MasDecision::kUnsubscribe;
      return basis;
    }
    // Bandwidth backoff reaches a screen only while audio is active and at least one audio stream
    // is damaged.
    if (settings_.downgrade_capability <= kAllowVideoDegradation &&
        basis->info.downgrade_indication <= kAllowVideoDegradation &&
        (!basis->key_is_screen || (active_audio_count_ > 0 && damaged_audio_count_ > 0))) {
      if (MayLowerLayer(*basis)) {
        // With fast degradation a lowerable stream is unsubscribed instead of lowered, and
        // AdaptiveSubVideoStream then also drops it to its floor layer.
        if (settings_.fast_degradation) {
          basis->muted_by_bandwidth = true;
          *decision = MasDecision::kUnsubscribe;
        } else {
          *decision = MasDecision::kDonwgradeLayer;
        }
        return basis;
      }
      if (MayBeUnsubscribed(*basis)) {
        basis->muted_by_bandwidth = true;
        *decision = MasDecision::kUnsubscribe;
        return basis;
      }
    }
  }
  return nullptr;
}

MASDecisionBasis* MultiStreamAdaptiveSubManager::RecoverCandidate(uint64_t budget, MasDecision* decision) {
  const int64_t now = NowMs();
  // Walks back to front, the reverse of BackoffCandidate, so the stream at the end of the order is
  // recovered first.
  for (auto it = video_order_.rbegin(); it != video_order_.rend(); ++it) {
    MASDecisionBasis* basis = *it;
    if (basis->user_paused) continue;
    // A subscribed stream already at its user's layer has nothing to recover.
    if (basis->decided_spatial == basis->user_spatial && !basis->muted) continue;
    const int64_t elapsed = now - basis->last_operated_ms;
    if (elapsed < settings_.upgrade_min_interval_ms) {
      RTC_LOG(LS_VERBOSE) << "[MAS_DEBUG][MAS_MAIN][MAS_OPERATE] Kwait | Elapse: " << elapsed << "ms "
                          << ", upgradation_protection_ms_: " << settings_.upgrade_min_interval_ms << " | "
                          << basis->ToString(now, false);
      continue;
    }
    int64_t wait_ms = 0;
    // The oscillation check is made per stream, so it logs once for each stream it blocks.
    if (pacer_.UpgradeBlocked(now, &wait_ms)) {
      RTC_LOG(LS_VERBOSE)
          << "[MAS][OSCILLATION][MAS_DEBUG][MAS_MAIN][MAS_OPERATE] Upgrade blocked by oscillation avoidance, "
             "time since last degrade: "
          << now - pacer_.last_degradation_ms() << "ms, need to wait: " << wait_ms << "ms";
      RTC_LOG(LS_VERBOSE) << "[MAS_OPERATE] Kwait | not allowed by OSCILLATION " << " | " << basis->ToString(now, false);
      continue;
    }
    // Both mute reasons are recomputed on the record itself, even when it is then skipped; the
    // stream comes back only when neither holds, with bandwidth judged by its cost at its
    // bandwidth layer against the budget.
    if (basis->muted) {
      basis->muted_by_performance = PerfMuteFlag(basis);
      basis->muted_by_bandwidth = RequiredBitrate(*basis, basis->bwe_spatial) > budget;
      if (!basis->muted_by_performance && !basis->muted_by_bandwidth) {
        *decision = MasDecision::kResubscribe;
        return basis;
      }
      continue;
    }
    if (basis->key_is_screen || basis->decided_spatial >= basis->user_spatial) continue;
    // The step is tried on a copy so the record changes only if OperateDecision later carries it
    // out; a step that the performance cap or the step function leaves at the current layer is not
    // proposed.
    MASDecisionBasis trial = *basis;
    ApplyLayerStep(&trial, MasDecision::kUpgradeLayer);
    if (trial.decided_spatial <= basis->decided_spatial) continue;
    const uint64_t p = RequiredBitrate(trial, trial.bwe_spatial);
    const uint64_t h = SourceBitrateEstimate(*basis);
    // The extra cost is the rise in required bitrate, or 60% of the current estimate when the new
    // layer would not cost more: p 800000 with h 500000 gives 300000, and p 400000 with h 500000
    // also gives 300000.
    const uint64_t extra = p > h ? p - h : h * 3 / 5;
    // The comparison is strict; RECOVER passes the pass's available bitrate, which is 0 while
    // overusing, so no upgrade can pass then.
    if (extra < budget) {
      *decision = MasDecision::kUpgradeLayer;
      return basis;
    }
  }
  return nullptr;
}

MASDecisionBasis* MultiStreamAdaptiveSubManager::PerfCandidate(MasDecision* decision) {
  // When the level falls, streams are checked back to front: first a muted stream no longer muted
  // for either reason is resubscribed, else a camera whose bandwidth and performance layers both
  // lie above its decided layer is upgraded.
  if (curr_perf_level_ < prev_perf_level_) {
    for (auto it = video_order_.rbegin(); it != video_order_.rend(); ++it) {
      MASDecisionBasis* basis = *it;
      if (basis->user_paused) continue;
      basis->muted_by_performance = PerfMuteFlag(basis);
      if (!basis->muted_by_performance && !basis->muted_by_bandwidth && basis->muted) {
        *decision = MasDecision::kResubscribe;
        return basis;
      }
      if (basis->key_is_screen) continue;
      // PerfCaps writes the caps straight into the record, so they stay refreshed even when no
      // decision follows.
      PerfCaps(basis, &basis->perf_spatial, &basis->perf_temporal);
      if (std::min(basis->bwe_spatial, basis->perf_spatial) > basis->decided_spatial) {
        *decision = MasDecision::kUpgradeLayer;
        return basis;
      }
    }
  } else if (prev_perf_level_ < curr_perf_level_) {
    for (MASDecisionBasis* basis : video_order_) {
      if (basis->user_paused) continue;
      basis->muted_by_performance = PerfMuteFlag(basis);
      if ((basis->muted_by_performance || basis->muted_by_bandwidth) && !basis->muted) {
        *decision = MasDecision::kUnsubscribe;
        return basis;
      }
      if (basis->key_is_screen) continue;
      PerfCaps(basis, &basis->perf_spatial, &basis->perf_temporal);
      if (basis->perf_spatial < basis->decided_spatial) {
        *decision = MasDecision::kDonwgradeLayer;
        return basis;
      }
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// The pass.

void MultiStreamAdaptiveSubManager::RunPass() {
  // An inactive manager, or one whose capability allows no degradation, skips the pass entirely,
  // pass_count_ included.
  if (!active_ || settings_.downgrade_capability > kAllowVideoDegradation) return;
  const int64_t now = NowMs();
  pacer_.DecayIfStable(now);

  PassFigures pass;
  pass.bandwidth_estimate = EstimateBandwidth();
  // Audio is assessed before video because AssessVideo reads the active audio count it sets.
  AssessAudio(&pass);
  AssessVideo(&pass);

  // The budget is the larger of the scaled estimate and the scaled receiving total: scales 0.9 and
  // 1.2 with an estimate of 1000000 and receiving of 800000 give 900000 and 960000, so 960000.
  // Against a demand of 1000000 the pass is overusing and nothing is available.
  const uint64_t by_estimate = static_cast<uint64_t>(settings_.final_bwe_scale * pass.bandwidth_estimate);
  const uint64_t by_receiving = static_cast<uint64_t>(settings_.recv_base_bwe_scale * pass.total_receiving);
  pass.budget = std::max(by_estimate, by_receiving);
  const uint64_t demand = pass.unavoidable + pass.avoidable;
  pass.overusing = pass.budget < demand;
  // The run of overusing passes restarts at 0 on any pass that is not overusing.
  overusing_count_ = pass.overusing ? static_cast<uint16_t>(overusing_count_ + 1) : 0;
  pass.available = pass.overusing ? 0 : pass.budget - demand;
  RTC_LOG(LS_VERBOSE) << "[MAS_BWE] total_receiving_bitrate: " << pass.total_receiving
                      << ", bandwidth_estimate_bps: " << by_estimate << ", bwe_by_receiving: " << by_receiving;

  MASPassVerdicts verdicts;
  verdicts.audio_damaged = pass.audio_damaged;
  verdicts.shared_screen_damaged = pass.screen_damaged;
  verdicts.overusing_count = overusing_count_;
  verdicts.overusing = pass.overusing;
  // With no video streams the idealized count of 0 equals the size, so this reads true.
  verdicts.all_idealized = static_cast<size_t>(pass.idealized) == video_order_.size();
  verdicts.confidence_count = confidence_count_;
  // prev_strategy_ keeps the last pass's strategy for the log.
  prev_strategy_ = strategy_;
  strategy_ = ChooseMASStrategy(
      verdicts, MASStrategyThresholds{settings_.bwe_overusing_threshold, settings_.active_recover_confidence_threshold});

  MasDecision decision = MasDecision::kNone;
  MASDecisionBasis* candidate = nullptr;
  // A strategy other than the three below chooses no bandwidth candidate.
  if (strategy_ == MASStrategy::BACKOFF) {
    candidate = BackoffCandidate(&decision);
  } else if (strategy_ == MASStrategy::RECOVER) {
    candidate = RecoverCandidate(pass.available, &decision);
  } else if (strategy_ == MASStrategy::ACTIVE_RECOVER) {
    candidate = RecoverCandidate(kActiveRecoverBudgetBps, &decision);
  }
  // Performance changes are acted on only when the bandwidth strategy found nothing to do this
  // pass.
  if (candidate == nullptr && settings_.perf_enabled) candidate = PerfCandidate(&decision);

  if (candidate != nullptr) {
    RTC_LOG(LS_INFO) << "[MAS][MAS_MAIN][MAS_PERF] bandwidth_estimate_bps = " << pass.budget
                     << ", curr_perf_level_: " << curr_perf_level_ << ", prev_perf_level_: " << prev_perf_level_
                     << ", avoidable_downlink_bitrate = " << pass.avoidable
                     << ", unavoidable_downlink_bitrate = " << pass.unavoidable
                     << ", bitrate_estimate_avaliable = " << pass.available
                     << ", active_recovery_confidence_cnt_ = " << confidence_count_
                     << ", audio_damaged: " << BoolText(pass.audio_damaged)
                     << ", active_audio_stream_cnt_: " << active_audio_count_
                     << ", damaged_audio_stream_cnt_: " << damaged_audio_count_
                     << ", shared_screen_damaged: " << BoolText(pass.screen_damaged)
                     << ", bandwidth_overusing: " << BoolText(pass.overusing)
                     << ", overusing_continuous_trigge_cnt_: " << overusing_count_
                     << ", truly_overusing: " << BoolText(overusing_count_ > settings_.bwe_overusing_threshold)
                     << ", video_stream cnt: " << video_order_.size()
                     << ", prev_stratagy: " << MASStrategyName(prev_strategy_)
                     << ", current_strategy: " << MASStrategyName(strategy_)
                     << ", new decision: " << MasDecisionName(decision) << ", candicate_stream ssrc: " << candidate->ssrc
                     << ", total_video_stream_cnt: " << video_order_.size() << ", idealized_stream_cnt: " << pass.idealized
                     << ", degraded_stream_cnt: " << pass.degraded << ", muted_stream_cnt: " << pass.muted
                     << ", current_reupgrade_interval_ms_: " << pacer_.reupgrade_interval_ms()
                     << ", oscillation_detected_: " << (pacer_.oscillation_detected() ? 1 : 0) << ", this: " << this;
    // At most one decision is carried out per pass, never forced, so the pacer's spacing applies.
    OperateDecision(candidate, decision, false);
  }
  // Counts only passes that got past the early return; ActiveRecoveryTest derives elapsed time
  // from it.
  ++pass_count_;
}

}  // namespace vrtc
