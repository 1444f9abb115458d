// One statistics tick's row build for 30 streams (15 sent, 15 received, each
// with its track and source), in the JSON form and in the report-object form.
#include <memory>
#include <string>

#include "api/stats/rtc_stats_report.h"
#include "api/stats/rtcstats_objects.h"
#include "benchmark/benchmark.h"
#include "vexo_native/vexo/client/room/room-client-stats.h"

namespace vexo {
namespace client {
namespace room {
namespace {

// Event report sink that keeps only a running total of the values passed to report, so each
// benchmark has a cheap consumer and a result to hand to DoNotOptimize.
class CountingReport : public report::EventReportInterface {
 public:
  void report(const std::string&, int32_t, const std::string&, const std::string&, int32_t,
              const std::string&, int32_t, const std::string&,
              const std::vector<std::string>& values) override {
    values_ += values.size();
  }
  size_t values_ = 0;
};

// Builds one transport object and 30 tracks, audio for even i and video for odd i; i from 0 to 14
// adds an outbound stream and 15 to 29 an inbound one, each tied to its track by trackId. Every
// stream's SSRC 1000 + i goes into the map, so for i = 3 the video stream Out_3 uses Track_3 and
// 1003 maps to "1234.56.3.2".
rtc::scoped_refptr<vrtc::RTCStatsReport> ThirtyStreams(SsrcStreamMap* ssrcs) {
  auto report = vrtc::RTCStatsReport::Create(0);
  auto transport = std::make_unique<vrtc::RTCTransportStats>("T", 0);
  transport->transportSendBps = 100000;
  transport->transportSendExpected = 500;
  transport->transportSendLoss = 1.5;
  report->Add(std::move(transport));
  for (uint32_t i = 0; i < 30; ++i) {
    const std::string n = std::to_string(i);
    const std::string track_id = "Track_" + n;
    auto track = std::make_unique<vrtc::RTCMediaStreamTrackStats>(track_id, 0, i % 2 ? "video" : "audio");
    track->audioLevel = 0.3;
    track->frameWidth = 640;
    track->frameHeight = 360;
    track->framerateRendered = 25;
    report->Add(std::move(track));
    if (i < 15) {
      auto out = std::make_unique<vrtc::RTCOutboundRTPStreamStats>("Out_" + n, 0);
      out->ssrc = 1000 + i;
      out->mediaType = i % 2 ? "video" : "audio";
      out->trackId = track_id;
      out->packetsSent = 123456;
      out->bytesSent = 98765432;
      out->videoFrameWidth = 1280;
      out->videoFrameHeight = 720;
      out->totalEncodeTime = 12.5;
      report->Add(std::move(out));
    } else {
      auto in = std::make_unique<vrtc::RTCInboundRTPStreamStats>("In_" + n, 0);
      in->ssrc = 1000 + i;
      in->mediaType = i % 2 ? "video" : "audio";
      in->trackId = track_id;
      in->packetsReceived = 5000;
      in->jitter = 0.004;
      in->blockInfo = "none";
      report->Add(std::move(in));
    }
    (*ssrcs)[1000 + i] = "1234.56." + n + ".2";
  }
  return report;
}

// Each call gives dependencies that report into the given sink, drop encode samples and return 20
// default AB test states.
RoomClentStats::Dependencies Deps(CountingReport* sink) {
  RoomClentStats::Dependencies deps;
  deps.eventReport = sink;
  deps.encodeTimeSample = [](int32_t, int32_t, int32_t, float) {};
  deps.abTestStates = [] { return std::vector<config_manager::AbTestState>(20); };
  return deps;
}

// The stats are parsed from JSON once before the loop, so each iteration times only
// buildPerfStatLogged; the send direction is used even for the inbound half of the streams.
void BM_RowsForThirtyStreamsJson(benchmark::State& state) {
  SsrcStreamMap ssrcs;
  const nlohmann::json json = nlohmann::json::parse(ThirtyStreams(&ssrcs)->ToJson());
  CountingReport sink;
  RoomClentStats stats(Deps(&sink));
  StatsReportContext context;
  for (auto _ : state) {
    // A fresh counts object per iteration, so each call starts from empty counts.
    PerfStatCounts counts;
    stats.buildPerfStatLogged(context, json, kStatsDirectionSend, ssrcs, nullptr, &counts);
  }
  benchmark::DoNotOptimize(sink.values_);
}
BENCHMARK(BM_RowsForThirtyStreamsJson);

// The same thirty streams go in as report objects to buildPerfStat, so the two benchmarks differ
// only in the input form.
void BM_RowsForThirtyStreamsReportObjects(benchmark::State& state) {
  SsrcStreamMap ssrcs;
  rtc::scoped_refptr<const vrtc::RTCStatsReport> report = ThirtyStreams(&ssrcs);
  CountingReport sink;
  RoomClentStats stats(Deps(&sink));
  StatsReportContext context;
  for (auto _ : state) {
    PerfStatCounts counts;
    stats.buildPerfStat(context, report, kStatsDirectionSend, ssrcs, nullptr, &counts);
  }
  benchmark::DoNotOptimize(sink.values_);
}
BENCHMARK(BM_RowsForThirtyStreamsReportObjects);

}  // namespace
}  // namespace room
}  // namespace client
}  // namespace vexo
