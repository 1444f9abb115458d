// The detector's instance record and its internal stages, for the public
// functions of vrtc_vad.h and for tests that check a stage on its own.
//
//   VadInstT* self = ...;  // initialised by VrtcVad_InitCore
//   int16_t features[kVadNumChannels];
//   int16_t total = VrtcVad_CalculateFeatures(self, frame8k, 80, features);
#ifndef COMMON_AUDIO_VAD_VAD_CORE_H_
#define COMMON_AUDIO_VAD_VAD_CORE_H_

#include <cstddef>
#include <cstdint>

#include "common_audio/signal_processing/resample.h"

NORVANE_SPL_NAMESPACE_BEGIN

constexpr int kVadNumChannels = 6;
constexpr int kVadNumGaussians = 2;
constexpr int kVadTableSize = kVadNumChannels * kVadNumGaussians;
constexpr int kVadMinEnergy = 10;
constexpr int kVadInitCheck = 42;

struct VadInstT_ {
  int vad;
  int32_t downsampling_filter_states[4];
  VrtcSplState48khzTo8khz state_48_to_8;
  int16_t noise_means[kVadTableSize];
  int16_t speech_means[kVadTableSize];
  int16_t noise_stds[kVadTableSize];
  int16_t speech_stds[kVadTableSize];
  int32_t frame_counter;
  int16_t over_hang;
  int16_t num_of_speech;
  int16_t index_vector[16 * kVadNumChannels];
  int16_t low_value_vector[16 * kVadNumChannels];
  int16_t mean_value[kVadNumChannels];
  int16_t upper_state[5];
  int16_t lower_state[5];
  int16_t hp_filter_state[4];
  int16_t over_hang_max_1[3];
  int16_t over_hang_max_2[3];
  int16_t individual[3];
  int16_t total[3];
  int init_flag;
};
typedef struct VadInstT_ VadInstT;

// Initial tables, mode 0, init_flag 42. -1 for null.
int VrtcVad_InitCore(VadInstT* self);
// -1 for a mode outside 0..3 (nothing changes).
int VrtcVad_set_mode_core(VadInstT* self, int mode);

// Classification of a frame at each rate (length checked by the caller).
// Results: 0 no speech, 1 speech, above 1 speech held by the hangover.
int VrtcVad_CalcVad48khz(VadInstT* self, const int16_t* frame, size_t length);
int VrtcVad_CalcVad32khz(VadInstT* self, const int16_t* frame, size_t length);
int VrtcVad_CalcVad16khz(VadInstT* self, const int16_t* frame, size_t length);
int VrtcVad_CalcVad8khz(VadInstT* self, const int16_t* frame, size_t length);

// Halves the rate with the two-branch all-pass pair; `state` holds 2 values.
void VrtcVad_Downsampling(const int16_t* in, int16_t* out, int32_t* state, size_t in_length);
// The six sub-band log energies (Q4, with their offsets) of an 8 kHz frame of
// 80, 160 or 240 samples; returns the approximate total energy.
int16_t VrtcVad_CalculateFeatures(VadInstT* self, const int16_t* frame, size_t length,
                                  int16_t* features);
// The smoothed low percentile of a channel after adding `feature`.
int16_t VrtcVad_FindMinimum(VadInstT* self, int16_t feature, int channel);
// Gaussian density (Q20) of a Q4 input for a Q7 mean and deviation;
// `delta` receives (x - m) / s^2 in Q11.
int32_t VrtcVad_GaussianProbability(int16_t input, int16_t mean, int16_t std, int16_t* delta);

NORVANE_SPL_NAMESPACE_END

#endif  // COMMON_AUDIO_VAD_VAD_CORE_H_
