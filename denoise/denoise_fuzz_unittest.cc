// Bounded runs of the denoiser's fuzzing step in every build: its seeds and
// the denoiser-shaped test models with random damage. CI runs it under
// AddressSanitizer and UBSan (label "fuzz").
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "denoise/test/denoise_fuzz_target.h"
#include "platform/tflite/test/test_models.h"
#include "test/seed_files.h"

namespace vexo {
namespace {

bool Fuzz(const std::string& bytes) {
  return FuzzDenoiserBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(DenoiseFuzzTest, SeedsAndDamagedModels) {
  // The models are checked before the denoiser's chatter is captured: a
  // failure reported while stdout is captured would never be printed.
  const std::vector<std::string> names = {"unit_mask3", "state15", "gru_mask"};
  std::vector<std::string> models;
  for (const std::string& name : names) {
    models.push_back(platform_tflite::ReadTestModel(name));
    ASSERT_FALSE(models.back().empty())
        << "no test model at " << platform_tflite::TestModelPath(name);
  }
  ::testing::internal::CaptureStdout();
  const std::vector<std::string> seeds = test::ReadSeedFiles(DENOISE_FUZZ_SEEDS);
  EXPECT_GE(seeds.size(), 2u);
  for (const std::string& seed : seeds) Fuzz(seed);
  std::mt19937 rng(29);
  for (size_t m = 0; m < models.size(); ++m) {
    const std::string& model = models[m];
    EXPECT_TRUE(Fuzz(model)) << names[m];
    for (int round = 0; round < 150; ++round) {
      std::string bytes = model;
      for (int e = std::uniform_int_distribution<int>(1, 6)(rng); e > 0; --e) {
        const size_t at = std::uniform_int_distribution<size_t>(0, bytes.size() - 1)(rng);
        if (rng() % 4 == 0) {
          bytes.resize(std::max<size_t>(at, 8));
        } else {
          bytes[at] = static_cast<char>(rng());
        }
      }
      Fuzz(bytes);
    }
  }
  ::testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace vexo
