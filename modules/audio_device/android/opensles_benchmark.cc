// Cost of one OpenSL ES buffer callback per direction, against a 10 ms
// budget (guess: well under 1 %): 192-frame native buffers at 48 kHz mono,
// through the 10 ms adapter and the device buffer to a transport that does
// nothing. The in-memory OpenSL ES completes each buffer on this thread, so
// its own queue handling is included.

#include <stdint.h>

#include <memory>

#include "api/task_queue/default_task_queue_factory.h"
#include "benchmark/benchmark.h"
#include "modules/audio_device/android/opensles_player.h"
#include "modules/audio_device/android/opensles_recorder.h"
#include "modules/audio_device/android/test/fake_audio_manager.h"
#include "modules/audio_device/audio_device_buffer.h"
#include "modules/audio_device/include/audio_transport.h"
#include "platform/android/log.h"
#include "platform/opensles/fake_opensles.h"
#include "rtc_base/logging.h"

namespace {

class SilentTransport : public vrtc::AudioTransport {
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

struct OpenSLSetup {
  OpenSLSetup() : manager(48000, 1, 192), factory(vrtc::CreateDefaultTaskQueueFactory()) {
    rtc::SetLogSeverityThreshold(rtc::LS_WARNING);
    // The back ends' debug lines go to the Android log; drop them.
    platform::SetAndroidLogReceiverForTesting([](const platform::AndroidLogEntry&) {});
    fake.SetTimerThreadsEnabled(false);
    fake.SetKeepPlayedSamples(false);
    buffer = std::make_unique<vrtc::AudioDeviceBuffer>(factory.get());
    buffer->RegisterAudioCallback(&transport);
  }
  ~OpenSLSetup() { platform::SetAndroidLogReceiverForTesting(nullptr); }

  platform::FakeOpenSles fake;
  vrtc::FakeAudioManager manager;
  std::unique_ptr<vrtc::TaskQueueFactory> factory;
  SilentTransport transport;
  std::unique_ptr<vrtc::AudioDeviceBuffer> buffer;
};

void BM_OpenSLESPlayerCallback(benchmark::State& state) {
  OpenSLSetup setup;
  vrtc::OpenSLESPlayer player(&setup.manager);
  player.AttachAudioBuffer(setup.buffer.get());
  player.InitPlayout();
  player.StartPlayout();
  for (auto _ : state) setup.fake.CompletePlayerBuffer();
  player.StopPlayout();
}
BENCHMARK(BM_OpenSLESPlayerCallback);

void BM_OpenSLESRecorderCallback(benchmark::State& state) {
  OpenSLSetup setup;
  vrtc::OpenSLESRecorder recorder(&setup.manager);
  recorder.AttachAudioBuffer(setup.buffer.get());
  recorder.InitRecording();
  recorder.StartRecording();
  for (auto _ : state) setup.fake.CompleteRecorderBuffer();
  recorder.StopRecording();
}
BENCHMARK(BM_OpenSLESRecorderCallback);

}  // namespace
