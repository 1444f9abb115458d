/*
 * Checks BufferLevelFilter's factor choice, its settling and clamping at zero, the saturation of
 * extreme inputs, and bit-exact agreement over 3000 random calls with an integer model of the Q8
 * recurrence run as a Python script.
 */
#include "modules/audio_coding/neteq/buffer_level_filter.h"

#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "test/run_command.h"

namespace vrtc {
namespace ovelo {
namespace {

TEST(OveloBufferLevelFilter, FactorFollowsTargetInMilliseconds) {
  struct Case {
    int target_ms;
    int factor;
  };
  // Pairs sit on both sides of each threshold: 20, 60 and 140 ms are inclusive upper bounds, so
  // 21, 61 and 141 step to the next factor, and negative targets fall in the first band.
  for (const Case& c : std::vector<Case>{{-5, 251}, {0, 251}, {20, 251}, {21, 252}, {60, 252},
                                         {61, 253}, {140, 253}, {141, 254}, {10000, 254}}) {
    BufferLevelFilter filter;
    filter.SetTargetBufferLevel(c.target_ms);
    EXPECT_EQ(c.factor, filter.level_factor()) << c.target_ms;
  }
  // Reset must also restore the 140 ms factor after a larger target had picked 254.
  BufferLevelFilter filter;
  filter.SetTargetBufferLevel(500);
  filter.Reset();
  EXPECT_EQ(253, filter.level_factor());
  EXPECT_EQ(0, filter.filtered_current_level());
}

TEST(OveloBufferLevelFilter, ConvergesAndNeverGoesBelowZero) {
  BufferLevelFilter filter;
  filter.SetTargetBufferLevel(60);
  // At factor 252 each step adds 4 × 1920 = 7680 in Q8 and keeps 252/256 of the level, so the
  // fixed point is near 1920 × 256 = 491520; 2000 steps leave the start far behind.
  for (int i = 0; i < 2000; ++i) filter.Update(1920, 0);
  // The Q8 steps round down, so the level settles a little under the input.
  EXPECT_NEAR(1920, filter.filtered_current_level(), 64);
  EXPECT_LE(filter.filtered_current_level(), 1920);
  // Accelerate removed more than the level holds.
  filter.Update(0, 5000);
  EXPECT_EQ(0, filter.filtered_current_level());
}

TEST(OveloBufferLevelFilter, SetLevelSaturatesAndHugeInputsStayInRange) {
  BufferLevelFilter filter;
  filter.SetFilteredBufferLevel(960);
  EXPECT_EQ(960, filter.filtered_current_level());
  filter.SetFilteredBufferLevel(std::numeric_limits<int>::max());
  // int max × 256 saturates to INT32_MAX in Q8, which reads back as (2147483647 + 128) >> 8 =
  // 8388608.
  EXPECT_EQ((int64_t{std::numeric_limits<int32_t>::max()} + 128) >> 8,
            filter.filtered_current_level());
  filter.SetFilteredBufferLevel(-1000);
  // Unlike Update, SetFilteredBufferLevel keeps negative levels: −1000 × 256 reads back as −1000.
  EXPECT_EQ(-1000, filter.filtered_current_level());
  filter.Reset();
  // The size is capped at 2^40 and subtracting INT_MIN × 256 adds 2^39, so the 64-bit sum is large
  // and positive and clamps to INT32_MAX.
  filter.Update(std::numeric_limits<size_t>::max(), std::numeric_limits<int>::min());
  EXPECT_EQ((int64_t{std::numeric_limits<int32_t>::max()} + 128) >> 8,
            filter.filtered_current_level());
}

// The Q8 recurrence, written from its definition.
constexpr char kFilterModel[] = R"PY(
import sys
factor, level, out = 253, 0, []
I32 = 2**31 - 1
def target(ms):
    return 251 if ms <= 20 else 252 if ms <= 60 else 253 if ms <= 140 else 254
for line in open(sys.argv[1]):
    op, *v = line.split()
    v = [int(x) for x in v]
    if op == 'T':
        factor = target(v[0])
    elif op == 'U':
        f = ((factor * level) >> 8) + (256 - factor) * v[0] - v[1] * 256
        level = min(max(f, 0), I32)
    elif op == 'S':
        level = min(max(v[0] * 256, -2**31), I32)
    out.append(str((level + 128) >> 8))
print(' '.join(out))
)PY";

// Each step is applied to the filter and written as a T, S or U line for the model; 1 in 20 steps
// changes the target, 1 in 20 sets the level, 1 in 20 updates with a stretch and the rest update
// without one.
TEST(OveloBufferLevelFilter, MatchesIntegerModelBitExact) {
  std::mt19937 random(135);
  std::uniform_int_distribution<int> pick(0, 19);
  std::uniform_int_distribution<int> size(0, 20000);
  std::uniform_int_distribution<int> stretch(-480, 960);
  std::uniform_int_distribution<int> target(0, 300);
  BufferLevelFilter filter;
  std::string input;
  std::ostringstream produced;
  for (int i = 0; i < 3000; ++i) {
    const int kind = pick(random);
    if (kind == 0) {
      const int ms = target(random);
      input += "T " + std::to_string(ms) + "\n";
      filter.SetTargetBufferLevel(ms);
    } else if (kind == 1) {
      const int level = size(random);
      input += "S " + std::to_string(level) + "\n";
      filter.SetFilteredBufferLevel(level);
    } else {
      const int samples = size(random);
      const int stretched = kind == 2 ? stretch(random) : 0;
      input += "U " + std::to_string(samples) + " " + std::to_string(stretched) + "\n";
      filter.Update(static_cast<size_t>(samples), stretched);
    }
    produced << (i ? " " : "") << filter.filtered_current_level();
  }
  const ::test::CommandResult result = ::test::RunPythonScript(kFilterModel, input);
  ASSERT_EQ(0, result.exit_status) << result.output;
  EXPECT_EQ(produced.str() + "\n", result.output);
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
