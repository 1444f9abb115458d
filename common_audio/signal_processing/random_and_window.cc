// Random numbers (a linear congruential generator and a Gaussian table) and
// the Hann window.

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "common_audio/signal_processing/internal/spl_namespace.h"
#include "common_audio/signal_processing/signal_processing_library.h"
#include "rtc_base/checks.h"

NORVANE_SPL_NAMESPACE_BEGIN

namespace {

constexpr int16_t kSplGaussianTable[256] = {
#include "common_audio/signal_processing/internal/gaussian_table.inc"
};

// The next seed: (seed * 69069 + 1) in its low 31 bits. `product` receives
// the value before masking, from which the uniform values are taken.
uint32_t SplNextSeed(uint32_t seed, uint32_t* product) {
  *product = seed * 69069u + 1u;
  return *product & 0x7FFFFFFFu;
}

// round(16384 * sin^2(pi * (k + 1) / 512)) for k = 0..255: the rising half
// of a 512-point Hann window in Q14, built once.
struct SplHannTable {
  int16_t values[256];
  SplHannTable() {
    for (int k = 0; k < 256; ++k) {
      const double s = std::sin(M_PI * (k + 1) / 512.0);
      values[k] = static_cast<int16_t>(std::lround(16384.0 * s * s));
    }
  }
};

}  // namespace

void VrtcSpl_RandUArray(int16_t* out, size_t n, uint32_t* seed) {
  for (size_t i = 0; i < n; ++i) {
    uint32_t product = 0;
    *seed = SplNextSeed(*seed, &product);
    out[i] = static_cast<int16_t>((product >> 16) & 0x7FFF);
  }
}

int16_t VrtcSpl_RandN(uint32_t* seed) {
  uint32_t product = 0;
  *seed = SplNextSeed(*seed, &product);
  return kSplGaussianTable[*seed >> 23];
}

void VrtcSpl_GetHanningWindow(int16_t* out, size_t n) {
  if (n == 0)
    return;
  // Beyond 1024 points the first index would fall before the table.
  RTC_CHECK(n <= 1024);
  static const SplHannTable table;
  const int32_t step = static_cast<int32_t>((1 << 30) / n);
  int32_t index = n <= 512 ? -(1 << 21) : -(1 << 20);
  for (size_t i = 0; i < n; ++i) {
    index += step;
    out[i] = table.values[index >> 22];
  }
}

NORVANE_SPL_NAMESPACE_END
