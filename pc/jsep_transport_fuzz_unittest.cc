// Bounded random-input run of the remote-description and datagram paths:
// the seeds, bit-flipped and truncated seeds, and noise. CI runs it under
// AddressSanitizer and UndefinedBehaviorSanitizer (label "fuzz").
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "pc/jsep_transport_fuzz_target_for_testing.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

template <typename Feed>
void Mutate(const std::vector<std::string>& seeds, int rounds, Feed feed) {
  std::mt19937 random(20261214);
  for (const std::string& seed : seeds) feed(seed);
  for (int round = 0; round < rounds; ++round) {
    std::string input = seeds[random() % seeds.size()];
    const int flips = 1 + static_cast<int>(random() % 6);
    for (int i = 0; i < flips; ++i) input[random() % input.size()] ^= 1 << (random() % 8);
    if (random() % 5 == 0) input.resize(random() % (input.size() + 1));
    feed(input);
    std::string noise(random() % 300, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    feed(noise);
  }
}

TEST(JsepTransportFuzzTest, RemoteDescriptionsAfterAFixedOffer) {
  test::ScopedLogCapture quiet(rtc::LS_NONE);
  const std::vector<std::string> seeds = RemoteDescriptionSeeds();
  ASSERT_FALSE(seeds.empty());
  // The seeds reach the controller, or the mutations would test only the
  // reader.
  for (const std::string& seed : seeds) {
    EXPECT_TRUE(FeedRemoteDescription(reinterpret_cast<const uint8_t*>(seed.data()), seed.size()))
        << seed.substr(1);
  }
  Mutate(seeds, 400, [](const std::string& input) {
    FeedRemoteDescription(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  });
}

TEST(JsepTransportFuzzTest, DatagramOperationRuns) {
  test::ScopedLogCapture quiet(rtc::LS_NONE);
  Mutate(DatagramSeeds(), 3000, [](const std::string& input) {
    FeedDatagramRtpTransport(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  });
}

}  // namespace
}  // namespace vrtc
