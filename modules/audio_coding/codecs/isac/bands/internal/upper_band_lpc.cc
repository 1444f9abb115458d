#include "modules/audio_coding/codecs/isac/bands/internal/upper_band_lpc.h"

#include "modules/audio_coding/codecs/isac/parameters/lpc_coding.h"
#include "modules/audio_coding/codecs/isac/parameters/lpc_conversions.h"

namespace vrtc {
namespace {

// Writes `points` filters interpolated linearly from `from` to `to`, the
// first at `from` itself.
void IsacInterpolateSpan(const double* from, const double* to, int points,
                         bool skip_first, double* polys) {
  int written = 0;
  for (int p = skip_first ? 1 : 0; p < points; ++p) {
    const double weight = static_cast<double>(p) / (points - 1);
    double lar[kIsacUpperBandLarOrder];
    for (int i = 0; i < kIsacUpperBandLarOrder; ++i)
      lar[i] = (1.0 - weight) * from[i] + weight * to[i];
    IsacLarToPoly(lar, kIsacUpperBandLarOrder,
                  polys + written * (kIsacUpperBandLarOrder + 1));
    ++written;
  }
}

}  // namespace

int IsacInterpolateUpperBandLars(const double* lars, int bandwidth_khz,
                                 double* polys) {
  constexpr int kStride = kIsacUpperBandLarOrder + 1;
  if (bandwidth_khz == 16) {
    // Points 0..12 over three spans of 5; point 0 is the previous frame's
    // last filter, points 1..12 are this frame's sub-frames.
    for (int span = 0; span < 3; ++span) {
      IsacInterpolateSpan(lars + span * kIsacUpperBandLarOrder,
                          lars + (span + 1) * kIsacUpperBandLarOrder, 5,
                          /*skip_first=*/true, polys + span * 4 * kStride);
    }
    return kIsacUpperBand16Subframes;
  }
  if (bandwidth_khz == 12) {
    IsacInterpolateSpan(lars, lars + kIsacUpperBandLarOrder, 6,
                        /*skip_first=*/false, polys);
    return kIsacUpperBand12Subframes;
  }
  return 0;
}

}  // namespace vrtc
