/*
 * Implements the receive-side controller. Every packet goes to the transport-wide feedback proxy,
 * and packets with a transport sequence number also go to the loss counter. With `enable_mas_`,
 * packets also reach a wrapping estimator, which swaps between absolute-send-time and
 * single-stream estimators according to the header extensions seen. The wrapper holds `lock_`
 * around each call to the inner estimator, and receives its estimates back as its observer. Server
 * reports are kept in atomics and filtered by RTT and age when read. Process and
 * TimeUntilNextProcess drive only the wrapping estimator.
 */
#include "modules/congestion_controller/include/receive_side_congestion_controller.h"

#include <limits>

#include "call/packet_router.h"
#include "modules/remote_bitrate_estimator/remote_bitrate_estimator_abs_send_time.h"
#include "modules/remote_bitrate_estimator/remote_bitrate_estimator_single_stream.h"
#include "modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/vexo_global_config.h"

namespace vrtc {
namespace {

// Arrival times whose microseconds fit 64 bits; the proxy refuses the rest
// with a warning, and the estimators' differences of them must not overflow.
constexpr int64_t kMaxArrivalTimeMs = std::numeric_limits<int64_t>::max() / 1000;

// A null pointer falls back to the process-wide instance; the constructor resolves this separately
// for each setting it reads.
const VexoGlobalConfig& GlobalConfig(const VexoGlobalConfig* config) {
  return config != nullptr ? *config : *::VexoGlobalConfig::GetInstance();
}

// For example, -5 gives 0 and 5,000,000,000 gives 4294967295. A negative RTT threshold thus
// becomes 0, and any nonzero RTT then zeroes the estimate.
uint32_t ClampToUint32(int64_t value) {
  if (value < 0) return 0;
  if (value > std::numeric_limits<uint32_t>::max()) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(value);
}

// The router serves as both the estimate observer and the feedback sender.
ReceiveSideCongestionController::Dependencies RouterDependencies(Clock* clock,
                                                                 PacketRouter* packet_router) {
  ReceiveSideCongestionController::Dependencies dependencies;
  dependencies.clock = clock;
  dependencies.remb_observer = packet_router;
  dependencies.feedback_sender = packet_router;
  return dependencies;
}

}  // namespace

// Starts on the single-stream estimator. `this` is passed as its observer so that
// OnReceiveBitrateChanged sees each estimate. `observer_`, `clock_` and `field_trials_` are
// declared before `rbe_`, so they are already set here.
ReceiveSideCongestionController::WrappingBitrateEstimator::WrappingBitrateEstimator(
    RemoteBitrateObserver* observer, Clock* clock, const VrtcKeyValueConfig* field_trials)
    : observer_(observer),
      clock_(clock),
      field_trials_(field_trials),
      rbe_(std::make_unique<RemoteBitrateEstimatorSingleStream>(observer_, this, clock_,
                                                                field_trials_)) {}

ReceiveSideCongestionController::WrappingBitrateEstimator::~WrappingBitrateEstimator() = default;

void ReceiveSideCongestionController::WrappingBitrateEstimator::IncomingPacket(
    int64_t arrival_time_ms, size_t payload_size, const ParsedRtpHeader& header) {
  // Out-of-range arrival times are dropped before any switching, so they neither change the
  // estimator nor count toward the run of packets without absolute send time.
  if (arrival_time_ms < 0 || arrival_time_ms > kMaxArrivalTimeMs) return;
  rtc::RecursiveLockScope scope(&lock_);
  // Choosing first means the packet that triggers a switch is the first one the new estimator
  // sees.
  PickEstimatorFromHeader(header);
  rbe_->IncomingPacket(arrival_time_ms, payload_size, header);
}

void ReceiveSideCongestionController::WrappingBitrateEstimator::Process() {
  rtc::RecursiveLockScope scope(&lock_);
  rbe_->Process();
}

int64_t ReceiveSideCongestionController::WrappingBitrateEstimator::TimeUntilNextProcess() {
  rtc::RecursiveLockScope scope(&lock_);
  return rbe_->TimeUntilNextProcess();
}

void ReceiveSideCongestionController::WrappingBitrateEstimator::OnRttUpdate(int64_t avg_rtt_ms,
                                                                            int64_t max_rtt_ms) {
  rtc::RecursiveLockScope scope(&lock_);
  rbe_->OnRttUpdate(avg_rtt_ms, max_rtt_ms);
}

void ReceiveSideCongestionController::WrappingBitrateEstimator::RemoveStream(uint32_t ssrc) {
  rtc::RecursiveLockScope scope(&lock_);
  rbe_->RemoveStream(ssrc);
}

bool ReceiveSideCongestionController::WrappingBitrateEstimator::LatestEstimate(
    std::vector<uint32_t>* ssrcs, uint32_t* bitrate_bps) const {
  rtc::RecursiveLockScope scope(&lock_);
  return rbe_->LatestEstimate(ssrcs, bitrate_bps);
}

void ReceiveSideCongestionController::WrappingBitrateEstimator::SetMinBitrate(int min_bitrate_bps) {
  rtc::RecursiveLockScope scope(&lock_);
  rbe_->SetMinBitrate(min_bitrate_bps);
  // Kept so that PickEstimator can apply it to a replacement estimator; the default is 5000.
  min_bitrate_bps_ = min_bitrate_bps;
}

void ReceiveSideCongestionController::WrappingBitrateEstimator::OnReceiveBitrateChanged(
    const std::vector<uint32_t>& /*ssrcs*/, uint32_t bitrate_bps) {
  // Stored without `lock_`; this atomic is what last_estimate_bps() reads. It is not cleared when
  // the estimator is replaced.
  last_estimate_bps_.store(bitrate_bps);
}

void ReceiveSideCongestionController::WrappingBitrateEstimator::PickEstimatorFromHeader(
    const ParsedRtpHeader& header) {
  if (header.extension.has_absolute_send_time) {
    // Absolute send time is the better measure whenever the sender has it.
    if (!using_absolute_send_time_) {
      RTC_LOG(LS_INFO) << "WrappingBitrateEstimator: Switching to absolute send time RBE.";
      using_absolute_send_time_ = true;
      PickEstimator();
    }
    // Any packet carrying the extension restarts the count: 29 packets without it followed by one
    // with it leaves the counter at 0 and causes no switch.
    packets_since_absolute_send_time_ = 0;
  } else if (using_absolute_send_time_) {
    // Switch back only after a run of packets without it, so that a stream
    // mixing both kinds stays on absolute send time.
    ++packets_since_absolute_send_time_;
    // The 30th consecutive packet without the extension switches back.
    if (packets_since_absolute_send_time_ >= kTimeOffsetSwitchThreshold) {
      RTC_LOG(LS_INFO) << "WrappingBitrateEstimator: Switching to transmission "
                       << "time offset RBE.";
      using_absolute_send_time_ = false;
      PickEstimator();
    }
  }
}

// The old estimator and its history are destroyed; only the minimum bitrate carries over.
void ReceiveSideCongestionController::WrappingBitrateEstimator::PickEstimator() {
  if (using_absolute_send_time_) {
    rbe_ = std::make_unique<RemoteBitrateEstimatorAbsSendTime>(observer_, this, clock_, field_trials_);
  } else {
    rbe_ = std::make_unique<RemoteBitrateEstimatorSingleStream>(observer_, this, clock_,
                                                                field_trials_);
  }
  rbe_->SetMinBitrate(min_bitrate_bps_);
}

ReceiveSideCongestionController::ReceiveSideCongestionController(Clock* clock,
                                                                 PacketRouter* packet_router)
    : ReceiveSideCongestionController(RouterDependencies(clock, packet_router)) {}

// `field_trial_config_` and `field_trials_` are declared before both estimators, so the pointer
// passed to them is already set. The global settings are read once here, so later changes to them
// go unseen.
ReceiveSideCongestionController::ReceiveSideCongestionController(const Dependencies& dependencies)
    : field_trials_(dependencies.field_trials != nullptr ? dependencies.field_trials
                                                        : &field_trial_config_),
      monotonic_clock_(dependencies.monotonic_clock != nullptr ? dependencies.monotonic_clock
                                                               : rtc::MonotonicClock::System()),
      remote_bitrate_estimator_(dependencies.remb_observer, dependencies.clock, field_trials_),
      remote_estimator_proxy_(dependencies.clock, dependencies.feedback_sender, field_trials_),
      enable_mas_(GlobalConfig(dependencies.global_config).EnableMas.load()),
      ssbwe_rtt_threshold_(ClampToUint32(GlobalConfig(dependencies.global_config).SsbweRttThreshold)),
      ssbwe_effective_threshold_(GlobalConfig(dependencies.global_config).SsbweEffectiveThreshold) {
  // Only checked in debug builds, yet the clock is handed to both estimators.
  RTC_DCHECK(dependencies.clock);
}

ReceiveSideCongestionController::~ReceiveSideCongestionController() = default;

void ReceiveSideCongestionController::OnReceivedPacket(int64_t arrival_time_ms,
                                                       size_t payload_size,
                                                       const ParsedRtpHeader& header) {
  // The proxy receives every packet whether or not `enable_mas_` is set.
  remote_estimator_proxy_.IncomingPacket(arrival_time_ms, payload_size, header);
  if (header.extension.has_transport_sequence_number) {
    packet_loss_counter_.OnPacket(header.ssrc, header.extension.transport_sequence_number);
  }
  // Without the adaptive subscription only transport-wide feedback leaves
  // the receiver.
  if (enable_mas_) remote_bitrate_estimator_.IncomingPacket(arrival_time_ms, payload_size, header);
}

RemoteBitrateEstimator* ReceiveSideCongestionController::GetRemoteBitrateEstimator(
    bool send_side_bwe) {
  // True selects the transport-wide proxy, false the wrapping estimator.
  if (send_side_bwe) return &remote_estimator_proxy_;
  return &remote_bitrate_estimator_;
}

const RemoteBitrateEstimator* ReceiveSideCongestionController::GetRemoteBitrateEstimator(
    bool send_side_bwe) const {
  if (send_side_bwe) return &remote_estimator_proxy_;
  return &remote_bitrate_estimator_;
}

// RTT reaches only the wrapping estimator, not the proxy.
void ReceiveSideCongestionController::OnRttUpdate(int64_t avg_rtt_ms, int64_t max_rtt_ms) {
  remote_bitrate_estimator_.OnRttUpdate(avg_rtt_ms, max_rtt_ms);
}

int64_t ReceiveSideCongestionController::TimeUntilNextProcess() {
  return remote_bitrate_estimator_.TimeUntilNextProcess();
}

void ReceiveSideCongestionController::Process() { remote_bitrate_estimator_.Process(); }

void ReceiveSideCongestionController::OnSendSideBweFeedback(uint32_t bitrate_bps, uint16_t rtt_ms,
                                                            uint8_t fraction_loss,
                                                            uint16_t sequence_number) {
  // The first report is taken whatever its number: compared with the
  // initial 0, a server counter in its upper half would otherwise be
  // refused until it wrapped.
  if (!has_send_side_report_.load() ||
      IsNewerSequenceNumber(sequence_number, send_side_sequence_number_.load())) {
    send_side_bitrate_bps_.store(bitrate_bps);
    send_side_rtt_ms_.store(rtt_ms);
    send_side_fraction_loss_.store(fraction_loss);
    send_side_sequence_number_.store(sequence_number);
    has_send_side_report_.store(true);
  }
  // The age uses `monotonic_clock_`, not the Clock given to the estimators.
  send_side_receive_time_ms_.store(monotonic_clock_->NowMillis());
}

uint32_t ReceiveSideCongestionController::GetSendSideBweEstimate() const {
  // Before any report, the bitrate is 0, so the result is 0 whatever the thresholds. With an RTT
  // threshold of 300, a report with RTT 350 gives 0.
  if (send_side_rtt_ms_.load() > ssbwe_rtt_threshold_) return 0;
  // For example, with a threshold of 2000 and a report received at 10000 ms: at 12500 the age is
  // 2500, which exceeds the threshold, so the result is 0. At 12000 the age is exactly 2000, which
  // is not above the threshold, so the bitrate is returned.
  if (monotonic_clock_->NowMillis() - send_side_receive_time_ms_.load() > ssbwe_effective_threshold_)
    return 0;
  return send_side_bitrate_bps_.load();
}

// Reads the wrapper's atomic without `lock_`.
uint32_t ReceiveSideCongestionController::last_estimate_bps() const {
  return remote_bitrate_estimator_.last_estimate_bps();
}

// Only the proxy uses the sender's target rate.
void ReceiveSideCongestionController::OnBitrateChanged(int bitrate_bps) {
  remote_estimator_proxy_.OnBitrateChanged(bitrate_bps);
}

// Only affects the proxy's feedback; the wrapping estimator is untouched.
void ReceiveSideCongestionController::SetSendPeriodicFeedback(bool send_periodic_feedback) {
  remote_estimator_proxy_.SetSendPeriodicFeedback(send_periodic_feedback);
}

}  // namespace vrtc
