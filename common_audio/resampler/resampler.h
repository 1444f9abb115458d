// A 16-bit resampler for a closed set of rate pairs (8, 16, 22.05/22, 32,
// 44.1/44, 48 kHz and their simple multiples), built from the fixed-point
// half-band and fixed-ratio stages of the signal processing library. It keeps
// its filter states from one Push to the next; mono or interleaved stereo.
//
//   vrtc::Resampler resampler(16000, 48000, 1);
//   size_t out_length = 0;
//   if (resampler.Push(in160, 160, out, 480, out_length) == 0) { /* 480 */ }
//
// Each rate pair has a block condition on the input length (e.g. 16 -> 48 kHz
// takes multiples of 160 samples); Push refuses inputs that break it and
// outputs that do not fit with -1.
#ifndef COMMON_AUDIO_RESAMPLER_RESAMPLER_H_
#define COMMON_AUDIO_RESAMPLER_RESAMPLER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common_audio/signal_processing/resample.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

class Resampler {
 public:
  // No rates yet: Push fails until Reset succeeds.
  Resampler();
  Resampler(int in_freq, int out_freq, size_t num_channels);
  Resampler(const Resampler&) = delete;
  Resampler& operator=(const Resampler&) = delete;
  ~Resampler();

  // 0, or -1 (with a warning, the resampler unchanged) for a channel count
  // other than 1 or 2 or a rate pair outside the set.
  int Reset(int in_freq, int out_freq, size_t num_channels);
  // Keeps the filter states when the kHz values (rate / 1000) and the channel
  // count are unchanged; otherwise Reset.
  int ResetIfNeeded(int in_freq, int out_freq, size_t num_channels);

  // Resamples `length_in` samples (interleaved for stereo) into `samples_out`
  // of room `max_length`; sets `length_out`. 0, or -1 when the input breaks
  // the block condition or the output does not fit.
  int Push(const int16_t* samples_in, size_t length_in, int16_t* samples_out,
           size_t max_length, size_t& length_out);

 private:
  enum class Mode {
    kUnset,
    k1To1, k1To2, k1To3, k1To4, k1To6, k1To12, k2To3, k2To11, k4To11, k8To11, k11To16,
    k11To32, k2To1, k3To1, k4To1, k6To1, k12To1, k3To2, k11To2, k11To4, k11To8,
  };

  int PushMono(const int16_t* in, size_t n, int16_t* out, size_t max_length,
               size_t& length_out);
  void ResetStates();
  // Grows the temporaries to serve an input of `length` samples; the 10 ms
  // size is made at Reset, so steady 10 ms pushes never allocate.
  void EnsureTemporaries(size_t length);

  // Runs a kHz converter block by block over `n` samples.
  template <typename State>
  void RunChain(void (*chain)(const int16_t*, int16_t*, State*, int32_t*), State* state,
                const int16_t* in, size_t n, size_t block_in, size_t block_out, int16_t* out);

  Mode mode_ = Mode::kUnset;
  int my_in_khz_ = 0;
  int my_out_khz_ = 0;
  size_t num_channels_ = 0;

  // The states of the stages: the half-band stages in cascade order, then the
  // kHz converters (only the mode's are in use).
  int32_t by2_state_[3][8];
  VrtcSplState16khzTo48khz state_16_48_;
  VrtcSplState48khzTo16khz state_48_16_;
  VrtcSplState8khzTo22khz state_8_22_;
  VrtcSplState16khzTo22khz state_16_22_;
  VrtcSplState22khzTo16khz state_22_16_;
  VrtcSplState22khzTo8khz state_22_8_;
  int32_t chain_scratch_[kVrtcSplResample48khzTo16khzScratch];

  std::vector<int16_t> temp1_;
  std::vector<int16_t> temp2_;

  // Stereo: one mono resampler per channel and the split halves.
  std::unique_ptr<Resampler> left_;
  std::unique_ptr<Resampler> right_;
  std::vector<int16_t> split_in_;
  std::vector<int16_t> split_out_;
};

}  // namespace vrtc

#endif  // COMMON_AUDIO_RESAMPLER_RESAMPLER_H_
