/*
 * Parses and serializes STUN messages and their typed attributes, and adds and checks the
 * HMAC-SHA1 MESSAGE-INTEGRITY and CRC-32 FINGERPRINT attributes. StunMessage::Read parses the
 * header, then asks GetAttributeValueType which attribute class each type maps to. The ICE, TURN
 * and relay message kinds override that lookup. Read then builds each attribute with
 * CreateAttribute and lets it read its own value and padding, while Write emits the header and
 * asks each attribute to write itself. The message keeps a running length_ that AddAttribute
 * grows, so an attribute's length must be final before it is added. XOR address attributes point
 * back to their message because IPv6 masking needs its transaction id, and AddFingerprint must be
 * the last addition because ValidateFingerprint only looks at the final attribute slot.
 */
#include "p2p/base/stun.h"

#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

#include <utility>

#include "openssl/mem.h"
#include "rtc_base/byte_buffer.h"
#include "rtc_base/checks.h"
#include "rtc_base/crc32.h"
#include "rtc_base/logging.h"
#include "rtc_base/message_digest.h"

namespace rtcmedia {

const char STUN_ERROR_REASON_BAD_REQUEST[] = "Bad Request";
const char STUN_ERROR_REASON_UNAUTHORIZED[] = "Unauthorized";
const char STUN_ERROR_REASON_ROLE_CONFLICT[] = "Role Conflict";

namespace {

// Read rejects message types with this bit set before it parses anything else.
constexpr uint16_t kStunTypeTopBit = 0x8000;
// Types 0x4000-0x7FFF and 0xC000-0xFFFF: kept as byte strings when unknown.
constexpr uint16_t kStunKeepUnknownBit = 0x4000;
// Types 0x8000-0xFFFF are comprehension-optional (RFC 5389 section 15).
constexpr uint16_t kStunComprehensionOptionalBit = 0x8000;
// The cookie in wire order. It is compared byte for byte with the four bytes after the type and
// length, and it is XORed into IPv4 addresses and into the first four bytes of the IPv6 mask.
constexpr uint8_t kStunMagicCookieBytes[kStunMagicCookieLength] = {0x21, 0x12, 0xA4, 0x42};
// The upper 16 bits of the cookie. XORing a port with it both hides and recovers the port, since
// XOR is its own inverse.
constexpr uint16_t kStunXorPortMask = static_cast<uint16_t>(kStunMagicCookie >> 16);
// Whole-attribute sizes, header included. They are used to cut a trailing MESSAGE-INTEGRITY or
// FINGERPRINT off a serialized buffer and to locate these attributes in raw bytes.
constexpr size_t kStunMessageIntegrityAttributeSize =
    kStunAttributeHeaderSize + kStunMessageIntegritySize;
constexpr size_t kStunFingerprintAttributeSize =
    kStunAttributeHeaderSize + kStunFingerprintValueSize;
// An address value is a 4-byte header (reserved byte, family byte, 16-bit port) followed by the
// address. Valid lengths are therefore 4 + 4 = 8 for IPv4 and 4 + 16 = 20 for IPv6.
constexpr size_t kIPv4AddressSize = 4;
constexpr size_t kIPv6AddressSize = 16;
constexpr uint16_t kStunAddressHeaderSize = 4;

// Rounds up to the next multiple of four, the attribute alignment: 0 stays 0, 5 becomes 8 and 8
// stays 8.
size_t PaddedLength(size_t length) { return (length + 3) & ~static_cast<size_t>(3); }

// Reads network-order bytes straight from memory without a ByteBufferReader, for the validators
// that inspect a packet in place.
uint16_t ReadBigEndian16(const char* p) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(p);
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

uint32_t ReadBigEndian32(const char* p) {
  const uint8_t* b = reinterpret_cast<const uint8_t*>(p);
  return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
         (static_cast<uint32_t>(b[2]) << 8) | b[3];
}

// Patches the length field of a copied header in ValidateMessageIntegrity.
void WriteBigEndian16(char* p, uint16_t value) {
  p[0] = static_cast<char>(value >> 8);
  p[1] = static_cast<char>(value & 0xFF);
}

// Returns false when fewer than count bytes remain, so a truncated attribute fails the whole read.
bool SkipBytes(rtc::ByteBufferReader* buf, size_t count) { return buf->Consume(count); }

void WriteRawBytes(rtc::ByteBufferWriter* buf, const void* data, size_t size) {
  buf->WriteBytes(static_cast<const char*>(data), size);
}

// The XOR of the id taken as consecutive big-endian 32-bit words.
uint32_t ReduceTransactionId(const std::string& id) {
  // Trailing bytes that do not fill a whole word are ignored. Example: the words 0x00000001,
  // 0x00000002 and 0x00000004 reduce to 0x00000007.
  uint32_t reduced = 0;
  for (size_t i = 0; i + 4 <= id.size(); i += 4) reduced ^= ReadBigEndian32(id.data() + i);
  return reduced;
}

// These are the only value kinds for which CreateAttribute can refuse a declared length, which is
// what Read asserts when it gets no attribute back.
bool IsFixedSizeKind(StunAttributeValueType kind) {
  return kind == STUN_VALUE_UINT32 || kind == STUN_VALUE_UINT64;
}

}  // namespace

// ---------------------------------------------------------------------------
// StunAttribute

void StunAttribute::SetOwner(StunMessage* /*owner*/) {}

// Padding brings the declared length up to a multiple of four. A 5-byte value, for example, is
// followed by 3 bytes that are skipped here.
bool StunAttribute::ConsumePadding(rtc::ByteBufferReader* buf) const {
  const size_t padding = PaddedLength(length_) - length_;
  // A last attribute whose padding is missing is tolerated; a missing header
  // after it fails the next read anyway.
  if (padding == 0 || buf->Length() < padding) return true;
  return SkipBytes(buf, padding);
}

bool StunAttribute::WritePadding(rtc::ByteBufferWriter* buf) const {
  // Padding is always written as zero bytes, and Read skips it without checking its contents.
  static const char kZeros[3] = {0, 0, 0};
  const size_t padding = PaddedLength(length_) - length_;
  if (padding > 0) WriteRawBytes(buf, kZeros, padding);
  return true;
}

// These factories build attributes with default values: zero length for the variable-size kinds
// and kMinSize for the error code. Their setters adjust the length, which must happen before the
// attribute is added to a message.
std::unique_ptr<StunAddressAttribute> StunAttribute::CreateAddress(int type) {
  return std::make_unique<StunAddressAttribute>(type, static_cast<uint16_t>(0));
}

std::unique_ptr<StunXorAddressAttribute> StunAttribute::CreateXorAddress(int type) {
  // With no owner, ApplyXorMask yields an unspecified address and Write fails until owner_ is set.
  return std::make_unique<StunXorAddressAttribute>(type, static_cast<uint16_t>(0), nullptr);
}

std::unique_ptr<StunUInt32Attribute> StunAttribute::CreateUInt32(int type) {
  return std::make_unique<StunUInt32Attribute>(type);
}

std::unique_ptr<StunUInt64Attribute> StunAttribute::CreateUInt64(int type) {
  return std::make_unique<StunUInt64Attribute>(type);
}

std::unique_ptr<StunByteStringAttribute> StunAttribute::CreateByteString(int type) {
  return std::make_unique<StunByteStringAttribute>(type);
}

std::unique_ptr<StunErrorCodeAttribute> StunAttribute::CreateErrorCode() {
  return std::make_unique<StunErrorCodeAttribute>(STUN_ATTR_ERROR_CODE,
                                                  StunErrorCodeAttribute::kMinSize);
}

// Starts with length 0, and each AddType grows it by two bytes.
std::unique_ptr<StunUInt16ListAttribute> StunAttribute::CreateUnknownAttributes() {
  return std::make_unique<StunUInt16ListAttribute>(STUN_ATTR_UNKNOWN_ATTRIBUTES, 0);
}

// ---------------------------------------------------------------------------
// StunAddressAttribute

StunAddressAttribute::StunAddressAttribute(int type, const rtc::SocketAddress& address)
    : StunAttribute(static_cast<uint16_t>(type), 0) {
  // SetAddress derives the length from the family, so the zero passed to the base is overwritten.
  SetAddress(address);
}

// Used while parsing: the length comes from the wire, and ReadRaw checks it against the family
// byte.
StunAddressAttribute::StunAddressAttribute(int type, uint16_t length)
    : StunAttribute(static_cast<uint16_t>(type), length) {}

// Maps the socket family to the STUN family code. An unset or unspecified address gives
// STUN_ADDRESS_UNDEF.
StunAddressFamily StunAddressAttribute::family() const {
  switch (address_.ipaddr().family()) {
    case AF_INET:
      return STUN_ADDRESS_IPV4;
    case AF_INET6:
      return STUN_ADDRESS_IPV6;
    default:
      return STUN_ADDRESS_UNDEF;
  }
}

void StunAddressAttribute::SetAddress(const rtc::SocketAddress& address) {
  address_ = address;
  // Keeps the length in step with the address so that AddAttribute and Write agree: 8 for IPv4, 20
  // for IPv6, and 0 for any other family, which Write then refuses.
  switch (address.ipaddr().family()) {
    case AF_INET:
      SetLength(kStunAddressHeaderSize + kIPv4AddressSize);
      break;
    case AF_INET6:
      SetLength(kStunAddressHeaderSize + kIPv6AddressSize);
      break;
    default:
      SetLength(0);
      break;
  }
}

// Shared by plain and XOR attributes, and returns the value still masked. The reserved byte is
// read and ignored. An unknown family byte, or a length that does not exactly match the family,
// fails, so no padding ever follows an address value.
bool StunAddressAttribute::ReadRaw(rtc::ByteBufferReader* buf, uint16_t* port, rtc::IPAddress* ip) {
  uint8_t reserved;
  uint8_t family;
  if (!buf->ReadUInt8(&reserved) || !buf->ReadUInt8(&family) || !buf->ReadUInt16(port)) {
    return false;
  }
  if (family == STUN_ADDRESS_IPV4) {
    if (length() != kStunAddressHeaderSize + kIPv4AddressSize) return false;
    in_addr v4;
    // The bytes are copied straight into in_addr or in6_addr, which hold addresses in network
    // order, so no byte swapping is needed.
    if (!buf->ReadBytes(reinterpret_cast<char*>(&v4), sizeof(v4))) return false;
    *ip = rtc::IPAddress(v4);
    return true;
  }
  if (family == STUN_ADDRESS_IPV6) {
    if (length() != kStunAddressHeaderSize + kIPv6AddressSize) return false;
    in6_addr v6;
    if (!buf->ReadBytes(reinterpret_cast<char*>(&v6), sizeof(v6))) return false;
    *ip = rtc::IPAddress(v6);
    return true;
  }
  return false;
}

bool StunAddressAttribute::WriteRaw(rtc::ByteBufferWriter* buf, uint16_t port,
                                    const rtc::IPAddress& ip) const {
  // Writes the reserved byte. Any family other than IPv4 is written as IPv6, which is why both
  // Write methods check the family before calling.
  buf->WriteUInt8(0);
  if (ip.family() == AF_INET) {
    buf->WriteUInt8(STUN_ADDRESS_IPV4);
    buf->WriteUInt16(port);
    const in_addr v4 = ip.ipv4_address();
    WriteRawBytes(buf, &v4, sizeof(v4));
  } else {
    buf->WriteUInt8(STUN_ADDRESS_IPV6);
    buf->WriteUInt16(port);
    const in6_addr v6 = ip.ipv6_address();
    WriteRawBytes(buf, &v6, sizeof(v6));
  }
  return true;
}

bool StunAddressAttribute::Read(rtc::ByteBufferReader* buf) {
  uint16_t port;
  rtc::IPAddress ip;
  // SetAddress recomputes the length from the parsed family, and the result equals the declared
  // length that ReadRaw already checked.
  if (!ReadRaw(buf, &port, &ip)) return false;
  SetAddress(rtc::SocketAddress(ip, port));
  return true;
}

bool StunAddressAttribute::Write(rtc::ByteBufferWriter* buf) const {
  // Refuses unset addresses, since WriteRaw would otherwise encode them as IPv6.
  const int family = address_.ipaddr().family();
  if (family != AF_INET && family != AF_INET6) {
    RTC_LOG(LS_ERROR) << "Error writing address attribute: unknown family.";
    return false;
  }
  return WriteRaw(buf, address_.port(), address_.ipaddr());
}

// ---------------------------------------------------------------------------
// StunXorAddressAttribute

StunXorAddressAttribute::StunXorAddressAttribute(int type, const rtc::SocketAddress& address)
    : StunAddressAttribute(type, address) {}

StunXorAddressAttribute::StunXorAddressAttribute(int type, uint16_t length, StunMessage* owner)
    : StunAddressAttribute(type, length), owner_(owner) {}

// Masking and unmasking are the same operation because XOR is its own inverse. IPv4 is XORed with
// the cookie, and IPv6 with the cookie followed by the transaction id. Without an owner, with a
// transaction id of the other accepted length, or for any other family, the result is an
// unspecified address.
rtc::IPAddress StunXorAddressAttribute::ApplyXorMask(const rtc::IPAddress& ip) const {
  if (owner_ == nullptr) return rtc::IPAddress();
  if (ip.family() == AF_INET) {
    in_addr v4 = ip.ipv4_address();
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&v4);
    for (size_t i = 0; i < kStunMagicCookieLength; ++i) bytes[i] ^= kStunMagicCookieBytes[i];
    return rtc::IPAddress(v4);
  }
  if (ip.family() == AF_INET6) {
    const std::string& id = owner_->transaction_id();
    if (id.size() != kStunTransactionIdLength) return rtc::IPAddress();
    uint8_t mask[kIPv6AddressSize];
    memcpy(mask, kStunMagicCookieBytes, kStunMagicCookieLength);
    memcpy(mask + kStunMagicCookieLength, id.data(), kStunTransactionIdLength);
    in6_addr v6 = ip.ipv6_address();
    uint8_t* bytes = reinterpret_cast<uint8_t*>(&v6);
    for (size_t i = 0; i < kIPv6AddressSize; ++i) bytes[i] ^= mask[i];
    return rtc::IPAddress(v6);
  }
  return rtc::IPAddress();
}

bool StunXorAddressAttribute::Read(rtc::ByteBufferReader* buf) {
  uint16_t port;
  rtc::IPAddress ip;
  if (!ReadRaw(buf, &port, &ip)) return false;
  // Both the port and the address are unmasked before storing, so the attribute holds the real
  // endpoint. When no mask can be built, the stored address is unspecified and SetAddress sets the
  // length to 0.
  SetAddress(rtc::SocketAddress(ApplyXorMask(ip), port ^ kStunXorPortMask));
  return true;
}

bool StunXorAddressAttribute::Write(rtc::ByteBufferWriter* buf) const {
  // Checks the family of the unmasked address first, because masking an unset address could not
  // succeed anyway.
  const int family = ipaddr().family();
  if (family != AF_INET && family != AF_INET6) {
    RTC_LOG(LS_ERROR) << "Error writing xor-address attribute: unknown family.";
    return false;
  }
  const rtc::IPAddress masked = ApplyXorMask(ipaddr());
  // An unspecified result means the mask could not be built, either with no owner or with an id of
  // the other length, so nothing is written.
  if (masked.family() == AF_UNSPEC) return false;
  return WriteRaw(buf, port() ^ kStunXorPortMask, masked);
}

// ---------------------------------------------------------------------------
// Integer attributes

StunUInt32Attribute::StunUInt32Attribute(int type, uint32_t value)
    : StunAttribute(static_cast<uint16_t>(type), kSize), value_(value) {}

bool StunUInt32Attribute::Read(rtc::ByteBufferReader* buf) {
  // Any declared length other than kSize fails, so the reader never reads past the value.
  return length() == kSize && buf->ReadUInt32(&value_);
}

bool StunUInt32Attribute::Write(rtc::ByteBufferWriter* buf) const {
  // A 4-byte value is already aligned, so no padding is written; the same holds for the 8-byte
  // kind below.
  buf->WriteUInt32(value_);
  return true;
}

StunUInt64Attribute::StunUInt64Attribute(int type, uint64_t value)
    : StunAttribute(static_cast<uint16_t>(type), kSize), value_(value) {}

bool StunUInt64Attribute::Read(rtc::ByteBufferReader* buf) {
  return length() == kSize && buf->ReadUInt64(&value_);
}

bool StunUInt64Attribute::Write(rtc::ByteBufferWriter* buf) const {
  buf->WriteUInt64(value_);
  return true;
}

// ---------------------------------------------------------------------------
// StunByteStringAttribute

StunByteStringAttribute::StunByteStringAttribute(int type)
    : StunAttribute(static_cast<uint16_t>(type), 0) {}

StunByteStringAttribute::StunByteStringAttribute(int type, absl::string_view bytes)
    : StunAttribute(static_cast<uint16_t>(type), 0) {
  CopyBytes(bytes);
}

StunByteStringAttribute::StunByteStringAttribute(int type, const void* bytes, size_t size)
    : StunAttribute(static_cast<uint16_t>(type), 0) {
  CopyBytes(bytes, size);
}

StunByteStringAttribute::StunByteStringAttribute(int type, uint16_t length)
    : StunAttribute(static_cast<uint16_t>(type), length) {}

void StunByteStringAttribute::SyncLength() {
  // A value too long for the 16-bit field keeps the largest length; Write
  // then refuses it rather than sending a truncated value.
  SetLength(static_cast<uint16_t>(bytes_.size() > kStunMaxValueLength ? kStunMaxValueLength
                                                                      : bytes_.size()));
}

void StunByteStringAttribute::CopyBytes(const void* bytes, size_t size) {
  // Size zero clears the string instead of assigning, so a null pointer passed with size zero is
  // never read.
  if (size == 0) {
    bytes_.clear();
  } else {
    bytes_.assign(static_cast<const char*>(bytes), size);
  }
  SyncLength();
}

void StunByteStringAttribute::SetBytes(std::string&& bytes) {
  bytes_ = std::move(bytes);
  SyncLength();
}

uint8_t StunByteStringAttribute::GetByte(size_t index) const {
  // The index must be below the byte count, but this is checked only in debug builds.
  RTC_DCHECK_LT(index, bytes_.size());
  return static_cast<uint8_t>(bytes_[index]);
}

void StunByteStringAttribute::SetByte(size_t index, uint8_t value) {
  RTC_DCHECK_LT(index, bytes_.size());
  bytes_[index] = static_cast<char>(value);
}

bool StunByteStringAttribute::Read(rtc::ByteBufferReader* buf) {
  std::string value;
  // Reads exactly the declared length, and a buffer holding fewer bytes fails. The value's padding
  // is then skipped so the next attribute header starts aligned.
  if (!buf->ReadString(&value, length())) return false;
  bytes_ = std::move(value);
  return ConsumePadding(buf);
}

bool StunByteStringAttribute::Write(rtc::ByteBufferWriter* buf) const {
  // Bytes and length differ when SyncLength had to cap the length, or when an attribute built for
  // parsing was never read. Writing either one would put out a header whose length does not match
  // the bytes that follow.
  if (bytes_.size() != length()) {
    RTC_LOG(LS_ERROR) << "Error writing byte-string attribute: value of " << bytes_.size()
                      << " bytes is too long.";
    return false;
  }
  if (!bytes_.empty()) WriteRawBytes(buf, bytes_.data(), bytes_.size());
  return WritePadding(buf);
}

// ---------------------------------------------------------------------------
// StunErrorCodeAttribute

StunErrorCodeAttribute::StunErrorCodeAttribute(int type, int code, absl::string_view reason)
    : StunAttribute(static_cast<uint16_t>(type), kMinSize) {
  // Setting the reason after the code lets SetReason compute the length as kMinSize plus the
  // reason size.
  SetCode(code);
  SetReason(reason);
}

StunErrorCodeAttribute::StunErrorCodeAttribute(int type, uint16_t length)
    : StunAttribute(static_cast<uint16_t>(type), length) {}

void StunErrorCodeAttribute::SetCode(int code) {
  // Splits the decimal code into class and number: 401 becomes class 4 and number 1, and Write
  // then puts out 4 * 256 + 1 = 0x0401.
  error_class_ = static_cast<uint8_t>(code / 100);
  number_ = static_cast<uint8_t>(code % 100);
}

void StunErrorCodeAttribute::SetReason(absl::string_view reason) {
  reason_.assign(reason.data(), reason.size());
  const size_t length = kMinSize + reason_.size();
  // A reason too long for the field leaves the length capped, which Write detects and refuses.
  SetLength(static_cast<uint16_t>(length > kStunMaxValueLength ? kStunMaxValueLength : length));
}

bool StunErrorCodeAttribute::Read(rtc::ByteBufferReader* buf) {
  // A length below kMinSize cannot hold the word that carries the class and number.
  if (length() < kMinSize) return false;
  uint32_t word;
  if (!buf->ReadUInt32(&word)) return false;
  // Bits above the three class bits are only logged, and parsing continues. The class comes from
  // bits 8 to 10 and the number from the low byte, so 0x0401 reads back as class 4, number 1.
  if (word >= 0x800) RTC_LOG(LS_ERROR) << "error-code bits not zero";
  error_class_ = static_cast<uint8_t>((word >> 8) & 0x7);
  number_ = static_cast<uint8_t>(word & 0xFF);
  // The reason is whatever remains of the declared length after the fixed word.
  if (!buf->ReadString(&reason_, length() - kMinSize)) return false;
  return ConsumePadding(buf);
}

bool StunErrorCodeAttribute::Write(rtc::ByteBufferWriter* buf) const {
  if (kMinSize + reason_.size() != length()) {
    RTC_LOG(LS_ERROR) << "Error writing error-code attribute: reason too long.";
    return false;
  }
  buf->WriteUInt32(static_cast<uint32_t>(error_class_) * 256 + number_);
  if (!reason_.empty()) WriteRawBytes(buf, reason_.data(), reason_.size());
  return WritePadding(buf);
}

// ---------------------------------------------------------------------------
// StunUInt16ListAttribute

StunUInt16ListAttribute::StunUInt16ListAttribute(int type, uint16_t length)
    : StunAttribute(static_cast<uint16_t>(type), length) {}

void StunUInt16ListAttribute::AddType(uint16_t value) {
  values_.push_back(value);
  // Each value takes two bytes on the wire, so the length tracks the count. Three values give
  // length 6, which is padded to 8 when written.
  SetLength(static_cast<uint16_t>(length() + 2));
}

bool StunUInt16ListAttribute::Read(rtc::ByteBufferReader* buf) {
  // An odd length cannot hold whole 16-bit values.
  if (length() % 2 != 0) return false;
  // Values are read into a temporary, so a truncated list leaves the previous values_ untouched.
  std::vector<uint16_t> values(length() / 2);
  for (uint16_t& value : values) {
    if (!buf->ReadUInt16(&value)) return false;
  }
  values_ = std::move(values);
  return ConsumePadding(buf);
}

bool StunUInt16ListAttribute::Write(rtc::ByteBufferWriter* buf) const {
  // A declared length without the values would desynchronise the message.
  if (values_.size() * 2 != length()) return false;
  for (uint16_t value : values_) buf->WriteUInt16(value);
  return WritePadding(buf);
}

// ---------------------------------------------------------------------------
// StunMessage

StunMessage::StunMessage() : transaction_id_("0000000000000000") {
  // Keeps the reduced id consistent with the default id, as SetTransactionID does for later ids.
  reduced_transaction_id_ = ReduceTransactionId(transaction_id_);
}

StunMessage::~StunMessage() = default;

// The base kind creates a plain message, and each subclass overrides this to return its own kind.
std::unique_ptr<StunMessage> StunMessage::CreateNew() const {
  return std::make_unique<StunMessage>();
}

// Attribute types shared by all message kinds; subclasses consult this after their own types.
// Unlisted types are STUN_VALUE_UNKNOWN, which Read either keeps as a byte string or skips.
StunAttributeValueType StunMessage::GetCommonAttributeValueType(int type) {
  switch (type) {
    case STUN_ATTR_MAPPED_ADDRESS:
    case STUN_ATTR_ALTERNATE_SERVER:
      return STUN_VALUE_ADDRESS;
    case STUN_ATTR_XOR_MAPPED_ADDRESS:
      return STUN_VALUE_XOR_ADDRESS;
    case STUN_ATTR_USERNAME:
    case STUN_ATTR_MESSAGE_INTEGRITY:
    case STUN_ATTR_REALM:
    case STUN_ATTR_NONCE:
    case STUN_ATTR_ORIGIN:
    case STUN_ATTR_LAST_ICE_CHECK_RECEIVED:
      return STUN_VALUE_BYTE_STRING;
    case STUN_ATTR_ERROR_CODE:
      return STUN_VALUE_ERROR_CODE;
    case STUN_ATTR_UNKNOWN_ATTRIBUTES:
      return STUN_VALUE_UINT16_LIST;
    case STUN_ATTR_TAGGED_VALUE:
      return STUN_VALUE_UINT64;
    case STUN_ATTR_FINGERPRINT:
    case STUN_ATTR_RETRANSMIT_COUNT:
      return STUN_VALUE_UINT32;
    default:
      return STUN_VALUE_UNKNOWN;
  }
}

StunAttributeValueType StunMessage::GetAttributeValueType(int type) const {
  return GetCommonAttributeValueType(type);
}

bool StunMessage::SetTransactionID(const std::string& id) {
  // Any other length is refused and leaves the current id and its reduced value unchanged.
  if (id.size() != kStunTransactionIdLength && id.size() != kStunLegacyTransactionIdLength) {
    return false;
  }
  transaction_id_ = id;
  reduced_transaction_id_ = ReduceTransactionId(id);
  return true;
}

// Grows length_ by the attribute header plus the padded value, so a 5-byte value adds the header
// size plus 8. The attribute's length must be final here: changing it after adding leaves length_
// stale. Replacing bytes with bytes of the same size, as AddMessageIntegrity does, is fine.
void StunMessage::AddAttribute(std::unique_ptr<StunAttribute> attr) {
  RTC_DCHECK(attr);
  attr->SetOwner(this);
  length_ += kStunAttributeHeaderSize + PaddedLength(attr->length());
  attrs_.push_back(std::move(attr));
}

// Returns the first attribute of the type, so later duplicates are never returned.
const StunAttribute* StunMessage::GetAttribute(int type) const {
  for (const auto& attr : attrs_) {
    if (attr->type() == type) return attr.get();
  }
  return nullptr;
}

const StunAddressAttribute* StunMessage::GetAddress(int type) const {
  const StunAttribute* attr = GetAttribute(type);
  // A request for MAPPED_ADDRESS falls back to XOR_MAPPED_ADDRESS. That attribute's address is
  // already unmasked, so it is returned through the same base type.
  if (attr == nullptr && type == STUN_ATTR_MAPPED_ADDRESS) {
    attr = GetAttribute(STUN_ATTR_XOR_MAPPED_ADDRESS);
  }
  if (attr == nullptr) return nullptr;
  const StunAttributeValueType kind = attr->value_type();
  // The value-kind check guards the downcast, because the class built for a type depends on the
  // message kind and on Read's fallbacks.
  if (kind != STUN_VALUE_ADDRESS && kind != STUN_VALUE_XOR_ADDRESS) return nullptr;
  return static_cast<const StunAddressAttribute*>(attr);
}

const StunUInt32Attribute* StunMessage::GetUInt32(int type) const {
  const StunAttribute* attr = GetAttribute(type);
  // Each typed getter follows this pattern: it returns null when the attribute is absent or holds
  // another value kind.
  if (attr == nullptr || attr->value_type() != STUN_VALUE_UINT32) return nullptr;
  return static_cast<const StunUInt32Attribute*>(attr);
}

const StunUInt64Attribute* StunMessage::GetUInt64(int type) const {
  const StunAttribute* attr = GetAttribute(type);
  if (attr == nullptr || attr->value_type() != STUN_VALUE_UINT64) return nullptr;
  return static_cast<const StunUInt64Attribute*>(attr);
}

const StunByteStringAttribute* StunMessage::GetByteString(int type) const {
  const StunAttribute* attr = GetAttribute(type);
  if (attr == nullptr || attr->value_type() != STUN_VALUE_BYTE_STRING) return nullptr;
  return static_cast<const StunByteStringAttribute*>(attr);
}

const StunUInt16ListAttribute* StunMessage::GetUnknownAttributes() const {
  const StunAttribute* attr = GetAttribute(STUN_ATTR_UNKNOWN_ATTRIBUTES);
  if (attr == nullptr || attr->value_type() != STUN_VALUE_UINT16_LIST) return nullptr;
  return static_cast<const StunUInt16ListAttribute*>(attr);
}

const StunErrorCodeAttribute* StunMessage::GetErrorCode() const {
  const StunAttribute* attr = GetAttribute(STUN_ATTR_ERROR_CODE);
  if (attr == nullptr || attr->value_type() != STUN_VALUE_ERROR_CODE) return nullptr;
  return static_cast<const StunErrorCodeAttribute*>(attr);
}

int StunMessage::GetErrorCodeValue() const {
  const StunErrorCodeAttribute* error = GetErrorCode();
  // Returns 600 when the message has no usable error-code attribute.
  return error != nullptr ? error->code() : 600;
}

// Scans every attribute because several tagged values can share the type and differ only by tag,
// and returns the first whose tag matches.
const StunUInt64Attribute* StunMessage::GetTaggedAttribute(uint32_t tag) const {
  for (const auto& attr : attrs_) {
    // A SOFTWARE text under the same type is a byte string and never matches.
    if (attr->type() != STUN_ATTR_TAGGED_VALUE || attr->value_type() != STUN_VALUE_UINT64) {
      continue;
    }
    const auto* tagged = static_cast<const StunUInt64Attribute*>(attr.get());
    if (tagged->tag() == tag) return tagged;
  }
  return nullptr;
}

// Returns null for STUN_VALUE_UNKNOWN and for a fixed-size kind whose declared length differs from
// its size; Read then either skips the attribute or fails. XOR attributes get this message as
// their owner so they can unmask with its transaction id.
std::unique_ptr<StunAttribute> StunMessage::CreateAttribute(StunAttributeValueType value_type,
                                                            int type, uint16_t length) {
  switch (value_type) {
    case STUN_VALUE_ADDRESS:
      return std::make_unique<StunAddressAttribute>(type, length);
    case STUN_VALUE_XOR_ADDRESS:
      return std::make_unique<StunXorAddressAttribute>(type, length, this);
    case STUN_VALUE_UINT32:
      if (length != StunUInt32Attribute::kSize) return nullptr;
      return std::make_unique<StunUInt32Attribute>(type);
    case STUN_VALUE_UINT64:
      if (length != StunUInt64Attribute::kSize) return nullptr;
      return std::make_unique<StunUInt64Attribute>(type);
    case STUN_VALUE_BYTE_STRING:
      return std::make_unique<StunByteStringAttribute>(type, length);
    case STUN_VALUE_ERROR_CODE:
      return std::make_unique<StunErrorCodeAttribute>(type, length);
    case STUN_VALUE_UINT16_LIST:
      return std::make_unique<StunUInt16ListAttribute>(type, length);
    case STUN_VALUE_UNKNOWN:
      break;
  }
  return nullptr;
}

bool StunMessage::Read(rtc::ByteBufferReader* buf) {
  uint16_t type;
  // Types with the top bit set are refused before any member changes.
  if (!buf->ReadUInt16(&type) || (type & kStunTypeTopBit) != 0) return false;
  type_ = type;
  uint16_t length;
  if (!buf->ReadUInt16(&length)) return false;
  length_ = length;

  std::string cookie;
  std::string id;
  if (!buf->ReadString(&cookie, kStunMagicCookieLength) ||
      !buf->ReadString(&id, kStunTransactionIdLength)) {
    return false;
  }
  // When the four bytes after the length are not the cookie, the message is treated as legacy and
  // those bytes become the front of a longer id.
  if (memcmp(cookie.data(), kStunMagicCookieBytes, kStunMagicCookieLength) != 0) {
    id.insert(0, cookie);  // Legacy: the 4 bytes belong to a 16-byte id.
  }
  // Aborts if the assembled id is not of an accepted length. The id must be set before the
  // attribute loop, because XOR attributes unmask with it as they are read.
  RTC_CHECK(SetTransactionID(id));

  // The declared length must equal exactly the bytes left after the header, so trailing data or a
  // short buffer fails.
  if (length_ != buf->Length()) return false;

  // Attributes already present are discarded. The ones parsed here are appended directly, without
  // AddAttribute, so length_ stays as read from the header.
  attrs_.clear();
  while (buf->Length() > 0) {
    uint16_t attr_type;
    uint16_t attr_length;
    if (!buf->ReadUInt16(&attr_type) || !buf->ReadUInt16(&attr_length)) return false;

    StunAttributeValueType value_type = GetAttributeValueType(attr_type);
    if (attr_type == STUN_ATTR_TAGGED_VALUE && attr_length != StunUInt64Attribute::kSize) {
      // Not this system's tagged value but a standard SOFTWARE text.
      value_type = STUN_VALUE_BYTE_STRING;
    }
    if (value_type == STUN_VALUE_UNKNOWN) {
      // Unknown types with the 0x4000 bit are kept as byte strings; the rest are stepped over
      // together with their padding.
      if ((attr_type & kStunKeepUnknownBit) != 0) {
        value_type = STUN_VALUE_BYTE_STRING;
      } else {
        if (!SkipBytes(buf, PaddedLength(attr_length))) return false;
        continue;
      }
    }

    std::unique_ptr<StunAttribute> attr = CreateAttribute(value_type, attr_type, attr_length);
    if (attr == nullptr) {
      // A fixed-size value with another declared length. Reading it anyway
      // would take the rest of its value for the next attribute header, so a
      // comprehension-optional one is stepped over whole and a required one
      // fails the message.
      RTC_DCHECK(IsFixedSizeKind(value_type));
      if ((attr_type & kStunComprehensionOptionalBit) == 0) return false;
      if (!SkipBytes(buf, PaddedLength(attr_length))) return false;
      continue;
    }
    // Each attribute consumes its own value and padding, and any failure fails the whole message.
    if (!attr->Read(buf)) return false;
    attrs_.push_back(std::move(attr));
  }
  return true;
}

bool StunMessage::Write(rtc::ByteBufferWriter* buf) const {
  // length_ must fit the 16-bit header field.
  if (length_ > kStunMaxValueLength) {
    RTC_LOG(LS_ERROR) << "Error writing STUN message: length " << length_ << " too large.";
    return false;
  }
  buf->WriteUInt16(type_);
  buf->WriteUInt16(static_cast<uint16_t>(length_));
  if (!IsLegacy()) buf->WriteUInt32(kStunMagicCookie);
  WriteRawBytes(buf, transaction_id_.data(), transaction_id_.size());
  for (const auto& attr : attrs_) {
    // The header carries each attribute's unpadded length, and the attribute's own Write adds any
    // padding.
    buf->WriteUInt16(static_cast<uint16_t>(attr->type()));
    buf->WriteUInt16(static_cast<uint16_t>(attr->length()));
    if (!attr->Write(buf)) return false;
  }
  return true;
}

bool StunMessage::AddMessageIntegrity(const std::string& password) {
  // Exactly kStunMessageIntegritySize characters plus the terminator. Only the size matters here,
  // since the bytes are replaced with the HMAC below.
  static const char kDummy[kStunMessageIntegritySize + 1] = "00000000000000000000";
  auto owned = std::make_unique<StunByteStringAttribute>(STUN_ATTR_MESSAGE_INTEGRITY, kDummy,
                                                         kStunMessageIntegritySize);
  StunByteStringAttribute* integrity = owned.get();
  // Added before serializing so that the header length already counts MESSAGE-INTEGRITY, which is
  // what ValidateMessageIntegrity expects.
  AddAttribute(std::move(owned));

  rtc::ByteBufferWriter buf;
  if (!Write(&buf)) return false;
  // The new attribute is last in the buffer, so dropping it leaves exactly the signed bytes: the
  // header plus every earlier attribute.
  const size_t signed_size = buf.Length() - kStunMessageIntegrityAttributeSize;
  char hmac[kStunMessageIntegritySize];
  const size_t written = rtc::ComputeHmac(rtc::DIGEST_SHA_1, password.data(), password.size(),
                                          buf.Data(), signed_size, hmac, sizeof(hmac));
  if (written != sizeof(hmac)) {
    RTC_LOG(LS_ERROR) << "HMAC computation failed. Message-Integrity has dummy value.";
    return false;
  }
  // The HMAC has the same size as the bytes it replaces, so length_ stays correct.
  integrity->CopyBytes(hmac, sizeof(hmac));
  return true;
}

bool StunMessage::ValidateMessageIntegrity(const char* data, size_t size,
                                           const std::string& password) {
  // The parsing below assumes whole 4-byte words and room for at least a header and one
  // MESSAGE-INTEGRITY attribute.
  if (data == nullptr || size < kStunHeaderSize + kStunMessageIntegrityAttributeSize ||
      size % 4 != 0) {
    return false;
  }
  // The length field is the two bytes after the type.
  const size_t header_length = ReadBigEndian16(data + 2);
  if (header_length + kStunHeaderSize != size) return false;

  size_t position = kStunHeaderSize;
  bool found = false;
  // Walks the attribute headers by their padded lengths. A length that runs past the end ends the
  // loop without a match.
  while (position + kStunAttributeHeaderSize <= size) {
    const uint16_t attr_type = ReadBigEndian16(data + position);
    const uint16_t attr_length = ReadBigEndian16(data + position + 2);
    if (attr_type == STUN_ATTR_MESSAGE_INTEGRITY) {
      if (attr_length != kStunMessageIntegritySize ||
          position + kStunMessageIntegrityAttributeSize > size) {
        return false;
      }
      found = true;
      break;
    }
    // A 5-byte USERNAME, for example, advances the position by the attribute header size plus 8.
    position += kStunAttributeHeaderSize + PaddedLength(attr_length);
  }
  if (!found) return false;

  // The HMAC covers every byte before the MESSAGE-INTEGRITY header.
  std::string signed_bytes(data, position);
  if (size > position + kStunMessageIntegrityAttributeSize) {
    // Attributes after MESSAGE-INTEGRITY (FINGERPRINT) were not counted when
    // the HMAC was taken: the length then ended with MESSAGE-INTEGRITY.
    const size_t adjusted = position + kStunMessageIntegrityAttributeSize - kStunHeaderSize;
    WriteBigEndian16(&signed_bytes[2], static_cast<uint16_t>(adjusted));
  }
  char hmac[kStunMessageIntegritySize];
  const size_t written =
      rtc::ComputeHmac(rtc::DIGEST_SHA_1, password.data(), password.size(), signed_bytes.data(),
                       signed_bytes.size(), hmac, sizeof(hmac));
  // A failed HMAC computation counts as a mismatch.
  if (written != sizeof(hmac)) return false;
  // Constant time, so that the time taken does not reveal how much matched.
  return CRYPTO_memcmp(hmac, data + position + kStunAttributeHeaderSize, sizeof(hmac)) == 0;
}

bool StunMessage::AddFingerprint() {
  // The value 0 only reserves the attribute's place for serialization, and the CRC replaces it
  // below.
  auto owned = std::make_unique<StunUInt32Attribute>(STUN_ATTR_FINGERPRINT, 0);
  StunUInt32Attribute* fingerprint = owned.get();
  AddAttribute(std::move(owned));

  rtc::ByteBufferWriter buf;
  if (!Write(&buf)) return false;
  // Covers the header and every attribute before the fingerprint, including MESSAGE-INTEGRITY if
  // present. Because the attribute was added first, the header length already counts the
  // fingerprint.
  const size_t covered = buf.Length() - kStunFingerprintAttributeSize;
  fingerprint->SetValue(rtc::ComputeCrc32(buf.Data(), covered) ^ kStunFingerprintXorValue);
  return true;
}

bool StunMessage::ValidateFingerprint(const char* data, size_t size) {
  // Messages without the cookie are rejected outright, and the fingerprint is taken from the last
  // bytes of the buffer.
  if (data == nullptr || size < kStunHeaderSize + kStunFingerprintAttributeSize || size % 4 != 0 ||
      memcmp(data + 4, kStunMagicCookieBytes, kStunMagicCookieLength) != 0) {
    return false;
  }
  const char* attr = data + size - kStunFingerprintAttributeSize;
  if (ReadBigEndian16(attr) != STUN_ATTR_FINGERPRINT ||
      ReadBigEndian16(attr + 2) != kStunFingerprintValueSize) {
    return false;
  }
  const uint32_t value = ReadBigEndian32(attr + kStunAttributeHeaderSize);
  // The stored value is unmasked with the same XOR constant and compared with the CRC of every
  // byte before the fingerprint attribute.
  return (value ^ kStunFingerprintXorValue) ==
         rtc::ComputeCrc32(data, size - kStunFingerprintAttributeSize);
}

// ---------------------------------------------------------------------------
// Message kinds

std::unique_ptr<StunMessage> IceMessage::CreateNew() const {
  // Each message kind creates an empty message of its own kind, so a copy interprets attribute
  // types the same way.
  return std::make_unique<IceMessage>();
}

// ICE types are checked first, and anything else falls back to the common table. Because
// USE_CANDIDATE maps to a byte string, it is accepted at any length, including zero.
StunAttributeValueType IceMessage::GetAttributeValueType(int type) const {
  switch (type) {
    case STUN_ATTR_PRIORITY:
    case STUN_ATTR_NOMINATION:
    case STUN_ATTR_NETWORK_INFO:
      return STUN_VALUE_UINT32;
    case STUN_ATTR_USE_CANDIDATE:
      return STUN_VALUE_BYTE_STRING;
    case STUN_ATTR_ICE_CONTROLLED:
    case STUN_ATTR_ICE_CONTROLLING:
      return STUN_VALUE_UINT64;
    default:
      return GetCommonAttributeValueType(type);
  }
}

std::unique_ptr<StunMessage> TurnMessage::CreateNew() const {
  return std::make_unique<TurnMessage>();
}

// The TURN peer and relayed addresses are XOR-encoded, so reading them needs the message's
// transaction id.
StunAttributeValueType TurnMessage::GetAttributeValueType(int type) const {
  switch (type) {
    case STUN_ATTR_CHANNEL_NUMBER:
    case STUN_ATTR_TURN_LIFETIME:
    case STUN_ATTR_REQUESTED_TRANSPORT:
      return STUN_VALUE_UINT32;
    case STUN_ATTR_XOR_PEER_ADDRESS:
    case STUN_ATTR_XOR_RELAYED_ADDRESS:
      return STUN_VALUE_XOR_ADDRESS;
    case STUN_ATTR_DATA:
    case STUN_ATTR_EVEN_PORT:
    case STUN_ATTR_DONT_FRAGMENT:
    case STUN_ATTR_RESERVATION_TOKEN:
      return STUN_VALUE_BYTE_STRING;
    default:
      return GetCommonAttributeValueType(type);
  }
}

std::unique_ptr<StunMessage> RelayMessage::CreateNew() const {
  return std::make_unique<RelayMessage>();
}

// The relay kind reads its destination and source addresses as plain addresses, with no XOR
// masking.
StunAttributeValueType RelayMessage::GetAttributeValueType(int type) const {
  switch (type) {
    case STUN_ATTR_TURN_LIFETIME:
    case STUN_ATTR_RELAY_BANDWIDTH:
    case STUN_ATTR_RELAY_OPTIONS:
      return STUN_VALUE_UINT32;
    case STUN_ATTR_RELAY_DESTINATION_ADDRESS:
    case STUN_ATTR_RELAY_SOURCE_ADDRESS:
      return STUN_VALUE_ADDRESS;
    case STUN_ATTR_DATA:
    case STUN_ATTR_RELAY_MAGIC_COOKIE:
      return STUN_VALUE_BYTE_STRING;
    default:
      return GetCommonAttributeValueType(type);
  }
}

// ---------------------------------------------------------------------------

bool ComputeStunCredentialHash(const std::string& username, const std::string& realm,
                               const std::string& password, std::string* hash) {
  // Returns false and leaves *hash untouched when hash is null or the digest is not 16 bytes.
  if (hash == nullptr) return false;
  // Example: username "u", realm "r" and password "p" give the input "u:r:p", and *hash receives
  // its raw 16-byte MD5 digest, not hex text.
  const std::string input = username + ":" + realm + ":" + password;
  char digest[16];
  const size_t written =
      rtc::ComputeDigest(rtc::DIGEST_MD5, input.data(), input.size(), digest, sizeof(digest));
  if (written != sizeof(digest)) return false;
  hash->assign(digest, sizeof(digest));
  return true;
}

}  // namespace rtcmedia
