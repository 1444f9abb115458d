// Scoring of network samples and the thresholds' setting, checked against
// the formula run by Python independently.
#include "vexo_native/vexo/client/room/room-client-network.h"

#include <cmath>
#include <sstream>

#include "gtest/gtest.h"
#include "test/run_command.h"
#include "test/tool_check.h"

namespace vexo {
namespace client {
namespace room {
namespace {

TEST(RoomClientNetworkScore, ExamplesAndEdges) {
  struct Case {
    uint32_t rtt;
    float loss;
    float score;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // One case per branch: no loss, 10 % and 1 % loss, 100 % and above giving infinity, negative and
  // NaN loss falling back to the RTT, and zero RTT staying 0 at any loss.
  for (const Case& c : {Case{120, 0, 120}, Case{120, 10, 480}, Case{100, 1, 200}, Case{120, 100, inf},
                        Case{120, 250, inf}, Case{120, -3, 120}, Case{120, std::nanf(""), 120}, Case{0, 50, 0}}) {
    EXPECT_FLOAT_EQ(ScoreNetworkSample(c.rtt, c.loss), c.score) << c.rtt << " " << c.loss;
  }
  const std::vector<int32_t> t = {143, 500, 1068, 3000};
  EXPECT_EQ(SignalStrength(ScoreNetworkSample(120, 0), t), 5);
  EXPECT_EQ(SignalStrength(ScoreNetworkSample(120, 10), t), 4);
  // 500 is not below the threshold 500, so it drops to 3.
  EXPECT_EQ(SignalStrength(500, t), 3);
  EXPECT_EQ(SignalStrength(2999, t), 2);
  // An infinite score passes no threshold and gets the floor of 1.
  EXPECT_EQ(SignalStrength(inf, t), 1);
  EXPECT_EQ(SignalStrength(std::nanf(""), t), 0);
  // Only three thresholds, so no strength at all.
  EXPECT_EQ(SignalStrength(1, {1, 2, 3}), 0);
}

TEST(RoomClientNetworkScore, ThresholdSetting) {
  struct Case {
    std::string text;
    bool accepted;
    std::vector<int32_t> values;
    std::string why;
  };
  // A refused text must leave this starting vector unchanged.
  const std::vector<int32_t> before = {71, 143, 500, 1068};
  for (const Case& c : {Case{"3000,10,500,143,9", true, {10, 143, 500, 3000}, ""},
                        Case{"1,2,3", false, before, "network_score.size() < 4 "},
                        Case{"", false, before, "network_signal_score length: 0"},
                        Case{std::string(512, '1'), false, before, "network_signal_score length: 512"},
                        Case{"x,5,-2,1", true, {-2, 0, 1, 5}, ""}}) {
    std::vector<int32_t> thresholds = before;
    std::string why;
    EXPECT_EQ(ParseNetworkScoreThresholds(c.text, &thresholds, &why), c.accepted) << c.text;
    EXPECT_EQ(thresholds, c.values) << c.text;
    EXPECT_EQ(why, c.why) << c.text;
  }
}

TEST(RoomClientNetworkAdapter, ReconnectionRule) {
  struct Case {
    int32_t lastType;
    const char* lastIp;
    int32_t type;
    const char* ip;
    bool forced;
    bool mode0, mode1;
  };
  // The cases are an unknown last adapter, a last adapter without address, no change, a new
  // address, a new type, and forced changes with and without a known last adapter; mode 1 expects
  // false for each.
  for (const Case& c : {Case{0, "", 1, "a", false, false, false}, Case{1, "", 1, "a", false, false, false},
                        Case{1, "a", 1, "a", false, false, false}, Case{1, "a", 1, "b", false, true, false},
                        Case{1, "a", 2, "a", false, true, false}, Case{1, "a", 1, "a", true, true, false},
                        Case{0, "", 1, "a", true, true, false}}) {
    EXPECT_EQ(ReconnectsOnAdapterChange(c.lastType, c.lastIp, c.type, c.ip, c.forced, 0), c.mode0)
        << c.lastType << c.lastIp << c.type << c.ip << c.forced;
    EXPECT_EQ(ReconnectsOnAdapterChange(c.lastType, c.lastIp, c.type, c.ip, c.forced, 1), c.mode1);
  }
}

// The score and strength of a grid of samples, from Python's own math.
TEST(RoomClientNetworkScore, MatchesPythonReference) {
  // The comparison needs a Python interpreter and skips without one.
  if (test::FindTool("/usr/bin/python3").empty()) NORVANE_SKIP_WITHOUT_TOOL("/usr/bin/python3 is missing");
  std::ostringstream input;
  std::vector<std::pair<uint32_t, float>> samples;
  // A grid of 6 RTTs times 9 loss values, 54 samples, written one "rtt loss" pair per line in the
  // same order as samples.
  for (uint32_t rtt : {0u, 1u, 37u, 120u, 499u, 2500u}) {
    for (float loss : {-5.0f, 0.0f, 0.5f, 1.0f, 10.0f, 33.0f, 99.0f, 100.0f, 180.0f}) {
      samples.emplace_back(rtt, loss);
      input << rtt << " " << loss << "\n";
    }
  }
  // The script restates the formula and the strength steps on its own, including the loss of 0 or
  // less and 100 or more branches.
  const char kScript[] = R"PY(
import math, sys
t = [143, 500, 1068, 3000]
for line in open(sys.argv[1]):
    rtt, loss = float(line.split()[0]), float(line.split()[1])
    if loss <= 0:
        score = rtt
    elif loss >= 100:
        score = math.inf
    else:
        score = -1.0 / math.log10(loss / 100.0) * 4.0 * rtt
    strength = 1
    for i, v in enumerate(t):
        if score < v:
            strength = 5 - i
            break
    print("%r %d" % (score, strength))
)PY";
  const test::CommandResult result = test::RunPythonScript(kScript, input.str());
  ASSERT_EQ(result.exit_status, 0) << result.output;
  std::istringstream lines(result.output);
  for (const auto& sample : samples) {
    std::string score_text;
    int strength = 0;
    // The script prints one line per sample, in input order, so lines pair with samples one to
    // one.
    ASSERT_TRUE(lines >> score_text >> strength);
    const float score = ScoreNetworkSample(sample.first, sample.second);
    // Python's %r of math.inf prints "inf", which is matched by text.
    if (score_text == "inf") {
      EXPECT_TRUE(std::isinf(score)) << sample.first << " " << sample.second;
    } else {
      // The tolerance is relative: a reference of about 1328.8 allows a gap of about 1.33.
      EXPECT_NEAR(score, std::stod(score_text), 1e-3 * (1 + std::fabs(std::stod(score_text))))
          << sample.first << " " << sample.second;
    }
    EXPECT_EQ(SignalStrength(score, {143, 500, 1068, 3000}), strength) << sample.first << " " << sample.second;
  }
}

}  // namespace
}  // namespace room
}  // namespace client
}  // namespace vexo
