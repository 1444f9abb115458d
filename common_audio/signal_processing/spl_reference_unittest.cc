// Bit-exact checks against the integer reference models of
// tools/audio_quality/spl_reference.py, on seeded random input.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common_audio/signal_processing/resample.h"
#include "common_audio/signal_processing/signal_processing_library.h"
#include "common_audio/test/reference_model.h"
#include "gtest/gtest.h"

namespace {

std::vector<int16_t> Random(size_t n, uint32_t seed, int amplitude = 32767) {
  std::mt19937 rng(seed);
  // The range is -amplitude - 1 to amplitude, so the default covers all of int16. A fixed seed
  // gives the same data on every run.
  std::uniform_int_distribution<int> dist(-amplitude - 1, amplitude);
  std::vector<int16_t> v(n);
  for (auto& x : v)
    x = static_cast<int16_t>(dist(rng));
  return v;
}

template <typename T>
std::vector<int64_t> Wide(const std::vector<T>& v) {
  return std::vector<int64_t>(v.begin(), v.end());
}

class SplReferenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reference models run under python3. Without it, the test goes through
    // TOOL_MISSING_SKIP_OR_FAIL.
    if (!test::ToolAvailable("/usr/bin/python3"))
      TOOL_MISSING_SKIP_OR_FAIL("/usr/bin/python3");
  }

  std::vector<std::vector<int64_t>> Run(const test::ReferenceCases& cases) {
    std::vector<std::vector<int64_t>> out;
    std::string error;
    // EXPECT rather than ASSERT is used here. The callers' size checks stop the test when no rows
    // come back. Rows are compared by index, in the order the cases were added.
    EXPECT_TRUE(test::RunReferenceModel(cases, &out, &error)) << error;
    return out;
  }
};

TEST_F(SplReferenceTest, SqrtAndHighLowDivision) {
  std::mt19937 rng(3);
  // The values include edge cases: zero, negatives, 2^30, both extremes, and the values around
  // 2^16.
  std::vector<int32_t> values = {0, 1, -4, 1073741824, INT32_MAX, INT32_MIN, 65535, 65536};
  for (int i = 0; i < 400; ++i)
    values.push_back(static_cast<int32_t>(rng()));
  std::vector<int32_t> divisions;
  for (int i = 0; i < 300; ++i) {
    // A normalised denominator (high half at least 0x4000) and |num| < den.
    const int32_t den = static_cast<int32_t>(0x40000000u + (rng() & 0x3FFFFFFFu));
    const int16_t den_hi = static_cast<int16_t>(den >> 16);
    // This splits den as (den_hi << 16) + (den_low << 1), dropping den's lowest bit. For example,
    // 0x40000003 gives den_hi = 0x4000 and den_low = 1.
    const int16_t den_low = static_cast<int16_t>((den - (den_hi << 16)) >> 1);
    // The remainder keeps |num| < den. Even i makes num negative, odd i positive.
    const int32_t num = static_cast<int32_t>(rng() % static_cast<uint32_t>(den)) * (i % 2 ? 1 : -1);
    divisions.insert(divisions.end(), {num, den_hi, den_low});
  }
  test::ReferenceCases cases;
  cases.Add("sqrt", {}, values);
  cases.Add("divhilow", {}, divisions);
  const auto expected = Run(cases);
  ASSERT_EQ(2u, expected.size());
  std::vector<int64_t> roots;
  for (int32_t v : values)
    roots.push_back(VrtcSpl_Sqrt(v));
  EXPECT_EQ(expected[0], roots);
  std::vector<int64_t> quotients;
  // The divisions are stored as triples of num, den_hi and den_low.
  for (size_t i = 0; i < divisions.size(); i += 3) {
    quotients.push_back(VrtcSpl_DivW32HiLow(divisions[i], static_cast<int16_t>(divisions[i + 1]),
                                            static_cast<int16_t>(divisions[i + 2])));
  }
  EXPECT_EQ(expected[1], quotients);
}

TEST_F(SplReferenceTest, LevinsonAndFilterAR) {
  test::ReferenceCases cases;
  std::vector<std::vector<int64_t>> ours;
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    // Autocorrelations of coloured noise (stable) and of arbitrary values
    // (often unstable).
    const size_t order = 4 + seed % 10;
    std::vector<int16_t> x = Random(400, seed, 8000);
    for (size_t i = 1; i < x.size(); ++i)
      x[i] = static_cast<int16_t>((x[i] + x[i - 1] * (seed % 3)) / (1 + seed % 3));
    std::vector<int32_t> r(order + 1);
    int scale = 0;
    VrtcSpl_AutoCorrelation(x.data(), x.size(), order, r.data(), &scale);
    // Seeds 10 to 12 replace the lags with values in about [-r[0]/2, r[0]/2), which need not form
    // a valid autocorrelation. The modulus needs r[0] > 0.
    if (seed > 9) {
      std::mt19937 rng(seed);
      for (size_t i = 1; i <= order; ++i)
        r[i] = static_cast<int32_t>(rng() % static_cast<uint32_t>(r[0])) - r[0] / 2;
    }
    cases.Add("levinson", {static_cast<int>(order)}, r);
    std::vector<int16_t> a(order + 1, 0), k(order, 0);
    const int16_t ok = VrtcSpl_LevinsonDurbin(r.data(), a.data(), k.data(), order);
    // The row holds the flag, then A only on success (A is left untouched otherwise), then K. This
    // layout must match the reference output.
    std::vector<int64_t> row = {ok};
    if (ok)
      row.insert(row.end(), a.begin(), a.end());
    row.insert(row.end(), k.begin(), k.end());
    ours.push_back(row);
  }
  // FilterAR over blocks shorter and longer than its state.
  const int16_t coefficients[] = {4096, -5000, 3000, -900, 120};
  // Block 3 is shorter than the 6-value state and block 40 is longer. Both divide 120 evenly, so
  // every call reads a full block.
  for (int block : {3, 40}) {
    std::vector<int16_t> x = Random(120, 40 + block, 3000);
    std::vector<int16_t> input(coefficients, coefficients + 5);
    input.insert(input.end(), x.begin(), x.end());
    // The input row starts with the five coefficients, followed by the samples. The parameters are
    // A_length, state_length and the block size.
    cases.Add("filterar", {5, 6, block}, input);
    int16_t state[6] = {0}, state_low[6] = {0};
    std::vector<int64_t> row;
    for (size_t b = 0; b < x.size(); b += block) {
      std::vector<int16_t> out(block), out_low(block);
      VrtcSpl_FilterAR(coefficients, 5, &x[b], block, state, 6, state_low, out.data(),
                       out_low.data());
      row.insert(row.end(), out.begin(), out.end());
      row.insert(row.end(), out_low.begin(), out_low.end());
    }
    // The final states are appended so that the state carried across calls is compared too.
    row.insert(row.end(), state, state + 6);
    row.insert(row.end(), state_low, state_low + 6);
    ours.push_back(row);
  }
  const auto expected = Run(cases);
  ASSERT_EQ(ours.size(), expected.size());
  for (size_t i = 0; i < ours.size(); ++i)
    EXPECT_EQ(expected[i], ours[i]) << "case " << i;
}

TEST_F(SplReferenceTest, QmfBankAndHalfBandPairs) {
  const std::vector<int16_t> x = Random(320 * 4, 21);
  test::ReferenceCases cases;
  cases.Add("qmf", {}, x);
  cases.Add("by2", {160}, x);
  const auto expected = Run(cases);
  ASSERT_EQ(2u, expected.size());

  std::vector<int64_t> qmf;
  // Analysis (s1, s2) and synthesis (s3, s4) keep separate states. Synthesis takes each block's
  // bands straight away.
  int32_t s1[6] = {0}, s2[6] = {0}, s3[6] = {0}, s4[6] = {0};
  for (size_t b = 0; b < x.size(); b += 320) {
    int16_t low[160], high[160], out[320];
    VrtcSpl_AnalysisQMF(&x[b], 320, low, high, s1, s2);
    VrtcSpl_SynthesisQMF(low, high, 160, out, s3, s4);
    qmf.insert(qmf.end(), low, low + 160);
    qmf.insert(qmf.end(), high, high + 160);
    qmf.insert(qmf.end(), out, out + 320);
  }
  EXPECT_EQ(expected[0], qmf);

  std::vector<int64_t> by2;
  int32_t down_state[8] = {0}, up_state[8] = {0};
  for (size_t b = 0; b < x.size(); b += 160) {
    int16_t down[80], up[320];
    // The same 160-sample block feeds both directions: 80 samples come out down and 320 up.
    VrtcSpl_DownsampleBy2(&x[b], 160, down, down_state);
    VrtcSpl_UpsampleBy2(&x[b], 160, up, up_state);
    by2.insert(by2.end(), down, down + 80);
    by2.insert(by2.end(), up, up + 320);
  }
  EXPECT_EQ(expected[1], by2);
}

// The seven chains over three consecutive frames each.
TEST_F(SplReferenceTest, SevenChains) {
  // `in` and `out` are the samples per frame. `run` casts the untyped state to the chain's own
  // state type.
  struct Chain {
    size_t in, out;
    void (*run)(const int16_t*, int16_t*, void*, int32_t*);
  };
  // The reference numbers the chains in this order.
  const Chain chains[] = {
      {480, 160,
       [](const int16_t* i, int16_t* o, void* s, int32_t* t) {
         VrtcSpl_Resample48khzTo16khz(i, o, static_cast<VrtcSplState48khzTo16khz*>(s), t);
       }},
      {160, 480,
       [](const int16_t* i, int16_t* o, void* s, int32_t* t) {
         VrtcSpl_Resample16khzTo48khz(i, o, static_cast<VrtcSplState16khzTo48khz*>(s), t);
       }},
      {480, 80,
       [](const int16_t* i, int16_t* o, void* s, int32_t* t) {
         VrtcSpl_Resample48khzTo8khz(i, o, static_cast<VrtcSplState48khzTo8khz*>(s), t);
       }},
      {220, 160,
       [](const int16_t* i, int16_t* o, void* s, int32_t* t) {
         VrtcSpl_Resample22khzTo16khz(i, o, static_cast<VrtcSplState22khzTo16khz*>(s), t);
       }},
      {160, 220,
       [](const int16_t* i, int16_t* o, void* s, int32_t* t) {
         VrtcSpl_Resample16khzTo22khz(i, o, static_cast<VrtcSplState16khzTo22khz*>(s), t);
       }},
      {220, 80,
       [](const int16_t* i, int16_t* o, void* s, int32_t* t) {
         VrtcSpl_Resample22khzTo8khz(i, o, static_cast<VrtcSplState22khzTo8khz*>(s), t);
       }},
      {80, 220,
       [](const int16_t* i, int16_t* o, void* s, int32_t* t) {
         VrtcSpl_Resample8khzTo22khz(i, o, static_cast<VrtcSplState8khzTo22khz*>(s), t);
       }},
  };
  test::ReferenceCases cases;
  std::vector<std::vector<int64_t>> ours;
  for (int c = 0; c < 7; ++c) {
    // Half the input near full scale, so that saturation is exercised.
    const std::vector<int16_t> x = Random(chains[c].in * 3, 100 + c, c % 2 ? 32767 : 12000);
    cases.Add("chain", {c}, x);
    // The same zeroed, 8-byte-aligned buffer is cast to each chain's state type, so it must be at
    // least as large as every such state.
    alignas(8) unsigned char state[512] = {0};  // zeroed, as after a reset
    std::vector<int32_t> scratch(600);
    std::vector<int64_t> row;
    for (int frame = 0; frame < 3; ++frame) {
      std::vector<int16_t> out(chains[c].out);
      // The three frames run back to back on one state, so the carry-over between frames is
      // compared as well.
      chains[c].run(&x[frame * chains[c].in], out.data(), state, scratch.data());
      row.insert(row.end(), out.begin(), out.end());
    }
    ours.push_back(row);
  }
  const auto expected = Run(cases);
  ASSERT_EQ(7u, expected.size());
  for (int c = 0; c < 7; ++c)
    EXPECT_EQ(expected[c], ours[c]) << "chain " << c;
}

}  // namespace
