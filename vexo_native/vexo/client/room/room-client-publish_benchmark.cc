// The work a pushed encoded frame costs on "RoomClientThread" before the
// video sender: NAL unit split, parameter-set bookkeeping, the copy with the
// stored SPS and PPS in front, and the fragmentation header. A 100 KB key
// frame and a 2 KB delta frame; the budget is 1 % of a 33 ms frame interval
// (330 µs). The adversarial case is a frame that is nothing but start codes,
// the most units a peer can pack into its bytes.
#include <vector>

#include "api/video/rtp_fragmentation_header.h"
#include "benchmark/benchmark.h"
#include "vexo_native/vexo/client/room/internal/room_client_publish_rules.h"

namespace vexo {
namespace client {
namespace room {
namespace {

std::vector<uint8_t> Frame(uint8_t type, size_t size, int slices) {
  std::vector<uint8_t> frame;
  const size_t per_slice = size / static_cast<size_t>(slices);
  for (int s = 0; s < slices; ++s) {
    frame.insert(frame.end(), {0, 0, 1, type});
    for (size_t i = 0; i < per_slice; ++i) frame.push_back(static_cast<uint8_t>(0x10 + (i * 7) % 0xE0));
  }
  return frame;
}

void Assemble(benchmark::State& state, const std::vector<uint8_t>& frame) {
  std::vector<uint8_t> sps = {0, 0, 0, 1, 0x67, 0x42, 0, 0x1f, 0xe9};
  std::vector<uint8_t> pps = {0, 0, 0, 1, 0x68, 0xce, 0x3c, 0x80};
  for (auto _ : state) {
    PushedH264Frame assembled = AssembleH264Frame(frame.data(), frame.size(), &sps, &pps);
    vrtc::RTPFragmentationHeader fragments;
    if (assembled.nalus.size() <= 0xFFFF) {
      fragments.Resize(assembled.nalus.size());
      for (size_t i = 0; i < assembled.nalus.size(); ++i) {
        fragments.fragmentationOffset[i] = assembled.nalus[i].payload_start_offset;
        fragments.fragmentationLength[i] = assembled.nalus[i].payload_size;
      }
    }
    benchmark::DoNotOptimize(fragments.fragmentationVectorSize);
    benchmark::DoNotOptimize(assembled.buffer.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.size()));
}

void BM_PushedKeyFrame100KB(benchmark::State& state) { Assemble(state, Frame(0x65, 100 * 1024, 4)); }
BENCHMARK(BM_PushedKeyFrame100KB);

void BM_PushedDeltaFrame2KB(benchmark::State& state) { Assemble(state, Frame(0x41, 2 * 1024, 1)); }
BENCHMARK(BM_PushedDeltaFrame2KB);

void BM_PushedStartCodesOnly100KB(benchmark::State& state) {
  std::vector<uint8_t> frame;
  while (frame.size() < 100 * 1024) frame.insert(frame.end(), {0, 0, 1, 0x41});
  Assemble(state, frame);
}
BENCHMARK(BM_PushedStartCodesOnly100KB);

}  // namespace
}  // namespace room
}  // namespace client
}  // namespace vexo
