// Bounded random-input run of the TURN port's receive path: ChannelData,
// Data indications and server answers (straight and re-signed with the
// long-term key), random and mutated. CI runs it under AddressSanitizer and
// UndefinedBehaviorSanitizer (label "fuzz").
#include <stdint.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "p2p/base/stun.h"
#include "p2p/base/turn_fuzz_target_for_testing.h"
#include "rtc_base/byte_buffer.h"
#include "rtc_base/logging.h"

namespace rtcmedia {
namespace {

// Builds the starting inputs, each one leading byte followed by a message body; the last two seeds
// share one body and differ only in that leading byte.
std::vector<std::string> TurnSeeds() {
  std::vector<std::string> seeds;
  const std::string channel("\x40\x00\x00\x05hello", 9);
  seeds.push_back(std::string(1, '\0') + channel);
  seeds.push_back(std::string(1, '\0') + std::string("\x40\x00\x00\x78hello", 9));
  TurnMessage data;
  // 0x0017 is the value that DispatchSharedPacket in turn_port.cc checks as kTurnDataIndication,
  // so this body takes the Data indication path.
  data.SetType(0x0017);
  data.SetTransactionID("0123456789ab");
  data.AddAttribute(std::make_unique<StunXorAddressAttribute>(
      STUN_ATTR_XOR_PEER_ADDRESS, rtc::SocketAddress("192.168.1.9", 6000)));
  data.AddAttribute(std::make_unique<StunByteStringAttribute>(STUN_ATTR_DATA, "indicated"));
  rtc::ByteBufferWriter writer;
  data.Write(&writer);
  seeds.push_back(std::string(1, '\0') + std::string(writer.Data(), writer.Length()));
  // Answer bodies: a lifetime, a stale nonce, an alternate server.
  TurnMessage answer;
  answer.SetType(0x0104);
  answer.SetTransactionID("0123456789ab");
  answer.AddAttribute(std::make_unique<StunUInt32Attribute>(STUN_ATTR_TURN_LIFETIME, 0));
  answer.AddAttribute(std::make_unique<StunErrorCodeAttribute>(STUN_ATTR_ERROR_CODE, 438, "s"));
  answer.AddAttribute(std::make_unique<StunByteStringAttribute>(STUN_ATTR_REALM, "fuzz.realm"));
  answer.AddAttribute(std::make_unique<StunByteStringAttribute>(STUN_ATTR_NONCE, "n2"));
  rtc::ByteBufferWriter answer_writer;
  answer.Write(&answer_writer);
  const std::string body(answer_writer.Data(), answer_writer.Length());
  seeds.push_back(std::string(1, '\1') + body);
  seeds.push_back(std::string(1, '\2') + body);
  return seeds;
}

TEST(TurnPortFuzzTest, RandomAndMutatedServerInput) {
  // Logging is silenced for the run and the saved threshold is put back at the end, so thousands
  // of malformed inputs don't flood the output.
  const int saved = rtc::GetLogSeverityThreshold();
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  // A fixed seed makes every run feed the same sequence of inputs, so a failure can be replayed.
  std::mt19937 random(20261214);
  const std::vector<std::string> seeds = TurnSeeds();
  for (const std::string& seed : seeds) {
    FuzzTurnPortOnce(reinterpret_cast<const uint8_t*>(seed.data()), seed.size());
  }
  // Every fourth iteration is pure noise of 0 to 199 random bytes; the other three mutate a
  // randomly chosen seed.
  for (int i = 0; i < 3000; ++i) {
    std::string input;
    if (i % 4 == 0) {
      input.resize(random() % 200);
      for (char& c : input) c = static_cast<char>(random());
    } else {
      input = seeds[random() % seeds.size()];
      const int flips = 1 + static_cast<int>(random() % 4);
      // Byte 0 is never overwritten, so a mutated seed keeps its leading byte; the size check also
      // keeps the modulo from dividing by zero. One to four positions change, possibly the same
      // one twice.
      for (int k = 0; k < flips && input.size() > 1; ++k) {
        input[1 + random() % (input.size() - 1)] = static_cast<char>(random());
      }
      // One mutated input in five is cut to a random length from zero to its full size, reaching
      // the too-short and bad-length paths.
      if (random() % 5 == 0) input.resize(random() % (input.size() + 1));
    }
    FuzzTurnPortOnce(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  }
  rtc::SetLogSeverityThreshold(static_cast<rtc::LoggingSeverity>(saved));
  SUCCEED() << "no crash, leak or undefined behaviour";
}

}  // namespace
}  // namespace rtcmedia
