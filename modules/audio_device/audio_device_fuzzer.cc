// Arbitrary push sizes, clean requests, rates and tick timings against the
// custom device and the 10 ms block adapter: the store stays bounded and no
// frame is cut past what is held.

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "absl/types/span.h"
#include "api/task_queue/default_task_queue_factory.h"
#include "modules/audio_device/audio_device_buffer.h"
#include "modules/audio_device/custom/custom_audio_device.h"
#include "modules/audio_device/ten_ms_block_adapter.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/monotonic_clock.h"
#include "test/audio/recording_audio_transport.h"

namespace {

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  uint32_t Next(uint32_t bound) {
    uint32_t v = 0;
    for (int i = 0; i < 3 && pos_ < size_; ++i) v = (v << 8) | data_[pos_++];
    return bound == 0 ? 0 : v % bound;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::unique_ptr<vrtc::TaskQueueFactory> factory = [] {
    rtc::SetLogSeverityThreshold(rtc::LS_NONE);
    return vrtc::CreateDefaultTaskQueueFactory();
  }();
  Reader in(data, size);
  static const uint32_t kRates[] = {8000, 16000, 32000, 44100, 48000, 50, 0};
  const uint32_t rate = kRates[in.Next(7)];
  const int channels = 1 + static_cast<int>(in.Next(2));

  rtc::ManualMonotonicClock clock(1000);
  vrtc::AudioDeviceBuffer buffer(factory.get(), &clock);
  test::RecordingAudioTransport transport;
  buffer.RegisterAudioCallback(&transport);
  vrtc::CustomAudioDevice device(&clock);
  device.SetRecordingSampleRate(static_cast<int32_t>(rate));
  device.SetStereoRecording(channels == 2);
  device.AttachAudioBuffer(&buffer);
  device.InitRecording();
  device.StartRecordingWithoutThreadForTesting();

  std::vector<int16_t> pcm(8192, 1234);
  while (!in.empty()) {
    switch (in.Next(4)) {
      case 0:
        device.PushExternalAudioData(pcm.data(), in.Next(2 * pcm.size() + 1));
        break;
      case 1:
        device.RequestRecordingBufferClean(static_cast<float>(in.Next(200000)) / 1000.0f - 10.0f);
        break;
      case 2:
        // A whole period first, so a tick never sleeps on the manual clock.
        clock.AdvanceMs(10);
        device.CaptureTickForTesting();
        break;
      default:
        clock.AdvanceMs(in.Next(30));
        break;
    }
    // At most 2 s of audio is kept (200 times the samples of 10 ms).
    RTC_CHECK_LE(device.BufferedSamples(), static_cast<size_t>(rate * channels * 0.01) * 200);
  }
  device.StopRecording();

  if (rate >= 100) {
    buffer.SetPlayoutSampleRate(rate);
    buffer.SetPlayoutChannels(channels);
    vrtc::TenMsBlockAdapter adapter(&buffer);
    std::vector<int16_t> out(1 + (size % 4000));
    adapter.GetPlayoutData(absl::MakeSpan(out), 0);
    adapter.DeliverRecordedData(out, 0);
  }
  return 0;
}
