// The processing module's fuzz target over its checked-in seeds and finds,
// and over random and mutated inputs on every run.
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_processing/test/audio_processing_fuzz_target.h"
#include "test/seed_files.h"

namespace vrtc {
namespace ovelo {
namespace {

int Feed(const std::string& input) {
  return test::FuzzAudioProcessingOnce(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

TEST(OveloAudioProcessingFuzzTest, CheckedInSeedsAndFinds) {
  const std::vector<std::string> seeds = ::test::ReadSeedFiles(OVELO_AUDIO_PROCESSING_SEEDS);
  ASSERT_FALSE(seeds.empty());
  for (const std::string& seed : seeds) EXPECT_EQ(Feed(seed), 0);
}

TEST(OveloAudioProcessingFuzzTest, RandomAndMutatedInputs) {
  const std::vector<std::string> seeds = ::test::ReadSeedFiles(OVELO_AUDIO_PROCESSING_SEEDS);
  std::mt19937 rng(11);
  int non_finite = 0;
  for (int round = 0; round < 40; ++round) {
    std::string input = seeds[round % seeds.size()];
    for (int flips = 0; flips < 16 && !input.empty(); ++flips) input[rng() % input.size()] = static_cast<char>(rng());
    non_finite += Feed(input);
  }
  EXPECT_EQ(non_finite, 0);
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
