// Interpolation of the transmitted upper-band log-area-ratio vectors into one
// 4th-order direct-form filter per 40-sample sub-frame.
//
// 16 kHz bandwidth: four vectors (the previous frame's last one first) span
// three stretches of 5 points that share their end points; the 12 points after
// the first are the 12 sub-frames. 12 kHz: two vectors span 6 points, one per
// sub-frame.
//
// Usage:
//   double polys[12 * 5];
//   IsacInterpolateUpperBandLars(lars, 16, polys);  // [1, a1..a4] per sub-frame
#ifndef MODULES_AUDIO_CODING_CODECS_ISAC_BANDS_INTERNAL_UPPER_BAND_LPC_H_
#define MODULES_AUDIO_CODING_CODECS_ISAC_BANDS_INTERNAL_UPPER_BAND_LPC_H_

namespace vrtc {

// Sub-frames of 40 samples per 30 ms upper-band frame.
constexpr int kIsacUpperBand16Subframes = 12;
constexpr int kIsacUpperBand12Subframes = 6;

// lars: 16 (16 kHz) or 8 (12 kHz) values; polys: per sub-frame 5 values
// [1, a1..a4]. Returns the number of sub-frames written (12 or 6), or 0 for
// another bandwidth.
int IsacInterpolateUpperBandLars(const double* lars,
                                 int bandwidth_khz,
                                 double* polys);

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_CODECS_ISAC_BANDS_INTERNAL_UPPER_BAND_LPC_H_
