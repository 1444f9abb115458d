// Denoisers on different threads share nothing (each has its own transform
// tables and interpreter): two running at once give what one gives alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "denoise/dl_denoise.h"
#include "platform/tflite/test/test_models.h"

namespace vexo {
namespace {

constexpr int kFrames = 40;

std::vector<float> Denoise(const std::string& bytes) {
  DlDenoise denoiser(bytes.data(), static_cast<int>(bytes.size()));
  std::vector<float> in(512), out(512), all;
  for (int frame = 0; frame < kFrames; ++frame) {
    for (int n = 0; n < 512; ++n) in[n] = 0.01f * std::sin(0.03f * (n + 256 * frame));
    denoiser.ProcessFrame(in.data(), out.data());
    all.insert(all.end(), out.begin(), out.end());
  }
  return all;
}

TEST(DlDenoiseThreadedTest, TwoDenoisersOnTwoThreadsMatchOneAlone) {
  const std::string bytes = platform_tflite::ReadTestModel("gru_mask");
  // Checked before the denoiser's chatter is captured: a failure reported
  // while stdout is captured would never be printed.
  ASSERT_FALSE(bytes.empty())
      << "no test model at " << platform_tflite::TestModelPath("gru_mask");
  ::testing::internal::CaptureStdout();
  const std::vector<float> alone = Denoise(bytes);
  std::vector<float> first, second;
  std::thread a([&] { first = Denoise(bytes); });
  std::thread b([&] { second = Denoise(bytes); });
  a.join();
  b.join();
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(alone, first);
  EXPECT_EQ(alone, second);
}

}  // namespace
}  // namespace vexo
