/*
 * Sends a video frame in the generic payload format and reads it back. The packetizer's
 * constructor builds the header once from the video header, takes its size off every packet's room
 * and fixes the packet sizes with SplitPayloadEvenly. FillNextPacket then copies the header and
 * the next slice of the frame into each packet, clearing the first-packet bit after the first and
 * setting the marker on the packet that empties the frame. The depacketizer strips and reads the
 * header when it is enabled and otherwise passes the payload through.
 */
#include "modules/rtp_rtcp/source/rtp_format_video_generic.h"

#include <string.h>

#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace vrtc {

using RtpFormatVideoGeneric::kExtendedHeaderBit;
using RtpFormatVideoGeneric::kExtendedHeaderLength;
using RtpFormatVideoGeneric::kFirstPacketBit;
using RtpFormatVideoGeneric::kGenericHeaderLength;
using RtpFormatVideoGeneric::kKeyFrameBit;

RtpPacketizerGeneric::RtpPacketizerGeneric(absl::Span<const uint8_t> payload,
                                           PayloadLimits limits,
                                           const RTPVideoHeader& rtp_video_header)
    : remaining_payload_(payload) {
  BuildHeader(rtp_video_header);
  // Every packet carries the header, so its bytes come off each packet's room; with a frame id the
  // header is 3 bytes, so a limit of 23 leaves 20.
  limits.max_payload_len -= static_cast<int>(header_size_);
  payload_sizes_ = SplitPayloadEvenly(static_cast<int>(payload.size()), limits);
}

RtpPacketizerGeneric::RtpPacketizerGeneric(absl::Span<const uint8_t> payload,
                                           PayloadLimits limits)
    : remaining_payload_(payload) {
  // Raw mode: header_size_ stays 0, so packets hold only frame bytes.
  payload_sizes_ = SplitPayloadEvenly(static_cast<int>(payload.size()), limits);
}

size_t RtpPacketizerGeneric::RemainingPackets() const {
  return payload_sizes_.size() - current_packet_;
}

bool RtpPacketizerGeneric::FillNextPacket(RtpPacketToSend* packet) {
  // Also false from the start for an empty split, such as an empty frame, which makes no packets
  // at all.
  if (current_packet_ >= payload_sizes_.size()) return false;
  const size_t next_size = static_cast<size_t>(payload_sizes_[current_packet_]);
  uint8_t* out = packet->AllocatePayload(header_size_ + next_size);
  RTC_CHECK(out) << "out_ptr";
  if (header_size_ > 0) {
    memcpy(out, header_, header_size_);
    // Only the first packet of the frame carries the first-packet bit.
    header_[0] &= static_cast<uint8_t>(~kFirstPacketBit);
  }
  memcpy(out + header_size_, remaining_payload_.data(), next_size);
  remaining_payload_ = remaining_payload_.subspan(next_size);
  ++current_packet_;
  // The marker goes on the packet that takes the last frame bytes.
  packet->SetMarker(remaining_payload_.empty());
  return true;
}

void RtpPacketizerGeneric::BuildHeader(const RTPVideoHeader& rtp_video_header) {
  header_size_ = kGenericHeaderLength;
  // Set here and cleared once the first packet has copied it.
  header_[0] = kFirstPacketBit;
  if (rtp_video_header.frame_type == VideoFrameType::kVideoFrameKey) {
    header_[0] |= kKeyFrameBit;
  }
  if (rtp_video_header.generic) {
    // The low 15 bits of the frame id, big-endian.
    const uint16_t frame_id = static_cast<uint16_t>(rtp_video_header.generic->frame_id & 0x7FFF);
    header_[0] |= kExtendedHeaderBit;
    header_[1] = static_cast<uint8_t>(frame_id >> 8);
    header_[2] = static_cast<uint8_t>(frame_id & 0xFF);
    header_size_ += kExtendedHeaderLength;
  }
}

bool RtpDepacketizerGeneric::ParsePayload(DepacketizedPayload* parsed_payload,
                                          const uint8_t* payload_data,
                                          size_t payload_data_length) {
  RTC_DCHECK(parsed_payload);
  if (payload_data_length == 0) {
    RTC_LOG(LS_WARNING) << "Empty payload.";
    return false;
  }
  if (generic_header_enabled_) {
    const uint8_t generic_header = payload_data[0];
    RTPVideoHeader& header = parsed_payload->video_header;
    header.frame_type = (generic_header & kKeyFrameBit) ? VideoFrameType::kVideoFrameKey
                                                        : VideoFrameType::kVideoFrameDelta;
    header.is_first_packet_in_frame = (generic_header & kFirstPacketBit) != 0;
    header.codec = kVideoCodecGeneric;
    // The generic format carries no picture size, so any earlier size is cleared.
    header.width = 0;
    header.height = 0;
    ++payload_data;
    --payload_data_length;
    if (generic_header & kExtendedHeaderBit) {
      // The extended header needs two bytes after the first, so {0x07, 0x23} fails here.
      if (payload_data_length < static_cast<size_t>(kExtendedHeaderLength)) {
        RTC_LOG(LS_WARNING) << "Too short payload for generic header.";
        return false;
      }
      header.generic.emplace();
      // The top bit is masked, leaving the 15 bits the packetizer wrote; 0x23, 0x45 read back as
      // 0x2345.
      header.generic->frame_id = ((payload_data[0] & 0x7F) << 8) | payload_data[1];
      payload_data += kExtendedHeaderLength;
      payload_data_length -= kExtendedHeaderLength;
    }
  }
  parsed_payload->payload = payload_data;
  parsed_payload->payload_length = payload_data_length;
  return true;
}

}  // namespace vrtc
