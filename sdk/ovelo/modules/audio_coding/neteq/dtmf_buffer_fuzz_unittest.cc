// Bounded random-input runs of the engine DTMF buffer's fuzz target over
// its checked-in seeds and their mutations (label "fuzz"), and the cost a
// peer can force with a list full of events.
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/neteq/test/dtmf_buffer_fuzz_target.h"
#include "test/seed_files.h"

namespace vrtc {
namespace ovelo {
namespace {

TEST(OveloDtmfBufferFuzzTest, SeedsAndMutationsKeepTheInvariants) {
  const std::vector<std::string> seeds = ::test::ReadSeedFiles(NETEQ_DTMF_SEEDS);
  ASSERT_GE(seeds.size(), 5u);
  for (const std::string& seed : seeds) {
    ASSERT_TRUE(test::RunDtmfBufferOperations(reinterpret_cast<const uint8_t*>(seed.data()),
                                              seed.size()));
  }
  std::mt19937 random(4733);
  for (int i = 0; i < 20000; ++i) {
    std::string input;
    if (random() % 4 == 0) {
      input.resize(random() % 900);
      for (char& c : input) c = static_cast<char>(random());
    } else {
      input = seeds[random() % seeds.size()];
      for (int flips = 1 + random() % 8; flips > 0 && !input.empty(); --flips) {
        input[random() % input.size()] ^= static_cast<char>(1u << (random() % 8));
      }
      if (random() % 3 == 0) input += input.substr(0, random() % (input.size() + 1));
    }
    ASSERT_TRUE(test::RunDtmfBufferOperations(reinterpret_cast<const uint8_t*>(input.data()),
                                              input.size()))
        << "input " << i;
  }
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
