#include "modules/remote_bitrate_estimator/remote_estimator_proxy.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

#include "modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

// The largest arrival time whose microseconds still fit in 64 bits.
constexpr int64_t kMaxArrivalTimeMs = std::numeric_limits<int64_t>::max() / 1000;
// Room left for one more packet: its delta, a new status chunk and the
// chunks a gap of missing numbers needs, plus padding.
constexpr size_t kFeedbackAddHeadroomBytes = 16;

}  // namespace

RemoteEstimatorProxy::TransportWideFeedbackConfig::TransportWideFeedbackConfig(
    const VrtcKeyValueConfig* key_value_config) {
  ParseFieldTrialParameters(
      {&back_window, &min_interval, &max_interval, &default_interval, &bandwidth_fraction},
      key_value_config != nullptr ? key_value_config->Lookup("VRTC-Bwe-TransportWideFeedbackIntervals")
                                  : std::string());
}

int64_t RemoteEstimatorProxy::SignedUnwrapper::Unwrap(uint16_t value) {
  if (last_value_) {
    const uint16_t diff = static_cast<uint16_t>(value - *last_value_);
    if (diff != 0) {
      if (IsNewerSequenceNumber(value, *last_value_)) {
        last_unwrapped_ += diff;
      } else {
        last_unwrapped_ -= 65536 - diff;
      }
    }
  } else {
    last_unwrapped_ = value;
  }
  last_value_ = value;
  return last_unwrapped_;
}

RemoteEstimatorProxy::RemoteEstimatorProxy(Clock* clock,
                                           TransportFeedbackSenderInterface* feedback_sender,
                                           const VrtcKeyValueConfig* field_trials)
    : clock_(clock),
      feedback_sender_(feedback_sender),
      send_config_(field_trials),
      send_interval_ms_(send_config_.default_interval.Get().ms()) {}

RemoteEstimatorProxy::~RemoteEstimatorProxy() = default;

void RemoteEstimatorProxy::IncomingPacket(int64_t arrival_time_ms, size_t /*payload_size*/,
                                          const ParsedRtpHeader& header) {
  if (arrival_time_ms < 0 || arrival_time_ms > kMaxArrivalTimeMs) {
    RTC_LOG(LS_WARNING) << "Arrival time out of bounds: " << arrival_time_ms;
    return;
  }
  rtc::RecursiveLockScope scope(&lock_);
  media_ssrc_ = header.ssrc;
  if (!header.extension.has_transport_sequence_number) return;
  const int64_t seq = unwrapper_.Unwrap(header.extension.transport_sequence_number);

  if (send_periodic_feedback_) {
    if (periodic_window_start_seq_ &&
        packet_arrival_times_.lower_bound(*periodic_window_start_seq_) ==
            packet_arrival_times_.end()) {
      // Everything was reported: a new window starts, and packets old enough
      // that no reordered packet can still need them go.
      const int64_t back_window_ms = send_config_.back_window.Get().ms();
      for (auto it = packet_arrival_times_.begin();
           it != packet_arrival_times_.end() && it->first < seq &&
           arrival_time_ms - it->second >= back_window_ms;) {
        it = packet_arrival_times_.erase(it);
      }
    }
    if (!periodic_window_start_seq_ || seq < *periodic_window_start_seq_)
      periodic_window_start_seq_ = seq;
  }

  // Only the first arrival counts.
  if (packet_arrival_times_.find(seq) != packet_arrival_times_.end()) return;
  packet_arrival_times_[seq] = arrival_time_ms;

  // One feedback packet covers at most 2^15 numbers.
  const auto first_arrival_time_to_keep =
      packet_arrival_times_.lower_bound(packet_arrival_times_.rbegin()->first - kMaxNumberOfPackets);
  if (first_arrival_time_to_keep != packet_arrival_times_.begin()) {
    packet_arrival_times_.erase(packet_arrival_times_.begin(), first_arrival_time_to_keep);
    if (send_periodic_feedback_) periodic_window_start_seq_ = packet_arrival_times_.begin()->first;
  }

  if (header.extension.feedback_request) {
    SendFeedbackOnRequest(seq, header.extension.feedback_request->sequence_count,
                          header.extension.feedback_request->include_timestamps);
  }
}

bool RemoteEstimatorProxy::LatestEstimate(std::vector<uint32_t>* /*ssrcs*/,
                                          uint32_t* /*bitrate_bps*/) const {
  return false;
}

int64_t RemoteEstimatorProxy::TimeUntilNextProcess() {
  rtc::RecursiveLockScope scope(&lock_);
  if (!send_periodic_feedback_) return kNoPeriodicFeedbackProcessMs;
  if (last_process_time_ms_ < 0) return 0;
  const int64_t time_until_next = last_process_time_ms_ + send_interval_ms_ - clock_->NowMs();
  return std::max<int64_t>(time_until_next, 0);
}

void RemoteEstimatorProxy::Process() {
  rtc::RecursiveLockScope scope(&lock_);
  if (!send_periodic_feedback_) return;
  last_process_time_ms_ = clock_->NowMs();
  if (!periodic_window_start_seq_) return;
  // Reported entries stay: a late reordered packet may still be reported
  // with them; IncomingPacket culls them.
  for (auto begin = packet_arrival_times_.lower_bound(*periodic_window_start_seq_);
       begin != packet_arrival_times_.end();
       begin = packet_arrival_times_.lower_bound(*periodic_window_start_seq_)) {
    auto feedback_packet = std::make_unique<rtcp::TransportFeedback>();
    periodic_window_start_seq_ =
        BuildFeedbackPacket(feedback_packet_count_++, media_ssrc_, *periodic_window_start_seq_,
                            begin, packet_arrival_times_.end(), feedback_packet.get());
    SendFeedback(std::move(feedback_packet));
  }
}

void RemoteEstimatorProxy::OnBitrateChanged(int bitrate_bps) {
  // A report of 68 bytes: IPv4 20, UDP 8, SRTP 10 and an average feedback
  // of 30.
  constexpr double kTwccReportSizeBits = (20 + 8 + 10 + 30) * 8;
  const double min_twcc_rate =
      kTwccReportSizeBits * 1000.0 / static_cast<double>(send_config_.max_interval.Get().ms());
  const double max_twcc_rate =
      kTwccReportSizeBits * 1000.0 / static_cast<double>(send_config_.min_interval.Get().ms());
  const double twcc_bitrate = std::min(
      std::max(send_config_.bandwidth_fraction.Get() * bitrate_bps, min_twcc_rate), max_twcc_rate);
  rtc::RecursiveLockScope scope(&lock_);
  send_interval_ms_ = static_cast<int64_t>(0.5 + kTwccReportSizeBits * 1000.0 / twcc_bitrate);
}

void RemoteEstimatorProxy::SetSendPeriodicFeedback(bool send_periodic_feedback) {
  rtc::RecursiveLockScope scope(&lock_);
  send_periodic_feedback_ = send_periodic_feedback;
}

int64_t RemoteEstimatorProxy::send_interval_ms() const {
  rtc::RecursiveLockScope scope(&lock_);
  return send_interval_ms_;
}

void RemoteEstimatorProxy::SendFeedbackOnRequest(int64_t sequence_number, int sequence_count,
                                                 bool include_timestamps) {
  if (sequence_count == 0) return;
  const int64_t first_sequence_number = sequence_number - sequence_count + 1;
  const auto begin_iterator = packet_arrival_times_.lower_bound(first_sequence_number);
  const auto end_iterator = packet_arrival_times_.upper_bound(sequence_number);
  // The requesting packet itself may already have been culled as too old
  // against the newest: then there is nothing to report.
  if (begin_iterator == end_iterator) return;

  // The requested range may need several packets; each continues where the
  // one before stopped.
  int64_t base_sequence_number = first_sequence_number;
  auto it = begin_iterator;
  while (it != end_iterator) {
    auto feedback_packet = std::make_unique<rtcp::TransportFeedback>(include_timestamps);
    base_sequence_number = BuildFeedbackPacket(feedback_packet_count_++, media_ssrc_,
                                               base_sequence_number, it, end_iterator,
                                               feedback_packet.get());
    it = packet_arrival_times_.lower_bound(base_sequence_number);
    SendFeedback(std::move(feedback_packet));
  }
  // Everything before the first reported packet is done with.
  packet_arrival_times_.erase(packet_arrival_times_.begin(), begin_iterator);
}

int64_t RemoteEstimatorProxy::BuildFeedbackPacket(uint8_t feedback_packet_count,
                                                  uint32_t media_ssrc, int64_t base_sequence_number,
                                                  ArrivalMap::const_iterator begin,
                                                  ArrivalMap::const_iterator end,
                                                  rtcp::TransportFeedback* feedback_packet) {
  RTC_DCHECK(begin != end);
  // A periodic window start left behind by culled entries can lie half the
  // number space or more before the first stored packet: no 16-bit base can
  // reach that packet, and nothing between them was received. Start at the
  // packet instead.
  if (begin->first - base_sequence_number >= kMaxNumberOfPackets - 1)
    base_sequence_number = begin->first;
  feedback_packet->SetMediaSsrc(media_ssrc);
  feedback_packet->SetBase(static_cast<uint16_t>(base_sequence_number & 0xFFFF),
                           begin->second * 1000);
  feedback_packet->SetFeedbackSequenceNumber(feedback_packet_count);
  int64_t next_sequence_number = base_sequence_number;
  for (auto it = begin; it != end; ++it) {
    const bool full =
        it != begin && feedback_packet->BlockLength() + kFeedbackAddHeadroomBytes > kMaxFeedbackPacketBytes;
    if (full || !feedback_packet->AddReceivedPacket(static_cast<uint16_t>(it->first & 0xFFFF),
                                                    it->second * 1000)) {
      // The first packet always fits.
      RTC_CHECK(begin != it) << "begin_iterator != it";
      break;
    }
    next_sequence_number = it->first + 1;
  }
  return next_sequence_number;
}

void RemoteEstimatorProxy::SendFeedback(std::unique_ptr<rtcp::TransportFeedback> feedback_packet) {
  if (feedback_sender_ == nullptr) return;
  std::vector<std::unique_ptr<rtcp::RtcpPacket>> packets;
  packets.push_back(std::move(feedback_packet));
  feedback_sender_->SendCombinedRtcpPacket(std::move(packets));
}

}  // namespace vrtc
