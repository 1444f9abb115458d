/*
 * Quantises and entropy-codes the iSAC LPC parameters and decodes them again. In the lower band,
 * each sub-frame's two filters become log-area ratios; these are mean-removed, scaled,
 * decorrelated by a KLT across the 18 coefficients and by a DCT across the six sub-frames, then
 * rounded to symbols. The gains go through a log, a 2x2 transform across the bands and the same
 * DCT. In the upper band, the LAR vectors pass through a DCT within each vector and a transform
 * across vectors, and the gains through one 6x6 transform, each quantised with a uniform step
 * above per-symbol left edges. Each encoder writes its symbols and then overwrites its inputs
 * through the same *FromSymbols path the decoders use, so both sides hold identical values; the
 * decoders range-check every symbol before writing any output.
 */
#include "modules/audio_coding/codecs/isac/parameters/lpc_coding.h"

#include <algorithm>
#include <cmath>

#include "modules/audio_coding/codecs/isac/parameters/internal/parameter_tables.h"
#include "modules/audio_coding/codecs/isac/parameters/internal/quantise.h"
#include "modules/audio_coding/codecs/isac/parameters/lpc_conversions.h"

namespace vrtc {
namespace {

namespace tables = isac_parameters_internal;
using isac_parameters_internal::FloorHalfClamped;
using isac_parameters_internal::RoundClamped;

// 18 log-area ratios per sub-frame: 12 from the low model, then 6 from the high model.
constexpr int kIsacLpcShapeCoefficients = kIsacLpcLowOrder + kIsacLpcHighOrder;
// 108 shape symbols per frame; 382 gives 12 gain symbols, one per band and sub-frame.
constexpr int kIsacLpcShapeValues = kIsacLpcShapeCoefficients * kIsacLpcSubframes;
constexpr int kIsacLpcGainValues = 2 * kIsacLpcSubframes;

// The shape scaling is defined in single precision.
constexpr double kIsacLpcLowShapeScale = 2.1f;
constexpr double kIsacLpcHighShapeScale = 0.45f;
// Log-gains are coded in quarters.
constexpr double kIsacLpcGainLogScale = 4.0;
// Keeps log() finite for a zero or negative gain.
constexpr double kIsacLpcMinGain = 1e-30;

constexpr double kIsacUpperBandGainLogOffset = 3.3822;
// A symbol r dequantises to left edge + 0.1 * r: symbol 7 above a left edge of -0.5 gives 0.2.
constexpr double kIsacUpperBandGainStep = 0.1;

// Indices 0..11 are the low model's ratios and 12..17 the high model's; dequantisation divides by
// the same factor that quantisation multiplied by.
double IsacLpcShapeScale(int coefficient) {
  return coefficient < kIsacLpcLowOrder ? kIsacLpcLowShapeScale
                                        : kIsacLpcHighShapeScale;
}

// Largest symbol of table `n` of a set.
int IsacLpcMaxSymbol(const int16_t* cdf_lengths, int n) {
  // A CDF table of length L covers symbols 0 .. L - 2: length 12 allows symbols up to 10.
  return cdf_lengths[n] - 2;
}

// ---- Lower-band shapes ------------------------------------------------------

// Log-area ratios of all filters of a frame -> quantiser symbols.
void IsacLpcShapesToSymbols(const double* lo, const double* hi, int* symbols) {
  double decorrelated[kIsacLpcSubframes][kIsacLpcShapeCoefficients];
  for (int s = 0; s < kIsacLpcSubframes; ++s) {
    double poly[kIsacLpcLowOrder + 1];
    double lar[kIsacLpcShapeCoefficients];
    // A(z) starts with 1, and the gain stored at the start of each stride is skipped, so only a1..
    // are copied in.
    poly[0] = 1.0;
    std::copy(lo + s * kIsacLpcLowStride + 1,
              lo + (s + 1) * kIsacLpcLowStride, poly + 1);
    IsacPolyToLar(poly, kIsacLpcLowOrder, lar);
    // `poly` is reused for the high model; only its first 7 entries are read, and its ratios land
    // after the 12 low ones.
    std::copy(hi + s * kIsacLpcHighStride + 1,
              hi + (s + 1) * kIsacLpcHighStride, poly + 1);
    IsacPolyToLar(poly, kIsacLpcHighOrder, lar + kIsacLpcLowOrder);
    double scaled[kIsacLpcShapeCoefficients];
    for (int j = 0; j < kIsacLpcShapeCoefficients; ++j) {
      scaled[j] = (lar[j] - tables::kIsacLpcShapeMeans[j]) * IsacLpcShapeScale(j);
    }
    for (int i = 0; i < kIsacLpcShapeCoefficients; ++i) {
      double sum = 0.0;
      for (int j = 0; j < kIsacLpcShapeCoefficients; ++j) {
        sum += tables::kIsacLpcShapeKlt[i][j] * scaled[j];
      }
      // The scaled ratios are multiplied by the KLT and then by a common gain, which the decoder
      // divides out.
      decorrelated[s][i] = tables::kIsacLpcShapeTransformGain * sum;
    }
  }
  // The DCT runs across the six sub-frames for each coefficient; symbol n = k * 18 + i, so k = 1,
  // i = 3 gives n = 21.
  for (int k = 0; k < kIsacLpcSubframes; ++k) {
    for (int i = 0; i < kIsacLpcShapeCoefficients; ++i) {
      double value = 0.0;
      for (int s = 0; s < kIsacLpcSubframes; ++s) {
        value += tables::kIsacLpcSubframeDct[k][s] * decorrelated[s][i];
      }
      const int n = k * kIsacLpcShapeCoefficients + i;
      const int offset = tables::kIsacLpcShapeOffsets[n];
      // The offset is the symbol of value 0, so a value v becomes symbol v + offset; clamping to
      // [-offset, max - offset] keeps the symbol in 0..max. With offset 5 and max 10, -7.3 gives
      // symbol 0 and 2.6 gives symbol 8.
      symbols[n] = RoundClamped(value, -offset,
                                IsacLpcMaxSymbol(tables::kIsacLpcShapeCdfsLengths, n) -
                                    offset) +
                   offset;
    }
  }
}

// Quantiser symbols -> the filter coefficients a1.. of every model.
void IsacLpcShapesFromSymbols(const int* symbols, double* lo, double* hi) {
  // Undoes the forward steps in reverse order using the transposes: the DCT across sub-frames
  // first, then the KLT, the scale and the mean.
  double decorrelated[kIsacLpcSubframes][kIsacLpcShapeCoefficients];
  for (int s = 0; s < kIsacLpcSubframes; ++s) {
    for (int i = 0; i < kIsacLpcShapeCoefficients; ++i) {
      double sum = 0.0;
      for (int k = 0; k < kIsacLpcSubframes; ++k) {
        const int n = k * kIsacLpcShapeCoefficients + i;
        sum += tables::kIsacLpcSubframeDct[k][s] *
               (symbols[n] - tables::kIsacLpcShapeOffsets[n]);
      }
      decorrelated[s][i] = sum / tables::kIsacLpcShapeTransformGain;
    }
  }
  for (int s = 0; s < kIsacLpcSubframes; ++s) {
    double lar[kIsacLpcShapeCoefficients];
    for (int j = 0; j < kIsacLpcShapeCoefficients; ++j) {
      double sum = 0.0;
      for (int i = 0; i < kIsacLpcShapeCoefficients; ++i) {
        sum += tables::kIsacLpcShapeKlt[i][j] * decorrelated[s][i];
      }
      lar[j] = sum / IsacLpcShapeScale(j) + tables::kIsacLpcShapeMeans[j];
    }
    double poly[kIsacLpcLowOrder + 1];
    // Only a1.. are copied back, so the gains at the start of each stride stay as they were;
    // IsacLpcGainsFromSymbols sets them separately.
    IsacLarToPoly(lar, kIsacLpcLowOrder, poly);
    std::copy(poly + 1, poly + kIsacLpcLowStride, lo + s * kIsacLpcLowStride + 1);
    IsacLarToPoly(lar + kIsacLpcLowOrder, kIsacLpcHighOrder, poly);
    std::copy(poly + 1, poly + kIsacLpcHighStride, hi + s * kIsacLpcHighStride + 1);
  }
}

// ---- Lower-band gains -------------------------------------------------------

double IsacLpcGainAt(const double* lo, const double* hi, int band, int subframe) {
  return band == 0 ? lo[subframe * kIsacLpcLowStride]
                   : hi[subframe * kIsacLpcHighStride];
}

void IsacLpcGainsToSymbols(const double* lo, const double* hi, int* symbols) {
  double log_gains[2][kIsacLpcSubframes];
  for (int b = 0; b < 2; ++b) {
    for (int s = 0; s < kIsacLpcSubframes; ++s) {
      // A gain at or below zero is floored at 1e-30, whose log is about -69, before the mean is
      // removed.
      const double gain = std::max(IsacLpcGainAt(lo, hi, b, s), kIsacLpcMinGain);
      log_gains[b][s] =
          kIsacLpcGainLogScale * (std::log(gain) - tables::kIsacLpcGainMeans[b][s]);
    }
  }
  // Row r of the 2x2 matrix mixes the two bands per sub-frame; the DCT then runs across the
  // sub-frames, and symbol n = r * 6 + k.
  for (int r = 0; r < 2; ++r) {
    double across_bands[kIsacLpcSubframes];
    for (int s = 0; s < kIsacLpcSubframes; ++s) {
      across_bands[s] = tables::kIsacLpcGain2x2[r][0] * log_gains[0][s] +
                        tables::kIsacLpcGain2x2[r][1] * log_gains[1][s];
    }
    for (int k = 0; k < kIsacLpcSubframes; ++k) {
      double value = 0.0;
      for (int s = 0; s < kIsacLpcSubframes; ++s) {
        value += tables::kIsacLpcSubframeDct[k][s] * across_bands[s];
      }
      const int n = r * kIsacLpcSubframes + k;
      const int offset = tables::kIsacLpcGainOffsets[n];
      symbols[n] =
          RoundClamped(value, -offset,
                       IsacLpcMaxSymbol(tables::kIsacLpcGainCdfsLengths, n) - offset) +
          offset;
    }
  }
}

// Applies the transposed DCT, then the transposed 2x2 matrix, then exp of the quarter-scaled log
// plus the mean; each gain is written at the start of its stride.
void IsacLpcGainsFromSymbols(const int* symbols, double* lo, double* hi) {
  double across_bands[2][kIsacLpcSubframes];
  for (int r = 0; r < 2; ++r) {
    for (int s = 0; s < kIsacLpcSubframes; ++s) {
      double sum = 0.0;
      for (int k = 0; k < kIsacLpcSubframes; ++k) {
        const int n = r * kIsacLpcSubframes + k;
        sum += tables::kIsacLpcSubframeDct[k][s] *
               (symbols[n] - tables::kIsacLpcGainOffsets[n]);
      }
      across_bands[r][s] = sum;
    }
  }
  for (int s = 0; s < kIsacLpcSubframes; ++s) {
    for (int b = 0; b < 2; ++b) {
      const double log_gain = tables::kIsacLpcGain2x2[0][b] * across_bands[0][s] +
                              tables::kIsacLpcGain2x2[1][b] * across_bands[1][s];
      const double gain = std::exp(log_gain / kIsacLpcGainLogScale +
                                   tables::kIsacLpcGainMeans[b][s]);
      (b == 0 ? lo[s * kIsacLpcLowStride] : hi[s * kIsacLpcHighStride]) = gain;
    }
  }
}

// ---- Upper band ---------------------------------------------------------------

struct IsacUpperBandLarLayout {
  // 4 vectors at 16 kHz, 2 at 12 kHz; the tables below hold vectors * 4 entries.
  int vectors;
  const double* mean;
  const double* across;  // vectors x vectors, row major
  // The value of symbol 0 for each coded value.
  const double* left_edges;
  // The number of symbols for each coded value; encoder and decoder both keep symbols below it.
  const int16_t* levels;
  const uint16_t* const* cdfs;
};

// Returns false for any bandwidth other than 12 or 16 and leaves `layout` unwritten, so callers
// must check the result.
bool IsacUpperBandLarLayoutFor(int bandwidth_khz, IsacUpperBandLarLayout* layout) {
  if (bandwidth_khz == 16) {
    *layout = {kIsacUpperBandLarVectors16, kIsacUpperBandLarMean16,
               &tables::kIsacUpperBandLarDct4[0][0],
               tables::kIsacUpperBandLarLeftEdges16,
               tables::kIsacUpperBandLarLevels16, tables::kIsacUpperBandLarCdfs16};
    return true;
  }
  if (bandwidth_khz == 12) {
    *layout = {kIsacUpperBandLarVectors12, kIsacUpperBandLarMean12,
               &tables::kIsacUpperBandLarDct2[0][0],
               tables::kIsacUpperBandLarLeftEdges12,
               tables::kIsacUpperBandLarLevels12, tables::kIsacUpperBandLarCdfs12};
    return true;
  }
  return false;
}

// Buffers are sized for the 16 kHz layout; at 12 kHz only the first 8 entries are used.
constexpr int kIsacUpperBandMaxLarValues =
    kIsacUpperBandLarVectors16 * kIsacUpperBandLarOrder;

// Dequantises each symbol as left edge + step * symbol, applies the transposed transform across
// vectors, then the transposed DCT within each vector, and adds the mean back.
void IsacUpperBandLarsFromSymbols(const IsacUpperBandLarLayout& layout,
                                  const int* symbols, double* lars) {
  const int order = kIsacUpperBandLarOrder;
  double within[kIsacUpperBandLarVectors16][kIsacUpperBandLarOrder];
  for (int v = 0; v < layout.vectors; ++v) {
    for (int i = 0; i < order; ++i) {
      double sum = 0.0;
      for (int k = 0; k < layout.vectors; ++k) {
        const int n = k * order + i;
        const double value =
            layout.left_edges[n] + tables::kIsacUpperBandLarStep * symbols[n];
        sum += layout.across[k * layout.vectors + v] * value;
      }
      within[v][i] = sum;
    }
  }
  for (int v = 0; v < layout.vectors; ++v) {
    for (int j = 0; j < order; ++j) {
      double sum = 0.0;
      for (int i = 0; i < order; ++i) {
        sum += tables::kIsacUpperBandLarDct4[i][j] * within[v][i];
      }
      lars[v * order + j] = sum + layout.mean[j];
    }
  }
}

// Dequantises as left edge + 0.1 * symbol, applies the transposed 6x6 transform and undoes the
// encoder's log and offset with exp.
void IsacUpperBandGainsFromSymbols(const int* symbols, double* gains) {
  for (int s = 0; s < kIsacUpperBandGains; ++s) {
    double sum = 0.0;
    for (int r = 0; r < kIsacUpperBandGains; ++r) {
      const double value = tables::kIsacUpperBandGainLeftEdges[r] +
                           kIsacUpperBandGainStep * symbols[r];
      sum += tables::kIsacUpperBandGainTransform[r][s] * value;
    }
    gains[s] = std::exp(sum - kIsacUpperBandGainLogOffset);
  }
}

}  // namespace

// ---- Lower band ---------------------------------------------------------------

void IsacEncodeLpcShapesLb(double* lo, double* hi, IsacBitstream* stream) {
  int symbols[1 + kIsacLpcShapeValues];
  // The model symbol and the shapes share one array but are coded in two calls, the model with a
  // one-entry table array.
  symbols[0] = 0;  // the only model
  IsacLpcShapesToSymbols(lo, hi, symbols + 1);
  const uint16_t* model_cdf = tables::kIsacLpcModelCdf;
  stream->EncodeSymbols(symbols, &model_cdf, 1);
  stream->EncodeSymbols(symbols + 1, tables::kIsacLpcShapeCdfs, kIsacLpcShapeValues);
  // The inputs are replaced by what a decoder will rebuild, so later encoding steps work on the
  // same filters as the receiver.
  IsacLpcShapesFromSymbols(symbols + 1, lo, hi);
}

void IsacEncodeLpcGainsLb(double* lo, double* hi, IsacBitstream* stream) {
  int symbols[kIsacLpcGainValues];
  IsacLpcGainsToSymbols(lo, hi, symbols);
  stream->EncodeSymbols(symbols, tables::kIsacLpcGainCdfs, kIsacLpcGainValues);
  IsacLpcGainsFromSymbols(symbols, lo, hi);
}

int IsacDecodeLpcLb(IsacBitstream* stream, double* lo, double* hi) {
  const uint16_t* model_cdf = tables::kIsacLpcModelCdf;
  const int16_t model_initial = 0;
  int model = -1;
  // A negative result means the stream could not be decoded; the outputs are left untouched.
  if (stream->DecodeOneStep(&model, &model_cdf, &model_initial, 1) < 0) {
    return -kIsacLpcDecodeError;
  }
  if (model != 0) return -kIsacLpcModelError;

  int shape_symbols[kIsacLpcShapeValues];
  if (stream->DecodeOneStep(shape_symbols, tables::kIsacLpcShapeCdfs,
                            tables::kIsacLpcShapeOffsets, kIsacLpcShapeValues) < 0) {
    return -kIsacLpcDecodeError;
  }
  int gain_symbols[kIsacLpcGainValues];
  // The byte count after the last call is what the function returns.
  const int consumed =
      stream->DecodeOneStep(gain_symbols, tables::kIsacLpcGainCdfs,
                            tables::kIsacLpcGainOffsets, kIsacLpcGainValues);
  if (consumed < 0) return -kIsacLpcDecodeError;
  // Every symbol is checked against its table before any output is written, so a failure anywhere
  // leaves `lo` and `hi` as they were.
  for (int n = 0; n < kIsacLpcShapeValues; ++n) {
    if (shape_symbols[n] < 0 ||
        shape_symbols[n] > IsacLpcMaxSymbol(tables::kIsacLpcShapeCdfsLengths, n)) {
      return -kIsacLpcDecodeError;
    }
  }
  for (int n = 0; n < kIsacLpcGainValues; ++n) {
    if (gain_symbols[n] < 0 ||
        gain_symbols[n] > IsacLpcMaxSymbol(tables::kIsacLpcGainCdfsLengths, n)) {
      return -kIsacLpcDecodeError;
    }
  }
  IsacLpcShapesFromSymbols(shape_symbols, lo, hi);
  IsacLpcGainsFromSymbols(gain_symbols, lo, hi);
  return consumed;
}

// ---- Upper band ---------------------------------------------------------------

void IsacEncodeLarUb(double* lars, int bandwidth_khz, IsacBitstream* stream) {
  IsacUpperBandLarLayout layout;
  // An unknown bandwidth writes no symbols and leaves `lars` unchanged.
  if (!IsacUpperBandLarLayoutFor(bandwidth_khz, &layout)) return;
  const int order = kIsacUpperBandLarOrder;
  double within[kIsacUpperBandLarVectors16][kIsacUpperBandLarOrder];
  // The forward path runs the 4-point DCT within each vector first, then the transform across
  // vectors, the reverse of the dequantiser's order.
  for (int v = 0; v < layout.vectors; ++v) {
    for (int i = 0; i < order; ++i) {
      double sum = 0.0;
      for (int j = 0; j < order; ++j) {
        sum += tables::kIsacUpperBandLarDct4[i][j] *
               (lars[v * order + j] - layout.mean[j]);
      }
      within[v][i] = sum;
    }
  }
  int symbols[kIsacUpperBandMaxLarValues];
  for (int k = 0; k < layout.vectors; ++k) {
    for (int i = 0; i < order; ++i) {
      double value = 0.0;
      for (int v = 0; v < layout.vectors; ++v) {
        value += layout.across[k * layout.vectors + v] * within[v][i];
      }
      const int n = k * order + i;
      // The symbol is floor((value - left edge) / step + 0.5), clamped to 0..levels - 1, so a
      // value below the left edge gives 0.
      symbols[n] = FloorHalfClamped(
          (value - layout.left_edges[n]) / tables::kIsacUpperBandLarStep,
          layout.levels[n]);
    }
  }
  stream->EncodeSymbols(symbols, layout.cdfs, layout.vectors * order);
  // Replaces the inputs by their dequantised values, matching what the decoder yields.
  IsacUpperBandLarsFromSymbols(layout, symbols, lars);
}

int IsacDecodeLarUb(IsacBitstream* stream, int bandwidth_khz, double* lars) {
  IsacUpperBandLarLayout layout;
  if (!IsacUpperBandLarLayoutFor(bandwidth_khz, &layout)) {
    return -kIsacLpcDecodeError;
  }
  const int count = layout.vectors * kIsacUpperBandLarOrder;
  // The one-step searches start at the level of value 0, the middle one.
  int16_t initial_indices[kIsacUpperBandMaxLarValues];
  for (int n = 0; n < count; ++n) {
    // Nine levels start the search at index 4; eight start it at index 3.
    initial_indices[n] = static_cast<int16_t>((layout.levels[n] - 1) / 2);
  }
  int symbols[kIsacUpperBandMaxLarValues];
  const int consumed =
      stream->DecodeOneStep(symbols, layout.cdfs, initial_indices, count);
  if (consumed < 0) return -kIsacLpcDecodeError;
  for (int n = 0; n < count; ++n) {
    // The symbol must lie in 0..levels - 1 of its own table before it is used.
    if (symbols[n] < 0 || symbols[n] >= layout.levels[n]) {
      return -kIsacLpcDecodeError;
    }
  }
  IsacUpperBandLarsFromSymbols(layout, symbols, lars);
  return consumed;
}

void IsacEncodeLpcGainsUb(double* gains, IsacBitstream* stream) {
  double log_gains[kIsacUpperBandGains];
  for (int s = 0; s < kIsacUpperBandGains; ++s) {
    // Adds the offset that IsacUpperBandGainsFromSymbols subtracts after its exp; the 1e-30 floor
    // keeps the log finite.
    log_gains[s] =
        std::log(std::max(gains[s], kIsacLpcMinGain)) + kIsacUpperBandGainLogOffset;
  }
  int symbols[kIsacUpperBandGains];
  for (int r = 0; r < kIsacUpperBandGains; ++r) {
    double value = 0.0;
    for (int s = 0; s < kIsacUpperBandGains; ++s) {
      value += tables::kIsacUpperBandGainTransform[r][s] * log_gains[s];
    }
    // For example, a value of 0.23 above a left edge of -0.5 gives 7.3 + 0.5 = 7.8, so symbol 7.
    symbols[r] = FloorHalfClamped(
        (value - tables::kIsacUpperBandGainLeftEdges[r]) / kIsacUpperBandGainStep,
        tables::kIsacUpperBandGainLevels[r]);
  }
  stream->EncodeSymbols(symbols, tables::kIsacUpperBandGainCdfs, kIsacUpperBandGains);
  IsacUpperBandGainsFromSymbols(symbols, gains);
}

int IsacDecodeLpcGainsUb(IsacBitstream* stream, double* gains) {
  int symbols[kIsacUpperBandGains];
  const int consumed =
      stream->DecodeOneStep(symbols, tables::kIsacUpperBandGainCdfs,
                            tables::kIsacUpperBandGainZeroIndex, kIsacUpperBandGains);
  if (consumed < 0) return -kIsacLpcDecodeError;
  for (int r = 0; r < kIsacUpperBandGains; ++r) {
    // A symbol at or above its level count is rejected before any gain is written.
    if (symbols[r] < 0 || symbols[r] >= tables::kIsacUpperBandGainLevels[r]) {
      return -kIsacLpcDecodeError;
    }
  }
  IsacUpperBandGainsFromSymbols(symbols, gains);
  return consumed;
}

}  // namespace vrtc
