// The video receive stream's own cost: one frame from OnCompleteFrame
// through the frame buffer and the decoding queue to the renderer, with a
// decoder that does no decoding (zero playout delay, so no frame waits for
// its render time); and the fuzz target's cost per byte of adversarial input
// over growing sizes (flat when the cost is linear).
#include <stdint.h>

#include <memory>
#include <random>
#include <vector>

#include "api/task_queue/default_task_queue_factory.h"
#include "api/video/i420_buffer.h"
#include "api/video_codecs/video_decoder_factory.h"
#include "benchmark/benchmark.h"
#include "modules/video_coding/test/frame_maker.h"
#include "rtc_base/event.h"
#include "rtc_base/logging.h"
#include "rtc_base/vexo_global_config.h"
#include "test/benchmark_sweep.h"
#include "video/test/video_receive_stream_fuzz_target.h"
#include "video/video_receive_stream.h"

namespace vrtc {
namespace {

// Answers every Decode at once with the same preallocated picture, stamped with the input's RTP
// timestamp, so the measured time is the stream's own path and not decoding work.
class NoDecodeDecoder : public VideoDecoder {
 public:
  int32_t InitDecode(const VideoCodec*, int32_t) override { return 0; }
  int32_t Decode(const EncodedImage& image, bool, int64_t) override {
    VideoFrame frame = VideoFrame::Builder()
                           .set_video_frame_buffer(buffer_)
                           .set_timestamp_rtp(image.Timestamp())
                           .Build();
    // With no registered callback nothing reaches the renderer, and the benchmark's wait would
    // time out.
    if (callback_ != nullptr) callback_->Decoded(frame);
    return 0;
  }
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override {
    callback_ = callback;
    return 0;
  }
  int32_t Release() override { return 0; }

 private:
  // One buffer serves every frame, so no iteration allocates a picture.
  const rtc::scoped_refptr<I420Buffer> buffer_ = I420Buffer::Create(640, 360);
  DecodedImageCallback* callback_ = nullptr;
};

class NoDecodeFactory : public VideoDecoderFactory {
 public:
  std::vector<SdpVideoFormat> GetSupportedFormats() const override { return {}; }
  // Every request gets a NoDecodeDecoder, whatever the format, even though the supported-format
  // list is empty.
  std::unique_ptr<VideoDecoder> CreateVideoDecoder(const SdpVideoFormat&) override {
    return std::make_unique<NoDecodeDecoder>();
  }
};

class RenderSignal : public rtc::VideoSinkInterface<VideoFrame> {
 public:
  // rtc::Event resets itself when a Wait returns, so each rendered frame releases exactly one wait
  // in the loop.
  void OnFrame(const VideoFrame&) override { rendered.Set(); }
  rtc::Event rendered;
};

class NullTransport : public Transport {
 public:
  // Outgoing RTP and RTCP are accepted and dropped.
  bool SendRtp(const uint8_t*, size_t, const PacketOptions&) override { return true; }
  bool SendRtcp(const uint8_t*, size_t) override { return true; }
};

// Logging is switched off so that log output is not part of the measured time.
void BM_FrameThroughDecodeLoop(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  std::unique_ptr<TaskQueueFactory> task_queue_factory = CreateDefaultTaskQueueFactory();
  std::unique_ptr<VexoGlobalConfig> global_config = VexoGlobalConfig::CreateForTesting();
  // Set before the stream is constructed, since the stream is given this configuration at
  // construction.
  global_config->VideoReceiveExtremeSpeed = true;
  NullTransport transport;
  NoDecodeFactory factory;
  RenderSignal renderer;
  VideoReceiveStream::Config config(&transport);
  config.rtp.remote_ssrc = 0x1234;
  config.renderer = &renderer;
  // With smoothing off, decoded pictures go straight to the renderer rather than through the
  // pre-render queue.
  config.enable_prerenderer_smoothing = false;
  VideoReceiveStream::Decoder decoder;
  decoder.decoder_factory = &factory;
  decoder.video_format = SdpVideoFormat("Generic");
  decoder.payload_type = 96;
  config.decoders.push_back(decoder);
  VideoReceiveStreamParams params;
  params.task_queue_factory = task_queue_factory.get();
  params.config = &config;
  params.clock = Clock::SystemInstance();
  internal::VideoReceiveStream stream(params, global_config.get());
  stream.Start();
  int64_t picture_id = 0;
  for (auto _ : state) {
    // Picture ids rise by one per frame and RTP timestamps by 3000, which is 30 fps on the 90 kHz
    // video clock; picture 2 gets timestamp 6000.
    ++picture_id;
    ::test::IdFrameSpec spec;
    spec.picture_id = picture_id;
    spec.timestamp = static_cast<uint32_t>(picture_id * 3000);
    spec.receive_ms = Clock::SystemInstance()->NowMs();
    // Hands over an already assembled frame, as the RTP side would, so packetization is left out
    // of the measurement.
    stream.OnCompleteFrame(::test::MakeFrameWithIds(spec));
    // A frame that is not rendered within one second ends the run with an error instead of hanging
    // it.
    if (!renderer.rendered.Wait(1000)) {
      state.SkipWithError("frame not rendered");
      break;
    }
  }
  // Stop runs on the same thread as Start, as the stream requires.
  stream.Stop();
}
// The work runs on the decoding queue, so the CPU time of the benchmark thread alone would miss
// most of it.
BENCHMARK(BM_FrameThroughDecodeLoop)->UseRealTime();

void BM_FuzzTargetCostPerByte(benchmark::State& state) {
  // A fixed seed gives the same input bytes on every run, so results from different sizes and runs
  // can be compared.
  std::mt19937 random(7);
  std::vector<uint8_t> input(static_cast<size_t>(state.range(0)));
  for (uint8_t& byte : input) byte = static_cast<uint8_t>(random());
  for (auto _ : state) ::test::RunVideoReceiveStream(input.data(), input.size());
  // Reporting bytes lets the output show throughput; equal bytes per second across sizes means the
  // cost grows linearly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
// The sizes RangeMultiplier(8)->Range(1 << 14, 1 << 20) gives.
BENCHMARK(BM_FuzzTargetCostPerByte)->Apply([](benchmark::internal::Benchmark* b) {
  ::test::AddSweepArgs(b, {1 << 14, 1 << 15, 1 << 18, 1 << 20}, 1 << 15);
});

}  // namespace
}  // namespace vrtc
