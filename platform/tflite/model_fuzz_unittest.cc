// Bounded runs of the model fuzzing step in every build: the checked-in
// seeds, the test models with random damage, and models written to cost as
// much as a small file can. CI runs it under AddressSanitizer and UBSan
// (label "fuzz").
#include <gtest/gtest.h>

#include <cstring>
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

// The format lets any number of tensors name one data vector or one name:
// each is held once, so 60,000 tensors naming one 64 KiB buffer (a 1 MB
// file) or one 64 KiB name load in memory in proportion to the file, where
// a copy per tensor would hold 3.9 GB. The tensors the C interface shows
// answer the same data and the same name.
TEST(ModelFuzzTest, TensorsNamingOneBufferOrNameShareIt) {
  constexpr int kSharingTensors = 60000;
  constexpr int32_t kSharedFloats = 16384;
  const std::string buffer_model = SharedBufferModel(kSharingTensors, kSharedFloats);
  EXPECT_LT(buffer_model.size(), size_t{1} << 21);
  TfLiteModel* model = TfLiteModelCreate(buffer_model.data(), buffer_model.size());
  TfLiteInterpreter* interpreter = model ? TfLiteInterpreterCreate(model, nullptr) : nullptr;
  ASSERT_NE(nullptr, interpreter);
  ASSERT_EQ(3, TfLiteInterpreterGetOutputTensorCount(interpreter));
  const void* first = TfLiteTensorData(TfLiteInterpreterGetOutputTensor(interpreter, 0));
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(first, TfLiteTensorData(TfLiteInterpreterGetOutputTensor(interpreter, 1)));
  EXPECT_EQ(first, TfLiteTensorData(TfLiteInterpreterGetOutputTensor(interpreter, 2)));
  EXPECT_EQ(size_t{kSharedFloats} * 4, TfLiteTensorByteSize(TfLiteInterpreterGetOutputTensor(interpreter, 2)));
  EXPECT_EQ(0x3f, static_cast<const unsigned char*>(first)[kSharedFloats * 4 - 1]);
  EXPECT_TRUE(Fuzz(buffer_model));
  TfLiteInterpreterDelete(interpreter);
  TfLiteModelDelete(model);

  const std::string name_model = SharedNameModel(kSharingTensors, 1 << 16);
  EXPECT_LT(name_model.size(), size_t{1} << 21);
  model = TfLiteModelCreate(name_model.data(), name_model.size());
  interpreter = model ? TfLiteInterpreterCreate(model, nullptr) : nullptr;
  ASSERT_NE(nullptr, interpreter);
  const char* name = TfLiteTensorName(TfLiteInterpreterGetInputTensor(interpreter, 0));
  ASSERT_NE(nullptr, name);
  EXPECT_EQ(size_t{1} << 16, std::strlen(name));
  EXPECT_EQ(name, TfLiteTensorName(TfLiteInterpreterGetInputTensor(interpreter, 1)));
  EXPECT_EQ(name, TfLiteTensorName(TfLiteInterpreterGetOutputTensor(interpreter, 2)));
  EXPECT_TRUE(Fuzz(name_model));
  TfLiteInterpreterDelete(interpreter);
  TfLiteModelDelete(model);
}

struct HeldBytesCase {
  const char* what;
  int32_t constant_floats;
  int name_bytes;
  int32_t arena_floats;
  bool loads;
};

// Constants and names count against the interpreter's memory cap beside the
// tensors it allocates: together past the cap, the model is refused with the
// cause, though each part alone fits.
TEST(ModelFuzzTest, ConstantsAndNamesCountAgainstTheMemoryCap) {
  constexpr int32_t kMiBFloats = (1 << 20) / 4;
  const HeldBytesCase cases[] = {
      {"8 MiB of constants and 57 MiB of tensors", 8 * kMiBFloats, 0, 57 * kMiBFloats, false},
      {"8 MiB of constants and 48 MiB of tensors", 8 * kMiBFloats, 0, 48 * kMiBFloats, true},
      {"an 8 MiB name and 57 MiB of tensors", 1, 8 << 20, 57 * kMiBFloats, false},
      {"an 8 MiB name and 48 MiB of tensors", 1, 8 << 20, 48 * kMiBFloats, true},
  };
  for (const HeldBytesCase& c : cases) {
    ::testing::internal::CaptureStderr();
    const bool created = Creates(HeldBytesModel(c.constant_floats, c.name_bytes, c.arena_floats));
    const std::string error = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.loads, created) << c.what << ": " << error;
    if (!c.loads) {
      EXPECT_NE(std::string::npos, error.find("the model needs more than 67108864 bytes")) << c.what << ": " << error;
    }
  }
}

TEST(ModelFuzzTest, LongChainRuns) { EXPECT_TRUE(Fuzz(AddChainModel(kMaxOperators, 4))); }

}  // namespace
}  // namespace platform_tflite
