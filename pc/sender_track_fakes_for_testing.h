// Local tracks for the sender tests, written against the track interfaces:
// an audio track over a source with options and a remote flag, and a video
// track with a content hint over a source with screencast and denoising
// flags. Both notify their observers as real tracks do and record the sinks
// and the pause-status observer they are given.
//
//   auto track = rtc::make_ref_counted<vrtc::FakeAudioTrack>("mic");
//   sender->SetTrack(track.get());
//   track->set_enabled(false);   // the sender hears OnChanged
#ifndef PC_SENDER_TRACK_FAKES_FOR_TESTING_H_
#define PC_SENDER_TRACK_FAKES_FOR_TESTING_H_

#include <algorithm>
#include <string>
#include <vector>

#include "api/media_stream_interface.h"
#include "rtc_base/ref_counted_object.h"

namespace vrtc {

template <class Interface>
class FakeNotifier : public Interface {
 public:
  // Registration does not check for duplicates: registering the same observer twice makes it hear
  // OnChanged twice, and observer_count counts both.
  void RegisterObserver(ObserverInterface* observer) override { observers_.push_back(observer); }
  void UnregisterObserver(ObserverInterface* observer) override {
    // Removes every copy of the observer. An observer that was never registered is ignored.
    observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
  }
  size_t observer_count() const { return observers_.size(); }

 protected:
  void FireOnChanged() {
    // OnChanged is called on a copy of the list, so an observer may unregister itself, or others,
    // during the callback without invalidating the loop.
    std::vector<ObserverInterface*> observers = observers_;
    for (ObserverInterface* observer : observers) observer->OnChanged();
  }

 private:
  std::vector<ObserverInterface*> observers_;
};

class FakeAudioSource : public FakeNotifier<AudioSourceInterface> {
 public:
  SourceState state() const override { return kLive; }
  bool remote() const override { return remote_; }
  rtcmedia::AudioOptions GetOptions() const override { return options_; }
  // Tests set this and options_ directly. GetOptions returns options_ by value, so later changes
  // are not seen through earlier results.
  bool remote_ = false;
  rtcmedia::AudioOptions options_;
};

class FakeAudioTrack : public FakeNotifier<AudioTrackInterface> {
 public:
  // The source is created here and shared through a reference-counted pointer, so fake_source()
  // and GetSource() return the same object for the track's whole life.
  explicit FakeAudioTrack(const std::string& id)
      : id_(id), source_(new rtc::RefCountedObject<FakeAudioSource>()) {}
  std::string kind() const override { return kAudioKind; }
  std::string id() const override { return id_; }
  bool enabled() const override { return enabled_; }
  bool set_enabled(bool enable) override {
    // Setting the current value again returns false and notifies no one. Only a real change fires
    // OnChanged.
    if (enable == enabled_) return false;
    enabled_ = enable;
    FireOnChanged();
    return true;
  }
  TrackState state() const override { return kLive; }
  AudioSourceInterface* GetSource() const override { return source_.get(); }
  // Sinks are recorded in call order without de-duplication, so tests can count repeated AddSink
  // calls. RemoveSink drops every copy.
  void AddSink(AudioTrackSinkInterface* sink) override { sinks_.push_back(sink); }
  void RemoveSink(AudioTrackSinkInterface* sink) override {
    sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end());
  }
  FakeAudioSource* fake_source() { return source_.get(); }
  const std::vector<AudioTrackSinkInterface*>& sinks() const { return sinks_; }

 private:
  const std::string id_;
  bool enabled_ = true;
  rtc::scoped_refptr<FakeAudioSource> source_;
  std::vector<AudioTrackSinkInterface*> sinks_;
};

class FakeVideoTrackSource : public FakeNotifier<VideoTrackSourceInterface> {
 public:
  SourceState state() const override { return kLive; }
  bool remote() const override { return false; }
  bool is_screencast() const override { return is_screencast_; }
  absl::optional<bool> needs_denoising() const override { return needs_denoising_; }
  // Every frame and encoded-sink call is accepted and ignored, and stats are never available, so
  // only state, screencast and denoising matter to the sender.
  bool GetStats(Stats*) override { return false; }
  bool SupportsEncodedOutput() const override { return false; }
  void GenerateKeyFrame() override {}
  void AddEncodedSink(rtc::VideoSinkInterface<RecordableEncodedFrame>*) override {}
  void RemoveEncodedSink(rtc::VideoSinkInterface<RecordableEncodedFrame>*) override {}
  void AddOrUpdateSink(rtc::VideoSinkInterface<VideoFrame>*, const rtc::VideoSinkWants&) override {}
  void RemoveSink(rtc::VideoSinkInterface<VideoFrame>*) override {}
  bool is_screencast_ = false;
  absl::optional<bool> needs_denoising_;
};

class FakeVideoTrack : public FakeNotifier<VideoTrackInterface> {
 public:
  explicit FakeVideoTrack(const std::string& id)
      : id_(id), source_(new rtc::RefCountedObject<FakeVideoTrackSource>()) {}
  std::string kind() const override { return kVideoKind; }
  std::string id() const override { return id_; }
  bool enabled() const override { return true; }
  // The video track always reports enabled, and this setter changes nothing and fires no
  // OnChanged.
  bool set_enabled(bool) override { return false; }
  TrackState state() const override { return kLive; }
  void set_track_status_observer(VideoPauseStatusObserver* observer) override {
    // Each call appends rather than replaces, so tests can see how often and in what order the
    // sender set or cleared its observer.
    status_observers_.push_back(observer);
  }
  VideoTrackSourceInterface* GetSource() const override { return source_.get(); }
  ContentHint content_hint() const override { return hint_; }
  void set_content_hint(ContentHint hint) override {
    // As with set_enabled on the audio track, only a different hint notifies observers.
    if (hint == hint_) return;
    hint_ = hint;
    FireOnChanged();
  }
  FakeVideoTrackSource* fake_source() { return source_.get(); }
  // Every pause-status observer handed over, in order (null included).
  const std::vector<VideoPauseStatusObserver*>& status_observers() const { return status_observers_; }

 private:
  const std::string id_;
  ContentHint hint_ = ContentHint::kNone;
  rtc::scoped_refptr<FakeVideoTrackSource> source_;
  std::vector<VideoPauseStatusObserver*> status_observers_;
};

}  // namespace vrtc

#endif  // PC_SENDER_TRACK_FAKES_FOR_TESTING_H_
