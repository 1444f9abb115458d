/*
 * Turns the echo path lag that EchoPathDelaySearch finds, in samples, into a render buffer delay
 * in blocks and feeds usage histograms. On each capture block, EstimateDelay takes the search's
 * result and keeps the last lag, with its change and update counters, in delay_samples_. It then
 * subtracts the headroom, floors to whole blocks and, when the previous and current lags are both
 * refined, holds the current block delay against small upward steps. The lag and the held delay go
 * to DelayControllerCounters on every call. ResetEstimation clears both held values, so
 * EstimateDelay returns nothing until the search yields a new lag.
 */
#include "modules/audio_processing/aec3/render_delay_controller.h"

#include <algorithm>

#include "modules/audio_processing/aec3/echo_path_delay_search.h"
#include "system_wrappers/include/metrics.h"

namespace vrtc {
namespace {

// Usage figures of the delay path, reported every 10 s of blocks.
class DelayControllerCounters {
 public:
  // The lag is turned into blocks as delay_samples / kBlockSize + 2, or 0 when no lag is held, so
  // losing the lag also counts as a delay change.
  void Update(bool estimate_held, size_t delay_samples, int buffer_delay_blocks,
              DelayDriftDetector::Level drift_level) {
    // The first 1250 calls are not counted; at the 10 s rate of 2500 calls this is 5 s of start-up
    // left out of the figures.
    if (initial_calls_ < kInitialPhaseCalls) {
      ++initial_calls_;
      return;
    }
    ++calls_;
    int delay_blocks = 0;
    if (estimate_held) {
      ++reliable_estimates_;
      // With 64-sample blocks, a 1600-sample lag gives 25 + 2 = 27 blocks, which Report halves to
      // bucket 13.
      delay_blocks = static_cast<int>(delay_samples / kBlockSize) + 2;
    }
    // delay_blocks_ is not cleared at a report, so a change is measured against the last value
    // even across intervals, and the first held lag counts as a change from 0.
    if (delay_blocks != delay_blocks_) {
      ++delay_changes_;
      delay_blocks_ = delay_blocks;
    }
    max_skew_shift_ = std::min(max_skew_shift_, 20);
    // At this point calls_ is 2500, so the bound calls_ / 2 passed to Category is 1250 reliable
    // estimates.
    if (calls_ == kReportingIntervalCalls) {
      Report(buffer_delay_blocks, drift_level);
      calls_ = 0;
      reliable_estimates_ = 0;
      delay_changes_ = 0;
    }
    // The skew figure runs on its own count of 15000 calls, six reporting intervals, and restarts
    // from 0 afterwards.
    if (++skew_calls_ == kSkewReportingIntervalCalls) {
      if (auto* h = GetCountsHistogram("VRTC.Audio.EchoCanceller.MaxSkewShiftCount", 0, 20, 21))
        h->Add(max_skew_shift_);
      max_skew_shift_ = 0;
      skew_calls_ = 0;
    }
  }

 private:
  static constexpr size_t kInitialPhaseCalls = 1250;
  static constexpr size_t kReportingIntervalCalls = 2500;
  static constexpr size_t kSkewReportingIntervalCalls = 15000;

  // 0 for none, 4 for more than `all_bound`, then 3, 2 and 1 above 100, 10 and 0.
  static int Category(size_t count, size_t all_bound) {
    return count == 0 ? 0 : count > all_bound ? 4 : count > 100 ? 3 : count > 10 ? 2 : 1;
  }

  void Report(int buffer_delay_blocks, DelayDriftDetector::Level drift_level) {
    // Halving puts two blocks in each bucket, and the min keeps large delays in the top bucket
    // 124.
    if (auto* h = GetCountsHistogram("VRTC.Audio.EchoCanceller.EchoPathDelay", 0, 124, 125))
      h->Add(std::min(124, delay_blocks_ / 2));
    // The buffer delay gets the same +2 block offset as the echo path figure before halving.
    if (auto* h = GetCountsHistogram("VRTC.Audio.EchoCanceller.BufferDelay", 0, 124, 125))
      h->Add(std::min(124, (buffer_delay_blocks + 2) / 2));
    // Example at 2500 calls: 1300 reliable estimates give 4, 500 give 3, 50 give 2 and 5 give 1.
    if (auto* h = GetEnumerationHistogram("VRTC.Audio.EchoCanceller.ReliableDelayEstimates", 5))
      h->Add(Category(reliable_estimates_, calls_ / 2));
    if (auto* h = GetEnumerationHistogram("VRTC.Audio.EchoCanceller.DelayChanges", 5)) {
      // Buckets of changes per interval: none, 1 or 2, 3 to 5, 6 to 10, and more than 10.
      h->Add(delay_changes_ == 0 ? 0
             : delay_changes_ > 10 ? 4
             : delay_changes_ > 5  ? 3
             : delay_changes_ > 2  ? 2
                                   : 1);
    }
    if (auto* h = GetEnumerationHistogram("VRTC.Audio.EchoCanceller.Clockdrift", 3))
      h->Add(static_cast<int>(drift_level));
  }

  size_t initial_calls_ = 0;
  size_t calls_ = 0;
  size_t reliable_estimates_ = 0;
  size_t delay_changes_ = 0;
  int delay_blocks_ = 0;
  int max_skew_shift_ = 0;
  size_t skew_calls_ = 0;
};

class RenderDelayControllerImpl final : public RenderDelayController {
 public:
  RenderDelayControllerImpl(const Aec3Settings& settings, Aec3Optimization optimization)
      : hysteresis_limit_blocks_(static_cast<int>(settings.delay.hysteresis_limit_blocks)),
        delay_headroom_samples_(static_cast<int>(settings.delay.delay_headroom_samples)),
        search_(settings, optimization) {}

  // Resets the search together with the controller. The quality goes back to coarse only together
  // with the confidence, so after a reset without it, hysteresis can apply again as soon as two
  // refined lags follow.
  void ResetEstimation(bool reset_delay_confidence) override {
    delay_ = absl::nullopt;
    delay_samples_ = absl::nullopt;
    search_.Reset(reset_delay_confidence);
    if (reset_delay_confidence)
      last_delay_estimate_quality_ = EchoDelayEstimate::Quality::kCoarse;
  }

  void NoteRenderCall() override {}

  // current_buffer_delay_blocks is not read; the result depends only on the search output and the
  // state kept across calls.
  absl::optional<EchoDelayEstimate> EstimateDelay(
      const DownsampledRenderRing& render_history, int /*current_buffer_delay_blocks*/,
      rtc::ArrayView<const std::array<float, kBlockSize>> capture_band0) override {
    const absl::optional<EchoDelayEstimate> estimate =
        search_.EstimateDelay(render_history, capture_band0);
    if (estimate) {
      if (delay_samples_) {
        // The change counter grows while the search repeats the same lag and drops to 0 on a new
        // one; any fresh result zeroes the update counter.
        delay_samples_->blocks_since_last_change =
            delay_samples_->delay == estimate->delay ? delay_samples_->blocks_since_last_change + 1
                                                     : 0;
        delay_samples_->blocks_since_last_update = 0;
        delay_samples_->delay = estimate->delay;
        delay_samples_->quality = estimate->quality;
      } else {
        // The first lag after construction or a reset is taken as the search returned it, counters
        // included.
        delay_samples_ = estimate;
      }
    } else if (delay_samples_) {
      // With no new lag on this block, the held lag ages by one block on both counters.
      ++delay_samples_->blocks_since_last_change;
      ++delay_samples_->blocks_since_last_update;
    }

    if (delay_samples_) {
      const bool both_refined =
          last_delay_estimate_quality_ == EchoDelayEstimate::Quality::kRefined &&
          delay_samples_->quality == EchoDelayEstimate::Quality::kRefined;
      // Hysteresis applies only between two refined lags; if either lag is coarse, the delay moves
      // freely.
      const int hysteresis = both_refined ? hysteresis_limit_blocks_ : 0;
      // The headroom is taken off before flooring, and the result is clamped at 0. Example: a
      // 1600-sample lag with 128 samples of headroom gives 1472 / 64 = 23 blocks.
      int delay_blocks =
          std::max(static_cast<int>(delay_samples_->delay) - delay_headroom_samples_, 0) /
          static_cast<int>(kBlockSize);
      // Only upward steps within the limit are held. A step down, or a step up by more than the
      // limit, is taken at once. Example with a limit of 1: from 24, a new 25 stays 24, while 26
      // is taken.
      if (delay_) {
        const int current = static_cast<int>(delay_->delay);
        // A one-block step up is usually jitter: keep the current alignment.
        if (current < delay_blocks && delay_blocks <= current + hysteresis)
          delay_blocks = current;
      }
      // The output keeps the search's quality and counters and replaces only the delay, which is
      // now in blocks.
      EchoDelayEstimate delay = *delay_samples_;
      delay.delay = static_cast<size_t>(delay_blocks);
      delay_ = delay;
      // Recorded after the hysteresis check, so the next call compares this lag's quality with the
      // new one.
      last_delay_estimate_quality_ = delay_samples_->quality;
    }
    // The lag and the delay are reported even on blocks with no new lag, as long as one is held.
    counters_.Update(delay_samples_.has_value(), delay_samples_ ? delay_samples_->delay : 0,
                     delay_ ? static_cast<int>(delay_->delay) : 0, search_.drift_level());
    return delay_;
  }

  // Both probable and verified drift count, since any level other than kNone does.
  bool HasClockDrift() const override {
    return search_.drift_level() != DelayDriftDetector::Level::kNone;
  }

 private:
  const int hysteresis_limit_blocks_;
  const int delay_headroom_samples_;
  // The block delay last returned, after headroom and hysteresis.
  absl::optional<EchoDelayEstimate> delay_;
  EchoPathDelaySearch search_;
  // The last lag from the search, in samples, with its counters kept here across blocks.
  absl::optional<EchoDelayEstimate> delay_samples_;
  DelayControllerCounters counters_;
  EchoDelayEstimate::Quality last_delay_estimate_quality_ = EchoDelayEstimate::Quality::kCoarse;
};

}  // namespace

std::unique_ptr<RenderDelayController> RenderDelayController::Create(
    const Aec3Settings& settings, int /*sample_rate_hz*/, Aec3Optimization optimization) {
  // sample_rate_hz is not used by this controller.
  return std::make_unique<RenderDelayControllerImpl>(settings, optimization);
}

}  // namespace vrtc
