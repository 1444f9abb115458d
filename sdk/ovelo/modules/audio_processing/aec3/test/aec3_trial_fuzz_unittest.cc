// Bounded runs of the delay-estimation trial fuzz target in every build: the
// checked-in seeds and random and mutated texts. CI runs them under the
// sanitizers (label "fuzz").
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_processing/aec3/test/aec3_trial_fuzz_target.h"
#include "test/seed_files.h"

namespace {

void Feed(const std::string& input) {
  ovelo_aec3_test::FuzzDelayTrialsOnce(reinterpret_cast<const uint8_t*>(input.data()),
                                       input.size());
}

TEST(OveloAec3TrialFuzzTest, CheckedInSeeds) {
  const std::vector<std::string> seeds = test::ReadSeedFiles(OVELO_AEC3_TRIAL_SEEDS);
  // Fails when fewer than five seed files are found, so a missing seed directory cannot pass with
  // nothing fed.
  ASSERT_GE(seeds.size(), 5u);
  for (const std::string& seed : seeds) Feed(seed);
}

TEST(OveloAec3TrialFuzzTest, RandomAndMutatedTexts) {
  const std::vector<std::string> seeds = test::ReadSeedFiles(OVELO_AEC3_TRIAL_SEEDS);
  // The fixed seed 17 makes the 2000 texts the same on every run, so a failure reproduces.
  std::mt19937 rng(17);
  // The alphabet holds "/" and "\n", so mutations reach the slash replacement and the line split
  // in the target.
  const std::string alphabet = "threshold:mode,0123456789.-+eE%_ \nDisabledEnabled/";
  for (int n = 0; n < 2000; ++n) {
    // Seeds are used in turn; with 5 seeds, run 7 starts from seed 2.
    std::string text = seeds[n % seeds.size()];
    // Each text gets between one and six edits.
    const int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits; ++e) {
      // `at` runs from 0 to size inclusive, so an insert may append at the end, while replace and
      // erase do nothing when `at` equals size.
      const size_t at = text.empty() ? 0 : rng() % (text.size() + 1);
      const char c = alphabet[rng() % alphabet.size()];
      switch (rng() % 3) {
        case 0:
          text.insert(text.begin() + at, c);
          break;
        case 1:
          if (at < text.size()) text[at] = c;
          break;
        default:
          if (at < text.size()) text.erase(at, 1);
          break;
      }
    }
    Feed(text);
  }
}

}  // namespace
