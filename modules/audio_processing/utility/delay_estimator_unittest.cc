/*
 * Tests the delay estimator through the float and fixed-point wrapper, and tests the binary layer
 * directly. DelayEstimatorTest builds wrapper objects held by unique_ptrs with custom deleters,
 * then feeds random spectra with a known delay, lead or silent far end. The binary tests check
 * soft-reset shifting, mean rounding, the no-candidate path and size mismatches by reading and
 * setting struct fields directly. RobustValidationTest feeds random 32-bit words to the binary
 * layer with histogram validation on and measures how many blocks each delay change takes.
 */
#include "modules/audio_processing/utility/delay_estimator.h"

#include <stdint.h>

#include <memory>
#include <random>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_processing/utility/delay_estimator_wrapper.h"

namespace vrtc {
namespace {

// The wrapper accepts this spectrum size, and the test rejects 43.
constexpr int kSpectrumSize = 65;
constexpr int kHistorySize = 100;

// The deleters route unique_ptr cleanup to the library's free functions.
struct FarendDeleter {
  void operator()(DelayEstimatorFarend* p) { Vrtc_FreeDelayEstimatorFarend(p); }
};
struct NearendDeleter {
  void operator()(DelayEstimator* p) { Vrtc_FreeDelayEstimator(p); }
};
struct BinaryFarendDeleter {
  void operator()(BinaryDelayEstimatorFarend* p) {
    FreeBinaryDelayEstimatorFarend(p);
  }
};
struct BinaryNearendDeleter {
  void operator()(BinaryDelayEstimator* p) { FreeBinaryDelayEstimator(p); }
};
using FarendPtr = std::unique_ptr<DelayEstimatorFarend, FarendDeleter>;
using NearendPtr = std::unique_ptr<DelayEstimator, NearendDeleter>;
using BinaryFarendPtr =
    std::unique_ptr<BinaryDelayEstimatorFarend, BinaryFarendDeleter>;
using BinaryNearendPtr =
    std::unique_ptr<BinaryDelayEstimator, BinaryNearendDeleter>;

// Random magnitude spectra: each bin independently loud or quiet, so the
// binary spectra of different blocks share about half of their bits.
std::vector<std::vector<float>> RandomSpectra(int blocks, uint32_t seed) {
  // A fixed seed makes each spectrum set the same on every run.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> level(0.f, 1.f);
  std::vector<std::vector<float>> spectra(blocks,
                                          std::vector<float>(kSpectrumSize));
  for (auto& spectrum : spectra)
    for (float& bin : spectrum)
      bin = level(rng) < 0.5f ? 100.f + 50.f * level(rng) : 5.f * level(rng);
  return spectra;
}

class DelayEstimatorTest : public ::testing::Test {
 protected:
  // Create replaces any earlier pair, so a loop can start each case fresh.
  void Create(int max_lookahead) {
    farend_.reset(Vrtc_CreateDelayEstimatorFarend(kSpectrumSize, kHistorySize));
    ASSERT_TRUE(farend_);
    nearend_.reset(Vrtc_CreateDelayEstimator(farend_.get(), max_lookahead));
    ASSERT_TRUE(nearend_);
    ASSERT_EQ(0, Vrtc_InitDelayEstimatorFarend(farend_.get()));
    ASSERT_EQ(0, Vrtc_InitDelayEstimator(nearend_.get()));
  }

  // Feeds far spectra and the same spectra `delay` blocks later as the near
  // end; returns the estimate after each block.
  std::vector<int> RunFloat(const std::vector<std::vector<float>>& far,
                            int delay) {
    std::vector<int> estimates;
    // Until `delay` far blocks have been fed, the near end gets silence.
    const std::vector<float> silence(kSpectrumSize, 0.f);
    for (size_t n = 0; n < far.size(); ++n) {
      EXPECT_EQ(0, Vrtc_AddFarSpectrumFloat(farend_.get(), far[n].data(),
                                            kSpectrumSize));
      const std::vector<float>& near =
          n >= static_cast<size_t>(delay) ? far[n - delay] : silence;
      estimates.push_back(Vrtc_DelayEstimatorProcessFloat(
          nearend_.get(), near.data(), kSpectrumSize));
    }
    return estimates;
  }

  FarendPtr farend_;
  NearendPtr nearend_;
};

TEST_F(DelayEstimatorTest, RejectsBadArguments) {
  EXPECT_FALSE(Vrtc_CreateDelayEstimatorFarend(43, kHistorySize));
  // A history of 1 is below the binary layer's minimum of 2.
  EXPECT_FALSE(Vrtc_CreateDelayEstimatorFarend(kSpectrumSize, 1));
  EXPECT_FALSE(Vrtc_CreateDelayEstimator(nullptr, 0));
  Create(0);
  EXPECT_FALSE(Vrtc_CreateDelayEstimator(farend_.get(), -1));

  const std::vector<float> fspec(kSpectrumSize, 1.f);
  const std::vector<uint16_t> ispec(kSpectrumSize, 1);
  struct Case {
    const char* what;
    int result;
  };
  // Each call runs while the array is built, in the listed order, and every one must return -1.
  const Case cases[] = {
      {"far float null", Vrtc_AddFarSpectrumFloat(farend_.get(), nullptr,
                                                  kSpectrumSize)},
      {"far float size", Vrtc_AddFarSpectrumFloat(farend_.get(), fspec.data(),
                                                  kSpectrumSize - 1)},
      {"far float handle",
       Vrtc_AddFarSpectrumFloat(nullptr, fspec.data(), kSpectrumSize)},
      {"far fix q16", Vrtc_AddFarSpectrumFix(farend_.get(), ispec.data(),
                                             kSpectrumSize, 16)},
      {"far fix q-1", Vrtc_AddFarSpectrumFix(farend_.get(), ispec.data(),
                                             kSpectrumSize, -1)},
      {"near fix q16", Vrtc_DelayEstimatorProcessFix(
                           nearend_.get(), ispec.data(), kSpectrumSize, 16)},
      {"near fix size", Vrtc_DelayEstimatorProcessFix(
                            nearend_.get(), ispec.data(), kSpectrumSize + 1, 0)},
      {"near float null", Vrtc_DelayEstimatorProcessFloat(nearend_.get(),
                                                          nullptr,
                                                          kSpectrumSize)},
      {"init null far", Vrtc_InitDelayEstimatorFarend(nullptr)},
      {"init null near", Vrtc_InitDelayEstimator(nullptr)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(-1, c.result) << c.what;
  // Nothing above reached the history.
  for (int i = 0; i < kHistorySize; ++i)
    EXPECT_EQ(0, farend_->binary_farend->far_bit_counts[i]);
}

TEST_F(DelayEstimatorTest, NoDelayUntilFirstValidCandidateThenFindsIt) {
  for (int delay : {0, 5, 37, 90}) {
    SCOPED_TRACE(delay);
    Create(0);
    const std::vector<int> estimates = RunFloat(RandomSpectra(400, 7), delay);
    // Before any candidate is validated, the estimator reports -2.
    EXPECT_EQ(-2, estimates[0]);
    size_t first_valid = 0;
    while (first_valid < estimates.size() && estimates[first_valid] == -2)
      ++first_valid;
    ASSERT_LT(first_valid, estimates.size());
    // last_delay is replaced only by a candidate that is 0 or more, so -2 never returns once a
    // delay is found.
    for (size_t n = first_valid; n < estimates.size(); ++n)
      ASSERT_NE(-2, estimates[n]) << n;
    EXPECT_EQ(delay, estimates.back());
  }
}

TEST_F(DelayEstimatorTest, FixedPointFormFindsDelayInAnyQDomain) {
  // These Q values lie inside the range the wrapper accepts; 16 and -1 are rejected above.
  for (int q : {0, 5, 15}) {
    SCOPED_TRACE(q);
    Create(0);
    const int kDelay = 12;
    const auto spectra = RandomSpectra(300, 3);
    int estimate = -2;
    for (size_t n = 0; n < spectra.size(); ++n) {
      std::vector<uint16_t> far(kSpectrumSize), near(kSpectrumSize, 0);
      for (int k = 0; k < kSpectrumSize; ++k) {
        // Bins are at most 150, so scaling by 100 stays within uint16 at 15000.
        far[k] = static_cast<uint16_t>(spectra[n][k] * 100);
        if (n >= kDelay)
          near[k] = static_cast<uint16_t>(spectra[n - kDelay][k] * 100);
      }
      ASSERT_EQ(0, Vrtc_AddFarSpectrumFix(farend_.get(), far.data(),
                                          kSpectrumSize, q));
      estimate = Vrtc_DelayEstimatorProcessFix(nearend_.get(), near.data(),
                                               kSpectrumSize, q);
    }
    EXPECT_EQ(kDelay, estimate);
  }
}

TEST_F(DelayEstimatorTest, SilentFarEndLeavesLastDelayUnchanged) {
  Create(0);
  const std::vector<int> estimates = RunFloat(RandomSpectra(300, 11), 20);
  ASSERT_EQ(20, estimates.back());
  // All-zero far spectra give no bits, hence zero far bit counts once they
  // fill the history: the estimate must hold whatever the near end does.
  const std::vector<float> silence(kSpectrumSize, 0.f);
  const auto noise = RandomSpectra(400, 12);
  // The estimate is asserted on every block, even while non-silent far spectra from before are
  // still in the history.
  for (const auto& near : noise) {
    ASSERT_EQ(0, Vrtc_AddFarSpectrumFloat(farend_.get(), silence.data(),
                                          kSpectrumSize));
    ASSERT_EQ(20, Vrtc_DelayEstimatorProcessFloat(nearend_.get(), near.data(),
                                                  kSpectrumSize));
  }
  for (int i = 0; i < kHistorySize; ++i)
    EXPECT_EQ(0, farend_->binary_farend->far_bit_counts[i]);
}

TEST_F(DelayEstimatorTest, NearEndSoftResetClampsToLookaheadRange) {
  Create(10);
  DelayEstimator* near = nearend_.get();
  ASSERT_EQ(10, near->binary_handle->lookahead);
  struct Case {
    int shift;
    int expected_change;
    int expected_lookahead;
  };
  // Starting at lookahead 10 with 11 slots: 10-3=7, 7+2=9, and -20 is clamped to 10. Then 25
  // clamps to 0, and a further 1 changes nothing.
  const Case cases[] = {
      {3, 3, 7}, {-2, -2, 9}, {-20, -1, 10}, {25, 10, 0}, {1, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected_change, Vrtc_SoftResetDelayEstimator(near, c.shift))
        << c.shift;
    EXPECT_EQ(c.expected_lookahead, near->binary_handle->lookahead) << c.shift;
  }
}

TEST_F(DelayEstimatorTest, LookaheadFindsNonCausalDelays) {
  // The near end leads the far end by 3 blocks; a lookahead of 5 holds it
  // back so the estimate is lookahead - 3.
  Create(5);
  const auto spectra = RandomSpectra(400, 21);
  int estimate = -2;
  // Stops three blocks early so spectra[n + 3] stays in range.
  for (size_t n = 0; n + 3 < spectra.size(); ++n) {
    ASSERT_EQ(0, Vrtc_AddFarSpectrumFloat(farend_.get(), spectra[n].data(),
                                          kSpectrumSize));
    estimate = Vrtc_DelayEstimatorProcessFloat(
        nearend_.get(), spectra[n + 3].data(), kSpectrumSize);
  }
  EXPECT_EQ(2, estimate);
}

TEST(BinaryDelayEstimatorTest, FarEndSoftResetShiftsHistory) {
  BinaryFarendPtr far(CreateBinaryDelayEstimatorFarend(6));
  ASSERT_TRUE(far);
  InitBinaryDelayEstimatorFarend(far.get());
  // Their bit counts are 1 through 6.
  for (uint32_t v : {0x1u, 0x3u, 0x7u, 0xFu, 0x1Fu, 0x3Fu})
    AddBinaryFarSpectrum(far.get(), v);
  // Newest first: 3F 1F F 7 3 1.
  SoftResetBinaryDelayEstimatorFarend(far.get(), 2);
  // A shift of 2 moves entries 0..3 to 2..5, and the newest two slots become zero.
  const uint32_t older[] = {0, 0, 0x3F, 0x1F, 0xF, 0x7};
  const int32_t older_counts[] = {0, 0, 6, 5, 4, 3};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(older[i], far->binary_far_history[i]) << i;
    EXPECT_EQ(older_counts[i], far->far_bit_counts[i]) << i;
  }
  SoftResetBinaryDelayEstimatorFarend(far.get(), -3);
  // From {0, 0, 3F, 1F, F, 7}, a shift of -3 moves entries 3..5 to 0..2 and zeroes 3..5.
  const uint32_t newer[] = {0x1F, 0xF, 0x7, 0, 0, 0};
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(newer[i], far->binary_far_history[i]) << i;
  // A shift beyond the history clears it instead of running off its ends.
  SoftResetBinaryDelayEstimatorFarend(far.get(), 100);
  SoftResetBinaryDelayEstimatorFarend(far.get(), -100);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(0u, far->binary_far_history[i]) << i;
}

TEST(BinaryDelayEstimatorTest, MeanEstimatorStepsRoundTowardZero) {
  struct Case {
    int32_t value, mean;
    int shift;
    int32_t expected;
  };
  const Case cases[] = {
      {100, 0, 3, 12}, {-100, 0, 3, -12}, {7, 0, 3, 0},
      {-7, 0, 3, 0},   {0, 16384, 13, 16382},
  };
  for (const Case& c : cases) {
    int32_t mean = c.mean;
    MeanEstimatorFix(c.value, c.shift, &mean);
    EXPECT_EQ(c.expected, mean) << c.value << " " << c.mean;
  }
}

TEST(BinaryDelayEstimatorTest, NoCandidateLeavesHistogramAlone) {
  BinaryFarendPtr far(CreateBinaryDelayEstimatorFarend(4));
  BinaryNearendPtr near(CreateBinaryDelayEstimator(far.get(), 0));
  ASSERT_TRUE(far && near);
  InitBinaryDelayEstimatorFarend(far.get());
  InitBinaryDelayEstimator(near.get());
  // Turning robust validation on shows the histogram path is skipped too when there is no
  // candidate.
  near->robust_validation_enabled = 1;
  // All-ones far against a near of 0 gives 32 differing bits. That is 16384 in Q9, so the smoothed
  // counts stay at 16384 and none is strictly below the start value.
  for (int i = 0; i < 4; ++i)
    AddBinaryFarSpectrum(far.get(), 0xFFFFFFFFu);
  // Every delay as bad as it can be: no candidate.
  for (int i = 0; i <= 4; ++i) {
    near->mean_bit_counts[i] = kDelayEstimatorMaxBitCountQ9;
    near->histogram[i] = 7.f;
  }
  // No candidate leaves last_delay at -2 and every bin untouched.
  EXPECT_EQ(-2, ProcessBinarySpectrum(near.get(), 0u));
  for (int i = 0; i <= 4; ++i)
    EXPECT_EQ(7.f, near->histogram[i]) << i;
}

TEST(BinaryDelayEstimatorTest, MismatchedHistorySizesAreRejected) {
  BinaryFarendPtr far(CreateBinaryDelayEstimatorFarend(8));
  BinaryNearendPtr near(CreateBinaryDelayEstimator(far.get(), 0));
  ASSERT_TRUE(far && near);
  InitBinaryDelayEstimatorFarend(far.get());
  InitBinaryDelayEstimator(near.get());
  // Now the far end holds 16 entries and the near estimator 8.
  ASSERT_EQ(16, AllocateFarendBufferMemory(far.get(), 16));
  EXPECT_EQ(-1, ProcessBinarySpectrum(near.get(), 1u));
  // A second near end of another size resizes the far end to match it.
  ASSERT_EQ(8, AllocateHistoryBufferMemory(near.get(), 8));
  EXPECT_EQ(8, far->history_size);
}

// Feeds random binary spectra with the near end `delay` blocks behind.
class RobustValidationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    far_.reset(CreateBinaryDelayEstimatorFarend(kHistorySize));
    near_.reset(CreateBinaryDelayEstimator(far_.get(), 0));
    ASSERT_TRUE(far_ && near_);
    InitBinaryDelayEstimatorFarend(far_.get());
    InitBinaryDelayEstimator(near_.get());
    near_->robust_validation_enabled = 1;
    // With allowed_offset 0, any move ahead of the current delay already lowers the fraction in
    // HistogramBasedValidation.
    near_->allowed_offset = 0;
  }

  // Returns the number of blocks until the estimate equals `delay`, or -1.
  int BlocksUntil(int delay, int max_blocks) {
    for (int n = 0; n < max_blocks; ++n) {
      // history_ mirrors the far-end history, newest first and trimmed to 100, so history_[delay]
      // is the far spectrum from `delay` blocks ago.
      history_.insert(history_.begin(), rng_());
      if (history_.size() > static_cast<size_t>(kHistorySize))
        history_.pop_back();
      AddBinaryFarSpectrum(far_.get(), history_[0]);
      // Zero is used until enough blocks exist.
      const uint32_t near = static_cast<size_t>(delay) < history_.size()
                                ? history_[delay]
                                : 0u;
      if (ProcessBinarySpectrum(near_.get(), near) == delay)
        return n + 1;
    }
    return -1;
  }

  BinaryFarendPtr far_;
  BinaryNearendPtr near_;
  std::mt19937 rng_{5};
  std::vector<uint32_t> history_;
};

TEST_F(RobustValidationTest, MovingBackIsFastMovingAheadIsSlow) {
  ASSERT_GT(BlocksUntil(40, 400), 0);
  // Behind the last delay (possibly non-causal) the old delay's bins erode
  // at full speed after 10 hits.
  const int back = BlocksUntil(30, 3000);
  // The histogram test needs more than 10 consecutive hits, so no switch can take 10 blocks or
  // fewer.
  ASSERT_GT(back, 10);
  // The candidate must collect more than 10 hits before the histogram test
  // can pass at all.
  ASSERT_GT(BlocksUntil(40, 3000), 10);
  // Ahead of the last delay the slow erosion lasts up to 1000 hits.
  const int ahead = BlocksUntil(50, 3000);
  ASSERT_GT(ahead, 0);
  // Moving from 40 to 50 is ahead of the current delay, so the old bins erode slowly for up to
  // 1000 hits. Moving back to 30 erodes slowly for only 10.
  EXPECT_GT(ahead, back);
  // With robust validation on, quality is the adopted delay's bin over 3000.
  EXPECT_GT(BinaryLastDelayQuality(near_.get()), 0.f);
  EXPECT_LE(BinaryLastDelayQuality(near_.get()), 1.f);
}

}  // namespace
}  // namespace vrtc
