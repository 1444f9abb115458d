// Tracks, sources, streams and the stream observer on one thread (the video
// track's worker hops run inline on it).
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/notifier.h"
#include "pc/audio_track.h"
#include "pc/local_audio_source.h"
#include "pc/media_stream.h"
#include "pc/media_stream_observer.h"
#include "pc/video_rtp_track_source.h"
#include "pc/video_track.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/vexo_event_monitor.h"

namespace vrtc {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Counts notifications, so tests can check exactly when observers are told and when they are not.
class CountingObserver : public ObserverInterface {
 public:
  void OnChanged() override { ++changes; }
  int changes = 0;
};

// Unregisters itself from `notifier` on its first notification.
class LeavingObserver : public ObserverInterface {
 public:
  explicit LeavingObserver(NotifierInterface* notifier) : notifier_(notifier) {}
  void OnChanged() override {
    ++changes;
    // Unregistering from inside OnChanged changes the notifier's observer list while the notifier
    // is walking it. ObserverLeavingMidPass relies on the notifier coping with this.
    notifier_->UnregisterObserver(this);
  }
  int changes = 0;

 private:
  NotifierInterface* notifier_;
};

// Records sink calls instead of passing on any audio. End switches the state to kEnded and
// notifies, which tracks built on this source react to.
class FakeAudioSource : public Notifier<AudioSourceInterface> {
 public:
  SourceState state() const override { return state_; }
  bool remote() const override { return true; }
  void AddAudioSink(AudioTrackSinkInterface* sink) override { sinks.push_back(sink); }
  void RemoveAudioSink(AudioTrackSinkInterface* sink) override { removed.push_back(sink); }
  void End() {
    state_ = kEnded;
    FireOnChanged();
  }
  std::vector<AudioTrackSinkInterface*> sinks;
  std::vector<AudioTrackSinkInterface*> removed;
  // Exposes Notifier's observer list, so a test can check that a destroyed track unregistered
  // itself from its source.
  size_t observer_count() const { return observers_.size(); }

 private:
  SourceState state_ = kLive;
};

// Records what a video track passes on: "add <sink#> black|color" and
// "remove <sink#>".
class FakeVideoSource : public Notifier<VideoTrackSourceInterface> {
 public:
  SourceState state() const override { return state_; }
  bool remote() const override { return false; }
  bool is_screencast() const override { return false; }
  absl::optional<bool> needs_denoising() const override { return absl::nullopt; }
  bool GetStats(Stats*) override { return false; }
  bool SupportsEncodedOutput() const override { return false; }
  void GenerateKeyFrame() override {}
  void AddEncodedSink(rtc::VideoSinkInterface<RecordableEncodedFrame>*) override {}
  void RemoveEncodedSink(rtc::VideoSinkInterface<RecordableEncodedFrame>*) override {}
  void AddOrUpdateSink(rtc::VideoSinkInterface<VideoFrame>* sink,
                       const rtc::VideoSinkWants& wants) override {
    // Each entry names the sink by index and records whether wants asked for black frames, so
    // tests can check the order of calls with ElementsAre.
    log.push_back("add " + Name(sink) + (wants.black_frames ? " black" : " color"));
  }
  void RemoveSink(rtc::VideoSinkInterface<VideoFrame>* sink) override {
    log.push_back("remove " + Name(sink));
  }
  void End() {
    state_ = kEnded;
    FireOnChanged();
  }
  std::vector<rtc::VideoSinkInterface<VideoFrame>*> known;
  std::vector<std::string> log;

 private:
  // Numbers sinks by first appearance. For example, the first sink seen is "0", a second distinct
  // sink is "1", and the first sink seen again is still "0".
  std::string Name(rtc::VideoSinkInterface<VideoFrame>* sink) {
    for (size_t i = 0; i < known.size(); ++i) {
      if (known[i] == sink) return std::to_string(i);
    }
    known.push_back(sink);
    return std::to_string(known.size() - 1);
  }
  SourceState state_ = kLive;
};

class NullVideoSink : public rtc::VideoSinkInterface<VideoFrame> {
 public:
  void OnFrame(const VideoFrame&) override {}
};

class RecordingPauseObserver : public VideoPauseStatusObserver {
 public:
  // Reports paused when the latest status it was told is false (disabled). Before anything has
  // been told, it reports not paused.
  bool IsPaused() override { return !told.empty() && !told.back(); }
  void OnPauseStatusChanged(rtc::VideoSourceInterface<VideoFrame>* source, bool enabled) override {
    sources.push_back(source);
    told.push_back(enabled);
  }
  std::vector<rtc::VideoSourceInterface<VideoFrame>*> sources;
  std::vector<bool> told;
};

rtc::scoped_refptr<FakeVideoSource> MakeVideoSource() {
  return new rtc::RefCountedObject<FakeVideoSource>();
}

// Only a real change of the enabled flag notifies. Repeating the same value returns false and
// leaves the count unchanged.
TEST(MediaStreamTrackTest, SecondDisableReturnsFalseWithoutNotifying) {
  rtc::scoped_refptr<AudioTrack> track = AudioTrack::Create("a", nullptr);
  CountingObserver observer;
  track->RegisterObserver(&observer);
  EXPECT_TRUE(track->set_enabled(false));
  EXPECT_EQ(observer.changes, 1);
  EXPECT_FALSE(track->set_enabled(false));
  EXPECT_EQ(observer.changes, 1);
  EXPECT_FALSE(track->enabled());
  track->UnregisterObserver(&observer);
}

// The leaving observer sits between two counting ones, so its removal during the first pass must
// not make the notifier skip `last`. On the second change, only first and last are still
// registered.
TEST(MediaStreamTrackTest, ObserverLeavingMidPassDoesNotStopTheOthers) {
  rtc::scoped_refptr<AudioTrack> track = AudioTrack::Create("a", nullptr);
  CountingObserver first;
  LeavingObserver leaving(track.get());
  CountingObserver last;
  track->RegisterObserver(&first);
  track->RegisterObserver(&leaving);
  track->RegisterObserver(&last);
  track->set_enabled(false);
  track->set_enabled(true);
  EXPECT_EQ(first.changes, 2);
  EXPECT_EQ(leaving.changes, 1);
  EXPECT_EQ(last.changes, 2);
  track->UnregisterObserver(&first);
  track->UnregisterObserver(&last);
}

TEST(AudioTrackTest, FollowsItsSourceAndEndsOnce) {
  rtc::scoped_refptr<FakeAudioSource> source = new rtc::RefCountedObject<FakeAudioSource>();
  rtc::scoped_refptr<AudioTrack> track = AudioTrack::Create("a", source);
  EXPECT_EQ(track->kind(), "audio");
  EXPECT_EQ(track->state(), MediaStreamTrackInterface::kLive);
  EXPECT_EQ(track->GetSource(), source.get());
  CountingObserver observer;
  track->RegisterObserver(&observer);
  source->End();
  EXPECT_EQ(track->state(), MediaStreamTrackInterface::kEnded);
  EXPECT_EQ(observer.changes, 1);
  // The source fires again without changing state, and the track must not pass this on as a second
  // change.
  source->FireOnChanged();  // still ended: no news
  EXPECT_EQ(observer.changes, 1);
  track->UnregisterObserver(&observer);
}

TEST(AudioTrackTest, SinksGoToTheSourceAndDestructionEndsTheTrack) {
  rtc::scoped_refptr<FakeAudioSource> source = new rtc::RefCountedObject<FakeAudioSource>();
  rtc::scoped_refptr<AudioTrack> track = AudioTrack::Create("a", source);
  AudioTrackSinkInterface* sink = reinterpret_cast<AudioTrackSinkInterface*>(0x10);
  track->AddSink(sink);
  track->RemoveSink(sink);
  EXPECT_THAT(source->sinks, ElementsAre(sink));
  EXPECT_THAT(source->removed, ElementsAre(sink));
  CountingObserver observer;
  track->RegisterObserver(&observer);
  // Dropping the only reference destroys the track. The expectations require one notification, for
  // the track ending, and that the track has unregistered from the source.
  track = nullptr;
  EXPECT_EQ(observer.changes, 1);
  EXPECT_EQ(source->observer_count(), 0u);

  // Without a source, sinks go nowhere and nothing breaks.
  rtc::scoped_refptr<AudioTrack> bare = AudioTrack::Create("b", nullptr);
  bare->AddSink(sink);
  bare->RemoveSink(sink);
  EXPECT_EQ(bare->GetSource(), nullptr);
}

TEST(LocalAudioSourceTest, KeepsTheGivenOptions) {
  rtcmedia::AudioOptions options;
  options.echo_cancellation = true;
  rtc::scoped_refptr<LocalAudioSource> source = LocalAudioSource::Create(&options);
  EXPECT_EQ(source->GetOptions(), options);
  EXPECT_EQ(source->state(), MediaSourceInterface::kLive);
  EXPECT_FALSE(source->remote());
  // Creating with null options gives default-constructed AudioOptions.
  EXPECT_EQ(LocalAudioSource::Create(nullptr)->GetOptions(), rtcmedia::AudioOptions());
}

TEST(MediaStreamTest, SameIdRefusedAndAnotherObjectWithThatIdRemovesTheStoredOne) {
  rtc::scoped_refptr<MediaStream> stream = MediaStream::Create("s");
  CountingObserver observer;
  stream->RegisterObserver(&observer);
  rtc::scoped_refptr<AudioTrack> first = AudioTrack::Create("a", nullptr);
  rtc::scoped_refptr<AudioTrack> twin = AudioTrack::Create("a", nullptr);
  EXPECT_TRUE(stream->AddTrack(first.get()));
  // The twin has the same id "a", so it is refused, and nullptr is refused too. Neither call
  // notifies, which is why changes stays 1.
  EXPECT_FALSE(stream->AddTrack(twin.get()));
  EXPECT_FALSE(stream->AddTrack(static_cast<AudioTrackInterface*>(nullptr)));
  EXPECT_EQ(observer.changes, 1);
  EXPECT_EQ(stream->GetAudioTracks().size(), 1u);
  EXPECT_EQ(stream->FindAudioTrack("a").get(), first.get());
  EXPECT_EQ(stream->FindAudioTrack("b"), nullptr);
  EXPECT_EQ(stream->FindVideoTrack("a"), nullptr);

  // Removal matches by id, so passing the twin removes `first`, the stored track with id "a".
  EXPECT_TRUE(stream->RemoveTrack(twin.get()));
  EXPECT_THAT(stream->GetAudioTracks(), IsEmpty());
  // The second removal finds no track with that id, so it returns false and does not notify. That
  // is why changes ends at 2.
  EXPECT_FALSE(stream->RemoveTrack(twin.get()));
  EXPECT_FALSE(stream->RemoveTrack(static_cast<AudioTrackInterface*>(nullptr)));
  EXPECT_EQ(observer.changes, 2);
  stream->UnregisterObserver(&observer);
}

TEST(MediaStreamTest, RemovalKeepsTheOrderOfTheRest) {
  rtc::scoped_refptr<MediaStream> stream = MediaStream::Create("s");
  std::vector<rtc::scoped_refptr<AudioTrack>> tracks;
  // Adds "a", "b" and "c" in order, so removing "b" from the middle shows whether the order of the
  // rest is kept.
  for (const char* id : {"a", "b", "c"}) {
    tracks.push_back(AudioTrack::Create(id, nullptr));
    stream->AddTrack(tracks.back().get());
  }
  stream->RemoveTrack(tracks[1].get());
  std::vector<std::string> ids;
  for (const auto& track : stream->GetAudioTracks()) ids.push_back(track->id());
  EXPECT_THAT(ids, ElementsAre("a", "c"));
}

struct SignalRecorder : public sigslot::has_slots<> {
  void AudioAdded(AudioTrackInterface* track, MediaStreamInterface*) { log.push_back("+a " + track->id()); }
  void AudioRemoved(AudioTrackInterface* track, MediaStreamInterface*) {
    log.push_back("-a " + track->id());
  }
  void VideoAdded(VideoTrackInterface* track, MediaStreamInterface*) { log.push_back("+v " + track->id()); }
  void VideoRemoved(VideoTrackInterface* track, MediaStreamInterface*) {
    log.push_back("-v " + track->id());
  }
  std::vector<std::string> log;
};

TEST(MediaStreamObserverTest, EmitsRemovedThenAddedAndNothingForAnUnchangedStream) {
  rtc::scoped_refptr<MediaStream> stream = MediaStream::Create("s");
  rtc::scoped_refptr<AudioTrack> old_audio = AudioTrack::Create("old", nullptr);
  stream->AddTrack(old_audio.get());
  rtc::scoped_refptr<FakeVideoSource> source = MakeVideoSource();
  rtc::scoped_refptr<VideoTrack> video = VideoTrack::Create("v", source, rtc::Thread::Current());

  MediaStreamObserver observer(stream.get());
  SignalRecorder recorder;
  observer.SignalAudioTrackAdded.connect(&recorder, &SignalRecorder::AudioAdded);
  observer.SignalAudioTrackRemoved.connect(&recorder, &SignalRecorder::AudioRemoved);
  observer.SignalVideoTrackAdded.connect(&recorder, &SignalRecorder::VideoAdded);
  observer.SignalVideoTrackRemoved.connect(&recorder, &SignalRecorder::VideoRemoved);

  // Swap the track behind the observer's back, then tell it once.
  stream->UnregisterObserver(&observer);
  rtc::scoped_refptr<AudioTrack> new_audio = AudioTrack::Create("new", nullptr);
  stream->RemoveTrack(old_audio.get());
  stream->AddTrack(new_audio.get());
  stream->AddTrack(video.get());
  stream->RegisterObserver(&observer);
  // One OnChanged call sees all three changes at once. It emits removed audio, then added audio,
  // then added video, following the order in OnChanged.
  observer.OnChanged();
  EXPECT_THAT(recorder.log, ElementsAre("-a old", "+a new", "+v v"));

  recorder.log.clear();
  // The snapshot was replaced by the previous pass, so an unchanged stream produces no signals.
  observer.OnChanged();
  EXPECT_THAT(recorder.log, IsEmpty());

  stream->RemoveTrack(video.get());  // the stream notifies the observer itself
  EXPECT_THAT(recorder.log, ElementsAre("-v v"));
}

class VideoTrackTest : public ::testing::Test {
 protected:
  // The counter is process-wide and is shared across tests, so tests compare against the value
  // read at their start, never an absolute number.
  int32_t sink_count() const { return VexoGlobalEventMonitor::GetInstance()->video_sink_count(); }

  rtc::scoped_refptr<FakeVideoSource> source_ = MakeVideoSource();
  rtc::scoped_refptr<VideoTrack> track_ = VideoTrack::Create("v", source_, rtc::Thread::Current());
  NullVideoSink sinks_[3];
};

TEST_F(VideoTrackTest, DisablingTwiceReaddsSinksWithBlackFramesAndTellsThePauseObserverBothTimes) {
  RecordingPauseObserver pause;
  track_->set_track_status_observer(&pause);
  track_->AddOrUpdateSink(&sinks_[0], rtc::VideoSinkWants());
  track_->AddOrUpdateSink(&sinks_[1], rtc::VideoSinkWants());
  CountingObserver observer;
  track_->RegisterObserver(&observer);
  source_->log.clear();

  // The second disable returns false, yet the log expectations show both sinks re-added with black
  // frames a second time. The pause observer is told both times, while track observers are
  // notified only once.
  EXPECT_TRUE(track_->set_enabled(false));
  EXPECT_FALSE(track_->set_enabled(false));
  EXPECT_THAT(source_->log, ElementsAre("add 0 black", "add 1 black", "add 0 black", "add 1 black"));
  EXPECT_THAT(pause.told, ElementsAre(false, false));
  // The two casts reach the VideoSourceInterface base through VideoTrackInterface, so the
  // comparison uses the same pointer the track passes as itself.
  EXPECT_EQ(pause.sources[0], static_cast<rtc::VideoSourceInterface<VideoFrame>*>(
                                  static_cast<VideoTrackInterface*>(track_.get())));
  EXPECT_EQ(observer.changes, 1);

  source_->log.clear();
  EXPECT_TRUE(track_->set_enabled(true));
  // Re-enabling re-adds both sinks asking for colour frames and reports true to the pause
  // observer.
  EXPECT_THAT(source_->log, ElementsAre("add 0 color", "add 1 color"));
  EXPECT_THAT(pause.told, ElementsAre(false, false, true));

  // Once the pause observer is cleared, further enabled changes are no longer reported to it, so
  // told stays at three entries.
  track_->set_track_status_observer(nullptr);
  track_->set_enabled(false);
  EXPECT_EQ(pause.told.size(), 3u);
  track_->UnregisterObserver(&observer);
  track_->RemoveSink(&sinks_[0]);
  track_->RemoveSink(&sinks_[1]);
}

TEST_F(VideoTrackTest, SinkAddedWhileDisabledAsksForBlackFrames) {
  track_->set_enabled(false);
  source_->log.clear();
  rtc::VideoSinkWants wants;
  // The expected log records only the black-frames flag. This test checks that a disabled track
  // forces black frames on a new sink, whatever else wants asks for.
  wants.max_pixel_count = 640 * 360;
  track_->AddOrUpdateSink(&sinks_[0], wants);
  EXPECT_THAT(source_->log, ElementsAre("add 0 black"));
  track_->RemoveSink(&sinks_[0]);
  EXPECT_THAT(source_->log, ElementsAre("add 0 black", "remove 0"));
}

TEST_F(VideoTrackTest, SinkCounterFollowsKnownSinksOnly) {
  const int32_t before = sink_count();
  track_->AddOrUpdateSink(&sinks_[0], rtc::VideoSinkWants());
  // A second add of the same sink counts as an update, so the counter rises by one, not two.
  track_->AddOrUpdateSink(&sinks_[0], rtc::VideoSinkWants());  // an update: no new sink
  EXPECT_EQ(sink_count(), before + 1);
  // Removing a sink that was never added leaves the counter where it was.
  track_->RemoveSink(&sinks_[1]);  // never added
  EXPECT_EQ(sink_count(), before + 1);
  track_->RemoveSink(&sinks_[0]);
  EXPECT_EQ(sink_count(), before);
}

TEST_F(VideoTrackTest, DestroyingWithThreeSinksLowersTheCounterByThree) {
  const int32_t before = sink_count();
  for (NullVideoSink& sink : sinks_) track_->AddOrUpdateSink(&sink, rtc::VideoSinkWants());
  EXPECT_EQ(sink_count(), before + 3);
  // Destroying the track must remove all three sinks from the counter.
  track_ = nullptr;
  EXPECT_EQ(sink_count(), before);
}

TEST_F(VideoTrackTest, FollowsItsSourceAndNotifiesContentHintChanges) {
  EXPECT_EQ(track_->kind(), "video");
  EXPECT_EQ(track_->GetSource(), source_.get());
  CountingObserver observer;
  track_->RegisterObserver(&observer);
  // Setting a hint equal to the current one is expected to produce no notification. Only the
  // change to kText counts.
  track_->set_content_hint(VideoTrackInterface::ContentHint::kNone);
  EXPECT_EQ(observer.changes, 0);
  track_->set_content_hint(VideoTrackInterface::ContentHint::kText);
  EXPECT_EQ(track_->content_hint(), VideoTrackInterface::ContentHint::kText);
  EXPECT_EQ(observer.changes, 1);
  // The source ending moves the track to kEnded, and this is the track's second notification.
  source_->End();
  EXPECT_EQ(track_->state(), MediaStreamTrackInterface::kEnded);
  EXPECT_EQ(observer.changes, 2);
  track_->UnregisterObserver(&observer);
}

class RecordingSourceCallback : public VideoRtpTrackSource::Callback {
 public:
  void OnKeyFrameRequest() override { log.push_back("key frame"); }
  void OnEncodedSinkChange(bool enable) override { log.push_back(enable ? "on" : "off"); }
  std::vector<std::string> log;
};

class NullEncodedSink : public rtc::VideoSinkInterface<RecordableEncodedFrame> {
 public:
  void OnFrame(const RecordableEncodedFrame&) override { ++frames; }
  int frames = 0;
};

TEST(VideoRtpTrackSourceTest, EncodedSinksTurnTheOutputOnOnceAndOffWhenEmpty) {
  RecordingSourceCallback callback;
  rtc::scoped_refptr<VideoRtpTrackSource> source = VideoRtpTrackSource::Create(&callback);
  EXPECT_TRUE(source->remote());
  // A new RTP track source is remote, starts in kInitializing and supports encoded output.
  EXPECT_EQ(source->state(), MediaSourceInterface::kInitializing);
  EXPECT_TRUE(source->SupportsEncodedOutput());
  VideoTrackSourceInterface::Stats stats{7, 8};
  // GetStats returns false, and the test checks that the struct keeps the values it was filled
  // with.
  EXPECT_FALSE(source->GetStats(&stats));
  EXPECT_EQ(stats.input_width, 7);

  // An empty list still reports disabled output.
  source->RemoveEncodedSink(nullptr);
  EXPECT_THAT(callback.log, ElementsAre("off"));

  NullEncodedSink a, b;
  source->AddEncodedSink(&a);
  source->AddEncodedSink(&b);
  // The callback gets "on" only for the first encoded sink and "off" only when the last one is
  // removed. Together with the earlier "off" and the key-frame request, the log holds four
  // entries.
  source->RemoveEncodedSink(&a);
  source->RemoveEncodedSink(&b);
  source->GenerateKeyFrame();
  EXPECT_THAT(callback.log, ElementsAre("off", "on", "off", "key frame"));

  CountingObserver observer;
  source->RegisterObserver(&observer);
  source->ChangeState(MediaSourceInterface::kLive);
  // Setting the same state again does not notify, so the observer sees one change.
  source->ChangeState(MediaSourceInterface::kLive);
  EXPECT_EQ(observer.changes, 1);
  source->UnregisterObserver(&observer);

  // After ClearCallback, key-frame requests and sink changes no longer reach the callback, so its
  // log stays at four entries.
  source->ClearCallback();
  source->GenerateKeyFrame();
  source->AddEncodedSink(&a);
  EXPECT_EQ(callback.log.size(), 4u);
}

}  // namespace
}  // namespace vrtc
