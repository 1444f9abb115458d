/*
 * Tests CustomAudioDevice alone and without its threads, to trace its 16 kHz mono numbers. The
 * fixture wires the device to an AudioDeviceBuffer and a RecordingAudioTransport that share a
 * manual clock. Each test starts a side with the ...WithoutThreadForTesting calls, then steps
 * capture or playout one tick at a time and advances the clock by hand. The numbers checked are
 * 160-sample frames, the 2 s store cap, catch-up, the fade on cleaning, missed deadlines and the
 * periodic statistics lines.
 */
#include "modules/audio_device/custom/custom_audio_device.h"

#include <stdint.h>

#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "api/task_queue/default_task_queue_factory.h"
#include "modules/audio_device/audio_device_buffer.h"
#include "rtc_base/monotonic_clock.h"
#include "test/audio/recording_audio_transport.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

// Records each playout frame under a mutex; the last_* fields are read only after the ticks.
class FrameCollector : public RemoteAudioDataObserver {
 public:
  void OnRemoteAudioData(const int16_t* data, size_t samples_per_channel, size_t bytes_per_sample,
                         size_t channels, int sample_rate_hz) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++frames_;
    last_samples_per_channel_ = samples_per_channel;
    last_bytes_per_sample_ = bytes_per_sample;
    last_channels_ = channels;
    last_rate_ = sample_rate_hz;
    samples_.insert(samples_.end(), data, data + samples_per_channel * channels);
  }
  size_t frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  std::vector<int16_t> samples() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return samples_;
  }
  size_t last_samples_per_channel_ = 0;
  size_t last_bytes_per_sample_ = 0;
  size_t last_channels_ = 0;
  int last_rate_ = 0;

 private:
  mutable std::mutex mutex_;
  size_t frames_ = 0;
  std::vector<int16_t> samples_;
};

// The device driven tick by tick on a manual clock.
class CustomAudioDeviceTest : public ::testing::Test {
 protected:
  CustomAudioDeviceTest()
      : factory_(CreateDefaultTaskQueueFactory()),
        clock_(5000),
        buffer_(factory_.get(), &clock_),
        device_(&clock_) {
    device_.AttachAudioBuffer(&buffer_);
    buffer_.RegisterAudioCallback(&transport_);
  }

  void Push(size_t samples, int16_t value = 1000) {
    std::vector<int16_t> pcm(samples, value);
    device_.PushExternalAudioData(pcm.data(), pcm.size() * 2);
  }

  // One capture tick, then the clock moves on by `advance_ms`.
  void Tick(int64_t advance_ms = 10) {
    // Asserts the tick ran; the clock moves only afterwards, so each tick sees the time the
    // previous one left.
    ASSERT_TRUE(device_.CaptureTickForTesting());
    clock_.AdvanceMs(advance_ms);
  }

  std::unique_ptr<TaskQueueFactory> factory_;
  rtc::ManualMonotonicClock clock_;
  AudioDeviceBuffer buffer_;
  CustomAudioDevice device_;
  test::RecordingAudioTransport transport_;
};

// 480 samples are 30 ms: three ticks take one 160-sample frame each, the last two find less than a
// frame and deliver nothing.
TEST_F(CustomAudioDeviceTest, ThirtyMsPushGivesThreeFramesThenEmptyTicks) {
  device_.StartRecordingWithoutThreadForTesting();
  Push(480);
  for (int i = 0; i < 5; ++i) Tick();
  ASSERT_EQ(transport_.recorded_calls(), 3u);
  for (const auto& call : transport_.calls()) {
    EXPECT_EQ(call.samples_per_channel, 160u);
    EXPECT_EQ(call.sample_rate, 16000u);
  }
  EXPECT_EQ(device_.BufferedSamples(), 0u);
}

// 1920 samples are 120 ms, enough to switch catch-up on. In catch-up a tick every 5 ms is on time,
// so no miss is logged. Four frames leave 1280 samples (80 ms), and the next tick switches it off.
TEST_F(CustomAudioDeviceTest, CatchUpRunsAtFiveMsBetween120And80Ms) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  device_.StartRecordingWithoutThreadForTesting();
  Push(120 * 16);
  Tick(5);
  EXPECT_TRUE(device_.catch_up());
  EXPECT_TRUE(log.Contains("[audio stats] enable 2x catch-up, buffered=120 ms"));
  // Every 5 ms a frame: 110, 100, 90, then 80 ends the catch-up.
  for (int i = 0; i < 3; ++i) Tick(5);
  EXPECT_TRUE(device_.catch_up());
  EXPECT_EQ(transport_.recorded_calls(), 4u);
  Tick(10);
  EXPECT_FALSE(device_.catch_up());
  EXPECT_TRUE(log.Contains("[audio stats] disable 2x catch-up, buffered=80 ms"));
  EXPECT_EQ(log.Count("missed deadline"), 0u);
}

TEST_F(CustomAudioDeviceTest, CleanFadesTheKeptPartAndDropsTheRest) {
  struct Case {
    float seconds;
    size_t buffered_samples;
    size_t decayed;
  };
  // Each clean keeps seconds * 16000 samples: 8000 of 12800, or 320 of 480. They fade linearly, so
  // sample i is 1000 * (kept - i) / kept, e.g. 1000 * 7999 / 8000 truncates to 999.
  const Case cases[] = {{0.5f, 800 * 16, 8000}, {0.02f, 30 * 16, 320}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    test::ScopedLogCapture log(rtc::LS_INFO);
    test::RecordingAudioTransport transport;
    buffer_.RegisterAudioCallback(&transport);
    device_.StartRecordingWithoutThreadForTesting();
    Push(c.buffered_samples, 1000);
    device_.RequestRecordingBufferClean(c.seconds);
    Tick();
    EXPECT_TRUE(log.Contains("Decayed samples: " + std::to_string(c.decayed)));
    EXPECT_TRUE(log.Contains("Recording buffer cleaned now"));
    // The first frame went out faded; the rest of the kept part stays.
    EXPECT_EQ(device_.BufferedSamples(), c.decayed - 160);
    const std::vector<int16_t> frame = transport.recorded_samples();
    ASSERT_EQ(frame.size(), 160u);
    for (size_t i = 0; i < frame.size(); ++i) {
      const int16_t expected = static_cast<int16_t>(
          1000.0f * static_cast<float>(c.decayed - i) / static_cast<float>(c.decayed));
      ASSERT_EQ(frame[i], expected) << i;
    }
    device_.StopRecording();
  }
}

// Out-of-range fade times are corrected: 1e9 s is capped to 60 and a negative time becomes 1.
TEST_F(CustomAudioDeviceTest, FadeTimeIsClampedToSixtySecondsAndDefaultsToOne) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  device_.RequestRecordingBufferClean(1e9f);
  EXPECT_TRUE(log.Contains("Set fade out seconds to: 60"));
  device_.RequestRecordingBufferClean(-3.0f);
  EXPECT_TRUE(log.Contains("Set fade out seconds to: 1"));
}

// Pushes before any start are not stored; a stop followed by a start discards the 480 waiting
// samples.
TEST_F(CustomAudioDeviceTest, StopThenStartDropsTheStoreAndPushesWhileStoppedAreDropped) {
  Push(480);
  EXPECT_EQ(device_.BufferedSamples(), 0u);
  device_.StartRecordingWithoutThreadForTesting();
  Push(480);
  EXPECT_EQ(device_.BufferedSamples(), 480u);
  device_.StopRecording();
  device_.StartRecordingWithoutThreadForTesting();
  EXPECT_EQ(device_.BufferedSamples(), 0u);
}

TEST_F(CustomAudioDeviceTest, StoreKeepsTheNewestTwoSecondsWithOneWarning) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  device_.StartRecordingWithoutThreadForTesting();
  // 300 pushes of 160 make 48000 samples, past the 32000-sample (2 s) cap, yet the overflow
  // warning appears once, not per push.
  for (int i = 0; i < 300; ++i) Push(160, static_cast<int16_t>(i));
  EXPECT_EQ(device_.BufferedSamples(), 2000u * 16);
  EXPECT_EQ(log.Count("Recording buffer full", rtc::LS_WARNING), 1u);
  Tick();
  // The oldest 100 frames were dropped: the first out is frame 100.
  EXPECT_EQ(transport_.recorded_samples()[0], 100);
}

// In stereo, 2 * 160 * 3 = 960 interleaved samples make three frames of 160 per channel, delivered
// in pushed order.
TEST_F(CustomAudioDeviceTest, StereoRecordingCutsFramesOfBothChannels) {
  device_.SetStereoRecording(true);
  ASSERT_EQ(device_.InitRecording(), 0);
  device_.StartRecordingWithoutThreadForTesting();
  std::vector<int16_t> pcm(2 * 160 * 3);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(i);
  device_.PushExternalAudioData(pcm.data(), pcm.size() * 2);
  for (int i = 0; i < 4; ++i) Tick();
  ASSERT_EQ(transport_.recorded_calls(), 3u);
  EXPECT_EQ(transport_.calls()[0].samples_per_channel, 160u);
  EXPECT_EQ(transport_.calls()[0].channels, 2u);
  EXPECT_EQ(transport_.recorded_samples(), pcm);
}

// The first tick sets the next deadline 10 ms on; arriving 25 ms later is 15 ms late. The schedule
// is rebased on the late tick, so the on-time tick after it logs no second miss.
TEST_F(CustomAudioDeviceTest, LateTickLogsTheMissAndRebases) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  device_.StartRecordingWithoutThreadForTesting();
  Tick(25);
  Tick(10);
  EXPECT_TRUE(log.Contains("Recording thread missed deadline by 15 ms", rtc::LS_WARNING));
  EXPECT_EQ(log.Count("missed deadline"), 1u);
}

// The first tick takes one frame, leaving 320 samples (640 bytes, 20 ms). The 10 s jump makes the
// second tick late and due for the line, which shows the state before its own frame: 480 and 160
// over 10 s give 48/s and 16/s.
TEST_F(CustomAudioDeviceTest, TenSecondStatisticsLine) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  device_.StartRecordingWithoutThreadForTesting();
  Push(480);
  Tick(10000);
  Tick();
  EXPECT_TRUE(log.Contains("[audio stats] recordingBuffer: 320 samples, 640 bytes, about 20 ms; "
                           "input=480 (48/s), output=160 (16/s), deadlineMisses=1"))
      << log.text();
}

TEST_F(CustomAudioDeviceTest, VoiceActivityLineEveryThousandFrames) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  device_.StartRecordingWithoutThreadForTesting();
  // A square wave about 10 dB below full scale: every frame is voiced, so
  // every 20-frame group after the first sets its bit (1 to 49).
  std::vector<int16_t> tone(160);
  for (size_t i = 0; i < tone.size(); ++i) tone[i] = (i % 16 < 8) ? 10000 : -10000;
  // Each of these ticks takes the frame just pushed, so the store stays empty and the 1000th tick
  // is the first to log.
  for (int i = 0; i < 999; ++i) {
    device_.PushExternalAudioData(tone.data(), tone.size() * 2);
    Tick();
  }
  EXPECT_FALSE(log.Contains("[audio stats]adm device 10s:"));
  device_.PushExternalAudioData(tone.data(), tone.size() * 2);
  Push(320);
  Tick();
  EXPECT_EQ(log.Count("[audio stats]adm device 10s:"), 1u);
  // Bits 1 to 31 give the low word 0xfffffffe, bits 32 to 49 give 18 ones (0x0003ffff), and the
  // extra 320 samples are what is left.
  EXPECT_TRUE(log.Contains("[audio stats]adm device 10s: L0xfffffffe-H0x0003ffff left: 320"))
      << log.text();
}

// Each playout tick pulls one 160-sample frame and hands it over as 16-bit mono at 16 kHz. Sample
// 319 ends the second frame, so the source index runs on across frames. After StopPlayout a tick
// reports that it did not run.
TEST_F(CustomAudioDeviceTest, PlayoutTickHandsTheObserverOneFrame) {
  FrameCollector observer;
  device_.SetRemoteAudioDataObserver(&observer);
  transport_.SetPlayoutSource([](size_t i) { return static_cast<int16_t>(i); });
  ASSERT_EQ(device_.InitPlayout(), 0);
  device_.StartPlayoutWithoutThreadForTesting();
  ASSERT_TRUE(device_.PlayoutTickForTesting());
  clock_.AdvanceMs(10);
  ASSERT_TRUE(device_.PlayoutTickForTesting());
  ASSERT_EQ(observer.frames(), 2u);
  EXPECT_EQ(observer.last_samples_per_channel_, 160u);
  EXPECT_EQ(observer.last_bytes_per_sample_, 2u);
  EXPECT_EQ(observer.last_channels_, 1u);
  EXPECT_EQ(observer.last_rate_, 16000);
  EXPECT_EQ(observer.samples()[319], 319);
  device_.SetRemoteAudioDataObserver(nullptr);
  device_.StopPlayout();
  EXPECT_FALSE(device_.PlayoutTickForTesting());
}

// The frame follows the rate current at the tick, not at InitPlayout: 48000 gives 480 samples per
// channel.
TEST_F(CustomAudioDeviceTest, RateChangedAfterInitPlayoutCannotOverrunTheFrame) {
  FrameCollector observer;
  device_.SetRemoteAudioDataObserver(&observer);
  ASSERT_EQ(device_.InitPlayout(), 0);
  device_.SetPlayoutSampleRate(48000);
  device_.StartPlayoutWithoutThreadForTesting();
  ASSERT_TRUE(device_.PlayoutTickForTesting());
  EXPECT_EQ(observer.last_samples_per_channel_, 480u);
  device_.SetRemoteAudioDataObserver(nullptr);
  device_.StopPlayout();
}

// Playout index 1 is rejected; the recording names are fixed strings. Recording counts as
// initialised from construction, playout only after InitPlayout.
TEST_F(CustomAudioDeviceTest, NamesAndInitialisedSides) {
  char name[128];
  char guid[128];
  EXPECT_EQ(device_.PlayoutDeviceName(1, name, guid), -1);
  ASSERT_EQ(device_.RecordingDeviceName(0, name, guid), 0);
  EXPECT_STREQ(name, "custom_device_ios");
  EXPECT_STREQ(guid, "custom_device_ios_unique_id");
  EXPECT_TRUE(device_.RecordingIsInitialized());
  EXPECT_FALSE(device_.PlayoutIsInitialized());
  device_.InitPlayout();
  EXPECT_TRUE(device_.PlayoutIsInitialized());
}

}  // namespace
}  // namespace vrtc
