// The detector's front end: rate halving, the all-pass split-filter tree
// into six sub-bands, the 80 Hz high-pass and the sub-band log energies.

#include <cstddef>
#include <cstdint>

#include "common_audio/signal_processing/signal_processing_library.h"
#include "common_audio/vad/vad_core.h"

NORVANE_SPL_NAMESPACE_BEGIN

namespace {

// Half-band all-pass coefficients of the rate halving (Q13, applied with a
// shift of 14) and of the split filter (Q15).
constexpr int32_t kVadDownsamplingCoefficients[2] = {5243, 1392};
constexpr int32_t kVadSplitCoefficients[2] = {20972, 5571};
// Feature offsets per channel, Q4.
constexpr int16_t kVadFeatureOffsets[kVadNumChannels] = {368, 368, 272, 176, 176, 176};
// 160 log10(2) in Q9: 10 log10 in Q4 of a Q10 base-2 logarithm.
constexpr int32_t kVadLogConstant = 24660;
// log2(2^14) in Q10: the leading bit of a 15-bit energy.
constexpr int16_t kVadLogEnergyIntegerPart = 14336;

// First-order all-pass over every second sample of `in` (length outputs).
void VadAllPass(const int16_t* in, size_t length, int32_t coefficient, int16_t* state,
                int16_t* out) {
  int32_t s = static_cast<int32_t>(static_cast<uint32_t>(*state) << 16);
  for (size_t i = 0; i < length; ++i) {
    const int32_t x = in[2 * i];
    const int16_t y = static_cast<int16_t>(
        static_cast<int32_t>(static_cast<uint32_t>(s) + static_cast<uint32_t>(coefficient * x)) >>
        16);
    out[i] = y;
    const int32_t q14 = static_cast<int32_t>(static_cast<uint32_t>(x) << 14) - coefficient * y;
    s = static_cast<int32_t>(static_cast<uint32_t>(q14) << 1);
  }
  *state = static_cast<int16_t>(s >> 16);
}

// Splits `in` into its upper (hp) and lower (lp) half-bands at half the rate.
void VadSplitFilter(const int16_t* in, size_t length, int16_t* upper_state, int16_t* lower_state,
                    int16_t* hp, int16_t* lp) {
  const size_t half = length / 2;
  VadAllPass(in, half, kVadSplitCoefficients[0], upper_state, hp);
  VadAllPass(in + 1, half, kVadSplitCoefficients[1], lower_state, lp);
  for (size_t i = 0; i < half; ++i) {
    const int16_t upper = hp[i];
    hp[i] = static_cast<int16_t>(upper - lp[i]);
    lp[i] = static_cast<int16_t>(upper + lp[i]);
  }
}

// 80 Hz high-pass (Q14); state: x[n-1], x[n-2], y[n-1], y[n-2].
void VadHighPass(const int16_t* in, size_t length, int16_t* state, int16_t* out) {
  for (size_t i = 0; i < length; ++i) {
    int32_t sum = 6631 * in[i] - 13262 * state[0] + 6631 * state[1];
    state[1] = state[0];
    state[0] = in[i];
    sum += 7756 * state[2] - 5620 * state[3];
    state[3] = state[2];
    state[2] = static_cast<int16_t>(sum >> 14);
    out[i] = state[2];
  }
}

// 10 log10 of the band's energy in Q4 plus `offset`; grows the approximate
// total energy while it is at most the minimum energy.
int16_t VadLogOfEnergy(const int16_t* in, size_t length, int16_t offset, int16_t* total_energy) {
  int shifts = 0;
  uint32_t energy = static_cast<uint32_t>(VrtcSpl_Energy(in, length, &shifts));
  if (energy == 0)
    return offset;
  // Normalise to 15 bits: 17 leading zeros.
  const int normalizing = 17 - VrtcSpl_NormU32(energy);
  shifts += normalizing;
  if (normalizing < 0)
    energy <<= -normalizing;
  else
    energy >>= normalizing;
  const int16_t log2_energy =
      static_cast<int16_t>(kVadLogEnergyIntegerPart + ((energy & 0x3FFF) >> 4));
  int16_t feature = static_cast<int16_t>(((kVadLogConstant * log2_energy) >> 19) +
                                         ((shifts * kVadLogConstant) >> 9));
  if (feature < 0)
    feature = 0;
  feature = static_cast<int16_t>(feature + offset);

  if (*total_energy <= kVadMinEnergy) {
    if (shifts >= 0) {
      // The energy exceeds the minimum by construction.
      *total_energy = static_cast<int16_t>(*total_energy + kVadMinEnergy + 1);
    } else {
      *total_energy = static_cast<int16_t>(*total_energy + static_cast<int16_t>(energy >> -shifts));
    }
  }
  return feature;
}

}  // namespace

void VrtcVad_Downsampling(const int16_t* in, int16_t* out, int32_t* state, size_t in_length) {
  int32_t s1 = state[0];
  int32_t s2 = state[1];
  for (size_t n = 0; n < in_length / 2; ++n) {
    const int32_t even = in[2 * n];
    const int32_t odd = in[2 * n + 1];
    const int16_t a =
        static_cast<int16_t>((s1 >> 1) + ((kVadDownsamplingCoefficients[0] * even) >> 14));
    s1 = even - ((kVadDownsamplingCoefficients[0] * a) >> 12);
    const int16_t b =
        static_cast<int16_t>((s2 >> 1) + ((kVadDownsamplingCoefficients[1] * odd) >> 14));
    s2 = odd - ((kVadDownsamplingCoefficients[1] * b) >> 12);
    out[n] = static_cast<int16_t>(a + b);
  }
  state[0] = s1;
  state[1] = s2;
}

int16_t VrtcVad_CalculateFeatures(VadInstT* self, const int16_t* frame, size_t length,
                                  int16_t* features) {
  int16_t total_energy = 0;
  // 240 samples at most: the two halves need 120 and 60.
  int16_t hp_120[120], lp_120[120];
  int16_t hp_60[60], lp_60[60];
  const size_t half = length / 2;
  const size_t quarter = half / 2;

  // 0-4 kHz into 2-4 and 0-2 kHz.
  VadSplitFilter(frame, length, &self->upper_state[0], &self->lower_state[0], hp_120, lp_120);
  // 2-4 kHz into 3-4 (feature 5) and 2-3 kHz (feature 4).
  VadSplitFilter(hp_120, half, &self->upper_state[1], &self->lower_state[1], hp_60, lp_60);
  features[5] = VadLogOfEnergy(hp_60, quarter, kVadFeatureOffsets[5], &total_energy);
  features[4] = VadLogOfEnergy(lp_60, quarter, kVadFeatureOffsets[4], &total_energy);
  // 0-2 kHz into 1-2 (feature 3) and 0-1 kHz.
  VadSplitFilter(lp_120, half, &self->upper_state[2], &self->lower_state[2], hp_60, lp_60);
  features[3] = VadLogOfEnergy(hp_60, quarter, kVadFeatureOffsets[3], &total_energy);
  // 0-1 kHz into 0.5-1 (feature 2) and 0-0.5 kHz.
  VadSplitFilter(lp_60, quarter, &self->upper_state[3], &self->lower_state[3], hp_120, lp_120);
  const size_t eighth = quarter / 2;
  features[2] = VadLogOfEnergy(hp_120, eighth, kVadFeatureOffsets[2], &total_energy);
  // 0-0.5 kHz into 250-500 Hz (feature 1) and 0-250 Hz.
  VadSplitFilter(lp_120, eighth, &self->upper_state[4], &self->lower_state[4], hp_60, lp_60);
  const size_t sixteenth = eighth / 2;
  features[1] = VadLogOfEnergy(hp_60, sixteenth, kVadFeatureOffsets[1], &total_energy);
  // 80-250 Hz (feature 0): the lowest band without what is below 80 Hz.
  VadHighPass(lp_60, sixteenth, self->hp_filter_state, hp_120);
  features[0] = VadLogOfEnergy(hp_120, sixteenth, kVadFeatureOffsets[0], &total_energy);
  return total_energy;
}

NORVANE_SPL_NAMESPACE_END
