/*
 * Estimates how many blocks the near-end signal lags the far-end signal by comparing spectra that
 * keep one bit per band. The far-end object stores a newest-first history of binary spectra and
 * their bit counts, so index i holds the spectrum from i blocks ago. The near-end estimator holds
 * its own input back by the lookahead, XORs it with every far entry, smooths each delay's
 * differing-bit count in Q9, and takes the lowest as the candidate. The candidate then passes a
 * probability test and, if enabled, a histogram test. Both objects must share one history size,
 * and Init must run before the first ProcessBinarySpectrum.
 */
#include "modules/audio_processing/utility/delay_estimator.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace {

constexpr int32_t kInitialMeanBitCountQ9 = 10240;  // 20 bits.
constexpr int kShiftsAtZeroFarBits = 13;
constexpr int kShiftsSlope = 3;
constexpr int32_t kProbabilityOffsetQ9 = 1024;       // 2 bits.
constexpr int32_t kProbabilityLowerLimitQ9 = 8704;   // 17 bits.
constexpr int32_t kProbabilityMinSpreadQ9 = 2816;    // 5.5 bits.
constexpr float kLastHistogramMax = 250.f;
constexpr float kMinHistogramThreshold = 1.5f;
constexpr int kMinRequiredHits = 10;
constexpr int kMaxHitsWhenPossiblyNonCausal = 10;
constexpr int kMaxHitsWhenPossiblyCausal = 1000;
constexpr float kQ14Scaling = 1.f / (1 << 14);
constexpr float kFractionSlope = 0.05f;
constexpr float kMinFractionWhenPossiblyCausal = 0.5f;
constexpr float kMinFractionWhenPossiblyNonCausal = 0.25f;

// Compiler builtin; the result is 0..32, the number of set bits.
int BitCount(uint32_t u32) {
  return __builtin_popcount(u32);
}

// Replaces *array by one of new_size entries, keeping the common prefix and
// zeroing the rest. False (and *array untouched) when allocation fails.
template <typename T>
bool ResizeZeroed(T** array, int old_size, int new_size) {
  T* fresh = new (std::nothrow) T[new_size];
  if (!fresh)
    return false;
  // A null array has nothing to keep, so a first allocation may pass any old_size.
  const int kept = *array ? std::min(old_size, new_size) : 0;
  // Zero the whole block first, then copy the kept prefix over it, so every grown slot reads zero.
  std::fill(fresh, fresh + new_size, T{});
  if (kept > 0)
    std::copy(*array, *array + kept, fresh);
  delete[] * array;
  *array = fresh;
  return true;
}

// Moves the histogram statistics toward the current candidate. Only runs
// while the far end carries information; a candidate of -1 (no delay better
// than chance) never reaches here.
void UpdateHistogram(BinaryDelayEstimator* self,
                     int candidate_delay,
                     int32_t valley_depth_q14,
                     int32_t valley_level_q14) {
  // The scaling is 1/16384, so a valley of 16384 (32 bits in Q9) adds 1.0 to the bin. A valley of
  // 2816 adds 0.171875.
  const float valley_depth = valley_depth_q14 * kQ14Scaling;
  float decrease_in_last_set = valley_depth;
  // A candidate below the current delay gets only 10 hits of slow erosion. Any other candidate
  // gets up to 1000.
  const int max_hits_for_slow_change = (candidate_delay < self->last_delay)
                                           ? kMaxHitsWhenPossiblyNonCausal
                                           : kMaxHitsWhenPossiblyCausal;

  // candidate_hits counts consecutive blocks that chose the same candidate.
  if (candidate_delay != self->last_candidate_delay) {
    self->candidate_hits = 0;
    self->last_candidate_delay = candidate_delay;
  }
  self->candidate_hits++;

  self->histogram[candidate_delay] += valley_depth;
  if (self->histogram[candidate_delay] > kDelayEstimatorHistogramMax)
    self->histogram[candidate_delay] = kDelayEstimatorHistogramMax;

  // A new candidate close to the last delay only slowly erodes the last
  // delay's bins, so a short burst cannot move a well-founded estimate.
  if (self->candidate_hits < max_hits_for_slow_change) {
    // During the slow phase, the old delay's bins lose only the gap between compare_delay's
    // smoothed count and the best count. After that they lose the full valley depth.
    decrease_in_last_set =
        (self->mean_bit_counts[self->compare_delay] - valley_level_q14) *
        kQ14Scaling;
  }
  // Bins in [last_delay-2, last_delay+1], other than the candidate, lose decrease_in_last_set.
  // Bins in [candidate-2, candidate+1] are kept. All other bins lose valley_depth, and none may
  // fall below 0. While last_delay is -2, its window is [-4, -1], so only the normal decay
  // applies.
  for (int i = 0; i < self->history_size; ++i) {
    const bool in_last_set = (i >= self->last_delay - 2) &&
                             (i <= self->last_delay + 1) &&
                             (i != candidate_delay);
    const bool in_candidate_set =
        (i >= candidate_delay - 2) && (i <= candidate_delay + 1);
    if (in_last_set)
      self->histogram[i] -= decrease_in_last_set;
    else if (!in_candidate_set)
      self->histogram[i] -= valley_depth;
    if (self->histogram[i] < 0)
      self->histogram[i] = 0;
  }
}

bool HistogramBasedValidation(const BinaryDelayEstimator* self,
                              int candidate_delay) {
  const int delay_difference = candidate_delay - self->last_delay;
  // A difference in 0..allowed_offset needs the full height of the current delay's bin. With
  // allowed_offset 0 and last_delay 10, candidate 14 gives 0.8, and candidate 40 gives -0.5, which
  // is raised to 0.5. Candidate 5 gives 0.25 + 0.25 = 0.5, and candidate -10 relative gives 1.25,
  // which is capped at 1.
  float fraction = 1.f;
  if (delay_difference > self->allowed_offset) {
    fraction = 1.f - kFractionSlope * (delay_difference - self->allowed_offset);
    fraction = std::max(fraction, kMinFractionWhenPossiblyCausal);
  } else if (delay_difference < 0) {
    fraction =
        kMinFractionWhenPossiblyNonCausal - kFractionSlope * delay_difference;
    fraction = std::min(fraction, 1.f);
  }
  float threshold = fraction * self->histogram[self->compare_delay];
  // The threshold never drops below 1.5, and the candidate also needs more than 10 consecutive
  // hits.
  threshold = std::max(threshold, kMinHistogramThreshold);
  return self->histogram[candidate_delay] >= threshold &&
         self->candidate_hits > kMinRequiredHits;
}

bool RobustValidation(const BinaryDelayEstimator* self,
                      int candidate_delay,
                      bool is_instantaneous_valid,
                      bool is_histogram_valid) {
  // There are three ways to accept. Before any delay is adopted, either test is enough. Otherwise
  // both tests must pass, or the histogram test must pass with the candidate's bin above the value
  // recorded when the current delay was adopted.
  bool is_robust = (self->last_delay < 0) &&
                   (is_instantaneous_valid || is_histogram_valid);
  is_robust |= is_instantaneous_valid && is_histogram_valid;
  is_robust |= is_histogram_valid &&
               (self->histogram[candidate_delay] > self->last_delay_histogram);
  return is_robust;
}

}  // namespace

// With factor 3, new 100 from 0 gives 12, new -100 gives -12, and 7 or -7 give 0. With factor 13,
// 0 from 16384 steps by -2, to 16382.
void MeanEstimatorFix(int32_t new_value, int factor, int32_t* mean_value) {
  int32_t diff = new_value - *mean_value;
  // Shifting a negative value would round toward minus infinity; step on the
  // magnitude so both directions round toward zero.
  if (diff < 0)
    diff = -((-diff) >> factor);
  else
    diff = diff >> factor;
  *mean_value += diff;
}

BinaryDelayEstimatorFarend* CreateBinaryDelayEstimatorFarend(
    int history_size) {
  if (history_size < 2)
    return nullptr;
  auto* self = new (std::nothrow) BinaryDelayEstimatorFarend();
  if (!self)
    return nullptr;
  // Null arrays and size 0 make ResizeZeroed start from empty. They also let Free release
  // whichever array was allocated if the second one fails.
  self->far_bit_counts = nullptr;
  self->binary_far_history = nullptr;
  self->history_size = 0;
  if (AllocateFarendBufferMemory(self, history_size) == 0) {
    FreeBinaryDelayEstimatorFarend(self);
    return nullptr;
  }
  return self;
}

void FreeBinaryDelayEstimatorFarend(BinaryDelayEstimatorFarend* self) {
  if (!self)
    return;
  delete[] self->far_bit_counts;
  delete[] self->binary_far_history;
  delete self;
}

int AllocateFarendBufferMemory(BinaryDelayEstimatorFarend* self,
                               int history_size) {
  if (!ResizeZeroed(&self->binary_far_history, self->history_size,
                    history_size) ||
      !ResizeZeroed(&self->far_bit_counts, self->history_size, history_size)) {
    return 0;
  }
  // The size is recorded only once both arrays exist at the new size.
  self->history_size = history_size;
  return history_size;
}

// Clears contents but keeps the size.
void InitBinaryDelayEstimatorFarend(BinaryDelayEstimatorFarend* self) {
  std::fill(self->binary_far_history,
            self->binary_far_history + self->history_size, 0u);
  std::fill(self->far_bit_counts, self->far_bit_counts + self->history_size,
            0);
}

void SoftResetBinaryDelayEstimatorFarend(BinaryDelayEstimatorFarend* self,
                                         int delay_shift) {
  if (delay_shift == 0)
    return;
  // A shift beyond the history clears it rather than moving out of bounds.
  const int abs_shift = std::min(abs(delay_shift), self->history_size);
  // With size 6 and shift 2, entries 0..3 move to 2..5 and slots 0..1 are zeroed. With shift -3,
  // entries 3..5 move to 0..2 and slots 3..5 are zeroed. Shift 100 clamps to 6, which moves
  // nothing and zeroes everything.
  const int shift_size = self->history_size - abs_shift;
  int dest_index = 0;
  int src_index = 0;
  int padding_index = 0;
  if (delay_shift > 0) {
    dest_index = abs_shift;
  } else {
    src_index = abs_shift;
    padding_index = shift_size;
  }
  memmove(&self->binary_far_history[dest_index],
          &self->binary_far_history[src_index],
          sizeof(uint32_t) * shift_size);
  memset(&self->binary_far_history[padding_index], 0,
         sizeof(uint32_t) * abs_shift);
  memmove(&self->far_bit_counts[dest_index], &self->far_bit_counts[src_index],
          sizeof(int32_t) * shift_size);
  memset(&self->far_bit_counts[padding_index], 0, sizeof(int32_t) * abs_shift);
}

void AddBinaryFarSpectrum(BinaryDelayEstimatorFarend* self,
                          uint32_t binary_far_spectrum) {
  // The oldest entry falls off the end, and every stored spectrum ages by one block.
  memmove(&self->binary_far_history[1], &self->binary_far_history[0],
          (self->history_size - 1) * sizeof(uint32_t));
  self->binary_far_history[0] = binary_far_spectrum;
  memmove(&self->far_bit_counts[1], &self->far_bit_counts[0],
          (self->history_size - 1) * sizeof(int32_t));
  self->far_bit_counts[0] = BitCount(binary_far_spectrum);
}

BinaryDelayEstimator* CreateBinaryDelayEstimator(
    BinaryDelayEstimatorFarend* farend,
    int max_lookahead) {
  if (!farend || max_lookahead < 0)
    return nullptr;
  // Value-initialization leaves every pointer null, so Free can run on a half-built estimator.
  auto* self = new (std::nothrow) BinaryDelayEstimator();
  if (!self)
    return nullptr;
  self->farend = farend;
  // Slot 0 holds the newest near spectrum, and slot lookahead holds the one that gets compared.
  self->near_history_size = max_lookahead + 1;
  self->history_size = 0;
  self->robust_validation_enabled = 0;
  self->allowed_offset = 0;
  self->lookahead = max_lookahead;
  self->binary_near_history = new (std::nothrow) uint32_t[max_lookahead + 1]();
  // Passing the far end's own size means the far end is not resized here. The near arrays grow
  // from empty.
  if (!self->binary_near_history ||
      AllocateHistoryBufferMemory(self, farend->history_size) == 0) {
    FreeBinaryDelayEstimator(self);
    return nullptr;
  }
  return self;
}

void FreeBinaryDelayEstimator(BinaryDelayEstimator* self) {
  if (!self)
    return;
  delete[] self->mean_bit_counts;
  delete[] self->bit_counts;
  delete[] self->binary_near_history;
  delete[] self->histogram;
  delete self;
}

int AllocateHistoryBufferMemory(BinaryDelayEstimator* self, int history_size) {
  BinaryDelayEstimatorFarend* farend = self->farend;
  // The far end follows the near end's size so the two always compare
  // entry for entry.
  if (history_size != farend->history_size &&
      AllocateFarendBufferMemory(farend, history_size) == 0) {
    return 0;
  }
  // mean_bit_counts and histogram get one extra slot, at index history_size, which compare_delay
  // points to before any delay is adopted.
  if (!ResizeZeroed(&self->mean_bit_counts, self->history_size + 1,
                    history_size + 1) ||
      !ResizeZeroed(&self->bit_counts, self->history_size, history_size) ||
      !ResizeZeroed(&self->histogram, self->history_size + 1,
                    history_size + 1)) {
    return 0;
  }
  self->history_size = history_size;
  return history_size;
}

void InitBinaryDelayEstimator(BinaryDelayEstimator* self) {
  std::fill(self->bit_counts, self->bit_counts + self->history_size, 0);
  std::fill(self->binary_near_history,
            self->binary_near_history + self->near_history_size, 0u);
  // Every delay starts at 10240, so the first blocks' smoothed counts are pulled down from a
  // common level.
  std::fill(self->mean_bit_counts,
            self->mean_bit_counts + self->history_size + 1,
            kInitialMeanBitCountQ9);
  std::fill(self->histogram, self->histogram + self->history_size + 1, 0.f);
  self->minimum_probability = kDelayEstimatorMaxBitCountQ9;
  self->last_delay_probability = kDelayEstimatorMaxBitCountQ9;
  self->last_delay = -2;
  self->last_candidate_delay = -2;
  // The spare slot is never updated by ProcessBinarySpectrum, so comparisons use its initial
  // values until a delay is adopted.
  self->compare_delay = self->history_size;
  self->candidate_hits = 0;
  self->last_delay_histogram = 0.f;
}

int SoftResetBinaryDelayEstimator(BinaryDelayEstimator* self, int delay_shift) {
  const int lookahead = self->lookahead;
  // With lookahead 10 and 11 slots, shift 3 gives 7 and returns 3, and shift -20 gives 10 and
  // returns -1. Shift 25 gives 0 and returns 10.
  self->lookahead = std::min(std::max(lookahead - delay_shift, 0),
                             self->near_history_size - 1);
  return lookahead - self->lookahead;
}

int ProcessBinarySpectrum(BinaryDelayEstimator* self,
                          uint32_t binary_near_spectrum) {
  // This happens when another estimator has resized the shared far end.
  if (self->farend->history_size != self->history_size)
    return -1;

  if (self->near_history_size > 1) {
    // Hold the near end back by the lookahead so delays that look
    // non-causal can still be found.
    memmove(&self->binary_near_history[1], &self->binary_near_history[0],
            (self->near_history_size - 1) * sizeof(uint32_t));
    self->binary_near_history[0] = binary_near_spectrum;
    // The near spectrum used is the one received lookahead blocks ago. A reported delay therefore
    // includes the lookahead.
    binary_near_spectrum = self->binary_near_history[self->lookahead];
  }

  const uint32_t* far_history = self->farend->binary_far_history;
  const int32_t* far_bit_counts = self->farend->far_bit_counts;
  // XOR marks the bands that differ, giving 0..32 per delay.
  for (int i = 0; i < self->history_size; ++i)
    self->bit_counts[i] = BitCount(binary_near_spectrum ^ far_history[i]);

  for (int i = 0; i < self->history_size; ++i) {
    // A far-end spectrum with no bits set says nothing about the delay.
    if (far_bit_counts[i] > 0) {
      // A richer far spectrum smooths faster. 16 far bits gives 13 - 3 = 10 shifts, and 32 bits
      // gives 7.
      const int shifts =
          kShiftsAtZeroFarBits - ((kShiftsSlope * far_bit_counts[i]) >> 4);
      // Shifting left by 9 puts the count in the same Q9 scale as the means.
      MeanEstimatorFix(self->bit_counts[i] << 9, shifts,
                       &self->mean_bit_counts[i]);
    }
  }

  int candidate_delay = -1;
  int32_t value_best_candidate = kDelayEstimatorMaxBitCountQ9;
  int32_t value_worst_candidate = 0;
  for (int i = 0; i < self->history_size; ++i) {
    // The comparison is strict, so if every mean is 16384 or more, no candidate is chosen.
    if (self->mean_bit_counts[i] < value_best_candidate) {
      value_best_candidate = self->mean_bit_counts[i];
      candidate_delay = i;
    }
    if (self->mean_bit_counts[i] > value_worst_candidate)
      value_worst_candidate = self->mean_bit_counts[i];
  }
  const int32_t valley_depth = value_worst_candidate - value_best_candidate;

  // minimum_probability only moves down. It stops once at or below 8704, and it moves only when
  // the spread exceeds 2816. A best of 6000 gives max(7024, 8704) = 8704, and a best of 9000 gives
  // 10024.
  if (self->minimum_probability > kProbabilityLowerLimitQ9 &&
      valley_depth > kProbabilityMinSpreadQ9) {
    const int32_t threshold = std::max(
        value_best_candidate + kProbabilityOffsetQ9, kProbabilityLowerLimitQ9);
    self->minimum_probability = std::min(self->minimum_probability, threshold);
  }
  // Raising this by one each block lets a later candidate beat an old, very good match in the end.
  self->last_delay_probability++;
  bool is_valid = valley_depth > kProbabilityOffsetQ9 &&
                  (value_best_candidate < self->minimum_probability ||
                   value_best_candidate < self->last_delay_probability);

  // The estimate is updated only while some stored far spectrum has a bit set.
  bool non_stationary_farend = false;
  for (int i = 0; i < self->history_size; ++i) {
    if (far_bit_counts[i] > 0) {
      non_stationary_farend = true;
      break;
    }
  }
  // Without a candidate there is no histogram bin to update or test.
  const bool has_candidate = candidate_delay >= 0;
  if (!has_candidate)
    is_valid = false;

  if (non_stationary_farend && has_candidate) {
    UpdateHistogram(self, candidate_delay, valley_depth, value_best_candidate);
  }
  if (self->robust_validation_enabled && has_candidate) {
    const bool is_histogram_valid =
        HistogramBasedValidation(self, candidate_delay);
    is_valid =
        RobustValidation(self, candidate_delay, is_valid, is_histogram_valid);
  }

  if (non_stationary_farend && is_valid) {
    if (candidate_delay != self->last_delay) {
      // Capped at 250, this is the bar that RobustValidation's third case must clear.
      self->last_delay_histogram =
          std::min(self->histogram[candidate_delay], kLastHistogramMax);
      // Keep the new delay from being instantly overturned by the old one.
      if (self->histogram[candidate_delay] <
          self->histogram[self->compare_delay]) {
        // The old delay's bin is lowered to the new delay's height, so the old delay cannot win
        // back at once on a taller bin.
        self->histogram[self->compare_delay] =
            self->histogram[candidate_delay];
      }
    }
    self->last_delay = candidate_delay;
    if (value_best_candidate < self->last_delay_probability)
      self->last_delay_probability = value_best_candidate;
    // compare_delay leaves the spare slot once a delay is adopted.
    self->compare_delay = self->last_delay;
  }
  return self->last_delay;
}

int BinaryLastDelay(const BinaryDelayEstimator* self) {
  return self->last_delay;
}

float BinaryLastDelayQuality(const BinaryDelayEstimator* self) {
  if (self->robust_validation_enabled)
    return self->histogram[self->compare_delay] / kDelayEstimatorHistogramMax;
  // last_delay_probability grows by one each block and can pass 16384, hence the floor at 0. A
  // value of 4096 gives 0.75.
  const float quality =
      static_cast<float>(kDelayEstimatorMaxBitCountQ9 -
                         self->last_delay_probability) /
      kDelayEstimatorMaxBitCountQ9;
  return std::max(quality, 0.f);
}

}  // namespace vrtc
