// What a room service can make the room spend on one message: a join answer
// of a large room (peers and their streams), and texts past the reader's
// bounds (nested too deeply, too many elements), which are refused after a
// counting pass.
#include <memory>
#include <string>

#include "benchmark/benchmark.h"
#include "rtc_base/logging.h"
#include "test/benchmark_sweep.h"
#include "vexo_native/VexoEngine/test/room_test_doubles.h"

namespace VexoEngine {
namespace {

std::string LargeRoomAnswer(int peers) {
  std::string text = "{\"peers\":[";
  for (int i = 0; i < peers; ++i) {
    text += (i ? "," : "") + std::string("{\"userId\":\"u") + std::to_string(i) +
            "\",\"peerId\":\"p" + std::to_string(i) + "\"}";
  }
  text += "],\"streamInfos\":[";
  for (int i = 0; i < peers; ++i) {
    // Streams of the last peers first: a walk per stream would cost the most.
    const int owner = peers - 1 - i;
    text += (i ? "," : "") + std::string("{\"peerId\":\"p") + std::to_string(owner) +
            "\",\"streamId\":\"s" + std::to_string(i) + "\",\"kind\":\"video\"}";
  }
  return text + "]}";
}

void JoinWith(benchmark::State& state, const std::string& answer) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  for (auto _ : state) {
    state.PauseTiming();
    {
      test::RoomJournal journal;
      test::ManualClock clock;
      auto roomContext = std::make_shared<test::RecordingRoomContext>(&journal);
      VexoRoomImp room(nullptr, roomContext, test::RecordingUserMakers(&journal),
                       clock.AsFunction());
      RoomJoinParams params;
      params.roomId = "r";
      params.userId = "me";
      params.token = "t";
      room.joinRoom(params);
      state.ResumeTiming();
      room.onJoinRoomSuccess(answer);
      state.PauseTiming();
      benchmark::DoNotOptimize(room.remoteUserCount());
    }  // the room and its users go outside the timed part
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(answer.size()));
}

void BM_JoinAnswerOfALargeRoom(benchmark::State& state) {
  JoinWith(state, LargeRoomAnswer(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_JoinAnswerOfALargeRoom)
    ->Apply([](benchmark::internal::Benchmark* b) { test::AddSweepArgs(b, {1000, 10000}, 1000); })
    ->Unit(benchmark::kMillisecond);

void BM_JoinAnswerNestedTooDeeply(benchmark::State& state) {
  JoinWith(state, std::string(static_cast<size_t>(state.range(0)), '['));
}
BENCHMARK(BM_JoinAnswerNestedTooDeeply)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

void BM_JoinAnswerWithTooManyElements(benchmark::State& state) {
  // "[" and "0," repeated to range(0) bytes or one past, then "0]". The
  // repeats double rather than grow two bytes at a time: eight million
  // appends were most of this case's time in the sanitizer build.
  const size_t repeated = static_cast<size_t>(state.range(0)) / 2 * 2;
  std::string zeros = "0,";
  while (zeros.size() < repeated) zeros += zeros;
  zeros.resize(repeated);
  JoinWith(state, "[" + zeros + "0]");
}
BENCHMARK(BM_JoinAnswerWithTooManyElements)->Arg(16 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace VexoEngine
