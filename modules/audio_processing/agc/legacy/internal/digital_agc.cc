/*
 * Implements the fixed-point digital side of the legacy gain control: a gain table built from
 * compression gain, target level and limiter setting, microphone block energies, and a voice
 * detector that tracks short- and long-term levels in Q10. AnalyzeDigital runs the near-end
 * detector, blends in the far-end detector's ratio, and drives a fast and a slow envelope that
 * select eleven Q16 gains per 10 ms frame from the table, then gates and limits them.
 * ApplyDigitalGains interpolates those gains linearly across each sub-frame of every band.
 * DigitalAgc carries the envelopes, the last gain and the gate between frames, so frames must be
 * analyzed in order.
 */
#include "modules/audio_processing/agc/legacy/internal/digital_agc.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common_audio/signal_processing/resample.h"
#include "common_audio/signal_processing/signal_processing_library.h"
#include "modules/audio_processing/agc/legacy/gain_control.h"

namespace NORVANE_NAMESPACE(vrtc) {
namespace agc_legacy {
namespace {

// 256 * log2(1 + e^k), Q8.
constexpr uint16_t kGeneratorTable[128] = {
    256, 485, 786, 1126, 1484, 1849, 2217, 2586, 2955, 3324, 3693, 4063,
    4432, 4801, 5171, 5540, 5909, 6279, 6648, 7017, 7387, 7756, 8125, 8495,
    8864, 9233, 9603, 9972, 10341, 10711, 11080, 11449, 11819, 12188, 12557, 12927,
    13296, 13665, 14035, 14404, 14773, 15143, 15512, 15881, 16251, 16620, 16989, 17359,
    17728, 18097, 18466, 18836, 19205, 19574, 19944, 20313, 20682, 21052, 21421, 21790,
    22160, 22529, 22898, 23268, 23637, 24006, 24376, 24745, 25114, 25484, 25853, 26222,
    26592, 26961, 27330, 27700, 28069, 28438, 28808, 29177, 29546, 29916, 30285, 30654,
    31024, 31393, 31762, 32132, 32501, 32870, 33240, 33609, 33978, 34348, 34717, 35086,
    35456, 35825, 36194, 36564, 36933, 37302, 37672, 38041, 38410, 38780, 39149, 39518,
    39888, 40257, 40626, 40996, 41365, 41734, 42104, 42473, 42842, 43212, 43581, 43950,
    44320, 44689, 45058, 45428, 45797, 46166, 46536, 46905};

constexpr int32_t kLog10 = 54426;    // log2(10), Q14
constexpr int32_t kLog10_2 = 49321;  // 10 * log10(2), Q14
constexpr int32_t kLogE_1 = 23637;   // log2(e), Q14
constexpr int32_t kLinApprox = 22817;
constexpr int kCompRatio = 3;

// __builtin_clz is undefined for 0, so zero is mapped to 32 explicitly.
int LeadingZeros32(uint32_t v) { return v == 0 ? 32 : __builtin_clz(v); }

// Rounds to nearest with halves away from zero: 7 / 2 gives 4 and -7 / 2 gives -4.
int32_t RoundedDivHalfAway(int64_t num, int64_t den) {
  const bool negative = (num < 0) != (den < 0);
  const int64_t a = std::llabs(num), b = std::llabs(den);
  const int64_t q = (a + b / 2) / b;
  return static_cast<int32_t>(negative ? -q : q);
}

// 2^(t / 2^14) in Q16 with a piecewise-linear fraction (t in Q14, plus the
// Q16 offset of 16 already added by the caller).
int32_t LinearGainFromLog2(int32_t t) {
  // Non-positive exponents give zero gain.
  if (t <= 0) return 0;
  const int int_part = t >> 14;
  const int32_t frac = t & 0x3FFF;
  int32_t frac_approx;
  // The fraction is approximated by two straight segments meeting at one half: frac 8192 gives
  // 16384 - 9951 = 6433 on the upper segment, and the lower segment reaches 6432 at 8191, so the
  // two join.
  if (frac >> 13) {
    frac_approx = (1 << 14) - (((1 << 14) - frac) * ((2 << 14) - kLinApprox) >> 13);
  } else {
    frac_approx = (frac * (kLinApprox - (1 << 14))) >> 13;
  }
  // frac_approx is Q14, so it is shifted to the weight of the integer part; for t = 16 << 14 the
  // result is 1 << 16 = 65536, unity in Q16.
  const int shift = int_part - 14;
  const int64_t frac_part = shift >= 0 ? (static_cast<int64_t>(frac_approx) << shift)
                                       : (frac_approx >> -shift);
  const int64_t gain = (int64_t{1} << int_part) + frac_part;
  return static_cast<int32_t>(std::min<int64_t>(gain, INT32_MAX));
}

}  // namespace

int CalculateGainTable(int32_t* gain_table, int16_t digital_compression_gain_db,
                       int16_t target_level_dbfs, uint8_t limiter_enable,
                       int16_t analog_target) {
  const int32_t G = digital_compression_gain_db;
  const int32_t T = target_level_dbfs;
  const int32_t A = analog_target;
  // The compressed gain is G · 2/3 rounded: G = 9 gives (18 + 1) / 3 = 6; it indexes
  // kGeneratorTable, hence the 0..127 check.
  const int32_t diff_gain = (G * (kCompRatio - 1) + kCompRatio / 2) / kCompRatio;
  if (diff_gain < 0 || diff_gain >= 128) return -1;
  // C++ division truncates toward zero, so a negative G - A rounds toward zero; with G = 9, T = 3,
  // A = 4 this is 1 + 11 / 3 = 4.
  const int32_t max_gain = std::max((A - T) + (2 * (G - A) + 1) / 3, A - T);
  // Entries below this index follow the limiter line when the limiter is on; A = 4 gives 2 + 32768
  // / 24660 = 3.
  const int32_t limiter_index = 2 + (A * 8192) / (kLog10_2 / 2);
  const int32_t const_max_gain = kGeneratorTable[diff_gain];  // Q8
  // At least 20 * 256, so the rounded division never sees zero.
  const int64_t den = 20 * const_max_gain;                      // Q8
  for (int i = 0; i < 32; ++i) {
    // Each entry lowers in_level by 2 * kLog10_2 / 3 in Q14 from diff_gain, starting one step
    // above it at i = 0.
    const int32_t in_level = (diff_gain << 14) - ((2 * (i - 1)) * kLog10_2 + 1) / 3;  // Q14
    const uint32_t abs_in_level = static_cast<uint32_t>(std::abs(in_level));
    const uint32_t int_part = abs_in_level >> 14;
    const uint32_t frac_part = abs_in_level & 0x3FFF;
    int64_t log_approx;  // Q14
    // Past the table's last knot the function is held at its last value, moved from Q8 to Q14.
    if (int_part >= 127) {
      log_approx = static_cast<int64_t>(kGeneratorTable[127]) << 6;
    } else {
      const int64_t step = kGeneratorTable[int_part + 1] - kGeneratorTable[int_part];
      // Linear interpolation between neighbouring Q8 knots with a Q14 fraction, brought to Q14 by
      // the shift of 8.
      log_approx = ((step * frac_part) + (static_cast<int64_t>(kGeneratorTable[int_part]) << 14)) >> 8;
    }
    if (in_level < 0) {
      // log2(1 + 2^-x) = log2(1 + 2^x) - x.
      const int64_t x = (static_cast<int64_t>(abs_in_level) * kLogE_1) >> 14;
      log_approx = std::max<int64_t>(log_approx - x, 0);
    }
    int32_t y;  // dB / 20, Q14
    // With the limiter on, the lowest indices take a straight line set by the target level instead
    // of the compressor curve.
    if (limiter_enable && i < limiter_index) {
      y = ((i - 1) * kLog10_2 - (T << 14) + 10) / 20;
    } else {
      const int64_t numerator =
          static_cast<int64_t>(max_gain) * const_max_gain * 64 - log_approx * diff_gain;
      // The factor 256 and the 20 · const_max_gain divisor leave y in Q14.
      y = RoundedDivHalfAway(numerator * 256, den);
    }
    int32_t t;
    // Large y is halved before the multiply and the rounding shift shortened by one, keeping the
    // same scale.
    if (y > 39000) {
      t = static_cast<int32_t>(((static_cast<int64_t>(y) >> 1) * kLog10 + 4096) >> 13);
    } else {
      t = static_cast<int32_t>((static_cast<int64_t>(y) * kLog10 + 8192) >> 14);
    }
    // y = 0 gives t = 0 and a gain of 65536, unity.
    gain_table[i] = LinearGainFromLog2(t + (16 << 14));
  }
  return 0;
}

// At 16 kHz each block downsamples 32 samples to 16, carrying filter_state across blocks, so all
// 160 samples count; at any other rate a block copies 16 samples from band0, so only the first 80
// are read.
void MicEnergies(uint32_t fs, const int16_t* band0, int32_t* filter_state, int32_t* energies) {
  for (size_t block = 0; block < 5; ++block) {
    int16_t buf[16];
    if (fs == 16000) {
      VrtcSpl_DownsampleBy2(&band0[block * 32], 32, buf, filter_state);
    } else {
      std::memcpy(buf, &band0[block * 16], sizeof(buf));
    }
    energies[block] = VrtcSpl_DotProductWithScale(buf, buf, 16, 4);
  }
}

void InitVad(AgcVad* vad) {
  std::memset(vad, 0, sizeof(*vad));
  // counter starts at 3, so the first long-term update weights the old mean by 4/5; means start at
  // 15 in Q10 and variances at 500 in Q8.
  vad->counter = 3;
  vad->meanLongTerm = 15 << 10;
  vad->varianceLongTerm = 500 << 8;
  vad->meanShortTerm = 15 << 10;
  vad->varianceShortTerm = 500 << 8;
}

namespace {

// Variance Q8 × 4096 and the squared Q10 mean are both Q20, so the square root of their difference
// is a Q10 deviation; zero or negative gives 0, and large values are clamped to INT32_MAX first.
int16_t StdFromMoments(int32_t variance_q8, int16_t mean_q10) {
  const int64_t v = static_cast<int64_t>(variance_q8) * 4096 - static_cast<int64_t>(mean_q10) * mean_q10;
  if (v <= 0) return 0;
  return static_cast<int16_t>(VrtcSpl_Sqrt(static_cast<int32_t>(std::min<int64_t>(v, INT32_MAX))));
}

}  // namespace

int16_t ProcessVad(AgcVad* vad, const int16_t* in, size_t samples) {
  // Ten blocks per frame: blocks of 16 samples are averaged in pairs down to 8, while any other
  // size copies 8 samples directly.
  const size_t per_block = samples / 10;
  for (int block = 0; block < 10; ++block) {
    int16_t buf1[8];
    const int16_t* src = in + block * per_block;
    if (per_block == 16) {
      for (int j = 0; j < 8; ++j) buf1[j] = static_cast<int16_t>((src[2 * j] + src[2 * j + 1]) >> 1);
    } else {
      std::memcpy(buf1, src, sizeof(buf1));
    }
    int16_t buf2[4];
    VrtcSpl_DownsampleBy2(buf1, 8, buf2, vad->downState);
    uint32_t energy = 0;
    for (int k = 0; k < 4; ++k) {
      // A one-pole high-pass with coefficient 600/1024 on the four downsampled samples; the two
      // energy terms add up to about out² / 64.
      const int32_t out = buf2[k] + vad->HPstate;
      vad->HPstate = static_cast<int16_t>(((out * 600) >> 10) - buf2[k]);
      energy += static_cast<uint32_t>(out * (out >> 6) + ((out * (out & 63)) >> 6));
    }
    // The level is the energy's bit length: energy 0 counts as 31 zeros, giving (15 - 31) × 2048 =
    // -32768, and energy 2^16 has 15 zeros and gives 0.
    const int zeros = energy == 0 ? 31 : std::min(LeadingZeros32(energy), 31);
    const int32_t db = (15 - zeros) * 2048;  // Q10

    // counter stops at 250, so the long-term statistics become a running average weighted by at
    // most 250/251 on the past.
    if (vad->counter < 250) vad->counter++;
    // A Q10 value squared is Q20; shifting by 12 leaves Q8 to match the variances.
    const int32_t db_sq = (db * db) >> 12;
    // Short term.
    vad->meanShortTerm = static_cast<int16_t>((15 * vad->meanShortTerm + db) >> 4);
    vad->varianceShortTerm = (15 * vad->varianceShortTerm + db_sq) / 16;
    vad->stdShortTerm = StdFromMoments(vad->varianceShortTerm, vad->meanShortTerm);
    // Long term.
    const int32_t n1 = vad->counter + 1;
    vad->meanLongTerm = static_cast<int16_t>((vad->meanLongTerm * vad->counter + db) / n1);
    vad->varianceLongTerm = static_cast<int32_t>(
        (static_cast<int64_t>(vad->varianceLongTerm) * vad->counter + db_sq) / n1);
    vad->stdLongTerm = StdFromMoments(vad->varianceLongTerm, vad->meanLongTerm);
    // A constant input level leaves no deviation; divide by at least 1.
    const int32_t std_long = std::max<int32_t>(vad->stdLongTerm, 1);
    // The new ratio is about 192 × the block's deviation in long-term standard deviations plus
    // 52/64 of the previous ratio, held within ±2048.
    const int32_t ratio = ((12288 * static_cast<int16_t>(db - vad->meanLongTerm)) / std_long +
                           vad->logRatio * 52) >> 6;
    vad->logRatio = static_cast<int16_t>(std::clamp(ratio, -2048, 2048));
  }
  return vad->logRatio;
}

int InitDigital(DigitalAgc* digital, int16_t agc_mode) {
  // Fixed digital mode starts the slow envelope at 0, the other modes at 134217728; gain starts at
  // 65536, unity in Q16.
  digital->capacitorSlow = agc_mode == kAgcModeFixedDigital ? 0 : 134217728;
  digital->capacitorFast = 0;
  digital->gain = 65536;
  digital->gatePrevious = 0;
  digital->agcMode = agc_mode;
  InitVad(&digital->vadNearend);
  InitVad(&digital->vadFarend);
  return 0;
}

int AddFarendToDigital(DigitalAgc* digital, const int16_t* in_far, size_t samples) {
  // Only the far-end detector's logRatio is used afterwards, read by AnalyzeDigital.
  ProcessVad(&digital->vadFarend, in_far, samples);
  return 0;
}

namespace {

// 512 * leading zeros minus the 9 bits below the leading one: a falling log.
int32_t LogMeasure(int32_t v) {
  // Zero or negative values count as 31 zeros with no fraction, giving 15872, the largest result.
  const int zeros = v <= 0 ? 31 : VrtcSpl_NormU32(static_cast<uint32_t>(v));
  const uint32_t below = v <= 0 ? 0 : ((static_cast<uint32_t>(v) << zeros) & 0x7FFFFFFF) >> 22;
  return 512 * zeros - static_cast<int32_t>(below);
}

}  // namespace

int AnalyzeDigital(DigitalAgc* digital, const int16_t* band0, uint32_t fs,
                   int16_t low_level_signal, int32_t* gains) {
  // 8 samples per sub-frame at 8 kHz, 16 at every other rate.
  const size_t L = fs == 8000 ? 8 : 16;
  const size_t samples = 10 * L;
  int32_t log_ratio = ProcessVad(&digital->vadNearend, band0, samples);
  // After ten near-end blocks the near ratio is weighted 3/4 and the far-end ratio is subtracted
  // at 1/4, so far-end activity lowers it.
  if (digital->vadNearend.counter > 10) {
    log_ratio = (3 * log_ratio - digital->vadFarend.logRatio) >> 2;
  }
  int32_t decay;
  // decay is never positive: at log_ratio above 1024 it is -65, below 0 it is 0, and in between it
  // is linear, so 512 gives -33280 >> 10 = -33, since the shift floors.
  if (log_ratio > 1024) {
    decay = -65;
  } else if (log_ratio < 0) {
    decay = 0;
  } else {
    decay = (-65 * log_ratio) >> 10;
  }
  // Outside fixed digital mode a steady long-term level (std under 4000) or low_level_signal stops
  // the decay; between 4000 and 8096 the decay is scaled by (std - 4000) / 4096, so 6048 halves
  // it.
  if (digital->agcMode != kAgcModeFixedDigital) {
    const int32_t std = digital->vadNearend.stdLongTerm;
    if (std < 4000) {
      decay = 0;
    } else if (std < 8096) {
      decay = ((std - 4000) * decay) >> 12;
    }
    if (low_level_signal != 0) decay = 0;
  }

  int32_t env[10];
  for (size_t k = 0; k < 10; ++k) {
    int32_t max_sq = 0;
    for (size_t n = 0; n < L; ++n) {
      const int32_t s = band0[k * L + n];
      max_sq = std::max(max_sq, s * s);
    }
    // env holds each sub-frame's peak squared sample.
    env[k] = max_sq;
  }

  // gains[0] is the previous frame's last gain, so the interpolation starts where the last frame
  // ended.
  gains[0] = digital->gain;
  int32_t level = 0;
  for (size_t k = 0; k < 10; ++k) {
    // The fast envelope loses 1000/65536 of itself per sub-frame and jumps up to any higher peak.
    digital->capacitorFast -= static_cast<int32_t>((static_cast<int64_t>(digital->capacitorFast) * 1000) >> 16);
    if (env[k] > digital->capacitorFast) digital->capacitorFast = env[k];
    // The slow envelope rises by 500/65536 of the gap to a higher peak and otherwise shrinks by
    // decay/65536, so with decay 0 it holds.
    if (env[k] > digital->capacitorSlow) {
      digital->capacitorSlow += static_cast<int32_t>((static_cast<int64_t>(env[k] - digital->capacitorSlow) * 500) >> 16);
    } else {
      digital->capacitorSlow += static_cast<int32_t>((static_cast<int64_t>(digital->capacitorSlow) * decay) >> 16);
    }
    level = std::max(digital->capacitorFast, digital->capacitorSlow);
    // The table index is the level's leading-zero count, so louder levels use lower indices; frac
    // is the 12 bits below the leading one and interpolates toward the louder entry gainTable[z -
    // 1], and z is kept at least 1 so that entry exists.
    const int zeros = level <= 0 ? 31 : VrtcSpl_NormU32(static_cast<uint32_t>(level));
    const int32_t frac = level <= 0 ? 0 : static_cast<int32_t>(((static_cast<uint32_t>(level) << zeros) & 0x7FFFFFFF) >> 19);
    const int z = std::max(zeros, 1);
    const int64_t step = static_cast<int64_t>(digital->gainTable[z - 1]) - digital->gainTable[z];
    gains[k + 1] = digital->gainTable[z] + static_cast<int32_t>((step * frac) >> 12);
  }

  // Speech gate: pull the gains toward the table's zero-level gain when the
  // fast envelope does not stand out from the level.
  int32_t gate = 1000 + LogMeasure(digital->capacitorFast) - LogMeasure(level) -
                 digital->vadNearend.stdShortTerm;
  // The cast to int16_t wraps values outside its range before the sign test.
  gate = static_cast<int16_t>(gate);
  if (gate < 0) {
    digital->gatePrevious = 0;
  } else {
    // Smoothed with weight 1/8 on the new value.
    gate = (gate + 7 * digital->gatePrevious) >> 3;
    digital->gatePrevious = static_cast<int16_t>(gate);
    if (gate > 0) {
      // Gains move to gainTable[0] + diff × (178 + adj) / 256: gate 1 gives adj 78 and a factor of
      // 1, gate 2500 or more gives 178/256.
      const int32_t adj = gate < 2500 ? (2500 - gate) >> 5 : 0;
      for (size_t k = 0; k < 10; ++k) {
        const int64_t diff = static_cast<int64_t>(gains[k + 1]) - digital->gainTable[0];
        // Large differences are shifted first, dropping their low 8 bits.
        const int64_t scaled = diff > 8388608 ? (diff >> 8) * (178 + adj) : (diff * (178 + adj)) >> 8;
        gains[k + 1] = digital->gainTable[0] + static_cast<int32_t>(scaled);
      }
    }
  }

  // Overload limiter: back the gain off in 0.1 dB steps until the envelope
  // times the gain stays within full scale.
  for (size_t k = 0; k < 10; ++k) {
    int z = 10;
    // z is 10 for gains under 47452160; larger gains take a shift from their leading zeros that
    // scales them further down before squaring.
    if (gains[k + 1] >= 47452160) z = 17 - VrtcSpl_NormU32(static_cast<uint32_t>(gains[k + 1]));
    auto exceeds = [&](int32_t gain) {
      const int64_t g = (gain >> z) + 1;
      // Compares env × gain² against 32767 scaled by the same shifts, all in int64.
      const int64_t lhs = (((env[k] >> 12) + 1) * g * g) / 8192;
      const int shift = 22 - 2 * z;
      const int64_t rhs = shift >= 0 ? (int64_t{32767} << shift) : (int64_t{32767} >> -shift);
      return lhs > rhs;
    };
    while (gains[k + 1] > 0 && exceeds(gains[k + 1])) {
      // Each pass keeps 253/256 of the gain; large gains are divided first.
      gains[k + 1] = gains[k + 1] > 8388607 ? (gains[k + 1] / 256) * 253
                                            : gains[k + 1] * 253 / 256;
    }
  }
  // Gain reductions lead by one sub-frame.
  for (size_t k = 1; k < 10; ++k) gains[k] = std::min(gains[k], gains[k + 1]);
  // The last knot becomes the next frame's gains[0].
  digital->gain = gains[10];
  return 0;
}

void ApplyDigitalGains(const int32_t* gains, uint32_t fs, int16_t* const* out, size_t num_bands) {
  const size_t L = fs == 8000 ? 8 : 16;
  for (size_t b = 0; b < num_bands; ++b) {
    int16_t* y = out[b];
    for (size_t k = 0; k < 10; ++k) {
      // Gains are carried as 16 × Q16 so the per-sample step keeps four more fractional bits: from
      // 65536 to 131072 over 16 samples the step is 65536, which is 4096 in Q16.
      int64_t g = 16 * static_cast<int64_t>(gains[k]);
      const int64_t delta = 16 * (static_cast<int64_t>(gains[k + 1]) - gains[k]) / static_cast<int64_t>(L);
      for (size_t n = 0; n < L; ++n) {
        const int64_t x = y[k * L + n];
        // In the first sub-frame saturation is tested on a coarser product, about an eighth of the
        // output, so t above 4095 writes 32767 and below -4096 writes -32768; y[n] is y[k * L + n]
        // since k is 0.
        if (k == 0) {
          const int64_t t = (x * ((g + 127) >> 7)) >> 16;
          if (t > 4095) {
            y[n] = 32767;
          } else if (t < -4096) {
            y[n] = -32768;
          } else {
            y[n] = static_cast<int16_t>((x * (g >> 4)) >> 16);
          }
        } else {
          const int64_t v = (x * (g >> 4)) >> 16;
          // Later sub-frames clamp the full product to the int16_t range.
          y[k * L + n] = static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767));
        }
        g += delta;
      }
    }
  }
}

int ProcessDigital(DigitalAgc* digital, const int16_t* const* in_near, size_t num_bands,
                   int16_t* const* out, uint32_t fs, int16_t low_level_signal) {
  const size_t samples = fs == 8000 ? 80 : 160;
  for (size_t b = 0; b < num_bands; ++b) {
    // In-place processing passes the same buffer, so the copy is skipped.
    if (in_near[b] != out[b]) std::memcpy(out[b], in_near[b], samples * sizeof(int16_t));
  }
  int32_t gains[11];
  // Gains come from band 0 only and are applied to every band.
  if (AnalyzeDigital(digital, out[0], fs, low_level_signal, gains) != 0) return -1;
  ApplyDigitalGains(gains, fs, out, num_bands);
  return 0;
}

}  // namespace agc_legacy
}  // namespace vrtc
