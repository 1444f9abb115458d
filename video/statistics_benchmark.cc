// What the video statistics cost per packet and per frame: a received
// transport-wide number in order, the same under numbers a peer picks to
// defeat the window (jumps of half the number space, stale numbers), and one
// captured frame sent as three simulcast images through the send statistics.
#include <stdint.h>

#include <random>
#include <vector>

#include "benchmark/benchmark.h"
#include "modules/video_coding/include/video_codec_interface.h"
#include "rtc_base/logging.h"
#include "test/benchmark_sweep.h"
#include "test/simulated_clock.h"
#include "video/call_stats.h"
#include "video/send_statistics_proxy.h"

namespace vrtc {
namespace {

void BM_ReceivedSequenceNumberInOrder(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  test::SimulatedClock clock(100000);
  CallStats stats(&clock, nullptr);
  uint16_t number = 60000;
  for (auto _ : state) {
    stats.OnReceivedSequenceNumber(number++);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReceivedSequenceNumberInOrder);

// range(0) numbers a peer chose: runs of in-order numbers broken by jumps of
// half the number space and single stale numbers. The cost per number stays
// flat with the input's length: the window never holds more than 1001.
void BM_ReceivedSequenceNumberAdversarial(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  std::mt19937 random(7);
  std::uniform_int_distribution<int> pick(0, 99);
  std::vector<uint16_t> numbers;
  uint16_t next = 0;
  for (int64_t i = 0; i < state.range(0); ++i) {
    const int roll = pick(random);
    if (roll < 5) {
      next = static_cast<uint16_t>(next + 32768);
    } else if (roll < 10) {
      numbers.push_back(static_cast<uint16_t>(next - 1000 - pick(random)));
      continue;
    }
    numbers.push_back(next++);
  }
  for (auto _ : state) {
    test::SimulatedClock clock(100000);
    CallStats stats(&clock, nullptr);
    for (uint16_t number : numbers) stats.OnReceivedSequenceNumber(number);
    benchmark::DoNotOptimize(stats.ReceiveTraceText());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(numbers.size()));
}
BENCHMARK(BM_ReceivedSequenceNumberAdversarial)->Apply([](benchmark::internal::Benchmark* b) {
  test::AddSweepArgs(b, {10000, 1000000}, 10000);
});

// One 720p frame in, three simulcast images out (180p, 360p, 720p), 30 per
// second on a simulated clock.
void BM_SendStatisticsFrameOverThreeSsrcs(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  test::SimulatedClock clock(100000);
  VideoSendStream::Config config(nullptr);
  config.rtp.ssrcs = {1, 2, 3};
  config.rtp.payload_name = "VP8";
  SendStatisticsProxy proxy(&clock, config, VideoEncoderConfig::ContentType::kRealtimeVideo, "");
  VideoEncoderConfig encoder_config;
  std::vector<VideoStream> streams(3);
  for (int i = 0; i < 3; ++i) {
    streams[static_cast<size_t>(i)].width = static_cast<size_t>(320 << i);
    streams[static_cast<size_t>(i)].height = static_cast<size_t>(180 << i);
  }
  proxy.OnEncoderReconfigured(encoder_config, streams);
  CodecSpecificInfo info;
  info.codecType = kVideoCodecVP8;
  info.codecSpecific.VP8.temporalIdx = 0;
  EncodedImage images[3];
  for (int i = 0; i < 3; ++i) {
    images[i]._encodedWidth = static_cast<uint32_t>(320 << i);
    images[i]._encodedHeight = static_cast<uint32_t>(180 << i);
    images[i].SetSpatialIndex(i);
    images[i].qp_ = 30;
    images[i].set_size(static_cast<size_t>(1000 << i));
  }
  uint32_t timestamp = 0;
  for (auto _ : state) {
    clock.AdvanceUs(33333);
    timestamp += 3000;
    proxy.OnIncomingFrame(1280, 720);
    for (EncodedImage& image : images) {
      image.SetTimestamp(timestamp);
      proxy.OnSendEncodedImage(image, &info);
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendStatisticsFrameOverThreeSsrcs);

}  // namespace
}  // namespace vrtc
