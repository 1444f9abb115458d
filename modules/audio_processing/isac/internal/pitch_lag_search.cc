#include "modules/audio_processing/isac/internal/pitch_lag_search.h"

#include <math.h>
#include <string.h>

#include "modules/audio_processing/isac/pre_filter_bank.h"

namespace vrtc {
namespace isac_pitch_internal {

namespace {

constexpr int kLagSearchDiagonals = 11;  // Rows either side of lag1 = lag2.
constexpr int kLagSearchRows = 2 * kLagSearchDiagonals + 1;
// Row layout: column c holds lag1 index c - 2; row r pairs it with lag2 =
// lag1 + 11 - r. Two zero columns at each end keep neighbours in range.
constexpr int kLagSearchRowWidth = kPitchLagSpan + 4;
constexpr int kLagSearchMiddleRow = kLagSearchDiagonals;
// Lag (8 kHz samples, halved) of column 0: lag index 0 is lag 8.
constexpr int kLagSearchColumnToLag = 6;
// The peak refinement reaches two rows and five columns beyond a peak.
constexpr int kLagSearchMarginRows = 2;
constexpr int kLagSearchMarginCells = 8;
constexpr int kLagSearchSurfaceCells =
    (kLagSearchRows + 2 * kLagSearchMarginRows) * kLagSearchRowWidth + 2 * kLagSearchMarginCells;

constexpr int kLagSearchMaxPeaks = 10;
constexpr double kLagSearchPeakThreshold = 0.6;
constexpr double kLagSearchShortLagPreference = 0.85;
constexpr double kLagSearchMinLag = 20.0;
constexpr double kLagSearchMaxLag = 140.0;

constexpr double kLagSearchUpperFactors[2] = {0.0347, 0.3826};
constexpr double kLagSearchLowerFactors[2] = {0.1544, 0.744};

// Half-sample interpolator between taps 3 and 4.
constexpr double kLagSearchHalfSample[8] = {-0.0006755602864, 0.02184247643159,
                                            -0.12203175715679, 0.6008648410116,
                                            0.6008648410116,  -0.12203175715679,
                                            0.02184247643159, -0.0006755602864};

double LagSearchInterpolate(const double* cell) {
  double sum = 0.0;
  for (int t = 0; t < 8; ++t) {
    sum += kLagSearchHalfSample[t] * cell[t - 3];
  }
  return sum;
}

// The surface value at lag offsets (a2 / 2, b2 / 2) from the cell `peak`
// (a2 and b2 both even: a cell; both odd: half-way between two cells of one
// row, interpolated along the row).
double LagSearchValueAt(const double* peak, int a2, int b2) {
  const int row_offset = (a2 - b2) / 2;  // lag2 - lag1 shrinks by a - b.
  if (a2 % 2 == 0) {
    return peak[row_offset * kLagSearchRowWidth + a2 / 2];
  }
  // Left cell of the pair: lag1 offset a - 1/2 (a2 - 1 is even, so exact).
  const int column = (a2 - 1) / 2;
  return LagSearchInterpolate(peak + row_offset * kLagSearchRowWidth + column);
}

}  // namespace

void DecimatePitchInput(const double* in, double* state, double* out) {
  constexpr int kLength = 240;
  // Branch pairs (in[2n - 1], in[2n]): the later sample through the upper
  // all-pass pair, the earlier one (odd, delayed by one) through the lower.
  double delayed[kLength];
  delayed[0] = state[4];
  memcpy(delayed + 1, in, sizeof(double) * (kLength - 1));
  state[4] = in[kLength - 1];
  AllpassFilterForDec(delayed + 1, kLagSearchUpperFactors, kLength - 1, state);
  AllpassFilterForDec(delayed, kLagSearchLowerFactors, kLength, state + 2);
  for (int n = 0; n < kLength / 2; ++n) {
    out[n] = delayed[2 * n] + delayed[2 * n + 1];
  }
}

void FitPitchPeak(const double t[3][3], double* lag1, double* lag2, double* peak_value) {
  const double c = t[1][1];
  const double b0 = 0.5 * (t[1][2] + t[2][1] - t[0][1] - t[1][0]);
  const double b1 = 0.5 * (t[1][0] + t[2][1] - t[0][1] - t[1][2]);
  double a01 = -0.5 * (t[0][0] + t[2][2] - t[1][0] - t[2][1]);
  const double t1 = 0.5 * (t[0][0] + t[2][2]) - c;
  const double t2 = 0.5 * (t[2][0] + t[0][2]) - c;
  const double d = (t[0][1] + t[1][2] + t[1][0] + t[2][1]) - 4.0 * c - t1 - t2;
  double a00 = -t1 - 0.5 * d;
  double a11 = -t2 - 0.5 * d;

  // Not a proper maximum (flat or saddle): keep the cell.
  if (a00 < 1e-7 || a00 * a11 - a01 * a01 < 1e-7) {
    *peak_value = c;
    return;
  }
  // (delta1, delta2) = 0.5 * inv(A) * b through the Cholesky factor of A.
  a00 = sqrt(a00);
  a01 = a01 / a00;
  a11 = sqrt(a11 - a01 * a01);
  const double y0 = b0 / a00;
  const double y1 = (b1 - y0 * a01) / a11;
  double delta2 = y1 / a11;
  double delta1 = 0.5 * (y0 - delta2 * a01) / a00;
  delta2 *= 0.5;

  const double length2 = delta1 * delta1 + delta2 * delta2;
  if (length2 > 1.0) {
    delta1 /= length2;
    delta2 /= length2;
  }
  *peak_value = 0.5 * (b0 * delta1 + b1 * delta2) + c;
  *lag1 += delta1;
  *lag2 += delta2;
}

void PitchLagsFromCorrelations(const double* corr1, const double* corr2, double* lags) {
  double surface_cells[kLagSearchSurfaceCells];
  memset(surface_cells, 0, sizeof(surface_cells));
  double* surface = surface_cells + kLagSearchMarginRows * kLagSearchRowWidth + kLagSearchMarginCells;
  auto cell = [surface](int row, int column) -> double& {
    return surface[row * kLagSearchRowWidth + column];
  };

  double max_value = 0.0;
  int max_row = 0;
  int max_column = 0;
  auto put = [&](int row, int column, double value) {
    cell(row, column) = value;
    if (value > max_value) {
      max_value = value;
      max_row = row;
      max_column = column;
    }
  };

  for (int k = 0; k < kPitchLagSpan; ++k) {
    put(kLagSearchMiddleRow, k + 2, corr1[k] + corr2[k]);
  }
  // Outermost diagonals first, then inwards; lag pairs further apart and
  // of more different size count less.
  for (int d = kLagSearchDiagonals; d >= 1; --d) {
    const double scale = d == kLagSearchDiagonals ? 0.2 : (d == kLagSearchDiagonals - 1 ? 0.9 : 1.0);
    for (int k = 0; k < kPitchLagSpan - d; ++k) {
      const double ratio = static_cast<double>(k + 12) / static_cast<double>(k + d + 12);
      const double adjust = scale * ratio * (2.0 - ratio);
      put(kLagSearchMiddleRow - d, k + 2, adjust * (corr1[k] + corr2[k + d]));
      put(kLagSearchMiddleRow + d, k + d + 2, adjust * (corr1[k + d] + corr2[k]));
    }
  }

  // Peaks: above 0.6 of the maximum and above the four diagonal neighbours;
  // the outer rows and the two outer cells of each row are not searched.
  const double threshold = kLagSearchPeakThreshold * max_value;
  int peak_rows[kLagSearchMaxPeaks];
  int peak_columns[kLagSearchMaxPeaks];
  int peak_count = 0;
  for (int row = 1; row < kLagSearchRows - 1 && peak_count < kLagSearchMaxPeaks; ++row) {
    const int first = 2 + (row > kLagSearchMiddleRow ? row - kLagSearchMiddleRow : 0) + 2;
    const int last = kPitchLagSpan + 1 - (row < kLagSearchMiddleRow ? kLagSearchMiddleRow - row : 0) - 2;
    for (int column = first; column <= last && peak_count < kLagSearchMaxPeaks; ++column) {
      const double value = cell(row, column);
      if (value > threshold && value > cell(row - 1, column - 1) && value > cell(row - 1, column) &&
          value > cell(row + 1, column) && value > cell(row + 1, column + 1)) {
        peak_rows[peak_count] = row;
        peak_columns[peak_count] = column;
        ++peak_count;
      }
    }
  }

  if (peak_count == 0) {
    double lag1 = max_column + kLagSearchColumnToLag;
    double lag2 = lag1 + kLagSearchDiagonals - max_row;
    if (lag1 < kLagSearchMinLag) lag1 = kLagSearchMinLag;
    if (lag2 < kLagSearchMinLag) lag2 = kLagSearchMinLag;
    lags[0] = lags[1] = lag1;
    lags[2] = lags[3] = lag2;
    return;
  }

  double best_score = 0.0;
  double best_lag1 = 0.0;
  double best_lag2 = 0.0;
  for (int p = 0; p < peak_count; ++p) {
    const double* peak = &cell(peak_rows[p], peak_columns[p]);
    double lag1 = peak_columns[p] + kLagSearchColumnToLag;
    double lag2 = lag1 + kLagSearchDiagonals - peak_rows[p];
    // Centre the 3 x 3 neighbourhood on the largest of the cell and its
    // four half-sample neighbours (offsets in half lags).
    int centre1 = 0;
    int centre2 = 0;
    double centre_value = peak[0];
    constexpr int kHalfSteps[4][2] = {{-1, 1}, {-1, -1}, {1, 1}, {1, -1}};
    double largest_half = -HUGE_VAL;
    int largest = 0;
    for (int h = 0; h < 4; ++h) {
      const double v = LagSearchValueAt(peak, kHalfSteps[h][0], kHalfSteps[h][1]);
      if (v > largest_half) {
        largest_half = v;
        largest = h;
      }
    }
    if (!(centre_value > largest_half)) {
      centre1 = kHalfSteps[largest][0];
      centre2 = kHalfSteps[largest][1];
      centre_value = largest_half;
    }
    double t[3][3];
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        // t[i][j] sits at ((i + j - 2) / 2, (i - j) / 2) from the centre.
        t[i][j] = LagSearchValueAt(peak, centre1 + (i + j - 2), centre2 + (i - j));
      }
    }
    t[1][1] = centre_value;
    lag1 += 0.5 * centre1;
    lag2 += 0.5 * centre2;
    double value;
    FitPitchPeak(t, &lag1, &lag2, &value);
    // Prefer short lags, so a multiple of the period does not win.
    const double score = value * pow(kLagSearchShortLagPreference, log(lag1 + lag2));
    if (p == 0 || score > best_score) {
      best_score = score;
      best_lag1 = lag1;
      best_lag2 = lag2;
    }
  }

  // Back to 8 kHz samples.
  best_lag1 *= 2.0;
  best_lag2 *= 2.0;
  best_lag1 = best_lag1 < kLagSearchMinLag ? kLagSearchMinLag
                                           : (best_lag1 > kLagSearchMaxLag ? kLagSearchMaxLag : best_lag1);
  best_lag2 = best_lag2 < kLagSearchMinLag ? kLagSearchMinLag
                                           : (best_lag2 > kLagSearchMaxLag ? kLagSearchMaxLag : best_lag2);
  lags[0] = lags[1] = best_lag1;
  lags[2] = lags[3] = best_lag2;
}

}  // namespace isac_pitch_internal
}  // namespace vrtc
