/*
 * Parses the four-byte header that opens each RTCP block and writes RTCP packets into a bounded
 * buffer. CommonHeader::Parse checks the version, the length and the padding, and leaves payload()
 * and NextPacket() pointing into the caller's bytes, so a compound packet is walked by parsing
 * again at NextPacket(). Build hands Create a 1500-byte stack buffer. MakeRoom sends the bytes
 * written so far through the callback whenever BlockLength() more would cross max_length, and
 * CreateHeader writes each block's header. CompoundPacket writes its main list and then its tail
 * list into that same buffer, so a split can only fall between whole packets.
 */
#include "modules/rtp_rtcp/source/rtcp_packet/rtcp_packet.h"

#include "modules/rtp_rtcp/source/byte_io.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace rtcp {

// These are namespace-scope definitions of the static constexpr members. Before C++17 they are
// required whenever a member is odr-used, for example when it is bound to a const reference.
constexpr size_t CommonHeader::kHeaderSizeBytes;
constexpr size_t RtcpPacket::kMaxBuildSize;
constexpr size_t RtcpPacket::kHeaderLength;

bool CommonHeader::Parse(const uint8_t* buffer, size_t size) {
  constexpr uint8_t kVersion = 2;
  if (size < kHeaderSizeBytes) {
    RTC_LOG(LS_WARNING) << "Too little data (" << size << " byte" << (size != 1 ? "s" : "")
                        << ") remaining in buffer to parse RTCP header (4 bytes).";
    return false;
  }
  // The version sits in the top two bits, so a first byte of 0x80 gives 2.
  const uint8_t version = buffer[0] >> 6;
  if (version != kVersion) {
    RTC_LOG(LS_WARNING) << "Invalid RTCP header: Version must be " << static_cast<int>(kVersion)
                        << " but was " << static_cast<int>(version);
    return false;
  }
  const bool has_padding = (buffer[0] & 0x20) != 0;
  count_or_format_ = buffer[0] & 0x1F;
  packet_type_ = buffer[1];
  // The length field counts the 32-bit words after the header. A field of 2 gives 8 payload bytes,
  // and the largest field of 0xFFFF gives 262140 bytes, which still fits in the uint32_t.
  payload_size_ = ReadBigEndian16(&buffer[2]) * 4u;
  padding_size_ = 0;
  // payload_ points into the caller's buffer and is valid only while that buffer is. When Parse
  // returns false the fields may already hold partly parsed values, so the accessors should not be
  // used after a failure.
  payload_ = buffer + kHeaderSizeBytes;
  if (size < kHeaderSizeBytes + payload_size_) {
    RTC_LOG(LS_WARNING) << "Buffer too small (" << size
                        << " bytes) to fit an RtcpPacket with a header and " << payload_size_
                        << " bytes.";
    return false;
  }
  if (has_padding) {
    if (payload_size_ == 0) {
      RTC_LOG(LS_WARNING) << "Invalid RTCP header: Padding bit set but 0 payload size specified.";
      return false;
    }
    // The last payload byte counts the padding, and the count includes that byte itself. With 8
    // payload bytes ending in 4, the visible payload is 4 bytes and the padding is 4.
    padding_size_ = payload_[payload_size_ - 1];
    if (padding_size_ == 0) {
      RTC_LOG(LS_WARNING) << "Invalid RTCP header: Padding bit set but 0 padding size specified.";
      return false;
    }
    // A padding count equal to the payload size is accepted and leaves an empty payload.
    if (padding_size_ > payload_size_) {
      RTC_LOG(LS_WARNING) << "Invalid RTCP header: Too many padding bytes ("
                          << static_cast<int>(padding_size_)
                          << ") for a packet payload size of " << payload_size_ << " bytes.";
      return false;
    }
    // From here on, payload_size_ excludes the padding; packet_size() and NextPacket() add it
    // back.
    payload_size_ -= padding_size_;
  }
  return true;
}

bool RtcpPacket::Build(size_t max_length, PacketReadyCallback callback) const {
  // An oversized limit aborts the process instead of returning false, because the local buffer
  // holds only kMaxBuildSize bytes.
  RTC_CHECK(max_length <= 1500);
  uint8_t buffer[kMaxBuildSize];
  size_t index = 0;
  // Create may already have handed earlier full buffers to the callback before it fails, so a
  // false result does not mean that nothing was sent.
  if (!Create(buffer, &index, max_length, callback)) return false;
  // An index of 0 means nothing is left to send, for example after an empty compound packet. That
  // case returns false without calling the callback.
  if (index == 0) return false;
  callback(absl::Span<const uint8_t>(buffer, index));
  return true;
}

bool RtcpPacket::MakeRoom(uint8_t* buffer, size_t* index, size_t max_length,
                          const PacketReadyCallback& callback) const {
  // When the block does not fit, the written bytes are flushed and the loop tests again from index
  // 0. With max 100, index 60 and a 60-byte block, one flush makes room. A 60-byte block against
  // max 40 fails with nothing flushed.
  while (*index + BlockLength() > max_length) {
    if (*index == 0) return false;
    callback(absl::Span<const uint8_t>(buffer, *index));
    *index = 0;
  }
  return true;
}

void RtcpPacket::CreateHeader(size_t count_or_format, uint8_t packet_type, size_t length,
                              uint8_t* buffer, size_t* pos) {
  CreateHeader(count_or_format, packet_type, length, /*padding=*/false, buffer, pos);
}

void RtcpPacket::CreateHeader(size_t count_or_format, uint8_t packet_type, size_t length,
                              bool padding, uint8_t* buffer, size_t* pos) {
  RTC_DCHECK_LE(count_or_format, 0x1f);
  RTC_DCHECK_LE(length, 0xffffu);
  // 0x80 sets version 2. `length` is the block length in words minus one, so a 16-byte block
  // writes 3.
  buffer[*pos] = static_cast<uint8_t>(0x80 | (padding ? 0x20 : 0) | (count_or_format & 0x1f));
  buffer[*pos + 1] = packet_type;
  // The cast keeps only 16 bits. Outside debug builds the DCHECK is absent, so a larger length is
  // silently cut to its low 16 bits.
  WriteBigEndian16(&buffer[*pos + 2], static_cast<uint16_t>(length));
  *pos += kHeaderLength;
}

void CompoundPacket::Append(RtcpPacket* packet, bool tail) {
  // A null pointer aborts. Only the pointer is stored, so the caller keeps ownership.
  RTC_CHECK(packet);
  (tail ? tail_packets_ : appended_packets_).push_back(packet);
}

// The sum may exceed max_length. Each child makes its own room, so the compound still builds
// across several callbacks.
size_t CompoundPacket::BlockLength() const {
  size_t length = 0;
  for (const RtcpPacket* packet : appended_packets_) length += packet->BlockLength();
  for (const RtcpPacket* packet : tail_packets_) length += packet->BlockLength();
  return length;
}

bool CompoundPacket::Create(uint8_t* buffer, size_t* index, size_t max_length,
                            PacketReadyCallback callback) const {
  // Writing stops at the first child that cannot fit even an empty buffer. Buffers flushed before
  // that point have already reached the callback.
  for (const RtcpPacket* packet : appended_packets_) {
    if (!packet->Create(buffer, index, max_length, callback)) return false;
  }
  for (const RtcpPacket* packet : tail_packets_) {
    if (!packet->Create(buffer, index, max_length, callback)) return false;
  }
  return true;
}

}  // namespace rtcp
}  // namespace vrtc
