// The per-block kernels: the four-lane forms against the plain ones, and the
// four-lane Overdrive against a float32 transcription of its power
// approximation (tools/audio_quality/aec_overdrive_reference.py).

#include "modules/audio_processing/aec/aec_kernels.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common_audio/test/reference_model.h"
#include "gtest/gtest.h"
#include "test/run_command.h"
#include "test/temp_dir.h"

namespace vrtc {
namespace {

// Returns the raw bit pattern, so results compare as exact bits rather than as float values; -0
// and +0, for instance, differ.
uint32_t Bits(float f) {
  uint32_t u;
  memcpy(&u, &f, sizeof(u));
  return u;
}

// %a prints the exact binary value in hexadecimal, so the model reads the very same float32 inputs
// with no decimal rounding.
std::string Hex(float f) {
  char text[64];
  snprintf(text, sizeof(text), "%a", static_cast<double>(f));
  return text;
}

// One Overdrive call: the scaling, the feedback gain and the 65 gains.
struct OverdriveCase {
  float scaling;
  float feedback;
  float h[kAecPartLen1];
};

// Seed 17 makes the 300 random cases repeat from run to run. scaling lies in [1, 30]. Every third
// case has uniform gains, and the others raise a uniform value to a power of up to 41.
std::vector<OverdriveCase> OverdriveCases() {
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> unit(0.f, 1.f);
  std::vector<OverdriveCase> cases;
  for (int n = 0; n < 300; ++n) {
    OverdriveCase c;
    c.scaling = 1.f + 29.f * unit(rng);
    c.feedback = unit(rng);
    for (float& g : c.h) {
      // Gains spread over many octaves, down to where the exponent clamps.
      g = n % 3 == 0 ? unit(rng) : powf(unit(rng), 1.f + 40.f * unit(rng));
    }
    cases.push_back(c);
  }
  // The last case cycles seven fixed gains over the 65 bins: 0, 1, a subnormal 1e-38 whose
  // exponent field is zero, a value just under 1, 0.5 and tiny values.
  OverdriveCase edges;
  edges.scaling = 2.f;
  edges.feedback = 0.5f;
  const float special[] = {0.f, 1.f, 1e-38f, 1e-30f, 0.999999f, 0.5f, 1e-10f};
  for (int i = 0; i < kAecPartLen1; ++i)
    edges.h[i] = special[i % 7];
  cases.push_back(edges);
  return cases;
}

// Feeds every case to the external model and requires the four-lane output of bins 0..63 to equal
// the model's bit patterns exactly. Along the way it measures how far the approximation strays
// from the plain powf form.
TEST(AecKernelsTest, FourLaneOverdriveMatchesTranscriptionExactly) {
  const AecKernels* sse2 = internal::Sse2AecKernels();
  if (!sse2)
    GTEST_SKIP() << "no SSE2 on this machine";
  if (!test::ToolAvailable("python3:numpy"))
    TOOL_MISSING_SKIP_OR_FAIL("python3:numpy");

  const std::vector<OverdriveCase> cases = OverdriveCases();
  std::ostringstream input;
  // Writes one line per case: scaling, feedback, 64 gains, then 64 weight-curve and 64
  // overdrive-curve values, so the model uses exactly the tables the kernel reads.
  for (const OverdriveCase& c : cases) {
    input << Hex(c.scaling) << " " << Hex(c.feedback);
    for (int i = 0; i < kAecPartLen; ++i)
      input << " " << Hex(c.h[i]);
    for (int i = 0; i < kAecPartLen; ++i)
      input << " " << Hex(internal::kAecWeightCurve[i]);
    for (int i = 0; i < kAecPartLen; ++i)
      input << " " << Hex(internal::kAecOverdriveCurve[i]);
    input << "\n";
  }
  test::TempDir dir("aec_overdrive");
  const std::string in_path = dir.path() + "/cases.txt";
  std::ofstream(in_path) << input.str();
  // 2>&1 folds the script's error output into r.output, so any failure message shows in the
  // assertion below.
  const test::CommandResult r = test::RunCommand(
      "/usr/bin/python3 " + test::ShellQuoted(NORVANE_AEC_OVERDRIVE_SCRIPT) +
      " < " + test::ShellQuoted(in_path) + " 2>&1");
  ASSERT_EQ(0, r.exit_status) << r.output;

  // The model prints one unsigned bit pattern per bin, 64 per case, in case order. If it printed
  // fewer, reading fails before the loop ends.
  std::istringstream output(r.output);
  double max_relative_error = 0;
  double max_abs_error = 0;
  for (const OverdriveCase& c : cases) {
    float h_sse2[kAecPartLen1];
    float h_plain[kAecPartLen1];
    // Both forms start from identical copies of the case's gains.
    memcpy(h_sse2, c.h, sizeof(h_sse2));
    memcpy(h_plain, c.h, sizeof(h_plain));
    sse2->overdrive(c.scaling, c.feedback, h_sse2);
    internal::PlainAecKernels().overdrive(c.scaling, c.feedback, h_plain);
    for (int i = 0; i < kAecPartLen; ++i) {
      uint32_t expected = 0;
      ASSERT_TRUE(output >> expected) << "model output ended early";
      ASSERT_EQ(expected, Bits(h_sse2[i]))
          << "bin " << i << " of h " << c.h[i] << " scaling " << c.scaling;
      max_abs_error = std::max(
          max_abs_error, fabs(static_cast<double>(h_sse2[i]) - h_plain[i]));
      // Relative error counts only where the plain result exceeds 1e-30, so near-zero results
      // cannot blow up the ratio; they still count toward the absolute error.
      if (h_plain[i] > 1e-30f) {
        max_relative_error =
            std::max(max_relative_error,
                     fabs(static_cast<double>(h_sse2[i]) / h_plain[i] - 1));
      }
    }
    // Bin 64 keeps the exact power.
    EXPECT_EQ(Bits(h_plain[kAecPartLen]), Bits(h_sse2[kAecPartLen]));
  }
  printf("Overdrive approximation against powf: max relative error %.3g, "
         "max absolute error %.3g\n",
         max_relative_error, max_abs_error);
  // RecordProperty stores the figure in the test's XML report.
  RecordProperty("overdrive_max_relative_error", std::to_string(max_relative_error));
  // For negative exponents the truncation leaves f in [-0.5, 0.5), below
  // the range the 2^f polynomial was fitted to ([0.5, 1.5)): up to about 7 %
  // too high. The bound only catches a broken transcription.
  EXPECT_LT(max_relative_error, 0.1);
  EXPECT_LT(max_abs_error, 0.1);
}

// Requires byte-identical results from both forms: filter_far, scale_error_signal and suppress
// directly, and filter_adaptation and partition_delay on their outputs. Both tables hold the plain
// filter_adaptation and partition_delay, so those two checks follow from the equal error spectra.
TEST(AecKernelsTest, FourLaneFormsEqualPlainForms) {
  const AecKernels* sse2 = internal::Sse2AecKernels();
  if (!sse2)
    GTEST_SKIP() << "no SSE2 on this machine";
  const AecKernels& plain = internal::PlainAecKernels();
  std::mt19937 rng(23);
  std::uniform_real_distribution<float> d(-100.f, 100.f);
  // static keeps the four large partition buffers off the stack.
  static AecPartitionBuffer x, h, h_plain, h_sse2;
  for (int p = 0; p < 2; ++p) {
    for (int i = 0; i < kAecExtendedPartitions * kAecPartLen1; ++i) {
      x[p][i] = d(rng);
      h[p][i] = d(rng) * 1e-3f;
    }
  }
  for (int partitions : {kAecNormalPartitions, kAecExtendedPartitions}) {
    // Position 0 never wraps, 5 wraps for the last five partitions, and the last position wraps
    // for every partition after the first.
    for (int pos : {0, 5, partitions - 1}) {
      float y_plain[2][kAecPartLen1] = {};
      float y_sse2[2][kAecPartLen1] = {};
      plain.filter_far(partitions, pos, x, h, y_plain);
      sse2->filter_far(partitions, pos, x, h, y_sse2);
      ASSERT_EQ(0, memcmp(y_plain, y_sse2, sizeof(y_plain)));

      float e_plain[2][kAecPartLen1];
      float x_pow[kAecPartLen1];
      for (int i = 0; i < kAecPartLen1; ++i) {
        // Bins with i % 3 == 0 get a small real part, so their normalised magnitude rests on the
        // imaginary part and lands near the 1.5e-6 threshold. The other bins exceed it, so both
        // sides of the limiter are likely reached.
        e_plain[0][i] = d(rng) * (i % 3 == 0 ? 1e-3f : 1e3f);
        e_plain[1][i] = d(rng);
        x_pow[i] = fabsf(d(rng)) * 1e6f;
      }
      float e_sse2[2][kAecPartLen1];
      memcpy(e_sse2, e_plain, sizeof(e_plain));
      plain.scale_error_signal(0.5f, 1.5e-6f, x_pow, e_plain);
      sse2->scale_error_signal(0.5f, 1.5e-6f, x_pow, e_sse2);
      ASSERT_EQ(0, memcmp(e_plain, e_sse2, sizeof(e_plain)));

      memcpy(h_plain, h, sizeof(h));
      memcpy(h_sse2, h, sizeof(h));
      plain.filter_adaptation(partitions, pos, x, e_plain, h_plain);
      sse2->filter_adaptation(partitions, pos, x, e_sse2, h_sse2);
      ASSERT_EQ(0, memcmp(h_plain, h_sse2, sizeof(h)));
      EXPECT_EQ(plain.partition_delay(partitions, h_plain),
                sse2->partition_delay(partitions, h_sse2));
    }
  }
  float gains[kAecPartLen1];
  float efw_plain[2][kAecPartLen1];
  for (int i = 0; i < kAecPartLen1; ++i) {
    // Gains lie in [0, 1], and suppress runs once, outside the partition loop.
    gains[i] = fabsf(d(rng)) / 100.f;
    efw_plain[0][i] = d(rng);
    efw_plain[1][i] = d(rng);
  }
  float efw_sse2[2][kAecPartLen1];
  memcpy(efw_sse2, efw_plain, sizeof(efw_plain));
  plain.suppress(gains, efw_plain);
  sse2->suppress(gains, efw_sse2);
  EXPECT_EQ(0, memcmp(efw_plain, efw_sse2, sizeof(efw_plain)));
}

TEST(AecKernelsTest, PartitionDelayPicksTheStrongestPartitionFirstOfEquals) {
  static AecPartitionBuffer h;
  memset(h, 0, sizeof(h));
  const AecKernels& k = GetAecKernels();
  // All-zero weights give 0, because no partition beats the starting maximum.
  EXPECT_EQ(0, k.partition_delay(kAecNormalPartitions, h));
  h[0][3 * kAecPartLen1 + 7] = 2.f;
  h[1][9 * kAecPartLen1 + 1] = 2.f;
  // Partitions 3 and 9 both hold energy 4, and the earlier one wins.
  EXPECT_EQ(3, k.partition_delay(kAecNormalPartitions, h));
  h[1][20 * kAecPartLen1] = 5.f;
  // The energy of 25 in partition 20 changes the answer only when the partition count includes it.
  // The expected 3 here and 20 with extended partitions show that.
  EXPECT_EQ(3, k.partition_delay(kAecNormalPartitions, h));
  EXPECT_EQ(20, k.partition_delay(kAecExtendedPartitions, h));
}

}  // namespace
}  // namespace vrtc
