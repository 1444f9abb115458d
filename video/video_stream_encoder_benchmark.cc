// What the video stream encoder's frame path costs per 720p frame: from
// OnFrame through the encoder queue to the sink, with a codec that does no
// work (so the figure is the encoder's own), plain and with the crop of an
// odd stream size; beside it, the libyuv scaling the crop path does.
#include <stdint.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/video/builtin_video_bitrate_allocator_factory.h"
#include "api/video/i420_buffer.h"
#include "benchmark/benchmark.h"
#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/vexo_global_config.h"
#include "test/time_controller.h"
#include "video/test/fake_video_encoder.h"
#include "video/test/video_stream_encoder_test_helpers.h"
#include "video/video_stream_encoder.h"

namespace vrtc {
namespace {

// Source size for the frame benchmarks and the libyuv one: 1280x720 I420, of which a crop of 2
// leaves 1278x718.
constexpr int kWidth = 1280;
constexpr int kHeight = 720;

// range(0): pixels cropped off each dimension (0: none).
void BM_FrameToSink720p(benchmark::State& state) {
  // Logging is silenced before the encoder is built, so log output stays out of the timed loop.
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  // The configured stream is (kWidth - crop) x (kHeight - crop). With Arg(2) that is 1278x718,
  // smaller than each 1280x720 input frame, so frames take the crop path; Arg(0) matches the
  // source exactly.
  const int crop = static_cast<int>(state.range(0));
  ::test::SimulatedTimeController time(1000000);
  std::unique_ptr<VexoGlobalConfig> global_config = VexoGlobalConfig::CreateForTesting();
  std::unique_ptr<VideoBitrateAllocatorFactory> allocator_factory =
      CreateBuiltinVideoBitrateAllocatorFactory();
  ::test::FakeVideoEncoderFactory encoder_factory;
  VideoStreamEncoderSettings settings(VideoEncoder::Capabilities(false));
  settings.encoder_factory = &encoder_factory;
  settings.bitrate_allocator_factory = allocator_factory.get();
  settings.global_config = global_config.get();
  VideoSendStream::Config send_config(nullptr);
  ::test::RecordingEncoderObserver stats;
  ::test::RecordingEncoderSink sink;
  // The encoder runs on the simulated clock and task queues, so its posted tasks run only when
  // time.AdvanceTimeMs is called.
  VideoStreamEncoder encoder(&send_config, time.clock(), 1, &stats, settings,
                             time.task_queue_factory());
  encoder.SetSink(&sink, false);
  VideoEncoderConfig config;
  config.codec_type = kVideoCodecVP8;
  config.video_format = SdpVideoFormat("VP8");
  config.number_of_streams = 1;
  config.simulcast_layers.resize(1);
  // A single fixed stream at 1.5 Mbps, sized by the crop.
  config.video_stream_factory = new rtc::RefCountedObject<::test::FixedStreamFactory>(
      std::vector<VideoStream>{::test::MakeStream(kWidth - crop, kHeight - crop, 1500000)});
  encoder.ConfigureEncoder(config, 1200);
  // Target, stable and link rate are all 1500 kbps, matching the stream's 1500000 bps.
  encoder.OnBitrateUpdated(DataRate::KilobitsPerSec(1500), DataRate::KilobitsPerSec(1500),
                           DataRate::KilobitsPerSec(1500), 0, 50, false, {}, {}, -1, 1, -1);
  // Advancing by zero runs the tasks that configuration and the rate update posted without moving
  // the clock, so the loop starts against a configured encoder.
  time.AdvanceTimeMs(0);
  // One black buffer is reused by every frame, so building the source image is not timed.
  rtc::scoped_refptr<I420Buffer> buffer = I420Buffer::Create(kWidth, kHeight);
  I420Buffer::SetBlack(buffer.get());
  // Each fake codec the factory creates reports images of 100 bytes.
  encoder_factory.on_created = [](::test::FakeVideoEncoder* codec) { codec->set_encoded_size(100); };

  // Capture time moves 33 ms per frame (about 30 fps), so each frame is later than the one before.
  int64_t ntp_ms = 5000000;
  for (auto _ : state) {
    encoder.OnFrame(VideoFrame::Builder()
                        .set_video_frame_buffer(buffer)
                        .set_ntp_time_ms(ntp_ms)
                        .Build());
    ntp_ms += 33;
    // Draining the queue inside the iteration makes the timed work include the encode task and
    // delivery to the sink, not just the post from OnFrame.
    time.AdvanceTimeMs(0);
  }
  state.SetItemsProcessed(state.iterations());
  // If every frame were dropped, the loop would measure a cheap path, so an empty sink fails the
  // run.
  if (sink.images().empty()) state.SkipWithError("no image reached the sink");
}
// Arg(0) is the plain path and Arg(2) the crop path.
BENCHMARK(BM_FrameToSink720p)->Arg(0)->Arg(2);

// One bitrate update of a one-to-one call with four simulcast streams, the
// simulcast quality controller choosing the layer and writing the allocation
// (posting, the queue's task and the codec's rates).
void BM_OnBitrateUpdatedWithQualityController(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  ::test::SimulatedTimeController time(1000000);
  std::unique_ptr<VexoGlobalConfig> global_config = VexoGlobalConfig::CreateForTesting();
  std::unique_ptr<VideoBitrateAllocatorFactory> allocator_factory =
      CreateBuiltinVideoBitrateAllocatorFactory();
  ::test::FakeVideoEncoderFactory encoder_factory;
  VideoStreamEncoderSettings settings(VideoEncoder::Capabilities(false));
  settings.encoder_factory = &encoder_factory;
  settings.bitrate_allocator_factory = allocator_factory.get();
  settings.global_config = global_config.get();
  VideoSendStream::Config send_config(nullptr);
  ::test::RecordingEncoderObserver stats;
  ::test::RecordingEncoderSink sink;
  VideoStreamEncoder encoder(&send_config, time.clock(), 1, &stats, settings,
                             time.task_queue_factory());
  encoder.SetSink(&sink, false);
  VideoEncoderConfig config;
  config.codec_type = kVideoCodecVP8;
  config.video_format = SdpVideoFormat("VP8");
  config.number_of_streams = 4;
  config.simulcast_layers.resize(4);
  std::vector<VideoStream> streams = {
      ::test::MakeStream(160, 90, 100000), ::test::MakeStream(320, 180, 300000),
      ::test::MakeStream(640, 360, 800000), ::test::MakeStream(1280, 720, 1500000)};
  // Minimum rates double per stream: 50, 100, 200 and 400 kbps for streams 0 to 3.
  for (size_t i = 0; i < streams.size(); ++i) streams[i].min_bitrate_bps = 50000 * (1 << i);
  config.video_stream_factory =
      new rtc::RefCountedObject<::test::FixedStreamFactory>(std::move(streams));
  encoder.ConfigureEncoder(config, 1200);
  encoder.OnBitrateUpdated(DataRate::KilobitsPerSec(1500), DataRate::KilobitsPerSec(1500),
                           DataRate::KilobitsPerSec(1500), 0, 50, true, {3}, {0}, -1, 1, -1);
  time.AdvanceTimeMs(0);
  rtc::scoped_refptr<I420Buffer> buffer = I420Buffer::Create(kWidth, kHeight);
  I420Buffer::SetBlack(buffer.get());
  // One frame is encoded and 100 ms pass before the loop, so the timed updates reach an encoder
  // that has already encoded.
  encoder.OnFrame(VideoFrame::Builder().set_video_frame_buffer(buffer).set_ntp_time_ms(5000000).Build());
  time.AdvanceTimeMs(100);

  int64_t kbps = 1400;
  for (auto _ : state) {
    // The rate alternates 1600, 1400, 1600 and so on, starting at 1600, so every update differs
    // from the one before.
    kbps = kbps == 1400 ? 1600 : 1400;
    encoder.OnBitrateUpdated(DataRate::KilobitsPerSec(kbps), DataRate::KilobitsPerSec(kbps),
                             DataRate::KilobitsPerSec(kbps), 0, 50, true, {3}, {0}, -1, 1, -1);
    // Advancing by zero runs the queued task, so its work is inside the timing.
    time.AdvanceTimeMs(0);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OnBitrateUpdatedWithQualityController);

// The quality controller's level-profile text by length (range(0) bytes of
// repeated rows and malformed pieces): the cost grows linearly.
void BM_ParseQualityProfiles(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  std::string text;
  while (text.size() < static_cast<size_t>(state.range(0))) text += "4,360,20|,,|7|";
  for (auto _ : state) {
    // DoNotOptimize keeps the parse from being removed as unused.
    benchmark::DoNotOptimize(SimulcastVideoQualityController::ParseProfiles(text));
  }
  // Throughput counts the real text length, which can exceed range(0).
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseQualityProfiles)->Arg(1 << 10)->Arg(1 << 14)->Arg(1 << 18);

// The scaling the crop path makes: a centre crop of 2 pixels, scaled.
void BM_LibyuvCropScale720p(benchmark::State& state) {
  rtc::scoped_refptr<I420Buffer> source = I420Buffer::Create(kWidth, kHeight);
  I420Buffer::SetBlack(source.get());
  for (auto _ : state) {
    // The destination is allocated inside the loop, so its allocation is part of each measured
    // iteration.
    rtc::scoped_refptr<I420Buffer> cropped = I420Buffer::Create(kWidth - 2, kHeight - 2);
    // An offset of (1,1) with 1278x718 takes one pixel off each side, a centre crop. Source region
    // and destination are the same size, so the scale is 1:1.
    cropped->CropAndScaleFrom(*source, 1, 1, kWidth - 2, kHeight - 2);
    benchmark::DoNotOptimize(cropped->DataY());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LibyuvCropScale720p);

}  // namespace
}  // namespace vrtc
