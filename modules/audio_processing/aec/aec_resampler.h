// Clock-skew support of the floating-point echo canceller: estimates the
// skew between capture and playout from the raw values the device reports,
// and resamples far-end frames linearly to compensate.
//
//   AecResampler* r = vrtc::VrtcAec_CreateResampler();
//   vrtc::VrtcAec_InitResampler(r, 48000);
//   float skew = 0;
//   if (vrtc::VrtcAec_GetSkew(r, raw_skew, &skew) == -1) { ... }
//   vrtc::VrtcAec_ResampleLinear(r, in, 160, skew, out, &out_size);
#ifndef MODULES_AUDIO_PROCESSING_AEC_AEC_RESAMPLER_H_
#define MODULES_AUDIO_PROCESSING_AEC_AEC_RESAMPLER_H_

#include <stddef.h>
#include <stdint.h>

namespace vrtc {

constexpr size_t kAecFrameLenForResampler = 80;
constexpr int kAecResamplingDelay = 1;
// The largest frame the resampler is given, plus room for a positive skew.
constexpr size_t kAecResamplerBufferSize = 320;
constexpr int kAecEstimateLengthFrames = 400;

struct AecResampler {
  float buffer[kAecResamplerBufferSize];
  float position;
  int deviceSampleRateHz;
  int skewData[kAecEstimateLengthFrames];
  int skewDataIndex;
  float skewEstimate;
};

AecResampler* VrtcAec_CreateResampler();
int VrtcAec_InitResampler(AecResampler* obj, int samp_freq);
void VrtcAec_FreeResampler(AecResampler* obj);

// Collects raw skew values; after 400 of them computes the estimate once.
// Returns 0 (estimate written to *skewEst once available), or -1 when no
// estimate could be formed.
int VrtcAec_GetSkew(AecResampler* obj, int rawSkew, float* skewEst);

// Resamples `size` samples (at most 160) by 1 + skew, skew in [-0.5, 1];
// out holds at least 2 * size + 2 samples.
void VrtcAec_ResampleLinear(AecResampler* obj,
                            const float* inspeech,
                            size_t size,
                            float skew,
                            float* outspeech,
                            size_t* size_out);

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AEC_AEC_RESAMPLER_H_
