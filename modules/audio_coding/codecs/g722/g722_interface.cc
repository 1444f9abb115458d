#include "modules/audio_coding/codecs/g722/g722_interface.h"

#include <new>

#include "modules/audio_coding/codecs/g722/internal/g722_core.h"

using vrtc::g722_internal::G722Band;
using vrtc::g722_internal::G722State;
using vrtc::g722_internal::kQmfTaps;
using vrtc::g722_internal::Saturate16;

struct G722EncInst_ {
  G722State state;
};

struct G722DecInst_ {
  G722State state;
};

namespace {

// Every caller runs the codec at 64 kbit/s with packing requested (which
// has no effect at 8 bits per codeword).
constexpr int kRate = 64000;
constexpr int kOptions = 2;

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
  const int32_t dlow = vrtc::g722_internal::LowerDifference(*band, ril);
  vrtc::g722_internal::AdaptLowerScale(band, ril);
  vrtc::g722_internal::UpdatePredictor(band, dlow);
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
  const int32_t dhigh = vrtc::g722_internal::UpperDifference(*band, ihigh);
  vrtc::g722_internal::AdaptUpperScale(band, ihigh);
  vrtc::g722_internal::UpdatePredictor(band, dhigh);
  return ihigh;
}

void ShiftQmfDelayLine(int32_t* x, int32_t first, int32_t second) {
  for (int i = 0; i < 22; ++i) x[i] = x[i + 2];
  x[22] = first;
  x[23] = second;
}

}  // namespace

int16_t VrtcG722_CreateEncoder(G722EncInst** state) {
  *state = new (std::nothrow) G722EncInst_();
  return *state == nullptr ? -1 : 0;
}

int16_t VrtcG722_EncoderInit(G722EncInst* state) {
  if (state == nullptr) return -1;
  vrtc::g722_internal::InitState(&state->state, kRate, kOptions);
  return 0;
}

size_t VrtcG722_EncodeBlock(G722EncInst* inst, uint8_t* encoded, const int16_t* speech,
                            size_t num_samples) {
  G722State* state = &inst->state;
  size_t written = 0;
  for (size_t j = 0; j + 1 < num_samples; j += 2) {
    // QMF analysis: xA over the even taps, xB over the odd taps.
    ShiftQmfDelayLine(state->x, speech[j], speech[j + 1]);
    int32_t sum_even_taps = 0;
    int32_t sum_odd_taps = 0;
    for (int i = 0; i < 12; ++i) {
      sum_even_taps += state->x[2 * i + 1] * kQmfTaps[11 - i];
      sum_odd_taps += state->x[2 * i] * kQmfTaps[i];
    }
    const int32_t xlow = (sum_even_taps + sum_odd_taps) >> 14;
    const int32_t xhigh = (sum_even_taps - sum_odd_taps) >> 14;
    const int ilow = EncodeLower(&state->band[0], xlow);
    const int ihigh = EncodeUpper(&state->band[1], xhigh);
    encoded[written++] = static_cast<uint8_t>((ihigh << 6) | ilow);
  }
  return written;
}

int16_t VrtcG722_NewDecoder(G722DecInst** state) {
  *state = new (std::nothrow) G722DecInst_();
  return *state == nullptr ? -1 : 0;
}

G722DecInst* VrtcG722_ResetDecoder(G722DecInst* state) {
  if (state != nullptr) vrtc::g722_internal::InitState(&state->state, kRate, kOptions);
  return state;
}

size_t VrtcG722_DecodeBlock(G722DecInst* inst, int16_t* decoded, const uint8_t* encoded,
                            size_t num_bytes, int16_t* speech_type) {
  G722State* state = &inst->state;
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
    const int32_t dlow = vrtc::g722_internal::LowerDifference(*lower, ril);
    vrtc::g722_internal::AdaptLowerScale(lower, ril);
    vrtc::g722_internal::UpdatePredictor(lower, dlow);

    const int32_t dhigh = vrtc::g722_internal::UpperDifference(*upper, ihigh);
    const int32_t rhigh = Limit15(dhigh + upper->s);
    vrtc::g722_internal::AdaptUpperScale(upper, ihigh);
    vrtc::g722_internal::UpdatePredictor(upper, dhigh);

    // QMF synthesis.
    ShiftQmfDelayLine(state->x, rlow + rhigh, rlow - rhigh);
    // The difference signal runs through the even taps and gives the
    // earlier sample of the pair; the sum through the odd taps, the later.
    int32_t out_first = 0;
    int32_t out_second = 0;
    for (int i = 0; i < 12; ++i) {
      out_first += state->x[2 * i + 1] * kQmfTaps[11 - i];
      out_second += state->x[2 * i] * kQmfTaps[i];
    }
    decoded[written++] = static_cast<int16_t>(Saturate16(out_first >> 11));
    decoded[written++] = static_cast<int16_t>(Saturate16(out_second >> 11));
  }
  *speech_type = 1;
  return written;
}

void VrtcG722_Release(G722EncInst* state) {
  delete state;
}

void VrtcG722_ReleaseDecoder(G722DecInst* state) {
  delete state;
}
