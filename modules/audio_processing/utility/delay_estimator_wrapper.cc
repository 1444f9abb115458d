/*
 * Reduces each far-end and near-end magnitude spectrum to a 32-bit word and feeds those words to
 * the binary delay estimator core. Each band from 12 to 43 sets one bit when it exceeds its own
 * running threshold. A far-end handle owns its per-band thresholds and a binary far-end history. A
 * near-end handle owns its own thresholds and a binary estimator created over that far-end
 * history. Thresholds start at zero and are seeded from the first spectrum with a positive band,
 * guarded by the initialized flag that each Init call clears; per block the far-end spectrum is
 * added before the near-end spectrum is processed.
 */
#include "modules/audio_processing/utility/delay_estimator_wrapper.h"

#include <new>
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace {

// kBandFirst..kBandLast spans 32 bands, so band i maps to bit i - 12, from bit 0 for band 12 to
// bit 31 for band 43.
constexpr int kBandFirst = 12;
constexpr int kBandLast = 43;

uint32_t SetBit(uint32_t in, int pos) {
  return in | (1u << pos);
}

// Q domains above 15 would shift left by a negative amount, below 0 past the
// 32-bit range.
bool ValidQDomain(int q) {
  return q >= 0 && q <= 15;
}

uint32_t BinarySpectrumFix(const uint16_t* spectrum,
                           DelayEstimatorThreshold* threshold_spectrum,
                           int q_domain,
                           int* threshold_initialized) {
  // Scales the spectrum up to Q15: with q_domain 10, shifts is 5 and a value of 100 becomes 3200.
  // Even at q_domain 0 the largest input, 65535 << 15 = 2147450880, still fits in int32_t.
  const int shifts = 15 - q_domain;
  // Only bands with a positive value are seeded, and the flag is set as soon as one band is
  // seeded. Bands that are zero on that call keep their zero threshold, and an all-zero first
  // spectrum leaves seeding to a later call.
  if (!*threshold_initialized) {
    // Start each threshold at half the first non-zero value so the first
    // blocks already give balanced bits.
    for (int i = kBandFirst; i <= kBandLast; ++i) {
      if (spectrum[i] > 0) {
        const int32_t spectrum_q15 = static_cast<int32_t>(spectrum[i])
                                     << shifts;
        // In the example above the threshold starts at 3200 >> 1 = 1600.
        threshold_spectrum[i].int32_ = spectrum_q15 >> 1;
        *threshold_initialized = 1;
      }
    }
  }
  uint32_t out = 0;
  for (int i = kBandFirst; i <= kBandLast; ++i) {
    const int32_t spectrum_q15 = static_cast<int32_t>(spectrum[i]) << shifts;
    // The threshold is updated with the current value before the comparison, so each bit is
    // decided against a threshold that already includes this block.
    MeanEstimatorFix(spectrum_q15, 6, &threshold_spectrum[i].int32_);
    // Strictly greater: a band equal to its threshold, including a zero band against a zero
    // threshold, gives a 0 bit.
    if (spectrum_q15 > threshold_spectrum[i].int32_)
      out = SetBit(out, i - kBandFirst);
  }
  return out;
}

uint32_t BinarySpectrumFloat(const float* spectrum,
                             DelayEstimatorThreshold* threshold_spectrum,
                             int* threshold_initialized) {
  // Same seeding as the fixed-point path, on floats: half of the first positive value of each
  // band.
  if (!*threshold_initialized) {
    for (int i = kBandFirst; i <= kBandLast; ++i) {
      if (spectrum[i] > 0.f) {
        threshold_spectrum[i].float_ = spectrum[i] / 2;
        *threshold_initialized = 1;
      }
    }
  }
  uint32_t out = 0;
  for (int i = kBandFirst; i <= kBandLast; ++i) {
    // The threshold moves 1/64 of the way toward the current value each block: threshold 10 and
    // value 74 give 11, and the comparison below uses that updated value.
    threshold_spectrum[i].float_ +=
        (spectrum[i] - threshold_spectrum[i].float_) * (1.f / 64.f);
    if (spectrum[i] > threshold_spectrum[i].float_)
      out = SetBit(out, i - kBandFirst);
  }
  return out;
}

// Writes the int32_ member only; the float path reads the same storage through float_, since both
// members of the union share it.
void ClearThresholds(DelayEstimatorThreshold* spectrum, int size) {
  for (int i = 0; i < size; ++i)
    spectrum[i].int32_ = 0;
}

}  // namespace

DelayEstimatorFarend* Vrtc_CreateDelayEstimatorFarend(int spectrum_size,
                                                      int history_size) {
  // Spectra shorter than 44 bins and histories below 2 are rejected before any allocation.
  if (spectrum_size < kDelayEstimatorMinSpectrumSize || history_size < 2)
    return nullptr;
  auto* self = new (std::nothrow) DelayEstimatorFarend();
  if (!self)
    return nullptr;
  // All fields are assigned before the failure check, so Vrtc_FreeDelayEstimatorFarend sees each
  // pointer either allocated or null when only one allocation failed.
  self->binary_farend = CreateBinaryDelayEstimatorFarend(history_size);
  self->mean_far_spectrum =
      new (std::nothrow) DelayEstimatorThreshold[spectrum_size];
  self->spectrum_size = spectrum_size;
  self->far_spectrum_initialized = 0;
  if (!self->binary_farend || !self->mean_far_spectrum) {
    Vrtc_FreeDelayEstimatorFarend(self);
    return nullptr;
  }
  // Thresholds are cleared only once both allocations have succeeded.
  ClearThresholds(self->mean_far_spectrum, spectrum_size);
  return self;
}

// Tolerates null, and also frees a half-built handle from the create function.
void Vrtc_FreeDelayEstimatorFarend(DelayEstimatorFarend* handle) {
  if (!handle)
    return;
  FreeBinaryDelayEstimatorFarend(handle->binary_farend);
  delete[] handle->mean_far_spectrum;
  delete handle;
}

int Vrtc_InitDelayEstimatorFarend(DelayEstimatorFarend* handle) {
  if (!handle)
    return -1;
  // Resets the binary history and clears the thresholds and flag, so the next added spectrum seeds
  // the thresholds again.
  InitBinaryDelayEstimatorFarend(handle->binary_farend);
  ClearThresholds(handle->mean_far_spectrum, handle->spectrum_size);
  handle->far_spectrum_initialized = 0;
  return 0;
}

void Vrtc_SoftResetDelayEstimatorFarend(DelayEstimatorFarend* handle,
                                        int delay_shift) {
  if (!handle)
    return;
  // Only the binary history is shifted; thresholds and the seeding flag stay as they are.
  SoftResetBinaryDelayEstimatorFarend(handle->binary_farend, delay_shift);
}

int Vrtc_AddFarSpectrumFix(DelayEstimatorFarend* handle,
                           const uint16_t* far_spectrum,
                           int spectrum_size,
                           int far_q) {
  // A bad argument returns -1 before thresholds or history are touched; spectrum_size must equal
  // the size given at creation.
  if (!handle || !far_spectrum || spectrum_size != handle->spectrum_size ||
      !ValidQDomain(far_q)) {
    return -1;
  }
  const uint32_t binary = BinarySpectrumFix(
      far_spectrum, handle->mean_far_spectrum, far_q,
      &handle->far_spectrum_initialized);
  // Each successful call appends one binary word to the far-end history.
  AddBinaryFarSpectrum(handle->binary_farend, binary);
  return 0;
}

int Vrtc_AddFarSpectrumFloat(DelayEstimatorFarend* handle,
                             const float* far_spectrum,
                             int spectrum_size) {
  if (!handle || !far_spectrum || spectrum_size != handle->spectrum_size)
    return -1;
  const uint32_t binary = BinarySpectrumFloat(
      far_spectrum, handle->mean_far_spectrum,
      &handle->far_spectrum_initialized);
  AddBinaryFarSpectrum(handle->binary_farend, binary);
  return 0;
}

DelayEstimator* Vrtc_CreateDelayEstimator(DelayEstimatorFarend* farend_handle,
                                          int max_lookahead) {
  if (!farend_handle || max_lookahead < 0)
    return nullptr;
  auto* self = new (std::nothrow) DelayEstimator();
  if (!self)
    return nullptr;
  // The near-end binary estimator is built over the far-end's binary history. Its thresholds take
  // the far-end spectrum_size, so near-end spectra must have the far-end length.
  self->binary_handle =
      CreateBinaryDelayEstimator(farend_handle->binary_farend, max_lookahead);
  self->mean_near_spectrum =
      new (std::nothrow) DelayEstimatorThreshold[farend_handle->spectrum_size];
  self->spectrum_size = farend_handle->spectrum_size;
  self->near_spectrum_initialized = 0;
  if (!self->binary_handle || !self->mean_near_spectrum) {
    Vrtc_FreeDelayEstimator(self);
    return nullptr;
  }
  ClearThresholds(self->mean_near_spectrum, self->spectrum_size);
  return self;
}

void Vrtc_FreeDelayEstimator(DelayEstimator* handle) {
  if (!handle)
    return;
  FreeBinaryDelayEstimator(handle->binary_handle);
  delete[] handle->mean_near_spectrum;
  delete handle;
}

int Vrtc_InitDelayEstimator(DelayEstimator* handle) {
  if (!handle)
    return -1;
  InitBinaryDelayEstimator(handle->binary_handle);
  ClearThresholds(handle->mean_near_spectrum, handle->spectrum_size);
  handle->near_spectrum_initialized = 0;
  return 0;
}

int Vrtc_SoftResetDelayEstimator(DelayEstimator* handle, int delay_shift) {
  // A null handle reports 0, a lookahead change of zero, rather than -1.
  if (!handle)
    return 0;
  return SoftResetBinaryDelayEstimator(handle->binary_handle, delay_shift);
}

int Vrtc_DelayEstimatorProcessFix(DelayEstimator* handle,
                                  const uint16_t* near_spectrum,
                                  int spectrum_size,
                                  int near_q) {
  if (!handle || !near_spectrum || spectrum_size != handle->spectrum_size ||
      !ValidQDomain(near_q)) {
    return -1;
  }
  const uint32_t binary = BinarySpectrumFix(
      near_spectrum, handle->mean_near_spectrum, near_q,
      &handle->near_spectrum_initialized);
  // The near-end word is matched against the far-end history, and the result comes straight from
  // the binary core.
  return ProcessBinarySpectrum(handle->binary_handle, binary);
}

int Vrtc_DelayEstimatorProcessFloat(DelayEstimator* handle,
                                    const float* near_spectrum,
                                    int spectrum_size) {
  if (!handle || !near_spectrum || spectrum_size != handle->spectrum_size)
    return -1;
  const uint32_t binary = BinarySpectrumFloat(
      near_spectrum, handle->mean_near_spectrum,
      &handle->near_spectrum_initialized);
  return ProcessBinarySpectrum(handle->binary_handle, binary);
}

int Vrtc_last_delay(DelayEstimator* handle) {
  // Null gives -1, as for a bad argument elsewhere; the quality getter below gives 0 for null.
  if (!handle)
    return -1;
  return BinaryLastDelay(handle->binary_handle);
}

float Vrtc_last_delay_quality(DelayEstimator* handle) {
  if (!handle)
    return 0.f;
  return BinaryLastDelayQuality(handle->binary_handle);
}

}  // namespace vrtc
