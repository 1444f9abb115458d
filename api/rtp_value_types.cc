// The small value types beside the RTP parameters: transceiver set-up, the
// end-to-end delay breakdown, the media-transport configuration and the
// transport-feedback records.
#include <algorithm>

#include "api/e2e_delay_info.h"
#include "api/rtp_transceiver_init.h"
#include "api/transport/media_transport_config.h"
#include "api/transport/network_types.h"
#include "rtc_base/strings/string_builder.h"

namespace vrtc {

// The header only declares these four members; defaulting them here gives memberwise construction,
// copy and destruction of direction, stream_ids and send_encodings.
RtpTransceiverInit::RtpTransceiverInit() = default;
RtpTransceiverInit::RtpTransceiverInit(const RtpTransceiverInit&) = default;
RtpTransceiverInit& RtpTransceiverInit::operator=(const RtpTransceiverInit&) = default;
RtpTransceiverInit::~RtpTransceiverInit() = default;

// Memberwise as well, including the server_elapsed_ms vector.
E2eDelayInfo::E2eDelayInfo() = default;
E2eDelayInfo::E2eDelayInfo(const E2eDelayInfo&) = default;
E2eDelayInfo& E2eDelayInfo::operator=(const E2eDelayInfo&) = default;
E2eDelayInfo::~E2eDelayInfo() = default;

// Appends the five fixed fields, then one "server:" item per entry, each cast to long long so one
// StringBuilder overload prints them; every item ends in "ms ", so servers {7, 9} end the text
// with "server:7ms server:9ms ".
std::string E2eDelayInfo::ToString() const {
  rtc::StringBuilder text;
  text << "e2e:" << static_cast<long long>(e2e_delay_ms)
       << "ms encode_elapsed:" << static_cast<long long>(encode_elapsed_ms)
       << "ms pacing_elapsed:" << static_cast<long long>(pacing_elapsed_ms)
       << "ms jitter_buffer_elapsed:" << static_cast<long long>(jitter_buffer_elapsed_ms)
       << "ms decode_elapsed:" << static_cast<long long>(decode_elapsed_ms) << "ms ";
  for (int64_t server : server_elapsed_ms) {
    text << "server:" << static_cast<long long>(server) << "ms ";
  }
  return text.Release();
}

// Reads only whether media_transport is null; the object it points at is never touched.
std::string MediaTransportConfig::DebugString() const {
  return media_transport ? "{media_transport: (Transport)}" : "{media_transport: null}";
}

// Orders by receive time, then send time, then sequence number; two packets received at 30 ms and
// sent at 4 ms fall to sequence order, so 0 sorts before 4.
bool PacketResult::ReceiveTimeOrder::operator()(const PacketResult& lhs,
                                                const PacketResult& rhs) const {
  if (lhs.receive_time != rhs.receive_time) return lhs.receive_time < rhs.receive_time;
  if (lhs.sent_packet.send_time != rhs.sent_packet.send_time)
    return lhs.sent_packet.send_time < rhs.sent_packet.send_time;
  return lhs.sent_packet.sequence_number < rhs.sent_packet.sequence_number;
}

TransportPacketsFeedback::TransportPacketsFeedback() = default;
TransportPacketsFeedback::TransportPacketsFeedback(const TransportPacketsFeedback&) = default;
TransportPacketsFeedback& TransportPacketsFeedback::operator=(const TransportPacketsFeedback&) =
    default;
TransportPacketsFeedback::~TransportPacketsFeedback() = default;

// Copies the records that pass IsReceived, keeping input order; LostWithSendInfo takes exactly the
// rest, so the two sizes add up to packet_feedbacks.size().
std::vector<PacketResult> TransportPacketsFeedback::ReceivedWithSendInfo() const {
  std::vector<PacketResult> received;
  for (const PacketResult& result : packet_feedbacks) {
    if (result.IsReceived()) received.push_back(result);
  }
  return received;
}

std::vector<PacketResult> TransportPacketsFeedback::LostWithSendInfo() const {
  std::vector<PacketResult> lost;
  for (const PacketResult& result : packet_feedbacks) {
    if (!result.IsReceived()) lost.push_back(result);
  }
  return lost;
}

std::vector<PacketResult> TransportPacketsFeedback::SortedByReceiveTime() const {
  std::vector<PacketResult> sorted = ReceivedWithSendInfo();
  // std::sort is not stable, but with the sequence number as last key only records equal in all
  // three keys can tie.
  std::sort(sorted.begin(), sorted.end(), PacketResult::ReceiveTimeOrder());
  return sorted;
}

}  // namespace vrtc
