// Cost per 10 ms block of the engine's device buffer in each direction, the
// same work as the SDK buffer's BM_BufferRecordFrame / BM_BufferPlayoutFrame
// (modules/audio_device/audio_device_benchmark.cc), run separately since the
// two libraries' code never share a binary. The capture path here also
// aligns a capture time, which the SDK's does not.
#include <stdint.h>

#include <memory>
#include <vector>

#include "api/task_queue/default_task_queue_factory.h"
#include "benchmark/benchmark.h"
#include "modules/audio_device/audio_device_buffer.h"
#include "modules/audio_device/include/audio_device_defines.h"
#include "rtc_base/logging.h"

namespace {

// Answers every callback with 0. NeedMorePlayData reports samples_per_channel × channels as
// written, so the buffer treats each request as a full block, but it only writes the first sample
// and leaves the rest of destination as it was.
class NullTransport : public vrtc::ovelo::AudioTransport {
 public:
  int32_t RecordedDataIsAvailable(const void*, size_t, size_t, size_t, uint32_t, uint32_t,
                                  int32_t, uint32_t, bool, uint32_t&) override {
    return 0;
  }
  int32_t RecordedDataIsAvailable(const void*, size_t, size_t, size_t, uint32_t, uint32_t,
                                  int32_t, uint32_t, bool, uint32_t&,
                                  absl::optional<int64_t>) override {
    return 0;
  }
  int32_t ShareDataIsAvailable(const void*, size_t, size_t, size_t, uint32_t,
                               uint32_t) override {
    return 0;
  }
  int32_t NeedMorePlayData(size_t samples_per_channel, size_t, size_t channels, uint32_t,
                           void* destination, size_t& samples_written, int64_t*,
                           int64_t*) override {
    samples_written = samples_per_channel * channels;
    static_cast<int16_t*>(destination)[0] = 1;
    return 0;
  }
  void PullRenderData(int, int, size_t, size_t, void*, int64_t*, int64_t*) override {}
};

// Configures 48 kHz mono in both directions, so 480 frames make one 10 ms block. Members are
// destroyed in reverse order, so buffer goes first while the factory and transport it was handed
// still exist.
struct Setup {
  Setup() : factory(vrtc::ovelo::CreateDefaultTaskQueueFactory()) {
    // Logging is off so that per-block log output does not land in the timings.
    rtc::ovelo::SetLogSeverityThreshold(rtc::ovelo::LS_NONE);
    buffer = std::make_unique<vrtc::ovelo::AudioDeviceBuffer>(factory.get());
    buffer->SetRecordingSampleRate(48000);
    buffer->SetRecordingChannels(1);
    buffer->SetPlayoutSampleRate(48000);
    buffer->SetPlayoutChannels(1);
    buffer->RegisterAudioCallback(&transport);
  }
  std::unique_ptr<vrtc::ovelo::TaskQueueFactory> factory;
  NullTransport transport;
  std::unique_ptr<vrtc::ovelo::AudioDeviceBuffer> buffer;
};

void BM_OveloBufferRecordFrame(benchmark::State& state) {
  Setup setup;
  std::vector<int16_t> frame(480, 100);
  for (auto _ : state) {
    setup.buffer->SetRecordedBuffer(frame.data(), 480);
    // The reported delay is the sum of the two values, 50 + 20 = 70 ms, as the unit test's 150 +
    // 20 = 170 shows.
    setup.buffer->SetVQEData(50, 20);
    setup.buffer->DeliverRecordedData();
  }
}
BENCHMARK(BM_OveloBufferRecordFrame);

void BM_OveloBufferRecordFrameWithCaptureTime(benchmark::State& state) {
  Setup setup;
  std::vector<int16_t> frame(480, 100);
  // Starts at 1 s and advances 10 ms per block, the block's own length, so successive capture
  // times step like a steady device clock.
  int64_t capture_ns = 1000000000;
  for (auto _ : state) {
    setup.buffer->SetRecordedBuffer(frame.data(), 480, capture_ns);
    setup.buffer->SetVQEData(50, 20);
    setup.buffer->DeliverRecordedData();
    capture_ns += 10000000;
  }
}
BENCHMARK(BM_OveloBufferRecordFrameWithCaptureTime);

void BM_OveloBufferPlayoutFrame(benchmark::State& state) {
  Setup setup;
  std::vector<int16_t> out(480);
  for (auto _ : state) {
    setup.buffer->RequestPlayoutData(480);
    setup.buffer->GetPlayoutData(out.data());
    // Keeps the copy into out from being optimized away as unused.
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_OveloBufferPlayoutFrame);

}  // namespace
