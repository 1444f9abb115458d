// Per-frame and per-reconfiguration costs of the video layouts: adapting one
// captured frame's size (a 30 fps frame has 33 ms; this should take well
// under 300 ns), handing a frame to three sinks that do nothing (under 1 us),
// and laying out three simulcast layers at an encoder reconfiguration (under
// 20 us).
#include <limits>
#include <vector>

#include "api/video/i420_buffer.h"
#include "api/video/video_frame.h"
#include "benchmark/benchmark.h"
#include "media/base/video_adapter.h"
#include "media/base/video_broadcaster.h"
#include "media/engine/encoder_stream_factory.h"
#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"

namespace rtcmedia {
namespace {

void BM_AdaptFrameResolution(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_ERROR);
  VideoAdapter adapter(2);
  rtc::VideoSinkWants wants;
  wants.max_pixel_count = 1280 * 720;
  wants.target_pixel_count = 640 * 360;
  wants.aggregates.emplace();
  adapter.OnSinkWants(wants);
  int64_t timestamp_ns = 0;
  int cw, ch, ow, oh;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        adapter.AdaptFrameResolution(1920, 1080, timestamp_ns, &cw, &ch, &ow, &oh));
    timestamp_ns += 33333333;
  }
}
BENCHMARK(BM_AdaptFrameResolution);

class NullFrameSink : public rtc::VideoSinkInterface<vrtc::VideoFrame> {
 public:
  void OnFrame(const vrtc::VideoFrame& frame) override { benchmark::DoNotOptimize(&frame); }
};

void BM_BroadcastToThreeSinks(benchmark::State& state) {
  rtc::VideoBroadcaster broadcaster;
  NullFrameSink sinks[3];
  for (NullFrameSink& sink : sinks) broadcaster.AddOrUpdateSink(&sink, rtc::VideoSinkWants());
  const vrtc::VideoFrame frame = vrtc::VideoFrame::Builder()
                                     .set_video_frame_buffer(vrtc::I420Buffer::Create(640, 360))
                                     .Build();
  for (auto _ : state) broadcaster.OnFrame(frame);
}
BENCHMARK(BM_BroadcastToThreeSinks);

void BM_CreateEncoderStreamsThreeLayers(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_ERROR);
  vrtc::VideoEncoderConfig config;
  config.codec_type = vrtc::kVideoCodecVP8;
  config.number_of_streams = 3;
  config.simulcast_layers.resize(3);
  config.max_bitrate_bps = 5000000;
  for (auto _ : state) {
    auto factory =
        rtc::make_ref_counted<EncoderStreamFactory>(vrtc::VideoEncoder::EncoderInfo());
    benchmark::DoNotOptimize(factory->CreateEncoderStreams(1280, 720, config));
  }
}
BENCHMARK(BM_CreateEncoderStreamsThreeLayers);

}  // namespace
}  // namespace rtcmedia
