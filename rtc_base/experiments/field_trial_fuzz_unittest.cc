// Bounded random-input run over the texts that arrive from outside: trial
// texts (handed in by the SFU client) and parameter texts, through the store
// and every parser. CI runs it under AddressSanitizer and
// UndefinedBehaviorSanitizer (label "fuzz"); it checks only that nothing
// crashes and that lookups stay one of the three answers.
#include <random>
#include <string>

#include "api/units/data_rate.h"
#include "api/units/time_delta.h"
#include "gtest/gtest.h"
#include "rtc_base/experiments/field_trial_parser.h"
#include "rtc_base/experiments/field_trial_units.h"
#include "rtc_base/experiments/struct_parameters_parser.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace {

std::string RandomText(std::mt19937* rng) {
  static const char kAlphabet[] = "/,:%.-+0123456789 EnabledDisabledinfkbpsmsuxVRTC-A\0\xff";
  std::uniform_int_distribution<size_t> length(0, 80);
  std::uniform_int_distribution<size_t> pick(0, sizeof(kAlphabet) - 2);
  std::string text(length(*rng), ' ');
  for (char& c : text) c = kAlphabet[pick(*rng)];
  return text;
}

TEST(FieldTrialFuzzTest, RandomTrialAndParameterTexts) {
  std::mt19937 rng(20261214);
  for (int i = 0; i < 3000; ++i) {
    const std::string text = RandomText(&rng);
    ReplaceFieldTrials(text.c_str());
    const std::string lookup = FindFieldTrial("VRTC-A");
    EXPECT_TRUE(lookup.empty() || lookup == "Enabled" || lookup == "Disabled") << text;

    FieldTrialFlag flag("Enabled");
    FieldTrialParameter<int> n("n", 1);
    FieldTrialParameter<double> f("f", 1.0);
    FieldTrialConstrained<int> c("c", 5, 1, 10);
    FieldTrialOptional<std::string> s("s");
    FieldTrialParameter<DataRate> rate("r", DataRate::Zero());
    FieldTrialOptional<TimeDelta> time("t");
    FieldTrialEnum<int> e("", 1, {{"a", 1}, {"b", 2}});
    ParseFieldTrialParameters({&flag, &n, &f, &c, &s, &rate, &time, &e}, text);
    EXPECT_GE(c.Get(), 1);
    EXPECT_LE(c.Get(), 10);

    bool b = false;
    double d = 0;
    unsigned u = 0;
    absl::optional<int> oi;
    DataRate dr = DataRate::Zero();
    auto parser = StructParametersParser::Create("Enabled", &b, "f", &d, "n", &u, "c", &oi, "r", &dr);
    parser->Parse(text);
    parser->Encode();
    ParseDataRateValue(text);
    ParseTimeDeltaValue(text);
  }
  ReplaceFieldTrials("");
}

}  // namespace
}  // namespace vrtc
