// Regression inputs of the video settings fuzzer, plus a bounded random run.
#include <random>
#include <string>

#include "gtest/gtest.h"
#include "modules/video_coding/internal/jitter_gain_table.h"
#include "modules/video_coding/test/video_settings_fuzz_target.h"

namespace test {
namespace {

// Passes the bytes of `text`, with its length, to the same step the libFuzzer entry runs, so each
// regression input replays inside a normal test.
void FuzzText(const std::string& text) {
  RunVideoSettingsFuzzStep(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

TEST(VideoSettingsFuzzTest, RegressionInputs) {
  // The inputs cover empty text, missing and malformed numbers, int32 extremes, values that
  // overflow a float, non-finite values and an embedded NUL; the last entry is built with an
  // explicit length of 4 so the NUL and the "2" after it stay in the string.
  const std::string kInputs[] = {
      "",
      "Enabled",
      "Enabled-",
      "Enabled--1",
      "Enabled-2147483648,1,1,1,1,1,1,1,1,1,1",
      "Enabled-1,2,3,4,5,6,7,8,1e39,1e39,1",
      "Enabled-nan",
      "Enabled-inf,-inf",
      "Enabled-30,90,140,200,25,35,0,0,0.9995,0.9999,1",
      "Enabled,br:99999999999999999999kbps,vp8_br:-5",
      "Enabled-1,2,-2147483648",
      "2147483647:-2147483648,-2147483648:2147483647",
      "1:2,1:3",
      ":,:",
      ",,,",
      "5:5,",
      std::string("1:\0" "2", 4),
  };
  for (const std::string& input : kInputs) FuzzText(input);
  // Long inputs up to the 4096 bytes the libFuzzer entry still accepts.
  FuzzText(std::string(4096, '9'));
  FuzzText("Enabled-" + std::string(4000, '1'));
  // Runs after all steps so whatever the steps left in the gain table does not carry into other
  // tests.
  vrtc::jitter_internal::ClearGainTableForTesting();
}

TEST(VideoSettingsFuzzTest, RandomTexts) {
  // A fixed seed makes every run produce the same 2000 texts, so a failure can be reproduced.
  std::mt19937 rng(20261215);
  static const char kAlphabet[] = "Enabled-Disabled,:.0123456789e+-infanbrkbps_vp8h264 \xff";
  std::uniform_int_distribution<size_t> length(0, 60);
  // sizeof minus 2 leaves out the literal's terminating NUL, so picks land only on the listed
  // characters, including the 0xff byte.
  std::uniform_int_distribution<size_t> pick(0, sizeof(kAlphabet) - 2);
  for (int i = 0; i < 2000; ++i) {
    std::string text(length(rng), ' ');
    for (char& c : text) c = kAlphabet[pick(rng)];
    FuzzText(text);
  }
  vrtc::jitter_internal::ClearGainTableForTesting();
}

}  // namespace
}  // namespace test
