/*
 * Turns the one-way delay variation of packet groups into an over-use, under-use or normal
 * hypothesis. Update filters small packets and hands each completed group to UpdateTrendline,
 * which accumulates and smooths the delay and fits a slope over a window of points. Detect scales
 * that slope, compares it with an adaptive threshold and tracks how long over-use lasts, then
 * UpdateThreshold moves the threshold toward the scaled trend. Packets that complete no group only
 * lengthen an over-use period in progress. Window size and small-packet settings are read once at
 * construction; with a predictor attached, State reports its view instead.
 */
#include "modules/congestion_controller/vrtc_cc/trendline_estimator.h"

#include <stdio.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "rtc_base/experiments/struct_parameters_parser.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

constexpr char kWindowSizeTrial[] = "VRTC-BweWindowSizeInPackets";
constexpr char kSmallPacketsTrial[] = "VRTC-BweIgnoreSmallPackets";
// num_of_deltas_ stops at 1000 so it cannot overflow, and Detect multiplies the trend by at most
// 60 of them, so after 60 groups the gain on the slope is fixed.
constexpr int kDeltaCounterMax = 1000;
constexpr int kMaxTrendMultiplier = 60;
constexpr double kMaxAdaptOffsetMs = 15.0;
constexpr int64_t kMaxTimeDeltaMs = 100;
constexpr double kMinThreshold = 6.0;
constexpr double kMaxThreshold = 600.0;

std::unique_ptr<StructParametersParser> SmallPacketParser(TrendlineSmallPacketSettings* s) {
  return StructParametersParser::Create("smoothing_factor", &s->smoothing_factor,
                                        "min_fraction_large_packets",
                                        &s->min_fraction_large_packets, "large_packet_size",
                                        &s->large_packet_size, "ignored_size", &s->ignored_size);
}

// The least-squares slope of y over x, or nothing when every x is the same.
absl::optional<double> LinearFitSlope(const std::deque<std::pair<double, double>>& points) {
  // Example: points (0,0), (10,5), (20,10) give averages 10 and 5, numerator 100 and denominator
  // 200, so a slope of 0.5. The only caller passes a full window of more than one point.
  double sum_x = 0;
  double sum_y = 0;
  for (const auto& point : points) {
    sum_x += point.first;
    sum_y += point.second;
  }
  const double x_avg = sum_x / points.size();
  const double y_avg = sum_y / points.size();
  double numerator = 0;
  double denominator = 0;
  for (const auto& point : points) {
    numerator += (point.first - x_avg) * (point.second - y_avg);
    denominator += (point.first - x_avg) * (point.first - x_avg);
  }
  if (denominator == 0)
    return absl::nullopt;
  return numerator / denominator;
}

const char* UsageName(BandwidthUsage usage) {
  switch (usage) {
    case BandwidthUsage::kBwUnderusing:
      return "underusing";
    case BandwidthUsage::kBwOverusing:
      return "overusing";
    case BandwidthUsage::kBwNormal:
      break;
  }
  return "normal";
}

}  // namespace

size_t TrendlineWindowSizeFromTrial(const std::string& trial_value) {
  // Only the first seven characters are compared, so a value not starting with Enabled falls back
  // to the default without a warning.
  if (trial_value.compare(0, 7, "Enabled") != 0)
    return TrendlineEstimator::kDefaultWindowSize;
  size_t window_size = 0;
  char tail = 0;
  // "%zu%c" so that trailing junk after the number fails the parse.
  if (sscanf(trial_value.c_str(), "Enabled-%zu%c", &window_size, &tail) == 1) {
    // "Enabled-30" gives 30, while "Enabled-1" or "Enabled-0" parse but fall back to 20 with a
    // warning.
    if (window_size > 1)
      return window_size;
    RTC_LOG(LS_WARNING) << "Window size must be greater than 1.";
    return TrendlineEstimator::kDefaultWindowSize;
  }
  RTC_LOG(LS_WARNING) << "Failed to parse parameters for BweWindowSizeInPackets experiment from "
                         "field trial string. Using default.";
  return TrendlineEstimator::kDefaultWindowSize;
}

TrendlineEstimator::TrendlineEstimator(const VrtcKeyValueConfig* key_value_config,
                                       NetworkStatePredictor* predictor)
    : window_size_(TrendlineWindowSizeFromTrial(key_value_config->Lookup(kWindowSizeTrial))),
      prev_modified_trend_(std::numeric_limits<double>::quiet_NaN()),
      network_state_predictor_(predictor) {
  auto parser = SmallPacketParser(&small_packets_);
  parser->Parse(key_value_config->Lookup(kSmallPacketsTrial));
  RTC_LOG(LS_INFO) << "Using Trendline filter for delay change estimation with window size "
                   << window_size_ << ", field trial " << parser->Encode() << " and "
                   << (network_state_predictor_ ? "injected" : "no")
                   << " network state predictor";
}

TrendlineEstimator::~TrendlineEstimator() = default;

void TrendlineEstimator::Update(double recv_delta_ms, double send_delta_ms, int64_t send_time_ms,
                                int64_t arrival_time_ms, size_t packet_size,
                                bool calculated_deltas) {
  if (calculated_deltas) {
    // With ignored_size at 0 nothing is filtered and fraction_large_packets_ stays frozen;
    // otherwise it is an exponential average, so with smoothing 0.1 a value of 0.5 becomes 0.55
    // after a large packet and 0.45 after a small one.
    if (small_packets_.ignored_size != 0) {
      const double large = packet_size >= small_packets_.large_packet_size ? 1.0 : 0.0;
      fraction_large_packets_ = (1 - small_packets_.smoothing_factor) * fraction_large_packets_ +
                                small_packets_.smoothing_factor * large;
    }
    // A packet of ignored_size bytes or less is still used while the large-packet fraction stays
    // below min_fraction_large_packets.
    if (small_packets_.ignored_size == 0 || packet_size > small_packets_.ignored_size ||
        fraction_large_packets_ < small_packets_.min_fraction_large_packets) {
      UpdateTrendline(recv_delta_ms, send_delta_ms, arrival_time_ms);
    }
  } else if (recv_delta_ms != 0 && overusing_in_progress_) {
    // A packet inside a group still stretches the over-use period: without
    // counting it, a period made of long groups would never reach the
    // time threshold.
    time_over_using_ += recv_delta_ms;
    ++overuse_counter_;
    ++extra_count_;
    min_delta_ = std::min(min_delta_, recv_delta_ms);
    max_delta_ = std::max(max_delta_, recv_delta_ms);
  }
  if (network_state_predictor_) {
    // The predictor sees every packet, including those that complete no group, together with the
    // hypothesis as it stands after this call.
    hypothesis_predicted_ =
        network_state_predictor_->Update(send_time_ms, arrival_time_ms, hypothesis_);
  }
}

BandwidthUsage TrendlineEstimator::State() const {
  return network_state_predictor_ ? hypothesis_predicted_ : hypothesis_;
}

void TrendlineEstimator::UpdateTrendline(double recv_delta_ms, double send_delta_ms,
                                         int64_t arrival_time_ms) {
  const double delta_ms = recv_delta_ms - send_delta_ms;
  num_of_deltas_ = std::min(num_of_deltas_ + 1, kDeltaCounterMax);
  if (first_arrival_time_ms_ == -1)
    first_arrival_time_ms_ = arrival_time_ms;
  accumulated_delay_ += delta_ms;
  smoothed_delay_ = smoothing_coef_ * smoothed_delay_ + (1 - smoothing_coef_) * accumulated_delay_;
  delay_hist_.emplace_back(static_cast<double>(arrival_time_ms - first_arrival_time_ms_),
                           smoothed_delay_);
  if (delay_hist_.size() > window_size_)
    delay_hist_.pop_front();
  // Until the window is full, or when all its x values are equal, the previous trend is reused; it
  // starts at 0.
  double trend = prev_trend_;
  if (delay_hist_.size() == window_size_)
    trend = LinearFitSlope(delay_hist_).value_or(trend);
  Detect(trend, recv_delta_ms, arrival_time_ms);
}

void TrendlineEstimator::ResetOveruseCounters() {
  time_over_using_ = 0;
  overuse_counter_ = 0;
  extra_count_ = 0;
  min_delta_ = 99999.0;
  max_delta_ = 0.0;
  overusing_in_progress_ = false;
}

void TrendlineEstimator::Detect(double trend, double recv_delta_ms, int64_t now_ms) {
  // With fewer than two groups the result is normal, and neither the previous trend nor the
  // threshold is updated.
  if (num_of_deltas_ < 2) {
    hypothesis_ = BandwidthUsage::kBwNormal;
    return;
  }
  // Example: 10 groups, trend 0.5 and gain 4 give 20, above the starting threshold of 12.5.
  const double modified_trend =
      std::min(num_of_deltas_, kMaxTrendMultiplier) * trend * threshold_gain_;
  double spread = 0;
  int adjust = 0;
  if (modified_trend > threshold_) {
    overusing_in_progress_ = true;
    time_over_using_ += recv_delta_ms;
    const int32_t counter_before = overuse_counter_;
    const int32_t new_counter = ++overuse_counter_;
    max_delta_ = std::max(max_delta_, recv_delta_ms);
    min_delta_ = std::min(min_delta_, recv_delta_ms);
    spread = max_delta_ - min_delta_;
    // A wide spread of receive deltas, or many groups without a delta, means
    // bursty arrivals: ask for more evidence before calling it over-use.
    if (spread >= 50)
      adjust = 20;
    else
      adjust = extra_count_ > new_counter / 3 ? 20 : 7;
    // A previous count of 100 forces the decision; otherwise both the time and the count test must
    // pass. Example: spread 10, adjust 7, no extra packets and a new counter of 8 pass the count
    // test (7 < 8) but still need over 60 ms over-using.
    const bool long_enough =
        counter_before >= 100 ||
        (time_over_using_ > spread + overusing_time_threshold_ &&
         extra_count_ * 1.1 + adjust < new_counter);
    // A falling trend postpones the decision. Until it is made, hypothesis_ keeps its earlier
    // value, and after it the counters restart, so a further over-use needs fresh evidence.
    if (trend >= prev_trend_ && long_enough) {
      ResetOveruseCounters();
      hypothesis_ = BandwidthUsage::kBwOverusing;
    }
  } else {
    // One group at or below the threshold ends the over-use period and discards its counters.
    ResetOveruseCounters();
    hypothesis_ = modified_trend < -threshold_ ? BandwidthUsage::kBwUnderusing
                                               : BandwidthUsage::kBwNormal;
  }
  if (hypothesis_ != last_logged_hypothesis_) {
    RTC_LOG(LS_SENSITIVE) << "delay bwe detect-- status:" << UsageName(hypothesis_)
                          << "  now_trend:" << modified_trend
                          << "  prv_trend:" << prev_modified_trend_
                          << "  trend_threshold_:" << threshold_
                          << "  time_over_using_:" << time_over_using_
                          << "ms  overusing_time_threshold_:" << overusing_time_threshold_
                          << "  overuse_counter_:" << overuse_counter_
                          << "  over_dtime_addpendex:" << spread
                          << "  overuse_adjust_threshold:" << adjust;
  }
  prev_modified_trend_ = modified_trend;
  prev_trend_ = trend;
  last_logged_hypothesis_ = hypothesis_;
  // The threshold moves only after the comparison, so this group is judged against the old value.
  UpdateThreshold(modified_trend, now_ms);
}

void TrendlineEstimator::UpdateThreshold(double modified_trend, int64_t now_ms) {
  // A spike far above the threshold would drag it up for good; it is left out.
  if (std::fabs(modified_trend) <= threshold_ + kMaxAdaptOffsetMs) {
    // The first call has no earlier time and leaves the threshold unchanged; gaps over 100 ms
    // count as 100. Example: threshold 12.5, modified trend 20, 50 ms: 12.5 + 0.0087 * 7.5 * 50 =
    // 15.76.
    const int64_t time_delta_ms = last_update_ms_ == -1 ? 0 : now_ms - last_update_ms_;
    const double k = std::fabs(modified_trend) < threshold_ ? k_down_ : k_up_;
    threshold_ += k * (std::fabs(modified_trend) - threshold_) *
                  static_cast<double>(std::min(time_delta_ms, kMaxTimeDeltaMs));
    threshold_ = std::min(std::max(threshold_, kMinThreshold), kMaxThreshold);
  }
  // last_update_ms_ advances even when a spike skipped the adaptation, so the next update measures
  // its gap from the spike.
  last_update_ms_ = now_ms;
}

}  // namespace vrtc
