// Bounded random-input run of the ICE base's network parsers (binding
// request validation and answers, STUN framing over TCP, ICMP replies):
// random bytes and mutated well-formed inputs. CI runs it under
// AddressSanitizer and UndefinedBehaviorSanitizer (label "fuzz").
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "p2p/base/ice_fuzz_target_for_testing.h"
#include "p2p/base/stun.h"
#include "rtc_base/byte_buffer.h"
#include "rtc_base/logging.h"

namespace rtcmedia {
namespace {

// Serializes a binding request with a fixed transaction ID, a USERNAME, a retransmit count of 9
// and, unless role_attr is 0, a 64-bit role attribute holding 5. Integrity and then fingerprint go
// in last because STUN computes each over the bytes written before it, so an attribute added after
// them would not be covered.
std::string Request(const std::string& username, const std::string& key, int role_attr) {
  IceMessage request;
  request.SetType(STUN_BINDING_REQUEST);
  request.SetTransactionID("0123456789ab");
  request.AddAttribute(std::make_unique<StunByteStringAttribute>(STUN_ATTR_USERNAME, username));
  request.AddAttribute(std::make_unique<StunUInt32Attribute>(STUN_ATTR_RETRANSMIT_COUNT, 9));
  if (role_attr != 0) {
    request.AddAttribute(std::make_unique<StunUInt64Attribute>(role_attr, 5));
  }
  request.AddMessageIntegrity(key);
  request.AddFingerprint();
  rtc::ByteBufferWriter writer;
  request.Write(&writer);
  return std::string(writer.Data(), writer.Length());
}

// Each request seed differs from the valid one in one thing: its role attribute, its integrity key
// or its username prefix. The channel_data bytes are joined to requests so that one input holds
// several frames back to back, and icmp is 16 zero bytes.
std::vector<std::string> IceSeeds() {
  const std::string valid = Request("fuzz:peer", "fuzz-password-0123456789", STUN_ATTR_ICE_CONTROLLING);
  const std::string controlled =
      Request("fuzz:peer", "fuzz-password-0123456789", STUN_ATTR_ICE_CONTROLLED);
  const std::string bad_key = Request("fuzz:peer", "other", 0);
  const std::string bad_ufrag = Request("nope:peer", "fuzz-password-0123456789", 0);
  std::string channel_data("\x40\x01\x00\x05hello\x00\x00\x00", 12);
  std::string icmp(16, '\0');
  return {valid, controlled, bad_key, bad_ufrag, valid + channel_data + valid,
          channel_data + channel_data, icmp};
}

// Each seed runs once unchanged, then 6000 generated inputs follow from a fixed seed so that any
// failure repeats. Logging is muted for the run and the saved threshold is restored afterwards.
TEST(IceBaseFuzzTest, RandomAndMutatedInputs) {
  const int saved = rtc::GetLogSeverityThreshold();
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  std::mt19937 random(20261214);
  const std::vector<std::string> seeds = IceSeeds();
  for (const std::string& seed : seeds) {
    FuzzIceBaseOnce(reinterpret_cast<const uint8_t*>(seed.data()), seed.size());
  }
  for (int i = 0; i < 6000; ++i) {
    std::string input;
    // Every fourth input (1500 of the 6000) is 0 to 299 random bytes; each of the others is a seed
    // with 1 to 4 edits.
    if (i % 4 == 0) {
      input.resize(random() % 300);
      for (char& c : input) c = static_cast<char>(random());
    } else {
      input = seeds[random() % seeds.size()];
      const int edits = 1 + random() % 4;
      // A truncation can empty the input, and the empty() test ends the loop before the modulo by
      // size() could divide by zero.
      for (int e = 0; e < edits && !input.empty(); ++e) {
        const size_t at = random() % input.size();
        switch (random() % 4) {
          case 0:
            input[at] = static_cast<char>(random());
            break;
          case 1:
            input[at] ^= static_cast<char>(1 << (random() % 8));
            break;
          case 2:
            input.resize(at);
            break;
          default:
            input.insert(at, 1 + random() % 8, static_cast<char>(random()));
            break;
        }
      }
    }
    FuzzIceBaseOnce(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  }
  rtc::SetLogSeverityThreshold(saved);
}

}  // namespace
}  // namespace rtcmedia
