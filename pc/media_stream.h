// vrtc::MediaStream: a named group of audio and video tracks. Tracks are told
// apart by id: a stream holds at most one track of each id and kind.
//
//   rtc::scoped_refptr<vrtc::MediaStream> stream = vrtc::MediaStream::Create("s1");
//   stream->AddTrack(audio_track.get());  // true; observers notified
//   stream->AddTrack(audio_track.get());  // false: that id is already there
#ifndef PC_MEDIA_STREAM_H_
#define PC_MEDIA_STREAM_H_

#include <string>

#include "api/media_stream_interface.h"
#include "api/notifier.h"
#include "api/scoped_refptr.h"

namespace vrtc {

class MediaStream : public Notifier<MediaStreamInterface> {
 public:
  static rtc::scoped_refptr<MediaStream> Create(const std::string& id);

  std::string id() const override { return id_; }
  AudioTrackVector GetAudioTracks() override { return audio_tracks_; }
  VideoTrackVector GetVideoTracks() override { return video_tracks_; }
  rtc::scoped_refptr<AudioTrackInterface> FindAudioTrack(const std::string& track_id) override;
  rtc::scoped_refptr<VideoTrackInterface> FindVideoTrack(const std::string& track_id) override;
  bool AddTrack(AudioTrackInterface* track) override;
  bool AddTrack(VideoTrackInterface* track) override;
  bool RemoveTrack(AudioTrackInterface* track) override;
  bool RemoveTrack(VideoTrackInterface* track) override;

 protected:
  explicit MediaStream(const std::string& id);
  ~MediaStream() override;

 private:
  template <typename Tracks, typename Track>
  bool AddTrackTo(Tracks* tracks, Track* track);
  template <typename Tracks, typename Track>
  bool RemoveTrackFrom(Tracks* tracks, Track* track);

  const std::string id_;
  AudioTrackVector audio_tracks_;
  VideoTrackVector video_tracks_;
};

}  // namespace vrtc

#endif  // PC_MEDIA_STREAM_H_
