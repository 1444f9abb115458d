// Cost per 10 ms frame of the device-side hand-offs: the device buffer in
// each direction (budget 0.01 % of 10 ms = 1 us), the 10 ms block adapter
// fed 192-frame device buffers at 48 kHz, and one custom-device capture tick
// (store cut, buffer hand-off, voice-activity bits). The transport here does
// nothing, so the figures are the device side's own.

#include <stdint.h>

#include <memory>
#include <vector>

#include "absl/types/span.h"
#include "api/task_queue/default_task_queue_factory.h"
#include "benchmark/benchmark.h"
#include "modules/audio_device/audio_device_buffer.h"
#include "modules/audio_device/custom/custom_audio_device.h"
#include "modules/audio_device/include/audio_transport.h"
#include "modules/audio_device/ten_ms_block_adapter.h"
#include "rtc_base/logging.h"
#include "rtc_base/monotonic_clock.h"

namespace {

class NullAudioDeviceTransport : public vrtc::AudioTransport {
 public:
  int32_t RecordedDataIsAvailable(const void*, size_t, size_t, size_t, uint32_t, uint32_t,
                                  int32_t, uint32_t, bool, uint32_t&) override {
    return 0;
  }
  int32_t NeedMorePlayData(size_t samples_per_channel, size_t, size_t channels, uint32_t,
                           void* destination, size_t& samples_written, int64_t*,
                           int64_t*) override {
    samples_written = samples_per_channel * channels;
    static_cast<int16_t*>(destination)[0] = 1;
    return 0;
  }
};

struct Setup {
  explicit Setup(uint32_t rate) : factory(vrtc::CreateDefaultTaskQueueFactory()) {
    rtc::SetLogSeverityThreshold(rtc::LS_WARNING);
    buffer = std::make_unique<vrtc::AudioDeviceBuffer>(factory.get());
    buffer->SetRecordingSampleRate(rate);
    buffer->SetRecordingChannels(1);
    buffer->SetPlayoutSampleRate(rate);
    buffer->SetPlayoutChannels(1);
    buffer->RegisterAudioCallback(&transport);
  }
  std::unique_ptr<vrtc::TaskQueueFactory> factory;
  NullAudioDeviceTransport transport;
  std::unique_ptr<vrtc::AudioDeviceBuffer> buffer;
};

void BM_BufferRecordFrame(benchmark::State& state) {
  Setup setup(48000);
  std::vector<int16_t> frame(480, 100);
  for (auto _ : state) {
    setup.buffer->SetRecordedFrame(frame.data(), 480);
    setup.buffer->SetDelays(50, 20);
    setup.buffer->DeliverRecordedData();
  }
}
BENCHMARK(BM_BufferRecordFrame);

void BM_BufferPlayoutFrame(benchmark::State& state) {
  Setup setup(48000);
  std::vector<int16_t> frame(480);
  for (auto _ : state) {
    if (setup.buffer->RequestPlayoutData(480) > 0) setup.buffer->CopyPlayoutData(frame.data());
    benchmark::DoNotOptimize(frame.data());
  }
}
BENCHMARK(BM_BufferPlayoutFrame);

// Per 10 ms: 2.5 device buffers of 192 frames each way.
void BM_AdapterPer10ms192Frames(benchmark::State& state) {
  Setup setup(48000);
  vrtc::TenMsBlockAdapter adapter(setup.buffer.get());
  std::vector<int16_t> device_buffer(192, 7);
  int64_t buffers = 0;
  for (auto _ : state) {
    adapter.DeliverRecordedData(device_buffer, 10);
    adapter.GetPlayoutData(absl::MakeSpan(device_buffer), 10);
    ++buffers;
  }
  // One iteration is 4 ms of audio: report per 10 ms.
  state.counters["ns_per_10ms"] = benchmark::Counter(
      static_cast<double>(buffers) / 2.5,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AdapterPer10ms192Frames);

void BM_CustomCaptureTick(benchmark::State& state) {
  Setup setup(16000);
  rtc::ManualMonotonicClock clock(1000);
  vrtc::CustomAudioDevice device(&clock);
  device.AttachAudioBuffer(setup.buffer.get());
  device.StartRecordingWithoutThreadForTesting();
  std::vector<int16_t> pcm(160, 300);
  for (auto _ : state) {
    device.PushExternalAudioData(pcm.data(), pcm.size() * 2);
    device.CaptureTickForTesting();
    clock.AdvanceMs(10);
  }
  device.StopRecording();
}
BENCHMARK(BM_CustomCaptureTick);

}  // namespace
