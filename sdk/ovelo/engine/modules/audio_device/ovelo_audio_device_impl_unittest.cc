/*
 * Unit tests drive OveloAudioDeviceImpl over FakePlatformAudioDevice and check the failure answers
 * given when no platform module exists, the rescaling of volumes to 0..100, the restart of what
 * was started, that each control call reaches the platform on the worker thread, and that audio
 * passes between the fake's callback and an engine transport. RecordingStateObserver collects
 * level reports and device events together with the name of the thread each came on, and lets a
 * test wait on a condition variable because delivery is asynchronous. The last two tests drive
 * AudioStateObserverImpl directly on a thread of their own to check event gating and that tasks of
 * a destroyed observer are dropped.
 */
#include "engine/modules/audio_device/ovelo_audio_device_impl.h"

#include <stdint.h>
#include <stdio.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/modules/audio_device/audio_state_observer_impl.h"
#include "engine/modules/audio_device/test/fake_platform_audio_device.h"
#include "gtest/gtest.h"

namespace OveloEngine {
namespace {

using test::FakePlatformAudioDevice;
using test::FakePlatformFactory;

// Upper bound for waiting on asynchronous delivery; a passing wait returns as soon as its
// condition holds.
constexpr auto kDeadline = std::chrono::seconds(20);

// Collects what the device module reports, with the thread it came on.
class RecordingStateObserver : public OveloAudioStateObserver {
 public:
  // The three values of one OnAudioLevel call, in the order they were passed.
  struct Level {
    int kind;
    int level;
    int energy;
  };
  void OnAudioLevel(int kind, int level, int energy) override {
    Add([&] { levels.push_back({kind, level, energy}); });
  }
  void OnDefaultDeviceChanged(const OveloAudioDeviceInfo& input,
                              const OveloAudioDeviceInfo&) override {
    // Only the input device's name is recorded.
    Add([&] { events.push_back(std::string("device:") + input.name); });
  }
  void OnVolumeChanged(int stream, int volume) override {
    Add([&] {
      events.push_back("volume:" + std::to_string(stream) + ":" + std::to_string(volume));
    });
  }
  void OnMuteStateChanged(bool muted) override {
    Add([&] { events.push_back(muted ? "mute:1" : "mute:0"); });
  }
  void OnInterruptionBegin() override { Add([&] { events.push_back("begin"); }); }
  void OnInterruptionEnd() override { Add([&] { events.push_back("end"); }); }
  void OnDefaultDeviceChanged(bool input) override {
    Add([&] { events.push_back(input ? "default:in" : "default:out"); });
  }
  void OnAudioRouteChanged(int route) override {
    Add([&] { events.push_back("route:" + std::to_string(route)); });
  }

  // Waits until `done` holds (under the lock); false at the deadline.
  template <typename Done>
  bool WaitFor(Done done) {
    // `done` is evaluated with the mutex held, so it may read levels and events directly; wait_for
    // returns its last value, which is false at the deadline.
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, kDeadline, [&] { return done(); });
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Level> levels;
  std::vector<std::string> events;
  std::vector<std::string> threads;

 private:
  template <typename F>
  void Add(F f) {
    // The thread is looked up before locking; on a thread the ThreadManager does not know, current
    // is null and an empty name is recorded.
    rtc::ovelo::Thread* current = rtc::ovelo::ThreadManager::Instance()->CurrentThread();
    std::lock_guard<std::mutex> lock(mutex);
    // The event and its thread are appended under one lock, so events and threads grow together,
    // and notify_all wakes any WaitFor to recheck its condition.
    f();
    threads.push_back(current ? current->name() : "");
    changed.notify_all();
  }
};

// Keeps the last captured block with its rate, delay and timestamp, and fills playout with the
// ramp 0, 1, 2, ..., so tests can check that samples passed through unchanged.
class RecordingEngineTransport : public OveloAudioTransport {
 public:
  int32_t RecordedDataIsAvailable(const void*, int, int, int, int, int, int, int, bool,
                                  int&) override {
    return 0;
  }
  int32_t RecordedDataIsAvailable(const void* audio, int samples_per_channel, int, int channels,
                                  int rate, int total_delay_ms, int, int, bool, int&,
                                  int64_t capture_time_ns) override {
    const int16_t* samples = static_cast<const int16_t*>(audio);
    // Copies samples_per_channel × channels samples: 480 × 2 = 960 for the stereo block of the
    // flow test.
    captured.assign(samples, samples + samples_per_channel * channels);
    last_rate = rate;
    last_delay = total_delay_ms;
    last_capture_time_ns = capture_time_ns;
    return 0;
  }
  int32_t ShareDataIsAvailable(const void*, int, int, int, int, int) override { return 0; }
  int32_t NeedMorePlayData(int samples_per_channel, int, int channels, int, void* audio,
                           size_t& samples_out, int64_t* elapsed, int64_t* ntp) override {
    int16_t* out = static_cast<int16_t*>(audio);
    // Index i gets the value i; a 480-sample mono block therefore peaks at 479, which the render
    // level test relies on.
    for (int i = 0; i < samples_per_channel * channels; ++i) out[i] = static_cast<int16_t>(i);
    samples_out = static_cast<size_t>(samples_per_channel * channels);
    *elapsed = 11;
    *ntp = 12;
    return 0;
  }
  void PullRenderData() override {}

  std::vector<int16_t> captured;
  int last_rate = 0;
  int last_delay = 0;
  // -1 marks that no capture has arrived yet.
  int64_t last_capture_time_ns = -1;
};

class OveloAudioDeviceImplTest : public ::testing::Test {
 protected:
  // factory_ is a raw pointer to the factory whose ownership moves into the module; it stays valid
  // only while adm_ lives and lets tests read the layer the module asked for.
  void MakeModule() {
    platform_ = rtc::ovelo::make_ref_counted<FakePlatformAudioDevice>();
    auto factory = std::make_unique<FakePlatformFactory>(platform_);
    factory_ = factory.get();
    adm_ = std::make_unique<OveloAudioDeviceImpl>(std::move(factory));
  }
  void InitModule() {
    MakeModule();
    ASSERT_EQ(adm_->Init(nullptr), 0);
  }

  rtc::ovelo::scoped_refptr<FakePlatformAudioDevice> platform_;
  FakePlatformFactory* factory_ = nullptr;
  std::unique_ptr<OveloAudioDeviceImpl> adm_;
};

// With no Init there is no platform module. The answers differ per call: RecordingDevices gives 0
// while PlayoutDevices gives -1, the boolean queries give false, and a failed MaxSpeakerVolume
// leaves its out value at 7.
TEST_F(OveloAudioDeviceImplTest, WithoutAModuleEverythingFailsAndNothingIsPresent) {
  MakeModule();
  EXPECT_FALSE(adm_->Initialized());
  EXPECT_EQ(adm_->RecordingDevices(), 0);
  EXPECT_EQ(adm_->PlayoutDevices(), -1);
  // An absent device is neither playing nor initialised.
  EXPECT_FALSE(adm_->Playing());
  EXPECT_FALSE(adm_->Recording());
  EXPECT_FALSE(adm_->PlayoutIsInitialized());
  EXPECT_FALSE(adm_->BuiltInAECIsAvailable());
  EXPECT_EQ(adm_->InitPlayout(), -1);
  EXPECT_EQ(adm_->Terminate(), -1);
  uint32_t volume = 7;
  EXPECT_EQ(adm_->MaxSpeakerVolume(&volume), -1);
  EXPECT_EQ(volume, 7u);
  EXPECT_EQ(adm_->SetMixWithOthers(true), -1);
  int layer = 0;
  EXPECT_EQ(adm_->ActiveAudioLayer(&layer), -1);
  EXPECT_EQ(adm_->RegisterAudioCallback(nullptr), -1);
  EXPECT_STREQ(adm_->GetVersion(), "1.1.3.1cd0e7816b");
}

// Init asks the factory for layer 0, the platform default.
TEST_F(OveloAudioDeviceImplTest, InitCreatesThePlatformModuleWithTheDefaultLayer) {
  InitModule();
  EXPECT_EQ(factory_->layer_, 0);
  EXPECT_TRUE(adm_->Initialized());
  // The wrapper refuses state-observer registration, so the platform module
  // never sees one.
  EXPECT_EQ(platform_->state_observer, nullptr);
  EXPECT_EQ(adm_->Terminate(), 0);
  EXPECT_FALSE(adm_->Initialized());
}

TEST_F(OveloAudioDeviceImplTest, VolumesAreScaledToAHundred) {
  InitModule();
  struct Case {
    int64_t platform_max;  // negative: the platform leaves its maximum unset
    uint32_t set;
    int32_t set_result;
    uint32_t platform_value;
    uint32_t read;
  };
  // Worked example for the first row: 50 × 255 / 100 = 127.5 truncates to 127 on the platform, and
  // 127 × 100 / 255 = 49.8 reads back as 49. Setting 100 over a maximum of 15 stores 15 and reads
  // back 100.
  const Case cases[] = {
      {255, 50, 0, 127, 49},
      {-1, 50, 0, 127, 49},   // unset maximum counts as 255
      {255, 150, 0, 255, 100},  // clamped to 100
      {15, 100, 0, 15, 100},
      {15, 0, 0, 0, 0},
      {0, 50, -1, 0, 0},      // no scale: cannot be set, reads 0
  };
  for (const Case& c : cases) {
    // Each case starts from platform volume 0; the last row depends on this, because a failed set
    // must leave it at 0.
    platform_->speaker_volume = 0;
    platform_->max_speaker_volume = c.platform_max;
    EXPECT_EQ(adm_->SetSpeakerVolume(c.set), c.set_result) << c.platform_max << " " << c.set;
    EXPECT_EQ(platform_->speaker_volume.load(), c.platform_value) << c.platform_max;
    uint32_t read = 999;
    EXPECT_EQ(adm_->SpeakerVolume(&read), 0);
    EXPECT_EQ(read, c.read) << c.platform_max << " " << c.set;
  }
  uint32_t max = 0, min = 9;
  // Maximum and minimum are reported on the engine scale, 100 and 0, even though the platform
  // maximum left by the last case is 0.
  EXPECT_EQ(adm_->MaxSpeakerVolume(&max), 0);
  EXPECT_EQ(max, 100u);
  EXPECT_EQ(adm_->MinSpeakerVolume(&min), 0);
  EXPECT_EQ(min, 0u);
  // The platform's microphone volume is not available: -2.
  EXPECT_EQ(adm_->SetMicrophoneVolume(50), -2);
}

// A failed StartPlayout still leaves playout wanted. The restart does not stop playout while the
// platform says it is not playing, but it initialises recording once and starts it a second time.
TEST_F(OveloAudioDeviceImplTest, RestartRetriesWhatWasWantedAndIsRunning) {
  InitModule();
  platform_->start_playout_result = -1;
  EXPECT_EQ(adm_->StartPlayout(), -1);
  EXPECT_EQ(adm_->SetSpeakerMute(true), 0);
  ASSERT_EQ(adm_->StartRecording(), 0);

  // Playout is wanted but not playing: only recording is restarted.
  EXPECT_EQ(adm_->RestartAudioDevice(), 0);
  EXPECT_EQ(platform_->stop_playout_calls.load(), 0);
  EXPECT_EQ(platform_->init_recording_calls.load(), 1);
  EXPECT_EQ(platform_->start_recording_calls.load(), 2);

  // Once it plays, playout is stopped, started again and muted again.
  platform_->SetPlayingForTesting(true);
  platform_->start_playout_result = 0;
  // Counting the mutes first lets the test expect exactly one SetSpeakerMute from the restart,
  // which reapplies the mute set earlier.
  const int mutes = platform_->set_speaker_mute_calls;
  EXPECT_EQ(adm_->RestartAudioDevice(), 0);
  EXPECT_EQ(platform_->stop_playout_calls.load(), 1);
  EXPECT_EQ(platform_->init_playout_calls.load(), 1);
  EXPECT_EQ(platform_->start_playout_calls.load(), 2);
  EXPECT_EQ(platform_->set_speaker_mute_calls.load(), mutes + 1);
  EXPECT_TRUE(platform_->speaker_mute.load());

  // A stopped side is not wanted any more.
  adm_->StopRecording();
  // StopRecording clears the wish, so the restart must leave recording's start count unchanged.
  const int starts = platform_->start_recording_calls;
  adm_->RestartAudioDevice();
  EXPECT_EQ(platform_->start_recording_calls.load(), starts);
}

TEST_F(OveloAudioDeviceImplTest, EveryControlCallRunsOnTheWorkerThread) {
  InitModule();
  RecordingEngineTransport transport;
  adm_->RegisterAudioCallback(&transport);
  adm_->InitPlayout();
  adm_->InitRecording();
  adm_->StartPlayout();
  adm_->StartRecording();
  adm_->SetSpeakerVolume(30);
  uint32_t volume = 0;
  adm_->SpeakerVolume(&volume);
  uint16_t delay = 0;
  EXPECT_EQ(adm_->PlayoutDelay(&delay), 0);
  // 75 is the fake's fixed delay, passed through unchanged.
  EXPECT_EQ(delay, 75);
  adm_->SetMicrophoneMute(true);
  adm_->Playing();
  adm_->RestartAudioDevice();
  adm_->StopPlayout();
  adm_->StopRecording();
  adm_->Terminate();
  const std::vector<std::string> threads = platform_->CallThreads();
  // Requiring more than 20 recorded calls keeps the loop below from passing when nothing was
  // recorded.
  ASSERT_GT(threads.size(), 20u);
  for (const std::string& name : threads) EXPECT_EQ(name, "adm_worker_thread");
}

TEST_F(OveloAudioDeviceImplTest, AudioFlowsBetweenPlatformAndEngineTransport) {
  InitModule();
  RecordingEngineTransport transport;
  ASSERT_EQ(adm_->RegisterAudioCallback(&transport), 0);
  std::vector<int16_t> block(960);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<int16_t>(1000 - i);
  // 960 samples as stereo give 480 per channel; the fake always passes delay 150 and timestamp
  // 1000, and both are expected unchanged at the engine transport.
  platform_->PushCapture(block, 2, 48000);
  EXPECT_EQ(transport.captured, block);
  EXPECT_EQ(transport.last_rate, 48000);
  EXPECT_EQ(transport.last_delay, 150);
  EXPECT_EQ(transport.last_capture_time_ns, 1000);

  std::vector<int16_t> playout(480, -5);
  // The engine's ramp is expected in the platform's block unchanged, with 480 samples reported.
  EXPECT_EQ(platform_->PullPlayout(playout, 1, 48000), 480u);
  for (size_t i = 0; i < playout.size(); ++i) ASSERT_EQ(playout[i], static_cast<int16_t>(i));

  // Without an engine transport the device plays silence.
  adm_->RegisterAudioCallback(nullptr);
  EXPECT_EQ(platform_->PullPlayout(playout, 1, 48000), 480u);
  for (int16_t s : playout) ASSERT_EQ(s, 0);
}

TEST_F(OveloAudioDeviceImplTest, LevelReportsFollowTheInterval) {
  MakeModule();
  RecordingStateObserver observer;
  adm_->SetAudioStateObserver(&observer);
  OveloAudioStateObserverConfig config;
  config.enable_audio_level_capture = true;
  config.enable_energy_capture = true;
  // With 10 ms blocks, 90 render pulls at 300 ms make exactly 3 reports; the 90 capture pushes
  // make none.
  config.capture_interval_ms = 5;  // below one block: never reports
  config.enable_audio_level_render = true;
  config.render_interval_ms = 300;  // one report per 30 blocks
  adm_->SetAudioStateObserverConfig(&config);
  ASSERT_EQ(adm_->Init(nullptr), 0);

  std::vector<int16_t> loud(480, 16384);
  for (int i = 0; i < 90; ++i) platform_->PushCapture(loud, 1, 48000);
  RecordingEngineTransport transport;
  adm_->RegisterAudioCallback(&transport);
  std::vector<int16_t> playout(480);
  for (int i = 0; i < 90; ++i) platform_->PullPlayout(playout, 1, 48000);
  // WaitFor returns once 3 reports exist; the lock is then held so the exact count and contents
  // are checked without further reports arriving in between.
  ASSERT_TRUE(observer.WaitFor([&] { return observer.levels.size() >= 3; }));

  std::lock_guard<std::mutex> lock(observer.mutex);
  ASSERT_EQ(observer.levels.size(), 3u);
  for (const RecordingStateObserver::Level& level : observer.levels) {
    EXPECT_EQ(level.kind, kAudioLevelRender);
    EXPECT_EQ(level.energy, 0);  // energy not asked for
  }
  // The playout ramp peaks at 479 of 32767: 1 %.
  EXPECT_EQ(observer.levels.back().level, 1);
  for (const std::string& name : observer.threads) EXPECT_EQ(name, "adm_status_callback_thread");
}

TEST_F(OveloAudioDeviceImplTest, CaptureLevelAndEnergyAreMeasured) {
  MakeModule();
  RecordingStateObserver observer;
  adm_->SetAudioStateObserver(&observer);
  OveloAudioStateObserverConfig config;
  config.enable_audio_level_capture = true;
  config.enable_energy_capture = true;
  // 22 blocks of 10 ms give two reports, after blocks 11 and 22; half scale, 16384 of 32767, reads
  // as level 50.
  config.capture_interval_ms = 110;  // every 11 blocks, when the level updates
  adm_->SetAudioStateObserverConfig(&config);
  ASSERT_EQ(adm_->Init(nullptr), 0);
  std::vector<int16_t> half(480, 16384);
  for (int i = 0; i < 22; ++i) platform_->PushCapture(half, 1, 48000);
  ASSERT_TRUE(observer.WaitFor([&] { return observer.levels.size() >= 2; }));
  std::lock_guard<std::mutex> lock(observer.mutex);
  EXPECT_EQ(observer.levels[0].kind, kAudioLevelCapture);
  EXPECT_EQ(observer.levels[0].level, 50);
  // One block at half scale so far: 0.25 × 10 ms.
  EXPECT_EQ(observer.levels[0].energy, 2);
  // Twelve blocks at half scale by the second report: 30 ms (the held peak
  // is a quarter after the first update but the next block raises it again).
  EXPECT_EQ(observer.levels[1].level, 50);
  EXPECT_EQ(observer.levels[1].energy, 30);
}

// Device events, from a module that accepts state-observer registration.
TEST(OveloAudioStateObserverImplTest, EventsAreGatedAndDeliveredOnTheObserversThread) {
  // The thread is named so the test can check that events are delivered on it.
  std::unique_ptr<rtc::ovelo::Thread> delivery = rtc::ovelo::Thread::Create();
  delivery->SetName("delivery", nullptr);
  delivery->Start();
  RecordingStateObserver target;
  AudioStateSettings settings;
  settings.enable_audio_route_change = true;
  settings.enable_mute_change = true;
  settings.enable_interruption_change = false;
  std::unique_ptr<AudioStateObserverImpl> observer;
  // The observer is built on the delivery thread, and the test expects every forwarded event
  // there, whichever thread raised it.
  delivery->BlockingCall(
      [&] { observer = std::make_unique<AudioStateObserverImpl>(&target, &settings, nullptr); });

  // The settings are passed by pointer and read when an event arrives, so enabling volume and
  // device events later lets the later calls through.
  observer->OnVolumeChanged(3, 9);  // volume events are off
  observer->OnInterruptionBegin();  // so are interruptions
  observer->OnInterruptionEnd();
  observer->OnAudioRouteChanged(4);
  observer->OnMuteStateChanged(true);
  settings.enable_volume_change = true;
  observer->OnVolumeChanged(3, 9);
  settings.enable_device_change = true;
  vrtc::ovelo::AudioDeviceInfo input;
  vrtc::ovelo::AudioDeviceInfo output;
  snprintf(input.name, sizeof(input.name), "headset");
  observer->OnDefaultDeviceChanged(input, output);
  observer->OnDefaultDeviceChanged(false);
  // Five events pass the gate: route, mute, volume, device and default output.
  ASSERT_TRUE(target.WaitFor([&] { return target.events.size() >= 5; }));
  // The observer is destroyed on the thread it was built on, before that thread stops.
  delivery->BlockingCall([&] { observer.reset(); });
  delivery->Stop();
  EXPECT_EQ(target.events, (std::vector<std::string>{"route:4", "mute:1", "volume:3:9",
                                                     "device:headset", "default:out"}));
  for (const std::string& name : target.threads) EXPECT_EQ(name, "delivery");
}

TEST(OveloAudioStateObserverImplTest, TasksOfADestroyedObserverAreDropped) {
  std::unique_ptr<rtc::ovelo::Thread> delivery = rtc::ovelo::Thread::Create();
  delivery->Start();
  RecordingStateObserver target;
  AudioStateSettings settings;
  settings.enable_mute_change = true;
  std::unique_ptr<AudioStateObserverImpl> observer;
  // The mute event is posted while this call occupies the delivery thread, and the observer is
  // destroyed before the posted task can run.
  delivery->BlockingCall([&] {
    observer = std::make_unique<AudioStateObserverImpl>(&target, &settings, nullptr);
    // Posted while the delivery thread is busy here, then destroyed first.
    observer->OnMuteStateChanged(true);
    observer.reset();
  });
  // The empty call waits for everything queued before it, so any task that survived destruction
  // would have run before the check.
  delivery->BlockingCall([] {});
  delivery->Stop();
  EXPECT_TRUE(target.events.empty());
}

}  // namespace
}  // namespace OveloEngine
