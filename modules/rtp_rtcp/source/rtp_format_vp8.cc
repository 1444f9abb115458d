/*
 * Writes and reads the VP8 RTP payload descriptor. The packetizer's constructor builds the
 * descriptor once from the VP8 header, takes its length off every packet's room and fixes the
 * packet sizes with SplitPayloadEvenly. Each FillNextPacket copies the descriptor and the next
 * slice of the frame, clears the S bit after the first packet and sets the marker on the last,
 * sending the whole frame as partition 0. The depacketizer parses the descriptor field by field,
 * checks every read against the length, and takes the frame type and, on key frames, the picture
 * size from the data that follows.
 */
#include "modules/rtp_rtcp/source/rtp_format_vp8.h"

#include <string.h>

#include "modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

// First byte.
constexpr uint8_t kXBit = 0x80;  // extension byte follows
constexpr uint8_t kNBit = 0x20;  // non-reference frame
constexpr uint8_t kPartitionStartBit = 0x10;  // S: start of a partition
constexpr uint8_t kPartitionIdMask = 0x0F;
// The id field has 4 bits, so the depacketizer rejects 9 to 15.
constexpr int kMaxPartitionId = 8;
// Extension byte.
constexpr uint8_t kIBit = 0x80;  // picture id
constexpr uint8_t kLBit = 0x40;  // TL0 picture index
constexpr uint8_t kTBit = 0x20;  // temporal layer index
constexpr uint8_t kKBit = 0x10;  // key index
// Picture id: the top bit of its first byte selects the 15-bit form.
constexpr uint8_t kMBit = 0x80;
// Temporal layer / key index byte.
constexpr uint8_t kYBit = 0x20;  // layer sync
constexpr uint8_t kKeyIdxMask = 0x1F;

// Bytes of a key frame's uncompressed header that hold the picture size.
constexpr size_t kKeyFrameHeaderSize = 10;

}  // namespace

RtpPacketizerVp8::RtpPacketizerVp8(absl::Span<const uint8_t> payload, PayloadLimits limits,
                                   const RTPVideoHeaderVP8& hdr_info)
    : hdr_(BuildHeader(hdr_info)), remaining_payload_(payload) {
  // The descriptor repeats in every packet, so its length comes off each packet's room; with all
  // four optional fields it is 6 bytes, leaving 1194 of 1200.
  limits.max_payload_len -= static_cast<int>(hdr_.size());
  payload_sizes_ = SplitPayloadEvenly(static_cast<int>(payload.size()), limits);
}

size_t RtpPacketizerVp8::RemainingPackets() const {
  return payload_sizes_.size() - current_packet_;
}

bool RtpPacketizerVp8::FillNextPacket(RtpPacketToSend* packet) {
  // False once every size is used, and from the start when the split is empty.
  if (current_packet_ >= payload_sizes_.size()) return false;
  const size_t packet_payload_len = static_cast<size_t>(payload_sizes_[current_packet_]);
  uint8_t* buffer = packet->AllocatePayload(hdr_.size() + packet_payload_len);
  RTC_CHECK(buffer) << "buffer";
  memcpy(buffer, hdr_.data(), hdr_.size());
  memcpy(buffer + hdr_.size(), remaining_payload_.data(), packet_payload_len);
  remaining_payload_ = remaining_payload_.subspan(packet_payload_len);
  // Only the first packet starts the partition.
  hdr_[0] &= static_cast<uint8_t>(~kPartitionStartBit);
  ++current_packet_;
  // Only the packet that uses the last size sets the marker.
  packet->SetMarker(current_packet_ == payload_sizes_.size());
  return true;
}

RtpPacketizerVp8::RawHeader RtpPacketizerVp8::BuildHeader(const RTPVideoHeaderVP8& header) {
  RawHeader result;
  uint8_t extension = 0;
  // Each optional field is sent only when it differs from its absent value; with none present the
  // extension byte and the X bit are left out.
  if (header.pictureId != kNoPictureId) extension |= kIBit;
  if (header.tl0PicIdx != kNoTl0PicIdx) extension |= kLBit;
  if (header.temporalIdx != kNoTemporalIdx) extension |= kTBit;
  if (header.keyIdx != kNoKeyIdx) extension |= kKBit;

  uint8_t first = kPartitionStartBit;  // partition id 0
  if (extension != 0) first |= kXBit;
  if (header.nonReference) first |= kNBit;
  result.push_back(first);
  // Without any optional field the descriptor is the single first byte.
  if (extension == 0) return result;

  result.push_back(extension);
  if (extension & kIBit) {
    // Always the 15-bit form.
    result.push_back(static_cast<uint8_t>(kMBit | ((header.pictureId >> 8) & 0x7F)));
    // 300 (0x012C) goes out as 0x81, the M bit over the high 7 bits, then 0x2C; only the low 15
    // bits of the id travel.
    result.push_back(static_cast<uint8_t>(header.pictureId & 0xFF));
  }
  if (extension & kLBit) result.push_back(static_cast<uint8_t>(header.tl0PicIdx));
  // The temporal index and key index share one byte, written if either is present.
  if (extension & (kTBit | kKBit)) {
    uint8_t tid_key = 0;
    if (extension & kTBit) {
      // The temporal index takes the top two bits; temporalIdx 1 with layer sync and keyIdx 5 give
      // 0x40 | 0x20 | 0x05 = 0x65.
      tid_key |= static_cast<uint8_t>(header.temporalIdx << 6);
      if (header.layerSync) tid_key |= kYBit;
    }
    if (extension & kKBit) tid_key |= static_cast<uint8_t>(header.keyIdx & kKeyIdxMask);
    result.push_back(tid_key);
  }
  return result;
}

bool RtpDepacketizerVp8::ParsePayload(DepacketizedPayload* parsed_payload,
                                      const uint8_t* payload_data, size_t payload_data_length) {
  RTC_DCHECK(parsed_payload);
  if (payload_data_length == 0) {
    RTC_LOG(LS_ERROR) << "Empty payload.";
    return false;
  }
  RTPVideoHeader& header = parsed_payload->video_header;
  const uint8_t first = payload_data[0];
  const bool extension = (first & kXBit) != 0;
  const bool beginning_of_partition = (first & kPartitionStartBit) != 0;
  const int partition_id = first & kPartitionIdMask;

  // Only the start of partition 0 begins a frame.
  header.is_first_packet_in_frame = beginning_of_partition && partition_id == 0;
  header.simulcastIdx = 0;
  header.codec = kVideoCodecVP8;
  auto& vp8 = header.video_type_header.emplace<RTPVideoHeaderVP8>();
  vp8.InitRTPVideoHeaderVP8();
  vp8.nonReference = (first & kNBit) != 0;
  vp8.partitionId = partition_id;
  vp8.beginningOfPartition = beginning_of_partition;

  if (partition_id > kMaxPartitionId) return false;
  // With length 1 there is no VP8 data; this check also puts the extension byte read below inside
  // the payload.
  if (payload_data_length == 1) {
    RTC_LOG(LS_ERROR) << "Error parsing VP8 payload descriptor!";
    return false;
  }

  size_t offset = 1;
  if (extension) {
    const uint8_t ext = payload_data[offset++];
    if (ext & kIBit) {
      // Each optional field checks that its byte lies inside the payload before reading it, so a
      // short packet fails instead.
      if (offset >= payload_data_length) return false;
      // With M clear the picture id is the 7 bits of this byte; with M set the next byte follows,
      // so 0x81, 0x2C read back as 300.
      int picture_id = payload_data[offset] & 0x7F;
      if (payload_data[offset] & kMBit) {
        if (++offset >= payload_data_length) return false;
        picture_id = (picture_id << 8) | payload_data[offset];
      }
      vp8.pictureId = static_cast<int16_t>(picture_id);
      ++offset;
    }
    if (ext & kLBit) {
      if (offset >= payload_data_length) return false;
      vp8.tl0PicIdx = payload_data[offset++];
    }
    if (ext & (kTBit | kKBit)) {
      if (offset >= payload_data_length) return false;
      const uint8_t tid_key = payload_data[offset++];
      if (ext & kTBit) {
        // The top two bits hold the temporal index, the Y bit the layer sync and the low five bits
        // the key index.
        vp8.temporalIdx = static_cast<uint8_t>(tid_key >> 6);
        vp8.layerSync = (tid_key & kYBit) != 0;
      }
      if (ext & kKBit) vp8.keyIdx = tid_key & kKeyIdxMask;
    }
  }
  // At least one byte of VP8 data must follow the descriptor, so vp8_payload[0] below lies inside
  // the payload.
  if (offset >= payload_data_length) {
    RTC_LOG(LS_ERROR) << "Error parsing VP8 payload descriptor!";
    return false;
  }

  const uint8_t* vp8_payload = payload_data + offset;
  const size_t vp8_length = payload_data_length - offset;
  // The frame tag's P bit (bit 0 of the first byte) is clear on key frames;
  // only the start of partition 0 holds the frame tag.
  if (beginning_of_partition && partition_id == 0 && (vp8_payload[0] & 0x01) == 0) {
    header.frame_type = VideoFrameType::kVideoFrameKey;
    // A key frame's first packet must hold the 10 header bytes that carry the size.
    if (vp8_length < kKeyFrameHeaderSize) return false;
    // Width and height are little-endian in bytes 6-7 and 8-9; the mask keeps the low 14 bits of
    // each.
    header.width = ((vp8_payload[7] << 8) | vp8_payload[6]) & 0x3FFF;
    header.height = ((vp8_payload[9] << 8) | vp8_payload[8]) & 0x3FFF;
  } else {
    // Delta frames and later packets carry no size, so any earlier size is cleared.
    header.frame_type = VideoFrameType::kVideoFrameDelta;
    header.width = 0;
    header.height = 0;
  }
  parsed_payload->payload = vp8_payload;
  parsed_payload->payload_length = vp8_length;
  return true;
}

}  // namespace vrtc
