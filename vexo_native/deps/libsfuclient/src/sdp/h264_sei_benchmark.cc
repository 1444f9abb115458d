// SEI insertion on the encoder's frame path: a 100 KB key frame and a 2 KB
// delta frame, output buffer and piece list owned by the caller and reused,
// as the frame transformer does.
#include <stdint.h>

#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "vexo_native/deps/libsfuclient/src/sdp/h264_sei.h"

namespace {

std::vector<uint8_t> Frame(bool key, size_t size) {
  std::vector<uint8_t> frame = {0, 0, 0, 1, 0x09, 0xF0};
  if (key) {
    frame.insert(frame.end(), {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1F, 0xDA});
    frame.insert(frame.end(), {0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80});
  }
  // Four slices of pseudo-random payload, zero bytes included, escaped as an
  // encoder does (00 00 is always followed by 03 or more).
  uint32_t state = 12345;
  for (int slice = 0; slice < 4; ++slice) {
    frame.insert(frame.end(), {0, 0, 1, static_cast<uint8_t>(key ? 0x65 : 0x41)});
    const size_t end = size * static_cast<size_t>(slice + 1) / 4;
    while (frame.size() < end) {
      state = state * 1103515245u + 12345u;
      uint8_t byte = static_cast<uint8_t>(state >> 16);
      if ((state >> 28) < 2) byte = 0;  // about one byte in eight is zero
      const size_t n = frame.size();
      if (frame[n - 1] == 0 && frame[n - 2] == 0 && byte <= 3) frame.push_back(3);
      frame.push_back(byte);
    }
  }
  return frame;
}

void BM_InsertH264SeiUnit(benchmark::State& state) {
  const bool key = state.range(0) != 0;
  const std::vector<uint8_t> frame = Frame(key, key ? 100 * 1024 : 2 * 1024);
  const std::string message = "{\"room\":\"r1\",\"ts\":1700000000123,\"seq\":42}";
  std::vector<uint8_t> out(frame.size() + message.size() + 32);
  std::vector<size_t> pieces;
  pieces.reserve(4);
  for (auto _ : state) {
    pieces.clear();
    const int32_t written = sfuclient::InsertH264SeiUnit(
        key, out.data(), static_cast<int32_t>(out.size()), frame.data(),
        static_cast<int32_t>(frame.size()), reinterpret_cast<const uint8_t*>(message.data()),
        static_cast<int32_t>(message.size()), sfuclient::kH264SeiUserDataUnregistered, &pieces);
    benchmark::DoNotOptimize(written);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(frame.size()));
  state.SetLabel(key ? "100 KB key frame" : "2 KB delta frame");
}
BENCHMARK(BM_InsertH264SeiUnit)->Arg(1)->Arg(0);

}  // namespace
