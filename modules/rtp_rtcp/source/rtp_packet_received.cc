/*
 * Implements the received-packet type on top of RtpPacket. The constructors pass the extension map
 * and buffer capacity through to the base. Copy, move and destruction are memberwise defaults, so
 * receive-side fields such as arrival time and the FEC marker travel with each copy. GetHeader
 * only reads: it flattens an already parsed packet into a ParsedRtpHeader, taking the fixed
 * fields, the CSRC list, the sizes, the clock rate and every extension it knows. Call
 * set_payload_type_frequency before GetHeader, because that value comes from the receiver, not
 * from the wire.
 */
#include "modules/rtp_rtcp/source/rtp_packet_received.h"

#include <utility>

namespace vrtc {


RtpPacketReceived::RtpPacketReceived() = default;
RtpPacketReceived::RtpPacketReceived(const RtpHeaderExtensionMap* extensions)
    : RtpPacket(extensions) {}
RtpPacketReceived::RtpPacketReceived(const RtpHeaderExtensionMap* extensions, size_t capacity)
    : RtpPacket(extensions, capacity) {}
RtpPacketReceived::RtpPacketReceived(const RtpPacketReceived& packet) = default;
RtpPacketReceived::RtpPacketReceived(RtpPacketReceived&& packet) = default;
RtpPacketReceived& RtpPacketReceived::operator=(const RtpPacketReceived& packet) = default;
RtpPacketReceived& RtpPacketReceived::operator=(RtpPacketReceived&& packet) = default;
RtpPacketReceived::~RtpPacketReceived() = default;

void RtpPacketReceived::GetHeader(ParsedRtpHeader* header) const {
  header->marker_bit = Marker();
  header->payload_type = PayloadType();
  header->sequence_number = SequenceNumber();
  header->timestamp = Timestamp();
  header->ssrc = Ssrc();
  const std::vector<uint32_t> csrcs = Csrcs();
  // num_csrcs records the full list length, while the copy below stops after kRtpCsrcSize entries.
  header->num_csrcs = static_cast<uint8_t>(csrcs.size());
  for (size_t i = 0; i < csrcs.size() && i < kRtpCsrcSize; ++i) header->arr_of_csrcs[i] = csrcs[i];
  header->padding_length = padding_size();
  header->header_length = headers_size();
  // This is the receiver's own setting and is 0 unless set_payload_type_frequency ran first; the
  // unit test sets 48000 before calling.
  header->payload_type_frequency = payload_type_frequency();

  // Start from a fresh record so a reused one keeps nothing of the last
  // packet.
  ParsedRtpHeaderExtension& ext = header->extension;
  ext = ParsedRtpHeaderExtension();
  // Each has_ flag is the bool result of GetExtension. It is false when the element is absent or
  // its type has no registered id, and the matching value field then keeps its default from the
  // reset.
  ext.has_transmission_time_offset =
      GetExtension<TransmissionOffset>(&ext.transmission_time_offset);
  ext.has_absolute_send_time = GetExtension<AbsoluteSendTime>(&ext.absolute_send_time);
  // This overload returns an optional, so no separate has_ flag is needed.
  ext.absolute_capture_time = GetExtension<AbsoluteCaptureTimeExtension>();
  // The short-circuit tries the V2 element first and reads the plain transport sequence number
  // only when V2 is absent. Only V2 writes feedback_request.
  ext.has_transport_sequence_number =
      GetExtension<TransportSequenceNumberV2>(&ext.transport_sequence_number,
                                              &ext.feedback_request) ||
      GetExtension<TransportSequenceNumber>(&ext.transport_sequence_number);
  ext.has_audio_level = GetExtension<AudioLevel>(&ext.voice_activity, &ext.audio_level);
  ext.has_video_rotation = GetExtension<VideoOrientation>(&ext.video_rotation);
  ext.has_video_content_type =
      GetExtension<VideoContentTypeExtension>(&ext.video_content_type);
  ext.has_video_timing = GetExtension<VideoTimingExtension>(&ext.video_timing);
  ext.has_frame_marking = GetExtension<FrameMarkingExtension>(&ext.frame_marking);
  // These four calls ignore their results, so a missing element leaves the reset defaults in
  // place. The unit test shows a stale mid becoming "" and playout_delay.min_ms reading -1.
  GetExtension<RtpStreamId>(&ext.stream_id);
  GetExtension<RepairedRtpStreamId>(&ext.repaired_stream_id);
  GetExtension<RtpMid>(&ext.mid);
  GetExtension<PlayoutDelayLimits>(&ext.playout_delay);
  // Like absolute_capture_time, this is an optional that is empty when the element is absent.
  ext.color_space = GetExtension<ColorSpaceExtension>();
}

}  // namespace vrtc
