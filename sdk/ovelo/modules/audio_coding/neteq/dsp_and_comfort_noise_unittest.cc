// The signal helpers and the comfort-noise decoder as the engine builds them
// (the SDK's sources in the engine's namespace), against integer models in
// python3 written from their definitions.
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "absl/types/span.h"
#include "gtest/gtest.h"
#include "modules/audio_coding/codecs/cng/comfort_noise_decoder.h"
#include "modules/audio_coding/neteq/cross_correlation.h"
#include "modules/audio_coding/neteq/dsp_helper.h"
#include "test/run_command.h"
#include "test/tool_check.h"

namespace vrtc {
namespace ovelo {
namespace {

// Turns the model's output into one row of integers per line. A line holding no number, such as
// "false", becomes an empty row.
std::vector<std::vector<int64_t>> ParseLines(const std::string& text) {
  std::vector<std::vector<int64_t>> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream values(line);
    std::vector<int64_t> row;
    int64_t v;
    while (values >> v) row.push_back(v);
    lines.push_back(row);
  }
  return lines;
}

// Three equal-sided points put the vertex on the middle sample. The value stays 1000, and the
// index comes back as 2 × fs_mult × 7, for example 84 at fs_mult 6.
TEST(DspHelperTest, SymmetricPeakKeepsItsValueAndIndex) {
  for (int fs_mult : {1, 2, 4, 6}) {
    int16_t points[3] = {900, 1000, 900};
    size_t index = 7;
    int16_t value = 0;
    DspHelper::ParabolicFit(points, fs_mult, &index, &value);
    EXPECT_EQ(1000, value);
    EXPECT_EQ(2u * static_cast<size_t>(fs_mult) * 7u, index);
  }
}

// CrossCorrelationWithAutoShift returns the shift it applied, which is compared with
// CorrelationScale. Under the engine rule, 32767² × 60 = 64420577340, which >> 31 gives 29, whose
// bit length is 5. The backward step of -1 starting at b[60] keeps every read inside b.
TEST(DspHelperTest, EngineBuildUsesTheProductTimesLengthScale) {
  EXPECT_EQ(CorrelationScaleRule::kPeakProductTimesLength, kDefaultCorrelationScaleRule);
  // Two full-scale sequences: the engine's rule shifts by the bit length of
  // (32767² × 60) >> 31.
  std::vector<int16_t> a(60, 32767), b(120, 32767);
  std::vector<int32_t> out(54);
  EXPECT_EQ(CorrelationScale(32767, 32767, 60, CorrelationScaleRule::kPeakProductTimesLength),
            CrossCorrelationWithAutoShift(a.data(), &b[60], 60, 54, -1, out.data()));
}

// Both scale rules against python3 over random peaks and lengths.
const char kScaleModel[] = R"PY(
import sys
for line in open(sys.argv[1]):
    m1, m2, length = (int(v) for v in line.split())
    # Rule of the SDK library: 32-bit division, truncating.
    f = 0 if length == 0 else (m1 * m2) // ((2**31 - 1) // length)
    sdk = f.bit_length() if f else 0
    # Rule of the engine library: (|M1 M2| L) >> 31 in 64 bits.
    f = (abs(m1 * m2) * length) >> 31
    engine = f.bit_length() if f else 0
    print(sdk, engine)
)PY";

// The fixed cases cover a zero peak, a length of one, a length of 65535 and a length of zero. The
// 300 random cases use a fixed seed, so every run sends the model the same input. For 32767,
// 32767, 60 both rules give 5. The SDK rule computes 1073676289 // (2147483647 // 60) = 29, and
// the engine rule computes (1073676289 × 60) >> 31 = 29.
TEST(DspHelperTest, AutoShiftScaleOfBothRulesMatchesPython) {
  std::mt19937 random(129);
  std::vector<std::vector<int>> cases = {{0, 0, 60}, {32767, 32767, 60}, {32767, 32767, 1},
                                         {1, 1, 1}, {32767, 32767, 65535}, {100, 200, 0}};
  for (int i = 0; i < 300; ++i) {
    cases.push_back({static_cast<int>(random() % 32768), static_cast<int>(random() % 32768),
                     static_cast<int>(1 + random() % 2000)});
  }
  // One "m1 m2 length" line per case; the model answers each line with "sdk engine".
  std::string input;
  for (const auto& c : cases) {
    input += std::to_string(c[0]) + " " + std::to_string(c[1]) + " " + std::to_string(c[2]) + "\n";
  }
  const ::test::CommandResult result = ::test::RunPythonScript(kScaleModel, input);
  // A nonzero exit prints the model's output, which holds the Python error.
  ASSERT_EQ(0, result.exit_status) << result.output;
  const auto expected = ParseLines(result.output);
  // The model prints one line per case, so a count mismatch means it stopped early.
  ASSERT_EQ(cases.size(), expected.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(expected[i][0], CorrelationScale(c[0], c[1], static_cast<size_t>(c[2]),
                                               CorrelationScaleRule::kPeakProductOverMaxPerSample))
        << c[0] << " " << c[1] << " " << c[2];
    EXPECT_EQ(expected[i][1], CorrelationScale(c[0], c[1], static_cast<size_t>(c[2]),
                                               CorrelationScaleRule::kPeakProductTimesLength))
        << c[0] << " " << c[1] << " " << c[2];
  }
}

// The decoder from its written definition. Input: the Gaussian table file,
// then "S bytes..." (a SID) and "G n new_period" (one generation) lines;
// output: one line of samples per generation, or "false".
const char kCngModel[] = R"PY(
import re
import sys

lines = open(sys.argv[1]).read().split("\n")
table = [int(v) for v in re.findall(r"-?\d+", open(lines[0]).read().split("\n", 1)[1])]
assert len(table) == 256

def i16(v):
    v &= 0xFFFF
    return v - 0x10000 if v & 0x8000 else v

def i32(v):
    v &= 0xFFFFFFFF
    return v - 0x100000000 if v & 0x80000000 else v

sys.path.insert(0, lines[1])
from spl_reference import spl_sqrt, filter_ar

levels = [round(1081109975 * 10 ** (-i / 10)) for i in range(94)]
levels[3] = 541838517
levels[10] = 108110997

seed = 7777
target_energy = used_energy = 0
target_k = [0] * 12
used_k = [0] * 12
state = [0] * 12
state_low = [0] * 12

for line in lines[2:]:
    if not line:
        continue
    parts = line.split()
    if parts[0] == "S":
        sid = [int(v) for v in parts[1:]]
        length = min(len(sid), 13)
        order = length - 1
        e = levels[min(sid[0], 93)]
        target_energy = (e >> 1) + ((e >> 1) >> 2)
        for j in range(12):
            if j >= order:
                c = 0
            elif length == 13:
                c = i16(sid[j + 1] << 8)
            else:
                c = (sid[j + 1] - 127) * 256
            target_k[j] = max(-32767, min(32767, c))
        continue
    n, new_period = int(parts[1]), int(parts[2])
    if n > 640:
        print("false")
        continue
    beta, beta_c = (19661, 13107) if new_period else (26214, 6553)
    used_energy = (used_energy >> 1) + (target_energy >> 1)
    for i in range(12):
        used_k[i] = i16(i16((used_k[i] * beta) >> 15) + i16((target_k[i] * beta_c) >> 15))
    a = [4096] + [0] * 12
    a[1] = i16((used_k[0] + 4) >> 3)
    for m in range(1, 12):
        new = list(a)
        new[m + 1] = i16((used_k[m] + 4) >> 3)
        for i in range(m):
            new[i + 1] = i16(a[i + 1] + ((a[m - i] * used_k[m] + 16384) >> 15))
        a[:m + 2] = new[:m + 2]
    g = 8192
    for k in used_k:
        g = i16((g * (32767 - ((k * k) >> 15))) >> 15)
    g = max(g, 0)
    gain = i16(i16(spl_sqrt(g) << 6) * 3 >> 1)
    scale = i16((gain * spl_sqrt(used_energy)) >> 12)
    excitation = []
    for _ in range(n):
        seed = ((seed * 69069 + 1) & 0xFFFFFFFF) & 0x7FFFFFFF
        excitation.append(i16(i16(table[seed >> 23] >> 1) * scale >> 13))
    out, _ = filter_ar(a, excitation, state, state_low)
    print(" ".join(str(v) for v in out))
)PY";

// Feeds the decoder and the Python model the same sequence of SID updates and generations, then
// compares every generated block sample for sample. A refused generation must be refused by both.
TEST(ComfortNoiseDecoderTest, BitExactAgainstPythonModel) {
  struct Step {
    // A non-empty SID marks an update step. An empty one marks a generation of `samples` samples,
    // where `new_period` picks the faster blend toward the new target.
    std::vector<uint8_t> sid;  // empty: a generation
    size_t samples;
    bool new_period;
  };
  // Covers an order-0 SID, a short SID, a level index above 93 with extreme coefficient bytes, a
  // request of 641 samples that must be refused, and the longest accepted block of 640.
  std::vector<Step> steps = {
      {{40}, 0, false},  // one byte: order 0, white noise
      {{}, 160, true},
      {{}, 160, false},
      {{35, 200, 127, 100}, 0, false},
      {{}, 480, true},
      {{}, 641, false},  // refused, nothing changes
      {{}, 80, false},
      {{200, 255, 1, 128, 254, 0}, 0, false},  // level above 93, extreme coefficients
      {{}, 320, true},
      {{}, 640, false},
  };
  std::vector<uint8_t> order12 = {20};
  // 15 bytes is more than the model's 13. Only the first 13 bytes count, giving order 12, and each
  // coefficient byte is read as byte << 8 in 16 bits. The cast wraps i × 37 + 128 into 0–255.
  for (int i = 0; i < 14; ++i) order12.push_back(static_cast<uint8_t>(i * 37 + 128));  // 128: -1.0
  steps.push_back({order12, 0, false});
  steps.push_back({{}, 400, true});
  steps.push_back({{}, 400, false});

  // The model's first two input lines are the build-defined path of the Gaussian table file and
  // the directory of the reference routines. The step lines follow.
  std::string input = std::string(NORVANE_SPL_GAUSSIAN_TABLE) + "\n" +
                      std::string(NORVANE_SPL_REFERENCE_DIR) + "\n";
  ComfortNoiseDecoder decoder;
  std::vector<std::vector<int64_t>> produced;
  for (const Step& step : steps) {
    if (!step.sid.empty()) {
      input += "S";
      for (uint8_t b : step.sid) input += " " + std::to_string(b);
      input += "\n";
      // Each SID is written to the model's input and applied to the decoder, so both see the same
      // order of updates and generations.
      decoder.UpdateSid(step.sid);
      continue;
    }
    input += "G " + std::to_string(step.samples) + " " + (step.new_period ? "1" : "0") + "\n";
    std::vector<int16_t> out(step.samples);
    // A refused generation is stored as an empty row so that it can match the model's "false"
    // line.
    if (decoder.Generate(absl::MakeSpan(out), step.new_period)) {
      produced.emplace_back(out.begin(), out.end());
    } else {
      produced.push_back({});
    }
  }
  const ::test::CommandResult result = ::test::RunPythonScript(kCngModel, input);
  ASSERT_EQ(0, result.exit_status) << result.output;
  std::istringstream lines(result.output);
  std::string line;
  for (size_t i = 0; i < produced.size(); ++i) {
    // The ASSERT stops the test when the model printed fewer lines than there are generations.
    ASSERT_TRUE(std::getline(lines, line)) << i;
    if (line == "false") {
      EXPECT_TRUE(produced[i].empty()) << i;
      continue;
    }
    std::vector<int64_t> expected;
    std::istringstream values(line);
    int64_t v;
    while (values >> v) expected.push_back(v);
    EXPECT_EQ(expected, produced[i]) << "generation " << i;
  }
}

// The model clamps level index 94 to 93, so at_93 and at_94 must produce identical samples. A
// second decoder fed the same SID repeats the first one's output, because each decoder starts from
// the same noise seed.
TEST(ComfortNoiseDecoderTest, LevelAboveTableAndRepeatability) {
  ComfortNoiseDecoder at_93, at_94, again;
  const std::vector<uint8_t> sid93 = {93, 130, 120};
  const std::vector<uint8_t> sid94 = {94, 130, 120};
  at_93.UpdateSid(sid93);
  at_94.UpdateSid(sid94);
  again.UpdateSid(sid93);
  std::vector<int16_t> a(200), b(200), c(200);
  ASSERT_TRUE(at_93.Generate(absl::MakeSpan(a), true));
  ASSERT_TRUE(at_94.Generate(absl::MakeSpan(b), true));
  ASSERT_TRUE(again.Generate(absl::MakeSpan(c), true));
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
  // 641 samples is one more than the 640 the decoder accepts. The sevens confirm that a refused
  // call writes nothing.
  std::vector<int16_t> too_long(641, 7);
  EXPECT_FALSE(at_93.Generate(absl::MakeSpan(too_long), false));
  EXPECT_EQ(std::vector<int16_t>(641, 7), too_long);
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
