// Client threads start and stop the device while its audio threads run.
#include <stdint.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "engine/modules/audio_device/ovelo_audio_device_impl.h"
#include "engine/modules/audio_device/test/fake_platform_audio_device.h"
#include "gtest/gtest.h"

namespace OveloEngine {
namespace {

// Engine transport that only counts blocks; the counters are atomic because the capture and
// playout threads of the test bump them while the main thread reads them after the joins.
class CountingTransport : public OveloAudioTransport {
 public:
  int32_t RecordedDataIsAvailable(const void*, int, int, int, int, int, int, int, bool,
                                  int&) override {
    return 0;
  }
  // Only this overload, the one with a capture timestamp, increments captures, so the final check
  // expects captured blocks to reach the engine through it.
  int32_t RecordedDataIsAvailable(const void*, int, int, int, int, int, int, int, bool, int&,
                                  int64_t) override {
    ++captures;
    return 0;
  }
  int32_t ShareDataIsAvailable(const void*, int, int, int, int, int) override { return 0; }
  int32_t NeedMorePlayData(int samples_per_channel, int, int channels, int, void*,
                           size_t& samples_out, int64_t*, int64_t*) override {
    ++playouts;
    // Reports a full block: the playout thread's 960 samples as 2 channels give 480 per channel,
    // so 480 × 2 = 960 samples out.
    samples_out = static_cast<size_t>(samples_per_channel * channels);
    return 0;
  }
  void PullRenderData() override {}
  std::atomic<int> captures{0};
  std::atomic<int> playouts{0};
};

// Counts level reports; every other device event is ignored.
class RecordingLevels : public OveloAudioStateObserver {
 public:
  void OnAudioLevel(int, int, int) override { ++levels; }
  void OnDefaultDeviceChanged(const OveloAudioDeviceInfo&, const OveloAudioDeviceInfo&) override {}
  void OnVolumeChanged(int, int) override {}
  void OnMuteStateChanged(bool) override {}
  void OnInterruptionBegin() override {}
  void OnInterruptionEnd() override {}
  void OnDefaultDeviceChanged(bool) override {}
  void OnAudioRouteChanged(int) override {}
  std::atomic<int> levels{0};
};

// Two client threads race control calls against two free-running audio threads. The test then
// expects audio to have flowed both ways and every platform control call to have come from the
// worker thread.
TEST(OveloAudioDeviceImplThreadedTest, StartStopFromTwoClientsWhileAudioRuns) {
  auto platform = rtc::ovelo::make_ref_counted<test::FakePlatformAudioDevice>();
  RecordingLevels levels;
  CountingTransport transport;
  {
    // The inner scope destroys the module before the checks, so any calls made while it is
    // destroyed are among those checked.
    OveloAudioDeviceImpl adm(std::make_unique<test::FakePlatformFactory>(platform));
    adm.SetAudioStateObserver(&levels);
    OveloAudioStateObserverConfig config;
    config.enable_audio_level_capture = true;
    config.enable_audio_level_render = true;
    // 10 ms is one 480-sample block at 48 kHz.
    config.capture_interval_ms = 10;
    config.render_interval_ms = 10;
    adm.SetAudioStateObserverConfig(&config);
    ASSERT_EQ(adm.Init(nullptr), 0);
    ASSERT_EQ(adm.RegisterAudioCallback(&transport), 0);

    std::atomic<bool> stop{false};
    std::thread capture([&] {
      // 480 mono samples at 48 kHz is one 10 ms capture block, pushed again and again until stop
      // is set.
      std::vector<int16_t> block(480, 100);
      while (!stop) {
        platform->PushCapture(block, 1, 48000);
        std::this_thread::yield();
      }
    });
    std::thread playout([&] {
      // 960 samples as 2 channels is 480 frames, one 10 ms stereo block.
      std::vector<int16_t> block(960);
      while (!stop) {
        platform->PullPlayout(block, 2, 48000);
        std::this_thread::yield();
      }
    });
    // Each iteration runs a full init, start, change, stop cycle on one side; iterations 0, 50,
    // 100 and 150 also restart, so each client restarts four times while the other is mid-cycle.
    auto client = [&](bool playout_side) {
      for (int i = 0; i < 200; ++i) {
        if (playout_side) {
          adm.InitPlayout();
          adm.StartPlayout();
          // i % 101 sweeps the whole 0..100 engine range.
          adm.SetSpeakerVolume(static_cast<uint32_t>(i % 101));
          adm.StopPlayout();
        } else {
          adm.InitRecording();
          adm.StartRecording();
          adm.SetMicrophoneMute(i % 2 == 0);
          adm.StopRecording();
        }
        if (i % 50 == 0) adm.RestartAudioDevice();
      }
    };
    std::thread first(client, true);
    std::thread second(client, false);
    first.join();
    second.join();
    // Swapping the engine transport while audio flows.
    adm.RegisterAudioCallback(nullptr);
    adm.RegisterAudioCallback(&transport);
    // The audio threads stop only after the transport swap, so blocks keep flowing across it.
    stop = true;
    capture.join();
    playout.join();
    EXPECT_EQ(adm.Terminate(), 0);
  }
  EXPECT_GT(transport.captures.load(), 0);
  EXPECT_GT(transport.playouts.load(), 0);
  for (const std::string& name : platform->CallThreads()) {
    ASSERT_EQ(name, "adm_worker_thread");
  }
}

}  // namespace
}  // namespace OveloEngine
