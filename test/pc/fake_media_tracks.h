// Audio sources, audio tracks and video tracks of the peer-connection test
// double: what FakePeerConnectionFactory's CreateAudioSource,
// CreateAudioTrack and CreateVideoTrack make. They hold what they were made
// with and the sinks added to them; no media flows.
//
//   auto source = factory->CreateAudioSource(rtcmedia::AudioOptions());
//   auto track = factory->CreateAudioTrack("audio-id", source.get());
//   track->kind();   // "audio"; track->id() == "audio-id"; GetSource() == source
#ifndef TEST_PC_FAKE_MEDIA_TRACKS_H_
#define TEST_PC_FAKE_MEDIA_TRACKS_H_

#include <mutex>
#include <string>
#include <vector>

#include "api/media_stream_interface.h"
#include "api/scoped_refptr.h"

namespace vrtc {
namespace test {

class FakeAudioSource : public AudioSourceInterface {
 public:
  static rtc::scoped_refptr<FakeAudioSource> Create(const rtcmedia::AudioOptions& options);
  explicit FakeAudioSource(const rtcmedia::AudioOptions& options) : options_(options) {}
  SourceState state() const override { return kLive; }
  bool remote() const override { return false; }
  void RegisterObserver(ObserverInterface*) override {}
  void UnregisterObserver(ObserverInterface*) override {}
  rtcmedia::AudioOptions GetOptions() const override { return options_; }

 private:
  const rtcmedia::AudioOptions options_;
};

// Tracks keep their enabled flag and sinks under a lock: tests read them from
// other threads.
class FakeAudioTrack : public AudioTrackInterface {
 public:
  static rtc::scoped_refptr<FakeAudioTrack> Create(const std::string& id, AudioSourceInterface* source);
  FakeAudioTrack(std::string id, AudioSourceInterface* source) : id_(std::move(id)), source_(source) {}
  std::string kind() const override { return kAudioKind; }
  std::string id() const override { return id_; }
  bool enabled() const override;
  bool set_enabled(bool enable) override;
  TrackState state() const override { return kLive; }
  void RegisterObserver(ObserverInterface*) override {}
  void UnregisterObserver(ObserverInterface*) override {}
  AudioSourceInterface* GetSource() const override { return source_.get(); }
  void AddSink(AudioTrackSinkInterface* sink) override;
  void RemoveSink(AudioTrackSinkInterface* sink) override;
  size_t sink_count() const;

 private:
  const std::string id_;
  const rtc::scoped_refptr<AudioSourceInterface> source_;
  mutable std::mutex mutex_;
  bool enabled_ = true;
  std::vector<AudioTrackSinkInterface*> sinks_;
};

class FakeVideoTrack : public VideoTrackInterface {
 public:
  static rtc::scoped_refptr<FakeVideoTrack> Create(const std::string& id, VideoTrackSourceInterface* source);
  FakeVideoTrack(std::string id, VideoTrackSourceInterface* source) : id_(std::move(id)), source_(source) {}
  std::string kind() const override { return kVideoKind; }
  std::string id() const override { return id_; }
  bool enabled() const override;
  bool set_enabled(bool enable) override;
  TrackState state() const override { return kLive; }
  void RegisterObserver(ObserverInterface*) override {}
  void UnregisterObserver(ObserverInterface*) override {}
  void set_track_status_observer(VideoPauseStatusObserver*) override {}
  VideoTrackSourceInterface* GetSource() const override { return source_.get(); }

 private:
  const std::string id_;
  const rtc::scoped_refptr<VideoTrackSourceInterface> source_;
  mutable std::mutex mutex_;
  bool enabled_ = true;
};

}  // namespace test
}  // namespace vrtc

#endif  // TEST_PC_FAKE_MEDIA_TRACKS_H_
