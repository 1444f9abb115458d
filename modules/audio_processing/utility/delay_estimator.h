// The binary core of the spectrum delay estimator: it compares the binary
// spectrum of each near-end block with a history of far-end binary spectra
// (one bit per band, set when the band is above its running threshold),
// smooths the differing-bit counts per candidate delay and validates the best
// candidate before reporting it. The echo cancellers use the float/fixed
// wrapper in delay_estimator_wrapper.h; this layer is the bit arithmetic.
//
//   BinaryDelayEstimatorFarend* far = vrtc::CreateBinaryDelayEstimatorFarend(100);
//   BinaryDelayEstimator* near = vrtc::CreateBinaryDelayEstimator(far, 0);
//   vrtc::InitBinaryDelayEstimatorFarend(far);
//   vrtc::InitBinaryDelayEstimator(near);
//   vrtc::AddBinaryFarSpectrum(far, far_bits);          // per block
//   int delay = vrtc::ProcessBinarySpectrum(near, near_bits);
//   vrtc::FreeBinaryDelayEstimator(near);
//   vrtc::FreeBinaryDelayEstimatorFarend(far);
//
// Sizes are fixed at creation; nothing allocates afterwards.
#ifndef MODULES_AUDIO_PROCESSING_UTILITY_DELAY_ESTIMATOR_H_
#define MODULES_AUDIO_PROCESSING_UTILITY_DELAY_ESTIMATOR_H_

#include <stdint.h>
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

// Smoothed bit counts are in Q9: 32 differing bits = 16384.
constexpr int32_t kDelayEstimatorMaxBitCountQ9 = 16384;
constexpr int kDelayEstimatorHistogramMax = 3000;

struct BinaryDelayEstimatorFarend {
  // Bit count of each stored far-end binary spectrum, newest first.
  int32_t* far_bit_counts;
  uint32_t* binary_far_history;
  int history_size;
};

struct BinaryDelayEstimator {
  // Q9 smoothed differing-bit count per candidate delay (history_size + 1).
  int32_t* mean_bit_counts;
  // Differing-bit count per candidate delay of the latest block.
  int32_t* bit_counts;
  // Near-end binary spectra, newest first; holds lookahead + 1 entries.
  uint32_t* binary_near_history;
  int near_history_size;
  int history_size;

  int32_t minimum_probability;
  int last_delay_probability;
  // -2 until the first validated candidate.
  int last_delay;

  int robust_validation_enabled;
  int allowed_offset;
  int last_candidate_delay;
  int compare_delay;
  int candidate_hits;
  float* histogram;  // history_size + 1 entries.
  float last_delay_histogram;

  // How many blocks the near end is held back; 0..near_history_size - 1.
  int lookahead;

  BinaryDelayEstimatorFarend* farend;
};

// history_size >= 2, else null. Null on allocation failure as well.
BinaryDelayEstimatorFarend* CreateBinaryDelayEstimatorFarend(int history_size);
void FreeBinaryDelayEstimatorFarend(BinaryDelayEstimatorFarend* self);
// Re-allocates to history_size (new entries zero). Returns the new size, or
// 0 on failure.
int AllocateFarendBufferMemory(BinaryDelayEstimatorFarend* self,
                               int history_size);
void InitBinaryDelayEstimatorFarend(BinaryDelayEstimatorFarend* self);
// Shifts the far-end history by delay_shift blocks: toward older for a
// positive shift (the newest places become zero), toward newer for negative.
void SoftResetBinaryDelayEstimatorFarend(BinaryDelayEstimatorFarend* self,
                                         int delay_shift);
// Stores a new far-end binary spectrum at the front of the history.
void AddBinaryFarSpectrum(BinaryDelayEstimatorFarend* self,
                          uint32_t binary_far_spectrum);

// Null for a null far end or a negative lookahead. A far end of a different
// history size is resized to this estimator's size.
BinaryDelayEstimator* CreateBinaryDelayEstimator(
    BinaryDelayEstimatorFarend* farend,
    int max_lookahead);
void FreeBinaryDelayEstimator(BinaryDelayEstimator* self);
// Re-allocates the near-end arrays to history_size. Returns the new size, or
// 0 on failure.
int AllocateHistoryBufferMemory(BinaryDelayEstimator* self, int history_size);
void InitBinaryDelayEstimator(BinaryDelayEstimator* self);
// Lowers the lookahead by delay_shift, clamped to 0..near_history_size - 1.
// Returns the old minus the new lookahead.
int SoftResetBinaryDelayEstimator(BinaryDelayEstimator* self, int delay_shift);

// Returns the delay in blocks (lookahead not removed), -2 until the first
// validated candidate, -1 when the far end's history size differs.
int ProcessBinarySpectrum(BinaryDelayEstimator* self,
                          uint32_t binary_near_spectrum);
int BinaryLastDelay(const BinaryDelayEstimator* self);
// In [0, 1]; higher is more trustworthy.
float BinaryLastDelayQuality(const BinaryDelayEstimator* self);

// mean += (new - mean) >> shift, rounding the step toward zero.
void MeanEstimatorFix(int32_t new_value, int factor, int32_t* mean_value);

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_UTILITY_DELAY_ESTIMATOR_H_
