// Shared vocabulary of the echo canceller's block-level components: block
// shapes, the vector-kernel choice, render buffering events, delay estimates,
// echo-path changes and the piecewise-linear log2.
//
//   vrtc::Aec3Block block = vrtc::MakeAec3Block(/*bands=*/1, /*channels=*/1);
//   block[0][0][10] = 1000.0f;
//   float l = vrtc::FastLog2(8.0f);   // about 3
#ifndef MODULES_AUDIO_PROCESSING_AEC3_AEC3_COMMON_H_
#define MODULES_AUDIO_PROCESSING_AEC3_AEC3_COMMON_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "modules/audio_processing/aec3/block_fft.h"
#include "rtc_base/system/library_namespace.h"

namespace NORVANE_NAMESPACE(vrtc) {

// One 64-sample block: [band][channel][sample].
using Aec3Block = std::vector<std::vector<std::array<float, kBlockSize>>>;

inline Aec3Block MakeAec3Block(size_t num_bands, size_t num_channels) {
  return Aec3Block(num_bands,
                   std::vector<std::array<float, kBlockSize>>(num_channels,
                                                              std::array<float, kBlockSize>{}));
}

// Which form of the vector kernels runs. Both give the same results up to
// float rounding; kNone exists for platforms without SSE2 and for tests.
enum class Aec3Optimization { kNone, kSse2 };

inline Aec3Optimization DetectAec3Optimization() {
#if defined(__SSE2__)
  return Aec3Optimization::kSse2;
#else
  return Aec3Optimization::kNone;
#endif
}

// The delay search's matched filters are 32 sub-blocks long and start 24
// sub-blocks apart; the render history is sized from the same figures.
constexpr size_t kMatchedFilterWindowSubBlocks = 32;
constexpr size_t kMatchedFilterAlignmentShiftSubBlocks = 24;

enum class RenderBufferEvent { kNone = 0, kUnderrun = 1, kOverrun = 2 };

// A delay found by the delay controller: in samples inside the search, in
// blocks once handed to the block processor.
struct EchoDelayEstimate {
  enum class Quality { kCoarse = 0, kRefined = 1 };
  EchoDelayEstimate() = default;
  EchoDelayEstimate(Quality quality, size_t delay) : quality(quality), delay(delay) {}
  Quality quality = Quality::kCoarse;
  size_t delay = 0;
  size_t blocks_since_last_change = 0;
  size_t blocks_since_last_update = 0;
};

struct EchoPathChange {
  enum class DelayAdjustment {
    kNoChange = 0,
    kBufferReadjusted = 1,
    kBufferFlushed = 2,
    kDelayReset = 3,
    kNewDelay = 4,
  };
  EchoPathChange(bool gain_change, DelayAdjustment delay_change, bool clock_drift)
      : gain_change(gain_change), delay_change(delay_change), clock_drift(clock_drift) {}
  bool gain_change;
  DelayAdjustment delay_change;
  bool clock_drift;
};

// log2(x) from the float's bit pattern: exact at powers of two, linear in
// between, which is all the trackers need and costs no library call.
inline float FastLog2(float x) {
  uint32_t bits;
  std::memcpy(&bits, &x, sizeof(bits));
  return static_cast<float>(bits) * 1.1920929e-7f - 126.942695f;
}

}  // namespace vrtc

#endif  // MODULES_AUDIO_PROCESSING_AEC3_AEC3_COMMON_H_
