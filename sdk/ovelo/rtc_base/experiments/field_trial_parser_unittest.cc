/*
 * Tests the trial parser through its log output. The fixture lowers the threshold to info so both
 * the failure warnings and the unknown-key lines print, and captures the Android log. Lines strips
 * each entry's prefix and clears the capture, so each check sees only what was logged since the
 * previous call. The cases cover typed values, integer limits, inclusive bounds, case-sensitive
 * bools, reporting only the first unknown key, bare items for a keyless parameter, and
 * StructParametersParser including its Encode.
 */
#include "rtc_base/experiments/field_trial_parser.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/android/log.h"
#include "rtc_base/experiments/struct_parameters_parser.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace ovelo {
namespace {

class OveloFieldTrialParserTest : public ::testing::Test {
 protected:
  void SetUp() override { rtc::ovelo::SetLogSeverityThreshold(rtc::ovelo::LS_INFO); }
  // Restoring LS_NONE keeps later tests in the binary from printing.
  void TearDown() override { rtc::ovelo::SetLogSeverityThreshold(rtc::ovelo::LS_NONE); }
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    for (const auto& entry : capture_.entries()) {
      // Only the text after the first "): " is kept, and an entry without it is kept whole.
      const size_t start = entry.text.find("): ");
      lines.push_back(entry.text.substr(start == std::string::npos ? 0 : start + 3));
    }
    capture_.Clear();
    return lines;
  }
  platform::ScopedAndroidLogCapture capture_;
};

TEST_F(OveloFieldTrialParserTest, TypedParameters) {
  FieldTrialParameter<double> x("x", 1.0);
  FieldTrialFlag flag("flag");
  FieldTrialParameter<double> y("y", 1.0);
  // "_note" is skipped without a log, so no lines are expected, and "50%" becomes 0.5.
  ParseFieldTrialParameters({&x, &flag, &y}, "x:0.5,flag,_note,y:50%");
  EXPECT_EQ(x.Get(), 0.5);
  EXPECT_TRUE(flag.Get());
  EXPECT_EQ(y.Get(), 0.5);
  EXPECT_TRUE(x.used());
  EXPECT_TRUE(Lines().empty());

  const struct {
    const char* text;
    int expected;
    bool warned;
  } kInts[] = {
      {"n:7", 7, false},         {"n:12abc", 12, false},  {"n:3000000000", 5, true},
      {"n:-2147483648", -2147483648, false}, {"n:abc", 5, true}, {"n", 5, true},
  };
  for (const auto& c : kInts) {
    FieldTrialParameter<int> n("n", 5);
    ParseFieldTrialParameters({&n}, c.text);
    EXPECT_EQ(n.Get(), c.expected) << c.text;
    const std::vector<std::string> lines = Lines();
    if (c.warned) {
      ASSERT_EQ(lines.size(), 1u) << c.text;
      EXPECT_EQ(lines[0], std::string("Failed to read field with key: 'n' in trial: \"") +
                              c.text + "\"\n");
    } else {
      EXPECT_TRUE(lines.empty()) << c.text;
    }
  }

  FieldTrialConstrained<int> bounded("b", 10, 0, 100);
  // Limits are inclusive: 150 is rejected with one warning, and 100 is accepted without one, so
  // one line in all.
  ParseFieldTrialParameters({&bounded}, "b:150");
  EXPECT_EQ(bounded.Get(), 10);
  ParseFieldTrialParameters({&bounded}, "b:100");
  EXPECT_EQ(bounded.Get(), 100);
  EXPECT_EQ(Lines().size(), 1u);

  FieldTrialParameter<bool> on("on", false);
  // "TRUE" is rejected because the match is case-sensitive. Its warning is discarded by the Lines
  // call below.
  ParseFieldTrialParameters({&on}, "on:TRUE");
  EXPECT_FALSE(on.Get());
  ParseFieldTrialParameters({&on}, "on:1");
  EXPECT_TRUE(on.Get());
  Lines();
}

TEST_F(OveloFieldTrialParserTest, OnlyTheFirstUnknownKeyIsReported) {
  FieldTrialParameter<int> a("a", 0);
  FieldTrialParameter<int> b("b", 0);
  // Only "z" is reported, not "w". The valid keys print sorted as "a, b, " although b was passed
  // first.
  ParseFieldTrialParameters({&b, &a}, "z:1,w:2,a:3");
  EXPECT_EQ(a.Get(), 3);
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "No field with key: 'z' (found in trial: \"z:1,w:2,a:3\")\n",
                         "Valid keys are: a, b, \n"}));
}

TEST_F(OveloFieldTrialParserTest, KeylessParameterTakesABareItem) {
  FieldTrialFlag enabled("Enabled");
  FieldTrialParameter<int> keyless("", 0);
  ParseFieldTrialParameters({&enabled, &keyless}, "Enabled,42");
  EXPECT_TRUE(enabled.Get());
  EXPECT_EQ(keyless.Get(), 42);
  // "x7" is not an integer, so the keyless field keeps 42 and a warning is logged.
  ParseFieldTrialParameters({&keyless}, "x7");
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "Failed to read empty key field with value 'x7' in trial: \"x7\"\n"}));
}

TEST_F(OveloFieldTrialParserTest, StructMembers) {
  struct Config {
    bool enabled = false;
    int delay_ms = 40;
    double gain = 1.0;
    absl::optional<int> limit = 3;
    absl::optional<double> scale;
  } config;
  auto parser = StructParametersParser::Create("enabled", &config.enabled, "delay_ms",
                                               &config.delay_ms, "gain", &config.gain, "limit",
                                               &config.limit, "scale", &config.scale);
  // Here "limit:" is expected to clear the optional, "_x" passes silently, and both unknown keys
  // are expected in the log.
  parser->Parse("enabled:true,delay_ms:60,gain:25%,limit:,scale:2.5,_x:1,unknown:1,other");
  EXPECT_TRUE(config.enabled);
  EXPECT_EQ(config.delay_ms, 60);
  EXPECT_EQ(config.gain, 0.25);
  EXPECT_FALSE(config.limit.has_value());
  EXPECT_EQ(config.scale, 2.5);
  const std::string all = "enabled:true,delay_ms:60,gain:25%,limit:,scale:2.5,_x:1,unknown:1,other";
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "No field with key: 'unknown' (found in trial: \"" + all + "\")\n",
                         "No field with key: 'other' (found in trial: \"" + all + "\")\n"}));
  // A bare key gives a bool member nothing to parse.
  parser->Parse("enabled");
  // The failed parse leaves the earlier true in place.
  EXPECT_TRUE(config.enabled);
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "Failed to read field with key: 'enabled' in trial: \"enabled\"\n"}));
  // Encode is expected to write each member back in declaration order, gain as 0.25 rather than
  // 25% and the empty limit as "limit:".
  EXPECT_EQ(parser->Encode(), "enabled:true,delay_ms:60,gain:0.25,limit:,scale:2.5");
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
