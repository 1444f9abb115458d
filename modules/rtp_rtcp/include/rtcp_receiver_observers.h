// What the RTCP receiver tells the rest of the stack: intra-frame requests,
// bandwidth reports, loss notifications, the system's simulcast control and
// user-request acknowledgements, per-block statistics and packet-type counts.
//
//   class Encoder : public vrtc::RtcpIntraFrameObserver {
//     void OnReceivedIntraFrameRequest(uint32_t ssrc) override { ForceKeyFrame(); }
//   };
//   config.intra_frame_observer = &encoder;
#ifndef MODULES_RTP_RTCP_INCLUDE_RTCP_RECEIVER_OBSERVERS_H_
#define MODULES_RTP_RTCP_INCLUDE_RTCP_RECEIVER_OBSERVERS_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "api/video/video_bitrate_allocation.h"
#include "modules/rtp_rtcp/include/network_state_estimate.h"
#include "modules/rtp_rtcp/source/rtcp_packet/own_packets.h"
#include "modules/rtp_rtcp/source/rtcp_packet/report_packets.h"

namespace vrtc {

using ReportBlockList = std::vector<RTCPReportBlock>;

// A received report block with the round-trip times measured from it.
struct ReportBlockData {
  // The report block as received; the fields below add the round-trip times measured from it.
  RTCPReportBlock report_block;
  // Wall-clock (UTC) arrival time, microseconds since the Unix epoch.
  int64_t report_block_timestamp_utc_us = 0;
  // The most recent RTT; it stays 0 until a round-trip time has been measured.
  int64_t last_rtt_ms = 0;
  int64_t min_rtt_ms = 0;
  int64_t max_rtt_ms = 0;
  // Dividing sum_rtt_ms by num_rtts gives the mean RTT, so check that num_rtts is not 0 first,
  // since 0 is its starting value. For example, RTTs of 40, 60 and 50 give 150 / 3 = 50 ms.
  int64_t sum_rtt_ms = 0;
  size_t num_rtts = 0;
};

// Counts of the feedback packets received from (or sent to) one stream.
struct RtcpPacketTypeCounter {
  // A value of -1 means no packet has been counted yet, so a rate computed from this start time
  // should wait until it is set.
  int64_t first_packet_time_ms = -1;
  uint32_t nack_packets = 0;
  uint32_t fir_packets = 0;
  uint32_t pli_packets = 0;
  uint32_t nack_requests = 0;
  // Counted apart from nack_requests, so the two totals can differ when the same sequence numbers
  // are requested more than once.
  uint32_t unique_nack_requests = 0;
};

// The receiver-report fields of one stream, sent to RtcpStatisticsCallback together with its SSRC.
struct RtcpStatistics {
  uint8_t fraction_lost = 0;
  // This field is signed because a cumulative loss count in RTCP can fall below zero when
  // duplicate packets arrive.
  int32_t packets_lost = 0;
  // Following RTP, the high 16 bits count sequence-number wraps. For example, 2 wraps with
  // sequence number 100 gives 2 * 65536 + 100 = 131172.
  uint32_t extended_highest_sequence_number = 0;
  uint32_t jitter = 0;
};

class RtcpIntraFrameObserver {
 public:
  virtual ~RtcpIntraFrameObserver() = default;
  virtual void OnReceivedIntraFrameRequest(uint32_t ssrc) = 0;
};

class RtcpBandwidthObserver {
 public:
  virtual ~RtcpBandwidthObserver() = default;
  virtual void OnReceivedEstimatedBitrate(uint32_t bitrate_bps) = 0;
  // The RTT and the current time arrive together with the blocks, so the observer needs no clock
  // of its own.
  virtual void OnReceivedRtcpReceiverReport(const ReportBlockList& report_blocks, int64_t rtt_ms,
                                            int64_t now_ms) = 0;
};

class RtcpLossNotificationObserver {
 public:
  virtual ~RtcpLossNotificationObserver() = default;
  // These 16-bit sequence numbers wrap around, so compare them modulo 65536 rather than with a
  // plain less-than.
  virtual void OnReceivedLossNotification(uint32_t ssrc, uint16_t seq_num_of_last_decodable,
                                          uint16_t seq_num_of_last_received,
                                          bool decodability_flag) = 0;
};

class RemoteSimulcastControlObserver {
 public:
  virtual ~RemoteSimulcastControlObserver() = default;
  virtual void OnRemoteSimulcastControl(uint32_t ssrc, uint8_t layer_mask, bool flag) = 0;
};

class UserRequestAckObserver {
 public:
  virtual ~UserRequestAckObserver() = default;
  virtual void OnUserRequestAck(int error, uint16_t acked_sequence_number, int source) = 0;
};

class BurstLossEstimateObserver {
 public:
  virtual ~BurstLossEstimateObserver() = default;
  virtual void OnBurstLossEstimate(const rtcp::BurstLossLengthEstimate& estimate) = 0;
};

class RecentRtpQualityObserver {
 public:
  virtual ~RecentRtpQualityObserver() = default;
  virtual void OnRecentRtpQuality(const rtcp::RecentRtpQualityStats& stats) = 0;
};

class NetworkStateEstimateObserver {
 public:
  virtual ~NetworkStateEstimateObserver() = default;
  // The estimate is passed by value, so the observer keeps its own copy. Fields the sender never
  // filled still hold NaN, the minimum int64 value, or minus infinity.
  virtual void OnRemoteNetworkEstimate(NetworkStateEstimate estimate) = 0;
};

// Told of the media server's send-side bandwidth feedback (APP 18).
class SendSideBweFeedbackObserver {
 public:
  virtual ~SendSideBweFeedbackObserver() = default;
  // Because rtt_ms is 16 bits, round-trip times are limited to 65535 ms, and fraction_loss fits in
  // a byte.
  virtual void OnSendSideBweFeedback(uint32_t bitrate_bps, uint16_t rtt_ms, uint8_t fraction_loss,
                                     uint16_t sequence_number) = 0;
};

class VideoBitrateAllocationObserver {
 public:
  virtual ~VideoBitrateAllocationObserver() = default;
  virtual void OnBitrateAllocationUpdated(const VideoBitrateAllocation& allocation) = 0;
};

class RtcpPacketTypeCounterObserver {
 public:
  virtual ~RtcpPacketTypeCounterObserver() = default;
  // The counter is passed by reference, so an observer that wants to keep the counts must copy
  // them before returning.
  virtual void RtcpPacketTypesCounterUpdated(uint32_t ssrc,
                                             const RtcpPacketTypeCounter& packet_counter) = 0;
};

class RtcpStatisticsCallback {
 public:
  virtual ~RtcpStatisticsCallback() = default;
  virtual void StatisticsUpdated(const RtcpStatistics& statistics, uint32_t ssrc) = 0;
};

class RtcpCnameCallback {
 public:
  virtual ~RtcpCnameCallback() = default;
  virtual void OnCname(uint32_t ssrc, const std::string& cname) = 0;
};

class ReportBlockDataObserver {
 public:
  virtual ~ReportBlockDataObserver() = default;
  virtual void OnReportBlockDataUpdated(const ReportBlockData& data) = 0;
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_INCLUDE_RTCP_RECEIVER_OBSERVERS_H_
