// Regression inputs of the configuration-text fuzzer, plus a bounded random
// run over texts built from the parsers' own keys and separators.
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "video/test/config_text_fuzz_target.h"

namespace test {
namespace {

// The fuzz input is the selector byte `parser` followed by the text; every input is expected to
// return true.
bool FuzzText(char parser, const std::string& text) {
  std::string input(1, parser);
  input += text;
  return FuzzConfigTexts(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

// Each text runs under all four selectors 0 to 3: overflowing and negative numbers, empty fields,
// repeated keys and runs of 5000 separators.
TEST(ConfigTextFuzzTest, RegressionInputs) {
  const std::vector<std::string> texts = {
      "",
      "3, 2, 1, 0",
      "3,2,1,0,0",
      "99999999999999999999,1,2,3",
      "-1,-2,-3,-4",
      "codec_thresholds:VP8;100;;,to_codec:AV1,window:0",
      "codec_thresholds:VP8;99999999999999999;99999999999999999|H264;;1,to_codec:VP9,window:5",
      "codec_thresholds:;;;|||,to_codec:,window:-1",
      "pixels:1|2|3,fps:1|2|3",
      "pixels:2147483647|-2147483648,fps:100|100",
      "pixels:1|2,fps:1|2,vp8_qp_low:1|1,vp8_qp_high:2|2,generic_fps:101|101",
      "pixels:" + std::string(5000, '|') + ",fps:1",
      "pixels:1|2,pixels:3|4|5,fps:1|2",
      "2,720,10|4,360,20|6,180,10|8,90,10",
      "1,720|12,90,5|3,540,15|3,480,12",
      "99999999999999999999,1,1|-99999999999999999999,1,1",
      ",,|,,|,|" + std::string(5000, ','),
  };
  for (char parser : {'\0', '\1', '\2', '\3'}) {
    for (const std::string& text : texts) {
      EXPECT_TRUE(FuzzText(parser, text)) << static_cast<int>(parser) << ": " << text;
    }
  }
}

// 3000 texts of up to 40 pieces drawn from the parsers' keys, codec names, separators and boundary
// numbers; the selector cycles 0..3, the fixed seed keeps the run repeatable, and ASSERT stops at
// the first failing text.
TEST(ConfigTextFuzzTest, RandomInputs) {
  static const char* const kPieces[] = {
      "pixels", "fps", "kbps", "kbps_res", "fps_diff", "vp8_qp_low", "vp8_qp_high", "h264_fps",
      "codec_thresholds", "to_codec", "to_param", "to_value", "window", "VP8", "H264", ":",
      "|", ";", ",", " ", "0", "1", "7", "100", "101", "-100", "2147483648", "x"};
  std::mt19937 random(20261215);
  std::uniform_int_distribution<size_t> piece(0, sizeof(kPieces) / sizeof(kPieces[0]) - 1);
  std::uniform_int_distribution<int> length(0, 40);
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    for (int n = length(random); n > 0; --n) text += kPieces[piece(random)];
    const char parser = static_cast<char>(i % 4);
    ASSERT_TRUE(FuzzText(parser, text)) << static_cast<int>(parser) << ": " << text;
  }
}

}  // namespace
}  // namespace test
