// What a room service can make the room and its users spend on one publish
// answer or notice: a long "streamInfos" list for the local user and for a
// remote user, and texts past the reader's bounds, refused after a counting
// pass.
#include <memory>
#include <string>

#include "benchmark/benchmark.h"
#include "rtc_base/logging.h"
#include "test/benchmark_sweep.h"
#include "vexo_native/VexoEngine/VRoom/VexoRoomImp.h"
#include "vexo_native/VexoEngine/VRoom/test/room_media_test_support.h"

namespace VexoEngine {
namespace {

// Builds a publish answer whose streams alternate audio (even i) and video (odd i), all on peer
// "2"; for i=5 the entry is a video stream with id "r.u.p.1.s5".
std::string LongAnswer(const std::string& userId, int streams) {
  std::string text = "{\"userId\":\"" + userId + "\",\"streamInfos\":[";
  for (int i = 0; i < streams; ++i) {
    text += (i ? "," : "") + std::string("{\"kind\":\"") + (i % 2 ? "video" : "audio") + "\",\"streamId\":\"r.u.p." +
            std::to_string(i % 4) + ".s" + std::to_string(i) + "\",\"streamName\":\"n\",\"peerId\":\"2\"}";
  }
  return text + "]}";
}

void Answer(benchmark::State& state, const std::string& text) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  auto context = std::make_shared<room_media_test::RecordingRoomContext>();
  // A fixed clock of 0 gives every run the same time value.
  VexoRoomImp room(nullptr, context, DefaultRoomUserMakers(), [] { return int64_t{0}; });
  RoomJoinParams params;
  params.roomId = "r";
  params.userId = "me";
  params.token = "t";
  room.joinRoom(params);
  // Bob, with peer "2", is known before timing starts, so the "bob" answer reaches a remote user
  // and the "me" answer reaches the local user.
  room.onJoinRoomSuccess(R"({"peers":[{"userId":"bob","peerId":"2"}]})");
  for (auto _ : state) {
    room.onPublishStreamSuccess(text);
    // The recorded context calls are emptied outside the timed region, so the record does not grow
    // across iterations and clearing it is not counted.
    state.PauseTiming();
    context->take();
    state.ResumeTiming();
  }
  // Throughput counts the whole text for each iteration, refused texts included.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_LocalUserLongAnswer(benchmark::State& state) {
  Answer(state, LongAnswer("me", static_cast<int>(state.range(0))));
}
BENCHMARK(BM_LocalUserLongAnswer)->Apply([](benchmark::internal::Benchmark* b) {
  test::AddSweepArgs(b, {1000, 50000}, 1000);
});

void BM_RemoteUserLongNotice(benchmark::State& state) {
  Answer(state, LongAnswer("bob", static_cast<int>(state.range(0))));
}
BENCHMARK(BM_RemoteUserLongNotice)->Apply([](benchmark::internal::Benchmark* b) {
  test::AddSweepArgs(b, {1000, 50000}, 1000);
});

void BM_AnswerNestedTooDeeply(benchmark::State& state) {
  // 1<<20 is 1048576 brackets each way, so the text is 2 MiB in all.
  Answer(state, std::string(1 << 20, '[') + std::string(1 << 20, ']'));
}
BENCHMARK(BM_AnswerNestedTooDeeply);

void BM_AnswerWithTooManyElements(benchmark::State& state) {
  std::string text = "[";
  // The result is 400000 zeros in one flat array, about 800 KB of text.
  for (int i = 0; i < 400000; ++i) text += i ? ",0" : "0";
  Answer(state, text + "]");
}
BENCHMARK(BM_AnswerWithTooManyElements);

}  // namespace
}  // namespace VexoEngine
