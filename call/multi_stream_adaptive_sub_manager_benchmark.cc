// One decision pass over nine remote videos and nine remote audio streams,
// the size of a full gallery. The pass runs every 500 ms on the worker
// thread; the budget is 100 µs (0.02 % of the interval).
#include <memory>
#include <vector>

#include "benchmark/benchmark.h"
#include "call/multi_stream_adaptive_sub_manager.h"
#include "call/test/fake_mas_streams.h"
#include "call/test/mas_manager_harness.h"

namespace vrtc {
namespace {

// Both states repeat pass after pass because the clock stands still:
// `congested` is damaged audio under a cut downlink, so the pass walks the
// backoff candidates, which wait out their protection; otherwise the
// downlink is back and the recover walk runs to the end, every degraded
// stream held back by the re-upgrade wait.
void BM_MASDecisionPass(benchmark::State& state) {
  const bool congested = state.range(0) != 0;
  test::MASManagerHarness h;
  h.manager()->RegisterReceiveSideCongestionController(h.figures().Controller(0));
  h.figures().Of(0).send_side_bps = 500000;
  std::vector<std::unique_ptr<test::FakeMASVideo>> videos;
  std::vector<std::unique_ptr<test::FakeMASAudio>> audios;
  for (uint32_t i = 0; i < 9; ++i) {
    videos.push_back(std::make_unique<test::FakeMASVideo>(100 + i, i == 8));
    videos.back()->avg_bps = videos.back()->max_bps = 600000;
    h.AddVideo(videos.back().get());
    h.Notify(*videos.back(), i % 2 == 0 ? 1 : 0);
    audios.push_back(std::make_unique<test::FakeMASAudio>(200 + i));
    audios.back()->block_ratio = 2.0f;
    h.AddAudio(audios.back().get());
  }
  h.manager()->OnMultiStreamSourceBrUpdate(0, 20, {{100, {{90000}, {180000}, {500000}, {1000000}}}});
  for (int i = 0; i < 12; ++i) h.Pass();  // a few streams given back
  if (!congested) {
    h.figures().Of(0).send_side_bps = 20000000;
    for (auto& audio : audios) audio->block_ratio = 0.0f;
  }
  for (auto _ : state) h.Pass(0);
  state.counters["strategy"] = static_cast<double>(h.manager()->strategy());
  h.Calls();
}
BENCHMARK(BM_MASDecisionPass)->Arg(0)->Arg(1);

}  // namespace
}  // namespace vrtc
