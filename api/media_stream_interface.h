// The media objects of the peer-connection API: tracks, the sources behind
// them, media streams grouping tracks, and the change notification they
// share. All are reference counted and, when handed out by a factory or a
// peer connection, reached through thread proxies.
//
//   rtc::scoped_refptr<vrtc::AudioTrackInterface> track =
//       factory->CreateAudioTrack("mic", source.get());
//   track->set_enabled(false);  // observers hear OnChanged()
//   stream->AddTrack(track.get());
#ifndef API_MEDIA_STREAM_INTERFACE_H_
#define API_MEDIA_STREAM_INTERFACE_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/audio_options.h"
#include "api/scoped_refptr.h"
#include "api/video/video_source_interface.h"
#include "rtc_base/ref_count.h"

namespace vrtc {

class VideoFrame;
class RecordableEncodedFrame;

// Told that the object it watches changed.
class ObserverInterface {
 public:
  virtual void OnChanged() = 0;

 protected:
  virtual ~ObserverInterface() = default;
};

// Keeps the observers of one object. Observers are not owned.
class NotifierInterface {
 public:
  virtual void RegisterObserver(ObserverInterface* observer) = 0;
  virtual void UnregisterObserver(ObserverInterface* observer) = 0;
  virtual ~NotifierInterface() = default;
};

class MediaSourceInterface : public rtc::RefCountInterface, public NotifierInterface {
 public:
  enum SourceState : int32_t { kInitializing = 0, kLive = 1, kEnded = 2 };

  virtual SourceState state() const = 0;
  virtual bool remote() const = 0;

 protected:
  ~MediaSourceInterface() override = default;
};

class MediaStreamTrackInterface : public rtc::RefCountInterface, public NotifierInterface {
 public:
  enum TrackState : int32_t { kLive = 0, kEnded = 1 };

  static constexpr char kAudioKind[] = "audio";
  static constexpr char kVideoKind[] = "video";

  // "audio" or "video".
  virtual std::string kind() const = 0;
  virtual std::string id() const = 0;
  virtual bool enabled() const = 0;
  // True when the flag changed (observers are then notified).
  virtual bool set_enabled(bool enable) = 0;
  virtual TrackState state() const = 0;

 protected:
  ~MediaStreamTrackInterface() override = default;
};

// Receives the PCM a track carries.
class AudioTrackSinkInterface {
 public:
  virtual void OnData(const void* audio_data, int bits_per_sample, int sample_rate, size_t number_of_channels,
                      size_t number_of_frames) = 0;

 protected:
  virtual ~AudioTrackSinkInterface() = default;
};

class AudioSourceInterface : public MediaSourceInterface {
 public:
  class AudioObserver {
   public:
    virtual void OnSetVolume(double volume) = 0;

   protected:
    virtual ~AudioObserver() = default;
  };

  virtual void ApplyVolume(double /*volume*/) {}
  virtual void AddAudioObserver(AudioObserver* /*observer*/) {}
  virtual void RemoveAudioObserver(AudioObserver* /*observer*/) {}
  virtual void AddAudioSink(AudioTrackSinkInterface* /*sink*/) {}
  virtual void RemoveAudioSink(AudioTrackSinkInterface* /*sink*/) {}
  virtual rtcmedia::AudioOptions GetOptions() const { return rtcmedia::AudioOptions(); }

 protected:
  ~AudioSourceInterface() override = default;
};

// Statistics of the audio processing behind a local track.
class AudioProcessorInterface : public rtc::RefCountInterface {
 protected:
  ~AudioProcessorInterface() override = default;
};

class AudioTrackInterface : public MediaStreamTrackInterface {
 public:
  // Not a new reference; may be null.
  virtual AudioSourceInterface* GetSource() const = 0;
  virtual void AddSink(AudioTrackSinkInterface* sink) = 0;
  virtual void RemoveSink(AudioTrackSinkInterface* sink) = 0;
  virtual bool GetSignalLevel(int* /*level*/) { return false; }
  virtual rtc::scoped_refptr<AudioProcessorInterface> GetAudioProcessor() { return nullptr; }

 protected:
  ~AudioTrackInterface() override = default;
};

class VideoTrackSourceInterface : public MediaSourceInterface,
                                  public rtc::VideoSourceInterface<VideoFrame> {
 public:
  struct Stats {
    int input_width = 0;
    int input_height = 0;
  };

  virtual bool is_screencast() const = 0;
  virtual absl::optional<bool> needs_denoising() const = 0;
  // False when the source keeps no statistics.
  virtual bool GetStats(Stats* stats) = 0;
  virtual bool SupportsEncodedOutput() const = 0;
  virtual void GenerateKeyFrame() = 0;
  virtual void AddEncodedSink(rtc::VideoSinkInterface<RecordableEncodedFrame>* sink) = 0;
  virtual void RemoveEncodedSink(rtc::VideoSinkInterface<RecordableEncodedFrame>* sink) = 0;

 protected:
  ~VideoTrackSourceInterface() override = default;
};

// Implemented by a video send stream: whether its track is paused.
class VideoPauseStatusObserver {
 public:
  virtual bool IsPaused() = 0;
  virtual void OnPauseStatusChanged(rtc::VideoSourceInterface<VideoFrame>* source, bool enabled) = 0;

 protected:
  virtual ~VideoPauseStatusObserver() = default;
};

class VideoTrackInterface : public MediaStreamTrackInterface, public rtc::VideoSourceInterface<VideoFrame> {
 public:
  enum class ContentHint : int32_t { kNone = 0, kFluid = 1, kDetailed = 2, kText = 3 };

  void AddOrUpdateSink(rtc::VideoSinkInterface<VideoFrame>* /*sink*/,
                       const rtc::VideoSinkWants& /*wants*/) override {}
  void RemoveSink(rtc::VideoSinkInterface<VideoFrame>* /*sink*/) override {}
  virtual void set_track_status_observer(VideoPauseStatusObserver* observer) = 0;
  virtual VideoTrackSourceInterface* GetSource() const = 0;
  virtual ContentHint content_hint() const { return ContentHint::kNone; }
  virtual void set_content_hint(ContentHint /*hint*/) {}

 protected:
  ~VideoTrackInterface() override = default;
};

class MediaStreamInterface : public rtc::RefCountInterface, public NotifierInterface {
 public:
  using AudioTrackVector = std::vector<rtc::scoped_refptr<AudioTrackInterface>>;
  using VideoTrackVector = std::vector<rtc::scoped_refptr<VideoTrackInterface>>;

  virtual std::string id() const = 0;
  virtual AudioTrackVector GetAudioTracks() = 0;
  virtual VideoTrackVector GetVideoTracks() = 0;
  // Null when the stream holds no track of that id.
  virtual rtc::scoped_refptr<AudioTrackInterface> FindAudioTrack(const std::string& track_id) = 0;
  virtual rtc::scoped_refptr<VideoTrackInterface> FindVideoTrack(const std::string& track_id) = 0;
  virtual bool AddTrack(AudioTrackInterface* track) = 0;
  virtual bool AddTrack(VideoTrackInterface* track) = 0;
  virtual bool RemoveTrack(AudioTrackInterface* track) = 0;
  virtual bool RemoveTrack(VideoTrackInterface* track) = 0;

 protected:
  ~MediaStreamInterface() override = default;
};

}  // namespace vrtc

#endif  // API_MEDIA_STREAM_INTERFACE_H_
