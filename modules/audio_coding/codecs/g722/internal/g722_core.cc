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

// The QMF's 12 even taps h(0), h(2), ..., h(22); the odd taps are these in
// reverse order.
constexpr int32_t kQmfTaps[12] = {3, -11, 12, 32, -210, 951, 3876, -805, 362, -156, 53, -11};

inline int32_t Saturate16(int32_t value) {
  if (value > 32767) return 32767;
  if (value < -32768) return -32768;
  return value;
}

inline void UpdatePredictor(G722Band* band, int32_t d) {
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

inline void AdaptLowerScale(G722Band* band, int ril) {
  int32_t nb = ((band->nb * 127) >> 7) + kWl[kRil4[ril]];
  if (nb < 0) nb = 0;
  if (nb > 18432) nb = 18432;
  band->nb = nb;
  band->det = ScaleFromLog(nb, 8);
}

inline void AdaptUpperScale(G722Band* band, int ih) {
  int32_t nb = ((band->nb * 127) >> 7) + kWh[kIh2[ih]];
  if (nb < 0) nb = 0;
  if (nb > 22528) nb = 22528;
  band->nb = nb;
  band->det = ScaleFromLog(nb, 10);
}

inline int32_t LowerDifference(const G722Band& band, int ril) {
  return (band.det * kQq4[ril]) >> 15;
}

inline int32_t UpperDifference(const G722Band& band, int ih) {
  return (band.det * kQq2[ih]) >> 15;
}


// Lower-band 6-bit quantiser (QUANTL): decision levels in Q12 of the scale
// factor, and the codes of the 30 intervals for negative and positive
// differences.
constexpr int32_t kQ6[31] = {0,    35,   72,   110,  150,  190,  233,  276,  323,  370,  422,
                             473,  530,  587,  650,  714,  786,  858,  940,  1023, 1121, 1219,
                             1339, 1458, 1612, 1765, 1980, 2195, 2557, 2919, 0};
constexpr int kIln[31] = {0,  63, 62, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19,
                          18, 17, 16, 15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4};
constexpr int kIlp[31] = {0,  61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47,
                          46, 45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33, 32};
// Inverse quantiser of the 6-bit lower-band code (QQ6) used for output.
constexpr int32_t kQq6[64] = {
    -136,   -136,   -136,   -136,   -24808, -21904, -19008, -16704, -14984, -13512, -12280,
    -11192, -10232, -9360,  -8576,  -7856,  -7192,  -6576,  -6000,  -5456,  -4944,  -4464,
    -4008,  -3576,  -3168,  -2776,  -2400,  -2032,  -1688,  -1360,  -1040,  -728,   24808,
    21904,  19008,  16704,  14984,  13512,  12280,  11192,  10232,  9360,   8576,   7856,
    7192,   6576,   6000,   5456,   4944,   4464,   4008,   3576,   3168,   2776,   2400,
    2032,   1688,   1360,   1040,   728,    432,    136,    -432,   -136};

// The reconstructed band signals are limited to 15 bits (LIMIT).
int32_t Limit15(int32_t value) {
  if (value > 16383) return 16383;
  if (value < -16384) return -16384;
  return value;
}

int EncodeLower(G722Band* band, int32_t xlow) {
  const int32_t el = Saturate16(xlow - band->s);
  // The magnitude as the recommendation takes it: one's complement for
  // negative differences.
  const int32_t wd = el >= 0 ? el : -(el + 1);
  int i = 1;
  for (; i < 30; ++i) {
    if (wd < ((kQ6[i] * band->det) >> 12)) break;
  }
  const int ilow = el < 0 ? kIln[i] : kIlp[i];
  // The predictor runs on the 4 most significant bits, as the decoder's
  // does at every rate.
  const int ril = ilow >> 2;
  const int32_t dlow = LowerDifference(*band, ril);
  AdaptLowerScale(band, ril);
  UpdatePredictor(band, dlow);
  return ilow;
}

int EncodeUpper(G722Band* band, int32_t xhigh) {
  const int32_t eh = Saturate16(xhigh - band->s);
  const int32_t wd = eh >= 0 ? eh : -(eh + 1);
  const int mih = wd >= ((564 * band->det) >> 12) ? 2 : 1;
  // Codes of the two intervals for negative (IHN) and positive (IHP)
  // differences.
  static constexpr int kIhn[3] = {0, 1, 0};
  static constexpr int kIhp[3] = {0, 3, 2};
  const int ihigh = eh < 0 ? kIhn[mih] : kIhp[mih];
  const int32_t dhigh = UpperDifference(*band, ihigh);
  AdaptUpperScale(band, ihigh);
  UpdatePredictor(band, dhigh);
  return ihigh;
}

// Appends a pair to the QMF delay line and returns its newest 24 values.
// The line moves back to the start of its buffer once every 64 pairs.
const int32_t* PushQmfPair(G722State* state, int32_t first, int32_t second) {
  if (state->qmf_end + 2 > static_cast<int>(sizeof(state->qmf) / sizeof(state->qmf[0]))) {
    memmove(state->qmf, state->qmf + state->qmf_end - 22, 22 * sizeof(state->qmf[0]));
    state->qmf_end = 22;
  }
  state->qmf[state->qmf_end] = first;
  state->qmf[state->qmf_end + 1] = second;
  state->qmf_end += 2;
  return state->qmf + state->qmf_end - 24;
}

}  // namespace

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
  state->qmf_end = 24;
  state->band[0].det = 32;
  state->band[1].det = 8;
}

size_t EncodeCodewords(G722State* state, uint8_t* encoded, const int16_t* speech,
                       size_t num_samples) {
  size_t written = 0;
  for (size_t j = 0; j + 1 < num_samples; j += 2) {
    // QMF analysis: xA over the even taps, xB over the odd taps.
    const int32_t* x = PushQmfPair(state, speech[j], speech[j + 1]);
    int32_t sum_even_taps = 0;
    int32_t sum_odd_taps = 0;
    for (int i = 0; i < 12; ++i) {
      sum_even_taps += x[2 * i + 1] * kQmfTaps[11 - i];
      sum_odd_taps += x[2 * i] * kQmfTaps[i];
    }
    const int32_t xlow = (sum_even_taps + sum_odd_taps) >> 14;
    const int32_t xhigh = (sum_even_taps - sum_odd_taps) >> 14;
    const int ilow = EncodeLower(&state->band[0], xlow);
    const int ihigh = EncodeUpper(&state->band[1], xhigh);
    encoded[written++] = static_cast<uint8_t>((ihigh << 6) | ilow);
  }
  return written;
}

size_t DecodeCodewords(G722State* state, int16_t* decoded, const uint8_t* encoded,
                       size_t num_bytes) {
  G722Band* lower = &state->band[0];
  G722Band* upper = &state->band[1];
  size_t written = 0;
  for (size_t j = 0; j < num_bytes; ++j) {
    const int code = encoded[j];
    const int ilow = code & 0x3F;
    const int ihigh = (code >> 6) & 0x03;

    // Lower band: the output uses all 6 bits, the predictor the top 4.
    const int32_t rlow = Limit15(lower->s + ((lower->det * kQq6[ilow]) >> 15));
    const int ril = ilow >> 2;
    const int32_t dlow = LowerDifference(*lower, ril);
    AdaptLowerScale(lower, ril);
    UpdatePredictor(lower, dlow);

    const int32_t dhigh = UpperDifference(*upper, ihigh);
    const int32_t rhigh = Limit15(dhigh + upper->s);
    AdaptUpperScale(upper, ihigh);
    UpdatePredictor(upper, dhigh);

    // QMF synthesis.
    const int32_t* x = PushQmfPair(state, rlow + rhigh, rlow - rhigh);
    // The difference signal runs through the even taps and gives the
    // earlier sample of the pair; the sum through the odd taps, the later.
    int32_t out_first = 0;
    int32_t out_second = 0;
    for (int i = 0; i < 12; ++i) {
      out_first += x[2 * i + 1] * kQmfTaps[11 - i];
      out_second += x[2 * i] * kQmfTaps[i];
    }
    decoded[written++] = static_cast<int16_t>(Saturate16(out_first >> 11));
    decoded[written++] = static_cast<int16_t>(Saturate16(out_second >> 11));
  }
  return written;
}

}  // namespace g722_internal
}  // namespace vrtc
