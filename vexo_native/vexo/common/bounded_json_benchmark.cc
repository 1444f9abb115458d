// What refusing adversarial JSON costs. Each case grows its input; the time
// must grow with what the reader had to look at, never with what a parser
// would have built: deep nesting stops at the depth bound, huge element
// counts at the element bound, and only text within the bounds is read whole.
#include <string>

#include <nlohmann/json.hpp>

#include "benchmark/benchmark.h"
#include "test/benchmark_sweep.h"
#include "vexo_native/vexo/common/bounded_json.h"
#include "vexo_native/vexo/common/log_redaction.h"

namespace vexo {
namespace common {
namespace {

void Read(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    nlohmann::json value;
    benchmark::DoNotOptimize(ReadBoundedJson(text, &value));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.counters["input_bytes"] = static_cast<double>(text.size());
}

// 20 KB to 20 MB of "[": refused at depth 257 whatever the length.
void BM_DeepNesting(benchmark::State& state) { Read(state, std::string(state.range(0), '[')); }
BENCHMARK(BM_DeepNesting)->RangeMultiplier(10)->Range(20 << 10, 20 << 20)->Unit(benchmark::kMicrosecond);

// "[0,0,...]": read whole up to the element bound, refused at it beyond.
void BM_ManyElements(benchmark::State& state) {
  std::string text = "[0";
  for (int64_t i = 1; i < state.range(0); ++i) text += ",0";
  Read(state, text + "]");
}
// The sizes RangeMultiplier(4)->Range(1 << 12, 1 << 23) gives.
BENCHMARK(BM_ManyElements)
    ->Apply([](benchmark::internal::Benchmark* b) {
      test::AddSweepArgs(b, {1 << 12, 1 << 14, 1 << 16, 1 << 18, 1 << 20, 1 << 22, 1 << 23}, 1 << 16);
    })
    ->Unit(benchmark::kMillisecond);

// The 16 MiB text one 81-byte brotli message expands to, and the same
// length as one string (within the bounds: read whole, linear).
void BM_SixteenMebibyteBomb(benchmark::State& state) {
  std::string text(16 << 20, ',');
  text[0] = '[';
  for (size_t i = 1; i + 1 < text.size(); i += 2) text[i] = '0';
  text.back() = ']';
  Read(state, text);
}
BENCHMARK(BM_SixteenMebibyteBomb)->Unit(benchmark::kMillisecond);

void BM_SixteenMebibyteString(benchmark::State& state) {
  // Read whole, so the instrumented smoke run takes seconds at 16 MiB; the
  // path is the same at 1 MiB.
  const size_t length = test::IsBenchmarkSmokeRun() ? (1 << 20) : (16 << 20);
  Read(state, "\"" + std::string(length - 2, 'a') + "\"");
}
BENCHMARK(BM_SixteenMebibyteString)->Unit(benchmark::kMillisecond);

// A join-sized answer within the bounds, for scale.
void BM_TypicalAnswer(benchmark::State& state) {
  nlohmann::json peers = nlohmann::json::array();
  for (int i = 0; i < state.range(0); ++i)
    peers.push_back({{"peerId", i}, {"name", "user"}, {"producers", {{{"id", "p"}, {"kind", "audio"}}}}});
  Read(state, nlohmann::json{{"code", 200}, {"result", {{"peers", peers}}}}.dump());
}
BENCHMARK(BM_TypicalAnswer)
    ->Apply([](benchmark::internal::Benchmark* b) { test::AddSweepArgs(b, {10, 100, 1000, 10000}, 100); })
    ->Unit(benchmark::kMicrosecond);

// Masking a log line is one pass, also over text made of colons and quotes.
void BM_MaskSecrets(benchmark::State& state) {
  std::string text;
  while (text.size() < static_cast<size_t>(state.range(0))) text += "\":\"a=ice-pwd:x\r\n\"password\":\"p\",";
  for (auto _ : state) benchmark::DoNotOptimize(MaskSecrets(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
// The sizes RangeMultiplier(16)->Range(1 << 10, 1 << 22) gives.
BENCHMARK(BM_MaskSecrets)
    ->Apply([](benchmark::internal::Benchmark* b) {
      test::AddSweepArgs(b, {1 << 10, 1 << 12, 1 << 16, 1 << 20, 1 << 22}, 1 << 12);
    })
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace common
}  // namespace vexo
