/*
 * Builds, parses and edits fixed-capacity packets in one byte buffer. The header holds flags and
 * message type in byte 0, packet type in byte 1, extension area size in byte 2, then big-endian
 * session sequence, stream id, global sequence and timestamp. The extension area follows the
 * header as type/length entries, and the body follows that. Factory methods fill the header and
 * body; the extension setters then insert entries by shifting the body, so a built packet can gain
 * extensions afterwards. Received bytes go through Assign and should pass IsWellFormed before
 * their fields are read.
 */
#include "media/sctp/qzsctp/qzsctp_packet.h"

#include <string.h>

#include "rtc_base/checks.h"

namespace QZSctp {
namespace {

// Reads and writes are big-endian, so a field reads the same on any host.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t Get32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void Put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace

// Only the header is zeroed, so a new packet starts with no flags, type 0 and an empty extension
// area.
Packet::Packet() { memset(bytes_, 0, kHeaderSize); }

bool Packet::Assign(const uint8_t* data, size_t size) {
  // The lower bound ensures every header accessor reads copied bytes. The upper bound keeps the
  // copy inside bytes_.
  if (size > kPacketCapacity || size < kHeaderSize) return false;
  memcpy(bytes_, data, size);
  length_ = static_cast<uint16_t>(size);
  return true;
}

Packet Packet::MakeDataFragment(uint16_t seq, uint32_t stream_id, uint8_t fragment_flags,
                                int message_type, uint32_t queue_time, const uint8_t* payload,
                                size_t payload_size) {
  RTC_DCHECK(payload_size <= kMaxFragmentPayload);
  Packet packet;
  // Only the first and last fragment bits of fragment_flags are kept, and message_type is cut to
  // two bits in bits 6–7. For example, a message_type of 5 becomes 1 and sets 0x40.
  packet.bytes_[0] = static_cast<uint8_t>((fragment_flags & (kFirstFragment | kLastFragment)) |
                                          ((message_type & 0x03) << 6));
  packet.bytes_[1] = kPacketData;
  packet.set_session_seq(seq);
  packet.set_stream_id(stream_id);
  packet.set_timestamp(queue_time);
  // The extension area is still empty here, so the payload starts right after the header.
  memcpy(packet.bytes_ + kHeaderSize, payload, payload_size);
  packet.length_ = static_cast<uint16_t>(kHeaderSize + payload_size);
  return packet;
}

Packet Packet::MakeAssociationPacket(PacketType type, uint32_t timestamp) {
  Packet packet;
  packet.bytes_[1] = type;
  packet.set_stream_id(kAssociationStreamId);
  packet.set_timestamp(timestamp);
  return packet;
}

Packet Packet::MakeSack(uint32_t stream_id, uint16_t base_seq, uint32_t echo_timestamp,
                        uint32_t jitter_timestamp, const uint8_t* bitmap, size_t bitmap_size) {
  // An oversized bitmap is silently truncated rather than rejected.
  if (bitmap_size > kMaxSackBitmap) bitmap_size = kMaxSackBitmap;
  Packet packet;
  packet.bytes_[1] = kPacketSack;
  // A SACK reuses the header: the sequence field carries the base sequence and the timestamp field
  // carries the echoed timestamp.
  packet.set_session_seq(base_seq);
  packet.set_stream_id(stream_id);
  packet.set_timestamp(echo_timestamp);
  Put32(packet.bytes_ + kHeaderSize, jitter_timestamp);
  if (bitmap_size > 0) memcpy(packet.bytes_ + kHeaderSize + kSackJitterSize, bitmap, bitmap_size);
  packet.length_ = static_cast<uint16_t>(kHeaderSize + kSackJitterSize + bitmap_size);
  return packet;
}

bool Packet::IsWellFormed() const {
  if (length_ < kHeaderSize) return false;
  // The declared extension area must fit inside the received bytes.
  if (length_ < kHeaderSize + bytes_[2]) return false;
  // A SACK body must be long enough for sack_jitter_timestamp to read it.
  if (type() == kPacketSack && body_size() < kSackJitterSize) return false;
  return true;
}

uint16_t Packet::session_seq() const { return Get16(bytes_ + 3); }
void Packet::set_session_seq(uint16_t seq) { Put16(bytes_ + 3, seq); }
uint32_t Packet::stream_id() const { return Get32(bytes_ + 5); }
void Packet::set_stream_id(uint32_t sid) { Put32(bytes_ + 5, sid); }
uint32_t Packet::global_seq() const { return Get32(bytes_ + 9); }
void Packet::set_global_seq(uint32_t seq) { Put32(bytes_ + 9, seq); }
uint32_t Packet::timestamp() const { return Get32(bytes_ + 13); }
void Packet::set_timestamp(uint32_t timestamp) { Put32(bytes_ + 13, timestamp); }
uint32_t Packet::sack_jitter_timestamp() const { return Get32(body()); }

const uint8_t* Packet::FindExtension(uint8_t type, size_t* value_size) const {
  // Shares the walk with MutableExtension and hands back a read-only pointer.
  return const_cast<Packet*>(this)->MutableExtension(type, value_size);
}

uint8_t* Packet::MutableExtension(uint8_t type, size_t* value_size) {
  // The area as declared, cut to what the packet really holds.
  size_t area = bytes_[2];
  // With a declared area of 10 but only 6 bytes after the header, the walk covers just those 6.
  if (kHeaderSize + area > length_) area = length_ > kHeaderSize ? length_ - kHeaderSize : 0;
  size_t offset = 0;
  while (offset + 2 <= area) {
    const uint8_t entry_type = bytes_[kHeaderSize + offset];
    const uint8_t entry_length = bytes_[kHeaderSize + offset + 1];
    // A length below 2 would keep the offset from advancing, and an entry running past the area
    // would read beyond it. Either ends the search with no result.
    if (entry_length < 2 || offset + entry_length > area) return nullptr;
    if (entry_type == type) {
      *value_size = entry_length - 2u;
      return bytes_ + kHeaderSize + offset + 2;
    }
    offset += entry_length;
  }
  return nullptr;
}

absl::optional<uint8_t> Packet::SessionConfigFlags() const {
  size_t size = 0;
  const uint8_t* value = FindExtension(kExtensionSessionConfig, &size);
  if (value == nullptr || size < 1) return absl::nullopt;
  return value[0];
}

absl::optional<uint16_t> Packet::LossReport() const {
  size_t size = 0;
  const uint8_t* value = FindExtension(kExtensionLossReport, &size);
  if (value == nullptr || size < 2) return absl::nullopt;
  return Get16(value);
}

void Packet::SetSessionConfig(bool ordered, bool reliable, bool reserved) {
  const uint8_t flags = static_cast<uint8_t>((ordered ? kConfigOrdered : 0) |
                                             (reliable ? kConfigReliable : 0) |
                                             (reserved ? kConfigReserved : 0));
  size_t size = 0;
  uint8_t* value = MutableExtension(kExtensionSessionConfig, &size);
  // An existing entry is overwritten in place, so repeated calls never add a second entry.
  if (value != nullptr && size >= 1) {
    value[0] = flags;
    return;
  }
  // Unlisted trailing bytes of the value are zero.
  const uint8_t entry[kSessionConfigLength - 2] = {flags, 0, 0, 0};
  AppendExtension(kExtensionSessionConfig, entry, sizeof(entry));
}

void Packet::SetLossReport(uint16_t loss_figure) {
  size_t size = 0;
  uint8_t* value = MutableExtension(kExtensionLossReport, &size);
  if (value != nullptr && size >= 2) {
    Put16(value, loss_figure);
    return;
  }
  uint8_t entry[kLossReportLength - 2];
  Put16(entry, loss_figure);
  AppendExtension(kExtensionLossReport, entry, sizeof(entry));
}

// Inserts the entry at the end of the extension area and moves everything after it forward.
void Packet::AppendExtension(uint8_t type, const uint8_t* value, uint8_t value_size) {
  const size_t entry_length = value_size + 2u;
  // The sender keeps its area within 63 bytes and its packets within the
  // capacity; crossing either is a programming error.
  RTC_CHECK(bytes_[2] + entry_length <= kMaxExtensionArea);
  RTC_CHECK(length_ + entry_length <= kPacketCapacity);
  const size_t insert_at = kHeaderSize + bytes_[2];
  // The body moves before the entry is written, so it is not overwritten. With an empty area and a
  // 2-byte value, the body shifts 4 bytes and byte 2 becomes 4.
  memmove(bytes_ + insert_at + entry_length, bytes_ + insert_at, length_ - insert_at);
  bytes_[insert_at] = type;
  bytes_[insert_at + 1] = static_cast<uint8_t>(entry_length);
  memcpy(bytes_ + insert_at + 2, value, value_size);
  bytes_[2] = static_cast<uint8_t>(bytes_[2] + entry_length);
  length_ = static_cast<uint16_t>(length_ + entry_length);
}

}  // namespace QZSctp
