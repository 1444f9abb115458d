// What one answer from the room service can make the room client cost: join
// answers with many peers, long "c2pData" texts and deep nesting, handled on
// "RoomClientThread" (the bounded JSON reader refuses what exceeds its
// bounds before anything is built).
#include <string>

#include "benchmark/benchmark.h"
#include "test/benchmark_sweep.h"
#include "vexo_native/vexo/client/room/test/room_client_fuzz_target.h"

namespace {

// Puts the selector byte in front of the text, and the fuzz target gets both as one buffer. Join
// answers here use selector 1; the connect answer uses 0.
void Handle(uint8_t selector, const std::string& text) {
  std::string input(1, static_cast<char>(selector));
  input += text;
  vexo::client::room::room_test::FuzzRoomClientOnce(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

// Each of the range(0) peers gets a peerId counting up from 1000 and a c2pData string that itself
// holds escaped JSON. For example, range 2 gives
// {"peers":[{"peerId":"1000",...},{"peerId":"1001",...}]}.
void BM_JoinAnswerWithPeers(benchmark::State& state) {
  std::string answer = "{\"peers\":[";
  for (int64_t i = 0; i < state.range(0); ++i) {
    // A comma goes only between entries, so the array stays valid JSON at every size.
    if (i) answer += ",";
    answer += "{\"peerId\":\"" + std::to_string(1000 + i) + "\",\"c2pData\":\"{\\\"peerPriority\\\":2.5}\"}";
  }
  answer += "]}";
  for (auto _ : state) Handle(1, answer);
  // Throughput is counted in bytes of answer text, so runs of different sizes can be compared per
  // byte.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(answer.size()));
}
// UseRealTime reports wall time, so the work done on RoomClientThread is counted, not just the
// calling thread's CPU time.
BENCHMARK(BM_JoinAnswerWithPeers)
    ->Apply([](benchmark::internal::Benchmark* b) { test::AddSweepArgs(b, {100, 10000, 100000}, 100); })
    ->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JoinAnswerDeepNesting(benchmark::State& state) {
  // There are range(0) opening brackets but only one closing bracket. For any count above one the
  // text never balances, so what is measured is how the reader meets depth.
  const std::string answer = "{\"peers\":" + std::string(static_cast<size_t>(state.range(0)), '[') + "]}";
  for (auto _ : state) Handle(1, answer);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(answer.size()));
}
BENCHMARK(BM_JoinAnswerDeepNesting)
    ->Apply([](benchmark::internal::Benchmark* b) { test::AddSweepArgs(b, {1000, 1000000}, 1000); })
    ->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConnectAnswerLongText(benchmark::State& state) {
  // The sid holds range(0) 'x' characters; 1 << 20 makes a one-MiB sid.
  const std::string answer = "{\"sid\":\"" + std::string(static_cast<size_t>(state.range(0)), 'x') +
                             "\",\"connectResult\":false}";
  for (auto _ : state) Handle(0, answer);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(answer.size()));
}
BENCHMARK(BM_ConnectAnswerLongText)
    ->Apply([](benchmark::internal::Benchmark* b) { test::AddSweepArgs(b, {1 << 20, 16 << 20}, 1 << 20); })
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
