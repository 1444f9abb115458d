// Test only: the decimated render ring of the engine's render delay buffer
// after a given mono render sequence, in plain types, so a test built
// against the SDK's headers can compare it with the SDK buffer's ring.
//
//   std::vector<float> ring = ovelo_test::EngineDownsampledRing(blocks, 3);
#ifndef SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_TEST_RENDER_RING_PROBE_H_
#define SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_TEST_RENDER_RING_PROBE_H_

#include <array>
#include <vector>

namespace ovelo_test {

struct RingSnapshot {
  std::vector<float> samples;
  int read = 0;
  int write = 0;
};

// Default engine configuration, 16 kHz, one render channel; after every
// `renders_per_capture` render blocks one capture block is prepared.
RingSnapshot EngineDownsampledRing(const std::vector<std::array<float, 64>>& render_blocks,
                                   int renders_per_capture);

}  // namespace ovelo_test

#endif  // SDK_OVELO_MODULES_AUDIO_PROCESSING_AEC3_TEST_RENDER_RING_PROBE_H_
