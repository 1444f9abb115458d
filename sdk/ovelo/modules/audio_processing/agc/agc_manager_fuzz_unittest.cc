// Bounded random-input runs of the analog gain control manager's fuzz target
// and its checked-in seeds and finds. CI runs them under AddressSanitizer and
// UndefinedBehaviorSanitizer (label "fuzz").
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_processing/agc/test/agc_manager_fuzz_target.h"
#include "test/seed_files.h"

namespace vrtc {
namespace ovelo {
namespace {

void RunAgcFuzzInput(const std::string& input) {
  test::FuzzAgcManagerOnce(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

TEST(OveloAgcManagerFuzzTest, SeedsAndMutations) {
  const std::vector<std::string> seeds = ::test::ReadSeedFiles(OVELO_AGC_MANAGER_SEEDS);
  ASSERT_FALSE(seeds.empty());
  for (const std::string& seed : seeds) RunAgcFuzzInput(seed);
  std::mt19937 random(189);
  for (int i = 0; i < 300; ++i) {
    std::string input;
    if (random() % 4 == 0) {
      input.resize(random() % 3000);
      for (char& c : input) c = static_cast<char>(random());
    } else {
      input = seeds[random() % seeds.size()];
      for (int flips = 1 + random() % 16; flips > 0 && !input.empty(); --flips) {
        input[random() % input.size()] ^= static_cast<char>(1u << (random() % 8));
      }
    }
    RunAgcFuzzInput(input);
  }
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
