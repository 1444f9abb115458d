// What one received signalling message can cost. The 31-byte brotli bomb
// expands to the 16 MiB cap; the reader must refuse it at its element bound
// (time proportional to what it read), and growing adversarial envelopes must
// cost no more than their bound, however long they are.
#include <fstream>
#include <iterator>
#include <string>

#include "benchmark/benchmark.h"
#include "test/benchmark_sweep.h"
#include "vexo_native/vexo/client/signal/signal_envelope.h"
#include "vexo_native/vexo/client/signal/signal_payload_codec.h"

namespace vexo {
namespace client {
namespace signal {
namespace {

std::string Seed(const char* name) {
  std::ifstream file(std::string(VEXO_SIGNAL_RECEIVE_SEEDS) + "/" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Decompression to the cap, then the refused read.
void BM_BrotliBombReceived(benchmark::State& state) {
  const std::string seed = Seed("brotli_bomb_16mib_numbers.bin");
  if (seed.size() < 2) {
    state.SkipWithError("seed missing");
    return;
  }
  for (auto _ : state) {
    std::string text;
    DecompressSignalPayload(SignalCompression::kBrotli, reinterpret_cast<const uint8_t*>(seed.data()) + 1,
                            seed.size() - 1, kMaxSignalPayloadBytes, &text);
    ReceivedEnvelope envelope;
    benchmark::DoNotOptimize(ParseSignalEnvelope(text, &envelope));
  }
}
BENCHMARK(BM_BrotliBombReceived)->Unit(benchmark::kMillisecond);

// Envelopes whose event data is an ever longer list of numbers: the cost
// levels off at the element bound.
void BM_EnvelopeWithManyElements(benchmark::State& state) {
  std::string text = R"({"msgType":1,"eventName":"VEXO:Client:Notify","eventData":{"v":[0)";
  for (int64_t i = 1; i < state.range(0); ++i) text += ",0";
  text += "]}}";
  for (auto _ : state) {
    ReceivedEnvelope envelope;
    benchmark::DoNotOptimize(ParseSignalEnvelope(text, &envelope));
  }
  state.counters["input_bytes"] = static_cast<double>(text.size());
}
// The sizes RangeMultiplier(8)->Range(1 << 10, 1 << 23) gives.
BENCHMARK(BM_EnvelopeWithManyElements)
    ->Apply([](benchmark::internal::Benchmark* b) {
      test::AddSweepArgs(b, {1 << 10, 1 << 12, 1 << 15, 1 << 18, 1 << 21, 1 << 23}, 1 << 15);
    })
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace signal
}  // namespace client
}  // namespace vexo
