// Bounded random-input run of the STUN codec: random bytes and mutated
// well-formed messages through every message kind's Read and through both raw
// validations. CI runs it under AddressSanitizer and UndefinedBehaviorSanitizer
// (label "fuzz"), so a read past the received bytes fails the run.
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "p2p/base/stun.h"
#include "rtc_base/byte_buffer.h"
#include "rtc_base/socket_address.h"

namespace rtcmedia {
namespace {

const char kPassword[] = "fuzz-password";

std::string Written(const StunMessage& message) {
  rtc::ByteBufferWriter writer;
  EXPECT_TRUE(message.Write(&writer));
  return std::string(writer.Data(), writer.Length());
}

// Well-formed seeds covering every value kind, both families, legacy ids,
// integrity and fingerprint.
std::vector<std::string> Seeds() {
  std::vector<std::string> seeds;
  const std::string id = "0123456789ab";

  TurnMessage turn;
  turn.SetType(TURN_ALLOCATE_ERROR_RESPONSE);
  turn.SetTransactionID(id);
  turn.AddAttribute(std::make_unique<StunErrorCodeAttribute>(STUN_ATTR_ERROR_CODE, 401, "Nope"));
  turn.AddAttribute(std::make_unique<StunByteStringAttribute>(STUN_ATTR_REALM, "realm"));
  turn.AddAttribute(std::make_unique<StunByteStringAttribute>(STUN_ATTR_NONCE, "nonce-1"));
  turn.AddAttribute(std::make_unique<StunXorAddressAttribute>(
      STUN_ATTR_XOR_RELAYED_ADDRESS, rtc::SocketAddress("2001:db8::5", 5000)));
  turn.AddAttribute(std::make_unique<StunXorAddressAttribute>(
      STUN_ATTR_XOR_PEER_ADDRESS, rtc::SocketAddress("10.1.2.3", 6000)));
  turn.AddAttribute(std::make_unique<StunUInt32Attribute>(STUN_ATTR_TURN_LIFETIME, 600));
  auto unknown = StunAttribute::CreateUnknownAttributes();
  unknown->AddType(0x0031);
  turn.AddAttribute(std::move(unknown));
  turn.AddMessageIntegrity(kPassword);
  turn.AddFingerprint();
  seeds.push_back(Written(turn));

  IceMessage ice;
  ice.SetType(STUN_BINDING_REQUEST);
  ice.SetTransactionID(id);
  ice.AddAttribute(std::make_unique<StunByteStringAttribute>(STUN_ATTR_USERNAME, "a:b"));
  ice.AddAttribute(std::make_unique<StunUInt32Attribute>(STUN_ATTR_PRIORITY, 7));
  ice.AddAttribute(std::make_unique<StunUInt64Attribute>(STUN_ATTR_ICE_CONTROLLING, 9));
  ice.AddAttribute(std::make_unique<StunUInt64Attribute>(STUN_ATTR_TAGGED_VALUE, 0x500000001ull));
  ice.AddAttribute(std::make_unique<StunByteStringAttribute>(STUN_ATTR_SOFTWARE, "agent 1.0"));
  ice.AddMessageIntegrity(kPassword);
  ice.AddFingerprint();
  seeds.push_back(Written(ice));

  RelayMessage relay;
  relay.SetType(STUN_BINDING_RESPONSE);
  relay.SetTransactionID("0123456789abcdef");  // legacy
  relay.AddAttribute(std::make_unique<StunAddressAttribute>(STUN_ATTR_MAPPED_ADDRESS,
                                                            rtc::SocketAddress("192.0.2.9", 9)));
  relay.AddAttribute(std::make_unique<StunAddressAttribute>(STUN_ATTR_RELAY_SOURCE_ADDRESS,
                                                            rtc::SocketAddress("2001:db8::9", 9)));
  relay.AddAttribute(std::make_unique<StunByteStringAttribute>(STUN_ATTR_DATA, "payload"));
  seeds.push_back(Written(relay));
  return seeds;
}

std::string Mutate(std::string bytes, std::mt19937* rng) {
  std::uniform_int_distribution<int> edits(1, 4);
  for (int n = edits(*rng); n > 0; --n) {
    std::uniform_int_distribution<size_t> at(0, bytes.empty() ? 0 : bytes.size() - 1);
    const size_t where = at(*rng);
    switch (std::uniform_int_distribution<int>(0, 4)(*rng)) {
      case 0:  // one random byte
        if (!bytes.empty()) bytes[where] = static_cast<char>((*rng)() & 0xFF);
        break;
      case 1:  // an attribute length or type byte: the fields that steer parsing
        if (bytes.size() > 20) {
          const size_t field = 20 + (((*rng)() % ((bytes.size() - 20) / 4 + 1)) * 4);
          if (field + 3 < bytes.size()) bytes[field + 2 + (*rng)() % 2] ^= 1 << ((*rng)() % 8);
        }
        break;
      case 2:  // truncate
        bytes.resize(where);
        break;
      case 3:  // append
        bytes.append(1 + (*rng)() % 12, static_cast<char>((*rng)() & 0xFF));
        break;
      default:  // keep the header length in step with the size, so parsing goes deep
        if (bytes.size() >= 20) {
          const size_t body = bytes.size() - 20;
          bytes[2] = static_cast<char>(body >> 8);
          bytes[3] = static_cast<char>(body & 0xFF);
        }
    }
  }
  return bytes;
}

// What a successful read promises: every attribute is of the kind its getter
// reports, and together they fit in the declared length.
void CheckParsed(const StunMessage& message, size_t size) {
  size_t used = 0;
  for (const auto& attr : message.attributes()) {
    used += 4 + ((attr->length() + 3) & ~size_t{3});
    switch (attr->value_type()) {
      case STUN_VALUE_UINT32:
        EXPECT_EQ(attr->length(), 4u);
        break;
      case STUN_VALUE_UINT64:
        EXPECT_EQ(attr->length(), 8u);
        break;
      case STUN_VALUE_BYTE_STRING:
        EXPECT_EQ(static_cast<const StunByteStringAttribute&>(*attr).string_view().size(),
                  attr->length());
        break;
      default:
        break;
    }
  }
  // The last attribute's padding may be missing; nothing more.
  EXPECT_LE(used, message.length() + 3);
  EXPECT_EQ(message.length() + kStunHeaderSize, size);
}

void Exercise(const std::string& bytes) {
  std::unique_ptr<StunMessage> kinds[] = {
      std::make_unique<StunMessage>(), std::make_unique<IceMessage>(),
      std::make_unique<TurnMessage>(), std::make_unique<RelayMessage>()};
  for (auto& message : kinds) {
    rtc::ByteBufferReader reader(bytes.data(), bytes.size());
    if (message->Read(&reader)) {
      CheckParsed(*message, bytes.size());
      message->GetErrorCodeValue();
      message->GetTaggedAttribute(5);
      message->GetAddress(STUN_ATTR_MAPPED_ADDRESS);
      rtc::ByteBufferWriter writer;
      message->Write(&writer);
    }
  }
  StunMessage::ValidateMessageIntegrity(bytes.data(), bytes.size(), kPassword);
  StunMessage::ValidateFingerprint(bytes.data(), bytes.size());
}

TEST(StunFuzzTest, MutatedMessages) {
  const std::vector<std::string> seeds = Seeds();
  ASSERT_TRUE(StunMessage::ValidateFingerprint(seeds[0].data(), seeds[0].size()));
  ASSERT_TRUE(StunMessage::ValidateFingerprint(seeds[1].data(), seeds[1].size()));
  std::mt19937 rng(20261214);
  int parsed = 0;
  for (int i = 0; i < 30000; ++i) {
    std::string bytes = Mutate(seeds[i % seeds.size()], &rng);
    Exercise(bytes);
    StunMessage probe;
    rtc::ByteBufferReader reader(bytes.data(), bytes.size());
    parsed += probe.Read(&reader) ? 1 : 0;
  }
  // The mutations must leave enough messages readable to reach the
  // attribute code, not only the header checks.
  EXPECT_GT(parsed, 1000);
}

TEST(StunFuzzTest, RandomBytes) {
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) {
    std::string bytes(static_cast<size_t>(rng() % 96), '\0');
    for (char& c : bytes) c = static_cast<char>(rng() & 0xFF);
    // Half of them get a plausible header so the attribute loop runs.
    if (i % 2 == 0 && bytes.size() >= 20) {
      bytes[0] &= 0x3F;
      const size_t body = bytes.size() - 20;
      bytes[2] = static_cast<char>(body >> 8);
      bytes[3] = static_cast<char>(body & 0xFF);
      bytes.replace(4, 4, "\x21\x12\xA4\x42");
    }
    Exercise(bytes);
  }
}

}  // namespace
}  // namespace rtcmedia
