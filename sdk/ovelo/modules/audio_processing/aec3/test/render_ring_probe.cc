/*
 * Runs the engine's render delay buffer with the default configuration at 16 kHz over the given
 * mono 64-sample blocks. A capture block is prepared after every `renders_per_capture` inserts,
 * and the decimated ring's samples and read/write positions come back as a plain snapshot.
 */
#include "sdk/ovelo/modules/audio_processing/aec3/test/render_ring_probe.h"

#include "modules/audio_processing/aec3/render_delay_buffer.h"

namespace ovelo_test {

RingSnapshot EngineDownsampledRing(const std::vector<std::array<float, 64>>& render_blocks,
                                   int renders_per_capture) {
  auto buffer = vrtc::ovelo::RenderDelayBuffer::Create(vrtc::ovelo::EchoCanceller3Config(), 16000,
                                                       1);
  vrtc::ovelo::Aec3Block block = vrtc::ovelo::MakeAec3Block(1, 1);
  int renders = 0;
  for (const auto& samples : render_blocks) {
    block[0][0] = samples;
    buffer->InsertRender(block);
    // renders_per_capture must be at least 1; with 2, capture is prepared after the 2nd, 4th, 6th
    // and later renders.
    if (++renders % renders_per_capture == 0) buffer->PrepareCaptureProcessing();
  }
  const vrtc::ovelo::DownsampledRenderRing& ring = buffer->DownsampledRender();
  return RingSnapshot{ring.buffer, ring.read, ring.write};
}

}  // namespace ovelo_test
