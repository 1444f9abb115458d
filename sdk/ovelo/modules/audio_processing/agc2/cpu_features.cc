#include "modules/audio_processing/agc2/cpu_features.h"

namespace vrtc {
namespace ovelo {
namespace {

const char* YesNo(bool value) {
  return value ? "yes" : "no";
}

}  // namespace

std::string AvailableCpuFeatures::ToString() const {
  return std::string("SSE2: ") + YesNo(sse2) + ", AVX2: " + YesNo(avx2) + ", NEON: " + YesNo(neon);
}

AvailableCpuFeatures GetAvailableCpuFeatures() {
  AvailableCpuFeatures features;
#if defined(__x86_64__)
  // Every x86_64 processor has SSE2.
  features.sse2 = true;
  features.avx2 = __builtin_cpu_supports("avx2") != 0;
#elif defined(__i386__)
  features.sse2 = __builtin_cpu_supports("sse2") != 0;
  features.avx2 = __builtin_cpu_supports("avx2") != 0;
#elif defined(__aarch64__)
  // Advanced SIMD is part of the arm64 base architecture.
  features.neon = true;
#endif
  return features;
}

}  // namespace ovelo
}  // namespace vrtc
