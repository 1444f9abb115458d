/*
 * Estimates the clock skew between capture and playout from raw values the device reports, and
 * stretches or shrinks far-end frames by linear interpolation to match. VrtcAec_GetSkew stores one
 * raw value per call until kAecEstimateLengthFrames are held, computes the estimate once on the
 * next call, and returns that cached value from then on. VrtcAec_ResampleLinear keeps a sample
 * history and a fractional read position in the AecResampler between calls, so consecutive frames
 * join without gaps. VrtcAec_InitResampler must run first, because it sets the device rate that
 * the outlier limits depend on.
 */
#include "modules/audio_processing/aec/aec_resampler.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "rtc_base/checks.h"

namespace vrtc {
namespace {

// Two passes throw out implausible values, then a line fit gives the per-value skew. Returns -1
// with *skew_est left at 0 when no value passes a filter.
int EstimateSkew(const int* raw_skew,
                 int size,
                 int device_sample_rate_hz,
                 float* skew_est) {
  // Absolute plausibility bounds scale with the device rate, e.g. at 48000 Hz the outer bound is
  // 1920 and the inner bound is 120.
  const int abs_limit_outer = static_cast<int>(0.04f * device_sample_rate_hz);
  const int abs_limit_inner = static_cast<int>(0.0025f * device_sample_rate_hz);
  *skew_est = 0;

  // Mean and mean absolute deviation of the plausible values.
  int n = 0;
  float mean = 0;
  for (int i = 0; i < size; ++i) {
    if (raw_skew[i] < abs_limit_outer && raw_skew[i] > -abs_limit_outer) {
      n++;
      mean += raw_skew[i];
    }
  }
  if (n == 0)
    return -1;
  mean /= n;
  float deviation = 0;
  for (int i = 0; i < size; ++i) {
    if (raw_skew[i] < abs_limit_outer && raw_skew[i] > -abs_limit_outer)
      deviation += fabsf(raw_skew[i] - mean);
  }
  deviation /= n;

  // A band of five mean absolute deviations around the mean, widened by 1 so it still admits
  // values when the deviation is zero. Example: mean 10 and deviation 2 give the open interval
  // (-1, 21).
  const int upper_limit = static_cast<int>(mean + 5 * deviation + 1);
  const int lower_limit = static_cast<int>(mean - 5 * deviation - 1);

  // Least-squares slope of the cumulative skew against the value count.
  n = 0;
  float cum_sum = 0;
  float x = 0, x2 = 0, y = 0, xy = 0;
  for (int i = 0; i < size; ++i) {
    // A value is kept if it is small in absolute terms or if it lies inside the statistical band,
    // so small values survive even when the band is narrow.
    if ((raw_skew[i] < abs_limit_inner && raw_skew[i] > -abs_limit_inner) ||
        (raw_skew[i] < upper_limit && raw_skew[i] > lower_limit)) {
      n++;
      cum_sum += raw_skew[i];
      x += n;
      x2 += static_cast<float>(n) * n;
      y += cum_sum;
      xy += n * cum_sum;
    }
  }
  if (n == 0)
    return -1;
  const float x_average = x / n;
  // The slope of the cumulative sum over the count of kept values is their least-squares average.
  // The denominator is zero when only one value is kept, and the estimate then stays 0.
  const float denom = x2 - x_average * x;
  *skew_est = denom != 0 ? (xy - x_average * y) / denom : 0;
  return 0;
}

}  // namespace

AecResampler* VrtcAec_CreateResampler() {
  return new (std::nothrow) AecResampler();
}

int VrtcAec_InitResampler(AecResampler* obj, int samp_freq) {
  memset(obj->buffer, 0, sizeof(obj->buffer));
  obj->position = 0;
  obj->deviceSampleRateHz = samp_freq;
  memset(obj->skewData, 0, sizeof(obj->skewData));
  obj->skewDataIndex = 0;
  obj->skewEstimate = 0;
  return 0;
}

void VrtcAec_FreeResampler(AecResampler* obj) {
  delete obj;
}

// Returns 0 without writing *skewEst for the first 400 calls. On call 401 the raw value is
// discarded and the estimate is computed and cached, and -1 can be returned only on that call.
// Later calls copy the cache.
int VrtcAec_GetSkew(AecResampler* obj, int rawSkew, float* skewEst) {
  int err = 0;
  if (obj->skewDataIndex < kAecEstimateLengthFrames) {
    obj->skewData[obj->skewDataIndex] = rawSkew;
    obj->skewDataIndex++;
  } else if (obj->skewDataIndex == kAecEstimateLengthFrames) {
    err = EstimateSkew(obj->skewData, kAecEstimateLengthFrames,
                       obj->deviceSampleRateHz, skewEst);
    obj->skewEstimate = *skewEst;
    obj->skewDataIndex++;
  } else {
    *skewEst = obj->skewEstimate;
  }
  return err;
}

// The first 80 buffer slots hold history. The frame is written from slot 81, and y[0] is then the
// previous frame's last sample.
void VrtcAec_ResampleLinear(AecResampler* obj,
                            const float* inspeech,
                            size_t size,
                            float skew,
                            float* outspeech,
                            size_t* size_out) {
  // Keeps the write inside the buffer: 81 + 160 = 241 of 320.
  RTC_DCHECK_LE(size, 2 * kAecFrameLenForResampler);
  // Append the frame after the previous one, one sample late so the
  // interpolation always has a sample on each side.
  memcpy(&obj->buffer[kAecFrameLenForResampler + kAecResamplingDelay],
         inspeech, size * sizeof(float));
  const float be = 1 + skew;
  const float* y = &obj->buffer[kAecFrameLenForResampler];
  size_t mm = 0;
  float tnew = be * mm + obj->position;
  int tn = static_cast<int>(tnew);
  // About size / (1 + skew) outputs are produced. Example: size 160, skew 0.01, position 0 gives
  // mm 0..158, so 159 samples.
  while (tn < static_cast<int>(size)) {
    outspeech[mm] = y[tn] + (tnew - tn) * (y[tn + 1] - y[tn]);
    mm++;
    tnew = be * mm + obj->position;
    tn = static_cast<int>(tnew);
  }
  *size_out = mm;
  // Carries the overshoot into the next frame. Continuing the example: 159 * 1.01 - 160 = 0.59.
  obj->position += (*size_out) * be - size;
  // Shifting by size places the newest sample at slot 80, ready to be y[0] next time.
  memmove(obj->buffer, &obj->buffer[size],
          (kAecResamplerBufferSize - size) * sizeof(float));
}

}  // namespace vrtc
