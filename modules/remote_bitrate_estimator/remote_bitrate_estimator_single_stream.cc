/*
 * Estimates receive-side bandwidth from each stream's RTP timestamps, shifted by the
 * transmission-time-offset extension. IncomingPacket finds or creates a per-SSRC Detector, feeds
 * the shared incoming-rate window, and runs grouping, Kalman filter and detector on the packet; an
 * over-use that is new, or lasts long enough, calls UpdateEstimate at once. Process calls
 * UpdateEstimate on the schedule that TimeUntilNextProcess reports. UpdateEstimate drops streams
 * that have gone silent, takes the highest detector state, and feeds it with the incoming rate to
 * one AimdRateControl. Once that controller holds a valid estimate, the observers hear it and the
 * process interval follows the controller's feedback interval.
 */
#include "modules/remote_bitrate_estimator/remote_bitrate_estimator_single_stream.h"

#include <utility>

#include "modules/remote_bitrate_estimator/inter_arrival.h"
#include "modules/remote_bitrate_estimator/internal/infinite_units.h"
#include "modules/remote_bitrate_estimator/overuse_detector.h"
#include "modules/remote_bitrate_estimator/overuse_estimator.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "system_wrappers/include/metrics.h"

namespace vrtc {
namespace {

// Groups span 5 ms of 90 kHz RTP time.
constexpr uint32_t kRtpGroupLengthTicks = 5 * 90;
// 90 ticks per millisecond, so a 2970-tick frame delta becomes 33 ms.
constexpr double kRtpTicksToMs = 1.0 / 90.0;

}  // namespace

// Per-SSRC delay state. last_packet_time_ms, which is set from the clock on each packet, is what
// UpdateEstimate checks for the stream time-out.
struct RemoteBitrateEstimatorSingleStream::Detector {
  Detector(int64_t last_packet_time_ms, const VrtcKeyValueConfig* field_trials)
      : last_packet_time_ms(last_packet_time_ms),
        inter_arrival(kRtpGroupLengthTicks, kRtpTicksToMs, /*enable_burst_grouping=*/true),
        estimator(OverUseDetectorOptions()),
        detector(field_trials) {}

  int64_t last_packet_time_ms;
  InterArrival inter_arrival;
  OveruseEstimator estimator;
  OveruseDetector detector;
};

// The rate window is 1000 ms with scale 8000, so bytes per millisecond come out as bits per second
// (1 byte/ms = 8000 bps).
RemoteBitrateEstimatorSingleStream::RemoteBitrateEstimatorSingleStream(
    RemoteBitrateObserver* observer, ReceiveSideBweObserver* second_observer, Clock* clock,
    const VrtcKeyValueConfig* field_trials)
    : clock_(clock),
      field_trials_(field_trials != nullptr ? field_trials : &process_trials_),
      incoming_bitrate_(1000, 8000),
      remote_rate_(std::make_unique<AimdRateControl>(field_trials_, /*send_side=*/false)),
      observer_(observer),
      second_observer_(second_observer) {
  RTC_DCHECK(clock_);
  RTC_LOG(LS_INFO) << "RemoteBitrateEstimatorSingleStream: Instantiating.";
}

RemoteBitrateEstimatorSingleStream::~RemoteBitrateEstimatorSingleStream() = default;

void RemoteBitrateEstimatorSingleStream::IncomingPacket(int64_t arrival_time_ms,
                                                        size_t payload_size,
                                                        const ParsedRtpHeader& header) {
  if (!uma_recorded_) {
    if (MetricsHistogram* histogram = GetEnumerationHistogram("VRTC.BWE.Types", 4))
      histogram->Add(header.extension.has_transmission_time_offset ? 1 : 0);
    uma_recorded_ = true;
  }
  const uint32_t ssrc = header.ssrc;
  // The offset is added in wrapping unsigned arithmetic, so a negative offset subtracts: timestamp
  // 9000 with offset -90 gives 8910.
  const uint32_t rtp_timestamp =
      header.timestamp + static_cast<uint32_t>(header.extension.transmission_time_offset);
  // The clock time drives time-outs, the rate window and the controller; the caller's arrival time
  // only goes to ComputeDeltas.
  const int64_t now_ms = clock_->NowMs();
  rtc::RecursiveLockScope scope(&lock_);
  auto it = overuse_detectors_.find(ssrc);
  if (it == overuse_detectors_.end()) {
    it = overuse_detectors_.emplace(ssrc, std::make_unique<Detector>(now_ms, field_trials_)).first;
  }
  Detector* estimator = it->second.get();
  estimator->last_packet_time_ms = now_ms;

  // A silence longer than the rate window restarts the rate from the packets
  // after it.
  const absl::optional<uint32_t> incoming_bitrate = incoming_bitrate_.Rate(now_ms);
  // Rate gives no value while the window lacks samples. The reset happens once per silence,
  // because last_valid_incoming_bitrate_ drops to 0 until a rate is seen again.
  if (incoming_bitrate) {
    last_valid_incoming_bitrate_ = *incoming_bitrate;
  } else if (last_valid_incoming_bitrate_ > 0) {
    incoming_bitrate_.Reset();
    last_valid_incoming_bitrate_ = 0;
  }
  incoming_bitrate_.Update(static_cast<int64_t>(payload_size), now_ms);

  // Taken before Detect so the check below can tell a fresh over-use from a continuing one.
  const BandwidthUsage prior_state = estimator->detector.State();
  uint32_t timestamp_delta = 0;
  int64_t time_delta = 0;
  int size_delta = 0;
  // Returns true only when a 5 ms (450-tick) group completes, so most packets skip the filter.
  if (estimator->inter_arrival.ComputeDeltas(rtp_timestamp, arrival_time_ms, now_ms, payload_size,
                                             &timestamp_delta, &time_delta, &size_delta)) {
    const double timestamp_delta_ms = timestamp_delta * kRtpTicksToMs;
    estimator->estimator.Update(time_delta, timestamp_delta_ms, size_delta,
                                estimator->detector.State(), now_ms);
    estimator->detector.Detect(estimator->estimator.offset(), timestamp_delta_ms,
                               static_cast<int>(estimator->estimator.num_of_deltas()), now_ms);
  }
  if (estimator->detector.State() == BandwidthUsage::kBwOverusing) {
    const absl::optional<uint32_t> incoming_bitrate_bps = incoming_bitrate_.Rate(now_ms);
    // With no measured rate there is no immediate update; the next Process handles it.
    if (incoming_bitrate_bps &&
        (prior_state != BandwidthUsage::kBwOverusing ||
         GetRemoteRate()->TimeToReduceFurther(Timestamp::Millis(now_ms),
                                              DataRate::BitsPerSec(*incoming_bitrate_bps)))) {
      // A new over-use, or one that lasts: react at once rather than at the
      // next Process.
      UpdateEstimate(now_ms);
    }
  }
}

void RemoteBitrateEstimatorSingleStream::Process() {
  {
    rtc::RecursiveLockScope scope(&lock_);
    UpdateEstimate(clock_->NowMs());
  }
  last_process_time_ = clock_->NowMs();
}

int64_t RemoteBitrateEstimatorSingleStream::TimeUntilNextProcess() {
  // Before the first Process this returns 0, so Process runs at once. After Process at t=1000 with
  // a 500 ms interval, it returns 300 at t=1200.
  if (last_process_time_ < 0) return 0;
  rtc::RecursiveLockScope scope(&lock_);
  RTC_DCHECK_GT(process_interval_ms_, 0);
  return last_process_time_ + process_interval_ms_ - clock_->NowMs();
}

void RemoteBitrateEstimatorSingleStream::UpdateEstimate(int64_t now_ms) {
  BandwidthUsage bw_state = BandwidthUsage::kBwNormal;
  // erase returns the next iterator, which keeps the walk valid while streams are removed.
  for (auto it = overuse_detectors_.begin(); it != overuse_detectors_.end();) {
    const int64_t time_of_last_received_packet = it->second->last_packet_time_ms;
    if (time_of_last_received_packet >= 0 &&
        now_ms - time_of_last_received_packet > kStreamTimeOutMs) {
      it = overuse_detectors_.erase(it);
      continue;
    }
    // The most congested stream decides.
    if (it->second->detector.State() > bw_state) bw_state = it->second->detector.State();
    ++it;
  }
  // With no streams left, the controller is not fed and nothing is reported.
  if (overuse_detectors_.empty()) return;

  AimdRateControl* remote_rate = GetRemoteRate();
  const RateControlInput input(bw_state, bwe_internal::OptionalRate(incoming_bitrate_.Rate(now_ms)));
  const uint32_t target_bitrate =
      static_cast<uint32_t>(remote_rate->Update(&input, Timestamp::Millis(now_ms)).bps());
  if (remote_rate->ValidEstimate()) {
    // Until the estimate is valid, the interval stays at its initial 500 ms.
    process_interval_ms_ = remote_rate->GetFeedbackInterval().ms();
    RTC_DCHECK_GT(process_interval_ms_, 0);
    const std::vector<uint32_t> ssrcs = Keys();
    // The second observer is reached only through this branch, so a null observer_ silences both.
    if (observer_) {
      observer_->OnReceiveBitrateChanged(ssrcs, target_bitrate);
      if (second_observer_) second_observer_->OnReceiveBitrateChanged(ssrcs, target_bitrate);
    }
  }
}

void RemoteBitrateEstimatorSingleStream::OnRttUpdate(int64_t avg_rtt_ms, int64_t /*max_rtt_ms*/) {
  rtc::RecursiveLockScope scope(&lock_);
  GetRemoteRate()->SetRtt(TimeDelta::Millis(avg_rtt_ms));
}

void RemoteBitrateEstimatorSingleStream::RemoveStream(uint32_t ssrc) {
  rtc::RecursiveLockScope scope(&lock_);
  overuse_detectors_.erase(ssrc);
}

bool RemoteBitrateEstimatorSingleStream::LatestEstimate(std::vector<uint32_t>* ssrcs,
                                                        uint32_t* bitrate_bps) const {
  rtc::RecursiveLockScope scope(&lock_);
  RTC_DCHECK(bitrate_bps);
  // A valid estimate with no streams left reports an empty list and 0 bps.
  if (!remote_rate_ || !remote_rate_->ValidEstimate()) return false;
  *ssrcs = Keys();
  *bitrate_bps = ssrcs->empty() ? 0 : static_cast<uint32_t>(remote_rate_->LatestEstimate().bps());
  return true;
}

void RemoteBitrateEstimatorSingleStream::SetMinBitrate(int min_bitrate_bps) {
  rtc::RecursiveLockScope scope(&lock_);
  GetRemoteRate()->SetMinBitrate(DataRate::BitsPerSec(min_bitrate_bps));
}

// The map orders its keys, so the SSRC list is ascending.
std::vector<uint32_t> RemoteBitrateEstimatorSingleStream::Keys() const {
  std::vector<uint32_t> ssrcs;
  ssrcs.reserve(overuse_detectors_.size());
  for (const auto& entry : overuse_detectors_) ssrcs.push_back(entry.first);
  return ssrcs;
}

// Builds a receive-side controller if none exists, so the callers that go through here never see
// null.
AimdRateControl* RemoteBitrateEstimatorSingleStream::GetRemoteRate() {
  if (!remote_rate_) remote_rate_ = std::make_unique<AimdRateControl>(field_trials_, false);
  return remote_rate_.get();
}

}  // namespace vrtc
