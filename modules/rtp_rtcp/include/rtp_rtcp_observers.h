// The records and observer interfaces of the RTP send path: packet and byte
// counters per stream, the state a stream keeps across re-creation, and the
// callbacks through which the RTP sender reports what it sent.
//
//   class Stats : public vrtc::StreamDataCountersCallback {
//     void DataCountersUpdated(const vrtc::StreamDataCounters& counters,
//                              uint32_t ssrc) override {
//       packets_[ssrc] = counters.transmitted.packets;
//     }
//   };
#ifndef MODULES_RTP_RTCP_INCLUDE_RTP_RTCP_OBSERVERS_H_
#define MODULES_RTP_RTCP_INCLUDE_RTP_RTCP_OBSERVERS_H_

#include <stddef.h>
#include <stdint.h>

#include "absl/types/optional.h"
#include "api/transport/network_types.h"

namespace vrtc {

namespace rtcp {
class TransportFeedback;
}  // namespace rtcp

// Bytes and packets of one kind of traffic on one stream.
struct RtpPacketCounter {
  // Adds a packet of these header, payload and padding sizes.
  void Add(size_t header_size, size_t payload_size, size_t padding_size) {
    header_bytes += header_size;
    payload_bytes += payload_size;
    padding_bytes += padding_size;
    ++packets;
  }
  uint64_t TotalBytes() const { return header_bytes + payload_bytes + padding_bytes; }

  uint64_t header_bytes = 0;
  uint64_t payload_bytes = 0;
  uint64_t padding_bytes = 0;
  uint32_t packets = 0;
};

// Counters of one RTP stream (sent or received).
struct StreamDataCounters {
  int64_t first_packet_time_ms = -1;
  absl::optional<int64_t> last_packet_received_time_ms;
  absl::optional<int64_t> unused_time_ms;
  absl::optional<int64_t> largest_arrival_gap_ms;
  RtpPacketCounter transmitted;  // every packet, retransmissions included
  RtpPacketCounter retransmitted;
  RtpPacketCounter fec;
};

class StreamDataCountersCallback {
 public:
  virtual ~StreamDataCountersCallback() = default;
  virtual void DataCountersUpdated(const StreamDataCounters& counters, uint32_t ssrc) = 0;
};

// The numbering and timing state of a stream, moved between the old and the
// new RTP sender when a stream is re-created.
struct RtpState {
  uint16_t sequence_number = 0;
  uint32_t start_timestamp = 0;
  uint32_t timestamp = 0;
  int64_t capture_time_ms = -1;
  int64_t last_timestamp_time_ms = -1;
  bool media_has_been_sent = false;
  bool ssrc_has_acked = false;
};

// What transport-wide congestion control learns about a packet as it leaves.
struct RtpPacketSendInfo {
  uint16_t transport_sequence_number = 0;
  uint32_t ssrc = 0;
  bool has_rtp_sequence_number = false;
  uint16_t rtp_sequence_number = 0;
  size_t length = 0;
  PacedPacketInfo pacing_info;
};

class TransportFeedbackObserver {
 public:
  virtual ~TransportFeedbackObserver() = default;
  virtual void OnAddPacket(const RtpPacketSendInfo& packet_info) = 0;
  virtual void OnTransportFeedback(const rtcp::TransportFeedback& feedback) = 0;
  // How many transport-wide sequence numbers from `base_sequence` on this
  // sender has sent: the most statuses a feedback report with that base can
  // usefully carry. Reports are parsed no further.
  virtual size_t SentSequenceNumbersFrom(uint16_t /*base_sequence*/) { return 0xffff; }
};

// Capture-to-send delays of the last second.
class SendSideDelayObserver {
 public:
  virtual ~SendSideDelayObserver() = default;
  virtual void SendSideDelayUpdated(int avg_delay_ms, int max_delay_ms, uint64_t total_delay_ms,
                                    uint32_t ssrc) = 0;
};

class SendPacketObserver {
 public:
  virtual ~SendPacketObserver() = default;
  virtual void OnSendPacket(uint16_t packet_id, int64_t capture_time_ms, uint32_t ssrc) = 0;
};

// Send rates of one stream, bits per second.
class BitrateStatisticsObserver {
 public:
  virtual ~BitrateStatisticsObserver() = default;
  virtual void Notify(uint32_t total_bitrate_bps, uint32_t media_bitrate_bps,
                      uint32_t fec_bitrate_bps, uint32_t retransmit_bitrate_bps, uint32_t ssrc) = 0;
};

// The RTP header size of the packets a stream sends, when it changes.
class OverheadObserver {
 public:
  virtual ~OverheadObserver() = default;
  virtual void OnOverheadChanged(size_t overhead_bytes_per_packet) = 0;
};

// Bytes of each kind the send path put on the wire, packet by packet.
class StreamSendRedundancyObserver {
 public:
  virtual ~StreamSendRedundancyObserver() = default;
  virtual void OnMediaBytesSent(size_t bytes) = 0;
  virtual void OnFecBytesSent(size_t bytes) = 0;
  virtual void OnRetransmissionBytesSent(size_t bytes) = 0;
};

// Told how hard the sender repeats recent audio (the active-NACK level) and
// of every loss/RTT report, so FEC can take over the protection.
class RtpSenderObserver {
 public:
  virtual ~RtpSenderObserver() = default;
  // Level 0..3.
  virtual void OnActiveNackLevelChanged(int level) = 0;
  // Loss as a fraction of 255.
  virtual void OnLossAndRttUpdate(int64_t rtt_ms, uint8_t fraction_lost) = 0;
};

}  // namespace vrtc

#endif  // MODULES_RTP_RTCP_INCLUDE_RTP_RTCP_OBSERVERS_H_
