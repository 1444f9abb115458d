// The small objects an audio send channel hands its RTP/RTCP module so that
// what they forward to can be replaced while RTCP and packets flow: the
// receiver-report observer (which also turns report blocks into the uplink
// loss fraction the encoder adapts to), the transport-feedback proxy and the
// packet-sender proxy in front of the pacer.
//
//   vrtc::voe::ReceiverReportLossRate loss;
//   float rate = loss.OnReportBlocks(blocks);   // fraction lost, 0..1
//
// Each proxy and the observer has its own mutex; the setters may be called
// from the worker thread while the RTCP thread forwards.
#ifndef AUDIO_INTERNAL_CHANNEL_SEND_OBSERVERS_H_
#define AUDIO_INTERNAL_CHANNEL_SEND_OBSERVERS_H_

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "modules/rtp_rtcp/include/rtcp_receiver_observers.h"
#include "modules/rtp_rtcp/include/rtp_packet_sender.h"
#include "modules/rtp_rtcp/include/rtp_rtcp_observers.h"

namespace vrtc {
namespace voe {

// The loss fraction over the packets each remote source reported since its
// previous block, weighted by packet count.
class ReceiverReportLossRate {
 public:
  // Sources remembered at most; a peer inventing source SSRCs cannot grow
  // the map further (blocks of unremembered sources count no packets).
  static constexpr size_t kMaxTrackedSources = 64;

  // Fraction lost in [0, 1]; 0 when no block covers any packet.
  float OnReportBlocks(const ReportBlockList& report_blocks);

 private:
  std::map<uint32_t, uint32_t> extended_max_sequence_numbers_;
};

class VoERtcpObserver : public RtcpBandwidthObserver {
 public:
  // `on_loss_rate` gets the fraction lost after each non-empty report.
  explicit VoERtcpObserver(std::function<void(float)> on_loss_rate);
  ~VoERtcpObserver() override;

  void SetBandwidthObserver(RtcpBandwidthObserver* observer);

  void OnReceivedEstimatedBitrate(uint32_t bitrate_bps) override;
  void OnReceivedRtcpReceiverReport(const ReportBlockList& report_blocks, int64_t rtt_ms,
                                    int64_t now_ms) override;

 private:
  const std::function<void(float)> on_loss_rate_;
  std::mutex mutex_;
  RtcpBandwidthObserver* bandwidth_observer_ = nullptr;
  ReceiverReportLossRate loss_rate_;
};

class TransportFeedbackProxy : public TransportFeedbackObserver {
 public:
  void SetTransportFeedbackObserver(TransportFeedbackObserver* observer);

  void OnAddPacket(const RtpPacketSendInfo& packet_info) override;
  void OnTransportFeedback(const rtcp::TransportFeedback& feedback) override;
  // 0 without an observer: no report would be used.
  size_t SentSequenceNumbersFrom(uint16_t base_sequence) override;

 private:
  std::mutex mutex_;
  TransportFeedbackObserver* observer_ = nullptr;
};

class RtpPacketSenderProxy : public RtpPacketSender {
 public:
  void SetPacketPacer(RtpPacketSender* rtp_packet_pacer);

  // Without a pacer the batch is dropped (with a warning at most every few
  // seconds): packets only come while the channel is registered with the
  // transport, so this is a short race at start or stop.
  void EnqueuePackets(std::vector<std::unique_ptr<RtpPacketToSend>> packets) override;

 private:
  std::mutex mutex_;
  RtpPacketSender* rtp_packet_pacer_ = nullptr;
  int64_t last_drop_warning_ms_ = -1;
  size_t dropped_packets_ = 0;
};

}  // namespace voe
}  // namespace vrtc

#endif  // AUDIO_INTERNAL_CHANNEL_SEND_OBSERVERS_H_
