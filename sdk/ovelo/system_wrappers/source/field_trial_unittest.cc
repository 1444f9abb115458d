#include "system_wrappers/include/field_trial.h"

#include "api/field_trials_view.h"
#include "gtest/gtest.h"

namespace vrtc {
namespace ovelo {
namespace {

TEST(OveloFieldTrialTest, LookupInTheProcessWideText) {
  const struct {
    const char* text;
    const char* name;
    const char* value;
  } kCases[] = {
      {nullptr, "A", ""},
      {"", "A", ""},
      {"A/Enabled/B/Disabled/", "A", "Enabled"},
      {"A/Enabled/B/Disabled/", "B", "Disabled"},
      {"A/Enabled/B/Disabled/", "C", ""},
      {"A/Enabled/B/Disabled/", "", ""},
      // Reading stops at the empty value of A: B is never seen.
      {"A//B/x/", "A", ""},
      {"A//B/x/", "B", ""},
      // And at an empty name, or a pair without its closing "/".
      {"/x/B/y/", "B", ""},
      {"A/1/B/2", "A", "1"},
      {"A/1/B/2", "B", ""},
      {"AB/1/A/2/", "A", "2"},
  };
  FieldTrialBasedConfig view;
  for (const auto& c : kCases) {
    field_trial::SetFieldTrialTextForTesting(c.text);
    EXPECT_EQ(FindFieldTrialValue(c.name), c.value) << (c.text ? c.text : "null") << " " << c.name;
    EXPECT_EQ(view.Lookup(c.name), c.value);
  }
  field_trial::SetFieldTrialTextForTesting("A/Enabled/B/Disabled/");
  EXPECT_TRUE(field_trial::IsEnabled("A"));
  EXPECT_TRUE(view.IsEnabled("A"));
  EXPECT_FALSE(view.IsEnabled("B"));
  EXPECT_TRUE(view.IsDisabled("B"));
  field_trial::SetFieldTrialTextForTesting(nullptr);
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
