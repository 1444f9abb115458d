/*
 * Tests AudioDeviceBuffer against a simulated clock and a manual task queue, so delayed statistics
 * tasks run only when a test advances time. RecordingAudioTransport keeps every capture, share and
 * playout request, and the tests check those values against the formats and delays they set.
 * Metrics are enabled once for the suite, and histogram tests compare counts before and after,
 * because earlier cases in the same process may already have added samples.
 */
#include "modules/audio_device/audio_device_buffer.h"

#include <stdint.h>

#include <map>
#include <vector>

#include "gtest/gtest.h"
#include "modules/audio_device/test/simulated_device_time.h"
#include "system_wrappers/include/metrics.h"

namespace vrtc {
namespace ovelo {
namespace {

using test::ManualTaskQueueFactory;
using test::RecordingAudioTransport;
using test::SimulatedClock;

// Returns an empty map when the histogram does not exist yet, so a before/after diff still works
// when nothing has been recorded.
std::map<int, int> HistogramSamples(const char* name, int boundary) {
  metrics::RtcHistogram* histogram = metrics::HistogramFactoryGetEnumeration(name, boundary);
  return histogram ? histogram->Samples() : std::map<int, int>{};
}

class OveloAudioDeviceBufferTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { metrics::EnableForTesting(); }

  SimulatedClock clock_{5000000};
  ManualTaskQueueFactory factory_{&clock_};
  RecordingAudioTransport transport_;
};

// Registration is refused with -1 while either direction runs, for a real transport and for
// nullptr alike, and accepted once both are stopped.
TEST_F(OveloAudioDeviceBufferTest, RegisteringWhileAnyDirectionRunsFails) {
  AudioDeviceBuffer buffer(&factory_, &clock_);
  buffer.StartPlayout();
  EXPECT_EQ(buffer.RegisterAudioCallback(&transport_), -1);
  buffer.StopPlayout();
  EXPECT_EQ(buffer.RegisterAudioCallback(&transport_), 0);
  buffer.StartRecording();
  EXPECT_EQ(buffer.RegisterAudioCallback(nullptr), -1);
  buffer.StopRecording();
  EXPECT_EQ(buffer.RegisterAudioCallback(nullptr), 0);
}

TEST_F(OveloAudioDeviceBufferTest, TwoDirectionsShareOneLoggingChain) {
  AudioDeviceBuffer buffer(&factory_, &clock_);
  buffer.StartPlayout();
  buffer.StartRecording();
  factory_.RunDue();
  // One delayed statistics run waits, not two.
  EXPECT_EQ(factory_.PendingTasks(), 1u);
  // A second count of 1 after 25 s shows that each statistics run schedules exactly one successor.
  factory_.AdvanceAndRun(25000);
  EXPECT_EQ(factory_.PendingTasks(), 1u);

  // Stopping playout while recording keeps the chain alive.
  buffer.StopPlayout();
  factory_.AdvanceAndRun(20000);
  EXPECT_EQ(factory_.PendingTasks(), 1u);

  buffer.StopRecording();
  // With neither direction running, the chain stops rescheduling and the queue empties.
  factory_.AdvanceAndRun(10000);
  EXPECT_EQ(factory_.PendingTasks(), 0u);
}

TEST_F(OveloAudioDeviceBufferTest, LongSilentRecordingReportsOnlyZeros) {
  struct Case {
    int16_t sample;
    int64_t duration_ms;
    std::map<int, int> expected_added;
  };
  // 10500 ms gives 1050 blocks of 10 ms and 9000 ms gives 900, so a report needs a run length
  // somewhere between the two. Histogram boundary 2 leaves only the values 0 (false) and 1 (true).
  const Case cases[] = {
      {0, 10500, {{1, 1}}},   // silent and long enough: true
      {100, 10500, {{0, 1}}},  // a level above zero: false
      {0, 9000, {}},          // too short to report
  };
  for (const Case& c : cases) {
    std::map<int, int> before = HistogramSamples("VRTC.Audio.RecordedOnlyZeros", 2);
    AudioDeviceBuffer buffer(&factory_, &clock_);
    buffer.SetRecordingSampleRate(48000);
    buffer.SetRecordingChannels(1);
    buffer.RegisterAudioCallback(&transport_);
    buffer.StartRecording();
    std::vector<int16_t> block(480, c.sample);
    for (int64_t t = 0; t < c.duration_ms; t += 10) {
      buffer.SetRecordedBuffer(block.data(), 480);
      buffer.DeliverRecordedData();
      clock_.AdvanceMs(10);
    }
    buffer.StopRecording();
    std::map<int, int> after = HistogramSamples("VRTC.Audio.RecordedOnlyZeros", 2);
    // Subtracts the earlier counts and keeps only non-zero differences, so each case sees only the
    // samples its own buffer added.
    for (auto& [value, count] : before) after[value] -= count;
    std::map<int, int> added;
    for (auto& [value, count] : after) {
      if (count != 0) added[value] = count;
    }
    EXPECT_EQ(added, c.expected_added) << "sample " << c.sample << " for " << c.duration_ms;
    // Runs tasks left due by StopRecording before the next case builds a new buffer on the same
    // factory.
    factory_.RunDue();
  }
}

TEST_F(OveloAudioDeviceBufferTest, StereoCaptureFillsBothChannelsAndDeliversFrames) {
  AudioDeviceBuffer buffer(&factory_, &clock_);
  buffer.SetRecordingSampleRate(48000);
  buffer.SetRecordingChannels(2);
  buffer.RegisterAudioCallback(&transport_);
  // 480 frames × 2 channels = 960 interleaved samples, numbered 0..959 so that any reordering or
  // truncation shows up in the sample comparison.
  std::vector<int16_t> block(960);
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<int16_t>(i);
  buffer.SetRecordedBuffer(block.data(), 480);
  EXPECT_EQ(buffer.RecordingBufferSizeForTesting(), 960u);
  buffer.SetVQEData(150, 20);
  EXPECT_EQ(buffer.DeliverRecordedData(), 0);
  ASSERT_EQ(transport_.captures.size(), 1u);
  const RecordingAudioTransport::Capture& c = transport_.captures[0];
  EXPECT_EQ(c.samples_per_channel, 480u);
  // 4 bytes per frame = 2 channels × 2 bytes per int16_t sample.
  EXPECT_EQ(c.bytes_per_frame, 4u);
  EXPECT_EQ(c.channels, 2u);
  EXPECT_EQ(c.sample_rate_hz, 48000u);
  // 170 = 150 + 20, the two SetVQEData values added together.
  EXPECT_EQ(c.total_delay_ms, 170u);
  EXPECT_EQ(c.samples, block);
  // SetRecordedBuffer got no capture time, so none is passed on.
  EXPECT_FALSE(c.capture_time_ns.has_value());
}

TEST_F(OveloAudioDeviceBufferTest, CaptureTimesAreAlignedWithTheClock) {
  AudioDeviceBuffer buffer(&factory_, &clock_);
  // At 16 kHz, 160 frames are one 10 ms block.
  buffer.SetRecordingSampleRate(16000);
  buffer.SetRecordingChannels(1);
  buffer.RegisterAudioCallback(&transport_);
  std::vector<int16_t> block(160, 1);
  // A device clock 2 s behind the system clock, ticking with it.
  int64_t device_ns = 3000000000;
  for (int i = 0; i < 5; ++i) {
    buffer.SetRecordedBuffer(block.data(), 160, device_ns);
    buffer.DeliverRecordedData();
    device_ns += 10000000;
    clock_.AdvanceMs(10);
  }
  ASSERT_EQ(transport_.captures.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    ASSERT_TRUE(transport_.captures[i].capture_time_ns.has_value());
    // Translated onto the system clock: close to "now" at each capture.
    const int64_t system_ns = (5000000 + static_cast<int64_t>(i) * 10000) * 1000;
    EXPECT_NEAR(static_cast<double>(*transport_.captures[i].capture_time_ns),
                static_cast<double>(system_ns), 1e6)
        << i;
  }
}

TEST_F(OveloAudioDeviceBufferTest, ShareDirectionHasItsOwnFormatAndDelay) {
  AudioDeviceBuffer buffer(&factory_, &clock_);
  buffer.SetShareSampleRate(44100);
  buffer.SetShareChannels(2);
  // Recording is set to mono so that the stereo result must come from the share format, not the
  // recording one.
  buffer.SetRecordingChannels(1);
  buffer.RegisterAudioCallback(&transport_);
  // 441 frames are 10 ms at 44.1 kHz; × 2 channels = 882 samples.
  std::vector<int16_t> block(882, 7);
  buffer.SetShareRecordedBuffer(block.data(), 441);
  buffer.SetVQEData(40, 5);
  buffer.SetShareVQEData(12);
  EXPECT_EQ(buffer.DeliverShareData(), 0);
  ASSERT_EQ(transport_.shares.size(), 1u);
  EXPECT_TRUE(transport_.captures.empty());
  const RecordingAudioTransport::Capture& s = transport_.shares[0];
  EXPECT_EQ(s.samples_per_channel, 441u);
  EXPECT_EQ(s.bytes_per_frame, 4u);
  EXPECT_EQ(s.channels, 2u);
  EXPECT_EQ(s.sample_rate_hz, 44100u);
  // 52 = 40 + 12: the first SetVQEData value plus the share value; the second SetVQEData value, 5,
  // is not counted.
  EXPECT_EQ(s.total_delay_ms, 52u);
  EXPECT_EQ(s.samples, block);
  EXPECT_EQ(buffer.GetStatsForTesting().share_callbacks, 1u);
}

TEST_F(OveloAudioDeviceBufferTest, PlayoutIsRequestedThenCopiedOut) {
  AudioDeviceBuffer buffer(&factory_, &clock_);
  buffer.SetPlayoutSampleRate(48000);
  buffer.SetPlayoutChannels(2);
  // Without a transport the request produces nothing.
  EXPECT_EQ(buffer.RequestPlayoutData(480), 0);
  // The transport repeats this 4-sample pattern to fill the request; out is prefilled with 99 so
  // any sample left unwritten fails the check.
  transport_.playout_block = {1, -2, 3, -4};
  buffer.RegisterAudioCallback(&transport_);
  EXPECT_EQ(buffer.RequestPlayoutData(480), 480);
  EXPECT_EQ(transport_.last_playout_request.bytes_per_frame, 4u);
  EXPECT_EQ(transport_.last_playout_request.sample_rate_hz, 48000u);
  std::vector<int16_t> out(960, 99);
  // 480 is frames per channel; the copy fills all 960 interleaved samples.
  EXPECT_EQ(buffer.GetPlayoutData(out.data()), 480);
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], transport_.playout_block[i % 4]);
  // play_samples counts frames per channel, 480, not the 960 samples copied.
  EXPECT_EQ(buffer.GetStatsForTesting().play_samples, 480u);
}

TEST_F(OveloAudioDeviceBufferTest, StatisticsRecordTheRateOffset) {
  std::map<int, int> before =
      HistogramSamples("VRTC.Audio.RecordSampleRateOffsetInPercent", 101);
  AudioDeviceBuffer buffer(&factory_, &clock_);
  buffer.SetRecordingSampleRate(48000);
  buffer.SetRecordingChannels(1);
  buffer.RegisterAudioCallback(&transport_);
  buffer.StartRecording();
  // The device delivers 441 frames per 10 ms while claiming 48 kHz: 8 % off.
  std::vector<int16_t> block(441, 3);
  // The loop never calls DeliverRecordedData, so the measured rate comes from SetRecordedBuffer
  // alone; AdvanceAndRun(10) lets delayed statistics runs fire between blocks over 40 s.
  for (int t = 0; t < 40000; t += 10) {
    buffer.SetRecordedBuffer(block.data(), 441);
    factory_.AdvanceAndRun(10);
  }
  buffer.StopRecording();
  factory_.RunDue();
  std::map<int, int> after = HistogramSamples("VRTC.Audio.RecordSampleRateOffsetInPercent", 101);
  EXPECT_GE(after[8] - before[8], 1);
  // Every other bucket, from 0 to 100, must stay unchanged, so no second, wrong offset was
  // recorded.
  for (auto& [value, count] : after) {
    if (value != 8) {
      EXPECT_EQ(count, before[value]) << value;
    }
  }
}

}  // namespace
}  // namespace ovelo
}  // namespace vrtc
