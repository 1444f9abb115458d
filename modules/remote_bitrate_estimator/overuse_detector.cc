/*
 * Turns the estimator's offset into a bandwidth-usage hypothesis and, unless the
 * adaptive-threshold trial text starts with "Disabled", adapts the threshold it compares against.
 * Construction reads the trial text once. Disabled keeps the fixed 12.5 threshold and a 100 ms
 * over-use time. Otherwise the time limit drops to 10 ms, and "Enabled-<k_up>,<k_down>" can
 * replace the default gains. Detect scales the offset by min(num_of_deltas, 60) and classifies it.
 * It then passes the same scaled value to UpdateThreshold, so the threshold tracks the quantity it
 * is compared with.
 */
#include "modules/remote_bitrate_estimator/overuse_detector.h"

#include <stdio.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace vrtc {
namespace {

constexpr char kAdaptiveThresholdTrial[] = "VRTC-AdaptiveBweThreshold";
constexpr double kMaxAdaptOffsetMs = 15.0;
constexpr int64_t kMaxTimeDeltaMs = 100;

std::string AdaptiveThresholdText(const VrtcKeyValueConfig* config) {
  // A null config reads as empty text, which leaves the experiment on.
  return config != nullptr ? config->Lookup(kAdaptiveThresholdTrial) : std::string();
}

bool AdaptiveThresholdExperimentIsDisabled(const std::string& text) {
  // This is only a prefix match, so any text beginning with "Disabled" turns the experiment off.
  return text.size() >= 8 && text.compare(0, 8, "Disabled") == 0;
}

}  // namespace

OveruseDetector::OveruseDetector(const VrtcKeyValueConfig* key_value_config)
    : in_experiment_(!AdaptiveThresholdExperimentIsDisabled(AdaptiveThresholdText(key_value_config))) {
  if (!in_experiment_) return;
  overusing_time_threshold_ = 10;
  // "Enabled-<k_up>,<k_down>" tunes the threshold's adaptation speeds.
  const std::string text = AdaptiveThresholdText(key_value_config);
  // Parsing starts at offset 8, past "Enabled" and one separator character. For example,
  // "Enabled-0.5,0.5" sets both gains to 0.5. If fewer than two numbers parse, the defaults 0.0087
  // and 0.039 stay.
  if (text.size() >= 10 && text.compare(0, 7, "Enabled") == 0) {
    double k_up = 0.0;
    double k_down = 0.0;
    if (sscanf(text.c_str() + 8, "%lf,%lf", &k_up, &k_down) == 2) {
      k_up_ = k_up;
      k_down_ = k_down;
    }
  }
}

OveruseDetector::~OveruseDetector() = default;

BandwidthUsage OveruseDetector::Detect(double offset, double ts_delta, int num_of_deltas,
                                       int64_t now_ms) {
  if (num_of_deltas < 2) return BandwidthUsage::kBwNormal;
  // Offset 1.0 with 30 deltas gives T = 30. With 60 or more deltas it gives T = 60, since the
  // scale stops growing at kMinNumDeltas.
  const double T = std::min(num_of_deltas, kMinNumDeltas) * offset;
  if (T > threshold_) {
    // The value -1 marks that no over-use is under way.
    if (time_over_using_ == -1) {
      // Assume the over-use began half-way between the last two groups.
      time_over_using_ = ts_delta / 2;
    } else {
      time_over_using_ += ts_delta;
    }
    overuse_counter_++;
    // Over-use is reported only after enough time above the threshold, at least two calls above it
    // in a row, and an offset that is not falling. Otherwise the previous hypothesis is kept
    // unchanged.
    if (time_over_using_ > overusing_time_threshold_ && overuse_counter_ > 1 &&
        offset >= prev_offset_) {
      time_over_using_ = 0;
      overuse_counter_ = 0;
      hypothesis_ = BandwidthUsage::kBwOverusing;
    }
  } else if (T < -threshold_) {
    time_over_using_ = -1;
    overuse_counter_ = 0;
    hypothesis_ = BandwidthUsage::kBwUnderusing;
  } else {
    time_over_using_ = -1;
    overuse_counter_ = 0;
    hypothesis_ = BandwidthUsage::kBwNormal;
  }
  // This is saved after the comparison, so the next call checks whether the offset fell since this
  // one.
  prev_offset_ = offset;
  // The update runs after the decision, so this call was judged against the old threshold.
  UpdateThreshold(T, now_ms);
  return hypothesis_;
}

void OveruseDetector::UpdateThreshold(double modified_offset, int64_t now_ms) {
  if (!in_experiment_) return;
  // On the first call the elapsed time is 0, so the threshold does not move.
  if (last_update_ms_ == -1) last_update_ms_ = now_ms;
  if (std::fabs(modified_offset) > threshold_ + kMaxAdaptOffsetMs) {
    // Latency spikes (such as a link change) must not move the threshold.
    last_update_ms_ = now_ms;
    return;
  }
  // The default k_down (0.039) is larger than k_up (0.0087), so the threshold falls faster than it
  // rises.
  const double k = std::fabs(modified_offset) < threshold_ ? k_down_ : k_up_;
  // The step is capped at 100 ms. For example, from 12.5 with offset 0: 12.5 + 0.039 * (0 - 12.5)
  // * 100 = -36.25, which the clamp below lifts to 6.
  const int64_t time_delta_ms = std::min(now_ms - last_update_ms_, kMaxTimeDeltaMs);
  threshold_ += k * (std::fabs(modified_offset) - threshold_) * static_cast<double>(time_delta_ms);
  threshold_ = std::min(std::max(threshold_, 6.0), 600.0);
  last_update_ms_ = now_ms;
}

}  // namespace vrtc
