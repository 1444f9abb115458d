/*
 * Tests reading, writing and checking STUN messages. First it checks published test vectors. Then
 * it round-trips every attribute each message class knows, using kTable and a generated sample
 * value per kind. Then it covers edge cases: the header length, padding, unknown and wrongly sized
 * attributes, error codes, tagged values, address families, XOR masks, and integrity and
 * fingerprint validation. The helpers turn hex text into bytes and messages into bytes, and parse
 * bytes into a given message class.
 */
#include "p2p/base/stun.h"

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rtc_base/byte_buffer.h"
#include "rtc_base/logging.h"
#include "rtc_base/socket_address.h"
#include "test/scoped_log_capture.h"

namespace rtcmedia {
namespace {

// "00 01 ab" -> bytes; blanks and line breaks are ignored.
std::string Hex(const std::string& text) {
  // Builds one byte from every two hex digits. Any other character is skipped, so blanks and line
  // breaks may sit anywhere, and an odd trailing digit is dropped.
  std::string out;
  // -1 means no high digit is pending.
  int high = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else {
      continue;
    }
    if (high < 0) {
      high = v;
    } else {
      // For example, "ab" gives 10 * 16 + 11 = 171, the byte 0xab.
      out.push_back(static_cast<char>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

// The EXPECT flags a failed write in the calling test, but the helper still returns whatever the
// writer holds.
std::string Written(const StunMessage& message) {
  rtc::ByteBufferWriter writer;
  EXPECT_TRUE(message.Write(&writer));
  return std::string(writer.Data(), writer.Length());
}

// The message passed in keeps its class, so the caller chooses which attribute table the read
// uses.
bool ReadInto(StunMessage* message, const std::string& bytes) {
  rtc::ByteBufferReader reader(bytes.data(), bytes.size());
  return message->Read(&reader);
}

const std::string kTransactionId = Hex("b7 e7 a7 01 bc 34 d6 86 fa 87 df ae");
const std::string kShortTermPassword = "VOgYmcXo6WrTqBz/QlBxDz";

// Test vectors of RFC 5769: written by other implementations, so they check
// reading, the XOR masks, both integrity forms and the fingerprint against an
// outside source.
const std::string kRfc5769Request =
    Hex("00 01 00 58 21 12 a4 42 b7 e7 a7 01 bc 34 d6 86 fa 87 df ae"
        "80 22 00 10 53 54 55 4e 20 74 65 73 74 20 63 6c 69 65 6e 74"
        "00 24 00 04 6e 00 01 ff 80 29 00 08 93 2f f9 b1 51 26 3b 36"
        "00 06 00 09 65 76 74 6a 3a 68 36 76 59 20 20 20"
        "00 08 00 14 9a ea a7 0c bf d8 cb 56 78 1e f2 b5 b2 d3 f2 49 c1 b5 71 a2"
        "80 28 00 04 e5 7a 3b cf");
const std::string kRfc5769ResponseIPv4 =
    Hex("01 01 00 3c 21 12 a4 42 b7 e7 a7 01 bc 34 d6 86 fa 87 df ae"
        "80 22 00 0b 74 65 73 74 20 76 65 63 74 6f 72 20"
        "00 20 00 08 00 01 a1 47 e1 12 a6 43"
        "00 08 00 14 2b 91 f5 99 fd 9e 90 c3 8c 74 89 f9 2a f9 ba 53 f0 6b e7 d7"
        "80 28 00 04 c0 7d 4c 96");
const std::string kRfc5769ResponseIPv6 =
    Hex("01 01 00 48 21 12 a4 42 b7 e7 a7 01 bc 34 d6 86 fa 87 df ae"
        "80 22 00 0b 74 65 73 74 20 76 65 63 74 6f 72 20"
        "00 20 00 14 00 02 a1 47 01 13 a9 fa a5 d3 f1 79 bc 25 f4 b5 be d2 b9 d9"
        "00 08 00 14 a3 82 95 4e 4b e6 7b f1 17 84 c9 7c 82 92 c2 75 bf e3 ed 41"
        "80 28 00 04 c8 fb 0b 4c");
const std::string kRfc5769LongTermRequest =
    Hex("00 01 00 60 21 12 a4 42 78 ad 34 33 c6 ad 72 c0 29 da 41 2e"
        "00 06 00 12 e3 83 9e e3 83 88 e3 83 aa e3 83 83 e3 82 af e3 82 b9 00 00"
        "00 15 00 1c 66 2f 2f 34 39 39 6b 39 35 34 64 36 4f 4c 33 34 6f 4c 39 46"
        "53 54 76 79 36 34 73 41"
        "00 14 00 0b 65 78 61 6d 70 6c 65 2e 6f 72 67 00"
        "00 08 00 14 f6 70 24 65 6d d6 4a 3e 02 b8 e0 71 2e 85 c9 a2 8c a8 96 66");

// Captures everything down to verbose level, so tests can check which lines the reader and writer
// logged.
class StunTest : public ::testing::Test {
 protected:
  test::ScopedLogCapture log_{rtc::LS_VERBOSE};
};

// ---------------------------------------------------------------------------
// Outside test vectors

TEST_F(StunTest, Rfc5769RequestReadsAndValidates) {
  // IceMessage is used because the common table in kTable leaves PRIORITY and ICE-CONTROLLED
  // unknown, and the 32- and 64-bit reads below need them known.
  IceMessage message;
  ASSERT_TRUE(ReadInto(&message, kRfc5769Request));
  EXPECT_EQ(message.type(), STUN_BINDING_REQUEST);
  EXPECT_EQ(message.length(), 0x58u);
  EXPECT_EQ(message.transaction_id(), kTransactionId);
  // A 12-byte id with the magic cookie is not legacy.
  EXPECT_FALSE(message.IsLegacy());

  // SOFTWARE with 16 bytes is a text, not a tagged value.
  const StunByteStringAttribute* software = message.GetByteString(STUN_ATTR_SOFTWARE);
  ASSERT_NE(software, nullptr);
  EXPECT_EQ(software->GetString(), "STUN test client");
  EXPECT_EQ(message.GetUInt64(STUN_ATTR_TAGGED_VALUE), nullptr);
  EXPECT_EQ(message.GetTaggedAttribute(0x5354554E), nullptr);

  ASSERT_NE(message.GetUInt32(STUN_ATTR_PRIORITY), nullptr);
  EXPECT_EQ(message.GetUInt32(STUN_ATTR_PRIORITY)->value(), 0x6e0001ffu);
  ASSERT_NE(message.GetUInt64(STUN_ATTR_ICE_CONTROLLED), nullptr);
  EXPECT_EQ(message.GetUInt64(STUN_ATTR_ICE_CONTROLLED)->value(), 0x932ff9b151263b36ull);
  // The username's padding is blanks in the vector; it is skipped.
  ASSERT_NE(message.GetByteString(STUN_ATTR_USERNAME), nullptr);
  EXPECT_EQ(message.GetByteString(STUN_ATTR_USERNAME)->GetString(), "evtj:h6vY");
  ASSERT_NE(message.GetUInt32(STUN_ATTR_FINGERPRINT), nullptr);
  EXPECT_EQ(message.GetUInt32(STUN_ATTR_FINGERPRINT)->value(), 0xe57a3bcfu);
  EXPECT_EQ(message.attributes().size(), 6u);

  // Integrity is checked on the raw bytes with the shared short-term password, and a wrong
  // password must fail.
  EXPECT_TRUE(StunMessage::ValidateMessageIntegrity(kRfc5769Request.data(), kRfc5769Request.size(),
                                                    kShortTermPassword));
  EXPECT_FALSE(StunMessage::ValidateMessageIntegrity(kRfc5769Request.data(), kRfc5769Request.size(),
                                                     "wrong"));
  EXPECT_TRUE(StunMessage::ValidateFingerprint(kRfc5769Request.data(), kRfc5769Request.size()));
}

// Both vectors carry the same port, 32853, with one IPv4 and one IPv6 address. Each must unmask to
// the listed address.
TEST_F(StunTest, Rfc5769ResponsesGiveXorMappedAddresses) {
  struct Case {
    const std::string* bytes;
    const char* address;
  } cases[] = {
      {&kRfc5769ResponseIPv4, "192.0.2.1"},
      {&kRfc5769ResponseIPv6, "2001:db8:1234:5678:11:2233:4455:6677"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    StunMessage message;
    ASSERT_TRUE(ReadInto(&message, *c.bytes));
    EXPECT_EQ(message.type(), STUN_BINDING_RESPONSE);
    const StunAddressAttribute* mapped = message.GetAddress(STUN_ATTR_XOR_MAPPED_ADDRESS);
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(mapped->value_type(), STUN_VALUE_XOR_ADDRESS);
    EXPECT_EQ(mapped->GetAddress(), rtc::SocketAddress(c.address, 32853));
    // MAPPED-ADDRESS falls back to the XOR form.
    EXPECT_EQ(message.GetAddress(STUN_ATTR_MAPPED_ADDRESS), mapped);
    ASSERT_NE(message.GetByteString(STUN_ATTR_SOFTWARE), nullptr);
    EXPECT_EQ(message.GetByteString(STUN_ATTR_SOFTWARE)->GetString(), "test vector");
    EXPECT_TRUE(StunMessage::ValidateMessageIntegrity(c.bytes->data(), c.bytes->size(),
                                                      kShortTermPassword));
    EXPECT_TRUE(StunMessage::ValidateFingerprint(c.bytes->data(), c.bytes->size()));
  }
}

TEST_F(StunTest, Rfc5769LongTermCredentials) {
  // The username is "マトリックス", the password "TheMatrIX" after SASLprep.
  const std::string username = Hex("e3 83 9e e3 83 88 e3 83 aa e3 83 83 e3 82 af e3 82 b9");
  std::string key;
  // The long-term key is derived from the username, realm and password, and it must be 16 bytes.
  ASSERT_TRUE(ComputeStunCredentialHash(username, "example.org", "TheMatrIX", &key));
  EXPECT_EQ(key.size(), 16u);
  EXPECT_TRUE(StunMessage::ValidateMessageIntegrity(kRfc5769LongTermRequest.data(),
                                                    kRfc5769LongTermRequest.size(), key));
  // The plain password is not the long-term key, so validating with it fails.
  EXPECT_FALSE(StunMessage::ValidateMessageIntegrity(kRfc5769LongTermRequest.data(),
                                                     kRfc5769LongTermRequest.size(), "TheMatrIX"));

  TurnMessage message;
  ASSERT_TRUE(ReadInto(&message, kRfc5769LongTermRequest));
  EXPECT_EQ(message.GetByteString(STUN_ATTR_USERNAME)->GetString(), username);
  EXPECT_EQ(message.GetByteString(STUN_ATTR_NONCE)->GetString(), "f//499k954d6OL34oL9FSTvy64sA");
  EXPECT_EQ(message.GetByteString(STUN_ATTR_REALM)->GetString(), "example.org");

  // Rebuilding the message with the same key yields the same integrity value.
  TurnMessage rebuilt;
  rebuilt.SetType(STUN_BINDING_REQUEST);
  ASSERT_TRUE(rebuilt.SetTransactionID(message.transaction_id()));
  rebuilt.AddAttribute(std::make_unique<StunByteStringAttribute>(STUN_ATTR_USERNAME, username));
  rebuilt.AddAttribute(
      std::make_unique<StunByteStringAttribute>(STUN_ATTR_NONCE, "f//499k954d6OL34oL9FSTvy64sA"));
  rebuilt.AddAttribute(std::make_unique<StunByteStringAttribute>(STUN_ATTR_REALM, "example.org"));
  ASSERT_TRUE(rebuilt.AddMessageIntegrity(key));
  // Byte equality checks the attribute order, the padding and the integrity value computed over
  // the rebuilt message, all at once.
  EXPECT_EQ(Written(rebuilt), kRfc5769LongTermRequest);
}

// ---------------------------------------------------------------------------
// Header

TEST_F(StunTest, TopBitOfTypeIsRefused) {
  // An RTP packet (version 2) starts with 0x80.
  const std::string rtp = Hex("80 60 00 01 00 00 00 00 12 34 56 78 00 00 00 00 00 00 00 00");
  StunMessage message;
  // The read refuses the packet because the top bit of the first byte is set.
  EXPECT_FALSE(ReadInto(&message, rtp));
}

TEST_F(StunTest, HeaderLengthMustMatchTheBytes) {
  StunMessage message;
  message.SetType(STUN_BINDING_REQUEST);
  ASSERT_TRUE(message.SetTransactionID(kTransactionId));
  message.AddAttribute(std::make_unique<StunUInt32Attribute>(STUN_ATTR_RETRANSMIT_COUNT, 3));
  const std::string good = Written(message);
  StunMessage parsed;
  ASSERT_TRUE(ReadInto(&parsed, good));

  // A change of 1 makes the length not a multiple of 4, and a change of 4 makes it disagree with
  // the real byte count. Both must fail.
  for (int delta : {-1, +1, -4, +4}) {
    SCOPED_TRACE(delta);
    std::string bad = good;
    bad[3] = static_cast<char>(static_cast<uint8_t>(bad[3]) + delta);
    StunMessage m;
    EXPECT_FALSE(ReadInto(&m, bad));
  }
  // Trailing bytes beyond the message are not accepted either.
  StunMessage trailing;
  // Four extra zero bytes after the message make the read fail.
  EXPECT_FALSE(ReadInto(&trailing, good + std::string(4, '\0')));
  // A truncated header fails.
  StunMessage truncated;
  // 19 bytes is one byte short of a header.
  EXPECT_FALSE(ReadInto(&truncated, good.substr(0, 19)));
}

TEST_F(StunTest, LegacyMessageRoundTripsWithoutCookie) {
  const std::string legacy =
      Hex("00 01 00 0c 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10"
          "00 01 00 08 00 01 1f 90 0a 00 00 01");
  StunMessage message;
  // Without the cookie, the 16 bytes after the length form the id, so the message is legacy.
  ASSERT_TRUE(ReadInto(&message, legacy));
  EXPECT_TRUE(message.IsLegacy());
  EXPECT_EQ(message.transaction_id(), legacy.substr(4, 16));
  EXPECT_EQ(message.GetAddress(STUN_ATTR_MAPPED_ADDRESS)->GetAddress(),
            rtc::SocketAddress("10.0.0.1", 8080));
  // Writing back gives the same bytes, so no cookie is added to a legacy message.
  EXPECT_EQ(Written(message), legacy);
}

TEST_F(StunTest, TransactionIds) {
  StunMessage message;
  // A fresh message has a 16-character id, and so counts as legacy.
  EXPECT_EQ(message.transaction_id(), "0000000000000000");
  EXPECT_TRUE(message.IsLegacy());

  ASSERT_TRUE(message.SetTransactionID(Hex("00 00 00 01 00 00 00 02 00 00 00 04")));
  // The reduced id combines the id's 32-bit words: words 1, 2 and 4 give 7, and adding a fourth
  // word of 8 gives 15 below.
  EXPECT_EQ(message.reduced_transaction_id(), 7u);
  EXPECT_FALSE(message.IsLegacy());

  // A 13-byte id is refused, and the earlier id and its reduced form stay in place.
  EXPECT_FALSE(message.SetTransactionID("0123456789abc"));  // 13 bytes
  EXPECT_EQ(message.transaction_id(), Hex("00 00 00 01 00 00 00 02 00 00 00 04"));
  EXPECT_EQ(message.reduced_transaction_id(), 7u);

  ASSERT_TRUE(message.SetTransactionID(Hex("00 00 00 01 00 00 00 02 00 00 00 04 00 00 00 08")));
  EXPECT_EQ(message.reduced_transaction_id(), 15u);
  // A 16-byte id makes the message legacy again.
  EXPECT_TRUE(message.IsLegacy());
}

// ---------------------------------------------------------------------------
// Round trips of every attribute each message kind knows

struct KnownType {
  int type;
  StunAttributeValueType common, ice, turn, relay;
};

// The attribute table, kind by message class.
constexpr StunAttributeValueType U = STUN_VALUE_UNKNOWN;
constexpr StunAttributeValueType A = STUN_VALUE_ADDRESS;
constexpr StunAttributeValueType X = STUN_VALUE_XOR_ADDRESS;
constexpr StunAttributeValueType I32 = STUN_VALUE_UINT32;
constexpr StunAttributeValueType I64 = STUN_VALUE_UINT64;
constexpr StunAttributeValueType B = STUN_VALUE_BYTE_STRING;
constexpr StunAttributeValueType E = STUN_VALUE_ERROR_CODE;
constexpr StunAttributeValueType L = STUN_VALUE_UINT16_LIST;
// clang-format off
const KnownType kTable[] = {
    //        common ice  turn relay
    {0x0001, A,   A,   A,   A},    // MAPPED-ADDRESS
    {0x0006, B,   B,   B,   B},    // USERNAME
    {0x0008, B,   B,   B,   B},    // MESSAGE-INTEGRITY
    {0x0009, E,   E,   E,   E},    // ERROR-CODE
    {0x000A, L,   L,   L,   L},    // UNKNOWN-ATTRIBUTES
    {0x0014, B,   B,   B,   B},    // REALM
    {0x0015, B,   B,   B,   B},    // NONCE
    {0x0020, X,   X,   X,   X},    // XOR-MAPPED-ADDRESS
    {0x8022, I64, I64, I64, I64},  // tagged value
    {0x8023, A,   A,   A,   A},    // ALTERNATE-SERVER
    {0x8028, I32, I32, I32, I32},  // FINGERPRINT
    {0x802F, B,   B,   B,   B},    // origin
    {0xC058, B,   B,   B,   B},    // last ICE check received
    {0xFF00, I32, I32, I32, I32},  // retransmit count
    {0x0024, U,   I32, U,   U},    // PRIORITY
    {0x0025, U,   B,   U,   U},    // USE-CANDIDATE
    {0x8029, U,   I64, U,   U},    // ICE-CONTROLLED
    {0x802A, U,   I64, U,   U},    // ICE-CONTROLLING
    {0xC001, U,   I32, U,   U},    // nomination
    {0xC057, U,   I32, U,   U},    // network info
    {0x000C, U,   U,   I32, U},    // CHANNEL-NUMBER
    {0x000D, U,   U,   I32, I32},  // LIFETIME
    {0x0012, U,   U,   X,   A},    // XOR-PEER-ADDRESS / relay source address
    {0x0013, U,   U,   B,   B},    // DATA
    {0x0016, U,   U,   X,   U},    // XOR-RELAYED-ADDRESS
    {0x0018, U,   U,   B,   U},    // EVEN-PORT
    {0x0019, U,   U,   I32, U},    // REQUESTED-TRANSPORT
    {0x001A, U,   U,   B,   U},    // DONT-FRAGMENT
    {0x0022, U,   U,   B,   U},    // RESERVATION-TOKEN
    {0x000F, U,   U,   U,   B},    // relay magic cookie
    {0x0010, U,   U,   U,   I32},  // relay bandwidth
    {0x0011, U,   U,   U,   A},    // relay destination address
    {0x8001, U,   U,   U,   I32},  // relay options
};
// clang-format on

TEST(StunValueTypeTest, EveryClassKnowsItsTable) {
  // Every class shares the common rows. Some types mean different things per class, for example
  // 0x0012 is an XOR address for TURN but a plain address for relay.
  StunMessage stun;
  IceMessage ice;
  TurnMessage turn;
  RelayMessage relay;
  for (const KnownType& t : kTable) {
    SCOPED_TRACE(t.type);
    EXPECT_EQ(stun.GetAttributeValueType(t.type), t.common);
    EXPECT_EQ(ice.GetAttributeValueType(t.type), t.ice);
    EXPECT_EQ(turn.GetAttributeValueType(t.type), t.turn);
    EXPECT_EQ(relay.GetAttributeValueType(t.type), t.relay);
  }
  // CreateNew keeps the class.
  EXPECT_EQ(ice.CreateNew()->GetAttributeValueType(STUN_ATTR_PRIORITY), STUN_VALUE_UINT32);
  EXPECT_EQ(turn.CreateNew()->GetAttributeValueType(0x0012), STUN_VALUE_XOR_ADDRESS);
  EXPECT_EQ(relay.CreateNew()->GetAttributeValueType(0x0012), STUN_VALUE_ADDRESS);
  EXPECT_EQ(stun.CreateNew()->GetAttributeValueType(STUN_ATTR_PRIORITY), STUN_VALUE_UNKNOWN);
}

// A distinct sample value of the kind, seeded by the attribute type.
std::unique_ptr<StunAttribute> SampleAttribute(int type, StunAttributeValueType kind) {
  switch (kind) {
    case STUN_VALUE_ADDRESS:
      return std::make_unique<StunAddressAttribute>(
          type, (type & 1) ? rtc::SocketAddress("203.0.113.7", 1000 + type % 1000)
                           : rtc::SocketAddress("2001:db8::17", 2000 + type % 1000));
    case STUN_VALUE_XOR_ADDRESS:
      return std::make_unique<StunXorAddressAttribute>(
          type, (type & 2) ? rtc::SocketAddress("198.51.100.200", 40000)
                           : rtc::SocketAddress("2001:db8:aaaa::1:2", 3478));
    case STUN_VALUE_UINT32:
      // 0xFF00 has a low byte of 0, so the retransmit-count sample is 0.
      return std::make_unique<StunUInt32Attribute>(type, 0x01020304u * (type & 0xFF));
    case STUN_VALUE_UINT64:
      return std::make_unique<StunUInt64Attribute>(type, 0x1122334455667788ull + type);
    // USERNAME (6) gets "a", MESSAGE-INTEGRITY (8) gets "abc", and REALM (20) gets an empty
    // string.
    case STUN_VALUE_BYTE_STRING:
      // Lengths 0..4 cover every padding size.
      return std::make_unique<StunByteStringAttribute>(type,
                                                       std::string("abcd").substr(0, type % 5));
    case STUN_VALUE_ERROR_CODE:
      return std::make_unique<StunErrorCodeAttribute>(type, 438, "Stale Nonce");
    case STUN_VALUE_UINT16_LIST: {
      auto list = StunAttribute::CreateUnknownAttributes();
      list->AddType(0x0031);
      list->AddType(0x0032);
      list->AddType(0x0033);
      return list;
    }
    case STUN_VALUE_UNKNOWN:
      break;
  }
  // Unknown kinds give null, and the caller skips them before calling this.
  return nullptr;
}

void ExpectSameAttribute(const StunAttribute& a, const StunAttribute& b) {
  // An ASSERT failure returns from this helper only, which keeps the casts below from running on
  // mismatched kinds.
  ASSERT_EQ(a.type(), b.type());
  ASSERT_EQ(a.value_type(), b.value_type());
  EXPECT_EQ(a.length(), b.length());
  switch (a.value_type()) {
    case STUN_VALUE_ADDRESS:
    case STUN_VALUE_XOR_ADDRESS:
      EXPECT_EQ(static_cast<const StunAddressAttribute&>(a).GetAddress(),
                static_cast<const StunAddressAttribute&>(b).GetAddress());
      break;
    case STUN_VALUE_UINT32:
      EXPECT_EQ(static_cast<const StunUInt32Attribute&>(a).value(),
                static_cast<const StunUInt32Attribute&>(b).value());
      break;
    case STUN_VALUE_UINT64:
      EXPECT_EQ(static_cast<const StunUInt64Attribute&>(a).value(),
                static_cast<const StunUInt64Attribute&>(b).value());
      break;
    case STUN_VALUE_BYTE_STRING:
      EXPECT_EQ(static_cast<const StunByteStringAttribute&>(a).GetString(),
                static_cast<const StunByteStringAttribute&>(b).GetString());
      break;
    case STUN_VALUE_ERROR_CODE: {
      const auto& ea = static_cast<const StunErrorCodeAttribute&>(a);
      const auto& eb = static_cast<const StunErrorCodeAttribute&>(b);
      EXPECT_EQ(ea.code(), eb.code());
      EXPECT_EQ(ea.reason(), eb.reason());
      break;
    }
    case STUN_VALUE_UINT16_LIST: {
      const auto& la = static_cast<const StunUInt16ListAttribute&>(a);
      const auto& lb = static_cast<const StunUInt16ListAttribute&>(b);
      ASSERT_EQ(la.Size(), lb.Size());
      for (size_t i = 0; i < la.Size(); ++i) EXPECT_EQ(la.GetType(i), lb.GetType(i));
      break;
    }
    case STUN_VALUE_UNKNOWN:
      ADD_FAILURE();
  }
}

// Builds a message of the prototype's class holding each attribute that class knows. It checks the
// computed length, parses the bytes back into the same class, compares attribute by attribute, and
// checks that writing the parsed copy gives identical bytes.
void RoundTripEveryKnownAttribute(const StunMessage& prototype) {
  std::unique_ptr<StunMessage> message = prototype.CreateNew();
  message->SetType(STUN_BINDING_RESPONSE);
  ASSERT_TRUE(message->SetTransactionID(kTransactionId));
  size_t expected_length = 0;
  for (const KnownType& t : kTable) {
    const StunAttributeValueType kind = message->GetAttributeValueType(t.type);
    if (kind == STUN_VALUE_UNKNOWN) continue;
    std::unique_ptr<StunAttribute> attr = SampleAttribute(t.type, kind);
    // Each attribute takes a 4-byte header plus its value rounded up to 4: a 3-byte value gives 4
    // + ((3 + 3) & ~3) = 8.
    expected_length += 4 + ((attr->length() + 3) & ~size_t{3});
    message->AddAttribute(std::move(attr));
  }
  EXPECT_EQ(message->length(), expected_length);
  const std::string bytes = Written(*message);
  // The written size is the 20-byte header plus the attribute bytes.
  ASSERT_EQ(bytes.size(), 20 + expected_length);

  std::unique_ptr<StunMessage> parsed = prototype.CreateNew();
  ASSERT_TRUE(ReadInto(parsed.get(), bytes));
  EXPECT_EQ(parsed->type(), STUN_BINDING_RESPONSE);
  EXPECT_EQ(parsed->transaction_id(), kTransactionId);
  ASSERT_EQ(parsed->attributes().size(), message->attributes().size());
  for (size_t i = 0; i < parsed->attributes().size(); ++i) {
    SCOPED_TRACE(message->attributes()[i]->type());
    ExpectSameAttribute(*message->attributes()[i], *parsed->attributes()[i]);
  }
  // Identical bytes show that padding, XOR masks and lengths all survive the round trip.
  EXPECT_EQ(Written(*parsed), bytes);
}

TEST_F(StunTest, RoundTripStunMessage) { RoundTripEveryKnownAttribute(StunMessage()); }
TEST_F(StunTest, RoundTripIceMessage) { RoundTripEveryKnownAttribute(IceMessage()); }
TEST_F(StunTest, RoundTripTurnMessage) { RoundTripEveryKnownAttribute(TurnMessage()); }
TEST_F(StunTest, RoundTripRelayMessage) { RoundTripEveryKnownAttribute(RelayMessage()); }

// ---------------------------------------------------------------------------
// Padding and unknown attributes

TEST_F(StunTest, ByteStringsArePaddedWithZeros) {
  for (size_t size = 0; size <= 8; ++size) {
    SCOPED_TRACE(size);
    StunMessage message;
    ASSERT_TRUE(message.SetTransactionID(kTransactionId));
    message.AddAttribute(
        std::make_unique<StunByteStringAttribute>(STUN_ATTR_USERNAME, std::string(size, 'u')));
    // For example, 5 bytes pad to 8, so the message length is 12 and 32 bytes are written.
    const size_t padded = (size + 3) / 4 * 4;
    EXPECT_EQ(message.length(), 4 + padded);
    const std::string bytes = Written(message);
    ASSERT_EQ(bytes.size(), 24 + padded);
    // Byte 23 is the low byte of the attribute's length field, which holds the unpadded size.
    EXPECT_EQ(static_cast<uint8_t>(bytes[23]), size);  // the unpadded length
    EXPECT_EQ(bytes.substr(24 + size), std::string(padded - size, '\0'));
  }
}

TEST_F(StunTest, NonZeroPaddingIsSkippedWhenRead) {
  // The header length of 0x10 covers the two 8-byte attributes. The reader steps over the padding
  // without checking that it is zero.
  const std::string bytes = Hex("00 01 00 10 21 12 a4 42") + kTransactionId +
                            Hex("00 06 00 01 75 ff ff ff"    // USERNAME "u" with padding ff ff ff
                                "ff 00 00 04 00 00 00 09");  // RETRANSMIT-COUNT 9
  StunMessage message;
  ASSERT_TRUE(ReadInto(&message, bytes));
  EXPECT_EQ(message.GetByteString(STUN_ATTR_USERNAME)->GetString(), "u");
  EXPECT_EQ(message.GetUInt32(STUN_ATTR_RETRANSMIT_COUNT)->value(), 9u);
}

TEST_F(StunTest, UnknownAttributes) {
  const std::string header = Hex("00 01 00 00 21 12 a4 42") + kTransactionId;
  auto with_body = [&](const std::string& body) {
    std::string bytes = header + body;
    // Patches the header's 16-bit length, high byte then low byte, to match the body.
    bytes[2] = static_cast<char>(body.size() >> 8);
    bytes[3] = static_cast<char>(body.size() & 0xFF);
    return bytes;
  };

  // 0x4001 is kept as a byte string; 0x0030 with length 3 is skipped with its
  // one padding byte, and the attribute after it is read in step.
  StunMessage message;
  ASSERT_TRUE(ReadInto(&message, with_body(Hex("40 01 00 02 ab cd 00 00"
                                               "00 30 00 03 01 02 03 00"
                                               "c0 02 00 01 ee 00 00 00"
                                               "ff 00 00 04 00 00 00 2a"))));
  // 0x0030 left no entry, so the three are 0x4001, 0xC002 and the retransmit count.
  ASSERT_EQ(message.attributes().size(), 3u);
  ASSERT_NE(message.GetByteString(0x4001), nullptr);
  EXPECT_EQ(message.GetByteString(0x4001)->GetString(), Hex("ab cd"));
  EXPECT_EQ(message.GetAttribute(0x0030), nullptr);
  ASSERT_NE(message.GetByteString(0xC002), nullptr);
  EXPECT_EQ(message.GetUInt32(STUN_ATTR_RETRANSMIT_COUNT)->value(), 42u);

  // A skipped attribute whose value runs past the end fails the read.
  StunMessage overrun;
  // The attribute declares 8 bytes but only 4 follow.
  EXPECT_FALSE(ReadInto(&overrun, with_body(Hex("00 30 00 08 01 02 03 04"))));
  // So does a kept one.
  StunMessage overrun_kept;
  EXPECT_FALSE(ReadInto(&overrun_kept, with_body(Hex("40 01 00 08 01 02 03 04"))));
  // And a stray half header.
  StunMessage half_header;
  // A 10-byte body ends with two bytes that cannot form an attribute header.
  EXPECT_FALSE(ReadInto(&half_header, with_body(Hex("ff 00 00 04 00 00 00 2a 00 30"))));
}

TEST_F(StunTest, UnknownAttributesListRoundTripAndOddLength) {
  StunMessage message;
  message.SetType(STUN_BINDING_ERROR_RESPONSE);
  ASSERT_TRUE(message.SetTransactionID(kTransactionId));
  message.AddAttribute(
      std::make_unique<StunErrorCodeAttribute>(STUN_ATTR_ERROR_CODE, 420, "Unknown Attribute"));
  auto list = StunAttribute::CreateUnknownAttributes();
  list->AddType(0x0031);
  list->AddType(0x7777);
  // Three 16-bit types make a 6-byte value.
  list->AddType(0x0033);  // 6 bytes: 2 bytes of padding
  message.AddAttribute(std::move(list));
  const std::string bytes = Written(message);

  StunMessage parsed;
  ASSERT_TRUE(ReadInto(&parsed, bytes));
  const StunUInt16ListAttribute* unknown = parsed.GetUnknownAttributes();
  ASSERT_NE(unknown, nullptr);
  ASSERT_EQ(unknown->Size(), 3u);
  EXPECT_EQ(unknown->GetType(1), 0x7777);
  EXPECT_EQ(parsed.GetErrorCodeValue(), 420);

  // A declared length of 3 cannot hold whole 16-bit values, so the read fails.
  const std::string odd =
      Hex("01 11 00 08 21 12 a4 42") + kTransactionId + Hex("00 0a 00 03 00 31 00 00");
  StunMessage odd_message;
  EXPECT_FALSE(ReadInto(&odd_message, odd));

  // A list whose declared length its values do not fill is not written.
  StunMessage hollow;
  ASSERT_TRUE(hollow.SetTransactionID(kTransactionId));
  hollow.AddAttribute(std::make_unique<StunUInt16ListAttribute>(STUN_ATTR_UNKNOWN_ATTRIBUTES, 4));
  rtc::ByteBufferWriter writer;
  EXPECT_FALSE(hollow.Write(&writer));
}

// ---------------------------------------------------------------------------
// Error code

TEST_F(StunTest, ErrorCodeAttribute) {
  StunMessage none;
  EXPECT_EQ(none.GetErrorCode(), nullptr);
  // Without ERROR-CODE, GetErrorCodeValue gives 600.
  EXPECT_EQ(none.GetErrorCodeValue(), 600);

  const std::string prefix = Hex("01 11 00 0c 21 12 a4 42") + kTransactionId;
  StunMessage message;
  ASSERT_TRUE(ReadInto(&message, prefix + Hex("00 09 00 06 00 00 04 14 4e 6f 00 00")));
  // The value is class * 100 + number: 4 * 100 + 20 = 420.
  EXPECT_EQ(message.GetErrorCodeValue(), 420);
  EXPECT_EQ(message.GetErrorCode()->error_class(), 4);
  EXPECT_EQ(message.GetErrorCode()->number(), 20);
  EXPECT_EQ(message.GetErrorCode()->reason(), "No");
  EXPECT_FALSE(log_.Contains("error-code bits not zero", rtc::LS_ERROR));

  // Bits above the class are logged and the value still read.
  StunMessage high_bits;
  ASSERT_TRUE(ReadInto(&high_bits, prefix + Hex("00 09 00 06 00 01 0c 1e 4e 6f 00 00")));
  EXPECT_TRUE(log_.Contains("error-code bits not zero", rtc::LS_ERROR));
  EXPECT_EQ(high_bits.GetErrorCodeValue(), 430);

  // Shorter than the 4-byte code word.
  const std::string short_code =
      Hex("01 11 00 08 21 12 a4 42") + kTransactionId + Hex("00 09 00 03 00 00 04 00");
  StunMessage bad;
  EXPECT_FALSE(ReadInto(&bad, short_code));

  auto created = StunAttribute::CreateErrorCode();
  EXPECT_EQ(created->type(), STUN_ATTR_ERROR_CODE);
  // A new error code is 4 bytes with no reason. "Unauthorized" adds 12 bytes, making 16, and 401
  // splits into class 4 and number 1.
  EXPECT_EQ(created->length(), 4u);
  EXPECT_EQ(created->code(), 0);
  created->SetCode(401);
  created->SetReason("Unauthorized");
  EXPECT_EQ(created->length(), 16u);
  EXPECT_EQ(created->error_class(), 4);
  EXPECT_EQ(created->number(), 1);
}

// ---------------------------------------------------------------------------
// 0x8022: tagged value or SOFTWARE

TEST_F(StunTest, TaggedValues) {
  StunMessage message;
  ASSERT_TRUE(message.SetTransactionID(kTransactionId));
  EXPECT_EQ(message.GetTaggedAttribute(5), nullptr);
  message.AddAttribute(std::make_unique<StunUInt64Attribute>(
      STUN_ATTR_TAGGED_VALUE, StunUInt64Attribute::MakeTagged(3, 0xAAAA)));
  message.AddAttribute(std::make_unique<StunUInt64Attribute>(
      STUN_ATTR_TAGGED_VALUE, StunUInt64Attribute::MakeTagged(5, 0xBBBB)));
  const std::string bytes = Written(message);
  // The 64-bit value is written with the tag in the upper 32 bits and the payload in the lower 32
  // bits.
  EXPECT_EQ(bytes.substr(20, 12), Hex("80 22 00 08 00 00 00 03 00 00 aa aa"));

  StunMessage parsed;
  ASSERT_TRUE(ReadInto(&parsed, bytes));
  const StunUInt64Attribute* five = parsed.GetTaggedAttribute(5);
  ASSERT_NE(five, nullptr);
  // The lookup finds tag 5 in the second attribute even though tag 3 comes first, and an absent
  // tag gives null.
  EXPECT_EQ(five, parsed.attributes()[1].get());
  EXPECT_EQ(five->tag(), 5u);
  EXPECT_EQ(five->payload(), 0xBBBBu);
  EXPECT_EQ(parsed.GetTaggedAttribute(3)->payload(), 0xAAAAu);
  EXPECT_EQ(parsed.GetTaggedAttribute(4), nullptr);
}

TEST_F(StunTest, SoftwareTextIsNotReadAsTaggedValue) {
  // A standard server's SOFTWARE of 21 bytes, followed by XOR-MAPPED-ADDRESS.
  StunMessage server;
  server.SetType(STUN_BINDING_RESPONSE);
  ASSERT_TRUE(server.SetTransactionID(kTransactionId));
  server.AddAttribute(
      std::make_unique<StunByteStringAttribute>(STUN_ATTR_SOFTWARE, "Example-4.6.1 'Relay'"));
  server.AddAttribute(std::make_unique<StunXorAddressAttribute>(
      STUN_ATTR_XOR_MAPPED_ADDRESS, rtc::SocketAddress("127.0.0.1", 50000)));
  // The fingerprint makes the check at the end of this test cover bytes that include the text
  // attribute and its padding.
  ASSERT_TRUE(server.AddFingerprint());
  const std::string bytes = Written(server);

  StunMessage parsed;
  ASSERT_TRUE(ReadInto(&parsed, bytes));
  // SOFTWARE, XOR-MAPPED-ADDRESS and FINGERPRINT are all read, so the 21-byte text was stepped
  // over in step.
  ASSERT_EQ(parsed.attributes().size(), 3u);
  EXPECT_EQ(parsed.GetByteString(STUN_ATTR_SOFTWARE)->GetString(), "Example-4.6.1 'Relay'");
  EXPECT_EQ(parsed.GetTaggedAttribute(0x4578616d), nullptr);  // "Exam"
  EXPECT_EQ(parsed.GetAddress(STUN_ATTR_XOR_MAPPED_ADDRESS)->GetAddress(),
            rtc::SocketAddress("127.0.0.1", 50000));
  EXPECT_TRUE(StunMessage::ValidateFingerprint(bytes.data(), bytes.size()));

  // Short texts too (the 4-byte value would otherwise fail a 64-bit read).
  const std::string four =
      Hex("01 01 00 08 21 12 a4 42") + kTransactionId + Hex("80 22 00 04 61 62 63 64");
  StunMessage short_text;
  ASSERT_TRUE(ReadInto(&short_text, four));
  EXPECT_EQ(short_text.GetByteString(STUN_ATTR_SOFTWARE)->GetString(), "abcd");
}

TEST_F(StunTest, FixedSizeAttributeWithWrongLength) {
  // The length of 0x18 (24) is 12 + 8 + 4: the 8-byte FINGERPRINT, the retransmit count, and an
  // empty USERNAME.
  const std::string prefix = Hex("00 01 00 18 21 12 a4 42") + kTransactionId;
  // FINGERPRINT declared with 8 bytes (optional range): stepped over whole,
  // and the attribute after it is read in step.
  {
    StunMessage message;
    ASSERT_TRUE(ReadInto(&message, prefix + Hex("80 28 00 08 01 02 03 04 05 06 07 08"
                                                "ff 00 00 04 00 00 00 07"
                                                "00 06 00 00")));
    EXPECT_EQ(message.GetAttribute(STUN_ATTR_FINGERPRINT), nullptr);
    ASSERT_NE(message.GetUInt32(STUN_ATTR_RETRANSMIT_COUNT), nullptr);
    EXPECT_EQ(message.GetUInt32(STUN_ATTR_RETRANSMIT_COUNT)->value(), 7u);
    EXPECT_NE(message.GetByteString(STUN_ATTR_USERNAME), nullptr);
  }
  // ICE-CONTROLLING (optional) declared with 4 bytes: stepped over.
  {
    // ICE-CONTROLLING is known only to IceMessage, so this class is needed for the wrong length to
    // matter.
    IceMessage message;
    const std::string bytes = Hex("00 01 00 10 21 12 a4 42") + kTransactionId +
                              Hex("80 2a 00 04 01 02 03 04 ff 00 00 04 00 00 00 07");
    ASSERT_TRUE(ReadInto(&message, bytes));
    EXPECT_EQ(message.GetAttribute(STUN_ATTR_ICE_CONTROLLING), nullptr);
    EXPECT_EQ(message.GetUInt32(STUN_ATTR_RETRANSMIT_COUNT)->value(), 7u);
  }
  // PRIORITY (comprehension-required) declared with 8 bytes: the message fails.
  {
    IceMessage message;
    // Below 0x8000 the attribute must be understood, so a wrong size fails the whole read instead
    // of being skipped.
    EXPECT_FALSE(ReadInto(&message, prefix + Hex("00 24 00 08 01 02 03 04 05 06 07 08"
                                                 "ff 00 00 04 00 00 00 07"
                                                 "00 06 00 00")));
  }
  // An optional one that runs past the end still fails.
  {
    StunMessage message;
    const std::string bytes =
        Hex("00 01 00 08 21 12 a4 42") + kTransactionId + Hex("80 28 00 08 01 02 03 04");
    // The 8 declared bytes do not fit, whatever the attribute's range.
    EXPECT_FALSE(ReadInto(&message, bytes));
  }
}

// ---------------------------------------------------------------------------
// Addresses

TEST_F(StunTest, AddressAttributeForms) {
  // An empty address has length 0. IPv4 needs 8 bytes and IPv6 needs 20, which is 4 plus the
  // 16-byte address.
  auto created = StunAttribute::CreateAddress(STUN_ATTR_MAPPED_ADDRESS);
  EXPECT_EQ(created->length(), 0u);
  EXPECT_EQ(created->family(), STUN_ADDRESS_UNDEF);
  created->SetAddress(rtc::SocketAddress("1.2.3.4", 5));
  EXPECT_EQ(created->length(), 8u);
  EXPECT_EQ(created->family(), STUN_ADDRESS_IPV4);
  created->SetAddress(rtc::SocketAddress("::1", 5));
  EXPECT_EQ(created->length(), 20u);
  EXPECT_EQ(created->family(), STUN_ADDRESS_IPV6);

  // Writing an address of no family fails with a log line.
  StunMessage message;
  ASSERT_TRUE(message.SetTransactionID(kTransactionId));
  message.AddAttribute(StunAttribute::CreateAddress(STUN_ATTR_MAPPED_ADDRESS));
  rtc::ByteBufferWriter writer;
  EXPECT_FALSE(message.Write(&writer));
  EXPECT_TRUE(log_.Contains("Error writing address attribute: unknown family.", rtc::LS_ERROR));

  StunMessage xor_message;
  ASSERT_TRUE(xor_message.SetTransactionID(kTransactionId));
  xor_message.AddAttribute(StunAttribute::CreateXorAddress(STUN_ATTR_XOR_MAPPED_ADDRESS));
  rtc::ByteBufferWriter xor_writer;
  EXPECT_FALSE(xor_message.Write(&xor_writer));
  EXPECT_TRUE(log_.Contains("Error writing xor-address attribute: unknown family.", rtc::LS_ERROR));

  // Bad family and family/length mismatches fail the read.
  const std::string prefix = Hex("00 01 00 0c 21 12 a4 42") + kTransactionId;
  // Family 3 is neither IPv4 nor IPv6, and an IPv6 family needs 20 bytes, not 8.
  for (const char* attr : {"00 01 00 08 00 03 00 50 0a 00 00 01",     // family 3
                           "00 01 00 08 00 02 00 50 0a 00 00 01",     // IPv6 in 8
                           "00 20 00 08 00 02 00 50 0a 00 00 01"}) {  // XOR, IPv6 in 8
    SCOPED_TRACE(attr);
    StunMessage m;
    EXPECT_FALSE(ReadInto(&m, prefix + Hex(attr)));
  }
}

TEST_F(StunTest, XorAddressesMaskWithCookieAndTransactionId) {
  StunMessage message;
  ASSERT_TRUE(message.SetTransactionID(kTransactionId));
  message.AddAttribute(std::make_unique<StunXorAddressAttribute>(
      STUN_ATTR_XOR_MAPPED_ADDRESS, rtc::SocketAddress("192.0.2.1", 32853)));
  message.AddAttribute(std::make_unique<StunXorAddressAttribute>(
      STUN_ATTR_XOR_MAPPED_ADDRESS,
      rtc::SocketAddress("2001:db8:1234:5678:11:2233:4455:6677", 32853)));
  // The first attribute occupies bytes 20 to 31 and the second occupies bytes 32 to 55.
  const std::string bytes = Written(message);
  // The same masked bytes as the outside vectors.
  EXPECT_EQ(bytes.substr(20, 12), Hex("00 20 00 08 00 01 a1 47 e1 12 a6 43"));
  EXPECT_EQ(bytes.substr(32, 24), Hex("00 20 00 14 00 02 a1 47 01 13 a9 fa a5 d3 f1 79"
                                      "bc 25 f4 b5 be d2 b9 d9"));
}

TEST_F(StunTest, XorIPv6InLegacyMessage) {
  // Read: the mask needs a 12-byte id, so the address comes out unset.
  const std::string legacy =
      Hex("01 01 00 18 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10"
          "00 20 00 14 00 02 a1 47 01 13 a9 fa a5 d3 f1 79 bc 25 f4 b5"
          "be d2 b9 d9");
  StunMessage message;
  ASSERT_TRUE(ReadInto(&message, legacy));
  const StunAddressAttribute* mapped = message.GetAddress(STUN_ATTR_XOR_MAPPED_ADDRESS);
  ASSERT_NE(mapped, nullptr);
  // An unset address reads back with family AF_UNSPEC.
  EXPECT_EQ(mapped->ipaddr().family(), AF_UNSPEC);

  // Write: fails without a log line.
  StunMessage out;
  ASSERT_TRUE(out.SetTransactionID(legacy.substr(4, 16)));
  out.AddAttribute(std::make_unique<StunXorAddressAttribute>(STUN_ATTR_XOR_MAPPED_ADDRESS,
                                                             rtc::SocketAddress("2001:db8::1", 1)));
  rtc::ByteBufferWriter writer;
  EXPECT_FALSE(out.Write(&writer));
  // Unlike an address with no family, this failure logs nothing.
  EXPECT_FALSE(log_.Contains("unknown family", rtc::LS_ERROR));

  // IPv4 works in a legacy message: only the cookie is used.
  StunMessage v4;
  ASSERT_TRUE(v4.SetTransactionID(legacy.substr(4, 16)));
  v4.AddAttribute(std::make_unique<StunXorAddressAttribute>(
      STUN_ATTR_XOR_MAPPED_ADDRESS, rtc::SocketAddress("192.0.2.1", 32853)));
  StunMessage v4_parsed;
  ASSERT_TRUE(ReadInto(&v4_parsed, Written(v4)));
  EXPECT_EQ(v4_parsed.GetAddress(STUN_ATTR_XOR_MAPPED_ADDRESS)->GetAddress(),
            rtc::SocketAddress("192.0.2.1", 32853));
}

TEST_F(StunTest, GetAddressPrefersPlainMappedAddress) {
  StunMessage message;
  ASSERT_TRUE(message.SetTransactionID(kTransactionId));
  message.AddAttribute(std::make_unique<StunXorAddressAttribute>(
      STUN_ATTR_XOR_MAPPED_ADDRESS, rtc::SocketAddress("10.0.0.2", 2)));
  // With only the XOR form present, asking for MAPPED-ADDRESS returns it.
  EXPECT_EQ(message.GetAddress(STUN_ATTR_MAPPED_ADDRESS)->GetAddress(),
            rtc::SocketAddress("10.0.0.2", 2));
  message.AddAttribute(std::make_unique<StunAddressAttribute>(STUN_ATTR_MAPPED_ADDRESS,
                                                              rtc::SocketAddress("10.0.0.1", 1)));
  // Once a plain MAPPED-ADDRESS exists, it wins. ALTERNATE-SERVER has no such fallback.
  EXPECT_EQ(message.GetAddress(STUN_ATTR_MAPPED_ADDRESS)->GetAddress(),
            rtc::SocketAddress("10.0.0.1", 1));
  EXPECT_EQ(message.GetAddress(STUN_ATTR_ALTERNATE_SERVER), nullptr);
}

// ---------------------------------------------------------------------------
// Integrity and fingerprint

TEST_F(StunTest, IntegrityAndFingerprintAddedAndValidated) {
  IceMessage message;
  message.SetType(STUN_BINDING_REQUEST);
  ASSERT_TRUE(message.SetTransactionID(kTransactionId));
  message.AddAttribute(
      std::make_unique<StunByteStringAttribute>(STUN_ATTR_USERNAME, "rfrag:lfrag"));
  message.AddAttribute(std::make_unique<StunUInt32Attribute>(STUN_ATTR_PRIORITY, 0x6e0001ff));
  ASSERT_TRUE(message.AddMessageIntegrity(kShortTermPassword));
  const std::string integrity_only = Written(message);
  ASSERT_TRUE(message.AddFingerprint());
  const std::string both = Written(message);

  EXPECT_TRUE(StunMessage::ValidateMessageIntegrity(integrity_only.data(), integrity_only.size(),
                                                    kShortTermPassword));
  // This copy was written before the fingerprint was added, so it has none.
  EXPECT_FALSE(StunMessage::ValidateFingerprint(integrity_only.data(), integrity_only.size()));
  // FINGERPRINT after MESSAGE-INTEGRITY: the length is adjusted back.
  EXPECT_TRUE(StunMessage::ValidateMessageIntegrity(both.data(), both.size(), kShortTermPassword));
  EXPECT_TRUE(StunMessage::ValidateFingerprint(both.data(), both.size()));
  EXPECT_FALSE(StunMessage::ValidateMessageIntegrity(both.data(), both.size(), "other"));

  // Any flipped bit breaks both checks (the fingerprint's own value aside).
  for (size_t i = 0; i < both.size() - 8; ++i) {
    std::string tampered = both;
    tampered[i] ^= 0x01;
    EXPECT_FALSE(StunMessage::ValidateFingerprint(tampered.data(), tampered.size())) << i;
    EXPECT_FALSE(
        StunMessage::ValidateMessageIntegrity(tampered.data(), tampered.size(), kShortTermPassword))
        << i;
  }
  std::string bad_length = both;
  // A length changed by 4 no longer covers the same bytes, so integrity fails.
  bad_length[3] ^= 0x04;
  EXPECT_FALSE(StunMessage::ValidateMessageIntegrity(bad_length.data(), bad_length.size(),
                                                     kShortTermPassword));

  // The parsed message holds both attributes with the written values.
  IceMessage parsed;
  ASSERT_TRUE(ReadInto(&parsed, both));
  // A MESSAGE-INTEGRITY value is 20 bytes.
  EXPECT_EQ(parsed.GetByteString(STUN_ATTR_MESSAGE_INTEGRITY)->length(), 20u);
  EXPECT_EQ(parsed.attributes().back()->type(), STUN_ATTR_FINGERPRINT);
}

TEST_F(StunTest, IntegrityValidationRefusals) {
  StunMessage message;
  message.SetType(STUN_BINDING_REQUEST);
  ASSERT_TRUE(message.SetTransactionID(kTransactionId));
  message.AddAttribute(std::make_unique<StunByteStringAttribute>(STUN_ATTR_USERNAME, "user"));
  const std::string no_integrity = Written(message);
  // A message without MESSAGE-INTEGRITY fails validation.
  EXPECT_FALSE(StunMessage::ValidateMessageIntegrity(no_integrity.data(), no_integrity.size(),
                                                     kShortTermPassword));

  // MESSAGE-INTEGRITY of 16 bytes.
  StunMessage short_mi;
  ASSERT_TRUE(short_mi.SetTransactionID(kTransactionId));
  short_mi.AddAttribute(
      std::make_unique<StunByteStringAttribute>(STUN_ATTR_MESSAGE_INTEGRITY, std::string(16, 'x')));
  const std::string short_bytes = Written(short_mi);
  EXPECT_FALSE(StunMessage::ValidateMessageIntegrity(short_bytes.data(), short_bytes.size(),
                                                     kShortTermPassword));

  // Sizes that are not whole messages.
  ASSERT_TRUE(message.AddMessageIntegrity(kShortTermPassword));
  const std::string good = Written(message);
  EXPECT_FALSE(
      StunMessage::ValidateMessageIntegrity(good.data(), good.size() - 4, kShortTermPassword));
  // Four bytes short, a bare 20-byte header, and a null buffer are all refused.
  EXPECT_FALSE(StunMessage::ValidateMessageIntegrity(good.data(), 20, kShortTermPassword));
  EXPECT_FALSE(StunMessage::ValidateMessageIntegrity(nullptr, 0, kShortTermPassword));
}

TEST_F(StunTest, FingerprintValidationRefusals) {
  StunMessage message;
  message.SetType(STUN_BINDING_INDICATION);
  ASSERT_TRUE(message.SetTransactionID(kTransactionId));
  ASSERT_TRUE(message.AddFingerprint());
  const std::string bytes = Written(message);
  // 28 bytes is the 20-byte header plus the 8-byte FINGERPRINT attribute.
  ASSERT_EQ(bytes.size(), 28u);
  EXPECT_TRUE(StunMessage::ValidateFingerprint(bytes.data(), bytes.size()));
  // Cutting the message to 24 bytes makes the fingerprint check fail.
  EXPECT_FALSE(StunMessage::ValidateFingerprint(bytes.data(), 24));

  StunMessage other;
  ASSERT_TRUE(other.SetTransactionID(kTransactionId));
  other.AddAttribute(std::make_unique<StunUInt32Attribute>(STUN_ATTR_RETRANSMIT_COUNT, 1));
  const std::string not_last = Written(other);
  // Without a trailing FINGERPRINT the check fails.
  EXPECT_FALSE(StunMessage::ValidateFingerprint(not_last.data(), not_last.size()));

  // A legacy message has no cookie and so no fingerprint.
  StunMessage legacy;
  ASSERT_TRUE(legacy.SetTransactionID(std::string(16, 'L')));
  ASSERT_TRUE(legacy.AddFingerprint());
  const std::string legacy_bytes = Written(legacy);
  EXPECT_FALSE(StunMessage::ValidateFingerprint(legacy_bytes.data(), legacy_bytes.size()));
}

TEST_F(StunTest, OversizeValuesAreRefusedNotTruncated) {
  StunMessage message;
  ASSERT_TRUE(message.SetTransactionID(kTransactionId));
  message.AddAttribute(
      std::make_unique<StunByteStringAttribute>(STUN_ATTR_DATA, std::string(70000, 'd')));
  rtc::ByteBufferWriter writer;
  // 70000 does not fit the 16-bit attribute length, and MESSAGE-INTEGRITY cannot be added either.
  EXPECT_FALSE(message.Write(&writer));
  EXPECT_FALSE(message.AddMessageIntegrity(kShortTermPassword));

  // Values that fit one by one but not together overflow the message length.
  StunMessage big;
  ASSERT_TRUE(big.SetTransactionID(kTransactionId));
  for (int i = 0; i < 2; ++i) {
    big.AddAttribute(
        std::make_unique<StunByteStringAttribute>(STUN_ATTR_DATA, std::string(40000, 'd')));
  }
  rtc::ByteBufferWriter big_writer;
  // Two 40000-byte values plus their headers exceed the 16-bit message length.
  EXPECT_FALSE(big.Write(&big_writer));
}

TEST_F(StunTest, FailedReadKeepsWhatWasRead) {
  const std::string bytes = Hex("01 01 00 10 21 12 a4 42") + kTransactionId +
                            Hex("ff 00 00 04 00 00 00 05 00 09 00 02 00 00 00 00");
  StunMessage message;
  EXPECT_FALSE(ReadInto(&message, bytes));
  EXPECT_EQ(message.type(), STUN_BINDING_RESPONSE);
  EXPECT_EQ(message.transaction_id(), kTransactionId);
  ASSERT_EQ(message.attributes().size(), 1u);
  EXPECT_EQ(message.GetUInt32(STUN_ATTR_RETRANSMIT_COUNT)->value(), 5u);
}

TEST_F(StunTest, ByteStringOperations) {
  auto attr = StunAttribute::CreateByteString(STUN_ATTR_USERNAME);
  // A new byte string has no buffer and length 0. CopyBytes, SetByte and SetBytes then replace or
  // edit its contents.
  EXPECT_EQ(attr->bytes(), nullptr);
  EXPECT_EQ(attr->length(), 0u);
  attr->CopyBytes("hello", 5);
  EXPECT_EQ(attr->length(), 5u);
  EXPECT_EQ(attr->GetByte(1), 'e');
  attr->SetByte(0, 'j');
  EXPECT_EQ(attr->GetString(), "jello");
  attr->SetBytes(std::string("xy"));
  EXPECT_EQ(attr->length(), 2u);
  EXPECT_EQ(attr->string_view(), "xy");
}

}  // namespace
}  // namespace rtcmedia
