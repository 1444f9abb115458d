// Bounded random-input run of the connection's and the UDP port's handling
// of network input: random bytes and mutated well-formed responses and
// requests (XOR-MAPPED-ADDRESS of both families, error codes, nominations,
// network information, acknowledgements, path information: switch
// acknowledgements, exit-address changes, clock messages), on the first
// socket and on the second. CI runs it under AddressSanitizer and
// UndefinedBehaviorSanitizer (label "fuzz").
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "p2p/base/connection.h"
#include "p2p/base/connection_fuzz_target_for_testing.h"
#include "p2p/base/stun.h"
#include "rtc_base/byte_buffer.h"
#include "rtc_base/logging.h"

namespace rtcmedia {
namespace {

// Builds a well-formed message: the attributes that `add` puts in, a fixed 12-byte transaction id
// and, last of all, a fingerprint over everything before it. No integrity is added, because the
// target re-signs the attributes itself with its own transaction ids and passwords.
std::string Seed(int type, const std::function<void(IceMessage*)>& add) {
  IceMessage message;
  message.SetType(type);
  message.SetTransactionID("0123456789ab");
  add(&message);
  message.AddFingerprint();
  rtc::ByteBufferWriter writer;
  message.Write(&writer);
  return std::string(writer.Data(), writer.Length());
}

// Seeds covering each input kind the target feeds to the connection: responses with IPv4 and IPv6
// mapped addresses and path information, an error response, and a request.
std::vector<std::string> ConnectionSeeds() {
  return {
      Seed(STUN_BINDING_RESPONSE,
           [](IceMessage* m) {
             m->AddAttribute(std::make_unique<StunXorAddressAttribute>(
                 STUN_ATTR_XOR_MAPPED_ADDRESS, rtc::SocketAddress("203.0.113.4", 6000)));
             m->AddAttribute(std::make_unique<StunUInt64Attribute>(
                 STUN_ATTR_PATH_INFO, StunUInt64Attribute::MakeTagged(3, 7)));
           }),
      Seed(STUN_BINDING_RESPONSE,
           [](IceMessage* m) {
             m->AddAttribute(std::make_unique<StunXorAddressAttribute>(
                 STUN_ATTR_XOR_MAPPED_ADDRESS, rtc::SocketAddress("2001:db8::7", 6000)));
           }),
      // A switch acknowledgement, an exit-address change naming the
      // connection, and both clock-synchronisation kinds.
      Seed(STUN_BINDING_RESPONSE,
           [](IceMessage* m) {
             m->AddAttribute(std::make_unique<StunXorAddressAttribute>(
                 STUN_ATTR_XOR_MAPPED_ADDRESS, rtc::SocketAddress("192.168.1.7", 5000)));
             for (const auto& info : {std::make_pair(1u, 1u), std::make_pair(3u, 1u),
                                      std::make_pair(5u, 4000u), std::make_pair(7u, 4010u)}) {
               m->AddAttribute(std::make_unique<StunUInt64Attribute>(
                   STUN_ATTR_PATH_INFO, StunUInt64Attribute::MakeTagged(info.first, info.second)));
             }
           }),
      Seed(STUN_BINDING_ERROR_RESPONSE,
           [](IceMessage* m) {
             m->AddAttribute(
                 std::make_unique<StunErrorCodeAttribute>(STUN_ATTR_ERROR_CODE, 487, "Role"));
           }),
      Seed(STUN_BINDING_REQUEST,
           [](IceMessage* m) {
             // The username joins the target's local ufrag and remote ufrag with a colon, in that
             // order.
             m->AddAttribute(std::make_unique<StunByteStringAttribute>(STUN_ATTR_USERNAME, "fzlc:fzrm"));
             m->AddAttribute(std::make_unique<StunUInt64Attribute>(STUN_ATTR_ICE_CONTROLLING, 9));
             m->AddAttribute(std::make_unique<StunByteStringAttribute>(STUN_ATTR_USE_CANDIDATE));
             m->AddAttribute(std::make_unique<StunUInt32Attribute>(STUN_ATTR_NOMINATION, 0));
             m->AddAttribute(std::make_unique<StunUInt32Attribute>(STUN_ATTR_NETWORK_INFO, 0x10032));
             m->AddAttribute(std::make_unique<StunByteStringAttribute>(
                 STUN_ATTR_LAST_ICE_CHECK_RECEIVED, "whatever-id!"));
           }),
  };
}

TEST(ConnectionFuzzTest, RandomAndMutatedInputs) {
  // The previous threshold is saved and restored at the end, so that silencing logs here does not
  // affect other tests.
  const int saved = rtc::GetLogSeverityThreshold();
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  // A fixed seed gives the same inputs on every run, so a failure repeats.
  std::mt19937 random(20261214);
  const std::vector<std::string> seeds = ConnectionSeeds();
  for (const std::string& seed : seeds) {
    FuzzConnectionOnce(reinterpret_cast<const uint8_t*>(seed.data()), seed.size());
  }
  for (int i = 0; i < 3000; ++i) {
    std::string input;
    // Every fourth input (750 of the 3000) is purely random bytes of length 0 to 199. The rest are
    // seeds with 1 to 6 bytes overwritten.
    if (i % 4 == 0) {
      input.resize(random() % 200);
      for (char& c : input) c = static_cast<char>(random());
    } else {
      input = seeds[random() % seeds.size()];
      const int flips = 1 + static_cast<int>(random() % 6);
      // The empty check guards the modulo below against a zero size.
      for (int k = 0; k < flips && !input.empty(); ++k) {
        input[random() % input.size()] = static_cast<char>(random());
      }
      // One mutated seed in five is cut to a random length from 0 up to its full size. The modulo
      // by size + 1 allows both an empty input and an untruncated one.
      if (random() % 5 == 0) input.resize(random() % (input.size() + 1));
    }
    FuzzConnectionOnce(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  }
  rtc::SetLogSeverityThreshold(static_cast<rtc::LoggingSeverity>(saved));
}

}  // namespace
}  // namespace rtcmedia
