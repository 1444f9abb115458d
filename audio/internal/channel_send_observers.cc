/*
 * Implements the send channel's RTCP observer and its two forwarding proxies. Each proxy holds a
 * raw target pointer under its own mutex and forwards only while one is set. Because setter and
 * forwarder take the same lock, a forward already running finishes before the target is swapped.
 * VoERtcpObserver passes every receiver report to its bandwidth observer, then turns non-empty
 * ones into a loss fraction through ReceiverReportLossRate and hands it to the callback.
 */
#include "audio/internal/channel_send_observers.h"

#include <utility>

#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace vrtc {
namespace voe {
namespace {

// Minimum gap between two drop warnings; drops in between are summed into the next one.
constexpr int64_t kDropWarningIntervalMs = 5000;

}  // namespace

float ReceiverReportLossRate::OnReportBlocks(const ReportBlockList& report_blocks) {
  // 64 bits: up to 2^32 packets per block times a fraction of 255, summed
  // over any number of blocks.
  uint64_t weighted_losses = 0;
  uint64_t total_packets = 0;
  for (const RTCPReportBlock& block : report_blocks) {
    auto it = extended_max_sequence_numbers_.find(block.source_ssrc);
    uint64_t packets = 0;
    // A known source contributes the packets between its previous and current extended highest
    // sequence number. A first sighting only records that baseline and counts no packets.
    if (it != extended_max_sequence_numbers_.end()) {
      // A lower number than last time (the peer restarted, or reports came
      // out of order) covers no new packets; as an unsigned difference it
      // would count as about four billion.
      const int64_t difference = static_cast<int64_t>(block.extended_highest_sequence_number) -
                                 static_cast<int64_t>(it->second);
      packets = difference > 0 ? static_cast<uint64_t>(difference) : 0;
      it->second = block.extended_highest_sequence_number;
    } else if (extended_max_sequence_numbers_.size() < kMaxTrackedSources) {
      extended_max_sequence_numbers_[block.source_ssrc] = block.extended_highest_sequence_number;
    }
    // fraction_lost is the 8-bit RTCP fraction. Blocks of 100 packets at 51 and 300 packets at 0
    // give weighted losses 5100 over 400 packets.
    weighted_losses += packets * block.fraction_lost;
    total_packets += packets;
  }
  // Adding half the total rounds to nearest: (5100 + 200) / 400 = 13 in the example above, where
  // plain division would give 12.
  const uint64_t weighted_fraction =
      total_packets > 0 ? (weighted_losses + total_packets / 2) / total_packets : 0;
  // Dividing by 255 maps the largest fraction to 1.0; 13 becomes about 0.051.
  return static_cast<float>(weighted_fraction) / 255.0f;
}

VoERtcpObserver::VoERtcpObserver(std::function<void(float)> on_loss_rate)
    : on_loss_rate_(std::move(on_loss_rate)) {}

VoERtcpObserver::~VoERtcpObserver() = default;

void VoERtcpObserver::SetBandwidthObserver(RtcpBandwidthObserver* observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  bandwidth_observer_ = observer;
}

void VoERtcpObserver::OnReceivedEstimatedBitrate(uint32_t bitrate_bps) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (bandwidth_observer_ != nullptr) bandwidth_observer_->OnReceivedEstimatedBitrate(bitrate_bps);
}

void VoERtcpObserver::OnReceivedRtcpReceiverReport(const ReportBlockList& report_blocks,
                                                   int64_t rtt_ms, int64_t now_ms) {
  float rate = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The bandwidth observer sees every report, even an empty one, before any loss is computed.
    if (bandwidth_observer_ != nullptr) {
      bandwidth_observer_->OnReceivedRtcpReceiverReport(report_blocks, rtt_ms, now_ms);
    }
    // An empty report returns before the callback, so the encoder is told nothing rather than a
    // loss of 0. Blocks that are all first sightings do reach the callback, with 0.
    if (report_blocks.empty()) return;
    rate = loss_rate_.OnReportBlocks(report_blocks);
  }
  // Called after the lock is released, so the callback may call back into this observer, such as
  // SetBandwidthObserver, without blocking on mutex_.
  if (on_loss_rate_) on_loss_rate_(rate);
}

void TransportFeedbackProxy::SetTransportFeedbackObserver(TransportFeedbackObserver* observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  observer_ = observer;
}

void TransportFeedbackProxy::OnAddPacket(const RtpPacketSendInfo& packet_info) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (observer_ != nullptr) observer_->OnAddPacket(packet_info);
}

void TransportFeedbackProxy::OnTransportFeedback(const rtcp::TransportFeedback& feedback) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (observer_ != nullptr) observer_->OnTransportFeedback(feedback);
}

size_t TransportFeedbackProxy::SentSequenceNumbersFrom(uint16_t base_sequence) {
  std::lock_guard<std::mutex> lock(mutex_);
  return observer_ != nullptr ? observer_->SentSequenceNumbersFrom(base_sequence) : 0;
}

void RtpPacketSenderProxy::SetPacketPacer(RtpPacketSender* rtp_packet_pacer) {
  std::lock_guard<std::mutex> lock(mutex_);
  rtp_packet_pacer_ = rtp_packet_pacer;
}

void RtpPacketSenderProxy::EnqueuePackets(std::vector<std::unique_ptr<RtpPacketToSend>> packets) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (rtp_packet_pacer_ != nullptr) {
    rtp_packet_pacer_->EnqueuePackets(std::move(packets));
    return;
  }
  // The dropped packets are freed when the vector goes out of scope at the end of this call.
  dropped_packets_ += packets.size();
  const int64_t now_ms = rtc::MonotonicMillis();
  // The first drop always warns. After that at most one warning per 5000 ms, giving the drops
  // since the previous warning, after which the count starts again.
  if (last_drop_warning_ms_ < 0 || now_ms - last_drop_warning_ms_ >= kDropWarningIntervalMs) {
    RTC_LOG(LS_WARNING) << "RtpPacketSenderProxy: no pacer registered, dropped "
                        << dropped_packets_ << " packets";
    last_drop_warning_ms_ = now_ms;
    dropped_packets_ = 0;
  }
}

}  // namespace voe
}  // namespace vrtc
