// What the application's I420 push costs at 720p and 1080p (conversion into
// a new buffer and delivery through the capture manager's camera source)
// beside libyuv's I420Copy into a new buffer, the floor for the same copy;
// and an already encoded 100 KB picture.
#include <stdint.h>

#include <vector>

#include "api/video/i420_buffer.h"
#include "benchmark/benchmark.h"
#include "libyuv/planar_functions.h"
#include "vexo_native/VexoEngine/VCapture/VexoVideoCaptureManager.h"
#include "vexo_native/VexoEngine/VEngine/external_video_frame.h"

namespace {

// Counts delivered frames that have a positive width, which gives the push loops an observable
// result.
class CountingSink : public rtc::VideoSinkInterface<vrtc::VideoFrame> {
 public:
  void OnFrame(const vrtc::VideoFrame& frame) override { frames += frame.width() > 0; }
  int64_t frames = 0;
};

// Times conversion plus delivery of a packed I420 frame; every iteration allocates a new buffer
// and runs all size checks before the copy.
void BM_PushI420(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  // Exactly width×height×3/2 bytes of one constant value, so the packed-size check passes with no
  // spare byte.
  std::vector<uint8_t> yuv(static_cast<size_t>(width) * height * 3 / 2, 90);
  VexoEngine::ExternalVideoFrame frame;
  frame.data = yuv.data();
  frame.dataSize = yuv.size();
  frame.width = width;
  frame.height = height;
  VexoEngine::VexoVideoCaptureManager manager;
  CountingSink sink;
  // Gives the camera source a sink to deliver the pushed frames to.
  manager.getCameraVideoSource()->AddOrUpdateSink(&sink, rtc::VideoSinkWants());
  for (auto _ : state) {
    absl::optional<vrtc::VideoFrame> made = VexoEngine::MakeExternalVideoFrame(frame);
    manager.pushExternalVideoFrame(*made);
  }
  manager.getCameraVideoSource()->RemoveSink(&sink);
  // Throughput is counted in input bytes: 1,382,400 per iteration at 720p and 3,110,400 at 1080p.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(yuv.size()));
  // Keeps the frame count live so the sink's work is not optimised away.
  benchmark::DoNotOptimize(sink.frames);
}
BENCHMARK(BM_PushI420)->Args({1280, 720})->Args({1920, 1080});

// The baseline allocates the same I420 buffer and copies all three packed planes with one I420Copy
// call, with no validation and no delivery.
void BM_LibyuvI420Copy(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  std::vector<uint8_t> yuv(static_cast<size_t>(width) * height * 3 / 2, 90);
  const uint8_t* y = yuv.data();
  const uint8_t* u = y + width * height;
  const uint8_t* v = u + width * height / 4;
  for (auto _ : state) {
    rtc::scoped_refptr<vrtc::I420Buffer> copy = vrtc::I420Buffer::Create(width, height);
    libyuv::I420Copy(y, width, u, width / 2, v, width / 2, copy->MutableDataY(), copy->StrideY(),
                     copy->MutableDataU(), copy->StrideU(), copy->MutableDataV(), copy->StrideV(),
                     width, height);
    benchmark::DoNotOptimize(copy->DataY());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(yuv.size()));
}
BENCHMARK(BM_LibyuvI420Copy)->Args({1280, 720})->Args({1920, 1080});

// Measures the encoded path: format 1 with a 102,400-byte picture, which MakeEncodedFrame copies
// into a new vector on every iteration. The 1280×720 size only has to be at least 1×1.
void BM_PushEncoded100KB(benchmark::State& state) {
  std::vector<uint8_t> bitstream(100 * 1024, 0x41);
  VexoEngine::ExternalVideoFrame frame;
  frame.format = 1;
  frame.data = bitstream.data();
  frame.dataSize = bitstream.size();
  frame.width = 1280;
  frame.height = 720;
  VexoEngine::VexoVideoCaptureManager manager;
  CountingSink sink;
  manager.getCameraVideoSource()->AddOrUpdateSink(&sink, rtc::VideoSinkWants());
  for (auto _ : state) {
    absl::optional<vrtc::VideoFrame> made = VexoEngine::MakeExternalVideoFrame(frame);
    manager.pushExternalVideoFrame(*made);
  }
  manager.getCameraVideoSource()->RemoveSink(&sink);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bitstream.size()));
}
BENCHMARK(BM_PushEncoded100KB);

}  // namespace
