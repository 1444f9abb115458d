/*
 * Quantises and codes one frame's four pitch gains and four pitch lags, writing the dequantised
 * values back in place. Gains go through arcsine and the 4 × 4 kIsacPitchTransform; three
 * coefficients are rounded in steps of 1/8 and packed into one combined index, which also selects
 * the dequantised gains from the per-sub-frame tables. Lags use the same transform, with the
 * voicing class chosen from the mean of the dequantised gains, so a frame's gains must be coded
 * and decoded before its lags. The decoders check every symbol against its limits and return
 * negated error codes.
 */
#include "modules/audio_coding/codecs/isac/parameters/pitch_coding.h"

#include <algorithm>
#include <cmath>

#include "modules/audio_coding/codecs/isac/parameters/internal/parameter_tables.h"
#include "modules/audio_coding/codecs/isac/parameters/internal/quantise.h"

namespace vrtc {
namespace {

// The transform's first row is the negated average (-0.5 each): the index
// limits of the first coefficient, [-7, 0] for gains and negative ranges for
// lags, only fit positive gains and lags that way round.
using isac_parameters_internal::kIsacPitchTransform;
using isac_parameters_internal::RoundClamped;

// Gains: only the first three transform coefficients are sent, each with
// step 1/8 and these index limits.
constexpr int kIsacPitchGainLower[3] = {-7, -2, -1};
// The three ranges hold 8, 6 and 3 indices, so there are 8 × 6 × 3 = 144 combinations,
// kIsacPitchGainIndices.
constexpr int kIsacPitchGainUpper[3] = {0, 3, 1};
// Mixed-radix weights 6 × 3, 3 and 1: zero gains give indices 7, 2 and 1 and the combined index 18
// × 7 + 3 × 2 + 1 = 133.
constexpr int kIsacPitchGainMultipliers[3] = {18, 3, 1};
constexpr double kIsacPitchGainStepsPerUnit = 8.0;
// One CDF entry more than the 144 symbols.
constexpr int16_t kIsacPitchGainCdfLength = 145;

// Lags: the voicing class (by mean gain) selects step, limits and tables.
struct IsacPitchLagClass {
  // Uniform step of the first coefficient only; coefficients 1 and 3 are rebuilt from the mean
  // tables.
  double step;
  int lower[4];
  // Coefficient 2 has limits [0, 0] in every class, so it has a single symbol and is rebuilt as 0.
  int upper[4];
  const uint16_t* const* cdfs;
  const int16_t* cdf_lengths;
  // Reconstruction values for coefficients 1 and 3, indexed by the table index.
  const double* mean1;
  const double* mean3;
};

// The first coefficient is minus twice the mean lag: the low class's limits -140 and -20 at step 2
// allow mean lags from 20 to 140, the high class's -552 and -80 at step 0.5 from 20 to 138.
const IsacPitchLagClass kIsacPitchLagClasses[3] = {
    {2.0,
     {-140, -9, 0, -4},
     {-20, 9, 0, 4},
     isac_parameters_internal::kIsacPitchLagLowCdfs,
     isac_parameters_internal::kIsacPitchLagLowCdfsLengths,
     isac_parameters_internal::kIsacPitchLagLowMean1,
     isac_parameters_internal::kIsacPitchLagLowMean3},
    {1.0,
     {-280, -17, 0, -9},
     {-40, 17, 0, 9},
     isac_parameters_internal::kIsacPitchLagMidCdfs,
     isac_parameters_internal::kIsacPitchLagMidCdfsLengths,
     isac_parameters_internal::kIsacPitchLagMidMean1,
     isac_parameters_internal::kIsacPitchLagMidMean3},
    {0.5,
     {-552, -34, 0, -16},
     {-80, 32, 0, 17},
     isac_parameters_internal::kIsacPitchLagHighCdfs,
     isac_parameters_internal::kIsacPitchLagHighCdfsLengths,
     isac_parameters_internal::kIsacPitchLagHighMean1,
     isac_parameters_internal::kIsacPitchLagHighMean3},
};

// Mean gain in units of 1: a Q12 gain of 1200 in every sub-frame gives 1200 / 4096 ≈ 0.29 and the
// middle class; below 0.2 takes the low class, 0.4 and above the high class.
const IsacPitchLagClass& IsacPitchLagClassFor(const int16_t* gains_q12) {
  const double mean_gain =
      (gains_q12[0] + gains_q12[1] + gains_q12[2] + gains_q12[3]) /
      (4.0 * 4096.0);
  if (mean_gain < 0.2) return kIsacPitchLagClasses[0];
  if (mean_gain < 0.4) return kIsacPitchLagClasses[1];
  return kIsacPitchLagClasses[2];
}

// Reads one table per sub-frame at the same combined index; the caller must keep the index in [0,
// 144).
void IsacPitchGainsFromIndex(int combined_index, int16_t* gains_q12) {
  for (int k = 0; k < 4; ++k) {
    gains_q12[k] =
        isac_parameters_internal::kIsacPitchGainTablesQ12[k][combined_index];
  }
}

// `indices` are table indices (limits already subtracted).
void IsacPitchLagsFromIndices(const IsacPitchLagClass& lag_class,
                              const int* indices, double* lags) {
  // Only the first coefficient is index times step; the third is always 0.
  const double coefficients[4] = {
      (indices[0] + lag_class.lower[0]) * lag_class.step,
      lag_class.mean1[indices[1]], 0.0, lag_class.mean3[indices[3]]};
  for (int j = 0; j < 4; ++j) {
    double lag = 0.0;
    // Multiplies by the transpose of the transform the encoder applies.
    for (int k = 0; k < 4; ++k) lag += kIsacPitchTransform[k][j] * coefficients[k];
    lags[j] = lag;
  }
}

}  // namespace

void IsacEncodePitchGains(int16_t* gains_q12, IsacBitstream* stream) {
  double arcsines[4];
  for (int k = 0; k < 4; ++k) {
    // Gains above 1 would leave the domain of asin; they are coded as 1.
    arcsines[k] = std::asin(std::clamp(gains_q12[k] / 4096.0, -1.0, 1.0));
  }
  // The packing lets a single symbol carry all three coefficients.
  int combined_index = 0;
  for (int k = 0; k < 3; ++k) {
    double coefficient = 0.0;
    for (int j = 0; j < 4; ++j) coefficient += kIsacPitchTransform[k][j] * arcsines[j];
    // Example: a coefficient of -0.3 gives -2.4, rounds to -2 and, with lower limit -7, index 5.
    const int index =
        RoundClamped(kIsacPitchGainStepsPerUnit * coefficient,
                     kIsacPitchGainLower[k], kIsacPitchGainUpper[k]) -
        kIsacPitchGainLower[k];
    combined_index += kIsacPitchGainMultipliers[k] * index;
  }
  const uint16_t* cdf = isac_parameters_internal::kIsacPitchGainCdf;
  stream->EncodeSymbols(&combined_index, &cdf, 1);
  // The caller then works with exactly the gains the decoder will produce.
  IsacPitchGainsFromIndex(combined_index, gains_q12);
}

int IsacDecodePitchGains(IsacBitstream* stream, int16_t* gains_q12) {
  const uint16_t* cdf = isac_parameters_internal::kIsacPitchGainCdf;
  // Starts invalid so that, if no symbol is written, the range check rejects it.
  int combined_index = -1;
  const int consumed =
      stream->DecodeBisect(&combined_index, &cdf, &kIsacPitchGainCdfLength, 1);
  // Rejects a decoder failure and any index outside the gain tables.
  if (consumed < 0 || combined_index < 0 ||
      combined_index >= kIsacPitchGainIndices) {
    return -kIsacPitchGainDecodeError;
  }
  IsacPitchGainsFromIndex(combined_index, gains_q12);
  return consumed;
}

void IsacEncodePitchLags(double* lags, const int16_t* gains_q12,
                         IsacBitstream* stream) {
  // The class must come from dequantised gains, so the decoder, which only has those, picks the
  // same class.
  const IsacPitchLagClass& lag_class = IsacPitchLagClassFor(gains_q12);
  int indices[4];
  for (int k = 0; k < 4; ++k) {
    double coefficient = 0.0;
    for (int j = 0; j < 4; ++j) coefficient += kIsacPitchTransform[k][j] * lags[j];
    // Example in the middle class (step 1): four lags of 100 give a first coefficient of -200,
    // within [-280, -40], so index -200 + 280 = 80.
    indices[k] = RoundClamped(coefficient / lag_class.step, lag_class.lower[k],
                              lag_class.upper[k]) -
                 lag_class.lower[k];
  }
  // Four symbols, each with its class's CDF.
  stream->EncodeSymbols(indices, lag_class.cdfs, 4);
  IsacPitchLagsFromIndices(lag_class, indices, lags);
}

int IsacDecodePitchLags(IsacBitstream* stream, const int16_t* gains_q12,
                        double* lags) {
  const IsacPitchLagClass& lag_class = IsacPitchLagClassFor(gains_q12);
  int indices[4] = {0, 0, 0, 0};
  // The first coefficient is found by bisection, which needs its CDF length.
  if (stream->DecodeBisect(indices, lag_class.cdfs, lag_class.cdf_lengths, 1) < 0) {
    return -kIsacPitchLagDecodeError;
  }
  // The one-step searches start at the symbol of a zero coefficient.
  const int16_t initial_indices[3] = {
      static_cast<int16_t>(-lag_class.lower[1]),
      static_cast<int16_t>(-lag_class.lower[2]),
      static_cast<int16_t>(-lag_class.lower[3])};
  // The remaining three follow by one-step search from those starting symbols; coefficient 2
  // starts, and stays, at symbol 0.
  const int consumed =
      stream->DecodeOneStep(indices + 1, lag_class.cdfs + 1, initial_indices, 3);
  if (consumed < 0) return -kIsacPitchLagDecodeError;
  for (int k = 0; k < 4; ++k) {
    // Every index must lie within its coefficient's limits before it is used to read the mean
    // tables.
    if (indices[k] < 0 || indices[k] > lag_class.upper[k] - lag_class.lower[k]) {
      return -kIsacPitchLagDecodeError;
    }
  }
  IsacPitchLagsFromIndices(lag_class, indices, lags);
  return consumed;
}

}  // namespace vrtc
