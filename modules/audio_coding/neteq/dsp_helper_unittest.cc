/*
 * Checks DspHelper's fixed-point ramps, fades, peak picking, minimum-distortion lag search, 4 kHz
 * downsampling and auto-shifted cross-correlation. The early tests use hand-built signals with
 * exact expectations. The last test compares against a numpy model. It builds one text block of
 * cases and keeps the C++ results in the same order. It then pipes the block through the embedded
 * Python script and compares the answers line by line, so the order in which cases are appended
 * and results pushed must stay in step. Gain factors here use 16384 as unity.
 */
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common_audio/test/reference_model.h"
#include "gtest/gtest.h"
#include "modules/audio_coding/neteq/cross_correlation.h"
#include "modules/audio_coding/neteq/dsp_helper.h"
#include "test/run_command.h"

namespace vrtc {
namespace {

TEST(DspHelperTest, RampFactorStaysWithinZeroAndOne) {
  std::vector<int16_t> input(200, 32767);
  std::vector<int16_t> output(200);
  const int increments[] = {-(1 << 22), -5000, -1, 0, 1, 5000, 1 << 22};
  const int starts[] = {0, 1, 8192, 16384};
  for (int start : starts) {
    for (int increment : increments) {
      const int final_factor =
          DspHelper::RampSignal(input.data(), input.size(), start, increment, output.data());
      EXPECT_GE(final_factor, 0);
      EXPECT_LE(final_factor, 16384);
      for (int16_t sample : output) {
        EXPECT_GE(sample, 0);
        EXPECT_LE(sample, 32767);
      }
    }
  }
  // The first sample is scaled by the start factor; the factor then moves.
  int16_t one[2] = {16384, 16384};
  // With start 8192 (half of unity) the first sample becomes 16384 * 8192 / 16384 = 8192. The test
  // expects the second sample unscaled and the returned factor at the 16384 ceiling.
  EXPECT_EQ(16384, DspHelper::RampSignal(one, 2, 8192, 1 << 20));
  EXPECT_EQ(8192, one[0]);
  EXPECT_EQ(16384, one[1]);
}

// A zero slope leaves the factor where it starts, so muting with slope 0 and cross-fading from mix
// 16384 both give back the first signal unchanged. Unmuting from factor 0 must write 0 first and
// end with the factor at 16384.
TEST(DspHelperTest, MuteUnmuteAndCrossFade) {
  std::vector<int16_t> signal = {1000, -1000, 32767, -32768};
  std::vector<int16_t> muted = signal;
  DspHelper::MuteSignal(muted.data(), 0, muted.size());
  EXPECT_EQ(signal, muted);  // slope 0: unity throughout

  std::vector<int16_t> faded(4);
  int16_t mix = 16384;
  const std::vector<int16_t> other(4, 7);
  // The second signal is a constant 7, so any weight given to it would show in the comparison.
  DspHelper::CrossFade(signal.data(), other.data(), 4, &mix, 0, faded.data());
  EXPECT_EQ(signal, faded);
  EXPECT_EQ(16384, mix);

  int16_t factor = 0;
  std::vector<int16_t> unmuted(4);
  DspHelper::UnmuteSignal(signal.data(), 4, &factor, 1 << 20, unmuted.data());
  EXPECT_EQ(0, unmuted[0]);
  EXPECT_EQ(16384, factor);
}

// A maximum at index 0 has no left neighbour to fit through. The test expects the raw index 0 and
// value 900 even with fs_mult 2, and the preset 99 shows that the index is written.
TEST(DspHelperTest, PeakAtIndexZeroIsNotFitted) {
  int16_t data[] = {900, 100, 50, 20, 10, 0};
  size_t index = 99;
  int16_t value = 0;
  DspHelper::PeakDetection(data, 5, 1, 2, &index, &value);
  EXPECT_EQ(0u, index);
  EXPECT_EQ(900, value);
}

TEST(DspHelperTest, PeakInsideIsRefinedAndSecondPeakFoundElsewhere) {
  int16_t data[] = {0, 10, 100, 300, 100, 10, 0, 0, 50, 200, 60, 0, 0};
  size_t index[2];
  int16_t value[2];
  DspHelper::PeakDetection(data, 12, 2, 1, index, value);
  EXPECT_EQ(6u, index[0]);  // symmetric peak at 3: 3 * 2 * fs_mult
  EXPECT_EQ(300, value[0]);
  // The second peak at 9 has unequal neighbours, 50 and 60, so its fitted position near 9 * 2 = 18
  // may move by one grid step. The test accepts 17 to 19 and a value no lower than the sample 200.
  EXPECT_GE(index[1], 17u);
  EXPECT_LE(index[1], 19u);
  EXPECT_GE(value[1], 200);
}

TEST(DspHelperTest, MinDistortionFindsThePeriod) {
  std::vector<int16_t> signal(200);
  // The ramp 0, 100, ..., 2200 repeats every 23 samples, so a lag of 23 reproduces the segment
  // exactly and gives distortion 0.
  for (size_t i = 0; i < signal.size(); ++i) signal[i] = static_cast<int16_t>((i % 23) * 100);
  int32_t distortion = -1;
  const size_t lag = DspHelper::MinDistortion(&signal[100], 10, 40, 50, &distortion);
  EXPECT_EQ(23u, lag);
  EXPECT_EQ(0, distortion);
  // With bounds 5 and 4 the lag range is empty, and the test expects lag 0 with the distortion set
  // to the int32 maximum.
  EXPECT_EQ(0u, DspHelper::MinDistortion(&signal[100], 5, 4, 50, &distortion));
  EXPECT_EQ(2147483647, distortion);
}

// A rate outside the filter set (44100) returns -1, and so does an input too short for the
// requested outputs. In both cases the output, preset to 1234, must stay untouched. In the numpy
// model the last of 10 outputs at 16 kHz reads filtered position 4 + 3 + 9 * 4 = 43, far beyond 20
// samples.
TEST(DspHelperTest, DownsampleRefusesOtherRatesWithoutWriting) {
  std::vector<int16_t> input(441, 1000);
  std::vector<int16_t> output(10, 1234);
  EXPECT_EQ(-1, DspHelper::DownsampleTo4kHz(input.data(), input.size(), output.size(), 44100,
                                            true, output.data()));
  EXPECT_EQ(std::vector<int16_t>(10, 1234), output);
  // Too short an input for the requested output: refused too.
  EXPECT_EQ(-1, DspHelper::DownsampleTo4kHz(input.data(), 20, output.size(), 16000, true,
                                            output.data()));
  EXPECT_EQ(std::vector<int16_t>(10, 1234), output);
}

// With all-zero inputs the product of the peak magnitudes is 0, whose bit length in the model is
// 0, so the shift is 0. Every slot, preset to 7, must be overwritten with 0.
TEST(CrossCorrelationTest, AllZeroInputsGiveShiftZero) {
  const std::vector<int16_t> zeros(200, 0);
  std::vector<int32_t> out(54, 7);
  EXPECT_EQ(0, CrossCorrelationWithAutoShift(zeros.data(), &zeros[100], 60, 54, -1, out.data()));
  EXPECT_EQ(std::vector<int32_t>(54, 0), out);
}

// numpy computes the filters and correlations in floating point; the
// fixed-point results must be within one LSB of them.
constexpr char kNumpyReference[] = R"PY(
import sys
import numpy as np
lines = open(sys.argv[1]).read().split("\n")
filters = {8000: ([1229, 1638, 1229], 2, 2), 16000: ([614, 819, 1229, 819, 614], 4, 3),
           32000: ([584, 512, 625, 667, 625, 512, 584], 8, 4),
           48000: ([1019, 390, 427, 440, 427, 390, 1019], 12, 4)}
out = []
i = 0
while i + 1 < len(lines) and lines[i]:
    head = lines[i].split()
    if head[0] == "ds":
        rate, comp, n = int(head[1]), int(head[2]), int(head[3])
        x = np.array(lines[i + 1].split(), dtype=np.float64)
        c, factor, delay = filters[rate]
        if not comp:
            delay = 0
        taps = len(c)
        y = np.convolve(x, np.array(c, dtype=np.float64))  # y[p] = sum c[j] x[p - j]
        res = []
        for k in range(n):
            p = taps - 1 + delay + k * factor
            v = np.floor((y[p] + 2048.0) / 4096.0)
            res.append(int(min(32767, max(-32768, v))))
        out.append(" ".join(map(str, res)))
        i += 2
    else:
        length, lags, step, origin = map(int, head[1:5])
        s1 = np.array(lines[i + 1].split(), dtype=np.float64)
        s2 = np.array(lines[i + 2].split(), dtype=np.float64)
        touched = s2[origin + min(0, step * (lags - 1)):][:length + abs(step * (lags - 1))]
        factor = int(np.max(np.abs(s1))) * int(np.max(np.abs(touched))) // (2147483647 // length)
        shift = int(factor).bit_length()
        res = [shift]
        for k in range(lags):
            start = origin + step * k
            res.append(int(np.floor(np.dot(s1, s2[start:start + length]) / 2.0 ** shift)))
        out.append(" ".join(map(str, res)))
        i += 3
print("\n".join(out))
)PY";

// Values are space-separated with no trailing space, the form the script's split() reads back.
std::string Join(const std::vector<int16_t>& v) {
  std::ostringstream out;
  for (size_t i = 0; i < v.size(); ++i) out << (i ? " " : "") << v[i];
  return out.str();
}

// Six rounds cover every rate and both search directions, alternating loud and quiet signals and
// toggling delay compensation. Each fixed-point value must lie within 1 of the floored
// floating-point model, and correlation shifts must match exactly.
TEST(DspHelperReferenceTest, DownsamplingAndCorrelationMatchNumpy) {
  if (!test::ToolAvailable("python3:numpy")) TOOL_MISSING_SKIP_OR_FAIL("python3:numpy");
  // A fixed seed keeps the cases the same from run to run.
  std::mt19937 rng(88);
  std::string cases;
  std::vector<std::vector<int32_t>> ours;
  const int rates[] = {8000, 16000, 32000, 48000};
  for (int round = 0; round < 6; ++round) {
    for (int rate : rates) {
      // Even rounds span the whole int16 range, reaching -32768 through the extra 1 in the lower
      // bound. Odd rounds stay within ±3000.
      const int amplitude = round % 2 == 0 ? 32767 : 3000;
      std::uniform_int_distribution<int> sample(-amplitude - (amplitude == 32767), amplitude);
      const size_t output_length = 40;
      // Input is 20 ms plus 10 samples: 170 at 8 kHz and 970 at 48 kHz. At 48 kHz the 40th output
      // reads filtered position 6 + 4 + 39 * 12 = 478 in the model.
      const size_t input_length = static_cast<size_t>(rate / 100 * 2) + 10;
      std::vector<int16_t> input(input_length);
      for (int16_t& s : input) s = static_cast<int16_t>(sample(rng));
      // Compensation is off only in rounds 0 and 3, and the model then drops the filter delay from
      // its read position.
      const bool compensate = round % 3 != 0;
      std::vector<int16_t> output(output_length);
      ASSERT_EQ(0, DspHelper::DownsampleTo4kHz(input.data(), input.size(), output_length, rate,
                                               compensate, output.data()));
      cases += "ds " + std::to_string(rate) + " " + std::to_string(compensate) + " " +
               std::to_string(output_length) + "\n" + Join(input) + "\n";
      ours.emplace_back(output.begin(), output.end());
    }
    // The concealment's pitch search: 60 samples against 54 lags, both ways.
    for (int step : {-1, 1}) {
      // Rounds 0-2 use full scale and rounds 3-5 use amplitudes 2000, 2500 and 3000, so the auto
      // shift is checked at several sizes.
      const int amplitude = round < 3 ? 32767 : 500 * (round + 1);
      std::uniform_int_distribution<int> sample(-amplitude, amplitude);
      std::vector<int16_t> s1(60);
      std::vector<int16_t> s2(300);
      for (int16_t& s : s1) s = static_cast<int16_t>(sample(rng));
      for (int16_t& s : s2) s = static_cast<int16_t>(sample(rng));
      // Origin 120 leaves room for 53 lags either way: step -1 reaches back to 67, and step 1
      // reads up to 120 + 53 + 60 = 233 of the 300 samples.
      const size_t origin = 120;
      std::vector<int32_t> correlation(54);
      const int shift =
          CrossCorrelationWithAutoShift(s1.data(), &s2[origin], 60, 54, step, correlation.data());
      cases += "xc 60 54 " + std::to_string(step) + " " + std::to_string(origin) + "\n" +
               Join(s1) + "\n" + Join(s2) + "\n";
      std::vector<int32_t> row = {shift};
      row.insert(row.end(), correlation.begin(), correlation.end());
      ours.push_back(row);
    }
  }
  // The script answers each case with one line, in case order: 40 samples for downsampling, or the
  // shift followed by 54 correlations.
  const test::CommandResult result = test::RunPythonScript(kNumpyReference, cases);
  ASSERT_EQ(0, result.exit_status) << result.output;
  std::istringstream lines(result.output);
  std::string line;
  size_t case_index = 0;
  // Stopping at the number of cases keeps extra output from indexing past ours. The final count
  // check reports an answer with too few lines.
  while (std::getline(lines, line) && case_index < ours.size()) {
    std::istringstream values(line);
    int64_t value;
    size_t i = 0;
    for (; values >> value; ++i) {
      ASSERT_LT(i, ours[case_index].size()) << "case " << case_index;
      // Only correlation rows hold 55 values, and their first is the shift, which every
      // correlation depends on. At full scale the model gives 32767 * 32767 // (2147483647 // 60)
      // = 29, whose bit length gives a shift of 5.
      if (ours[case_index].size() == 55 && i == 0) {
        EXPECT_EQ(value, ours[case_index][0]) << "shift of case " << case_index;
      } else {
        EXPECT_NEAR(value, ours[case_index][i], 1) << "case " << case_index << " value " << i;
      }
    }
    // This catches a row shorter than ours, which the value loop alone would miss.
    EXPECT_EQ(ours[case_index].size(), i) << "case " << case_index;
    ++case_index;
  }
  EXPECT_EQ(ours.size(), case_index);
}

}  // namespace
}  // namespace vrtc
