// The remote audio source over a recording voice channel, and the playout
// delay holder, on one thread (worker hops run inline; the source's posted
// end is dispatched by hand).
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pc/audio_receiver_fakes_for_testing.h"
#include "pc/audio_track.h"
#include "pc/jitter_buffer_delay.h"
#include "pc/remote_audio_source.h"
#include "rtc_base/thread.h"
#include "test/scoped_log_capture.h"

namespace vrtc {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Runs every message already queued on this thread and stops as soon as Get, with a zero timeout,
// finds none; this is how the tests make the source's posted end happen at a chosen point.
void DispatchPending() {
  rtc::Thread* thread = rtc::Thread::Current();
  rtc::Message msg;
  while (thread->Get(&msg, 0)) thread->Dispatch(&msg);
}

// Logs each block as bits/rate/channels/frames and keeps its first sample, read as a 16-bit value,
// so one line per delivery shows both the format and that the payload came through.
class RecordingAudioSink : public AudioTrackSinkInterface {
 public:
  void OnData(const void* audio_data, int bits_per_sample, int sample_rate,
              size_t number_of_channels, size_t number_of_frames) override {
    first_sample = *static_cast<const int16_t*>(audio_data);
    log.push_back(std::to_string(bits_per_sample) + "/" + std::to_string(sample_rate) + "/" +
                  std::to_string(number_of_channels) + "/" + std::to_string(number_of_frames));
  }
  std::vector<std::string> log;
  int16_t first_sample = 0;
};

// Counts change notifications, so a test can check that the track announced its end exactly once.
class ChangeCountingObserver : public ObserverInterface {
 public:
  void OnChanged() override { ++changes; }
  int changes = 0;
};

class VolumeRecorder : public AudioSourceInterface::AudioObserver {
 public:
  void OnSetVolume(double volume) override { volumes.push_back(volume); }
  std::vector<double> volumes;
};

class RemoteAudioSourceTest : public ::testing::Test {
 protected:
  // The channel's sinks hold the source until their end is handled.
  void TearDown() override {
    channel_.DropRawSinks();
    // The posted ends run here, before the fixture's channel and source are destroyed.
    DispatchPending();
  }

  // One 10 ms stereo block at 48 kHz: 480 frames × 2 channels = 960 interleaved samples, the first
  // 42 and the rest zero. The tests read the result as whether `ssrc` had a raw sink to deliver
  // to.
  bool Deliver(uint32_t ssrc) {
    int16_t samples[960] = {42};
    return channel_.DeliverAudio(ssrc, samples, 480, 48000, 2);
  }

  rtcmedia::RecordingVoiceMediaChannel channel_;
  rtc::scoped_refptr<RemoteAudioSource> source_ = RemoteAudioSource::Create(rtc::Thread::Current());
};

TEST_F(RemoteAudioSourceTest, AudioReachesEverySinkAsSixteenBitBlocks) {
  RecordingAudioSink a, b;
  source_->AddAudioSink(&a);
  source_->AddAudioSink(&b);
  source_->Start(&channel_, 1234);
  EXPECT_THAT(channel_.calls(), ElementsAre("SetRawAudioSink 1234 sink"));
  ASSERT_TRUE(Deliver(1234));
  // The source reports 16 bits per sample, with the rate, channel count and frame count it was
  // given.
  EXPECT_THAT(a.log, ElementsAre("16/48000/2/480"));
  EXPECT_EQ(a.first_sample, 42);
  EXPECT_THAT(b.log, ElementsAre("16/48000/2/480"));
  EXPECT_TRUE(source_->remote());
}

TEST_F(RemoteAudioSourceTest, SinkAddedTwiceIsRemovedTwice) {
  RecordingAudioSink sink;
  source_->AddAudioSink(&sink);
  source_->AddAudioSink(&sink);
  source_->Start(&channel_, 1);
  Deliver(1);
  // Both entries of the same sink are fed, so one block logs twice.
  EXPECT_EQ(sink.log.size(), 2u);
  // One removal takes out both entries, so the next block reaches nobody.
  source_->RemoveAudioSink(&sink);
  Deliver(1);
  EXPECT_EQ(sink.log.size(), 2u);
}

TEST_F(RemoteAudioSourceTest, DroppedSinkEndsTheSourceOnceAndRefusesNewSinks) {
  rtc::scoped_refptr<AudioTrack> track = AudioTrack::Create("t", source_);
  ChangeCountingObserver track_observer;
  track->RegisterObserver(&track_observer);
  RecordingAudioSink sink;
  source_->AddAudioSink(&sink);
  source_->Start(&channel_, 7);

  channel_.DropRawSinks();
  EXPECT_EQ(source_->state(), MediaSourceInterface::kLive);  // the end is posted
  DispatchPending();
  // Dispatching the posted end moves the source, and with it the track, to kEnded.
  EXPECT_EQ(source_->state(), MediaSourceInterface::kEnded);
  EXPECT_EQ(track->state(), MediaStreamTrackInterface::kEnded);
  // The track's observer hears of the end exactly once.
  EXPECT_EQ(track_observer.changes, 1);

  test::ScopedLogCapture log(rtc::LS_ERROR);
  RecordingAudioSink late;
  source_->AddAudioSink(&late);
  // Once the source has ended, the sink is refused with this error and never added, which is why
  // `late` gets nothing below.
  EXPECT_TRUE(log.Contains("Can't register sink as the source isn't live.", rtc::LS_ERROR));
  // Started again, the channel would feed nobody: the sinks were cleared.
  source_->Start(&channel_, 7);
  Deliver(7);
  EXPECT_THAT(sink.log, IsEmpty());
  EXPECT_THAT(late.log, IsEmpty());
  // Unregistered before the local observer goes out of scope.
  track->UnregisterObserver(&track_observer);
}

TEST_F(RemoteAudioSourceTest, MovingToAnotherSsrcKeepsTheSourceLive) {
  rtc::scoped_refptr<AudioTrack> track = AudioTrack::Create("t", source_);
  RecordingAudioSink sink;
  source_->AddAudioSink(&sink);
  source_->Start(&channel_, 1);
  source_->Stop(&channel_, 1);
  source_->Start(&channel_, 2);
  DispatchPending();  // the old sink's end arrives after the new start
  // The old sink's end carries an older start generation, so it is ignored and the source stays
  // live.
  EXPECT_EQ(source_->state(), MediaSourceInterface::kLive);
  EXPECT_EQ(track->state(), MediaStreamTrackInterface::kLive);
  // Stop left SSRC 1 without a sink, so nothing is delivered there.
  EXPECT_FALSE(Deliver(1));
  EXPECT_TRUE(Deliver(2));
  EXPECT_EQ(sink.log.size(), 1u);
  // The channel saw the install on 1, its removal (none), then the install on 2, in that order.
  EXPECT_THAT(channel_.calls(),
              ElementsAre("SetRawAudioSink 1 sink", "SetRawAudioSink 1 none", "SetRawAudioSink 2 sink"));

  // Losing the newest sink still ends it.
  channel_.DropRawSinks();
  DispatchPending();
  EXPECT_EQ(track->state(), MediaStreamTrackInterface::kEnded);
}

TEST_F(RemoteAudioSourceTest, VolumeGoesToEveryAudioObserver) {
  VolumeRecorder a, b;
  source_->AddAudioObserver(&a);
  source_->AddAudioObserver(&b);
  // b is added twice, so it hears 0.5 twice.
  source_->AddAudioObserver(&b);
  source_->ApplyVolume(0.5);
  // One removal drops both entries of b, so 2.0 reaches only a.
  source_->RemoveAudioObserver(&b);
  source_->ApplyVolume(2.0);
  EXPECT_THAT(a.volumes, ElementsAre(0.5, 2.0));
  EXPECT_THAT(b.volumes, ElementsAre(0.5, 0.5));
  source_->RemoveAudioObserver(&a);
}

class JitterBufferDelayTest : public ::testing::Test {
 protected:
  rtcmedia::RecordingVoiceMediaChannel channel_;
  rtc::scoped_refptr<JitterBufferDelay> delay_ = JitterBufferDelay::Create(rtc::Thread::Current());
};

// The cases pin the clamp. Below zero, NaN and no value give 0. Above 10 s, infinity and 1e300
// give 10000. Fractions of a millisecond do not round up, so 9.9995 s gives 9999 and 0.0005 s
// gives 0.
TEST_F(JitterBufferDelayTest, ClampsToZeroToTenSeconds) {
  struct Case {
    absl::optional<double> seconds;
    int ms;
  };
  const Case cases[] = {
      {20.0, 10000},
      {9.9995, 9999},
      {10.0, 10000},
      {-1.0, 0},
      {absl::nullopt, 0},
      {0.0005, 0},
      {0.2, 200},
      {std::numeric_limits<double>::infinity(), 10000},
      {-std::numeric_limits<double>::infinity(), 0},
      {1e300, 10000},
      {std::nan(""), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JitterBufferDelay::ToClampedMilliseconds(c.seconds), c.ms)
        << (c.seconds ? std::to_string(*c.seconds) : "none");
  }
  // Once started on SSRC 5, each Set reaches the channel at once with its clamped value; no value
  // sends 0.
  delay_->OnStart(&channel_, 5);
  delay_->Set(20.0);
  delay_->Set(-1.0);
  delay_->Set(absl::nullopt);
  EXPECT_THAT(channel_.calls(), ElementsAre("SetBaseMinimumPlayoutDelayMs 5 10000",
                                            "SetBaseMinimumPlayoutDelayMs 5 0",
                                            "SetBaseMinimumPlayoutDelayMs 5 0"));
}

TEST_F(JitterBufferDelayTest, NothingAndNotANumberCacheNothing) {
  // No value before a start leaves nothing to apply later.
  delay_->Set(absl::nullopt);
  delay_->OnStart(&channel_, 5);
  // NaN reaches the started channel as 0 but, like no value, is not kept for the restart on SSRC
  // 6.
  delay_->Set(std::nan(""));
  delay_->OnStop();
  delay_->OnStart(&channel_, 6);
  // Only the explicit sets reached the channel; no start re-applied anything.
  EXPECT_THAT(channel_.calls(), ElementsAre("SetBaseMinimumPlayoutDelayMs 5 0"));
}

TEST_F(JitterBufferDelayTest, UnboundSetIsAppliedAtTheNextStart) {
  // With no channel yet, the value is held; 1.5 s becomes 1500 ms at the start.
  delay_->Set(1.5);
  EXPECT_THAT(channel_.calls(), IsEmpty());
  delay_->OnStart(&channel_, 1234);
  EXPECT_THAT(channel_.calls(), ElementsAre("SetBaseMinimumPlayoutDelayMs 1234 1500"));
}

TEST_F(JitterBufferDelayTest, SetAfterStopWaitsForTheNextStart) {
  delay_->OnStart(&channel_, 1);
  delay_->OnStop();
  // After OnStop the value is held rather than sent to SSRC 1, and the start on SSRC 2 applies it
  // as 200 ms.
  delay_->Set(0.2);
  EXPECT_THAT(channel_.calls(), IsEmpty());
  delay_->OnStart(&channel_, 2);
  EXPECT_THAT(channel_.calls(), ElementsAre("SetBaseMinimumPlayoutDelayMs 2 200"));
}

}  // namespace
}  // namespace vrtc
