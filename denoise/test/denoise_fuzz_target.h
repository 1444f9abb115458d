// One fuzzing step of the denoiser's export: bytes as a model through
// CreateQZAIDenoisebyModel, and when that succeeds one frame and one short
// buffer. Shared by the libFuzzer target and its bounded unit-test runs.
//
//   vexo::FuzzDenoiserBytes(data, size);
#ifndef DENOISE_TEST_DENOISE_FUZZ_TARGET_H_
#define DENOISE_TEST_DENOISE_FUZZ_TARGET_H_

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "denoise/qzai_denoise.h"

namespace vexo {

// True when a denoiser was made.
inline bool FuzzDenoiserBytes(const uint8_t* data, size_t size) {
  if (size > static_cast<size_t>(std::numeric_limits<int>::max())) return false;
  norvane::QZAIDenoise* denoiser =
      CreateQZAIDenoisebyModel(reinterpret_cast<const char*>(data), static_cast<int>(size));
  if (!denoiser) return false;
  std::vector<float> in(768), out(768, 0.0f);
  for (size_t n = 0; n < in.size(); ++n) in[n] = 0.3f * std::sin(0.05f * n);
  denoiser->ProcessFrame(in.data(), out.data());
  denoiser->ProcessBuffer(in.data(), static_cast<int>(in.size()), out.data());
  DestoryQZAIDenoise(denoiser);
  return true;
}

}  // namespace vexo

#endif  // DENOISE_TEST_DENOISE_FUZZ_TARGET_H_
