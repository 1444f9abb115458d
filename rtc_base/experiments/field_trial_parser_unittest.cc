/*
 * Tests the field trial parameter parser end to end: typed values and their failure rules, unknown
 * and keyless items, sub-parameters with ParseDone, struct-list length checks, data-rate and
 * time-span units, and StructParametersParser encoding. Failures are seen through unchanged values
 * and through log lines captured with ScopedLogCapture, whose expected texts match the parser's
 * warning and info messages. Small helper classes act as list-like parameters, so the
 * sub-parameter and struct-list paths can be driven directly.
 */
#include "rtc_base/experiments/field_trial_parser.h"

#include <limits>
#include <string>
#include <vector>

#include "api/video_codecs/video_codec.h"
#include "gtest/gtest.h"
#include "rtc_base/experiments/field_trial_units.h"
#include "rtc_base/experiments/struct_parameters_parser.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

TEST(FieldTrialParameterParseTest, ReadsTypedValuesAndKeepsOldValueOnFailure) {
  FieldTrialFlag enabled("Enabled");
  FieldTrialParameter<bool> flag("b", false);
  FieldTrialParameter<int> count("n", 7);
  FieldTrialParameter<double> factor("f", 1.0);
  FieldTrialConstrained<int> bounded("c", 5, 1, 10);
  FieldTrialOptional<int> limit("l", 4);
  FieldTrialOptional<std::string> label("s");
  // Success path: "l" with no value clears the optional even though it defaulted to 4, and "s:a:b"
  // splits at its first colon only.
  ParseFieldTrialParameters({&enabled, &flag, &count, &factor, &bounded, &limit, &label},
                            "Enabled,b:1,n:-12,f:50%,c:10,l,s:a:b");
  EXPECT_TRUE(enabled.Get());
  EXPECT_TRUE(flag.Get());
  EXPECT_EQ(count.Get(), -12);
  EXPECT_DOUBLE_EQ(factor.Get(), 0.5);
  EXPECT_EQ(bounded.Get(), 10);
  EXPECT_FALSE(limit.GetOptional().has_value());  // a key without value clears
  EXPECT_EQ(label.GetOptional(), std::string("a:b"));

  test::ScopedLogCapture log(rtc::LS_INFO);
  // Every item here fails, so each value stays as set above. "maybe" and "yes" are not booleans,
  // 3000000000 exceeds int, "x" and "z" are not numbers, and 11 is above the bound of 10. The
  // final bare "n" also fails because a plain parameter needs a value.
  ParseFieldTrialParameters({&enabled, &flag, &count, &factor, &bounded, &limit},
                            "Enabled:maybe,b:yes,n:3000000000,f:x,c:11,l:z,n");
  EXPECT_TRUE(enabled.Get());
  EXPECT_TRUE(flag.Get());
  EXPECT_EQ(count.Get(), -12);
  EXPECT_DOUBLE_EQ(factor.Get(), 0.5);
  EXPECT_EQ(bounded.Get(), 10);
  EXPECT_FALSE(limit.GetOptional().has_value());
  // The warning quotes the whole text, so each key's message is matched together with the full
  // input string.
  for (const char* key : {"Enabled", "b", "n", "f", "c", "l"}) {
    EXPECT_TRUE(log.Contains(std::string("Failed to read field with key: '") + key +
                                 "' in trial: \"Enabled:maybe,b:yes,n:3000000000,f:x,c:11,l:z,n\"",
                             rtc::LS_WARNING))
        << key;
  }
}

TEST(FieldTrialParameterParseTest, ValueRules) {
  struct Case {
    const char* text;
    absl::optional<bool> as_bool;
    absl::optional<int> as_int;
    absl::optional<double> as_double;
  };
  // Each row runs through all three rules. "12.5%" gives int 12 because %ld stops at the dot, and
  // double 0.125 because of the percent sign; the empty string fails every rule.
  const Case cases[] = {
      {"true", true, absl::nullopt, absl::nullopt},
      {"0", false, 0, 0.0},
      {"1", true, 1, 1.0},
      {"2147483647", absl::nullopt, 2147483647, 2147483647.0},
      {"-2147483649", absl::nullopt, absl::nullopt, -2147483649.0},
      {"3000000000", absl::nullopt, absl::nullopt, 3e9},
      {"12.5%", absl::nullopt, 12, 0.125},
      {"", absl::nullopt, absl::nullopt, absl::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseTypedParameter<bool>(c.text), c.as_bool);
    EXPECT_EQ(ParseTypedParameter<int>(c.text), c.as_int);
    EXPECT_EQ(ParseTypedParameter<double>(c.text), c.as_double);
  }
}

TEST(FieldTrialParameterParseTest, UnknownKeysAndTheKeylessParameter) {
  {
    FieldTrialFlag other("Other");
    test::ScopedLogCapture log(rtc::LS_INFO);
    // The only text a trial lookup can give reaches a list without that key.
    ParseFieldTrialParameters({&other}, "Enabled");
    EXPECT_FALSE(other.Get());
    EXPECT_TRUE(log.Contains("No field with key: 'Enabled' (found in trial: \"Enabled\")"));
    // The valid-key list is every indexed key followed by ", ", including after the last one.
    EXPECT_TRUE(log.Contains("Valid keys are: Other, "));
  }
  {
    FieldTrialFlag enabled("Enabled");
    ParseFieldTrialParameters({&enabled}, "Enabled");
    EXPECT_TRUE(enabled.Get());
  }
  {
    enum class Mode { kA = 1, kB = 4 };
    FieldTrialEnum<Mode> mode("", Mode::kA, {{"a", Mode::kA}, {"b", Mode::kB}});
    FieldTrialParameter<int> n("n", 0);
    // "b" has no colon and matches no key, so the keyless enum receives "b" and maps it to kB,
    // while "n:2" goes to its own key.
    ParseFieldTrialParameters({&mode, &n}, "b,n:2");
    EXPECT_EQ(mode.Get(), Mode::kB);
    EXPECT_EQ(n.Get(), 2);
    test::ScopedLogCapture log(rtc::LS_INFO);
    ParseFieldTrialParameters({&mode}, "3");  // a number that is no valid value
    EXPECT_EQ(mode.Get(), Mode::kB);
    // 3 parses as an int but is not one of the valid values 1 and 4, so the enum keeps kB and the
    // keyless failure message is logged.
    EXPECT_TRUE(log.Contains("Failed to read empty key field with value '3' in trial: \"3\""));
    // A number that is a valid value is accepted without its name, so "1" selects kA.
    ParseFieldTrialParameters({&mode}, "1");
    EXPECT_EQ(mode.Get(), Mode::kA);
  }
  {
    FieldTrialEnum<InterLayerPredMode> pred(
        "pred", InterLayerPredMode::kOn,
        {{"off", InterLayerPredMode::kOff}, {"onkeypic", InterLayerPredMode::kOnKeyPic}});
    ParseFieldTrialParameters({&pred}, "pred:onkeypic");
    EXPECT_EQ(pred.Get(), InterLayerPredMode::kOnKeyPic);
  }
}

// A list-like parameter: contributes its members under their own keys and
// learns when the whole text was read.
class PairParameter : public FieldTrialParameterInterface {
 public:
  // The members are registered as sub-parameters, so the parser indexes "a" and "b" instead of
  // "pair".
  PairParameter() : FieldTrialParameterInterface("pair"), a_("a", 0), b_("b", 0) {
    sub_parameters_ = {&a_, &b_};
  }
  int sum() const { return sum_; }
  int parse_done_calls = 0;

 protected:
  // Not reached through the parser, which never indexes a field that has sub-parameters.
  bool Parse(absl::optional<std::string>) override { return false; }
  // Runs once, after all items, so the sum sees both members' final values: 2 + 5 = 7.
  void ParseDone() override {
    ++parse_done_calls;
    sum_ = a_.Get() + b_.Get();
  }

 private:
  FieldTrialParameter<int> a_;
  FieldTrialParameter<int> b_;
  int sum_ = 0;
};

TEST(FieldTrialParameterParseTest, SubParametersAndParseDone) {
  PairParameter pair;
  FieldTrialFlag flag("f");
  test::ScopedLogCapture log(rtc::LS_INFO);
  ParseFieldTrialParameters({&pair, &flag}, "a:2,b:5,pair:1,f");
  EXPECT_EQ(pair.parse_done_calls, 1);
  EXPECT_EQ(pair.sum(), 7);
  EXPECT_TRUE(flag.Get());
  // The list itself is not a key; its members are.
  EXPECT_TRUE(log.Contains("No field with key: 'pair'"));
  // Keys are listed in the map's sorted order, not in the order the parameters were passed.
  EXPECT_TRUE(log.Contains("Valid keys are: a, b, f, "));
}

TEST(FieldTrialParameterParseTest, CongestionControlParameterCases) {
  FieldTrialParameter<double> fraction("frac", 1.0);
  ParseFieldTrialParameters({&fraction}, "frac:5%");
  EXPECT_DOUBLE_EQ(fraction.Get(), 0.05);
  ParseFieldTrialParameters({&fraction}, "frac:0.2x");  // any other suffix is ignored
  EXPECT_DOUBLE_EQ(fraction.Get(), 0.2);
  ParseFieldTrialParameters({&fraction}, "frac:abc");
  EXPECT_DOUBLE_EQ(fraction.Get(), 0.2);
  ParseFieldTrialParameters({&fraction}, "frac");  // a plain value needs a value
  EXPECT_DOUBLE_EQ(fraction.Get(), 0.2);

  FieldTrialParameter<int> count("n", 7);
  ParseFieldTrialParameters({&count}, "n:3000000000");
  EXPECT_EQ(count.Get(), 7);

  struct Limit {
    const char* text;
    int expected;
  };
  // The bounds are inclusive: 0 and 11 are rejected and keep the default 5, while 1 and 10 are
  // taken.
  for (const Limit& limit : {Limit{"c:0", 5}, Limit{"c:11", 5}, Limit{"c:10", 10}, Limit{"c:1", 1}}) {
    FieldTrialConstrained<int> bounded("c", 5, 1, 10);
    ParseFieldTrialParameters({&bounded}, limit.text);
    EXPECT_EQ(bounded.Get(), limit.expected) << limit.text;
  }

  FieldTrialOptional<double> cap("cap_thr", 0.2);
  // A bare key clears an optional even when it had a default.
  ParseFieldTrialParameters({&cap}, "cap_thr");
  EXPECT_FALSE(cap.GetOptional().has_value());
  FieldTrialOptional<TimeDelta> interval("initial_backoff_interval");
  // A time span without a unit is read as milliseconds, as the units test below also expects for
  // "40".
  ParseFieldTrialParameters({&interval}, "initial_backoff_interval:250");
  EXPECT_EQ(interval.GetOptional(), TimeDelta::Millis(250));
  FieldTrialParameter<DataRate> low("low_throughput", DataRate::Zero());
  ParseFieldTrialParameters({&low}, "low_throughput:50kbps");
  EXPECT_EQ(low.Get(), DataRate::KilobitsPerSec(50));
}

// A list of integers written "key:1|2|3", enough to drive the struct-list
// check.
class IntList : public FieldTrialListBase {
 public:
  explicit IntList(std::string key) : FieldTrialListBase(std::move(key)) {}
  int Size() override { return static_cast<int>(values_.size()); }

 protected:
  // Records the call first, so a bare key still counts as used, with zero items. The loop runs
  // while begin <= size, so an empty value or a trailing "|" yields an empty item, which fails the
  // int rule and marks the list failed. For "1|2|3" the last item ends at size 5, begin moves to
  // 6, and the loop stops.
  bool Parse(absl::optional<std::string> str_value) override {
    parse_got_called_ = true;
    values_.clear();
    if (!str_value) return true;
    size_t begin = 0;
    while (begin <= str_value->size()) {
      size_t end = str_value->find('|', begin);
      if (end == std::string::npos) end = str_value->size();
      const absl::optional<int> value = ParseTypedParameter<int>(str_value->substr(begin, end - begin));
      if (!value) {
        failed_ = true;
        return false;
      }
      values_.push_back(*value);
      begin = end + 1;
    }
    return true;
  }

 private:
  std::vector<int> values_;
};

class IntListWrapper : public FieldTrialListWrapper {
 public:
  explicit IntListWrapper(IntList* list) : list_(list) {}

 protected:
  // Hands out the IntList that lives as a member of TwoFieldStructList; the wrapper only holds its
  // address.
  FieldTrialListBase* GetList() override { return list_; }

 private:
  IntList* const list_;
};

class TwoFieldStructList : public FieldTrialStructListBase {
 public:
  // The base takes ownership of both wrappers and registers a_ and b_ as sub-parameters under the
  // keys "a" and "b".
  TwoFieldStructList()
      : FieldTrialStructListBase({new IntListWrapper(&a_), new IntListWrapper(&b_)}) {}
  int Length() { return ValidateAndGetLength(); }

 private:
  IntList a_{"a"};
  IntList b_{"b"};
};

TEST(FieldTrialParameterParseTest, StructListLengthAgreesOrIsInvalid) {
  struct Case {
    const char* text;
    int length;
  };
  const Case cases[] = {
      {"a:1|2|3,b:4|5|6|7", -1},  // lengths differ
      {"a:1|2|3,b:4|5|6", 3},
      {"a:1|2|3", 3},  // an unparsed list does not count
      {"", -1},        // nothing parsed
      {"a:1|x|3,b:4|5|6", -1},  // an item failed
  };
  for (const Case& c : cases) {
    // A fresh struct list per case keeps one case's parsed or failed state out of the next.
    TwoFieldStructList list;
    ParseFieldTrialParameters({&list}, c.text);
    EXPECT_EQ(list.Length(), c.length) << c.text;
  }
}

TEST(FieldTrialUnitsTest, DataRatesAndTimeSpans) {
  const int64_t kMax = std::numeric_limits<int64_t>::max();
  const int64_t kMin = std::numeric_limits<int64_t>::min();
  struct RateCase {
    const char* text;
    absl::optional<int64_t> bps;
  };
  // Plain numbers are kilobits per second, so "100" is 100000 bps. "inf" and "-inf" map to the
  // int64 limits, while the "mbps" suffix and a unit without a number are rejected.
  const RateCase rates[] = {
      {"100", 100000}, {"100kbps", 100000}, {"100bps", 100}, {"1.5 kbps", 1500},
      {"inf", kMax},   {"-inf", kMin},      {"100mbps", absl::nullopt},
      {"kbps", absl::nullopt},
  };
  for (const RateCase& c : rates) {
    SCOPED_TRACE(c.text);
    absl::optional<DataRate> rate = ParseDataRateValue(c.text);
    ASSERT_EQ(rate.has_value(), c.bps.has_value());
    if (rate) {
      EXPECT_EQ(rate->bps(), *c.bps);
    }
  }
  struct TimeCase {
    const char* text;
    absl::optional<int64_t> us;
  };
  // Plain numbers are milliseconds, and the unit text must be a recognised one, so "5xs" fails.
  const TimeCase times[] = {
      {"2s", 2000000}, {"2seconds", 2000000}, {"250us", 250}, {"40ms", 40000},
      {"40", 40000},   {"inf", kMax},         {"5xs", absl::nullopt}, {"x", absl::nullopt},
  };
  for (const TimeCase& c : times) {
    SCOPED_TRACE(c.text);
    absl::optional<TimeDelta> time = ParseTimeDeltaValue(c.text);
    ASSERT_EQ(time.has_value(), c.us.has_value());
    if (time) {
      EXPECT_EQ(time->us(), *c.us);
    }
  }

  FieldTrialParameter<DataRate> max_rate("max", DataRate::KilobitsPerSec(500));
  FieldTrialOptional<TimeDelta> hold("hold", TimeDelta::Millis(1));
  FieldTrialParameter<TimeDelta> window("w", TimeDelta::Millis(3));
  // "max:inf" gives plus infinity, the bare "hold" clears the optional's default of 1 ms, and
  // "w:5xs" fails and leaves 3 ms.
  ParseFieldTrialParameters({&max_rate, &hold, &window}, "max:inf,hold,w:5xs");
  EXPECT_TRUE(max_rate.Get().IsPlusInfinity());
  EXPECT_FALSE(hold.GetOptional().has_value());
  EXPECT_EQ(window.Get(), TimeDelta::Millis(3));
}

TEST(StructParametersParserTest, ParsesEncodesAndLogsBadItems) {
  struct Config {
    bool enabled = false;
    double factor = 1.0;
    unsigned count = 1;
    absl::optional<double> gain;
    absl::optional<int> limit = 3;
    DataRate rate = DataRate::KilobitsPerSec(10);
    absl::optional<DataRate> cap;
  } config;
  auto parser = StructParametersParser::Create(
      "enabled", &config.enabled, "factor", &config.factor, "count", &config.count, "gain",
      &config.gain, "limit", &config.limit, "rate", &config.rate, "cap", &config.cap);
  // Empty text changes nothing. Encode then writes every field in declaration order, with an empty
  // value for unset optionals and a space before units.
  parser->Parse("");
  EXPECT_EQ(parser->Encode(), "enabled:false,factor:1,count:1,gain:,limit:3,rate:10 kbps,cap:");

  test::ScopedLogCapture log(rtc::LS_INFO);
  const char* kText = "enabled:true,factor:25%,count:4294967296,gain:0.25,limit,rate:64bps,cap:2,x:1";
  // 4294967296 is 2^32, so count's item fails and count keeps 1. The bare "limit" clears its
  // default of 3, a plain "2" for cap is read as kbps, and the unknown "x" is only logged.
  parser->Parse(kText);
  EXPECT_TRUE(config.enabled);
  EXPECT_DOUBLE_EQ(config.factor, 0.25);
  EXPECT_EQ(config.count, 1u);  // not below 2^32
  EXPECT_EQ(config.gain, 0.25);
  EXPECT_FALSE(config.limit.has_value());
  EXPECT_EQ(config.rate.bps(), 64);
  EXPECT_EQ(config.cap, DataRate::KilobitsPerSec(2));
  EXPECT_TRUE(log.Contains(std::string("Failed to read field with key: 'count' in trial: \"") +
                               kText + "\"",
                           rtc::LS_WARNING));
  EXPECT_TRUE(log.Contains(std::string("No field with key: 'x' (found in trial: \"") + kText +
                               "\")",
                           rtc::LS_INFO));
  const std::string encoded = parser->Encode();
  EXPECT_EQ(encoded, "enabled:true,factor:0.25,count:1,gain:0.25,limit:,rate:64 bps,cap:2 kbps");

  // The encoded text parses back to the same values.
  Config copy;
  auto copy_parser = StructParametersParser::Create(
      "enabled", &copy.enabled, "factor", &copy.factor, "count", &copy.count, "gain", &copy.gain,
      "limit", &copy.limit, "rate", &copy.rate, "cap", &copy.cap);
  copy_parser->Parse(encoded);
  // Comparing the two encodings checks all seven fields at once.
  EXPECT_EQ(copy_parser->Encode(), encoded);
}

}  // namespace
}  // namespace vrtc
