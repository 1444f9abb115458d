// Bounded random-input run of the jitter-buffer core's insertion fuzz
// target over its checked-in seeds and their mutations (label "fuzz": CI
// runs it under AddressSanitizer and UndefinedBehaviorSanitizer).
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_coding/neteq/test/neteq_core_fuzz_target.h"
#include "test/seed_files.h"

namespace vrtc {
namespace ovelo {
namespace {

TEST(NetEqCoreFuzzTest, InsertionsAndPulls) {
  const std::vector<std::string> seeds = ::test::ReadSeedFiles(NETEQ_CORE_SEEDS);
  ASSERT_FALSE(seeds.empty());
  for (const std::string& seed : seeds) {
    test::FuzzNetEqInsertionOnce(reinterpret_cast<const uint8_t*>(seed.data()), seed.size());
  }
  std::mt19937 random(136);
  for (int i = 0; i < 1500; ++i) {
    std::string input;
    if (random() % 4 == 0) {
      input.resize(random() % 3000);
      for (char& c : input) c = static_cast<char>(random());
    } else {
      input = seeds[random() % seeds.size()];
      for (int flips = 1 + random() % 8; flips > 0; --flips) {
        input[random() % input.size()] ^= static_cast<char>(1u << (random() % 8));
      }
    }
    test::FuzzNetEqInsertionOnce(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  }
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
