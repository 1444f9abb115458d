/*
 * Floating-point acoustic echo canceller working on 64-sample blocks. VrtcAec_CreateAec and
 * VrtcAec_InitAec must run before VrtcAec_BufferFarendBlock queues far-end blocks in a ring buffer
 * and VrtcAec_ProcessFrames takes near-end audio in 80-sample sub-frames per band. ProcessFrames
 * cuts the sub-frames into 64-sample blocks and holds the leftovers in nearend_buffer. It realigns
 * the far-end read position from either the reported delay or the signal-based delay estimator.
 * Each block then goes through linear subtraction by a partitioned frequency-domain adaptive
 * filter, followed by coherence-driven suppression with comfort noise. Results are overlap-added
 * into output_buffer, from which one 80-sample frame is taken per sub-frame.
 */
#include "modules/audio_processing/aec/aec_core.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "common_audio/signal_processing/signal_processing_library.h"
#include "modules/audio_processing/utility/fft128.h"
#include "rtc_base/checks.h"

namespace vrtc {
namespace {

constexpr float kPi = 3.14159265358979323846f;
// Ceiling for the delay-quality threshold that SignalBasedDelayCorrection raises after its first
// accepted correction.
constexpr float kDelayQualityThresholdMax = 0.07f;
// Starting value of shift_offset: it is added to signal-based corrections and lowered by one per
// correction, down to 1.
constexpr int kInitialShiftOffset = 5;
constexpr float kHighBandComfortNoiseScale = 0.4f;
// Zeros the output buffer starts with, so the first 80-sample frame can be
// taken after the first 64-sample block.
constexpr int kOutputPrimingSamples = 48;

// Per nlp_mode: conservative, moderate, aggressive.
constexpr float kMinOverdrive[3] = {1.f, 2.f, 5.f};
// Used instead of kMinOverdrive when the extended filter is on; indexed by nlp_mode, which must be
// 0..2.
constexpr float kExtendedMinOverdrive[3] = {3.f, 6.f, 15.f};
// EchoSuppression divides these by ln(hNlFbMin) to get overDrive.
constexpr float kTargetSupp[3] = {-6.9f, -11.5f, -18.4f};

// Square-root Hann window: w[n] = sin(pi n / 128), n = 0..64.
struct SqrtHann {
  float w[kAecPartLen1];
  SqrtHann() {
    // Only the rising half is stored: w[0] = 0 and w[64] = 1. The falling half is read backwards
    // as w[64 - i].
    for (int n = 0; n < kAecPartLen1; ++n)
      w[n] = sinf(kPi * n / kAecPartLen2);
  }
};
// Built once, on first use, as a function-local static.
const SqrtHann& Window() {
  static const SqrtHann kWindow;
  return kWindow;
}

// 128-point transform unpacked to bins 0..64 (no imaginary part at 0, 64).
void TimeToFrequency(float time_data[kAecPartLen2],
                     float freq_data[2][kAecPartLen1]) {
  // The transform runs in place and overwrites the input. It leaves DC in time_data[0], the
  // Nyquist value in time_data[1] and bins 1..63 as real/imaginary pairs, which the loop unpacks.
  Fft128Forward(time_data);
  freq_data[1][0] = 0;
  freq_data[1][kAecPartLen] = 0;
  freq_data[0][0] = time_data[0];
  freq_data[0][kAecPartLen] = time_data[1];
  for (int i = 1; i < kAecPartLen; ++i) {
    freq_data[0][i] = time_data[2 * i];
    freq_data[1][i] = time_data[2 * i + 1];
  }
}

// Weights the first 64 samples with w[0..63] and the last 64 with w[64..1], a full 128-point
// square-root Hann. The work is done on a local copy, so the input is kept.
void WindowedTimeToFrequency(const float time_data[kAecPartLen2],
                             float freq_data[2][kAecPartLen1]) {
  const float* w = Window().w;
  float buf[kAecPartLen2];
  for (int i = 0; i < kAecPartLen; ++i) {
    buf[i] = time_data[i] * w[i];
    buf[kAecPartLen + i] = time_data[kAecPartLen + i] * w[kAecPartLen - i];
  }
  TimeToFrequency(buf, freq_data);
}

// Repacks the bins into the transform's interleaved layout and scales them by 2/128. With
// conjugate set it also negates the imaginary parts before the in-place inverse.
void ScaledInverseFft(const float freq_data[2][kAecPartLen1],
                      float time_data[kAecPartLen2],
                      bool conjugate) {
  const float scale = 2.0f / kAecPartLen2;
  const float sign = conjugate ? -1.f : 1.f;
  time_data[0] = freq_data[0][0] * scale;
  time_data[1] = freq_data[0][kAecPartLen] * scale;
  for (int i = 1; i < kAecPartLen; ++i) {
    time_data[2 * i] = freq_data[0][i] * scale;
    time_data[2 * i + 1] = sign * freq_data[1][i] * scale;
  }
  Fft128Inverse(time_data);
}

float Clamp16(float v) {
  return std::min(std::max(v, -32768.f), 32767.f);
}

// The refined filter's step size wins over the extended filter's; the threshold depends only on
// the extended flag and the rate. Called again whenever either flag or the rate changes.
void SetStepSizeAndThreshold(AecCore* aec) {
  if (aec->refined_adaptive_filter_enabled) {
    aec->filter_step_size = 0.05f;
  } else if (aec->extended_filter_enabled) {
    aec->filter_step_size = 0.4f;
  } else {
    aec->filter_step_size = aec->sampFreq == 8000 ? 0.6f : 0.5f;
  }
  if (aec->extended_filter_enabled) {
    aec->error_threshold = 1e-6f;
  } else {
    aec->error_threshold = aec->sampFreq == 8000 ? 2e-6f : 1.5e-6f;
  }
}

float MinOverdrive(const AecCore* aec) {
  return aec->extended_filter_enabled ? kExtendedMinOverdrive[aec->nlp_mode]
                                      : kMinOverdrive[aec->nlp_mode];
}

// The far-end block of the current near-end block with the one before it.
void ExtractExtendedFarendBlock(AecCore* aec, float block[kAecPartLen2]) {
  // Steps the read position back one block and reads two, a net advance of one: the block read
  // last time, then the next one. A missing block is zero-filled, and data are copied only when
  // the ring buffer hands back a view into its own storage.
  VrtcRingBuffer_MoveReadPtr(aec->farend_block_buffer, -1);
  for (int half = 0; half < 2; ++half) {
    float* dst = &block[half * kAecPartLen];
    void* view = nullptr;
    const size_t read =
        VrtcRingBuffer_Read(aec->farend_block_buffer, &view, dst, 1);
    if (read == 0)
      memset(dst, 0, sizeof(float) * kAecPartLen);
    else if (view != dst)
      memcpy(dst, view, sizeof(float) * kAecPartLen);
  }
}

// Acts only on an estimate that differs from the last one applied and whose quality is above the
// threshold. With 12 partitions the bound is 9. A delay of 15 with shift_offset 5 gives -15 + 5 =
// -10 blocks, and a delay of -3 gives 3 + 1 = 4. A correction larger than the available blocks
// minus mult minus one is dropped, but shift_offset is still lowered.
int SignalBasedDelayCorrection(AecCore* self) {
  int delay_correction = 0;
  const int last_delay = Vrtc_last_delay(self->delay_estimator);
  if (last_delay >= 0 && last_delay != self->previous_delay &&
      Vrtc_last_delay_quality(self->delay_estimator) >
          self->delay_quality_threshold) {
    const int delay = last_delay - self->delay_estimator->binary_handle->lookahead;
    // Within the filter's reach (but not at its start) the adaptive filter
    // handles the delay itself.
    const int upper_bound = self->num_partitions * 3 / 4;
    if (delay <= 0 || delay > upper_bound) {
      const int available_read = VrtcAec_FarendBlocksAvailable(self);
      delay_correction = -delay;
      delay_correction += delay > self->shift_offset ? self->shift_offset : 1;
      self->shift_offset = std::max(self->shift_offset - 1, 1);
      if (delay_correction > available_read - self->mult - 1) {
        delay_correction = 0;
      } else {
        self->previous_delay = last_delay;
        ++self->delay_correction_count;
      }
    }
  }
  // Once any correction has been accepted, the threshold only rises: toward the latest quality,
  // but never past 0.07.
  if (self->delay_correction_count > 0) {
    const float quality = std::min(
        Vrtc_last_delay_quality(self->delay_estimator), kDelayQualityThresholdMax);
    self->delay_quality_threshold =
        std::max(self->delay_quality_threshold, quality);
  }
  return delay_correction;
}

// Minimum statistics per bin. After 50 blocks, dMinPow drops toward a lower dPow, to dPow plus a
// tenth of the gap (100 and 1000 give about 190); otherwise it creeps up 0.02% per block. For the
// first 500 * mult blocks noisePow follows dInitMinPow, which falls at once but rises by only 0.1%
// of the gap per block; after that it follows dMinPow.
void UpdateNoiseEstimate(AecCore* aec) {
  if (aec->noiseEstCtr > 50) {
    for (int i = 0; i < kAecPartLen1; ++i) {
      if (aec->dPow[i] < aec->dMinPow[i]) {
        aec->dMinPow[i] =
            (aec->dPow[i] + 0.1f * (aec->dMinPow[i] - aec->dPow[i])) * 1.0002f;
      } else {
        aec->dMinPow[i] *= 1.0002f;
      }
    }
  }
  if (aec->noiseEstCtr < 500 * aec->mult) {
    aec->noiseEstCtr++;
    for (int i = 0; i < kAecPartLen1; ++i) {
      if (aec->dMinPow[i] > aec->dInitMinPow[i]) {
        aec->dInitMinPow[i] =
            0.999f * aec->dInitMinPow[i] + 0.001f * aec->dMinPow[i];
      } else {
        aec->dInitMinPow[i] = aec->dMinPow[i];
      }
    }
    aec->noisePow = aec->dInitMinPow;
  } else {
    aec->noisePow = aec->dMinPow;
  }
}

// Linear echo cancellation of band 0; writes the error e.
void EchoSubtraction(AecCore* aec,
                     const float x_fft[2][kAecPartLen1],
                     const float* y,
                     float e[kAecPartLen]) {
  // The write slot walks backwards through the num_partitions slots, with 0 wrapping to
  // num_partitions - 1, so the newest far-end spectrum overwrites the oldest.
  aec->xfBufBlockPos =
      (aec->xfBufBlockPos == 0 ? aec->num_partitions : aec->xfBufBlockPos) - 1;
  const int pos = aec->xfBufBlockPos * kAecPartLen1;
  memcpy(&aec->xfBuf[0][pos], x_fft[0], sizeof(float) * kAecPartLen1);
  memcpy(&aec->xfBuf[1][pos], x_fft[1], sizeof(float) * kAecPartLen1);

  // A filter far worse than no filter is reset rather than left to
  // converge back slowly.
  if (!aec->extended_filter_enabled && aec->extreme_filter_divergence) {
    memset(aec->wfBuf, 0, sizeof(aec->wfBuf));
    aec->extreme_filter_divergence = 0;
  }

  float s_fft[2][kAecPartLen1] = {};
  aec->kernels->filter_far(aec->num_partitions, aec->xfBufBlockPos, aec->xfBuf,
                           aec->wfBuf, s_fft);
  float s_extended[kAecPartLen2];
  // Of the 128 output samples, only the second half is the echo estimate for the current block;
  // the first half is discarded.
  ScaledInverseFft(s_fft, s_extended, false);
  for (int i = 0; i < kAecPartLen; ++i)
    e[i] = y[i] - s_extended[kAecPartLen + i];

  // Zeroing the first half makes the transform see only this block's error.
  float e_extended[kAecPartLen2];
  memset(e_extended, 0, sizeof(float) * kAecPartLen);
  memcpy(e_extended + kAecPartLen, e, sizeof(float) * kAecPartLen);
  float e_fft[2][kAecPartLen1];
  TimeToFrequency(e_extended, e_fft);

  aec->kernels->scale_error_signal(aec->filter_step_size, aec->error_threshold,
                                   aec->xPow, e_fft);
  aec->kernels->filter_adaptation(aec->num_partitions, aec->xfBufBlockPos,
                                  aec->xfBuf, e_fft, aec->wfBuf);
}

void ComfortNoise(AecCore* aec,
                  const float h_nl[kAecPartLen1],
                  float efw[2][kAecPartLen1],
                  float high_band_noise[2][kAecPartLen1]) {
  // Builds unit-magnitude noise with random phase in bins 1..64. DC and the Nyquist imaginary part
  // stay zero, as in a real signal's spectrum.
  int16_t rand_w16[kAecPartLen];
  VrtcSpl_RandUArray(rand_w16, kAecPartLen, &aec->seed);
  float noise[2][kAecPartLen1];
  noise[0][0] = 0;
  noise[1][0] = 0;
  for (int k = 1; k < kAecPartLen1; ++k) {
    const float phase = 2 * kPi * rand_w16[k - 1] / 32768.f;
    noise[0][k] = cosf(phase);
    noise[1][k] = -sinf(phase);
  }
  noise[1][kAecPartLen] = 0;

  float lambda[kAecPartLen1];
  // The noise fills what suppression removed: its amplitude is sqrt(noisePow) * sqrt(1 - h_nl²).
  // So h_nl = 0.6 adds 0.8 of the noise amplitude, and h_nl = 1 adds none.
  for (int k = 0; k < kAecPartLen1; ++k)
    lambda[k] = sqrtf(std::max(1.f - h_nl[k] * h_nl[k], 0.f));
  for (int k = 1; k < kAecPartLen1; ++k) {
    const float amplitude = sqrtf(aec->noisePow[k]) * lambda[k];
    efw[0][k] += amplitude * noise[0][k];
    efw[1][k] += amplitude * noise[1][k];
  }

  memset(high_band_noise, 0, sizeof(float) * 2 * kAecPartLen1);
  // The upper bands get one flat level: noise amplitude and lambda averaged over bins 32..64 (33
  // bins), applied to the same random phases.
  if (aec->num_bands > 1) {
    float noise_avg = 0;
    float lambda_avg = 0;
    const int first = kAecPartLen / 2;
    for (int k = first; k < kAecPartLen1; ++k) {
      noise_avg += sqrtf(aec->noisePow[k]);
      lambda_avg += lambda[k];
    }
    noise_avg /= kAecPartLen1 - first;
    lambda_avg /= kAecPartLen1 - first;
    for (int k = 1; k < kAecPartLen1; ++k) {
      high_band_noise[0][k] = noise_avg * lambda_avg * noise[0][k];
      high_band_noise[1][k] = noise_avg * lambda_avg * noise[1][k];
    }
    high_band_noise[1][kAecPartLen] = 0;
  }
}

void EchoSuppression(AecCore* aec,
                     const float farend_extended_block[kAecPartLen2],
                     const float e[kAecPartLen],
                     const float nearend_extended_block[kAecPartLen2],
                     float output[kAecMaxBands][kAecPartLen]) {
  const float* w = Window().w;
  const int mult = aec->mult;
  // The preferred band spans about the same frequencies at both block rates. At mult 1 it is bins
  // 4..27 at 62.5 Hz per bin; at mult 2 it is bins 2..13 at 125 Hz per bin; both start at 250 Hz.
  const int pref_band_size = 24 / mult;
  const int min_pref_band = 4 / mult;

  // eBuf holds the previous error block in its first half and this one in its second; the halves
  // are shifted at the end of this function.
  memcpy(aec->eBuf + kAecPartLen, e, sizeof(float) * kAecPartLen);

  float dfw[2][kAecPartLen1];
  float efw[2][kAecPartLen1];
  float xfw[2][kAecPartLen1];
  WindowedTimeToFrequency(nearend_extended_block, dfw);
  WindowedTimeToFrequency(aec->eBuf, efw);
  WindowedTimeToFrequency(farend_extended_block, xfw);
  // xfwBuf[0] is the newest windowed far-end spectrum; older ones are shifted down at the end,
  // keeping up to 32 blocks.
  memcpy(aec->xfwBuf[0], xfw, sizeof(xfw));

  aec->delayEstCtr++;
  // Every 10 * mult blocks, delayIdx is re-derived from the filter weights; it chooses which
  // stored far-end spectrum the coherence uses.
  if (aec->delayEstCtr == 10 * mult) {
    aec->delayEstCtr = 0;
    aec->delayIdx = aec->kernels->partition_delay(aec->num_partitions, aec->wfBuf);
  }
  // The far end aligned with the filter's main tap.
  const float(*xfw_aligned)[kAecPartLen1] = aec->xfwBuf[aec->delayIdx];

  aec->kernels->update_coherence_spectra(
      mult, aec->extended_filter_enabled != 0, efw, dfw, xfw_aligned,
      &aec->coherence_state, &aec->divergeState,
      &aec->extreme_filter_divergence);
  float cohde[kAecPartLen1];
  float cohxd[kAecPartLen1];
  aec->kernels->compute_coherence(aec->coherence_state, cohde, cohxd);

  // A diverged filter adds echo; let the suppressor see the microphone.
  if (aec->divergeState)
    memcpy(efw, dfw, sizeof(efw));

  float h_nl_de_avg = 0;
  float h_nl_xd_avg = 0;
  for (int i = min_pref_band; i < min_pref_band + pref_band_size; ++i) {
    h_nl_de_avg += cohde[i];
    h_nl_xd_avg += 1 - cohxd[i];
  }
  h_nl_de_avg /= pref_band_size;
  h_nl_xd_avg /= pref_band_size;

  // Records dips of far-end incoherence below 0.75. The value drifts back toward 1 by 0.0006 /
  // mult per block further down.
  if (h_nl_xd_avg < 0.75f && h_nl_xd_avg < aec->hNlXdAvgMin)
    aec->hNlXdAvgMin = h_nl_xd_avg;

  // Hysteresis: the near-end-only state is entered when both averages exceed 0.98 and 0.9, left
  // when one falls below 0.95 or 0.8, and kept in between.
  if (h_nl_de_avg > 0.98f && h_nl_xd_avg > 0.9f)
    aec->stNearState = 1;
  else if (h_nl_de_avg < 0.95f || h_nl_xd_avg < 0.8f)
    aec->stNearState = 0;

  float h_nl[kAecPartLen1];
  float h_nl_fb;
  float h_nl_fb_low;
  // Exactly 1 means no incoherence dip is on record, since the value is clamped at 1; the block is
  // then treated as echo-free.
  if (aec->hNlXdAvgMin == 1) {
    aec->echoState = 0;
    aec->overDrive = MinOverdrive(aec);
    if (aec->stNearState == 1) {
      memcpy(h_nl, cohde, sizeof(h_nl));
      h_nl_fb = h_nl_de_avg;
      h_nl_fb_low = h_nl_de_avg;
    } else {
      for (int i = 0; i < kAecPartLen1; ++i)
        h_nl[i] = std::max(1 - cohxd[i], 0.f);
      h_nl_fb = h_nl_xd_avg;
      h_nl_fb_low = h_nl_xd_avg;
    }
  } else if (aec->stNearState == 1) {
    aec->echoState = 0;
    memcpy(h_nl, cohde, sizeof(h_nl));
    h_nl_fb = h_nl_de_avg;
    h_nl_fb_low = h_nl_de_avg;
  } else {
    // Echo case: each bin's gain is the smaller of the two measures. The feedback gains are the
    // 75th and 50th percentiles of the preferred band: sorted indices 17 and 11 for 24 bins, or 8
    // and 5 for 12 bins.
    aec->echoState = 1;
    for (int i = 0; i < kAecPartLen1; ++i)
      h_nl[i] = std::max(std::min(cohde[i], 1 - cohxd[i]), 0.f);
    float sorted[kAecPartLen1];
    memcpy(sorted, &h_nl[min_pref_band], sizeof(float) * pref_band_size);
    std::sort(sorted, sorted + pref_band_size);
    h_nl_fb = sorted[static_cast<int>(floorf(0.75f * (pref_band_size - 1)))];
    h_nl_fb_low = sorted[static_cast<int>(floorf(0.5f * (pref_band_size - 1)))];
  }

  // Track the lowest feedback gain: it sets how hard the suppressor drives.
  if (h_nl_fb_low < 0.6f && h_nl_fb_low < aec->hNlFbLocalMin) {
    // A new low feedback gain is stored and starts a count that reaches 2 on the next block, where
    // overDrive is recomputed. Another new minimum before then restarts the count.
    aec->hNlFbLocalMin = h_nl_fb_low;
    aec->hNlFbMin = h_nl_fb_low;
    aec->hNlNewMin = 1;
    aec->hNlMinCtr = 0;
  }
  // The local minimum relaxes upward by 0.0008 / mult per block; at mult 1, going from 0.2 back to
  // 1 takes 1000 blocks.
  aec->hNlFbLocalMin = std::min(aec->hNlFbLocalMin + 0.0008f / mult, 1.f);
  aec->hNlXdAvgMin = std::min(aec->hNlXdAvgMin + 0.0006f / mult, 1.f);
  if (aec->hNlNewMin == 1)
    aec->hNlMinCtr++;
  if (aec->hNlMinCtr == 2) {
    aec->hNlNewMin = 0;
    aec->hNlMinCtr = 0;
    // Worked example with nlp_mode 1 and hNlFbMin 0.1: -11.5 / ln(0.1) ≈ -11.5 / -2.303 ≈ 5.0.
    // That is above the minimum of 2, so overDrive becomes 5.0.
    aec->overDrive =
        std::max(kTargetSupp[aec->nlp_mode] /
                     (logf(aec->hNlFbMin + 1e-10f) + 1e-10f),
                 MinOverdrive(aec));
  }
  // The applied scaling falls slowly toward overDrive (1% per block) and rises quickly (10% per
  // block).
  if (aec->overDrive < aec->overdrive_scaling) {
    aec->overdrive_scaling =
        0.99f * aec->overdrive_scaling + 0.01f * aec->overDrive;
  } else {
    aec->overdrive_scaling =
        0.9f * aec->overdrive_scaling + 0.1f * aec->overDrive;
  }

  aec->kernels->overdrive(aec->overdrive_scaling, h_nl_fb, h_nl);
  aec->kernels->suppress(h_nl, efw);

  float high_band_noise[2][kAecPartLen1];
  ComfortNoise(aec, h_nl, efw, high_band_noise);

  float fft[kAecPartLen2];
  // Overlap-add: w[i]² + w[64 - i]² = sin² + cos² = 1, so analysis and synthesis windows sum to
  // unity across the 64-sample overlap. The second half waits in outBuf for the next block.
  ScaledInverseFft(efw, fft, true);
  for (int i = 0; i < kAecPartLen; ++i) {
    output[0][i] = Clamp16(fft[i] * w[i] + aec->outBuf[i] * w[kAecPartLen - i]);
  }
  memcpy(aec->outBuf, &fft[kAecPartLen], sizeof(float) * kAecPartLen);

  // The upper bands have no spectra of their own. They get the mean of h_nl over bins 32..63 as a
  // broadband gain, and only band 1 gets comfort noise.
  if (aec->num_bands > 1) {
    float gain = 0;
    for (int i = kAecPartLen / 2; i < kAecPartLen; ++i)
      gain += h_nl[i];
    gain /= kAecPartLen / 2;
    ScaledInverseFft(high_band_noise, fft, false);
    // The upper bands have no filter; they lag one block to stay aligned
    // with the lowest band's overlap-add output.
    for (size_t band = 1; band < aec->num_bands; ++band) {
      const float* previous = aec->previous_nearend_block[band];
      for (int i = 0; i < kAecPartLen; ++i) {
        float v = previous[i] * gain;
        if (band == 1)
          v += kHighBandComfortNoiseScale * fft[i];
        output[band][i] = Clamp16(v);
      }
    }
  }

  // Shifts the error and far-end spectrum histories by one block; the oldest of the 32 stored
  // spectra is dropped.
  memcpy(aec->eBuf, aec->eBuf + kAecPartLen, sizeof(float) * kAecPartLen);
  memmove(aec->xfwBuf[1], aec->xfwBuf[0],
          sizeof(aec->xfwBuf[0]) * (kAecExtendedPartitions - 1));
}

void ProcessNearendBlock(AecCore* aec,
                         const float farend_extended_block[kAecPartLen2],
                         float nearend_block[kAecMaxBands][kAecPartLen],
                         float output_block[kAecMaxBands][kAecPartLen]) {
  // TimeToFrequency transforms in place, so each extended block is copied into fft first; the
  // originals stay intact for EchoSuppression.
  float fft[kAecPartLen2];
  float x_fft[2][kAecPartLen1];
  memcpy(fft, farend_extended_block, sizeof(fft));
  TimeToFrequency(fft, x_fft);

  float nearend_extended[kAecPartLen2];
  memcpy(nearend_extended, aec->previous_nearend_block[0],
         sizeof(float) * kAecPartLen);
  memcpy(nearend_extended + kAecPartLen, nearend_block[0],
         sizeof(float) * kAecPartLen);
  float d_fft[2][kAecPartLen1];
  memcpy(fft, nearend_extended, sizeof(fft));
  TimeToFrequency(fft, d_fft);

  float abs_far[kAecPartLen1];
  float abs_near[kAecPartLen1];
  // The refined filter sums far power over every stored partition. This runs before
  // EchoSubtraction stores the current spectrum, so the sum covers the previous num_partitions
  // blocks.
  if (aec->refined_adaptive_filter_enabled) {
    for (int i = 0; i < kAecPartLen1; ++i) {
      float sum = 0;
      for (int p = 0; p < aec->num_partitions; ++p) {
        const int pos = p * kAecPartLen1 + i;
        sum += aec->xfBuf[0][pos] * aec->xfBuf[0][pos] +
               aec->xfBuf[1][pos] * aec->xfBuf[1][pos];
      }
      aec->xPow[i] = sum;
    }
  }
  for (int i = 0; i < kAecPartLen1; ++i) {
    const float far_power =
        x_fft[0][i] * x_fft[0][i] + x_fft[1][i] * x_fft[1][i];
    if (!aec->refined_adaptive_filter_enabled) {
      // Otherwise xPow is a smoothed estimate scaled by num_partitions: a steady power P settles
      // at 12 P with 12 partitions.
      aec->xPow[i] =
          0.9f * aec->xPow[i] + 0.1f * aec->num_partitions * far_power;
    }
    const float near_power =
        d_fft[0][i] * d_fft[0][i] + d_fft[1][i] * d_fft[1][i];
    aec->dPow[i] = 0.9f * aec->dPow[i] + 0.1f * near_power;
    abs_far[i] = sqrtf(far_power);
    abs_near[i] = sqrtf(near_power);
  }

  UpdateNoiseEstimate(aec);

  // The delay estimator is fed only while delay logging is on, and InitAec turns it off.
  if (aec->delay_logging_enabled) {
    if (Vrtc_AddFarSpectrumFloat(aec->delay_estimator_farend, abs_far,
                                 kAecPartLen1) == 0) {
      Vrtc_DelayEstimatorProcessFloat(aec->delay_estimator, abs_near,
                                      kAecPartLen1);
    }
  }

  float e[kAecPartLen];
  EchoSubtraction(aec, x_fft, nearend_block[0], e);

  EchoSuppression(aec, farend_extended_block, e, nearend_extended, output_block);

  // Saved after processing, because the next block's extended near end and the one-block-lagged
  // upper-band output both read it.
  for (size_t band = 0; band < aec->num_bands; ++band) {
    memcpy(aec->previous_nearend_block[band], nearend_block[band],
           sizeof(float) * kAecPartLen);
  }
}

// Fills each band's 64-sample block with from_buffer held samples, followed by from_frame samples
// of the frame starting at start. Callers make the two counts add up to 64.
void FormNearendBlock(size_t start,
                      size_t num_bands,
                      const float* const* nearend_frame,
                      int from_frame,
                      const float nearend_buffer[kAecMaxBands][kAecNearendHoldSize],
                      int from_buffer,
                      float block[kAecMaxBands][kAecPartLen]) {
  for (size_t band = 0; band < num_bands; ++band) {
    if (from_buffer > 0)
      memcpy(block[band], nearend_buffer[band], sizeof(float) * from_buffer);
    memcpy(&block[band][from_buffer], &nearend_frame[band][start],
           sizeof(float) * from_frame);
  }
}

void BufferOutputBlock(AecCore* aec,
                       const float block[kAecMaxBands][kAecPartLen]) {
  // The capacity is 128 samples, which the sub-frame cycle in ProcessFrames reaches but never
  // exceeds.
  RTC_DCHECK_LE(aec->output_buffer_size + kAecPartLen, kAecOutputBufferSize);
  for (size_t band = 0; band < aec->num_bands; ++band) {
    memcpy(&aec->output_buffer[band][aec->output_buffer_size], block[band],
           sizeof(float) * kAecPartLen);
  }
  aec->output_buffer_size += kAecPartLen;
}

// Copies the oldest 80 samples of each band into out at offset and slides the rest to the front.
void FormOutputFrame(AecCore* aec, size_t offset, float* const* out) {
  for (size_t band = 0; band < aec->num_bands; ++band) {
    memcpy(&out[band][offset], aec->output_buffer[band],
           sizeof(float) * kAecFrameLen);
    memmove(aec->output_buffer[band], &aec->output_buffer[band][kAecFrameLen],
            sizeof(float) * (aec->output_buffer_size - kAecFrameLen));
  }
  aec->output_buffer_size -= kAecFrameLen;
}

}  // namespace

// If the core or either delay estimator cannot be allocated, any partial state is freed and null
// is returned. A failed ring buffer aborts through RTC_CHECK instead.
AecCore* VrtcAec_CreateAec() {
  auto* aec = new (std::nothrow) AecCore();
  if (!aec)
    return nullptr;
  aec->farend_block_buffer = VrtcRingBuffer_Create(
      kAecFarendBlockBufferBlocks, sizeof(float) * kAecPartLen);
  RTC_CHECK(aec->farend_block_buffer) << "buffer_";
  aec->delay_estimator_farend =
      Vrtc_CreateDelayEstimatorFarend(kAecPartLen1, kAecDelayHistoryBlocks);
  if (!aec->delay_estimator_farend) {
    VrtcAec_FreeAec(aec);
    return nullptr;
  }
  aec->delay_estimator = Vrtc_CreateDelayEstimator(aec->delay_estimator_farend,
                                                   kAecDelayHistoryBlocks);
  if (!aec->delay_estimator) {
    VrtcAec_FreeAec(aec);
    return nullptr;
  }
  // Delay-agnostic by default: the signal-based correction keeps the far
  // end aligned whatever the device reports.
  aec->delay_agnostic_enabled = 1;
  // With lookahead 0, SignalBasedDelayCorrection uses the estimated delay unchanged.
  aec->delay_estimator->binary_handle->lookahead = 0;
  aec->extended_filter_enabled = 0;
  aec->refined_adaptive_filter_enabled = 0;
  aec->num_partitions = kAecNormalPartitions;
  aec->sampFreq = 16000;
  aec->kernels = &GetAecKernels();
  return aec;
}

// Null is accepted; the members are released before the core itself.
void VrtcAec_FreeAec(AecCore* aec) {
  if (!aec)
    return;
  VrtcRingBuffer_Free(aec->farend_block_buffer);
  Vrtc_FreeDelayEstimator(aec->delay_estimator);
  Vrtc_FreeDelayEstimatorFarend(aec->delay_estimator_farend);
  delete aec;
}

// 8000 and 16000 Hz give one band, 32000 gives two, and 48000 gives three. mult is 1 at 8000 Hz
// and 2 otherwise. Returns -1 if either delay estimator fails to initialise, leaving the later
// fields unset.
int VrtcAec_InitAec(AecCore* aec, int sampFreq) {
  aec->sampFreq = sampFreq;
  SetStepSizeAndThreshold(aec);
  aec->num_bands = sampFreq == 8000 ? 1 : static_cast<size_t>(sampFreq / 16000);

  memset(aec->output_buffer, 0, sizeof(aec->output_buffer));
  // The 48 primed zeros are the first output samples.
  aec->output_buffer_size = kOutputPrimingSamples;
  memset(aec->nearend_buffer, 0, sizeof(aec->nearend_buffer));
  aec->nearend_buffer_size = 0;

  VrtcRingBuffer_Init(aec->farend_block_buffer);
  aec->system_delay = 0;

  if (Vrtc_InitDelayEstimatorFarend(aec->delay_estimator_farend) != 0 ||
      Vrtc_InitDelayEstimator(aec->delay_estimator) != 0) {
    return -1;
  }
  aec->delay_logging_enabled = 0;
  aec->previous_delay = -2;
  aec->delay_correction_count = 0;
  aec->shift_offset = kInitialShiftOffset;
  aec->delay_quality_threshold = 0.01f;
  aec->num_partitions = kAecNormalPartitions;
  // Only the filter's reach is checked: beyond it the far end is realigned.
  aec->delay_estimator->binary_handle->allowed_offset = 6;
  aec->delay_estimator->binary_handle->robust_validation_enabled = 1;
  aec->frame_count = 0;
  aec->nlp_mode = 1;
  aec->mult = aec->num_bands > 1 ? 2 : sampFreq / 8000;

  memset(aec->previous_nearend_block, 0, sizeof(aec->previous_nearend_block));
  memset(aec->eBuf, 0, sizeof(aec->eBuf));
  memset(aec->xPow, 0, sizeof(aec->xPow));
  memset(aec->dPow, 0, sizeof(aec->dPow));
  memset(aec->dInitMinPow, 0, sizeof(aec->dInitMinPow));
  aec->noisePow = aec->dInitMinPow;
  aec->noiseEstCtr = 0;
  // dMinPow starts high so that the first measured powers pull it down.
  for (int i = 0; i < kAecPartLen1; ++i)
    aec->dMinPow[i] = 1.0e6f;

  aec->xfBufBlockPos = 0;
  memset(aec->xfBuf, 0, sizeof(aec->xfBuf));
  memset(aec->wfBuf, 0, sizeof(aec->wfBuf));
  memset(aec->xfwBuf, 0, sizeof(aec->xfwBuf));
  memset(&aec->coherence_state, 0, sizeof(aec->coherence_state));
  for (int i = 0; i < kAecPartLen1; ++i) {
    aec->coherence_state.sd[i] = 1;
    aec->coherence_state.sx[i] = 1;
  }
  memset(aec->outBuf, 0, sizeof(aec->outBuf));

  aec->hNlFbMin = 1;
  aec->hNlFbLocalMin = 1;
  aec->hNlXdAvgMin = 1;
  aec->hNlNewMin = 0;
  aec->hNlMinCtr = 0;
  aec->overDrive = 2;
  aec->overdrive_scaling = 2;
  aec->delayIdx = 0;
  aec->stNearState = 0;
  aec->echoState = 0;
  aec->divergeState = 0;
  // A fixed seed makes the comfort noise repeat identically after every init.
  aec->seed = 777;
  aec->delayEstCtr = 0;
  aec->extreme_filter_divergence = 0;
  aec->metricsMode = 0;
  return 0;
}

void VrtcAec_BufferFarendBlock(AecCore* aec, const float* farend) {
  // Drop the oldest block rather than the newest when full.
  if (VrtcRingBuffer_AvailableWrite(aec->farend_block_buffer) < 1)
    VrtcRingBuffer_MoveReadPtr(aec->farend_block_buffer, 1);
  VrtcRingBuffer_Write(aec->farend_block_buffer, farend, 1);
}

// Counts only what the ring buffer actually moved: moving back 3 blocks adds 192 samples to
// system_delay.
int VrtcAec_AdjustFarendBufferSizeAndSystemDelay(AecCore* aec, int stuff) {
  const int moved =
      VrtcRingBuffer_MoveReadPtr(aec->farend_block_buffer, stuff);
  aec->system_delay -= moved * kAecPartLen;
  return moved;
}

int VrtcAec_FarendBlocksAvailable(const AecCore* aec) {
  return static_cast<int>(
      VrtcRingBuffer_AvailableRead(aec->farend_block_buffer));
}

// Processes num_samples per band in 80-sample sub-frames; j is the sub-frame's offset into both
// nearend and out.
void VrtcAec_ProcessFrames(AecCore* aec,
                           const float* const* nearend,
                           size_t num_bands,
                           size_t num_samples,
                           int knownDelay,
                           float* const* out) {
  aec->frame_count++;
  float farend_extended[kAecPartLen2];
  float nearend_block[kAecMaxBands][kAecPartLen];
  float output_block[kAecMaxBands][kAecPartLen] = {};
  for (size_t j = 0; j < num_samples; j += kAecFrameLen) {
    // At most mult + 1 blocks are consumed per 10 ms: never read past the
    // far end's end.
    if (aec->system_delay < kAecFrameLen)
      VrtcAec_AdjustFarendBufferSizeAndSystemDelay(aec, -(aec->mult + 1));

    if (!aec->delay_agnostic_enabled) {
      // Worked example with the reported delay: a stored 0 and a new 200 give (0 - 200 - 32) / 64
      // = -3 after truncation. The read position moves back three blocks, leaving aec->knownDelay
      // at 192.
      const int move_elements = (aec->knownDelay - knownDelay - 32) / kAecPartLen;
      const int moved =
          VrtcRingBuffer_MoveReadPtr(aec->farend_block_buffer, move_elements);
      aec->knownDelay -= moved * kAecPartLen;
    } else {
      const int move_elements = SignalBasedDelayCorrection(aec);
      const int moved =
          VrtcRingBuffer_MoveReadPtr(aec->farend_block_buffer, move_elements);
      // The estimators' histories shift by the same number of blocks, so later estimates match the
      // moved read position.
      Vrtc_SoftResetDelayEstimator(aec->delay_estimator, moved);
      Vrtc_SoftResetDelayEstimatorFarend(aec->delay_estimator_farend, moved);
      // Compares the blocks available with the blocks this sub-frame will use: two when 48 samples
      // are held, otherwise one. A shortage moves the read position back by that many blocks.
      const int far_near_diff =
          VrtcAec_FarendBlocksAvailable(aec) -
          (aec->nearend_buffer_size + kAecFrameLen) / kAecPartLen;
      if (far_near_diff < 0)
        VrtcAec_AdjustFarendBufferSizeAndSystemDelay(aec, far_near_diff);
    }

    ExtractExtendedFarendBlock(aec, farend_extended);
    // The first block is the held samples plus 64 - held new ones from the start of the sub-frame.
    FormNearendBlock(j, num_bands, nearend,
                     kAecPartLen - aec->nearend_buffer_size, aec->nearend_buffer,
                     aec->nearend_buffer_size, nearend_block);
    ProcessNearendBlock(aec, farend_extended, nearend_block, output_block);
    BufferOutputBlock(aec, output_block);

    // Held counts cycle 0, 16, 32, 48, so four sub-frames (320 samples) yield five blocks. After
    // each frame is taken, the output buffer cycles 32, 16, 0, 48, peaking at 128 before the
    // double-block take.
    if (aec->nearend_buffer_size == kAecNearendHoldSize) {
      // The held samples and this sub-frame make two whole blocks.
      ExtractExtendedFarendBlock(aec, farend_extended);
      FormNearendBlock(j + kAecFrameLen - kAecPartLen, num_bands, nearend,
                       kAecPartLen, aec->nearend_buffer, 0, nearend_block);
      ProcessNearendBlock(aec, farend_extended, nearend_block, output_block);
      BufferOutputBlock(aec, output_block);
      aec->nearend_buffer_size = 0;
    } else {
      // to_hold = 80 - (64 - held): 16 at held 0, 32 at 16, and 48 at 32.
      const int to_hold =
          kAecFrameLen - (kAecPartLen - aec->nearend_buffer_size);
      for (size_t band = 0; band < num_bands; ++band) {
        memcpy(aec->nearend_buffer[band],
               &nearend[band][j + kAecFrameLen - to_hold],
               sizeof(float) * to_hold);
      }
      aec->nearend_buffer_size += kAecFrameLen - kAecPartLen;
    }

    // Each sub-frame uses up 80 samples of the far-end lead recorded in system_delay.
    aec->system_delay -= kAecFrameLen;
    FormOutputFrame(aec, j, out);
  }
}

// Switching also recomputes the step size and threshold and sets 32 or 12 partitions.
void VrtcAec_enable_extended_filter(AecCore* self, int enable) {
  self->extended_filter_enabled = enable;
  SetStepSizeAndThreshold(self);
  self->num_partitions = enable ? kAecExtendedPartitions : kAecNormalPartitions;
  // The extended filter reaches further, so the estimator may drift further
  // before the far end is realigned.
  self->delay_estimator->binary_handle->allowed_offset = enable ? 16 : 6;
}

int VrtcAec_extended_filter_enabled(const AecCore* self) {
  return self->extended_filter_enabled;
}

// Here the flag changes only the step size, to 0.05 when on; ProcessNearendBlock also uses it to
// choose how xPow is computed.
void VrtcAec_enable_refined_adaptive_filter(AecCore* self, bool enable) {
  self->refined_adaptive_filter_enabled = enable;
  SetStepSizeAndThreshold(self);
}

int VrtcAec_system_delay(const AecCore* self) {
  return self->system_delay;
}

void VrtcAec_SetSystemDelay(AecCore* self, int delay) {
  self->system_delay = delay;
}

}  // namespace vrtc
