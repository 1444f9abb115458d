// Costs on the packet path: copying and slicing a copy-on-write buffer must
// stay a reference move (independent of the packet size), appending shows
// the copy-on-write price, and exponential-Golomb reads are what the H.264
// and H.265 parameter-set parsers spend their time on.
#include <vector>

#include "benchmark/benchmark.h"
#include "rtc_base/bit_buffer.h"
#include "rtc_base/copy_on_write_buffer.h"

namespace rtc {
namespace {

void BM_CopyOnWriteBufferCopy(benchmark::State& state) {
  const CopyOnWriteBuffer packet(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    CopyOnWriteBuffer copy(packet);
    benchmark::DoNotOptimize(copy.cdata());
  }
}
BENCHMARK(BM_CopyOnWriteBufferCopy)->Arg(200)->Arg(1200)->Arg(64 * 1024);

void BM_CopyOnWriteBufferSlice(benchmark::State& state) {
  const CopyOnWriteBuffer packet(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    CopyOnWriteBuffer payload = packet.Slice(12, packet.size() - 12);
    benchmark::DoNotOptimize(payload.cdata());
  }
}
BENCHMARK(BM_CopyOnWriteBufferSlice)->Arg(200)->Arg(1200)->Arg(64 * 1024);

// Appending to a buffer held only here: in place while the room lasts.
void BM_CopyOnWriteBufferAppendPrivate(benchmark::State& state) {
  const std::vector<uint8_t> chunk(static_cast<size_t>(state.range(0)), 0x5A);
  CopyOnWriteBuffer buffer(0, 1500);
  for (auto _ : state) {
    buffer.SetSize(0);
    buffer.AppendData(chunk.data(), chunk.size());
    benchmark::DoNotOptimize(buffer.cdata());
  }
}
BENCHMARK(BM_CopyOnWriteBufferAppendPrivate)->Arg(12)->Arg(1200);

// Appending to a shared buffer: the appender pays for a private copy.
void BM_CopyOnWriteBufferAppendShared(benchmark::State& state) {
  const std::vector<uint8_t> chunk(16, 0x5A);
  const CopyOnWriteBuffer packet(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    CopyOnWriteBuffer copy(packet);
    copy.AppendData(chunk.data(), chunk.size());
    benchmark::DoNotOptimize(copy.cdata());
  }
}
BENCHMARK(BM_CopyOnWriteBufferAppendShared)->Arg(200)->Arg(1200);

// Reads 1000 exponential-Golomb codes of values 0..999 per iteration.
void BM_BitBufferReadExponentialGolomb(benchmark::State& state) {
  constexpr uint32_t kCodes = 1000;
  std::vector<uint8_t> bytes(4096);
  BitBufferWriter writer(bytes.data(), bytes.size());
  for (uint32_t i = 0; i < kCodes; ++i) writer.WriteExponentialGolomb(i);
  for (auto _ : state) {
    BitBuffer reader(bytes.data(), bytes.size());
    uint32_t sum = 0;
    uint32_t value;
    for (uint32_t i = 0; i < kCodes; ++i) {
      reader.ReadExponentialGolomb(&value);
      sum += value;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kCodes);
}
BENCHMARK(BM_BitBufferReadExponentialGolomb);

}  // namespace
}  // namespace rtc
