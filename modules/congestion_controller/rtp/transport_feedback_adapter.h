// vrtc::TransportFeedbackAdapter remembers, for 60 seconds, every packet sent
// with a transport-wide sequence number, learns when each actually left the
// socket, counts the bytes in flight per network route, and turns each
// transport-wide feedback report into the record the network controller
// reads (and into per-packet results for its observers).
//
//   vrtc::TransportFeedbackAdapter adapter;
//   adapter.AddPacket(send_info, /*overhead_bytes=*/0, clock->Now());
//   if (auto sent = adapter.ProcessSentPacket(socket_sent_packet))
//     controller->OnSentPacket(*sent);
//   if (auto report = adapter.ProcessTransportFeedback(feedback, clock->Now()))
//     controller->OnTransportPacketsFeedback(*report);
#ifndef MODULES_CONGESTION_CONTROLLER_RTP_TRANSPORT_FEEDBACK_ADAPTER_H_
#define MODULES_CONGESTION_CONTROLLER_RTP_TRANSPORT_FEEDBACK_ADAPTER_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <utility>
#include <vector>

#include "absl/types/optional.h"
#include "api/transport/network_types.h"
#include "api/units/timestamp.h"
#include "modules/rtp_rtcp/include/rtp_rtcp_observers.h"
#include "modules/rtp_rtcp/source/sequence_number_unwrapper.h"
#include "rtc_base/network/sent_packet.h"
#include "rtc_base/synchronization/recursive_lock.h"

namespace vrtc {

namespace rtcp {
class TransportFeedback;
}  // namespace rtcp

// One sent packet as the adapter remembers it and reports it to observers.
struct PacketFeedback {
  int64_t creation_time_ms = -1;
  int64_t arrival_time_ms = -1;  // -1: not received
  int64_t send_time_ms = -1;     // -1: not yet sent
  uint16_t sequence_number = 0;
  int64_t long_sequence_number = 0;
  size_t payload_size = 0;  // packet length plus overhead
  // Untracked bytes sent just before this packet.
  size_t unacknowledged_data = 0;
  uint16_t local_net_id = 0;
  uint16_t remote_net_id = 0;
  PacedPacketInfo pacing_info;
  absl::optional<uint32_t> ssrc;  // 0 when the packet has no RTP number
  uint16_t rtp_sequence_number = 0;
};

class PacketFeedbackObserver {
 public:
  virtual ~PacketFeedbackObserver() = default;
  virtual void OnPacketAdded(uint32_t ssrc, uint16_t transport_sequence_number) = 0;
  virtual void OnPacketFeedbackVector(const std::vector<PacketFeedback>& packet_feedback_vector) = 0;
};

class TransportFeedbackAdapter {
 public:
  TransportFeedbackAdapter();
  virtual ~TransportFeedbackAdapter();
  TransportFeedbackAdapter(const TransportFeedbackAdapter&) = delete;
  TransportFeedbackAdapter& operator=(const TransportFeedbackAdapter&) = delete;

  void RegisterPacketFeedbackObserver(PacketFeedbackObserver* observer);
  void DeRegisterPacketFeedbackObserver(PacketFeedbackObserver* observer);

  void AddPacket(const RtpPacketSendInfo& packet_info, size_t overhead_bytes,
                 Timestamp creation_time);
  // A `SentPacket` only for the first send of a tracked packet.
  absl::optional<SentPacket> ProcessSentPacket(const rtc::SentPacket& sent_packet);
  absl::optional<TransportPacketsFeedback> ProcessTransportFeedback(
      const rtcp::TransportFeedback& feedback, Timestamp feedback_receive_time);

  // Transport-wide sequence numbers sent from `base_sequence` up to the
  // newest one, at most 65,535: the most statuses a report with that base
  // can usefully carry. 0 when the base lies past everything sent, or
  // further before the oldest packet still awaiting feedback than the
  // packets still tracked span.
  size_t SentSequenceNumbersFrom(uint16_t base_sequence) const;

  void SetNetworkIds(uint16_t local_id, uint16_t remote_id);
  // Bytes in flight on the current route.
  DataSize GetOutstandingData() const;

  std::vector<PacketFeedback> GetLastPacketFeedbackVector() const {
    return last_packet_feedback_vector_;
  }

 private:
  using RemoteAndLocalNetworkId = std::pair<uint16_t, uint16_t>;

  std::vector<PacketFeedback> GetPacketFeedbackVector(const rtcp::TransportFeedback& feedback,
                                                      Timestamp feedback_receive_time);
  // Fills `record` from the history; false when the packet is unknown.
  bool LookupFeedback(PacketFeedback* record, bool remove);  // under lock_
  void RemoveInFlight(const PacketFeedback& packet);         // under lock_

  mutable rtc::RecursiveLock lock_;
  const int64_t packet_age_limit_ms_ = 60000;
  size_t pending_untracked_size_ = 0;
  int64_t last_send_time_ms_ = -1;
  int64_t last_untracked_send_time_ms_ = -1;
  SequenceNumberUnwrapper seq_num_unwrapper_;
  std::map<int64_t, PacketFeedback> history_;
  int64_t last_ack_seq_num_ = -1;
  int64_t newest_sent_seq_num_ = -1;
  std::map<RemoteAndLocalNetworkId, size_t> in_flight_bytes_;

  int64_t current_offset_ms_ = -1;
  int64_t last_timestamp_us_ = -1;
  std::vector<PacketFeedback> last_packet_feedback_vector_;
  uint16_t local_net_id_ = 0;
  uint16_t remote_net_id_ = 0;

  rtc::RecursiveLock observers_lock_;
  std::vector<PacketFeedbackObserver*> observers_;
};

}  // namespace vrtc

#endif  // MODULES_CONGESTION_CONTROLLER_RTP_TRANSPORT_FEEDBACK_ADAPTER_H_
