/*
 * Tests vrtc::AudioDeviceBuffer against a manual clock and a recording transport. Each test gets a
 * fresh buffer, sets formats, registers the transport and drives frames through Record, then
 * checks the transport's calls, the counters from GetStatsForTesting and the captured log text.
 * The statistics tests call LogStatisticsForTesting themselves and advance the clock between
 * calls, so no test waits on the timer queue. The device error flags are a process-wide singleton,
 * so the test that raises them lowers them again before any expectation.
 */
#include "modules/audio_device/audio_device_buffer.h"

#include <stdint.h>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "api/task_queue/default_task_queue_factory.h"
#include "rtc_base/monotonic_clock.h"
#include "rtc_base/vexo_event_monitor.h"
#include "test/audio/recording_audio_transport.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

class AudioDeviceBufferTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so factory_ and clock_ exist before buffer_ is
  // constructed with pointers to both.
  AudioDeviceBufferTest()
      : factory_(CreateDefaultTaskQueueFactory()),
        clock_(1000000),
        buffer_(std::make_unique<AudioDeviceBuffer>(factory_.get(), &clock_)) {}

  // 16 kHz mono in both directions makes 10 ms equal to 160 samples per channel, which is Record's
  // default frame size.
  void SetUpMono16k() {
    buffer_->SetRecordingSampleRate(16000);
    buffer_->SetRecordingChannels(1);
    buffer_->SetPlayoutSampleRate(16000);
    buffer_->SetPlayoutChannels(1);
  }

  // One recorded 10 ms frame of the given value, as a recorder hands it in.
  void Record(int16_t value, size_t frames = 160) {
    // The vector holds frames times channels samples. With zero recording channels it is empty,
    // yet `frames` is still passed as the samples per channel.
    std::vector<int16_t> frame(frames * buffer_->RecordingChannels(), value);
    buffer_->SetRecordedFrame(frame.data(), frames);
    // Playout delay 30 and recording delay 20 reach the transport as a total delay of 50 and a
    // playout delay of 30.
    buffer_->SetDelays(30, 20);
    buffer_->DeliverRecordedData();
  }

  std::unique_ptr<TaskQueueFactory> factory_;
  rtc::ManualMonotonicClock clock_;
  std::unique_ptr<AudioDeviceBuffer> buffer_;
  test::RecordingAudioTransport transport_;
};

TEST_F(AudioDeviceBufferTest, RegisteringWhileActiveIsRefusedUntilBothDirectionsStop) {
  test::ScopedLogCapture log(rtc::LS_INFO);
  buffer_->StartRecording();
  buffer_->StartPlayout();
  // Both directions are running, so registration is refused and the transport stays null.
  EXPECT_EQ(buffer_->RegisterAudioCallback(&transport_), -1);
  EXPECT_TRUE(log.Contains("Failed to set audio transport since media was active", rtc::LS_ERROR));
  EXPECT_EQ(buffer_->audio_transport(), nullptr);
  buffer_->StopRecording();
  // Stopping only recording is not enough, because playout still runs.
  EXPECT_EQ(buffer_->RegisterAudioCallback(&transport_), -1);
  buffer_->StopPlayout();
  EXPECT_EQ(buffer_->RegisterAudioCallback(&transport_), 0);
  EXPECT_EQ(buffer_->audio_transport(), &transport_);
  // Each stop logs the total time its direction ran.
  EXPECT_TRUE(log.Contains("total recording time: "));
  EXPECT_TRUE(log.Contains("total playout time: "));
  // Within 10 s of the start nothing is said about silence.
  EXPECT_FALSE(log.Contains("HISTOGRAM(VRTC.Audio.RecordedOnlyZeros)"));
}

TEST_F(AudioDeviceBufferTest, DeliversFramesWithDelaysAndFormat) {
  SetUpMono16k();
  ASSERT_EQ(buffer_->RegisterAudioCallback(&transport_), 0);
  Record(7);
  ASSERT_EQ(transport_.recorded_calls(), 1u);
  const auto call = transport_.calls()[0];
  EXPECT_EQ(call.samples_per_channel, 160u);
  // 2 bytes per sample because the samples are int16_t.
  EXPECT_EQ(call.bytes_per_sample, 2u);
  EXPECT_EQ(call.channels, 1u);
  EXPECT_EQ(call.sample_rate, 16000u);
  // The total delay is 30 + 20 = 50 from Record's SetDelays call.
  EXPECT_EQ(call.total_delay_ms, 50u);
  EXPECT_EQ(transport_.playout_delays(), std::vector<int>{30});
  EXPECT_EQ(transport_.recorded_samples(), std::vector<int16_t>(160, 7));
}

TEST_F(AudioDeviceBufferTest, WithoutTransportDeliveryAndPlayoutWarnAndReturnZero) {
  SetUpMono16k();
  test::ScopedLogCapture log(rtc::LS_INFO);
  Record(1);
  EXPECT_EQ(buffer_->RequestPlayoutData(160), 0);
  // Record's delivery and the playout request each warn once without a transport, giving 2.
  EXPECT_EQ(log.Count("Invalid audio transport", rtc::LS_WARNING), 2u);
  buffer_->PushBGMData(nullptr, 0, 0, 48000);
  // PushBGMData warns as well, even with a null pointer and zero size, giving 3.
  EXPECT_EQ(log.Count("Invalid audio transport", rtc::LS_WARNING), 3u);
}

TEST_F(AudioDeviceBufferTest, ZeroRecordingChannelsDeliversZeroFrames) {
  buffer_->SetRecordingSampleRate(16000);
  buffer_->SetRecordingChannels(0);
  ASSERT_EQ(buffer_->RegisterAudioCallback(&transport_), 0);
  Record(5);
  ASSERT_EQ(transport_.recorded_calls(), 1u);
  // With 0 channels the delivered call reports 0 samples per channel and 0 channels, although
  // Record passed 160.
  EXPECT_EQ(transport_.calls()[0].samples_per_channel, 0u);
  EXPECT_EQ(transport_.calls()[0].channels, 0u);
}

TEST_F(AudioDeviceBufferTest, FailingTransportsAreLoggedAndCounted) {
  SetUpMono16k();
  ASSERT_EQ(buffer_->RegisterAudioCallback(&transport_), 0);
  test::ScopedLogCapture log(rtc::LS_INFO);
  transport_.SetRecordResult(-1);
  Record(1);
  EXPECT_TRUE(log.Contains("RecordedDataIsAvailable() failed", rtc::LS_ERROR));

  transport_.SetPlayoutSource([](size_t i) { return static_cast<int16_t>(i); });
  transport_.SetPlayoutShort(false, -1);
  // The request still reports 160 samples per channel after the transport failed, and the error is
  // only logged.
  EXPECT_EQ(buffer_->RequestPlayoutData(160), 160);
  EXPECT_TRUE(log.Contains("NeedMorePlayData() failed", rtc::LS_ERROR));
  std::vector<int16_t> out(160, -1);
  EXPECT_EQ(buffer_->CopyPlayoutData(out.data()), 160);
  // `out` was filled with -1, so reading 0 and 159 shows that the copy overwrote it with the
  // source's values for indices 0 to 159.
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[159], 159);
  const AudioDeviceBuffer::Stats stats = buffer_->GetStatsForTesting();
  // The failed playout and recorded calls are still counted: one callback each, and 160 playout
  // samples.
  EXPECT_EQ(stats.play_callbacks, 1u);
  EXPECT_EQ(stats.play_samples, 160u);
  EXPECT_EQ(stats.rec_callbacks, 1u);
}

TEST_F(AudioDeviceBufferTest, StereoPlayoutCountsFramesPerChannel) {
  buffer_->SetPlayoutSampleRate(48000);
  buffer_->SetPlayoutChannels(2);
  ASSERT_EQ(buffer_->RegisterAudioCallback(&transport_), 0);
  transport_.SetPlayoutSource([](size_t i) { return static_cast<int16_t>(i); });
  // At 48 kHz, 480 samples per channel make 10 ms. Both the request and the copy return frames per
  // channel, not 960.
  EXPECT_EQ(buffer_->RequestPlayoutData(480), 480);
  std::vector<int16_t> out(960);
  EXPECT_EQ(buffer_->CopyPlayoutData(out.data()), 480);
  // The last interleaved slot holds 959, so the source index runs over all 2 × 480 samples.
  EXPECT_EQ(out[959], 959);
}

TEST_F(AudioDeviceBufferTest, DeviceErrorFlagsStopTheDataPathButNotTheCounts) {
  SetUpMono16k();
  ASSERT_EQ(buffer_->RegisterAudioCallback(&transport_), 0);
  rtc::VexoDeviceErrorMoc* errors = rtc::VexoDeviceErrorMoc::GetInstance();
  // These flags are shared by every test in the process. They are cleared before any expectation
  // can fail.
  errors->capture_error = true;
  errors->playout_error = true;
  Record(3);
  const int32_t played = buffer_->RequestPlayoutData(160);
  errors->capture_error = false;
  errors->playout_error = false;
  EXPECT_EQ(transport_.recorded_calls(), 0u);
  EXPECT_EQ(played, 0);
  EXPECT_EQ(transport_.playout_requests(), 0u);
  const AudioDeviceBuffer::Stats stats = buffer_->GetStatsForTesting();
  // The recorded frame is counted but never delivered. The playout request returns 0 before it is
  // counted or reaches the transport.
  EXPECT_EQ(stats.rec_callbacks, 1u);
  EXPECT_EQ(stats.play_callbacks, 0u);
}

TEST_F(AudioDeviceBufferTest, PeakLevelIsTakenOnEveryFiftiethFrame) {
  SetUpMono16k();
  ASSERT_EQ(buffer_->RegisterAudioCallback(&transport_), 0);
  // Forty-nine 10 ms frames leave the peak unmeasured at 0. The fiftieth frame, 0.5 s in, is the
  // one that gets measured.
  for (int i = 0; i < 49; ++i) Record(-32768);
  EXPECT_EQ(buffer_->GetStatsForTesting().max_rec_level, 0);
  Record(-32768);
  // A frame of -32768 gives a peak of 32767, not 32768, which an int16_t cannot hold.
  EXPECT_EQ(buffer_->GetStatsForTesting().max_rec_level, 32767);
}

TEST_F(AudioDeviceBufferTest, StatisticsLineComesOnTheThirdTickAndNeedsMoreThanFiveSeconds) {
  SetUpMono16k();
  ASSERT_EQ(buffer_->RegisterAudioCallback(&transport_), 0);
  // The statistics line is logged at LS_SENSITIVE (checked below), so the capture must reach that
  // severity.
  test::ScopedLogCapture log(rtc::LS_SENSITIVE);
  // The start tick schedules the next tick after kTimerIntervalMs.
  EXPECT_EQ(buffer_->LogStatisticsForTesting(AudioDeviceBuffer::kLogStart), 10000);
  for (int i = 0; i < 1000; ++i) Record(100);
  clock_.AdvanceMs(10000);
  buffer_->LogStatisticsForTesting(AudioDeviceBuffer::kLogActive);
  // The first active tick only records a baseline and prints nothing.
  EXPECT_FALSE(log.Contains("[REC : "));
  for (int i = 0; i < 1000; ++i) Record(100);
  clock_.AdvanceMs(10000);
  buffer_->LogStatisticsForTesting(AudioDeviceBuffer::kLogActive);
  ASSERT_EQ(log.Count("[REC : "), 1u);
  // Counts since the baseline: 1000 callbacks × 160 = 160000 samples over 10000 ms gives 16000 per
  // second, 0% off the 16 kHz rate.
  EXPECT_TRUE(log.Contains("[REC : 10000msec, 16kHz] callbacks: 1000, samples: 160000, "
                           "rate: 16000, rate diff: 0%, level: 100"))
      << log.text();
  EXPECT_EQ(log.SeverityOf("[REC : "), rtc::LS_SENSITIVE);
  // No playout happened: no playout line.
  EXPECT_FALSE(log.Contains("[PLAY: "));

  // A tick 5000 ms later says nothing, but its counts become the baseline.
  for (int i = 0; i < 500; ++i) Record(100);
  clock_.AdvanceMs(5000);
  buffer_->LogStatisticsForTesting(AudioDeviceBuffer::kLogActive);
  // A 5000 ms tick is too short to report, but its counts of 500 frames become the new baseline.
  EXPECT_EQ(log.Count("[REC : "), 1u);
  for (int i = 0; i < 800; ++i) Record(100);
  clock_.AdvanceMs(10000);
  buffer_->LogStatisticsForTesting(AudioDeviceBuffer::kLogActive);
  // 800 frames × 160 = 128000 samples over 10000 ms gives 12800 per second, (16000 − 12800) /
  // 16000 = 20% below the set rate.
  EXPECT_TRUE(log.Contains("[REC : 10000msec, 16kHz] callbacks: 800, samples: 128000, "
                           "rate: 12800, rate diff: 20%"))
      << log.text();

  // After a stop the chain ends.
  EXPECT_LT(buffer_->LogStatisticsForTesting(AudioDeviceBuffer::kLogStop), 0);
  // After a stop, every tick returns a negative delay, so no further tick is posted.
  EXPECT_LT(buffer_->LogStatisticsForTesting(AudioDeviceBuffer::kLogActive), 0);
}

TEST_F(AudioDeviceBufferTest, LongSilentRecordingReportsOnlyZeros) {
  SetUpMono16k();
  ASSERT_EQ(buffer_->RegisterAudioCallback(&transport_), 0);
  test::ScopedLogCapture log(rtc::LS_INFO);
  buffer_->StartRecording();
  for (int i = 0; i < 100; ++i) Record(0);
  // Just over 10 s of recording, so the stop reports on silence. The test at the top, stopped
  // sooner, logs nothing about it.
  clock_.AdvanceMs(10001);
  buffer_->StopRecording();
  EXPECT_TRUE(log.Contains("HISTOGRAM(VRTC.Audio.RecordedOnlyZeros): true")) << log.text();

  buffer_->StartRecording();
  // Twenty frames of value 1 among 100 are enough to make the next stop report false.
  for (int i = 0; i < 100; ++i) Record(i >= 40 && i < 60 ? 1 : 0);
  clock_.AdvanceMs(10001);
  buffer_->StopRecording();
  EXPECT_TRUE(log.Contains("HISTOGRAM(VRTC.Audio.RecordedOnlyZeros): false")) << log.text();
}

}  // namespace
}  // namespace vrtc
