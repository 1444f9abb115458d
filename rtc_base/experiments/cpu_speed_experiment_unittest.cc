/*
 * Tests CpuSpeedExperiment's lookup by frame size and every way a trial value is refused. It uses
 * a config that answers one fixed key and gives the empty string for any other.
 */
#include "rtc_base/experiments/cpu_speed_experiment.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

class SingleEntryConfig : public VrtcKeyValueConfig {
 public:
  SingleEntryConfig(const std::string& key, const std::string& value) { values_[key] = value; }
  std::string Lookup(absl::string_view key) const override {
    auto it = values_.find(std::string(key));
    return it == values_.end() ? "" : it->second;
  }

 private:
  std::map<std::string, std::string> values_;
};

TEST(CpuSpeedExperimentTest, ValueForAreaIsTheFirstCoveringEntry) {
  const SingleEntryConfig config("VRTC-VP8-CpuSpeed-Arm", "Enabled-20000,-6,60000,-10,100000,-16");
  const auto configs = CpuSpeedExperiment::GetConfigs(&config);
  ASSERT_TRUE(configs);
  struct Case {
    int pixels;
    int speed;
  };
  // 15000 and 50000 take the first entry at or above them. 100000 matches its bound exactly, and
  // 200000 is past all entries, so it falls back to -16.
  for (const Case& c : {Case{15000, -6}, Case{50000, -10}, Case{100000, -16}, Case{200000, -16}}) {
    EXPECT_EQ(CpuSpeedExperiment::GetValue(c.pixels, *configs), c.speed) << c.pixels;
  }
}

TEST(CpuSpeedExperimentTest, RefusedValues) {
  struct Case {
    const char* value;
    const char* warning;  // "" when none is logged
  };
  // The empty and Disabled values are refused before any parse, so nothing is logged. Each of the
  // others names the check that refuses it.
  for (const Case& c : {
           Case{"", ""},
           Case{"Disabled-20000,-6,60000,-10,100000,-16", ""},
           Case{"Enabled", "Too few parameters provided."},
           Case{"Enabled-20000,-6,60000,-10,100000", "Too few parameters provided."},
           Case{"Enabled-20000,-6,60000,-17,100000,-16",
                "Unsupported cpu speed setting, value ignored."},
           Case{"Enabled-20000,0,60000,-10,100000,-16",
                "Unsupported cpu speed setting, value ignored."},
           Case{"Enabled-20000,-16,60000,-10,100000,-6", "Invalid parameter value provided."},
           Case{"Enabled-60000,-6,20000,-10,100000,-16", "Invalid parameter value provided."},
       }) {
    // A fresh capture is made for each case, so each check sees only that case's log.
    test::ScopedLogCapture log(rtc::LS_WARNING);
    const SingleEntryConfig config("VRTC-VP8-CpuSpeed-Arm", c.value);
    EXPECT_FALSE(CpuSpeedExperiment::GetConfigs(&config)) << c.value;
    if (*c.warning) {
      EXPECT_TRUE(log.Contains(c.warning)) << c.value;
    } else {
      EXPECT_TRUE(log.lines().empty()) << c.value;
    }
  }
}

}  // namespace
}  // namespace vrtc
