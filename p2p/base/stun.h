// STUN message codec: the in-memory form of STUN, TURN, ICE and relay
// messages and their attributes, reading them from received bytes, writing
// them for sending, MESSAGE-INTEGRITY (HMAC-SHA1), FINGERPRINT (CRC-32) and the
// long-term credential key.
//
// The codec encodes, decodes and authenticates; choosing message types and
// interpreting attributes is up to the ports and connections that use it.
//
//   rtcmedia::IceMessage request;
//   request.SetType(rtcmedia::STUN_BINDING_REQUEST);
//   request.SetTransactionID(twelve_random_bytes);
//   request.AddAttribute(std::make_unique<rtcmedia::StunByteStringAttribute>(
//       rtcmedia::STUN_ATTR_USERNAME, "remote:local"));
//   request.AddMessageIntegrity(remote_password);
//   request.AddFingerprint();
//   rtc::ByteBufferWriter out;
//   request.Write(&out);
//
//   // Receiving:
//   if (rtcmedia::StunMessage::ValidateFingerprint(data, size)) {
//     rtc::ByteBufferReader in(data, size);
//     rtcmedia::IceMessage message;
//     if (message.Read(&in) &&
//         rtcmedia::StunMessage::ValidateMessageIntegrity(data, size, password)) {
//       const rtcmedia::StunAddressAttribute* mapped =
//           message.GetAddress(rtcmedia::STUN_ATTR_MAPPED_ADDRESS);
//       ...
//     }
//   }
//
// Attribute 0x8022 is this system's tagged 64-bit value (a 32-bit tag and a
// 32-bit payload) when its declared length is 8; with any other length it is
// the standard SOFTWARE text that ordinary servers send, read as a byte string.
// A SOFTWARE text of exactly 8 bytes therefore reads as a tagged value.
#ifndef P2P_BASE_STUN_H_
#define P2P_BASE_STUN_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "absl/strings/string_view.h"
#include "rtc_base/socket_address.h"

namespace rtc {
class ByteBufferReader;
class ByteBufferWriter;
}  // namespace rtc

namespace rtcmedia {

// The usual message types of the Binding method (RFC 5389). The codec itself
// refuses only types with the top bit set; class and method belong to callers.
enum StunMessageType {
  STUN_BINDING_REQUEST = 0x0001,
  STUN_BINDING_INDICATION = 0x0011,
  STUN_BINDING_RESPONSE = 0x0101,
  STUN_BINDING_ERROR_RESPONSE = 0x0111,
};

// TURN methods (RFC 5766) in their request form.
enum TurnMessageType {
  TURN_ALLOCATE_REQUEST = 0x0003,
  TURN_ALLOCATE_RESPONSE = 0x0103,
  TURN_ALLOCATE_ERROR_RESPONSE = 0x0113,
  TURN_REFRESH_REQUEST = 0x0004,
};

// Attributes every message kind knows.
enum StunAttributeType {
  STUN_ATTR_MAPPED_ADDRESS = 0x0001,
  STUN_ATTR_USERNAME = 0x0006,
  STUN_ATTR_MESSAGE_INTEGRITY = 0x0008,
  STUN_ATTR_ERROR_CODE = 0x0009,
  STUN_ATTR_UNKNOWN_ATTRIBUTES = 0x000A,
  STUN_ATTR_REALM = 0x0014,
  STUN_ATTR_NONCE = 0x0015,
  STUN_ATTR_XOR_MAPPED_ADDRESS = 0x0020,
  STUN_ATTR_TAGGED_VALUE = 0x8022,
  // The standard name of 0x8022; see the file comment.
  STUN_ATTR_SOFTWARE = 0x8022,
  STUN_ATTR_ALTERNATE_SERVER = 0x8023,
  STUN_ATTR_FINGERPRINT = 0x8028,
  STUN_ATTR_ORIGIN = 0x802F,
  STUN_ATTR_LAST_ICE_CHECK_RECEIVED = 0xC058,
  STUN_ATTR_RETRANSMIT_COUNT = 0xFF00,
};

// Attributes only ICE messages know.
enum IceAttributeType {
  STUN_ATTR_PRIORITY = 0x0024,
  STUN_ATTR_USE_CANDIDATE = 0x0025,
  STUN_ATTR_ICE_CONTROLLED = 0x8029,
  STUN_ATTR_ICE_CONTROLLING = 0x802A,
  STUN_ATTR_NOMINATION = 0xC001,
  // Network id in the high 16 bits, network cost in the low 16 bits.
  STUN_ATTR_NETWORK_INFO = 0xC057,
};

// Attributes only TURN messages know (LIFETIME and DATA also relay ones).
enum TurnAttributeType {
  STUN_ATTR_CHANNEL_NUMBER = 0x000C,
  STUN_ATTR_TURN_LIFETIME = 0x000D,
  STUN_ATTR_XOR_PEER_ADDRESS = 0x0012,
  STUN_ATTR_DATA = 0x0013,
  STUN_ATTR_XOR_RELAYED_ADDRESS = 0x0016,
  STUN_ATTR_EVEN_PORT = 0x0018,
  STUN_ATTR_REQUESTED_TRANSPORT = 0x0019,
  STUN_ATTR_DONT_FRAGMENT = 0x001A,
  STUN_ATTR_RESERVATION_TOKEN = 0x0022,
};

// Attributes only messages of the older relay protocol know (besides
// STUN_ATTR_TURN_LIFETIME and STUN_ATTR_DATA).
enum RelayAttributeType {
  STUN_ATTR_RELAY_MAGIC_COOKIE = 0x000F,
  STUN_ATTR_RELAY_BANDWIDTH = 0x0010,
  STUN_ATTR_RELAY_DESTINATION_ADDRESS = 0x0011,
  STUN_ATTR_RELAY_SOURCE_ADDRESS = 0x0012,
  STUN_ATTR_RELAY_OPTIONS = 0x8001,
};

enum StunAttributeValueType {
  STUN_VALUE_UNKNOWN = 0,
  STUN_VALUE_ADDRESS = 1,
  STUN_VALUE_XOR_ADDRESS = 2,
  STUN_VALUE_UINT32 = 3,
  STUN_VALUE_UINT64 = 4,
  STUN_VALUE_BYTE_STRING = 5,
  STUN_VALUE_ERROR_CODE = 6,
  STUN_VALUE_UINT16_LIST = 7,
};

// Family codes inside address attributes.
enum StunAddressFamily {
  STUN_ADDRESS_UNDEF = 0,
  STUN_ADDRESS_IPV4 = 1,
  STUN_ADDRESS_IPV6 = 2,
};

// ERROR-CODE values and their reason phrases.
enum StunErrorCode {
  STUN_ERROR_TRY_ALTERNATE = 300,
  STUN_ERROR_BAD_REQUEST = 400,
  STUN_ERROR_UNAUTHORIZED = 401,
  STUN_ERROR_UNKNOWN_ATTRIBUTE = 420,
  STUN_ERROR_STALE_NONCE = 438,
  STUN_ERROR_ROLE_CONFLICT = 487,
  STUN_ERROR_SERVER_ERROR = 500,
};

extern const char STUN_ERROR_REASON_BAD_REQUEST[];   // "Bad Request"
extern const char STUN_ERROR_REASON_UNAUTHORIZED[];  // "Unauthorized"
extern const char STUN_ERROR_REASON_ROLE_CONFLICT[];  // "Role Conflict"

constexpr uint32_t kStunMagicCookie = 0x2112A442;
constexpr size_t kStunMagicCookieLength = 4;
constexpr size_t kStunHeaderSize = 20;
constexpr size_t kStunAttributeHeaderSize = 4;
constexpr size_t kStunTransactionIdLength = 12;
constexpr size_t kStunLegacyTransactionIdLength = 16;
constexpr size_t kStunMessageIntegritySize = 20;
constexpr size_t kStunFingerprintValueSize = 4;
constexpr uint32_t kStunFingerprintXorValue = 0x5354554E;
// Largest value (and message body) a 16-bit length field can describe.
constexpr size_t kStunMaxValueLength = 0xFFFF;

class StunMessage;
class StunAddressAttribute;
class StunXorAddressAttribute;
class StunUInt32Attribute;
class StunUInt64Attribute;
class StunByteStringAttribute;
class StunErrorCodeAttribute;
class StunUInt16ListAttribute;

// One attribute: its type, its value length (without padding) and, in the
// subclasses, its value. The message writes type and length; `Read` and
// `Write` handle the value and its padding.
class StunAttribute {
 public:
  virtual ~StunAttribute() = default;
  StunAttribute(const StunAttribute&) = delete;
  StunAttribute& operator=(const StunAttribute&) = delete;

  int type() const { return type_; }
  void SetType(int type) { type_ = static_cast<uint16_t>(type); }
  // Value length in bytes, without padding.
  size_t length() const { return length_; }

  virtual StunAttributeValueType value_type() const = 0;
  // The message that holds this attribute; only XOR addresses use it.
  virtual void SetOwner(StunMessage* owner);
  // Reads the value (and its padding) of `length()` bytes.
  virtual bool Read(rtc::ByteBufferReader* buf) = 0;
  // Writes the value and its zero padding.
  virtual bool Write(rtc::ByteBufferWriter* buf) const = 0;

  static std::unique_ptr<StunAddressAttribute> CreateAddress(int type);
  static std::unique_ptr<StunXorAddressAttribute> CreateXorAddress(int type);
  static std::unique_ptr<StunUInt32Attribute> CreateUInt32(int type);
  static std::unique_ptr<StunUInt64Attribute> CreateUInt64(int type);
  static std::unique_ptr<StunByteStringAttribute> CreateByteString(int type);
  static std::unique_ptr<StunErrorCodeAttribute> CreateErrorCode();
  static std::unique_ptr<StunUInt16ListAttribute> CreateUnknownAttributes();

 protected:
  StunAttribute(uint16_t type, uint16_t length) : type_(type), length_(length) {}
  void SetLength(uint16_t length) { length_ = length; }
  // Padding after a value of `length()` bytes, up to the next multiple of 4.
  bool ConsumePadding(rtc::ByteBufferReader* buf) const;
  bool WritePadding(rtc::ByteBufferWriter* buf) const;

 private:
  uint16_t type_;
  uint16_t length_;
};

// MAPPED-ADDRESS, ALTERNATE-SERVER and the relay addresses.
class StunAddressAttribute : public StunAttribute {
 public:
  StunAddressAttribute(int type, const rtc::SocketAddress& address);
  // Used when reading: keeps the declared length and an unset address.
  StunAddressAttribute(int type, uint16_t length);

  StunAttributeValueType value_type() const override { return STUN_VALUE_ADDRESS; }
  bool Read(rtc::ByteBufferReader* buf) override;
  bool Write(rtc::ByteBufferWriter* buf) const override;

  const rtc::SocketAddress& GetAddress() const { return address_; }
  const rtc::IPAddress& ipaddr() const { return address_.ipaddr(); }
  uint16_t port() const { return address_.port(); }
  StunAddressFamily family() const;
  // Stores the address; the length follows its family (8, 20, else 0).
  void SetAddress(const rtc::SocketAddress& address);

 protected:
  // Reads reserved byte, family, port and address bytes as they are on the
  // wire; false on a bad family, a family/length mismatch or missing bytes.
  bool ReadRaw(rtc::ByteBufferReader* buf, uint16_t* port, rtc::IPAddress* ip);
  bool WriteRaw(rtc::ByteBufferWriter* buf, uint16_t port, const rtc::IPAddress& ip) const;

 private:
  rtc::SocketAddress address_;
};

// XOR-MAPPED-ADDRESS, XOR-PEER-ADDRESS, XOR-RELAYED-ADDRESS: the address is
// masked with the magic cookie and, for IPv6, the owner's transaction id.
class StunXorAddressAttribute : public StunAddressAttribute {
 public:
  StunXorAddressAttribute(int type, const rtc::SocketAddress& address);
  StunXorAddressAttribute(int type, uint16_t length, StunMessage* owner);

  StunAttributeValueType value_type() const override { return STUN_VALUE_XOR_ADDRESS; }
  void SetOwner(StunMessage* owner) override { owner_ = owner; }
  bool Read(rtc::ByteBufferReader* buf) override;
  bool Write(rtc::ByteBufferWriter* buf) const override;

 private:
  // The mask works both ways. Unset without an owner, for a family other
  // than IPv4/IPv6, or for IPv6 inside a legacy (16-byte id) message.
  rtc::IPAddress ApplyXorMask(const rtc::IPAddress& ip) const;

  StunMessage* owner_ = nullptr;
};

class StunUInt32Attribute : public StunAttribute {
 public:
  static constexpr uint16_t kSize = 4;
  explicit StunUInt32Attribute(int type, uint32_t value = 0);

  StunAttributeValueType value_type() const override { return STUN_VALUE_UINT32; }
  bool Read(rtc::ByteBufferReader* buf) override;
  bool Write(rtc::ByteBufferWriter* buf) const override;

  uint32_t value() const { return value_; }
  void SetValue(uint32_t value) { value_ = value; }

 private:
  uint32_t value_;
};

// ICE-CONTROLLED, ICE-CONTROLLING and the tagged value of 0x8022.
class StunUInt64Attribute : public StunAttribute {
 public:
  static constexpr uint16_t kSize = 8;
  explicit StunUInt64Attribute(int type, uint64_t value = 0);

  StunAttributeValueType value_type() const override { return STUN_VALUE_UINT64; }
  bool Read(rtc::ByteBufferReader* buf) override;
  bool Write(rtc::ByteBufferWriter* buf) const override;

  uint64_t value() const { return value_; }
  void SetValue(uint64_t value) { value_ = value; }

  // The two halves of a tagged value.
  uint32_t tag() const { return static_cast<uint32_t>(value_ >> 32); }
  uint32_t payload() const { return static_cast<uint32_t>(value_); }
  static uint64_t MakeTagged(uint32_t tag, uint32_t payload) {
    return (static_cast<uint64_t>(tag) << 32) | payload;
  }

 private:
  uint64_t value_;
};

class StunByteStringAttribute : public StunAttribute {
 public:
  explicit StunByteStringAttribute(int type);
  StunByteStringAttribute(int type, absl::string_view bytes);
  StunByteStringAttribute(int type, const void* bytes, size_t size);
  // Used when reading: the value of `length` bytes comes from `Read`.
  StunByteStringAttribute(int type, uint16_t length);

  StunAttributeValueType value_type() const override { return STUN_VALUE_BYTE_STRING; }
  bool Read(rtc::ByteBufferReader* buf) override;
  // Fails when the value is longer than a 16-bit length can describe.
  bool Write(rtc::ByteBufferWriter* buf) const override;

  // Null when empty.
  const char* bytes() const { return bytes_.empty() ? nullptr : bytes_.data(); }
  absl::string_view string_view() const { return bytes_; }
  std::string GetString() const { return bytes_; }

  void CopyBytes(const void* bytes, size_t size);
  void CopyBytes(absl::string_view bytes) { CopyBytes(bytes.data(), bytes.size()); }
  // Adopts the bytes without copying them.
  void SetBytes(std::string&& bytes);

  uint8_t GetByte(size_t index) const;
  void SetByte(size_t index, uint8_t value);

 private:
  void SyncLength();

  std::string bytes_;
};

// ERROR-CODE: class (3..6 in practice), number (0..99) and a reason phrase.
class StunErrorCodeAttribute : public StunAttribute {
 public:
  static constexpr uint16_t kMinSize = 4;
  StunErrorCodeAttribute(int type, int code, absl::string_view reason);
  // Used when reading.
  StunErrorCodeAttribute(int type, uint16_t length);

  StunAttributeValueType value_type() const override { return STUN_VALUE_ERROR_CODE; }
  bool Read(rtc::ByteBufferReader* buf) override;
  bool Write(rtc::ByteBufferWriter* buf) const override;

  // class * 100 + number.
  int code() const { return error_class_ * 100 + number_; }
  uint8_t error_class() const { return error_class_; }
  uint8_t number() const { return number_; }
  const std::string& reason() const { return reason_; }

  void SetCode(int code);
  void SetReason(absl::string_view reason);

 private:
  uint8_t error_class_ = 0;
  uint8_t number_ = 0;
  std::string reason_;
};

// UNKNOWN-ATTRIBUTES: a list of attribute types.
class StunUInt16ListAttribute : public StunAttribute {
 public:
  StunUInt16ListAttribute(int type, uint16_t length);

  StunAttributeValueType value_type() const override { return STUN_VALUE_UINT16_LIST; }
  bool Read(rtc::ByteBufferReader* buf) override;
  bool Write(rtc::ByteBufferWriter* buf) const override;

  size_t Size() const { return values_.size(); }
  uint16_t GetType(size_t index) const { return values_[index]; }
  void AddType(uint16_t value);

 private:
  std::vector<uint16_t> values_;
};

// A STUN message: header fields and an ordered list of owned attributes.
// Subclasses only change which attribute types are known.
class StunMessage {
 public:
  StunMessage();
  virtual ~StunMessage();
  StunMessage(const StunMessage&) = delete;
  StunMessage& operator=(const StunMessage&) = delete;

  // A new, empty message of the same class.
  virtual std::unique_ptr<StunMessage> CreateNew() const;
  // The value kind of an attribute type in this kind of message.
  virtual StunAttributeValueType GetAttributeValueType(int type) const;

  int type() const { return type_; }
  void SetType(int type) { type_ = static_cast<uint16_t>(type); }
  // The header's length field: bytes after the 20-byte header.
  size_t length() const { return length_; }
  const std::string& transaction_id() const { return transaction_id_; }
  uint32_t reduced_transaction_id() const { return reduced_transaction_id_; }
  const std::vector<std::unique_ptr<StunAttribute>>& attributes() const { return attrs_; }

  // Accepts 12 bytes, or 16 for a legacy message; false changes nothing.
  bool SetTransactionID(const std::string& id);
  // A legacy (RFC 3489) message has a 16-byte id and no magic cookie.
  bool IsLegacy() const { return transaction_id_.size() == kStunLegacyTransactionIdLength; }

  // Takes the attribute, which must be complete: the header length grows by
  // its padded size now.
  void AddAttribute(std::unique_ptr<StunAttribute> attr);

  // First attribute of the type, or null.
  const StunAttribute* GetAttribute(int type) const;
  // Address or XOR address. MAPPED-ADDRESS falls back to XOR-MAPPED-ADDRESS.
  const StunAddressAttribute* GetAddress(int type) const;
  // Typed look-ups: null when absent or of another kind.
  const StunUInt32Attribute* GetUInt32(int type) const;
  const StunUInt64Attribute* GetUInt64(int type) const;
  const StunByteStringAttribute* GetByteString(int type) const;
  const StunUInt16ListAttribute* GetUnknownAttributes() const;
  const StunErrorCodeAttribute* GetErrorCode() const;
  // class * 100 + number of ERROR-CODE, or 600 when there is none.
  int GetErrorCodeValue() const;
  // The first tagged 0x8022 value whose high 32 bits are `tag`, or null.
  const StunUInt64Attribute* GetTaggedAttribute(uint32_t tag) const;

  // Parses a whole message; the reader must hold exactly the message. On
  // failure the header fields and the attributes read so far stay.
  bool Read(rtc::ByteBufferReader* buf);
  bool Write(rtc::ByteBufferWriter* buf) const;

  // Appends MESSAGE-INTEGRITY keyed with `password` (the ICE password, or the
  // 16-byte key of ComputeStunCredentialHash for long-term credentials).
  bool AddMessageIntegrity(const std::string& password);
  // Appends FINGERPRINT; add it last.
  bool AddFingerprint();

  // Checks on a raw received message, without parsing it.
  static bool ValidateMessageIntegrity(const char* data, size_t size, const std::string& password);
  static bool ValidateFingerprint(const char* data, size_t size);

 protected:
  // Value kinds every message kind knows.
  static StunAttributeValueType GetCommonAttributeValueType(int type);

 private:
  // Builds the attribute for a known kind, or null when its declared length
  // cannot hold that kind.
  std::unique_ptr<StunAttribute> CreateAttribute(StunAttributeValueType value_type, int type,
                                                 uint16_t length);

  uint16_t type_ = 0;
  // Kept wider than the wire field so that an overflow is refused by Write
  // instead of wrapping.
  size_t length_ = 0;
  std::string transaction_id_;
  uint32_t reduced_transaction_id_ = 0;
  std::vector<std::unique_ptr<StunAttribute>> attrs_;
};

class IceMessage : public StunMessage {
 public:
  std::unique_ptr<StunMessage> CreateNew() const override;
  StunAttributeValueType GetAttributeValueType(int type) const override;
};

class TurnMessage : public StunMessage {
 public:
  std::unique_ptr<StunMessage> CreateNew() const override;
  StunAttributeValueType GetAttributeValueType(int type) const override;
};

class RelayMessage : public StunMessage {
 public:
  std::unique_ptr<StunMessage> CreateNew() const override;
  StunAttributeValueType GetAttributeValueType(int type) const override;
};

// The long-term credential key: the 16 raw bytes of
// MD5(username ":" realm ":" password). False, `hash` untouched, on failure.
bool ComputeStunCredentialHash(const std::string& username, const std::string& realm,
                               const std::string& password, std::string* hash);

}  // namespace rtcmedia

#endif  // P2P_BASE_STUN_H_
