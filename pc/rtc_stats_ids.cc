/*
 * Builds the id strings of stats objects: each joins a fixed type prefix with the values that tell
 * objects of that type apart, so equal inputs always give the same id and a lookup can rebuild it.
 * Ids put together from several parts are built in fixed-size stack buffers; single-part ids are
 * built by plain concatenation.
 */
#include "pc/internal/rtc_stats_ids.h"

#include "rtc_base/strings/string_builder.h"

namespace vrtc {
namespace stats_ids {

std::string CertificateId(const std::string& fingerprint) { return "RTCCertificate_" + fingerprint; }

// Direction is part of the id, so one payload type used both ways gives two codec entries: mid
// "0", inbound, type 111 gives "RTCCodec_0_Inbound_111".
std::string CodecId(const std::string& mid, bool inbound, uint32_t payload_type) {
  char buffer[kIdBufferSize];
  rtc::FixedStringBuilder sb(buffer);
  sb << "RTCCodec_" << mid << (inbound ? "_Inbound_" : "_Outbound_") << payload_type;
  return sb.str();
}

std::string DataChannelId(int internal_id) { return "RTCDataChannel_" + std::to_string(internal_id); }

std::string CandidatePairId(const std::string& local_candidate_id, const std::string& remote_candidate_id) {
  // Uses its own buffer size because it holds two full candidate ids, joined by "_".
  char buffer[kCandidatePairIdBufferSize];
  rtc::FixedStringBuilder sb(buffer);
  sb << "RTCIceCandidatePair_" << local_candidate_id << "_" << remote_candidate_id;
  return sb.str();
}

std::string CandidateId(const std::string& candidate_id) { return "RTCIceCandidate_" + candidate_id; }

std::string MediaStreamId(const std::string& stream_id) { return "RTCMediaStream_" + stream_id; }

std::string TrackAttachmentId(bool sender, int attachment_id) {
  char buffer[kIdBufferSize];
  rtc::FixedStringBuilder sb(buffer);
  sb << "RTCMediaStreamTrack_" << (sender ? "sender" : "receiver") << "_" << attachment_id;
  return sb.str();
}

namespace {
// Shared by the three RTP ids; for example InboundRtpId(true, 1234) gives
// "RTCInboundRTPAudioStream_1234".
std::string RtpId(const char* prefix, bool audio, uint32_t ssrc) {
  char buffer[kIdBufferSize];
  rtc::FixedStringBuilder sb(buffer);
  sb << prefix << (audio ? "Audio" : "Video") << "Stream_" << ssrc;
  return sb.str();
}
}  // namespace

std::string InboundRtpId(bool audio, uint32_t ssrc) { return RtpId("RTCInboundRTP", audio, ssrc); }
std::string OutboundRtpId(bool audio, uint32_t ssrc) { return RtpId("RTCOutboundRTP", audio, ssrc); }
std::string RemoteInboundRtpId(bool audio, uint32_t ssrc) { return RtpId("RTCRemoteInboundRtp", audio, ssrc); }

// Transport "0" with component 1 gives "RTCTransport_0_1".
std::string TransportId(const std::string& transport_name, int component) {
  char buffer[kIdBufferSize];
  rtc::FixedStringBuilder sb(buffer);
  sb << "RTCTransport_" << transport_name << "_" << component;
  return sb.str();
}

std::string MediaSourceId(bool audio, int attachment_id) {
  char buffer[kIdBufferSize];
  rtc::FixedStringBuilder sb(buffer);
  sb << "RTC" << (audio ? "Audio" : "Video") << "Source_" << attachment_id;
  return sb.str();
}

std::string AVSyncId(uint32_t peer_id) { return "RTCAVSyncStats_" + std::to_string(peer_id); }

}  // namespace stats_ids
}  // namespace vrtc
