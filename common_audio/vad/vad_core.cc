// The detector's decision: Gaussian-mixture likelihoods per sub-band, local
// and global likelihood-ratio tests, model adaptation and the hangover.

#include "common_audio/vad/vad_core.h"

#include <cstring>

#include "common_audio/signal_processing/resample.h"
#include "common_audio/signal_processing/signal_processing_library.h"

NORVANE_SPL_NAMESPACE_BEGIN

namespace {

// Mixture tables, index channel + 6 * gaussian.
constexpr int16_t kVadNoiseWeights[kVadTableSize] = {34, 62, 72, 66, 53, 25,
                                                     94, 66, 56, 62, 75, 103};
constexpr int16_t kVadSpeechWeights[kVadTableSize] = {48, 82, 45, 87, 50, 47,
                                                      80, 46, 83, 41, 78, 81};
constexpr int16_t kVadNoiseMeans[kVadTableSize] = {6738, 4892, 7065, 6715, 6771, 3369,
                                                   7646, 3863, 7820, 7266, 5020, 4362};
constexpr int16_t kVadSpeechMeans[kVadTableSize] = {8306, 10085, 10078, 11823, 11843, 6309,
                                                    9473, 9571,  10879, 7581,  8180,  7483};
constexpr int16_t kVadNoiseStds[kVadTableSize] = {378, 1064, 493, 582, 688, 593,
                                                  474, 697,  475, 688, 421, 455};
constexpr int16_t kVadSpeechStds[kVadTableSize] = {555, 505, 567, 524,  585,  1231,
                                                   509, 828, 492, 1540, 1079, 850};

// Weights of each channel's log-likelihood ratio in the global sum; higher channels count more, up
// to 16 for channel 5.
constexpr int16_t kVadSpectrumWeight[kVadNumChannels] = {6, 8, 10, 12, 14, 16};
constexpr int16_t kVadMinimumDifference[kVadNumChannels] = {544, 544, 576, 576, 576, 576};
constexpr int16_t kVadMaximumSpeech[kVadNumChannels] = {11392, 11392, 11520, 11520, 11520, 11520};
constexpr int16_t kVadMaximumNoise[kVadNumChannels] = {9216, 9088, 8960, 8832, 8704, 8576};
constexpr int16_t kVadMinimumMean[kVadNumGaussians] = {640, 768};
constexpr int16_t kVadNoiseUpdateConstant = 655;    // Q15
constexpr int16_t kVadSpeechUpdateConstant = 6554;  // Q15
constexpr int16_t kVadBackEta = 154;                // Q8
constexpr int16_t kVadMinStd = 384;
constexpr int16_t kVadMaxSpeechFrames = 6;

// Per mode, per frame length (10, 20, 30 ms).
constexpr int16_t kVadOverHangMax1[4][3] = {{8, 4, 3}, {8, 4, 3}, {6, 3, 2}, {6, 3, 2}};
constexpr int16_t kVadOverHangMax2[4][3] = {{14, 7, 5}, {14, 7, 5}, {9, 5, 3}, {9, 5, 3}};
constexpr int16_t kVadLocalThreshold[4][3] = {
    {24, 21, 24}, {37, 32, 37}, {82, 78, 82}, {94, 94, 94}};
constexpr int16_t kVadGlobalThreshold[4][3] = {
    {57, 48, 57}, {100, 80, 100}, {285, 260, 285}, {1100, 1050, 1100}};

// Each channel keeps this many of its smallest recent features in VrtcVad_FindMinimum.
constexpr int kVadNumSmallest = 16;
constexpr int16_t kVadSmoothingDown = 6553;  // 0.2 in Q15
constexpr int16_t kVadSmoothingUp = 32439;   // 0.99 in Q15

// Adds `offset` to both Gaussians of a channel's means and returns their
// weighted sum (Q14 for Q7 means and weights).
int32_t VadWeightedAverage(int16_t* means, int16_t offset, const int16_t* weights) {
  // Means and weights are strided by kVadNumChannels, one per Gaussian; with an offset of 0 the
  // means are only read.
  int32_t average = 0;
  for (int k = 0; k < kVadNumGaussians; ++k) {
    means[k * kVadNumChannels] = static_cast<int16_t>(means[k * kVadNumChannels] + offset);
    average += means[k * kVadNumChannels] * weights[k * kVadNumChannels];
  }
  return average;
}

// x / y truncated toward zero for a positive y, on the magnitude of x.
int16_t VadDivideTowardZero(int32_t x, int16_t y) {
  if (x > 0)
    return static_cast<int16_t>(VrtcSpl_DivW32W16(x, y));
  // A zero or negative x divides the magnitude and negates the result, so the truncation goes
  // toward zero for both signs.
  return static_cast<int16_t>(-static_cast<int16_t>(VrtcSpl_DivW32W16(-x, y)));
}

// Scores one frame's features and adapts the models. It returns 0 for no speech, 1 for speech, or
// 2 plus the remaining hangover when the hangover holds speech. Scoring, adaptation and
// frame_counter run only when total_power exceeds kVadMinEnergy; the hangover bookkeeping runs for
// every frame.
int VadGmmProbability(VadInstT* self, const int16_t* features, int16_t total_power,
                      size_t frame_length) {
  // 80 and 160 samples are 10 and 20 ms at 8 kHz; any other length uses the 30 ms column.
  const int length_index = frame_length == 80 ? 0 : frame_length == 160 ? 1 : 2;
  const int16_t overhead1 = self->over_hang_max_1[length_index];
  const int16_t overhead2 = self->over_hang_max_2[length_index];
  const int16_t individual_test = self->individual[length_index];
  const int16_t total_test = self->total[length_index];

  int vadflag = 0;
  // A quiet frame skips scoring and adaptation, so vadflag stays 0 and only the hangover can mark
  // it as speech.
  if (total_power > kVadMinEnergy) {
    int16_t delta_noise[kVadTableSize];
    int16_t delta_speech[kVadTableSize];
    // These are zero-filled because some branches below set only one entry of a channel, or none
    // at all.
    int16_t noise_conditional[kVadTableSize] = {0};
    int16_t speech_conditional[kVadTableSize] = {0};
    int32_t sum_log_likelihood_ratios = 0;

    for (int channel = 0; channel < kVadNumChannels; ++channel) {
      int32_t noise_probability[kVadNumGaussians];
      int32_t speech_probability[kVadNumGaussians];
      int32_t h0_test = 0;
      int32_t h1_test = 0;
      for (int k = 0; k < kVadNumGaussians; ++k) {
        const int gaussian = channel + k * kVadNumChannels;
        // Q27 = Q7 weight * Q20 density.
        noise_probability[k] =
            kVadNoiseWeights[gaussian] *
            VrtcVad_GaussianProbability(features[channel], self->noise_means[gaussian],
                                        self->noise_stds[gaussian], &delta_noise[gaussian]);
        h0_test += noise_probability[k];
        speech_probability[k] =
            kVadSpeechWeights[gaussian] *
            VrtcVad_GaussianProbability(features[channel], self->speech_means[gaussian],
                                        self->speech_stds[gaussian], &delta_speech[gaussian]);
        h1_test += speech_probability[k];
      }

      // log2 of the likelihood ratio, approximated by the difference of the
      // norms.
      const int16_t shifts_h0 = h0_test == 0 ? 31 : VrtcSpl_NormW32(h0_test);
      const int16_t shifts_h1 = h1_test == 0 ? 31 : VrtcSpl_NormW32(h1_test);
      const int16_t log_likelihood_ratio = static_cast<int16_t>(shifts_h0 - shifts_h1);
      sum_log_likelihood_ratios += log_likelihood_ratio * kVadSpectrumWeight[channel];
      // A single channel passing its local test is enough to mark the frame as speech.
      if (log_likelihood_ratio * 4 > individual_test)
        vadflag = 1;

      // Conditional probabilities of the Gaussians (Q14) for the update.
      const int16_t h0 = static_cast<int16_t>(h0_test >> 12);
      if (h0 > 0) {
        const int32_t numerator =
            static_cast<int32_t>((static_cast<uint32_t>(noise_probability[0]) & 0xFFFFF000u) << 2);
        noise_conditional[channel] = static_cast<int16_t>(VrtcSpl_DivW32W16(numerator, h0));
        noise_conditional[channel + kVadNumChannels] =
            static_cast<int16_t>(16384 - noise_conditional[channel]);
      } else {
        // With an empty noise sum, all weight goes to the first Gaussian and the second stays at
        // 0.
        noise_conditional[channel] = 16384;
      }
      const int16_t h1 = static_cast<int16_t>(h1_test >> 12);
      // With an empty speech sum, both speech conditionals stay 0, so the speech mean step for
      // this channel is 0.
      if (h1 > 0) {
        const int32_t numerator =
            static_cast<int32_t>((static_cast<uint32_t>(speech_probability[0]) & 0xFFFFF000u) << 2);
        speech_conditional[channel] = static_cast<int16_t>(VrtcSpl_DivW32W16(numerator, h1));
        speech_conditional[channel + kVadNumChannels] =
            static_cast<int16_t>(16384 - speech_conditional[channel]);
      }
    }

    // The global test: the channel-weighted sum of ratios against the mode's threshold for this
    // frame length.
    if (sum_log_likelihood_ratios >= total_test)
      vadflag = 1;

    // Model update.
    int16_t maxspe = 12800;
    for (int channel = 0; channel < kVadNumChannels; ++channel) {
      // The minimum tracker advances once per channel on every frame that reaches this point,
      // whether speech or not.
      const int16_t feature_minimum = VrtcVad_FindMinimum(self, features[channel], channel);
      int32_t noise_global_mean =
          VadWeightedAverage(&self->noise_means[channel], 0, &kVadNoiseWeights[channel]);
      // The Q14 weighted mean is shifted down to Q8.
      const int16_t noise_global_q8 = static_cast<int16_t>(noise_global_mean >> 6);

      for (int k = 0; k < kVadNumGaussians; ++k) {
        const int gaussian = channel + k * kVadNumChannels;
        const int16_t nmk = self->noise_means[gaussian];
        const int16_t smk = self->speech_means[gaussian];
        int16_t nsk = self->noise_stds[gaussian];
        int16_t ssk = self->speech_stds[gaussian];

        int16_t nmk2 = nmk;
        // Noise means follow the frame only when it is not speech; the long-term correction below
        // applies in both cases.
        if (!vadflag) {
          const int16_t delt =
              static_cast<int16_t>((noise_conditional[gaussian] * delta_noise[gaussian]) >> 11);
          nmk2 = static_cast<int16_t>(nmk +
                                      static_cast<int16_t>((delt * kVadNoiseUpdateConstant) >> 22));
        }
        // Long-term correction toward the low percentile.
        const int16_t ndelt = static_cast<int16_t>((feature_minimum << 4) - noise_global_q8);
        int16_t nmk3 =
            static_cast<int16_t>(nmk2 + static_cast<int16_t>((ndelt * kVadBackEta) >> 9));
        // The bounds depend on the Gaussian and the channel: channel 0, Gaussian 0 is kept within
        // 640..9216, and channel 5, Gaussian 1 within 768..8704.
        const int16_t lowest_noise = static_cast<int16_t>((k + 5) << 7);
        const int16_t highest_noise = static_cast<int16_t>((72 + k - channel) << 7);
        if (nmk3 < lowest_noise)
          nmk3 = lowest_noise;
        if (nmk3 > highest_noise)
          nmk3 = highest_noise;
        self->noise_means[gaussian] = nmk3;

        if (vadflag) {
          const int16_t delt =
              static_cast<int16_t>((speech_conditional[gaussian] * delta_speech[gaussian]) >> 11);
          const int16_t step = static_cast<int16_t>((delt * kVadSpeechUpdateConstant) >> 21);
          // Half of step, rounded with halves going up, is added to the speech mean.
          int16_t smk2 = static_cast<int16_t>(smk + ((step + 1) >> 1));
          const int16_t maxmu = static_cast<int16_t>(maxspe + 640);
          if (smk2 < kVadMinimumMean[k])
            smk2 = kVadMinimumMean[k];
          if (smk2 > maxmu)
            smk2 = maxmu;
          self->speech_means[gaussian] = smk2;

          // smk is rounded from Q7 to the features' Q4 (the input is scaled by 8 to Q7 in
          // VrtcVad_GaussianProbability); the noise branch below truncates instead.
          const int16_t centred =
              static_cast<int16_t>(features[channel] - static_cast<int16_t>((smk + 4) >> 3));
          const int32_t error = ((delta_speech[gaussian] * centred) >> 3) - 4096;
          const int16_t scale = static_cast<int16_t>(speech_conditional[gaussian] >> 2);
          // The product may pass 32 bits; it wraps as the fixed-point model does.
          const int32_t weighted =
              static_cast<int32_t>(static_cast<uint32_t>(scale) * static_cast<uint32_t>(error)) >>
              4;
          // The divisor is ten times the deviation; adding 128 before the shift by 8 rounds the
          // step to nearest.
          int16_t quotient = VadDivideTowardZero(weighted, static_cast<int16_t>(ssk * 10));
          quotient = static_cast<int16_t>(quotient + 128);
          ssk = static_cast<int16_t>(ssk + (quotient >> 8));
          // Deviations are floored at kVadMinStd, so they never fall below 384, whatever the
          // error.
          if (ssk < kVadMinStd)
            ssk = kVadMinStd;
          self->speech_stds[gaussian] = ssk;
        } else {
          const int16_t centred = static_cast<int16_t>(features[channel] - (nmk >> 3));
          const int32_t error = ((delta_noise[gaussian] * centred) >> 3) - 4096;
          const int16_t scale = static_cast<int16_t>((noise_conditional[gaussian] + 2) >> 2);
          const int32_t product =
              static_cast<int32_t>(static_cast<uint32_t>(scale) * static_cast<uint32_t>(error));
          const int32_t weighted = product >> 14;
          // Adding 32 before the shift by 6 rounds the noise deviation step to nearest.
          int16_t quotient = VadDivideTowardZero(weighted, nsk);
          quotient = static_cast<int16_t>(quotient + 32);
          nsk = static_cast<int16_t>(nsk + (quotient >> 6));
          if (nsk < kVadMinStd)
            nsk = kVadMinStd;
          self->noise_stds[gaussian] = nsk;
        }
      }

      // Keep the models apart: move speech up by 13/4 and noise down by 3/4
      // of the shortfall.
      noise_global_mean =
          VadWeightedAverage(&self->noise_means[channel], 0, &kVadNoiseWeights[channel]);
      int32_t speech_global_mean =
          VadWeightedAverage(&self->speech_means[channel], 0, &kVadSpeechWeights[channel]);
      const int16_t difference =
          static_cast<int16_t>(static_cast<int16_t>(speech_global_mean >> 9) -
                               static_cast<int16_t>(noise_global_mean >> 9));
      // A shortfall of 64 moves the speech means up by 208 and the noise means down by 48; both
      // Gaussians of the channel get the same step.
      if (difference < kVadMinimumDifference[channel]) {
        const int16_t shortfall = static_cast<int16_t>(kVadMinimumDifference[channel] - difference);
        const int16_t speech_step = static_cast<int16_t>((13 * shortfall) >> 2);
        const int16_t noise_step = static_cast<int16_t>((3 * shortfall) >> 2);
        speech_global_mean = VadWeightedAverage(&self->speech_means[channel], speech_step,
                                                &kVadSpeechWeights[channel]);
        noise_global_mean =
            VadWeightedAverage(&self->noise_means[channel], static_cast<int16_t>(-noise_step),
                               &kVadNoiseWeights[channel]);
      }

      // Pull models whose weighted means exceed the channel's maxima back.
      maxspe = kVadMaximumSpeech[channel];
      // The Q14 weighted mean is taken back to Q7 to compare with the channel maximum; the excess
      // is taken off both Gaussians' means.
      int16_t excess = static_cast<int16_t>(speech_global_mean >> 7);
      if (excess > maxspe) {
        excess = static_cast<int16_t>(excess - maxspe);
        for (int k = 0; k < kVadNumGaussians; ++k) {
          int16_t& mean = self->speech_means[channel + k * kVadNumChannels];
          mean = static_cast<int16_t>(mean - excess);
        }
      }
      excess = static_cast<int16_t>(noise_global_mean >> 7);
      if (excess > kVadMaximumNoise[channel]) {
        excess = static_cast<int16_t>(excess - kVadMaximumNoise[channel]);
        for (int k = 0; k < kVadNumGaussians; ++k) {
          int16_t& mean = self->noise_means[channel + k * kVadNumChannels];
          mean = static_cast<int16_t>(mean - excess);
        }
      }
    }
    // Only frames above the energy floor count, so VrtcVad_FindMinimum's warm-up depends on
    // non-quiet frames.
    self->frame_counter++;
  }

  // Hangover: hold speech a few frames after it ends.
  if (!vadflag) {
    if (self->over_hang > 0) {
      // With over_hang 3 the frame returns 5 and leaves 2; any speech frame resets the count.
      vadflag = 2 + self->over_hang;
      self->over_hang--;
    }
    self->num_of_speech = 0;
  } else {
    self->num_of_speech++;
    // More than 6 speech frames in a row switch to the longer hangover, and the counter is held at
    // 6.
    if (self->num_of_speech > kVadMaxSpeechFrames) {
      self->num_of_speech = kVadMaxSpeechFrames;
      self->over_hang = overhead2;
    } else {
      self->over_hang = overhead1;
    }
  }
  return vadflag;
}

}  // namespace

// Returns a Gaussian density as the Q10 inverse deviation times a Q10 exponential, giving Q20.
// delta is written for the caller's mean and deviation updates, and an exponent from 22005 upward
// yields a density of 0.
int32_t VrtcVad_GaussianProbability(int16_t input, int16_t mean, int16_t std, int16_t* delta) {
  // 1 / s in Q10, rounded; 1 / s^2 in Q14.
  const int16_t inv_std = static_cast<int16_t>(VrtcSpl_DivW32W16(131072 + (std >> 1), std));
  const int16_t inv_std_q8 = static_cast<int16_t>(inv_std >> 2);
  const int16_t inv_std2 = static_cast<int16_t>((inv_std_q8 * inv_std_q8) >> 2);
  // x - m in Q7.
  const int16_t difference = static_cast<int16_t>(static_cast<int16_t>(input * 8) - mean);
  *delta = static_cast<int16_t>((inv_std2 * difference) >> 10);
  // (x - m)^2 / (2 s^2) in Q10.
  const int32_t exponent = (*delta * difference) >> 9;
  int16_t exp_value = 0;
  if (exponent < 22005) {
    // exp(-e) = 2^(-log2(e) * e), log2(e) = 5909 in Q12.
    const int16_t power = static_cast<int16_t>(-static_cast<int16_t>((5909 * exponent) >> 12));
    // power is a non-positive Q10 exponent of 2. Its low 10 bits with bit 10 set form the
    // mantissa, and the bits above give the right shift: power 0 gives 1024 (1.0), and power -1024
    // gives 1024 >> 1 = 512 (0.5).
    exp_value = static_cast<int16_t>(0x0400 | (power & 0x03FF));
    const int16_t shift = static_cast<int16_t>((static_cast<int16_t>(~power) >> 10) + 1);
    exp_value = static_cast<int16_t>(exp_value >> shift);
  }
  return inv_std * exp_value;
}

// Keeps, per channel, the 16 smallest recent features in ascending order with their ages; entries
// reaching age 100 are dropped. It smooths a low percentile of them into mean_value, which it
// returns. After two counted frames the percentile is the third smallest; before that it is the
// smallest, or 1600 with no counted frames.
int16_t VrtcVad_FindMinimum(VadInstT* self, int16_t feature, int channel) {
  int16_t* age = &self->index_vector[channel * kVadNumSmallest];
  int16_t* smallest = &self->low_value_vector[channel * kVadNumSmallest];

  // Age every entry; one of age 100 leaves, the larger ones move down.
  for (int i = 0; i < kVadNumSmallest; ++i) {
    if (age[i] != 100) {
      age[i]++;
    } else {
      for (int j = i; j < kVadNumSmallest - 1; ++j) {
        smallest[j] = smallest[j + 1];
        age[j] = age[j + 1];
      }
      // The filler placed at the end starts at age 101, so it is past 100 and is not dropped
      // again.
      age[kVadNumSmallest - 1] = 101;
      smallest[kVadNumSmallest - 1] = 10000;
    }
  }

  // Insert the new value in order, pushing the largest out.
  int position = -1;
  for (int i = 0; i < kVadNumSmallest; ++i) {
    // Only a strictly smaller value is inserted, so a tie goes after the existing entry; a feature
    // not below any of the 16 is not stored.
    if (feature < smallest[i]) {
      position = i;
      break;
    }
  }
  if (position >= 0) {
    for (int i = kVadNumSmallest - 1; i > position; --i) {
      smallest[i] = smallest[i - 1];
      age[i] = age[i - 1];
    }
    smallest[position] = feature;
    age[position] = 1;
  }

  int16_t median = 1600;
  if (self->frame_counter > 2)
    median = smallest[2];
  else if (self->frame_counter > 0)
    median = smallest[0];

  // With no counted frames alpha is 0, so the result is about the median. Falling medians use 0.2
  // and rising ones 0.99: a mean of 1600 and a median of 1000 give (6554 * 1600 + 26214 * 1000 +
  // 16384) >> 15 = 1120.
  int16_t alpha = 0;
  if (self->frame_counter > 0)
    alpha = median < self->mean_value[channel] ? kVadSmoothingDown : kVadSmoothingUp;
  int32_t smoothed = (alpha + 1) * self->mean_value[channel];
  smoothed += (32767 - alpha) * median;
  smoothed += 16384;
  self->mean_value[channel] = static_cast<int16_t>(smoothed >> 15);
  return self->mean_value[channel];
}

// Resets the adaptation state and loads the initial models, then sets mode 0; callers that want
// another mode must set it after this.
int VrtcVad_InitCore(VadInstT* self) {
  if (self == nullptr)
    return -1;
  self->vad = 1;
  self->frame_counter = 0;
  self->over_hang = 0;
  self->num_of_speech = 0;
  memset(self->downsampling_filter_states, 0, sizeof(self->downsampling_filter_states));
  VrtcSpl_ResetResample48khzTo8khz(&self->state_48_to_8);
  memcpy(self->noise_means, kVadNoiseMeans, sizeof(self->noise_means));
  memcpy(self->speech_means, kVadSpeechMeans, sizeof(self->speech_means));
  memcpy(self->noise_stds, kVadNoiseStds, sizeof(self->noise_stds));
  memcpy(self->speech_stds, kVadSpeechStds, sizeof(self->speech_stds));
  // 16 here matches kVadNumSmallest; the ages start at 0, so these fillers are dropped after 100
  // frames.
  for (int i = 0; i < 16 * kVadNumChannels; ++i) {
    self->low_value_vector[i] = 10000;
    self->index_vector[i] = 0;
  }
  memset(self->upper_state, 0, sizeof(self->upper_state));
  memset(self->lower_state, 0, sizeof(self->lower_state));
  memset(self->hp_filter_state, 0, sizeof(self->hp_filter_state));
  for (int i = 0; i < kVadNumChannels; ++i)
    self->mean_value[i] = 1600;
  self->init_flag = kVadInitCheck;
  VrtcVad_set_mode_core(self, 0);
  return 0;
}

// A mode outside 0..3 returns -1 and copies nothing.
int VrtcVad_set_mode_core(VadInstT* self, int mode) {
  if (mode < 0 || mode > 3)
    return -1;
  memcpy(self->over_hang_max_1, kVadOverHangMax1[mode], sizeof(self->over_hang_max_1));
  memcpy(self->over_hang_max_2, kVadOverHangMax2[mode], sizeof(self->over_hang_max_2));
  memcpy(self->individual, kVadLocalThreshold[mode], sizeof(self->individual));
  memcpy(self->total, kVadGlobalThreshold[mode], sizeof(self->total));
  return 0;
}

// Each 480-sample (10 ms) chunk becomes 80 samples at 8 kHz: 30 ms is 1440 samples, giving three
// chunks and 240 samples, which fills narrowband and equals length / 6.
int VrtcVad_CalcVad48khz(VadInstT* self, const int16_t* frame, size_t length) {
  int16_t narrowband[240];
  int32_t scratch[kVrtcSplResample48khzTo8khzScratch];
  // Converted 10 ms (480 samples) at a time.
  const size_t chunks = length / 480;
  for (size_t i = 0; i < chunks; ++i)
    VrtcSpl_Resample48khzTo8khz(frame + i * 480, &narrowband[i * 80], &self->state_48_to_8,
                                scratch);
  return VrtcVad_CalcVad8khz(self, narrowband, length / 6);
}

int VrtcVad_CalcVad32khz(VadInstT* self, const int16_t* frame, size_t length) {
  int16_t wideband[480];
  int16_t narrowband[240];
  // Two halving stages with filter states of their own: for 30 ms, 960 samples go to 480 and then
  // 240. The second stage uses the same state slot as the 16 kHz path.
  VrtcVad_Downsampling(frame, wideband, &self->downsampling_filter_states[2], length);
  VrtcVad_Downsampling(wideband, narrowband, &self->downsampling_filter_states[0], length / 2);
  return VrtcVad_CalcVad8khz(self, narrowband, length / 4);
}

int VrtcVad_CalcVad16khz(VadInstT* self, const int16_t* frame, size_t length) {
  int16_t narrowband[240];
  VrtcVad_Downsampling(frame, narrowband, &self->downsampling_filter_states[0], length);
  return VrtcVad_CalcVad8khz(self, narrowband, length / 2);
}

int VrtcVad_CalcVad8khz(VadInstT* self, const int16_t* frame, size_t length) {
  int16_t features[kVadNumChannels];
  const int16_t total_power = VrtcVad_CalculateFeatures(self, frame, length, features);
  // The decision, including hangover values above 1, is kept in self->vad and returned.
  self->vad = VadGmmProbability(self, features, total_power, length);
  return self->vad;
}

NORVANE_SPL_NAMESPACE_END
