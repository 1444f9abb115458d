/*
 * Reads and writes three RTCP packet kinds: source description chunks with one CNAME per SSRC,
 * goodbye packets with a sender SSRC, CSRCs and an optional reason, and application packets with a
 * subtype, a 32-bit name and opaque data. Each Parse takes a CommonHeader that supplies the count
 * or format and the payload, and fills the object's fields. Each Create calls MakeRoom with the
 * caller's buffer and callback, then CreateHeader, then writes the body and advances *index. Sdes
 * keeps a running block_length_ that AddCName and Parse update. Bye and App compute BlockLength
 * from their fields, and Sdes and Bye check after writing that exactly BlockLength bytes were
 * produced.
 */
#include "modules/rtp_rtcp/source/rtcp_packet/description_packets.h"

#include <string.h>

#include <utility>

#include "modules/rtp_rtcp/source/byte_io.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace rtcp {

// Out-of-line definitions of the in-class constants, so they can be odr-used, for example bound to
// a reference.
constexpr uint8_t Sdes::kPacketType;
constexpr uint8_t Bye::kPacketType;
constexpr uint8_t App::kPacketType;

namespace {

// Item tags inside an SDES chunk; a zero tag ends the chunk's item list.
constexpr uint8_t kTerminatorTag = 0;
constexpr uint8_t kCnameTag = 1;
// The CNAME length travels in one byte, so 255 is the most that can be encoded.
constexpr size_t kMaxCnameLength = 255;

// SSRC, CNAME type and length, the text, and 1-4 zero bytes up to the next
// 32-bit boundary (there is always at least one terminating zero).
size_t ChunkSize(const Sdes::Chunk& chunk) {
  const size_t text_length = chunk.cname.size();
  // A 3-byte CNAME gives 10 + 3 - 1 = 12 bytes (4 SSRC, 2 tag and length, 3 text, 3 zeros). A
  // 2-byte CNAME gives 10 + 2 - 0 = 12 (4 zeros). A 4-byte one gives 12 with 2 zeros, so the
  // result is always a multiple of 4.
  return 10 + text_length - ((text_length + 2) % 4);
}

}  // namespace

// Starts at the header alone; AddCName and Parse add each chunk's ChunkSize to it.
Sdes::Sdes() : block_length_(kHeaderLength) {}
Sdes::~Sdes() = default;

bool Sdes::Parse(const CommonHeader& packet) {
  // The header count is the number of chunks announced; chunks without a CNAME are dropped, so
  // chunks() may end up shorter.
  const uint8_t number_of_chunks = packet.count();
  // Results build in locals and replace chunks_ and block_length_ only on success, so a false
  // return leaves the previous contents in place.
  std::vector<Chunk> chunks;
  size_t block_length = kHeaderLength;
  // A misaligned payload is only logged; parsing goes on.
  if (packet.payload_size_bytes() % 4 != 0) {
    RTC_LOG(LS_WARNING) << "Invalid payload size " << packet.payload_size_bytes()
                        << " bytes for a valid Sdes packet. Size should be multiple of 4 bytes";
  }
  const uint8_t* const payload_end = packet.payload() + packet.payload_size_bytes();
  const uint8_t* looking_at = packet.payload();
  for (size_t chunk_number = 1; chunk_number <= number_of_chunks; ++chunk_number) {
    // Eight bytes is the smallest chunk: the SSRC plus one word that holds at least the
    // terminator.
    if (payload_end - looking_at < 8) {
      RTC_LOG(LS_WARNING) << "Not enough space left for chunk #" << chunk_number;
      return false;
    }
    Chunk chunk;
    chunk.ssrc = ReadBigEndian32(looking_at);
    looking_at += 4;
    bool cname_found = false;
    uint8_t item_type;
    // Reads tag, length and text items until a zero tag; items other than CNAME are stepped over
    // without being stored.
    while (looking_at < payload_end && (item_type = *(looking_at++)) != kTerminatorTag) {
      if (looking_at >= payload_end) {
        RTC_LOG(LS_WARNING) << "Unexpected end of packet while reading chunk #" << chunk_number
                            << ". Expected to find size of the text.";
        return false;
      }
      const uint8_t item_length = *(looking_at++);
      // The text and at least one terminating byte must fit.
      if (looking_at + item_length >= payload_end) {
        RTC_LOG(LS_WARNING) << "Unexpected end of packet while reading chunk #" << chunk_number
                            << ". Expected to find text of size " << static_cast<int>(item_length);
        return false;
      }
      if (item_type == kCnameTag) {
        // A second CNAME for the same SSRC fails the whole packet, not just this chunk.
        if (cname_found) {
          RTC_LOG(LS_WARNING) << "Found extra CNAME for same ssrc in chunk #" << chunk_number;
          return false;
        }
        cname_found = true;
        chunk.cname.assign(reinterpret_cast<const char*>(looking_at), item_length);
      }
      looking_at += item_length;
    }
    if (cname_found) {
      block_length += ChunkSize(chunk);
      chunks.push_back(std::move(chunk));
    } else {
      // Dropped; the chunks after it are still read.
      RTC_LOG(LS_WARNING) << "CNAME not found for ssrc " << chunk.ssrc;
    }
    // Skip to the next 32-bit boundary.
    looking_at += (payload_end - looking_at) % 4;
  }
  chunks_ = std::move(chunks);
  block_length_ = block_length;
  return true;
}

bool Sdes::AddCName(uint32_t ssrc, std::string cname) {
  // Debug builds stop on an over-long CNAME; release builds cut it to 255 bytes below.
  RTC_DCHECK_LE(cname.length(), kMaxCnameLength);
  // Checked before anything is stored, so a rejected call changes nothing; 31 is the most a 5-bit
  // header count can hold.
  if (chunks_.size() >= kMaxNumberOfChunks) {
    RTC_LOG(LS_WARNING) << "Max SDES chunks reached.";
    return false;
  }
  if (cname.size() > kMaxCnameLength) cname.resize(kMaxCnameLength);
  Chunk chunk{ssrc, std::move(cname)};
  block_length_ += ChunkSize(chunk);
  chunks_.push_back(std::move(chunk));
  return true;
}

bool Sdes::Create(uint8_t* buffer, size_t* index, size_t max_length,
                  PacketReadyCallback callback) const {
  // If MakeRoom fails, false is returned and this call writes nothing.
  if (!MakeRoom(buffer, index, max_length, callback)) return false;
  // Taken before the header is written, so the final RTC_CHECK can confirm that the bytes written
  // match BlockLength as kept by AddCName and Parse.
  const size_t index_end = *index + BlockLength();
  CreateHeader(chunks_.size(), kPacketType, LengthField(), buffer, index);
  for (const Chunk& chunk : chunks_) {
    WriteBigEndian32(&buffer[*index + 0], chunk.ssrc);
    buffer[*index + 4] = kCnameTag;
    buffer[*index + 5] = static_cast<uint8_t>(chunk.cname.size());
    memcpy(&buffer[*index + 6], chunk.cname.data(), chunk.cname.size());
    *index += 6 + chunk.cname.size();
    // Between 1 and 4 zero bytes, so each chunk ends with a terminator and stays 32-bit aligned.
    const size_t padding = ChunkSize(chunk) - 6 - chunk.cname.size();
    memset(buffer + *index, 0, padding);
    *index += padding;
  }
  RTC_CHECK(*index == index_end);
  return true;
}

// Goodbye: sender SSRC (count >= 1), further CSRCs, then optionally a
// length-prefixed reason padded to 32 bits.
bool Bye::Parse(const CommonHeader& packet) {
  // The count includes the sender SSRC, so 3 means the sender plus two CSRCs.
  const uint8_t src_count = packet.count();
  if (packet.payload_size_bytes() < 4u * src_count) {
    RTC_LOG(LS_WARNING) << "Packet is too small to contain CSRCs it promise to have.";
    return false;
  }
  const uint8_t* const payload = packet.payload();
  // Any bytes past the SSRC list mean a reason is present, and its first byte is the reason
  // length.
  const bool has_reason = packet.payload_size_bytes() > 4u * src_count;
  uint8_t reason_length = 0;
  if (has_reason) {
    reason_length = payload[4u * src_count];
    // Needs the length byte plus the text; padding after the text is not checked. Two SSRCs and a
    // 12-byte payload leave 4 bytes, enough for a reason of up to 3 bytes.
    if (packet.payload_size_bytes() - 4u * src_count < 1u + reason_length) {
      RTC_LOG(LS_WARNING) << "Invalid reason length: " << static_cast<int>(reason_length);
      return false;
    }
  }
  // State changes only after both checks pass. A count of zero yields sender SSRC 0 and no CSRCs.
  if (src_count == 0) {
    SetSenderSsrc(0);
    csrcs_.clear();
  } else {
    SetSenderSsrc(ReadBigEndian32(payload));
    csrcs_.resize(src_count - 1);
    for (size_t i = 1; i < src_count; ++i) csrcs_[i - 1] = ReadBigEndian32(&payload[4 * i]);
  }
  if (has_reason) {
    reason_.assign(reinterpret_cast<const char*>(&payload[4u * src_count + 1]), reason_length);
  } else {
    reason_.clear();
  }
  return true;
}

bool Bye::SetCsrcs(std::vector<uint32_t> csrcs) {
  // Together with the sender SSRC that Create always writes, 30 CSRCs fill the 5-bit count of 31.
  if (csrcs.size() > kMaxNumberOfCsrcs) {
    RTC_LOG(LS_WARNING) << "Too many CSRCs for Bye packet.";
    return false;
  }
  csrcs_ = std::move(csrcs);
  return true;
}

void Bye::SetReason(std::string reason) {
  RTC_DCHECK_LE(reason.size(), 0xffu);
  // Release builds truncate to 255 because the length is written as one byte.
  if (reason.size() > 0xff) reason.resize(0xff);
  reason_ = std::move(reason);
}

size_t Bye::BlockLength() const {
  const size_t src_count = 1 + csrcs_.size();
  // Reason words include the length byte. 7 bytes give 7 / 4 + 1 = 2 words (1 + 7), and 8 bytes
  // give 3 words (1 + 8 + 3 zeros). An empty reason takes no space.
  const size_t reason_size_in_32bits = reason_.empty() ? 0 : (reason_.size() / 4 + 1);
  return kHeaderLength + 4 * (src_count + reason_size_in_32bits);
}

bool Bye::Create(uint8_t* buffer, size_t* index, size_t max_length,
                 PacketReadyCallback callback) const {
  if (!MakeRoom(buffer, index, max_length, callback)) return false;
  const size_t index_end = *index + BlockLength();
  // The count is always at least 1 because a sender SSRC is written even when it is 0.
  CreateHeader(1 + csrcs_.size(), kPacketType, LengthField(), buffer, index);
  WriteBigEndian32(&buffer[*index], sender_ssrc());
  *index += 4;
  for (uint32_t csrc : csrcs_) {
    WriteBigEndian32(&buffer[*index], csrc);
    *index += 4;
  }
  if (!reason_.empty()) {
    buffer[*index] = static_cast<uint8_t>(reason_.size());
    memcpy(&buffer[*index + 1], reason_.data(), reason_.size());
    *index += 1 + reason_.size();
    // Padding is whatever remains up to index_end, taken from BlockLength's word count.
    const size_t padding = index_end - *index;
    memset(&buffer[*index], 0, padding);
    *index += padding;
  }
  RTC_CHECK(*index == index_end);
  return true;
}

bool App::Parse(const CommonHeader& packet) {
  // kAppBaseLength covers the sender SSRC and the 4-byte name; the data may be empty.
  if (packet.payload_size_bytes() < kAppBaseLength) {
    RTC_LOG(LS_WARNING) << "Packet is too small to be a valid APP packet";
    return false;
  }
  // Padding counts toward alignment, so data_ may end up with a length that is not a multiple of
  // 4.
  if ((packet.payload_size_bytes() + packet.padding_size()) % 4 != 0) {
    RTC_LOG(LS_WARNING) << "Packet payload must be 32 bits aligned to make a valid APP packet";
    return false;
  }
  // The header's 5-bit format field carries the subtype.
  sub_type_ = packet.fmt();
  SetSenderSsrc(ReadBigEndian32(&packet.payload()[0]));
  name_ = ReadBigEndian32(&packet.payload()[4]);
  // Data runs from the end of the name up to payload_size_bytes.
  data_.assign(packet.payload() + kAppBaseLength,
               packet.payload() + packet.payload_size_bytes());
  return true;
}

void App::SetSubType(uint8_t subtype) {
  RTC_DCHECK_LE(subtype, 0x1f);
  // Masking keeps the value within 5 bits in release builds, so 0x25 becomes 0x05.
  sub_type_ = subtype & 0x1f;
}

void App::SetData(const uint8_t* data, size_t data_length) {
  // Debug builds stop on misaligned lengths; release builds pad with zeros, so 6 bytes become 8.
  RTC_DCHECK_EQ(data_length % 4, 0u);
  data_.assign(data, data + data_length);
  // Whole 32-bit words on the wire whatever the caller passed.
  data_.resize((data_length + 3) / 4 * 4, 0);
}

bool App::Create(uint8_t* buffer, size_t* index, size_t max_length,
                 PacketReadyCallback callback) const {
  if (!MakeRoom(buffer, index, max_length, callback)) return false;
  // The subtype goes into the header's count and format slot.
  CreateHeader(sub_type_, kPacketType, LengthField(), buffer, index);
  WriteBigEndian32(&buffer[*index + 0], sender_ssrc());
  WriteBigEndian32(&buffer[*index + 4], name_);
  // data_ rounded up to whole words: 6 bytes of parsed data give 8, and the memset below writes
  // the 2 zero bytes.
  const size_t padded_size = BlockLength() - kHeaderLength - kAppBaseLength;
  // The memcpy is skipped for empty data, so it never copies from an empty vector's storage.
  if (!data_.empty()) memcpy(&buffer[*index + 8], data_.data(), data_.size());
  memset(&buffer[*index + 8 + data_.size()], 0, padded_size - data_.size());
  *index += kAppBaseLength + padded_size;
  return true;
}

}  // namespace rtcp
}  // namespace vrtc
