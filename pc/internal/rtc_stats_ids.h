// The ids of the standard statistics objects. Codec, transport, track,
// source and RTP-stream ids are built in a 1024-byte buffer and candidate
// pair ids in a 4096-byte one, so that a peer's overlong names cost a
// bounded copy; what does not fit is cut.
//
//   std::string id = stats_ids::TransportId("0", 1);   // "RTCTransport_0_1"
//
// Shared by the two halves of the standard statistics collector.
#ifndef PC_INTERNAL_RTC_STATS_IDS_H_
#define PC_INTERNAL_RTC_STATS_IDS_H_

#include <stdint.h>

#include <string>

namespace vrtc {
namespace stats_ids {

constexpr size_t kIdBufferSize = 1024;
constexpr size_t kCandidatePairIdBufferSize = 4096;

std::string CertificateId(const std::string& fingerprint);
std::string CodecId(const std::string& mid, bool inbound, uint32_t payload_type);
std::string DataChannelId(int internal_id);
std::string CandidatePairId(const std::string& local_candidate_id, const std::string& remote_candidate_id);
std::string CandidateId(const std::string& candidate_id);
std::string MediaStreamId(const std::string& stream_id);
std::string TrackAttachmentId(bool sender, int attachment_id);
std::string InboundRtpId(bool audio, uint32_t ssrc);
std::string OutboundRtpId(bool audio, uint32_t ssrc);
std::string RemoteInboundRtpId(bool audio, uint32_t ssrc);
std::string TransportId(const std::string& transport_name, int component);
std::string MediaSourceId(bool audio, int attachment_id);
std::string AVSyncId(uint32_t peer_id);

constexpr char kPeerConnectionId[] = "RTCPeerConnection";

}  // namespace stats_ids
}  // namespace vrtc

#endif  // PC_INTERNAL_RTC_STATS_IDS_H_
