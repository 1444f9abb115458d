// What a hostile room service can make the notification handlers cost: large
// stream lists (30000 entries is near the reader's element bound), long SSRC
// lists and nesting beyond the reader's bounds. The work runs on the room
// client's thread, so the figures are wall-clock time.
#include <string>

#include "benchmark/benchmark.h"
#include "test/benchmark_sweep.h"
#include "vexo_native/vexo/client/room/test/room_client_notify_fuzz_target.h"

namespace {

using vexo::client::room::room_test::RunRoomNotification;

std::string StreamInfos(int64_t count) {
  std::string text = "{\"streamInfos\":[";
  for (int64_t i = 0; i < count; ++i) {
    if (i) text += ",";
    text += "{\"kind\":\"audio\",\"peerId\":\"" + std::to_string(i) + "\",\"streamId\":\"7." + std::to_string(i) +
            ".1.0\"}";
  }
  return text + "]}";
}

void BM_NotifyStreamPublished(benchmark::State& state) {
  const std::string text = StreamInfos(state.range(0));
  for (auto _ : state) RunRoomNotification("VEXO:Client:StreamPublished", text);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NotifyStreamPublished)
    ->Apply([](benchmark::internal::Benchmark* b) { test::AddSweepArgs(b, {1000, 30000}, 1000); })
    ->UseRealTime();

void BM_NotifyDataStreamPublished(benchmark::State& state) {
  const std::string text = StreamInfos(state.range(0));
  for (auto _ : state) RunRoomNotification("VEXO:Client:DataStreamPublished", text);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NotifyDataStreamPublished)
    ->Apply([](benchmark::internal::Benchmark* b) { test::AddSweepArgs(b, {1000, 30000}, 1000); })
    ->UseRealTime();

void BM_NotifyCloseProducerBySsrc(benchmark::State& state) {
  std::string text = "{\"transportId\":\"t\",\"ssrcs\":[";
  for (int64_t i = 0; i < state.range(0); ++i) text += (i ? "," : "") + std::to_string(i * 7919);
  text += "]}";
  for (auto _ : state) RunRoomNotification("VEXO:Client:CloseProducerBySsrc", text);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NotifyCloseProducerBySsrc)
    ->Apply([](benchmark::internal::Benchmark* b) { test::AddSweepArgs(b, {1000, 200000}, 1000); })
    ->UseRealTime();

// Refused by the reader's depth bound before any value is built.
void BM_NotifyDeepNesting(benchmark::State& state) {
  const std::string text = std::string(static_cast<size_t>(state.range(0)), '[');
  for (auto _ : state) RunRoomNotification("VEXO:Client:Consumers", text);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NotifyDeepNesting)->Arg(1 << 20)->UseRealTime();

}  // namespace
