/*
 * Parses and builds the feedback packets that share an 8-byte prefix of sender SSRC then media
 * SSRC: generic NACK, rapid resync, TMMBR and TMMBN, PLI, FIR, REMB and loss notification. Each
 * Parse checks the payload size against its message layout before calling ParseCommonFeedback.
 * Most Create methods run MakeRoom, CreateHeader and CreateCommonFeedback, then write the message
 * items. Nack keeps two views of one list, plain sequence numbers and packed (first, mask) pairs,
 * converting with Pack and Unpack. Its Create spreads the pairs over as many packets as the buffer
 * needs instead of calling MakeRoom.
 */
#include "modules/rtp_rtcp/source/rtcp_packet/feedback_packets.h"

#include <string.h>

#include <algorithm>
#include <utility>

#include "modules/rtp_rtcp/source/byte_io.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace rtcp {

// Out-of-line definitions for the in-class constants.
constexpr size_t FeedbackBase::kCommonFeedbackLength;
constexpr uint8_t Rtpfb::kPacketType;
constexpr uint8_t Psfb::kPacketType;
constexpr uint8_t Psfb::kAfbMessageType;
constexpr uint8_t Nack::kFeedbackMessageType;
constexpr uint8_t RapidResyncRequest::kFeedbackMessageType;
constexpr uint8_t Tmmbr::kFeedbackMessageType;
constexpr uint8_t Tmmbn::kFeedbackMessageType;
constexpr uint8_t Pli::kFeedbackMessageType;
constexpr uint8_t Fir::kFeedbackMessageType;

// The payload must hold at least 8 bytes; every caller in this file checks the size first.
void FeedbackBase::ParseCommonFeedback(const uint8_t* payload) {
  SetSenderSsrc(ReadBigEndian32(&payload[0]));
  SetMediaSsrc(ReadBigEndian32(&payload[4]));
}

void FeedbackBase::CreateCommonFeedback(uint8_t* payload) const {
  WriteBigEndian32(&payload[0], sender_ssrc());
  WriteBigEndian32(&payload[4], media_ssrc());
}

// ---- Generic NACK: packed (first lost sequence number, 16-bit bitmask).

bool Nack::Parse(const CommonHeader& packet) {
  // At least one item is required after the common fields.
  if (packet.payload_size_bytes() < kCommonFeedbackLength + kNackItemLength) {
    RTC_LOG(LS_WARNING) << "Payload length " << packet.payload_size_bytes()
                        << " is too small for a Nack.";
    return false;
  }
  // Leftover bytes short of a whole item are ignored.
  const size_t item_count = (packet.payload_size_bytes() - kCommonFeedbackLength) / kNackItemLength;
  ParseCommonFeedback(packet.payload());
  const uint8_t* next_nack = packet.payload() + kCommonFeedbackLength;
  packed_.resize(item_count);
  for (size_t i = 0; i < item_count; ++i) {
    packed_[i].first_pid = ReadBigEndian16(next_nack);
    packed_[i].bitmask = ReadBigEndian16(next_nack + 2);
    next_nack += kNackItemLength;
  }
  // Rebuilds packet_ids_ from the pairs just read, so both views agree.
  Unpack();
  return true;
}

void Nack::SetPacketIds(const uint16_t* nack_list, size_t length) {
  SetPacketIds(std::vector<uint16_t>(nack_list, nack_list + length));
}

void Nack::SetPacketIds(std::vector<uint16_t> nack_list) {
  packet_ids_ = std::move(nack_list);
  Pack();
}

void Nack::Pack() {
  packed_.clear();
  auto it = packet_ids_.begin();
  const auto end = packet_ids_.end();
  // Grouping only looks forward from each item's first number, so ascending input packs tightest;
  // a list such as 100, 200, 101 yields three items.
  while (it != end) {
    PackedNack item;
    item.first_pid = *(it++);
    item.bitmask = 0;
    // Later numbers within 16 of the first become bits of its mask.
    while (it != end) {
      // The uint16_t cast wraps, so any number that is not 1 to 16 above first_pid gives a shift
      // over 15 and starts a new item. For example, 100, 101, 105, 120 packs as (100, 0x0011) and
      // (120, 0), and a repeated 100 gives shift 65535 and a second item.
      const uint16_t shift = static_cast<uint16_t>(*it - item.first_pid - 1);
      if (shift > 15) break;
      item.bitmask |= (1 << shift);
      ++it;
    }
    packed_.push_back(item);
  }
}

void Nack::Unpack() {
  packet_ids_.clear();
  for (const PackedNack& item : packed_) {
    packet_ids_.push_back(item.first_pid);
    uint16_t pid = item.first_pid + 1;
    // Bit k stands for first_pid + 1 + k, and pid wraps after 65535 like the sequence numbers. For
    // example, (100, 0x0011) gives 100, 101, 105.
    for (uint16_t bitmask = item.bitmask; bitmask != 0; bitmask >>= 1, ++pid) {
      if (bitmask & 1) packet_ids_.push_back(pid);
    }
  }
}

size_t Nack::BlockLength() const {
  return kHeaderLength + kCommonFeedbackLength + packed_.size() * kNackItemLength;
}

bool Nack::Create(uint8_t* buffer, size_t* index, size_t max_length,
                  PacketReadyCallback callback) const {
  constexpr size_t kNackHeaderLength = kHeaderLength + kCommonFeedbackLength;
  // Writes as many pairs as fit, hands the full buffer to callback and restarts at index 0 until
  // every pair is written. With no pairs, nothing is written and true is returned.
  for (size_t nack_index = 0; nack_index < packed_.size();) {
    const size_t bytes_left = max_length > *index ? max_length - *index : 0;
    if (bytes_left < kNackHeaderLength + kNackItemLength) {
      // An empty buffer too small for even one item can never make progress, so the call fails.
      if (*index == 0) return false;
      callback(absl::Span<const uint8_t>(buffer, *index));
      *index = 0;
      continue;
    }
    // As many items as fit after the header and common fields, but no more than remain to send.
    const size_t num_items = std::min((bytes_left - kNackHeaderLength) / kNackItemLength,
                                      packed_.size() - nack_index);
    const size_t payload_size_bytes = kCommonFeedbackLength + num_items * kNackItemLength;
    RTC_CHECK(payload_size_bytes % 4 == 0) << "a % b == 0: " << payload_size_bytes
                                           << " is not evenly divisible by " << 4;
    // The length passed is the payload size in 32-bit words.
    CreateHeader(kFeedbackMessageType, kPacketType, payload_size_bytes / 4, buffer, index);
    CreateCommonFeedback(buffer + *index);
    *index += kCommonFeedbackLength;
    for (size_t i = 0; i < num_items; ++i, ++nack_index) {
      WriteBigEndian16(buffer + *index, packed_[nack_index].first_pid);
      WriteBigEndian16(buffer + *index + 2, packed_[nack_index].bitmask);
      *index += kNackItemLength;
    }
  }
  return true;
}

// ---- Rapid resynchronisation request: the common fields only.

bool RapidResyncRequest::Parse(const CommonHeader& packet) {
  // Exactly 8 bytes, because this message has no items.
  if (packet.payload_size_bytes() != kCommonFeedbackLength) {
    RTC_LOG(LS_WARNING) << "Packet payload size should be " << kCommonFeedbackLength
                        << " instead of " << packet.payload_size_bytes()
                        << " to be a valid Rapid Resynchronisation Request";
    return false;
  }
  ParseCommonFeedback(packet.payload());
  return true;
}

bool RapidResyncRequest::Create(uint8_t* buffer, size_t* index, size_t max_length,
                                PacketReadyCallback callback) const {
  if (!MakeRoom(buffer, index, max_length, callback)) return false;
  CreateHeader(kFeedbackMessageType, kPacketType, LengthField(), buffer, index);
  CreateCommonFeedback(buffer + *index);
  *index += kCommonFeedbackLength;
  return true;
}

// ---- TMMBR and TMMBN.

bool TmmbPacket::ParseItems(const CommonHeader& packet) {
  // Callers have already checked the size. Items parse into a local vector, and the common fields
  // and items_ change only once every item has parsed.
  const size_t count = (packet.payload_size_bytes() - kCommonFeedbackLength) / TmmbItem::kLength;
  std::vector<TmmbItem> items(count);
  const uint8_t* next = packet.payload() + kCommonFeedbackLength;
  for (TmmbItem& item : items) {
    if (!item.Parse(next)) return false;
    next += TmmbItem::kLength;
  }
  ParseCommonFeedback(packet.payload());
  items_ = std::move(items);
  return true;
}

size_t TmmbPacket::BlockLength() const {
  return kHeaderLength + kCommonFeedbackLength + TmmbItem::kLength * items_.size();
}

bool TmmbPacket::Create(uint8_t* buffer, size_t* index, size_t max_length,
                        PacketReadyCallback callback) const {
  if (!MakeRoom(buffer, index, max_length, callback)) return false;
  // Lets the final RTC_CHECK confirm that the header, common fields and items add up to
  // BlockLength.
  const size_t index_end = *index + BlockLength();
  CreateHeader(fmt_, kPacketType, LengthField(), buffer, index);
  CreateCommonFeedback(buffer + *index);
  *index += kCommonFeedbackLength;
  for (const TmmbItem& item : items_) {
    item.Create(buffer + *index);
    *index += TmmbItem::kLength;
  }
  RTC_CHECK(*index == index_end);
  return true;
}

bool Tmmbr::Parse(const CommonHeader& packet) {
  // TMMBR needs at least one item; TMMBN below accepts zero.
  if (packet.payload_size_bytes() < kCommonFeedbackLength + TmmbItem::kLength) {
    RTC_LOG(LS_WARNING) << "Payload length " << packet.payload_size_bytes()
                        << " is too small for a TMMBR.";
    return false;
  }
  if ((packet.payload_size_bytes() - kCommonFeedbackLength) % TmmbItem::kLength != 0) {
    RTC_LOG(LS_WARNING) << "Payload length " << packet.payload_size_bytes()
                        << " is not valid for a TMMBR.";
    return false;
  }
  return ParseItems(packet);
}

bool Tmmbn::Parse(const CommonHeader& packet) {
  if (packet.payload_size_bytes() < kCommonFeedbackLength) {
    RTC_LOG(LS_WARNING) << "Payload length " << packet.payload_size_bytes()
                        << " is too small for TMMBN.";
    return false;
  }
  if ((packet.payload_size_bytes() - kCommonFeedbackLength) % TmmbItem::kLength != 0) {
    RTC_LOG(LS_WARNING) << "Payload length " << packet.payload_size_bytes()
                        << " is not valid for TMMBN.";
    return false;
  }
  return ParseItems(packet);
}

// ---- Picture loss indication.

bool Pli::Parse(const CommonHeader& packet) {
  // Bytes after the common fields are accepted and ignored.
  if (packet.payload_size_bytes() < kCommonFeedbackLength) {
    RTC_LOG(LS_WARNING) << "Packet is too small to be a valid PLI packet";
    return false;
  }
  ParseCommonFeedback(packet.payload());
  return true;
}

bool Pli::Create(uint8_t* buffer, size_t* index, size_t max_length,
                 PacketReadyCallback callback) const {
  if (!MakeRoom(buffer, index, max_length, callback)) return false;
  CreateHeader(kFeedbackMessageType, kPacketType, LengthField(), buffer, index);
  CreateCommonFeedback(buffer + *index);
  *index += kCommonFeedbackLength;
  return true;
}

// ---- Full intra request: (SSRC, sequence number, three zero bytes) each.

bool Fir::Parse(const CommonHeader& packet) {
  constexpr size_t kFciLength = 8;
  if (packet.payload_size_bytes() < kCommonFeedbackLength + kFciLength) {
    RTC_LOG(LS_WARNING) << "Packet is too small to be a valid FIR packet.";
    return false;
  }
  // The common part is also 8 bytes, so checking the whole payload against 8 also checks the item
  // part. A 24-byte payload holds 2 requests.
  if (packet.payload_size_bytes() % kFciLength != 0) {
    RTC_LOG(LS_WARNING) << "Invalid size for a valid FIR packet.";
    return false;
  }
  ParseCommonFeedback(packet.payload());
  const size_t count = (packet.payload_size_bytes() - kCommonFeedbackLength) / kFciLength;
  items_.resize(count);
  const uint8_t* next = packet.payload() + kCommonFeedbackLength;
  for (Request& request : items_) {
    request.ssrc = ReadBigEndian32(next);
    // Only the sequence number byte is kept; the three bytes after it are not read.
    request.seq_nr = next[4];
    next += kFciLength;
  }
  return true;
}

size_t Fir::BlockLength() const {
  return kHeaderLength + kCommonFeedbackLength + 8 * items_.size();
}

bool Fir::Create(uint8_t* buffer, size_t* index, size_t max_length,
                 PacketReadyCallback callback) const {
  if (!MakeRoom(buffer, index, max_length, callback)) return false;
  const size_t index_end = *index + BlockLength();
  CreateHeader(kFeedbackMessageType, kPacketType, LengthField(), buffer, index);
  CreateCommonFeedback(buffer + *index);
  *index += kCommonFeedbackLength;
  for (const Request& request : items_) {
    WriteBigEndian32(buffer + *index, request.ssrc);
    buffer[*index + 4] = request.seq_nr;
    memset(buffer + *index + 5, 0, 3);
    *index += 8;
  }
  RTC_CHECK(*index == index_end);
  return true;
}

// ---- REMB: "REMB", SSRC count, 6-bit exponent, 18-bit mantissa, SSRCs.

namespace {
constexpr uint32_t kRembName = ('R' << 24) | ('E' << 16) | ('M' << 8) | 'B';
constexpr uint32_t kLntfName = ('L' << 24) | ('N' << 16) | ('T' << 8) | 'F';
}  // namespace

bool Remb::Parse(const CommonHeader& packet) {
  // 16 bytes: the common fields, the name word and the count, exponent and mantissa word.
  if (packet.payload_size_bytes() < 16) {
    RTC_LOG(LS_WARNING) << "Payload length " << packet.payload_size_bytes()
                        << " is too small for Remb packet.";
    return false;
  }
  const uint8_t* const payload = packet.payload();
  // A different name returns false without logging and leaves the object unchanged.
  if (ReadBigEndian32(&payload[8]) != kRembName) return false;
  const uint8_t number_of_ssrcs = payload[12];
  // The size must match exactly, so 2 SSRCs need 8 + 8 + 8 = 24 bytes.
  if (packet.payload_size_bytes() != kCommonFeedbackLength + 8 + number_of_ssrcs * 4u) {
    RTC_LOG(LS_WARNING) << "Payload size " << packet.payload_size_bytes() << " does not match "
                        << static_cast<int>(number_of_ssrcs) << " ssrcs.";
    return false;
  }
  // Byte 13 holds a 6-bit exponent above the top 2 mantissa bits; bytes 14 and 15 hold the lower
  // 16 bits.
  const uint8_t exponent = payload[13] >> 2;
  const uint64_t mantissa = (static_cast<uint32_t>(payload[13] & 0x03) << 16) |
                            ReadBigEndian16(&payload[14]);
  const uint64_t bitrate = mantissa << exponent;
  // Shifting back finds bits pushed out of 64 bits: mantissa 3 with exponent 63 does not survive
  // the round trip and is rejected.
  if ((bitrate >> exponent) != mantissa) {
    RTC_LOG(LS_ERROR) << "Invalid remb bitrate value : " << mantissa << "*2^"
                      << static_cast<int>(exponent);
    return false;
  }
  // Fields are stored only after all checks pass.
  ParseCommonFeedback(payload);
  bitrate_bps_ = bitrate;
  ssrcs_.resize(number_of_ssrcs);
  for (size_t i = 0; i < number_of_ssrcs; ++i) ssrcs_[i] = ReadBigEndian32(&payload[16 + 4 * i]);
  return true;
}

bool Remb::SetSsrcs(std::vector<uint32_t> ssrcs) {
  // On failure ssrcs_ is unchanged; the count is later written as a single byte.
  if (ssrcs.size() > kMaxNumberOfSsrcs) {
    RTC_LOG(LS_WARNING) << "Not enough space for all given SSRCs.";
    return false;
  }
  ssrcs_ = std::move(ssrcs);
  return true;
}

bool Remb::Create(uint8_t* buffer, size_t* index, size_t max_length,
                  PacketReadyCallback callback) const {
  if (!MakeRoom(buffer, index, max_length, callback)) return false;
  const size_t index_end = *index + BlockLength();
  CreateHeader(kAfbMessageType, kPacketType, LengthField(), buffer, index);
  CreateCommonFeedback(buffer + *index);
  *index += kCommonFeedbackLength;
  constexpr uint64_t kMaxMantissa = 0x3ffff;  // 18 bits
  uint64_t mantissa = bitrate_bps_;
  uint8_t exponent = 0;
  // Halves until the value fits in 18 bits, dropping low bits. 1,000,000 halves twice to 250,000
  // with exponent 2; 1,000,001 encodes the same way and reads back as 1,000,000.
  while (mantissa > kMaxMantissa) {
    mantissa >>= 1;
    ++exponent;
  }
  WriteBigEndian32(buffer + *index, kRembName);
  buffer[*index + 4] = static_cast<uint8_t>(ssrcs_.size());
  // The exponent goes in the top 6 bits, followed by bits 17 and 16 of the mantissa.
  buffer[*index + 5] = static_cast<uint8_t>((exponent << 2) | (mantissa >> 16));
  WriteBigEndian16(buffer + *index + 6, static_cast<uint16_t>(mantissa & 0xffff));
  *index += 8;
  for (uint32_t ssrc : ssrcs_) {
    WriteBigEndian32(buffer + *index, ssrc);
    *index += 4;
  }
  RTC_CHECK(*index == index_end);
  return true;
}

// ---- Loss notification: "LNTF", last decoded, (delta << 1) | decodable.

bool LossNotification::Parse(const CommonHeader& packet) {
  // A payload that is too short or has the wrong name returns false without logging.
  if (packet.payload_size_bytes() < kCommonFeedbackLength + 8) return false;
  const uint8_t* const payload = packet.payload();
  if (ReadBigEndian32(&payload[8]) != kLntfName) return false;
  ParseCommonFeedback(payload);
  last_decoded_ = ReadBigEndian16(&payload[12]);
  const uint16_t value = ReadBigEndian16(&payload[14]);
  // The gap wraps modulo 65536, so last decoded 65530 with value 0x0015 gives last received 4 with
  // the decodable flag set.
  last_received_ = static_cast<uint16_t>(last_decoded_ + (value >> 1));
  decodability_flag_ = (value & 1) != 0;
  return true;
}

bool LossNotification::Create(uint8_t* buffer, size_t* index, size_t max_length,
                              PacketReadyCallback callback) const {
  if (!MakeRoom(buffer, index, max_length, callback)) return false;
  CreateHeader(kAfbMessageType, kPacketType, LengthField(), buffer, index);
  CreateCommonFeedback(buffer + *index);
  *index += kCommonFeedbackLength;
  WriteBigEndian32(buffer + *index, kLntfName);
  WriteBigEndian16(buffer + *index + 4, last_decoded_);
  // Only 15 bits of the gap fit beside the flag, so a gap of 32768 or more keeps just its low 15
  // bits.
  const uint16_t delta = static_cast<uint16_t>(last_received_ - last_decoded_) & 0x7fff;
  WriteBigEndian16(buffer + *index + 6,
                   static_cast<uint16_t>((delta << 1) | (decodability_flag_ ? 1 : 0)));
  *index += 8;
  return true;
}

}  // namespace rtcp
}  // namespace vrtc
