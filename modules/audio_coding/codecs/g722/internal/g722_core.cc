#include "modules/audio_coding/codecs/g722/internal/g722_core.h"

#include <string.h>

namespace vrtc {
namespace g722_internal {
namespace {

// Inverse quantiser of the 4-bit lower-band code (QQ4), Q15 of the scale.
constexpr int32_t kQq4[16] = {0,     -20456, -12896, -8968, -6288, -4240, -2584, -1200,
                              20456, 12896,  8968,   6288,  4240,  2584,  1200,  0};
// Inverse quantiser of the 2-bit upper-band code (QQ2).
constexpr int32_t kQq2[4] = {-7408, -1616, 7408, 1616};
// Log scale factor multipliers: lower band by quantiser magnitude (WL,
// indexed through RIL4), upper band (WH, indexed through IH2).
constexpr int32_t kWl[8] = {-60, -30, 58, 172, 334, 538, 1198, 3042};
constexpr int kRil4[16] = {0, 7, 6, 5, 4, 3, 2, 1, 7, 6, 5, 4, 3, 2, 1, 0};
constexpr int32_t kWh[3] = {0, -214, 798};
constexpr int kIh2[4] = {2, 1, 2, 1};
// Antilog table of the scale factor (ILB).
constexpr int32_t kIlb[32] = {2048, 2093, 2139, 2186, 2233, 2282, 2332, 2383,
                              2435, 2489, 2543, 2599, 2656, 2714, 2774, 2834,
                              2896, 2960, 3025, 3091, 3158, 3228, 3298, 3371,
                              3444, 3520, 3597, 3676, 3756, 3838, 3922, 4008};

// SCALEL/SCALEH: the scale factor from the log scale factor; `offset` is 8
// for the lower band and 10 for the upper band.
int32_t ScaleFromLog(int32_t nb, int offset) {
  const int32_t wd1 = (nb >> 6) & 31;
  const int32_t wd2 = offset - (nb >> 11);
  const int32_t wd3 = wd2 < 0 ? kIlb[wd1] << -wd2 : kIlb[wd1] >> wd2;
  return wd3 << 2;
}

}  // namespace

const int32_t kQmfTaps[12] = {3, -11, 12, 32, -210, 951, 3876, -805, 362, -156, 53, -11};

int32_t Saturate16(int32_t value) {
  if (value > 32767) return 32767;
  if (value < -32768) return -32768;
  return value;
}

void InitState(G722State* state, int rate, int options) {
  memset(state, 0, sizeof(*state));
  if (rate == 48000) {
    state->bits_per_sample = 6;
  } else if (rate == 56000) {
    state->bits_per_sample = 7;
  } else {
    state->bits_per_sample = 8;
  }
  state->eight_k = (options & 4) != 0;
  // Packing only matters when codewords are shorter than a byte.
  state->packed = (options & 2) != 0 && state->bits_per_sample != 8;
  state->band[0].det = 32;
  state->band[1].det = 8;
}

void UpdatePredictor(G722Band* band, int32_t d) {
  // RECONS and PARREC.
  band->d[0] = d;
  band->r[0] = Saturate16(band->s + d);
  band->p[0] = Saturate16(band->sz + d);

  // UPPOL2: second pole coefficient.
  for (int i = 0; i < 3; ++i) band->sg[i] = band->p[i] >> 15;
  const int32_t a1_times_4 = Saturate16(band->a[1] * 4);
  int32_t wd2 = band->sg[0] == band->sg[1] ? -a1_times_4 : a1_times_4;
  if (wd2 > 32767) wd2 = 32767;
  int32_t wd3 = band->sg[0] == band->sg[2] ? 128 : -128;
  wd3 += wd2 >> 7;
  wd3 += (band->a[2] * 32512) >> 15;
  if (wd3 > 12288) wd3 = 12288;
  if (wd3 < -12288) wd3 = -12288;
  band->ap[2] = wd3;

  // UPPOL1: first pole coefficient, kept inside the stability triangle.
  band->sg[0] = band->p[0] >> 15;
  band->sg[1] = band->p[1] >> 15;
  const int32_t step = band->sg[0] == band->sg[1] ? 192 : -192;
  band->ap[1] = Saturate16(step + ((band->a[1] * 32640) >> 15));
  const int32_t limit = Saturate16(15360 - band->ap[2]);
  if (band->ap[1] > limit) band->ap[1] = limit;
  if (band->ap[1] < -limit) band->ap[1] = -limit;

  // UPZERO: the six zero coefficients.
  const int32_t gain = d == 0 ? 0 : 128;
  band->sg[0] = d >> 15;
  for (int i = 1; i < 7; ++i) {
    band->sg[i] = band->d[i] >> 15;
    const int32_t sign_step = band->sg[i] == band->sg[0] ? gain : -gain;
    band->bp[i] = Saturate16(sign_step + ((band->b[i] * 32640) >> 15));
  }

  // DELAYA: shift the delay lines and take over the new coefficients.
  for (int i = 6; i > 0; --i) {
    band->d[i] = band->d[i - 1];
    band->b[i] = band->bp[i];
  }
  for (int i = 2; i > 0; --i) {
    band->r[i] = band->r[i - 1];
    band->p[i] = band->p[i - 1];
    band->a[i] = band->ap[i];
  }

  // FILTEP: pole section.
  int32_t w1 = Saturate16(band->r[1] + band->r[1]);
  w1 = (band->a[1] * w1) >> 15;
  int32_t w2 = Saturate16(band->r[2] + band->r[2]);
  w2 = (band->a[2] * w2) >> 15;
  band->sp = Saturate16(w1 + w2);

  // FILTEZ: zero section.
  int32_t sz = 0;
  for (int i = 6; i > 0; --i) {
    const int32_t twice = Saturate16(band->d[i] + band->d[i]);
    sz += (band->b[i] * twice) >> 15;
  }
  band->sz = Saturate16(sz);

  // PREDIC.
  band->s = Saturate16(band->sp + band->sz);
}

void AdaptLowerScale(G722Band* band, int ril) {
  int32_t nb = ((band->nb * 127) >> 7) + kWl[kRil4[ril]];
  if (nb < 0) nb = 0;
  if (nb > 18432) nb = 18432;
  band->nb = nb;
  band->det = ScaleFromLog(nb, 8);
}

void AdaptUpperScale(G722Band* band, int ih) {
  int32_t nb = ((band->nb * 127) >> 7) + kWh[kIh2[ih]];
  if (nb < 0) nb = 0;
  if (nb > 22528) nb = 22528;
  band->nb = nb;
  band->det = ScaleFromLog(nb, 10);
}

int32_t LowerDifference(const G722Band& band, int ril) {
  return (band.det * kQq4[ril]) >> 15;
}

int32_t UpperDifference(const G722Band& band, int ih) {
  return (band.det * kQq2[ih]) >> 15;
}

}  // namespace g722_internal
}  // namespace vrtc
