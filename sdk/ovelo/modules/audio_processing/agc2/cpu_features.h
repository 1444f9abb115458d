// vrtc::ovelo::AvailableCpuFeatures: the vector units the host offers, by
// which the gain controller and the neural voice detector choose between
// their vector and plain kernels (both give the same results).
//
//   const vrtc::ovelo::AvailableCpuFeatures features =
//       vrtc::ovelo::GetAvailableCpuFeatures();
//   if (features.neon || features.sse2) RunFourLaneKernel(); else RunPlainKernel();
//
// On arm64 the answer is {sse2 false, avx2 false, neon true}; on x86_64 SSE2
// is always there and AVX2 is asked of the processor.
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_AGC2_CPU_FEATURES_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_AGC2_CPU_FEATURES_H_

#include <string>

namespace vrtc {
namespace ovelo {

struct AvailableCpuFeatures {
  bool sse2 = false;
  bool avx2 = false;
  bool neon = false;

  // "SSE2: yes, AVX2: no, NEON: no", for the log.
  std::string ToString() const;
};

AvailableCpuFeatures GetAvailableCpuFeatures();

}  // namespace ovelo
}  // namespace vrtc

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_AGC2_CPU_FEATURES_H_
