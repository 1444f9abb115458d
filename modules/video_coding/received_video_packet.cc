/*
 * Turns a parsed RTP header, a video header and a payload into a received packet. It copies the
 * header fields and the payload bytes, and derives the NALU completeness from the first-packet
 * flag and the marker bit. It marks first packets of H.264 or H.265 frames for start-code
 * insertion, and keeps the playout delay only on a frame's first packet. Copy and move are
 * defaulted.
 */
#include "modules/video_coding/received_video_packet.h"

#include <utility>

namespace vrtc {
namespace {

// A single-packet frame (first packet with the marker set) is complete; with neither flag set, the
// packet is incomplete.
VideoNaluCompleteness CompletenessOf(bool first_packet, bool marker) {
  if (first_packet && marker) return VideoNaluCompleteness::kComplete;
  if (first_packet) return VideoNaluCompleteness::kStart;
  if (marker) return VideoNaluCompleteness::kEnd;
  return VideoNaluCompleteness::kIncomplete;
}

}  // namespace

ReceivedVideoPacket::ReceivedVideoPacket() = default;

// A null payload pointer yields an empty payload whatever payload_size says.
ReceivedVideoPacket::ReceivedVideoPacket(const uint8_t* payload_data, size_t payload_size,
                                         const ParsedRtpHeader& rtp_header,
                                         const RTPVideoHeader& header, int64_t ntp_time,
                                         int64_t receive_time_ms)
    : ssrc(rtp_header.ssrc),
      payload_type(rtp_header.payload_type),
      timestamp(rtp_header.timestamp),
      ntp_time_ms(ntp_time),
      seq_num(rtp_header.sequence_number),
      payload(payload_data, payload_data + (payload_data != nullptr ? payload_size : 0)),
      marker_bit(rtp_header.marker_bit),
      completeness(CompletenessOf(header.is_first_packet_in_frame, rtp_header.marker_bit)),
      insert_start_code((header.codec == kVideoCodecH264 || header.codec == kVideoCodecH265) &&
                        header.is_first_packet_in_frame),
      video_header(header),
      packet_info(rtp_header, receive_time_ms) {
  // Later packets get a default playout delay, so only the first packet's value takes effect.
  if (!video_header.is_first_packet_in_frame) video_header.playout_delay = PlayoutDelay();
}

ReceivedVideoPacket::ReceivedVideoPacket(const ReceivedVideoPacket&) = default;
ReceivedVideoPacket::ReceivedVideoPacket(ReceivedVideoPacket&&) noexcept = default;
ReceivedVideoPacket& ReceivedVideoPacket::operator=(const ReceivedVideoPacket&) = default;
ReceivedVideoPacket& ReceivedVideoPacket::operator=(ReceivedVideoPacket&&) noexcept = default;
ReceivedVideoPacket::~ReceivedVideoPacket() = default;

}  // namespace vrtc
