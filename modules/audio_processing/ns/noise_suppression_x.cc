/*
 * Implements the fixed-point noise suppressor behind the VrtcNsx_ C interface. An opaque NsxInst
 * holds all state: VrtcNsx_Create allocates it, VrtcNsx_Init makes it usable and sets policy 0,
 * and VrtcNsx_Free releases it. Each VrtcNsx_Process call takes one block of band 0, windows the
 * last anaLen samples, normalises and transforms them, and tracks noise with three staggered
 * quantile estimators, blended during the first 50 blocks with a white or pink parametric model.
 * It derives a speech probability from three features whose thresholds are relearnt from
 * histograms every 512 blocks, then applies a clamped Wiener gain before the inverse transform and
 * overlap-add. Upper bands are delayed and scaled by one gain taken from the top quarter of band
 * 0's bins.
 */
#include "modules/audio_processing/ns/noise_suppression_x.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common_audio/signal_processing/real_fft.h"
#include "common_audio/signal_processing/signal_processing_library.h"
#include "modules/audio_processing/ns/internal/nsx_kernels.h"
#include "modules/audio_processing/ns/internal/nsx_tables.h"

namespace vrtc {
namespace {

using nsx::Tables;

// anaLen is 128 at 8 kHz and 256 otherwise; kMaxBins = 256/2 + 1.
constexpr int kMaxLen = 256;
constexpr int kMaxBins = 129;
// Initial counters are staggered, so one estimator completes its 200-block period about every 67
// blocks.
constexpr int kEstimators = 3;
// Blocks 0..49 blend in the parametric noise model and filter.
constexpr int kStartupShort = 50;
// For this many blocks the estimators use the startup step, and the noise quantile is refreshed
// every block.
constexpr int kStartupLong = 200;
constexpr int kHistSize = 1000;
// LRT histogram bins 0..9 feed the threshold estimate.
constexpr int kLrtHistBins = 10;
// Blocks between feature-threshold updates.
constexpr int kModelUpdate = 512;
// Bins below this one are left out of the pink-noise regression on log2 of the bin index.
constexpr int kFirstPinkBin = 5;
constexpr int32_t kNoiseUpdate = 26;         // 0.1, Q8
constexpr int32_t kNoiseUpdateSpeech = 3;    // 0.01, Q8
constexpr int32_t kNonSpeechThreshold = 205; // Q8
constexpr int32_t kPauseAveraging = 13;      // Q8
constexpr int32_t kDdWeight = 2007;          // 0.98, Q11
constexpr int32_t kDdNew = 41;               // 0.02, Q11
constexpr int32_t kPriorUpdate = 1638;       // 0.1, Q14
constexpr int32_t kFlatSmooth = 4915;        // 0.3, Q14
constexpr int32_t kDiffSmooth = 77;          // 0.3, Q8
// Minimum histogram peak weight: 154 of the 512 blocks.
constexpr int32_t kPeakWeightMin = 154;      // 0.3 of the update period

struct NsxInst {
  uint32_t fs;
  const int16_t* window;
  // The last anaLen samples of band 0; each block shifts in blockLen new ones.
  int16_t analysisBuffer[kMaxLen];
  // Overlap-add accumulator whose first blockLen samples are the next output.
  int16_t synthesisBuffer[kMaxLen];
  // Delay lines for bands 1 and 2, anaLen samples each.
  int16_t upperBandDelay[2][kMaxLen];

  // Estimator s uses entries s·bins .. s·bins + bins − 1, so at any rate only the first 3·bins
  // entries are used.
  int16_t logQuantile[kEstimators * kMaxBins];  // Q8, natural log
  int16_t density[kEstimators * kMaxBins];      // Q9
  int16_t counter[kEstimators];
  // Noise magnitude per bin, stored as true magnitude · 2^qNoise.
  int16_t noiseQuantile[kMaxBins];
  int qNoise;

  uint16_t filter[kMaxBins];  // Q14
  int16_t overdrive;          // Q8
  int16_t denoiseBound;       // Q14
  int gainMap;
  const int16_t* policyTable;
  int policy;

  // anaLen = 2^stages samples per transform, half = anaLen/2, bins = half + 1, and blockLen new
  // samples per call.
  int anaLen, half, bins, blockLen, stages;

  // thresholdLogLrt, minLrt and maxLrt are on the scale of the per-bin LRT sum.
  int64_t thresholdLogLrt, featureLogLrt, maxLrt, minLrt;
  int32_t thresholdSpecFlat, featureSpecFlat;  // Q10
  int32_t thresholdSpecDiff;                   // threshold units
  int64_t featureSpecDiff;
  int16_t weightLogLrt, weightSpecFlat, weightSpecDiff;
  int16_t histLrt[kHistSize], histSpecFlat[kHistSize], histSpecDiff[kHistSize];
  int cntThresUpdate;
  // −1 until the first non-zero frame; it then counts non-zero frames from 0.
  int blockIndex;

  // Previous block's magnitudes and noise, each with its own Q; the SNR code rescales them with
  // Ratio.
  uint16_t prevMagn[kMaxBins];
  int prevQMagn;
  uint32_t prevNoise[kMaxBins];
  int prevQNoise;
  int32_t logLrtTimeAvg[kMaxBins];  // Q12
  int32_t avgMagnPause[kMaxBins];   // magnitude / 2^norm, Q8
  uint32_t initMagnEst[kMaxBins];   // sum, domain of the lowest normalisation

  int16_t real[kMaxLen], imag[kMaxLen];
  uint16_t magn[kMaxBins];
  uint8_t nonSpeechProb[kMaxBins];  // Q8
  uint16_t parametricFilter[kMaxBins];

  int64_t magnEnergy;
  int64_t curAvgMagnEnergy, timeAvgMagnEnergy, timeAvgMagnEnergyTmp;
  int64_t sumMagn;
  int64_t energyIn;

  int64_t whiteNoiseLevel;   // sum, domain of the lowest normalisation
  int64_t pinkNumerator;     // Q11 sum
  int64_t pinkExponent;      // Q14 sum
  // Smallest normData seen so far. Startup accumulations are kept as true · 2^(minNorm − stages).
  int minNorm;

  int32_t priorNonSpeechProb;  // Q14
  // Left shift that brings the current window's peak to full int16 scale, so magn = true ·
  // 2^(normData − stages).
  int normData;
  RealFFT* fft;
  // 1 once VrtcNsx_Init has set up the instance; Process and set_policy do nothing otherwise.
  int initFlag;

  int64_t sumLogIdx, sumLogIdxSq, det;  // regression sums over the pink bins (Q12, Q24)
  int pinkBins;
};

NsxInst* Cast(void* p) { return static_cast<NsxInst*>(p); }
const NsxInst* Cast(const void* p) { return static_cast<const NsxInst*>(p); }

// Index of the leading one, or −1 for zero; e.g. 5 gives 2.
int HighestBit(uint64_t v) { return v == 0 ? -1 : 63 - __builtin_clzll(v); }

// log2(v) in Q8 from the leading one and the log-fraction table.
int32_t Log2Q8(uint64_t v) {
  if (v == 0) return 0;
  const int bit = HighestBit(v);
  // The 8 bits below the leading one index the fraction table: v = 3 has bit 1 and fraction 0x80,
  // giving 256 + 150 = 406 ≈ 256·log2 3. Zero returns 0, the same as one.
  const uint32_t frac = bit >= 8 ? static_cast<uint32_t>((v >> (bit - 8)) & 0xFF)
                                 : static_cast<uint32_t>((v << (8 - bit)) & 0xFF);
  return bit * 256 + Tables().log_fraction[frac];
}

// 2^(x / 2^16) * 2^q, saturated to 63 bits. The fraction uses a quadratic
// fit of 2^f on [0, 1) (within 0.3 %).
int64_t Exp2(int64_t x_q16, int q) {
  const int64_t int_part = (x_q16 >> 16) + q;
  const int64_t f = x_q16 & 0xFFFF;
  // At f = 0.5 (32768), mant = 65536 + 27140 = 92676 ≈ 1.4142 in Q16.
  const int64_t mant = 65536 + ((f * (43025 + ((f * 22511) >> 16))) >> 16);  // Q16 in [1, 2)
  // mant is Q16, so the shift drops 16; x = 0 with q = 12 gives 65536 >> 4 = 4096, one in Q12.
  const int64_t shift = int_part - 16;
  // mant is below 2^17, so a shift of 46 or more would reach 2^63.
  if (shift >= 46) return INT64_MAX >> 1;
  if (shift >= 0) return mant << shift;
  if (shift <= -63) return 0;
  return mant >> -shift;
}

// (a / 2^qa) / (b / 2^qb) in Q(q_out), with b at least one unit: a bin with
// no noise left must not divide by zero.
int64_t Ratio(int64_t a, int qa, int64_t b, int qb, int q_out) {
  b = std::max<int64_t>(b, 1);
  // The numerator (or, for a negative shift, the denominator) is shifted so the quotient lands in
  // Q(q_out). a = 100 and b = 50, both Q0, with q_out 11 give (100 << 11)/50 = 4096, i.e. 2.0.
  // Shifts stop at 90 bits of the 128-bit intermediate, and quotients above INT64_MAX are capped.
  int shift = q_out + qb - qa;
  __int128 num = a;
  __int128 den = b;
  if (shift >= 0) {
    num <<= std::min(shift, 90);
  } else {
    den <<= std::min(-shift, 90);
  }
  const __int128 r = num / den;
  return r > INT64_MAX ? INT64_MAX : static_cast<int64_t>(r);
}

int16_t Sat16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767)); }

// Sigmoid indicator in Q14 for a distance d (Q14): 8192 +- table lookup.
int32_t Indicator(int64_t d, bool speech_side, bool round) {
  int32_t v;
  // At 16 units or more the offset is taken as 8192, so the result saturates at 16384 on the
  // speech side and 0 on the other.
  if (d >= (int64_t{16} << 14)) {
    v = 8192;
  } else {
    const int idx = static_cast<int>(d >> 14);
    const int64_t frac = d & 0x3FFF;
    // Linear interpolation between entries idx and idx+1 on the Q14 fraction, rounded only when
    // asked.
    const int64_t step = nsx::kIndicatorTable[std::min(idx + 1, 16)] - nsx::kIndicatorTable[idx];
    v = nsx::kIndicatorTable[idx] + static_cast<int32_t>((step * frac + (round ? 8192 : 0)) >> 14);
  }
  return speech_side ? 8192 + v : 8192 - v;
}

// Refreshes the noise quantile from estimator `s`.
void RefreshQuantile(NsxInst* inst, int s) {
  const int16_t* lq = &inst->logQuantile[s * inst->bins];
  int16_t max_lq = lq[0];
  for (int i = 1; i < inst->bins; ++i) max_lq = std::max(max_lq, lq[i]);
  // 11819·lq is log2 of the largest quantile in Q21, rounded to whole bits. Subtracting it from 14
  // keeps the largest value near 2^14, within int16. max_lq = 2048 (ln = 8) gives (24205312 +
  // 1048576) >> 21 = 12, so qNoise = 2 and that bin becomes about e^8·4 ≈ 11925.
  inst->qNoise = 14 - ((11819 * max_lq + (1 << 20)) >> 21);
  for (int i = 0; i < inst->bins; ++i) {
    // 11819 / 2^13 = log2(e); the exponent in Q21 becomes Q16.
    const int64_t x_q16 = (static_cast<int64_t>(11819) * lq[i]) >> 5;
    inst->noiseQuantile[i] = Sat16(Exp2(x_q16, inst->qNoise));
  }
}

void NoiseEstimation(NsxInst* inst, const uint16_t* magn) {
  const int tab = inst->stages - inst->normData;
  // magn = true · 2^(normData − stages), so adding (stages − normData)·ln 2 in Q8 turns ln magn
  // into ln of the true magnitude. 11357/64 ≈ 177.45 = 256·ln 2 covers shifts beyond the table;
  // stages 8 with normData 5 gives 532.
  const int32_t log_offset = tab >= 0 ? (tab <= 8 ? nsx::kNaturalLogTable[tab] : (tab * 11357 + 32) >> 6)
                                      : -((-tab <= 8) ? nsx::kNaturalLogTable[-tab] : (-tab * 11357 + 32) >> 6);
  int16_t lmagn[kMaxBins];
  for (int i = 0; i < inst->bins; ++i) {
    // A zero bin is treated as magnitude one, the same value passed to QuantileUpdate as its
    // floor.
    if (magn[i] == 0) {
      lmagn[i] = static_cast<int16_t>(log_offset);
    } else {
      // ln = log2 * ln 2 (22713 = ln 2 in Q15).
      lmagn[i] = static_cast<int16_t>(((Log2Q8(magn[i]) * 22713) >> 15) + log_offset);
    }
  }
  const auto& t = Tables();
  for (int s = 0; s < kEstimators; ++s) {
    const int c = inst->counter[s];
    const int32_t recip = t.counter_reciprocal[c];
    int16_t* lq = &inst->logQuantile[s * inst->bins];
    int16_t* dens = &inst->density[s * inst->bins];
    nsx::QuantileUpdate(lmagn, inst->bins, c, recip, inst->blockIndex < kStartupLong,
                        static_cast<int16_t>(log_offset), lq, dens);
    // Counters run 1..200. When one reaches 200 it restarts and, after startup, that estimator's
    // quantile becomes the noise estimate, so the three estimators take turns.
    if (inst->counter[s] >= kStartupLong) {
      inst->counter[s] = 0;
      if (inst->blockIndex >= kStartupLong) RefreshQuantile(inst, s);
    }
    inst->counter[s]++;
  }
  // During startup the turn-based refresh is skipped, so the noise follows the last estimator
  // every block.
  if (inst->blockIndex < kStartupLong) RefreshQuantile(inst, kEstimators - 1);
}

void UpdateFeatureThresholds(NsxInst* inst) {
  // Log-likelihood ratio: from the mean of the low histogram bins.
  int64_t count = 0, sum = 0, all_sum = 0, all_sq = 0, all_count = 0;
  for (int i = 0; i < kHistSize; ++i) {
    const int64_t center = 2 * i + 1;
    if (i < kLrtHistBins) {
      count += inst->histLrt[i];
      sum += center * inst->histLrt[i];
    }
    all_count += inst->histLrt[i];
    all_sum += center * inst->histLrt[i];
    all_sq += center * center * inst->histLrt[i];
  }
  // N·Σx² − (Σx)² is N times the sum of squared deviations, so this asks whether that sum is at
  // least 10240.
  const int64_t fluctuation = all_count > 0 ? all_sq * all_count - all_sum * all_sum : 0;
  const bool lrt_fluctuates = fluctuation >= int64_t{10240} * std::max<int64_t>(all_count, 1);
  // The threshold stays at its maximum in three cases: no fluctuation, no entries in bins 0..9, or
  // a mean centre in those bins above 100/6 ≈ 16.7.
  if (!lrt_fluctuates || count == 0 || 6 * sum > 100 * count) {
    inst->thresholdLogLrt = inst->maxLrt;
  } else {
    // th = 0.24 · mean centre · 2^(9+stages). All low entries at bin 4 (centre 9) with stages 8
    // give 54·131072/25 = 283115, inside [minLrt, maxLrt].
    const int64_t th = ((6 * sum) << (9 + inst->stages)) / count / 25;
    inst->thresholdLogLrt = std::clamp(th, inst->minLrt, inst->maxLrt);
  }

  // Keeps the two highest bins, with the earlier bin winning ties. If they lie within 3 bins and
  // the second exceeds half the first, they merge into their rounded midpoint with summed weight;
  // bins 10 (w 100) and 12 (w 60) give position 11, weight 160.
  auto peaks = [](const int16_t* hist, int* position, int* weight) {
    int p1 = 0, w1 = 0, p2 = 0, w2 = 0;
    for (int i = 0; i < kHistSize; ++i) {
      if (hist[i] > w1) {
        p2 = p1;
        w2 = w1;
        p1 = i;
        w1 = hist[i];
      } else if (hist[i] > w2) {
        p2 = i;
        w2 = hist[i];
      }
    }
    if (std::abs(p2 - p1) < 4 && 2 * w2 > w1) {
      *position = (p1 + p2 + 1) / 2;
      *weight = w1 + w2;
    } else {
      *position = p1;
      *weight = w1;
    }
  };
  int flat_pos = 0, flat_weight = 0, diff_pos = 0, diff_weight = 0;
  peaks(inst->histSpecFlat, &flat_pos, &flat_weight);
  peaks(inst->histSpecDiff, &diff_pos, &diff_weight);
  int use_flat = 0, use_diff = 0;
  // Flatness counts only if its peak sits at bin 24 or above (Q10 flatness ≥ 96) and holds at
  // least 154 of the 512 blocks; a peak at bin 100 gives a threshold of 480.
  if (flat_pos >= 24 && flat_weight >= kPeakWeightMin) {
    use_flat = 1;
    // 1.2 times the peak; the histogram's bins are 1/256 of the Q10 range.
    inst->thresholdSpecFlat = std::clamp((flat_pos * 1229) >> 8, 102, 973);
  }
  // The difference feature also needs a fluctuating LRT histogram. 6·peak corresponds to 1.2 times
  // the peak's normalised difference, clamped to 16..100.
  if (lrt_fluctuates && diff_weight >= kPeakWeightMin) {
    use_diff = 1;
    inst->thresholdSpecDiff = std::clamp(6 * diff_pos, 16, 100);
  }
  // Weights are 6, 3 or 2 for one, two or three active features, and they always sum to 6,
  // matching the division by 6 in SpeechNoiseProb.
  const int16_t w = static_cast<int16_t>(6 / (1 + use_flat + use_diff));
  inst->weightLogLrt = w;
  inst->weightSpecFlat = static_cast<int16_t>(use_flat * w);
  inst->weightSpecDiff = static_cast<int16_t>(use_diff * w);
  std::memset(inst->histLrt, 0, sizeof(inst->histLrt));
  std::memset(inst->histSpecFlat, 0, sizeof(inst->histSpecFlat));
  std::memset(inst->histSpecDiff, 0, sizeof(inst->histSpecDiff));
}

// The normalised spectral difference, Q(20 - stages) ratio to the energy.
int64_t NormalisedDifference(const NsxInst* inst) {
  // Zero difference gives 0 and zero energy gives INT32_MAX, so Ratio's clamp of the divisor never
  // applies here.
  if (inst->featureSpecDiff == 0) return 0;
  if (inst->timeAvgMagnEnergy == 0) return INT32_MAX;
  return Ratio(inst->featureSpecDiff, 0, inst->timeAvgMagnEnergy, 0, 20 - inst->stages);
}

void SpeechNoiseProb(NsxInst* inst, const int32_t* post_snr, const int32_t* prior_snr) {
  int64_t sum_lrt = 0;
  for (int i = 0; i < inst->bins; ++i) {
    // B = post * (1 - 1 / prior); L = ln(prior) (both Q12 here).
    const int64_t post = post_snr[i];
    const int64_t prior = std::max<int32_t>(prior_snr[i], 1);
    // post * (1 - 1 / prior) in Q11, as the update below expects.
    const int64_t b = ((post << 12) - ((post << 23) / prior)) >> 12;
    // Log2Q8 of the Q11 prior minus 11·256 is log2 of its value in Q8. Multiplying by 16 gives
    // Q12, and 2839/4096 ≈ ln 2 converts it to a natural log.
    const int64_t l = (static_cast<int64_t>(Log2Q8(static_cast<uint64_t>(prior))) - 11 * 256) * 16 * 2839 >> 12;
    // avg' = avg/2 + b − l/2, a one-step smoothing of the per-bin log-likelihood ratio.
    inst->logLrtTimeAvg[i] += static_cast<int32_t>(b - (l + inst->logLrtTimeAvg[i]) / 2);
    sum_lrt += inst->logLrtTimeAvg[i];
  }
  // The bin sum is about 2^(stages−1) times the Q12 mean. Shifting by stages + 11 gives the mean
  // in whole units, and ×10 turns it into a histogram index with bins of 0.1.
  inst->featureLogLrt = (sum_lrt * 10) >> (inst->stages + 11);

  const int64_t d_lrt = sum_lrt - inst->thresholdLogLrt;
  const bool lrt_speech = d_lrt >= 0;
  int64_t d = std::llabs(d_lrt);
  // The distance is rescaled to the indicator's Q14 units. Below the threshold it is doubled,
  // making that side of the sigmoid twice as steep.
  const int sh = 7 - inst->stages + (lrt_speech ? 0 : 1);
  d = sh >= 0 ? d << sh : d >> -sh;
  const int32_t ind_lrt = Indicator(d, lrt_speech, false);

  int32_t ind_flat = 0;
  if (inst->weightSpecFlat) {
    // Low flatness counts as speech; the noise side again uses a doubled scale (shift 7 instead of
    // 6).
    const bool speech = inst->featureSpecFlat <= inst->thresholdSpecFlat;
    const int64_t dist = std::abs(inst->thresholdSpecFlat - inst->featureSpecFlat);
    ind_flat = Indicator(dist << (speech ? 6 : 7), speech, false);
  }
  int32_t ind_diff = 0;
  if (inst->weightSpecDiff) {
    const int64_t q = NormalisedDifference(inst);
    // thresholdSpecDiff·2^17/25 puts the threshold on the normalised-difference scale. Values
    // above it count as speech, with the speech-side distance halved.
    int64_t dd = q - ((static_cast<int64_t>(inst->thresholdSpecDiff) << 17) / 25);
    const bool speech = dd >= 0;
    dd = speech ? dd / 2 : -dd;
    ind_diff = Indicator(dd, speech, true);
  }
  // With weights summing to 6, the weighted sum over 6 is an average speech indicator in Q14, so
  // target is about one minus it.
  const int32_t target =
      (98307 - (inst->weightLogLrt * ind_lrt + inst->weightSpecFlat * ind_flat + inst->weightSpecDiff * ind_diff)) / 6;
  // Moves 0.1 of the way per block; from 8192 toward 16384 that is +819.
  inst->priorNonSpeechProb += ((target - inst->priorNonSpeechProb) * kPriorUpdate) >> 14;
  inst->priorNonSpeechProb = std::clamp(inst->priorNonSpeechProb, 0, 16384);

  for (int i = 0; i < inst->bins; ++i) {
    inst->nonSpeechProb[i] = 0;
    // Bins whose averaged LRT is 65300 or more in Q12 (about 15.9) get probability 0, as do all
    // bins when the prior is zero.
    if (inst->priorNonSpeechProb > 0 && inst->logLrtTimeAvg[i] < 65300) {
      // e^x = 2^(x log2 e); the exponent in Q12 becomes Q16.
      int64_t x = (static_cast<int64_t>(inst->logLrtTimeAvg[i]) * 23637) >> 14;  // Q12
      x = std::max<int64_t>(x, -8 * 4096);
      const int64_t e = Exp2(x * 16, 12);  // Q12
      const int64_t den = static_cast<int64_t>(inst->priorNonSpeechProb) * 4096 +
                          static_cast<int64_t>(16384 - inst->priorNonSpeechProb) * e;
      if (den > 0) {
        // p = q/(q + (1 − q)·e^LRT) in Q8, with e^LRT from Exp2 after scaling by log2 e
        // (23637/2^14) and flooring the exponent at −8. q = 8192 with LRT 0 gives e = 4096 and p =
        // 128, one half.
        const int64_t p = (static_cast<int64_t>(inst->priorNonSpeechProb) * 4096 * 256) / den;
        inst->nonSpeechProb[i] = static_cast<uint8_t>(std::clamp<int64_t>(p, 0, 255));
      }
    }
  }
}

void SpectralFlatness(NsxInst* inst) {
  // A zero magnitude above bin 0 leaves the log undefined, so the feature just decays by 0.3
  // toward zero for this block.
  for (int i = 1; i < inst->bins; ++i) {
    if (inst->magn[i] == 0) {
      inst->featureSpecFlat -= (inst->featureSpecFlat * kFlatSmooth) >> 14;
      return;
    }
  }
  int64_t num = 0;
  for (int i = 1; i < inst->bins; ++i) num += Log2Q8(inst->magn[i]);
  const int64_t den = Log2Q8(static_cast<uint64_t>(std::max<int64_t>(inst->sumMagn - inst->magn[0], 1)));
  const int stages = inst->stages;
  // 2^(stages−1)·(mean log2 magn − log2 mean magn), rescaled to Q17: log2 of geometric over
  // arithmetic mean, averaged by shifts over the 2^(stages−1) bins 1..half.
  const int64_t x = (num + (int64_t{stages - 1} << (stages + 7)) - den * (1 << (stages - 1))) * (1 << (10 - stages));  // Q17
  const int64_t int_part = x >> 17;
  // 2^x with a linear mantissa (1 + fraction) in Q17. Shifting by 7 − int_part gives Q10, so x = 0
  // gives flatness 1024, and shifts beyond 40 give 0.
  const int64_t value = (int64_t{1} << 17) + (x & ((1 << 17) - 1));
  const int64_t shift = 7 - int_part;
  const int32_t current = static_cast<int32_t>(shift >= 0 ? (shift > 40 ? 0 : value >> shift) : value << std::min<int64_t>(-shift, 20));
  inst->featureSpecFlat += ((current - inst->featureSpecFlat) * kFlatSmooth) >> 14;
}

void SpectralDifference(NsxInst* inst) {
  const int n = inst->bins;
  int64_t m[kMaxBins];
  int64_t sum_m = 0, sum_p = 0;
  for (int i = 0; i < n; ++i) {
    // Q8 of magn / 2^normData, the same scale as avgMagnPause.
    m[i] = (static_cast<int64_t>(inst->magn[i]) << 8) >> inst->normData;
    sum_m += m[i];
    sum_p += inst->avgMagnPause[i];
  }
  // Dividing by 2^(stages−1) approximates the mean over 2^(stages−1) + 1 bins.
  const int64_t mean_m = sum_m >> (inst->stages - 1);
  const int64_t mean_p = sum_p >> (inst->stages - 1);
  __int128 var_m = 0, cov = 0, var_p = 0;
  for (int i = 0; i < n; ++i) {
    const int64_t dm = m[i] - mean_m, dp = inst->avgMagnPause[i] - mean_p;
    var_m += static_cast<__int128>(dm) * dm;
    cov += static_cast<__int128>(dm) * dp;
    var_p += static_cast<__int128>(dp) * dp;
  }
  __int128 diff = var_m;
  // Residual variance after regressing this spectrum on the pause spectrum: var_m − cov²/var_p,
  // never below zero. When var_p is zero the whole variance counts.
  if (var_p > 0) diff = var_m - std::min(var_m, cov * cov / var_p);
  const int64_t diff_true = static_cast<int64_t>(std::min<__int128>(diff >> 16, INT64_MAX >> 9));
  // Smoothed with weight 77/256 ≈ 0.3.
  inst->featureSpecDiff += ((diff_true - inst->featureSpecDiff) * kDiffSmooth) >> 8;
}

void UpdateHistograms(NsxInst* inst) {
  const int64_t lrt = inst->featureLogLrt;
  // Values outside 0..999 are not counted.
  if (lrt >= 0 && lrt < kHistSize) inst->histLrt[lrt]++;
  // Flatness is Q10, so each bin spans 4 units.
  const int32_t flat = inst->featureSpecFlat >> 2;
  if (flat >= 0 && flat < kHistSize) inst->histSpecFlat[flat]++;
  // Bin = normalised difference · 5/2^17. A threshold of 6·bin, scaled by 2^17/25 in
  // SpeechNoiseProb, is 1.2 times that bin's value.
  const int64_t diff = (NormalisedDifference(inst) * 5) >> 17;
  if (diff >= 0 && diff < kHistSize) inst->histSpecDiff[diff]++;
}

void StartupModel(NsxInst* inst) {
  // shift ≥ 0 because Process lowers minNorm to normData before this runs; shifting right moves
  // this block into the minNorm domain.
  const int shift = inst->normData - inst->minNorm;
  for (int i = 0; i < inst->bins; ++i) inst->initMagnEst[i] += inst->magn[i] >> shift;
  inst->whiteNoiseLevel += ((inst->sumMagn * inst->overdrive) >> (inst->stages + 8)) >> shift;
  // Fit log2 magnitude = a - b log2 k over the pink bins.
  int64_t sum_y = 0, sum_xy = 0;
  const auto& t = Tables();
  for (int k = kFirstPinkBin; k < inst->bins; ++k) {
    // y is log2 of the magnitude in the accumulation domain in Q8, and log_index gives x, log2 of
    // the bin index in Q12.
    const int64_t y = Log2Q8(inst->magn[k]) - shift * 256;  // Q8
    sum_y += y;
    sum_xy += y * t.log_index[k];  // Q20
  }
  // Closed-form least squares, using sums and det precomputed in Init. The intercept is Q8·Q24
  // over Q24 = Q8, and ×8 gives Q11. The slope is Q20 over Q24 = Q−4, and ×2^18 gives Q14.
  const int64_t intercept = (sum_y * inst->sumLogIdxSq - inst->sumLogIdx * sum_xy) * 8 / inst->det;  // Q11
  const int64_t slope = (inst->pinkBins * sum_xy - inst->sumLogIdx * sum_y) * (1 << 18) / inst->det;  // Q14
  // Only a positive intercept and a falling slope are accumulated, with the slope capped at one
  // (16384) per block.
  inst->pinkNumerator += std::max<int64_t>(intercept, 0);
  if (slope < 0) inst->pinkExponent += std::min<int64_t>(-slope, 16384);
}

// Noise blended with the parametric model, in Q(qNoise) units of the true
// magnitude; fills the parametric filter.
void BlendParametricNoise(NsxInst* inst, uint32_t* noise) {
  const int frames = inst->blockIndex + 1;
  const auto& t = Tables();
  const int64_t exponent = inst->pinkExponent / frames;
  const int64_t numerator = inst->pinkNumerator / frames;
  const int accum_q = inst->minNorm - inst->stages;  // accumulated values = true * 2^accum_q
  for (int i = 0; i < inst->bins; ++i) {
    int64_t m_avg;  // accumulation domain
    if (inst->pinkExponent != 0) {
      const int k = std::max(i, kFirstPinkBin);
      // log2 of the pink level at bin k in Q11 (Q14·Q12 >> 15); bins below 5 reuse bin 5. Exp2 of
      // it ×32 (Q16) is the average magnitude in the accumulation domain. With no pink exponent
      // the white level is used instead.
      const int64_t log2_value = numerator - ((exponent * t.log_index[k]) >> 15);  // Q11
      m_avg = Exp2(log2_value * 32, 0);
    } else {
      m_avg = inst->whiteNoiseLevel / frames;
    }
    // m is the summed level, so it compares with the summed initMagnEst below.
    const int64_t m = inst->pinkExponent != 0 ? m_avg * frames : inst->whiteNoiseLevel;
    // To Q(qNoise) of the true magnitude.
    const int64_t param = Ratio(m_avg, accum_q, 1, 0, inst->qNoise);
    // Linear hand-over: at block 10, 10/50 comes from the quantile estimate and 40/50 from the
    // parametric one.
    const int64_t blended = (static_cast<int64_t>(noise[i]) * inst->blockIndex + param * (kStartupShort - inst->blockIndex)) /
                            kStartupShort;
    noise[i] = static_cast<uint32_t>(std::clamp<int64_t>(blended, 0, UINT32_MAX));

    int32_t filt = inst->denoiseBound;
    const int64_t init = inst->initMagnEst[i];
    // filter = 1 − overdrive·m/init in Q14, written as (init·256 − m·od)·64/init and clamped to
    // [denoiseBound, 1]. When the model level reaches the accumulated magnitude, the filter is
    // denoiseBound.
    if (init != 0 && init * 256 > m * inst->overdrive) {
      filt = static_cast<int32_t>(std::clamp<int64_t>(((init * 256 - m * inst->overdrive) << 6) / init,
                                                      inst->denoiseBound, 16384));
    }
    inst->parametricFilter[i] = static_cast<uint16_t>(filt);
  }
}

void ProcessUpperBands(NsxInst* inst, const int16_t* const* in, int num_bands, int16_t* const* out,
                       bool zero_frame) {
  int32_t gain = 16384;
  if (!zero_frame) {
    int64_t sum_prob = 0, sum_filter = 0;
    // The top quarter of band 0's bins, 2^(stages−3) of them.
    for (int i = inst->half - inst->half / 4; i < inst->half; ++i) {
      sum_prob += inst->nonSpeechProb[i];
      sum_filter += inst->filter[i];
    }
    // sum_prob >> (stages−7) is 16 times the mean Q8 probability, so p is the mean speech
    // probability in Q12 and a is the mean filter in Q14.
    const int32_t p = 4096 - static_cast<int32_t>(sum_prob >> (inst->stages - 7));
    const int32_t a = static_cast<int32_t>(sum_filter >> (inst->stages - 3));
    const int32_t g = std::min(p, 3607);
    // Read in Q14, 2g is g/2 and g alone is g/4. Below 0.5 speech probability the gain is (g +
    // a)/2, otherwise g/4 + 3a/4, with g capped at 3607 (≈ 0.88).
    gain = p < 2048 ? 2 * g + a / 2 : g + 3 * a / 4;
    gain = std::clamp<int32_t>(gain, inst->denoiseBound, 16384);
  }
  for (int b = 1; b < num_bands; ++b) {
    int16_t* delay = inst->upperBandDelay[b - 1];
    // Shifting the line and appending this block makes each upper band's output anaLen − blockLen
    // samples late, e.g. 96 with 160-sample blocks.
    std::memmove(delay, delay + inst->blockLen, (inst->anaLen - inst->blockLen) * sizeof(int16_t));
    std::memcpy(delay + inst->anaLen - inst->blockLen, in[b], inst->blockLen * sizeof(int16_t));
    for (int i = 0; i < inst->blockLen; ++i) {
      // A zero frame passes the delayed samples through unscaled.
      out[b][i] = zero_frame ? delay[i] : static_cast<int16_t>((gain * delay[i]) >> 14);
    }
  }
}

}  // namespace

void* VrtcNsx_Create() {
  // Value-initialised, so all arrays start zeroed; the result is null if allocation fails.
  // initFlag 0 keeps Process and set_policy inert until Init.
  NsxInst* inst = new (std::nothrow) NsxInst();
  if (inst) {
    inst->initFlag = 0;
    inst->fft = nullptr;
  }
  return inst;
}

void VrtcNsx_Free(void* nsx_inst) {
  NsxInst* inst = Cast(nsx_inst);
  if (!inst) return;
  VrtcSpl_FreeRealFFT(inst->fft);
  delete inst;
}

int VrtcNsx_Init(void* nsx_inst, uint32_t fs) {
  NsxInst* inst = Cast(nsx_inst);
  if (!inst) return -1;
  // Any other rate leaves the instance unchanged.
  if (fs != 8000 && fs != 16000 && fs != 32000 && fs != 48000) return -1;
  const auto& t = Tables();
  inst->fs = fs;
  // 8 kHz uses 80-sample blocks and a 128-point transform. All other rates share 160 and 256,
  // since only band 0 is transformed.
  if (fs == 8000) {
    inst->blockLen = 80;
    inst->anaLen = 128;
    inst->stages = 7;
    inst->window = t.window128;
    inst->thresholdLogLrt = 131072;
    inst->maxLrt = 262144;
    inst->minLrt = 52429;
  } else {
    inst->blockLen = 160;
    inst->anaLen = 256;
    inst->stages = 8;
    inst->window = t.window256;
    inst->thresholdLogLrt = 212644;
    inst->maxLrt = 524288;
    inst->minLrt = 104858;
  }
  inst->half = inst->anaLen / 2;
  inst->bins = inst->half + 1;
  // Re-initialisation releases the previous FFT first.
  VrtcSpl_FreeRealFFT(inst->fft);
  inst->fft = VrtcSpl_CreateRealFFT(inst->stages);
  if (!inst->fft) return -1;

  std::memset(inst->analysisBuffer, 0, sizeof(inst->analysisBuffer));
  std::memset(inst->synthesisBuffer, 0, sizeof(inst->synthesisBuffer));
  std::memset(inst->upperBandDelay, 0, sizeof(inst->upperBandDelay));
  std::memset(inst->noiseQuantile, 0, sizeof(inst->noiseQuantile));
  inst->qNoise = 0;
  for (int i = 0; i < kEstimators * kMaxBins; ++i) {
    // Every log quantile starts at 8 (Q8 natural log) and every density at 153 (Q9).
    inst->logQuantile[i] = 2048;
    inst->density[i] = 153;
  }
  // Estimator 2 restarts on the first block, estimator 1 after 67 blocks and estimator 0 after
  // 134.
  inst->counter[0] = 66;
  inst->counter[1] = 133;
  inst->counter[2] = 200;
  for (int i = 0; i < kMaxBins; ++i) {
    inst->filter[i] = 16384;
    inst->parametricFilter[i] = 16384;
  }
  // Prior non-speech probability of one half in Q14.
  inst->priorNonSpeechProb = 8192;
  std::memset(inst->prevMagn, 0, sizeof(inst->prevMagn));
  std::memset(inst->prevNoise, 0, sizeof(inst->prevNoise));
  std::memset(inst->logLrtTimeAvg, 0, sizeof(inst->logLrtTimeAvg));
  std::memset(inst->avgMagnPause, 0, sizeof(inst->avgMagnPause));
  std::memset(inst->initMagnEst, 0, sizeof(inst->initMagnEst));
  std::memset(inst->nonSpeechProb, 0, sizeof(inst->nonSpeechProb));
  inst->prevQMagn = inst->prevQNoise = 0;
  inst->thresholdSpecDiff = 50;
  inst->featureSpecDiff = 50;
  inst->thresholdSpecFlat = 512;
  inst->featureSpecFlat = 512;
  inst->featureLogLrt = inst->thresholdLogLrt;
  inst->weightLogLrt = 6;
  inst->weightSpecFlat = 0;
  inst->weightSpecDiff = 0;
  inst->magnEnergy = inst->curAvgMagnEnergy = inst->timeAvgMagnEnergy = inst->timeAvgMagnEnergyTmp = 0;
  inst->sumMagn = inst->energyIn = 0;
  std::memset(inst->histLrt, 0, sizeof(inst->histLrt));
  std::memset(inst->histSpecFlat, 0, sizeof(inst->histSpecFlat));
  std::memset(inst->histSpecDiff, 0, sizeof(inst->histSpecDiff));
  // Process increments this at each non-zero frame, so the first such frame is block 0.
  inst->blockIndex = -1;
  inst->cntThresUpdate = 0;
  inst->whiteNoiseLevel = inst->pinkNumerator = inst->pinkExponent = 0;
  inst->minNorm = 15;
  inst->normData = 0;

  inst->sumLogIdx = inst->sumLogIdxSq = 0;
  // The regression sums over log2 of bins 5..bins−1 depend only on the rate, so StartupModel only
  // adds the y sums.
  inst->pinkBins = inst->bins - kFirstPinkBin;
  for (int k = kFirstPinkBin; k < inst->bins; ++k) {
    inst->sumLogIdx += t.log_index[k];
    inst->sumLogIdxSq += static_cast<int64_t>(t.log_index[k]) * t.log_index[k];
  }
  inst->det = inst->pinkBins * inst->sumLogIdxSq - inst->sumLogIdx * inst->sumLogIdx;
  inst->initFlag = 1;
  // set_policy requires initFlag 1, so it is called after the flag is set.
  inst->policy = -1;
  VrtcNsx_set_policy(inst, 0);
  return 0;
}

int VrtcNsx_set_policy(void* nsx_inst, int mode) {
  NsxInst* inst = Cast(nsx_inst);
  if (!inst || inst->initFlag != 1 || mode < 0 || mode > 3) return -1;
  // Overdrive in Q8: 1.0, 1.0, 1.1, 1.25. Denoise bound in Q14: 0.5, 0.25, 0.125, 0.09.
  static constexpr int16_t kOverdrive[4] = {256, 256, 282, 320};
  static constexpr int16_t kDenoiseBound[4] = {8192, 4096, 2048, 1475};
  inst->policy = mode;
  inst->overdrive = kOverdrive[mode];
  inst->denoiseBound = kDenoiseBound[mode];
  // Policy 0 has no energy correction, so policyTable is null and the gain-map step is skipped.
  inst->gainMap = mode == 0 ? 0 : 1;
  inst->policyTable = mode == 0 ? nullptr : Tables().energy_correction[mode];
  return 0;
}

int VrtcNsx_block_index(const void* nsx_inst) { return Cast(nsx_inst)->blockIndex; }
const uint16_t* VrtcNsx_noise_suppression_filter(const void* nsx_inst) { return Cast(nsx_inst)->filter; }
int VrtcNsx_policy(const void* nsx_inst) { return Cast(nsx_inst)->policy; }

void VrtcNsx_Process(void* nsx_inst, const int16_t* const* speech_frame, int num_bands,
                     int16_t* const* out) {
  NsxInst* inst = Cast(nsx_inst);
  // Returns without writing out for a null or uninitialised instance, or for band counts outside
  // 1..3.
  if (!inst || inst->initFlag != 1 || num_bands < 1 || num_bands > 3) return;
  const int block = inst->blockLen;
  const int ana = inst->anaLen;

  // 1. Analysis.
  std::memmove(inst->analysisBuffer, inst->analysisBuffer + block, (ana - block) * sizeof(int16_t));
  // Only band 0 enters the transform.
  std::memcpy(inst->analysisBuffer + ana - block, speech_frame[0], block * sizeof(int16_t));
  int16_t win[kMaxLen];
  nsx::WindowQ14(inst->window, inst->analysisBuffer, ana, win);
  int64_t energy_in = 0;
  // Energy of the windowed input before normalisation, compared with the output energy in step 12.
  for (int i = 0; i < ana; ++i) energy_in += static_cast<int32_t>(win[i]) * win[i];
  inst->energyIn = energy_in;
  const int16_t max_abs = VrtcSpl_MaxAbsValueW16(win, ana);
  // An all-zero window skips estimation, so blockIndex, the noise and the features stay unchanged.
  if (max_abs == 0) {
    // A zero frame: play out what the overlap-add still holds.
    std::memcpy(out[0], inst->synthesisBuffer, block * sizeof(int16_t));
    std::memmove(inst->synthesisBuffer, inst->synthesisBuffer + block, (ana - block) * sizeof(int16_t));
    std::memset(inst->synthesisBuffer + ana - block, 0, block * sizeof(int16_t));
    ProcessUpperBands(inst, speech_frame, num_bands, out, true);
    return;
  }

  // 2. Normalise and transform.
  inst->normData = VrtcSpl_NormW16(max_abs);
  // A smaller normData means a louder frame, so the startup sums are shifted down to stay in the
  // minNorm domain; minNorm 15 with normData 12 shifts them right by 3.
  if (inst->normData < inst->minNorm) {
    const int decrease = inst->minNorm - inst->normData;
    for (int i = 0; i < inst->bins; ++i) inst->initMagnEst[i] >>= decrease;
    inst->whiteNoiseLevel >>= decrease;
    inst->minNorm = inst->normData;
  }
  // Every Q below accounts for this factor of 2^normData.
  for (int i = 0; i < ana; ++i) win[i] = static_cast<int16_t>(win[i] * (1 << inst->normData));
  int16_t spectrum[kMaxLen + 2];
  VrtcSpl_RealForwardFFT(inst->fft, win, spectrum);
  const int half = inst->half;
  // The packed output holds DC and Nyquist as real values at indices 0 and 2·half.
  inst->real[0] = spectrum[0];
  inst->imag[0] = 0;
  inst->real[half] = spectrum[2 * half];
  inst->imag[half] = 0;
  nsx::PrepareSpectrum(spectrum, half, inst->real, inst->imag, inst->magn);
  inst->magn[0] = static_cast<uint16_t>(std::abs(inst->real[0]));
  inst->magn[half] = static_cast<uint16_t>(std::abs(inst->real[half]));
  int64_t magn_energy = static_cast<int64_t>(inst->real[0]) * inst->real[0] +
                        static_cast<int64_t>(inst->real[half]) * inst->real[half];
  int64_t sum_magn = inst->magn[0] + inst->magn[half];
  for (int i = 1; i < half; ++i) {
    magn_energy += static_cast<int64_t>(inst->real[i]) * inst->real[i] + static_cast<int64_t>(inst->imag[i]) * inst->imag[i];
    sum_magn += inst->magn[i];
  }
  inst->magnEnergy = magn_energy;
  inst->sumMagn = sum_magn;
  // Only non-zero frames advance blockIndex.
  inst->blockIndex++;
  const int q_magn = inst->normData - inst->stages;  // magn = true * 2^q_magn

  // 3. Startup model.
  if (inst->blockIndex < kStartupShort) StartupModel(inst);
  // 4. Flatness.
  SpectralFlatness(inst);
  // 5. Quantile noise.
  NoiseEstimation(inst, inst->magn);
  uint32_t noise[kMaxBins];
  for (int i = 0; i < inst->bins; ++i) noise[i] = static_cast<uint16_t>(inst->noiseQuantile[i]);
  int q_noise = inst->qNoise;
  // 6. Parametric blend.
  if (inst->blockIndex < kStartupShort) BlendParametricNoise(inst, noise);

  // 7. SNRs and the spectral difference.
  int32_t post_snr[kMaxBins], prior_snr[kMaxBins], prev_near_snr[kMaxBins];
  for (int i = 0; i < inst->bins; ++i) {
    // Post SNR |X|/N in Q11, clamped to [1, 512).
    post_snr[i] = static_cast<int32_t>(std::clamp<int64_t>(Ratio(inst->magn[i], q_magn, noise[i], q_noise, 11), 2048, 1048575));
    // Previous magnitude times its filter is the previous speech estimate; its SNR is capped at
    // 8192 (2^24 in Q11).
    const int64_t prev_magn_filtered = static_cast<int64_t>(inst->prevMagn[i]) * inst->filter[i];  // Q(prevQMagn + 14)
    prev_near_snr[i] = static_cast<int32_t>(std::min<int64_t>(
        Ratio(prev_magn_filtered, inst->prevQMagn + 14, inst->prevNoise[i], inst->prevQNoise, 11), 1 << 24));
    // Decision-directed mix: 0.98 of the previous block's estimated SNR plus 0.02 of this block's
    // post SNR minus one.
    prior_snr[i] = 2048 + static_cast<int32_t>((static_cast<int64_t>(prev_near_snr[i]) * kDdWeight +
                                                static_cast<int64_t>(post_snr[i] - 2048) * kDdNew + 512) >> 10);
  }
  SpectralDifference(inst);
  // Removes the squared normalisation and scales by 2^−(stages−1).
  inst->curAvgMagnEnergy += magn_energy >> (2 * inst->normData + inst->stages - 1);
  // For the first 200 blocks timeAvgMagnEnergy is a running mean. After that it is replaced every
  // 512 blocks by curAvgMagnEnergy / 512.
  if (inst->blockIndex < kStartupLong) {
    inst->timeAvgMagnEnergyTmp += magn_energy >> (2 * inst->normData + inst->stages - 1);
    inst->timeAvgMagnEnergy = inst->timeAvgMagnEnergyTmp / (inst->blockIndex + 1);
  }

  // 9. Speech probability (feature learning below uses this frame's values).
  SpeechNoiseProb(inst, post_snr, prior_snr);

  // 8. Feature learning.
  if (inst->cntThresUpdate < kModelUpdate) {
    UpdateHistograms(inst);
    inst->cntThresUpdate++;
  }
  // Reached on the block that completes 512 histogram entries, so thresholds change every 512
  // blocks.
  if (inst->cntThresUpdate >= kModelUpdate) {
    UpdateFeatureThresholds(inst);
    inst->cntThresUpdate = 0;
    inst->timeAvgMagnEnergy = inst->curAvgMagnEnergy / kModelUpdate;
    inst->curAvgMagnEnergy = 0;
  }

  // 10. Noise update, in the current noise domain.
  for (int i = 0; i < inst->bins; ++i) {
    // Previous noise and current magnitude are brought into this block's qNoise.
    const int64_t prev = Ratio(inst->prevNoise[i], inst->prevQNoise, 1, 0, q_noise);
    const int64_t magn_q = Ratio(inst->magn[i], q_magn, 1, 0, q_noise);
    const int64_t p = inst->nonSpeechProb[i];
    // updated = prev + 0.1·p·(magn − prev), where p is the Q8 non-speech probability.
    int64_t updated = prev + ((kNoiseUpdate * p * (magn_q - prev)) >> 16);
    // Below 205/256 ≈ 0.8 the smaller of the fast step and the 0.01-rate step wins. Noise then
    // rises slowly but falls at the fast rate.
    if (p < kNonSpeechThreshold) {
      const int64_t slow = prev + ((kNoiseUpdateSpeech * p * (magn_q - prev)) >> 16);
      updated = std::min(updated, slow);
    }
    noise[i] = static_cast<uint32_t>(std::clamp<int64_t>(updated, 0, UINT32_MAX));
    // Only blocks with p above 0.8 update the pause spectrum, with weight 13/256 ≈ 0.05.
    if (p > kNonSpeechThreshold) {
      const int32_t m = static_cast<int32_t>((static_cast<int64_t>(inst->magn[i]) << 8) >> inst->normData);
      inst->avgMagnPause[i] += ((m - inst->avgMagnPause[i]) * kPauseAveraging) >> 8;
    }
  }

  // 11. Wiener gain on the decision-directed prior SNR.
  for (int i = 0; i < inst->bins; ++i) {
    // Post SNR minus one against the updated noise, floored at zero, in Q11.
    const int64_t cur = std::max<int64_t>(Ratio(inst->magn[i], q_magn, noise[i], q_noise, 11) - 2048, 0);
    const int64_t prior = static_cast<int64_t>(prev_near_snr[i]) * kDdWeight + cur * kDdNew;  // Q22
    const int64_t od = static_cast<int64_t>(inst->overdrive) << 14;  // Q22
    // Wiener gain prior/(overdrive + prior) in Q14, rounded, with both terms in Q22. A prior of
    // 1.0 with overdrive 256 gives 8192, one half.
    int64_t filt = (prior * 16384 + (od + prior) / 2) / std::max<int64_t>(od + prior, 1);
    filt = std::clamp<int64_t>(filt, inst->denoiseBound, 16384);
    // The parametric filter is faded out linearly over the first 50 blocks.
    if (inst->blockIndex < kStartupShort) {
      filt = (filt * inst->blockIndex + static_cast<int64_t>(inst->parametricFilter[i]) * (kStartupShort - inst->blockIndex)) /
             kStartupShort;
    }
    inst->filter[i] = static_cast<uint16_t>(filt);
    // Stored with their Q so the next block's SNRs can rescale them.
    inst->prevMagn[i] = inst->magn[i];
    inst->prevNoise[i] = noise[i];
  }
  inst->prevQMagn = q_magn;
  inst->prevQNoise = q_noise;

  // 12. Synthesis.
  for (int i = 0; i <= half; ++i) {
    // Applies the filter, negating the imaginary part back to the FFT's sign convention.
    spectrum[2 * i] = static_cast<int16_t>((inst->real[i] * inst->filter[i]) >> 14);
    spectrum[2 * i + 1] = static_cast<int16_t>((-inst->imag[i] * inst->filter[i]) >> 14);
  }
  int16_t time[kMaxLen];
  const int scaling = VrtcSpl_RealInverseFFT(inst->fft, spectrum, time);
  // The inverse transform reports its own scaling; subtracting normData undoes the input
  // normalisation, with saturation to int16.
  const int shift = scaling - inst->normData;
  int64_t energy_out = 0;
  for (int i = 0; i < ana; ++i) {
    const int64_t v = shift >= 0 ? static_cast<int64_t>(time[i]) * (int64_t{1} << shift) : time[i] >> -shift;
    time[i] = Sat16(v);
  }
  int16_t windowed_out[kMaxLen];
  // Synthesis windowing uses the analysis window.
  nsx::WindowQ14(inst->window, time, ana, windowed_out);
  for (int i = 0; i < ana; ++i) energy_out += static_cast<int32_t>(windowed_out[i]) * windowed_out[i];
  int32_t gain_factor = 8192;  // Q13
  // Runs only for a non-zero policy, after block 200, with non-zero input energy. ratio is output
  // over input energy in Q8, capped at 1.
  if (inst->gainMap && inst->blockIndex > kStartupLong && inst->energyIn > 0) {
    const int64_t ratio = std::clamp<int64_t>((energy_out << 8) / inst->energyIn, 0, 256);
    const auto& speech_table = Tables().energy_correction[0];
    // Blends the speech row and the policy row by the prior non-speech probability, so 16384 uses
    // only the policy row. Without this step the gain stays 8192, unity in Q13.
    gain_factor = static_cast<int32_t>(((16384 - inst->priorNonSpeechProb) * speech_table[ratio] >> 14) +
                                       (inst->priorNonSpeechProb * inst->policyTable[ratio] >> 14));
  }
  // Adds this block into the accumulator, emits its first blockLen samples, then shifts the rest
  // forward and zero-fills the tail.
  nsx::OverlapAdd(windowed_out, ana, gain_factor, inst->synthesisBuffer);
  std::memcpy(out[0], inst->synthesisBuffer, block * sizeof(int16_t));
  std::memmove(inst->synthesisBuffer, inst->synthesisBuffer + block, (ana - block) * sizeof(int16_t));
  std::memset(inst->synthesisBuffer + ana - block, 0, block * sizeof(int16_t));

  // 13. Upper bands.
  ProcessUpperBands(inst, speech_frame, num_bands, out, false);
}

}  // namespace vrtc
