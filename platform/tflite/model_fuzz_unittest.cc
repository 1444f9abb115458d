// Bounded runs of the model fuzzing step in every build: the checked-in
// seeds, the test models with random damage, and models written to cost as
// much as a small file can. CI runs it under AddressSanitizer and UBSan
// (label "fuzz").
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/tflite/c_api.h"
#include "platform/tflite/internal/limits.h"
#include "platform/tflite/test/model_fuzz_target.h"
#include "platform/tflite/test/model_writer.h"
#include "platform/tflite/test/test_models.h"
#include "test/seed_files.h"

namespace platform_tflite {
namespace {

bool Fuzz(const std::string& bytes) {
  return FuzzModelBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

bool Creates(const std::string& bytes) {
  TfLiteModel* model = TfLiteModelCreate(bytes.data(), bytes.size());
  TfLiteInterpreter* interpreter = model ? TfLiteInterpreterCreate(model, nullptr) : nullptr;
  const bool created = interpreter != nullptr;
  TfLiteInterpreterDelete(interpreter);
  TfLiteModelDelete(model);
  return created;
}

TEST(ModelFuzzTest, SeedsRun) {
  const std::vector<std::string> seeds = test::ReadSeedFiles(MODEL_FUZZ_SEEDS);
  ASSERT_GE(seeds.size(), 4u);
  int ran = 0;
  for (const std::string& seed : seeds) ran += Fuzz(seed);
  EXPECT_GE(ran, 2);
}

TEST(ModelFuzzTest, DamagedModels) {
  std::mt19937 rng(130);
  for (const char* name : {"ops", "unit_mask3", "state15", "gru_mask"}) {
    const std::string model = ReadTestModel(name);
    ASSERT_TRUE(Fuzz(model)) << name;
    for (int round = 0; round < 300; ++round) {
      std::string bytes = model;
      const int edits = std::uniform_int_distribution<int>(1, 8)(rng);
      for (int e = 0; e < edits; ++e) {
        const size_t at = std::uniform_int_distribution<size_t>(0, bytes.size() - 1)(rng);
        switch (std::uniform_int_distribution<int>(0, 3)(rng)) {
          case 0: bytes[at] = static_cast<char>(rng()); break;
          case 1: bytes[at] ^= static_cast<char>(1 << (rng() % 8)); break;
          case 2: bytes.resize(std::max<size_t>(at, 8)); break;
          default: bytes.insert(at, 4, static_cast<char>(rng())); break;
        }
      }
      Fuzz(bytes);
    }
  }
}

// What a small file may ask for is capped: counts, tensor bytes and the
// arithmetic of one invoke.
TEST(ModelFuzzTest, CostlyModelsAreRefusedAtTheCaps) {
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(Creates(AddChainModel(kMaxOperators, 4)));
  EXPECT_FALSE(Creates(AddChainModel(kMaxOperators + 1, 4)));
  // 16 * 2048 * 2048 multiply-adds is the cap itself.
  EXPECT_TRUE(Creates(FullyConnectedModel(16, 2048, 2048)));
  EXPECT_FALSE(Creates(FullyConnectedModel(17, 2048, 2048)));
  // The weights alone would need 64 MiB.
  EXPECT_FALSE(Creates(FullyConnectedModel(1, 4096, 4096)));
  EXPECT_FALSE(Creates(FullyConnectedModel(1, 1 << 30, 1 << 30)));
  EXPECT_TRUE(Creates(BroadcastModel(1024)));
  EXPECT_FALSE(Creates(BroadcastModel(4096)));
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, errors.find("more than 16384 operators")) << errors;
  EXPECT_NE(std::string::npos, errors.find("operations per invoke")) << errors;
  EXPECT_NE(std::string::npos, errors.find("too large")) << errors;
}

TEST(ModelFuzzTest, LongChainRuns) { EXPECT_TRUE(Fuzz(AddChainModel(kMaxOperators, 4))); }

}  // namespace
}  // namespace platform_tflite
