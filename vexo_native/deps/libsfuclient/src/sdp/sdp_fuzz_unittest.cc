// Bounded random-input run of the SDP utility and SEI fuzzing steps: mutated
// realistic descriptions and random Annex B frames. CI runs it under
// AddressSanitizer and UndefinedBehaviorSanitizer (label "fuzz").
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sdp_engine/test/sdp_fixtures.h"
#include "vexo_native/deps/libsfuclient/src/test/sdp_fuzz_target.h"

namespace sfuclient {
namespace {

// Applies 0 to 6 random edits. Each edit either overwrites one byte with one from kBytes, erases 1
// to 40 bytes, copies up to 30 bytes from a random position, or inserts a fixed block of malformed
// ssrc-group, ssrc and rtcp-fb lines.
std::string Mutate(std::string text, std::mt19937* rng) {
  const int edits = std::uniform_int_distribution<int>(0, 6)(*rng);
  const char kBytes[] = {'0', '9', ' ', ':', '/', '=', '-', '*', '\n', 'a', '\0', '\xff'};
  // Stops once the text is empty, because the position draw needs size - 1 to be valid.
  for (int i = 0; i < edits && !text.empty(); ++i) {
    const size_t at = std::uniform_int_distribution<size_t>(0, text.size() - 1)(*rng);
    switch (std::uniform_int_distribution<int>(0, 3)(*rng)) {
      case 0:
        text[at] = kBytes[std::uniform_int_distribution<size_t>(0, sizeof(kBytes) - 1)(*rng)];
        break;
      case 1:
        text.erase(at, std::uniform_int_distribution<size_t>(1, 40)(*rng));
        break;
      case 2:
        // substr clamps the count at the end of the string, so near the end fewer than 30 bytes
        // are copied.
        text.insert(at, text.substr(std::uniform_int_distribution<size_t>(0, text.size() - 1)(*rng), 30));
        break;
      default:
        text.insert(at, "a=ssrc-group:FID 1 \r\na=ssrc:1 cname\r\na=rtcp-fb:300 nack\r\n");
        break;
    }
  }
  return text;
}

TEST(SfuSdpFuzzTest, MutatedDescriptionsThroughEveryUtility) {
  // A fixed seed makes every run draw the same mutations, so a failure reproduces.
  std::mt19937 rng(20261214);
  const std::vector<std::string> seeds = {
      ::sdpengine::test::WithCrLf(::sdpengine::test::kClientOffer), ::sdpengine::test::WithCrLf(::sdpengine::test::kServerAnswer),
      ::sdpengine::test::WithCrLf(::sdpengine::test::kServerStreamOffer), ::sdpengine::test::WithCrLf(::sdpengine::test::kBrowserOffer)};
  for (int i = 0; i < 1500; ++i) {
    // Cycles through the four CRLF-converted seed descriptions by i modulo 4.
    const std::string text = Mutate(seeds[static_cast<size_t>(i) % seeds.size()], &rng);
    test::FuzzSdpUtilitiesOnce(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }
}

TEST(SfuSdpFuzzTest, RandomFramesThroughSeiInsertion) {
  std::mt19937 rng(7);
  const uint8_t kHeaders[] = {0x09, 0x67, 0x68, 0x06, 0x65, 0x41, 0x01, 0x00};
  for (int i = 0; i < 20000; ++i) {
    // Two random leading bytes. The first, shifted right by one, gives a message length of 0 to
    // 127; for example, 201 gives 100.
    std::vector<uint8_t> input = {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())};
    const size_t messageLength = input[0] >> 1;
    // Message bytes are drawn from 1 to 255, so they hold no zero unless set below.
    for (size_t k = 0; k < messageLength; ++k)
      input.push_back(static_cast<uint8_t>(std::uniform_int_distribution<int>(1, 255)(rng)));
    if (i % 7 == 0 && messageLength > 0) input[2] = 0;  // refused messages too
    const int units = std::uniform_int_distribution<int>(0, 6)(rng);
    // Each unit is a 0 0 1 start code, sometimes with one more leading zero, then a header byte
    // from kHeaders and 0 to 5 body bytes in 0..2. Those body bytes can form further start codes.
    for (int u = 0; u < units; ++u) {
      if (rng() & 1) input.push_back(0);
      input.insert(input.end(), {0, 0, 1});
      input.push_back(kHeaders[rng() % sizeof(kHeaders)]);
      const int body = std::uniform_int_distribution<int>(0, 5)(rng);
      for (int b = 0; b < body; ++b) input.push_back(static_cast<uint8_t>(rng() % 3));
    }
    // Every fifth input is cut to at most the two leading bytes, the message and 0 to 3 more
    // bytes.
    if (i % 5 == 0) input.resize(std::min<size_t>(input.size(), 2 + messageLength + (rng() % 4)));
    test::FuzzH264SeiOnce(input.data(), input.size());
  }
}

}  // namespace
}  // namespace sfuclient
