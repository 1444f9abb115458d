/*
 * Provides the eight per-block kernels of the echo canceller in plain scalar form, the two per-bin
 * curves that Overdrive reads, and the process-wide table the cores call. Far-end spectra and
 * filter weights sit in AecPartitionBuffer arrays of 65-bin partitions. filter_far sums their
 * products, while scale_error_signal and filter_adaptation turn an error spectrum into a
 * constrained weight update, and partition_delay reports the partition with the most energy.
 * update_coherence_spectra smooths power and cross spectra into a CoherenceState,
 * compute_coherence turns that into per-bin coherence, and overdrive then suppress apply a gain to
 * the error spectrum. GetAecKernels fills its table once and prefers the four-lane table when one
 * exists.
 */
#include "modules/audio_processing/aec/aec_kernels.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <mutex>

#include "modules/audio_processing/utility/fft128.h"

namespace vrtc {
namespace internal {

// 1 + sqrt(k / 64): stronger suppression toward high frequencies.
const float kAecOverdriveCurve[kAecPartLen1] = {
    1.0000f, 1.1250f, 1.1768f, 1.2165f, 1.2500f, 1.2795f, 1.3062f, 1.3307f,
    1.3536f, 1.3750f, 1.3953f, 1.4146f, 1.4330f, 1.4507f, 1.4677f, 1.4841f,
    1.5000f, 1.5154f, 1.5303f, 1.5449f, 1.5590f, 1.5728f, 1.5863f, 1.5995f,
    1.6124f, 1.6250f, 1.6374f, 1.6495f, 1.6614f, 1.6731f, 1.6847f, 1.6960f,
    1.7071f, 1.7181f, 1.7289f, 1.7395f, 1.7500f, 1.7603f, 1.7706f, 1.7806f,
    1.7906f, 1.8004f, 1.8101f, 1.8197f, 1.8292f, 1.8385f, 1.8478f, 1.8570f,
    1.8660f, 1.8750f, 1.8839f, 1.8927f, 1.9014f, 1.9100f, 1.9186f, 1.9270f,
    1.9354f, 1.9437f, 1.9520f, 1.9601f, 1.9682f, 1.9763f, 1.9843f, 1.9922f,
    2.0000f};

// How far a gain above the feedback gain is pulled down toward it.
const float kAecWeightCurve[kAecPartLen1] = {
    0.0000f, 0.1000f, 0.1378f, 0.1535f, 0.1655f, 0.1756f, 0.1845f, 0.1926f,
    0.2000f, 0.2069f, 0.2134f, 0.2195f, 0.2254f, 0.2309f, 0.2363f, 0.2414f,
    0.2464f, 0.2512f, 0.2558f, 0.2604f, 0.2648f, 0.2690f, 0.2732f, 0.2773f,
    0.2813f, 0.2852f, 0.2890f, 0.2927f, 0.2964f, 0.3000f, 0.3035f, 0.3070f,
    0.3104f, 0.3138f, 0.3171f, 0.3204f, 0.3236f, 0.3268f, 0.3299f, 0.3330f,
    0.3360f, 0.3390f, 0.3420f, 0.3449f, 0.3478f, 0.3507f, 0.3535f, 0.3563f,
    0.3591f, 0.3619f, 0.3646f, 0.3673f, 0.3699f, 0.3726f, 0.3752f, 0.3777f,
    0.3803f, 0.3828f, 0.3854f, 0.3878f, 0.3903f, 0.3928f, 0.3952f, 0.3976f,
    0.4000f};

namespace {

// Real and imaginary parts of a * b. Passing a negated imaginary part for a, as filter_adaptation
// does, gives conj(a) * b.
inline float MulRe(float a_re, float a_im, float b_re, float b_im) {
  return a_re * b_re - a_im * b_im;
}
inline float MulIm(float a_re, float a_im, float b_re, float b_im) {
  return a_re * b_im + a_im * b_re;
}

// Adds into y_fft, so the caller must zero it first. Partition i of the weights meets far-end slot
// block_pos + i, wrapped by a single subtraction, so block_pos must be below num_partitions.
// Example: with 32 partitions and block_pos 30, partition 5 reads slot 35 - 32 = 3.
void FilterFarPlain(int num_partitions,
                    int x_fft_buf_block_pos,
                    const AecPartitionBuffer& x_fft_buf,
                    const AecPartitionBuffer& h_fft_buf,
                    float y_fft[2][kAecPartLen1]) {
  for (int i = 0; i < num_partitions; ++i) {
    int x_pos = (i + x_fft_buf_block_pos) * kAecPartLen1;
    const int pos = i * kAecPartLen1;
    if (i + x_fft_buf_block_pos >= num_partitions)
      x_pos -= num_partitions * kAecPartLen1;
    for (int j = 0; j < kAecPartLen1; ++j) {
      y_fft[0][j] += MulRe(x_fft_buf[0][x_pos + j], x_fft_buf[1][x_pos + j],
                           h_fft_buf[0][pos + j], h_fft_buf[1][pos + j]);
      y_fft[1][j] += MulIm(x_fft_buf[0][x_pos + j], x_fft_buf[1][x_pos + j],
                           h_fft_buf[0][pos + j], h_fft_buf[1][pos + j]);
    }
  }
}

void ScaleErrorSignalPlain(float mu,
                           float error_threshold,
                           const float x_pow[kAecPartLen1],
                           float ef[2][kAecPartLen1]) {
  for (int i = 0; i < kAecPartLen1; ++i) {
    // The 1e-10 keeps a silent far-end bin (x_pow 0) from dividing by zero.
    ef[0][i] /= (x_pow[i] + 1e-10f);
    ef[1][i] /= (x_pow[i] + 1e-10f);
    float abs_ef = sqrtf(ef[0][i] * ef[0][i] + ef[1][i] * ef[1][i]);
    // Limits the normalised error magnitude to error_threshold and keeps its phase. Example: with
    // threshold 1.5e-6 and magnitude 3e-6 the factor is about 0.5, so the bin ends at magnitude
    // 1.5e-6 before the mu scaling.
    if (abs_ef > error_threshold) {
      abs_ef = error_threshold / (abs_ef + 1e-10f);
      ef[0][i] *= abs_ef;
      ef[1][i] *= abs_ef;
    }
    ef[0][i] *= mu;
    ef[1][i] *= mu;
  }
}

// For each partition, forms conj(X) * E over the same wrapped slot that filter_far uses. It takes
// the product to the time domain, keeps only the first 64 taps, transforms back and adds the
// result to that partition's weights in place.
void FilterAdaptationPlain(int num_partitions,
                           int x_fft_buf_block_pos,
                           const AecPartitionBuffer& x_fft_buf,
                           const float e_fft[2][kAecPartLen1],
                           AecPartitionBuffer& h_fft_buf) {
  float fft[kAecPartLen2];
  for (int i = 0; i < num_partitions; ++i) {
    int x_pos = (i + x_fft_buf_block_pos) * kAecPartLen1;
    const int pos = i * kAecPartLen1;
    if (i + x_fft_buf_block_pos >= num_partitions)
      x_pos -= num_partitions * kAecPartLen1;
    // Correlation conj(X) * E, packed for the 128-point transform.
    for (int j = 0; j < kAecPartLen; ++j) {
      fft[2 * j] = MulRe(x_fft_buf[0][x_pos + j], -x_fft_buf[1][x_pos + j],
                         e_fft[0][j], e_fft[1][j]);
      fft[2 * j + 1] = MulIm(x_fft_buf[0][x_pos + j],
                             -x_fft_buf[1][x_pos + j], e_fft[0][j],
                             e_fft[1][j]);
    }
    // The packed layout holds the Nyquist bin's real part in fft[1], which overwrites the
    // imaginary part of the DC product written by the loop. Only the real parts of bins 0 and 64
    // therefore take part, as the write-back below also shows.
    fft[1] = MulRe(x_fft_buf[0][x_pos + kAecPartLen],
                   -x_fft_buf[1][x_pos + kAecPartLen], e_fft[0][kAecPartLen],
                   e_fft[1][kAecPartLen]);
    Fft128Inverse(fft);
    // Constrain the update to one block of taps (no circular wrap-around).
    memset(fft + kAecPartLen, 0, sizeof(float) * kAecPartLen);
    // The 2/128 scale is applied only to the 64 kept taps; the zeroed half stays zero.
    const float scale = 2.0f / kAecPartLen2;
    for (int j = 0; j < kAecPartLen; ++j)
      fft[j] *= scale;
    Fft128Forward(fft);
    // Unpacks the update. fft[0] and fft[1] go to the real parts of bins 0 and 64, whose imaginary
    // weights this step never changes, and the pairs from index 2 on fill bins 1 to 63.
    h_fft_buf[0][pos] += fft[0];
    h_fft_buf[0][pos + kAecPartLen] += fft[1];
    for (int j = 1; j < kAecPartLen; ++j) {
      h_fft_buf[0][pos + j] += fft[2 * j];
      h_fft_buf[1][pos + j] += fft[2 * j + 1];
    }
  }
}

// Gains above h_nl_fb are blended toward it by the weight curve, and then every gain is raised to
// overdrive_scaling times the overdrive curve. Example at bin 64 (weight 0.4, curve 2): h 0.9 with
// feedback 0.5 gives 0.4*0.5 + 0.6*0.9 = 0.74, and scaling 2 raises that to 0.74^4, about 0.30.
// Bin 0 has weight 0, so it is only raised to the power.
void OverdrivePlain(float overdrive_scaling,
                    float h_nl_fb,
                    float h_nl[kAecPartLen1]) {
  for (int i = 0; i < kAecPartLen1; ++i) {
    if (h_nl[i] > h_nl_fb) {
      h_nl[i] = kAecWeightCurve[i] * h_nl_fb +
                (1 - kAecWeightCurve[i]) * h_nl[i];
    }
    h_nl[i] = powf(h_nl[i], overdrive_scaling * kAecOverdriveCurve[i]);
  }
}

// Works in place on the error spectrum, with one gain per bin.
void SuppressPlain(const float h_nl[kAecPartLen1],
                   float efw[2][kAecPartLen1]) {
  for (int i = 0; i < kAecPartLen1; ++i) {
    efw[0][i] *= h_nl[i];
    // The inverse transform conjugates; negate here to undo it.
    efw[1][i] *= -h_nl[i];
  }
}

// Magnitude-squared coherence per bin: |Sde|^2 / (Sd Se) between near end and error, and |Sxd|^2 /
// (Sx Sd) between far end and near end. The 1e-10 keeps bins whose powers are still zero from
// dividing by zero.
void ComputeCoherencePlain(const CoherenceState& s,
                           float cohde[kAecPartLen1],
                           float cohxd[kAecPartLen1]) {
  for (int i = 0; i < kAecPartLen1; ++i) {
    cohde[i] = (s.sde[i][0] * s.sde[i][0] + s.sde[i][1] * s.sde[i][1]) /
               (s.sd[i] * s.se[i] + 1e-10f);
    cohxd[i] = (s.sxd[i][0] * s.sxd[i][0] + s.sxd[i][1] * s.sxd[i][1]) /
               (s.sx[i] * s.sd[i] + 1e-10f);
  }
}

void UpdateCoherenceSpectraPlain(int mult,
                                 bool extended_filter_enabled,
                                 const float efw[2][kAecPartLen1],
                                 const float dfw[2][kAecPartLen1],
                                 const float xfw[2][kAecPartLen1],
                                 CoherenceState* s,
                                 short* filter_divergence_state,
                                 int* extreme_filter_divergence) {
  float a;
  float b;
  // Smoothing pair (a, b): mult 1 gives 0.9/0.1 in either mode, and any other mult gives 0.92/0.08
  // with the extended filter or 0.93/0.07 without. Every pair sums to 1, so each spectrum is an
  // exponential average with unit gain.
  if (extended_filter_enabled) {
    a = mult == 1 ? 0.9f : 0.92f;
  } else {
    a = mult == 1 ? 0.9f : 0.93f;
  }
  b = mult == 1 ? 0.1f : (extended_filter_enabled ? 0.08f : 0.07f);
  // sd_sum and se_sum total the smoothed near-end and error powers over all bins. Once the filter
  // has diverged, the error total is scaled by 1.05 before the comparison: with sd_sum 100 and
  // se_sum 96 the state stays 1 (100.8 > 100) but would not turn on from 0. Extreme divergence
  // needs se_sum above 19.95 times sd_sum.
  float sd_sum = 0;
  float se_sum = 0;
  for (int i = 0; i < kAecPartLen1; ++i) {
    s->sd[i] = a * s->sd[i] + b * (dfw[0][i] * dfw[0][i] + dfw[1][i] * dfw[1][i]);
    s->se[i] = a * s->se[i] + b * (efw[0][i] * efw[0][i] + efw[1][i] * efw[1][i]);
    // Far-end power is floored so quiet far-end bins do not read as
    // coherent by chance.
    s->sx[i] = a * s->sx[i] +
               b * std::max(xfw[0][i] * xfw[0][i] + xfw[1][i] * xfw[1][i],
                            15.f);
    // The cross spectra accumulate conj(D) * E and conj(D) * X. Only their magnitudes reach the
    // coherence, so the conjugation side does not change it.
    s->sde[i][0] = a * s->sde[i][0] +
                   b * (dfw[0][i] * efw[0][i] + dfw[1][i] * efw[1][i]);
    s->sde[i][1] = a * s->sde[i][1] +
                   b * (dfw[0][i] * efw[1][i] - dfw[1][i] * efw[0][i]);
    s->sxd[i][0] = a * s->sxd[i][0] +
                   b * (dfw[0][i] * xfw[0][i] + dfw[1][i] * xfw[1][i]);
    s->sxd[i][1] = a * s->sxd[i][1] +
                   b * (dfw[0][i] * xfw[1][i] - dfw[1][i] * xfw[0][i]);
    sd_sum += s->sd[i];
    se_sum += s->se[i];
  }
  // Hysteresis keeps the state from flickering around equality.
  *filter_divergence_state =
      (*filter_divergence_state ? 1.05f : 1.0f) * se_sum > sd_sum;
  *extreme_filter_divergence = se_sum > 19.95f * sd_sum;
}

// Returns the index of the partition with the largest weight energy. The strict comparison keeps
// the earliest of equal partitions, and an all-zero filter gives 0.
int PartitionDelayPlain(int num_partitions,
                        const AecPartitionBuffer& h_fft_buf) {
  float wf_en_max = 0;
  int delay = 0;
  for (int i = 0; i < num_partitions; ++i) {
    const int pos = i * kAecPartLen1;
    float wf_en = 0;
    for (int j = 0; j < kAecPartLen1; ++j) {
      wf_en += h_fft_buf[0][pos + j] * h_fft_buf[0][pos + j] +
               h_fft_buf[1][pos + j] * h_fft_buf[1][pos + j];
    }
    if (wf_en > wf_en_max) {
      wf_en_max = wf_en;
      delay = i;
    }
  }
  return delay;
}

}  // namespace

const AecKernels& PlainAecKernels() {
  // A function-local static, so the table is built once, on first use.
  static const AecKernels kPlain = {
      FilterFarPlain,       ScaleErrorSignalPlain,
      FilterAdaptationPlain, OverdrivePlain,
      SuppressPlain,        ComputeCoherencePlain,
      UpdateCoherenceSpectraPlain, PartitionDelayPlain};
  return kPlain;
}

}  // namespace internal

const AecKernels& GetAecKernels() {
  // Filled once: cores are created on several threads while others run.
  static std::once_flag once;
  static AecKernels kernels;
  // The plain table is copied first, so kernels is complete even where Sse2AecKernels returns
  // null. When a four-lane table exists, it replaces all eight entries.
  std::call_once(once, [] {
    kernels = internal::PlainAecKernels();
    if (const AecKernels* sse2 = internal::Sse2AecKernels())
      kernels = *sse2;
  });
  // Every caller gets a reference to the same static, which is written only inside call_once.
  return kernels;
}

}  // namespace vrtc
