// Bounded runs of the echo canceller fuzz target in every build: the
// checked-in seeds, then random trial values with frames of random samples
// sprinkled with NaN, infinities and extremes. CI runs them under the
// sanitizers (label "fuzz").
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sdk/ovelo/modules/audio_processing/aec3/test/echo_canceller3_fuzz_target.h"
#include "test/seed_files.h"

namespace {

// The string's full size is passed, so the NUL byte that ends the trial text and any NUL bytes
// inside the float samples reach the target.
void FeedCanceller(const std::string& input) {
  ovelo_aec3_test::FuzzEchoCanceller3Once(reinterpret_cast<const uint8_t*>(input.data()),
                                          input.size());
}

TEST(OveloEchoCanceller3FuzzTest, CheckedInSeeds) {
  const std::vector<std::string> seeds = test::ReadSeedFiles(OVELO_AEC3_CANCELLER_SEEDS);
  // At least five seeds must load, so an empty or misnamed seed directory fails here instead of
  // passing with no runs.
  ASSERT_GE(seeds.size(), 5u);
  for (const std::string& seed : seeds)
    FeedCanceller(seed);
}

TEST(OveloEchoCanceller3FuzzTest, RandomTrialsThenAbnormalSamples) {
  // A fixed seed gives the same 150 inputs on every run, so a failing input can be rebuilt.
  std::mt19937 rng(23);
  // The empty string appears three times, so about 3 picks in 16 leave a trial unset.
  const std::vector<std::string> values = {
      "Enabled", "Disabled", "", "", "", "1e30", "-1", "nan", "inf", "50%", "0", "1001",
      "normal_tuning_max_inc_factor:-3,dominant_nearend_detection_trigger_threshold:-9",
      "default_len:nan,nearend_len:0.2", "nearend_tuning_mask_lf_enr_suppress:1e40", "Enabled,x:"};
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::denorm_min(), 32700.f, -32768.f};
  std::normal_distribution<float> speech(0.f, 3000.f);
  for (int run = 0; run < 150; ++run) {
    std::string input;
    for (size_t t = 0; t < ovelo_aec3_test::kNumEchoCanceller3Trials; ++t)
      input += values[rng() % values.size()] + "\n";
    // The NUL ends the trial text; the single byte after it selects the rate, channel counts and
    // settings.
    input.push_back('\0');
    input.push_back(static_cast<char>(rng() & 0xff));
    // A multiple of 160*3*2*2 = 1920 floats, from 1920 (multiplier 1) up to 23040 (multiplier 12).
    const int samples = 160 * 3 * 2 * 2 * (1 + static_cast<int>(rng() % 12));
    for (int k = 0; k < samples; ++k) {
      // About one sample in 50 comes from `specials`, and `% 7` reaches all seven entries; the
      // rest are speech-like with a standard deviation of 3000.
      const float sample = rng() % 50 == 0 ? specials[rng() % 7] : speech(rng);
      char bytes[sizeof(float)];
      // The float's bytes are copied in host order, matching the raw floats the target reads.
      std::memcpy(bytes, &sample, sizeof(sample));
      input.append(bytes, sizeof(bytes));
    }
    FeedCanceller(input);
  }
}

}  // namespace
