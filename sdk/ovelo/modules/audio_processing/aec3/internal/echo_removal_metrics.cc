/*
 * Collects ERL, ERLE and capture saturation over each period of kBlocksPerPeriod calls and spreads
 * the histogram reports over the period's last three calls. Blocks 1 to 2497 only accumulate.
 * Block 2498 reports the usable-estimate flag, the filter delay and saturation. Block 2499 reports
 * ERL, and block 2500 reports ERLE and restarts the counter and statistics. The EchoPathState
 * overload only unpacks the state into the value overload.
 */
#include "sdk/ovelo/modules/audio_processing/aec3/internal/echo_removal_metrics.h"

#include <algorithm>
#include <cmath>

#include "system_wrappers/include/metrics.h"

namespace vrtc {
namespace ovelo {
namespace {

void AddToLinearHistogram(const char* name, int min, int max, int buckets, int value) {
  // When the factory returns null, for example with no histogram store, the value is dropped.
  if (metrics::RtcHistogram* h = metrics::HistogramFactoryGetCountsLinear(name, min, max, buckets))
    h->Add(value);
}

void AddToBooleanHistogram(const char* name, bool value) {
  if (metrics::RtcHistogram* h = metrics::HistogramFactoryGetEnumeration(name, 2))
    h->Add(value ? 1 : 0);
}

// ERL as a loss: 10 log10(ERL) + 30, negated, within the histogram's range.
int ErlHistogramValue(float erl) {
  // The 1e-10 keeps the logarithm finite for an ERL of 0. For example, erl = 1e-5 gives -50 + 30 =
  // -20, which is negated to 20. An ERL of 0.01 gives +10, which is negated to -10 and clamped to
  // 0.
  const float v = 10.f * std::log10(erl + 1e-10f) + 30.f;
  return static_cast<int>(std::min(59.f, std::max(0.f, -v)));
}

int ErleHistogramValue(float erle) {
  // The stored value is passed through 10 log10 and clamped to 0..19. A value of 10 gives 10,
  // anything below 1 gives 0, and 100 gives 20, which is clamped to 19.
  const float v = 10.f * std::log10(erle + 1e-10f);
  return static_cast<int>(std::min(19.f, std::max(0.f, v)));
}

}  // namespace

void EchoRemovalMetrics::Reset() {
  // ERL lowest starts at 10000 and highest at 0, so the first collected ERL below 10000 and above
  // 0 replaces them.
  erl_stats_ = {0.f, 10000.f, 0.f};
  erle_stats_ = {0.f, 0.f, 1000.f};
  capture_saturation_seen_ = false;
}

void EchoRemovalMetrics::Update(const EchoPathState& echo_path_state) {
  Update(echo_path_state.ErlTimeDomain(), echo_path_state.FullbandErleLog2(),
         echo_path_state.CaptureSaturated(), echo_path_state.LinearEstimateUsable(),
         echo_path_state.MinFilterDelayBlocks());
}

void EchoRemovalMetrics::Update(float erl_time_domain, float min_fullband_erle_log2,
                                bool capture_saturated, bool linear_estimate_usable,
                                int min_filter_delay_blocks) {
  ++blocks_in_period_;
  // The counter is incremented first, so the first call of a period is block 1. The three
  // reporting blocks do not add their own ERL, ERLE or saturation inputs to the statistics.
  if (blocks_in_period_ <= kBlocksPerPeriod - 3) {
    erl_stats_.current = erl_time_domain;
    erl_stats_.lowest = std::min(erl_stats_.lowest, erl_time_domain);
    erl_stats_.highest = std::max(erl_stats_.highest, erl_time_domain);
    erle_stats_.current = min_fullband_erle_log2;
    erle_stats_.lowest = std::min(erle_stats_.lowest, min_fullband_erle_log2);
    erle_stats_.highest = std::max(erle_stats_.highest, min_fullband_erle_log2);
    capture_saturation_seen_ = capture_saturation_seen_ || capture_saturated;
    return;
  }
  // Only this block reads `linear_estimate_usable` and `min_filter_delay_blocks`; their values on
  // other blocks are ignored.
  if (blocks_in_period_ == kBlocksPerPeriod - 2) {
    AddToBooleanHistogram("VRTC.Audio.EchoCanceller.UsableLinearEstimate",
                          linear_estimate_usable);
    AddToLinearHistogram("VRTC.Audio.EchoCanceller.FilterDelay", 0, 30, 31,
                         min_filter_delay_blocks);
    AddToBooleanHistogram("VRTC.Audio.EchoCanceller.CaptureSaturation",
                          capture_saturation_seen_);
  } else if (blocks_in_period_ == kBlocksPerPeriod - 1) {
    AddToLinearHistogram("VRTC.Audio.EchoCanceller.Erl.Value", 0, 59, 30,
                         ErlHistogramValue(erl_stats_.current));
    AddToLinearHistogram("VRTC.Audio.EchoCanceller.Erl.Max", 0, 59, 30,
                         ErlHistogramValue(erl_stats_.highest));
    AddToLinearHistogram("VRTC.Audio.EchoCanceller.Erl.Min", 0, 59, 30,
                         ErlHistogramValue(erl_stats_.lowest));
  } else {
    AddToLinearHistogram("VRTC.Audio.EchoCanceller.Erle.Value", 0, 19, 20,
                         ErleHistogramValue(erle_stats_.current));
    AddToLinearHistogram("VRTC.Audio.EchoCanceller.Erle.Max", 0, 19, 20,
                         ErleHistogramValue(erle_stats_.highest));
    AddToLinearHistogram("VRTC.Audio.EchoCanceller.Erle.Min", 0, 19, 20,
                         ErleHistogramValue(erle_stats_.lowest));
    // Both the counter and the statistics restart here, so the next call begins a new period at
    // block 1 with fresh minima and maxima.
    blocks_in_period_ = 0;
    Reset();
  }
}

}  // namespace ovelo
}  // namespace vrtc
