// Bounded random-input run of the SRTP, crypto-transport and DTLS receive
// paths: random bytes and bit-flipped well-formed packets. CI runs it under
// AddressSanitizer and UndefinedBehaviorSanitizer (label "fuzz"), so a read
// past the received bytes fails the run.
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "pc/srtp_fuzz_target_for_testing.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

void Feed(const std::string& input) {
  FeedSrtpReceivePaths(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

TEST(SrtpFuzzTest, RandomAndMutatedPacketsThroughEveryReceivePath) {
  test::ScopedLogCapture quiet(rtc::LS_NONE);
  std::mt19937 random(20261214);
  const std::vector<std::string> seeds = SrtpFuzzSeeds();
  ASSERT_FALSE(seeds.empty());
  for (const std::string& seed : seeds) Feed(seed);
  for (int round = 0; round < 1500; ++round) {
    std::string input = seeds[random() % seeds.size()];
    const int flips = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < flips; ++i) input[random() % input.size()] ^= 1 << (random() % 8);
    if (random() % 5 == 0) input.resize(random() % (input.size() + 1));
    Feed(input);
    std::string noise(random() % 200, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    Feed(noise);
  }
}

}  // namespace
}  // namespace vrtc
