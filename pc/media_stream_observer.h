// vrtc::MediaStreamObserver: turns a stream's change notifications into
// track-added and track-removed signals, by comparing the stream's track
// lists with the ones it saw last (by track id).
//
//   vrtc::MediaStreamObserver observer(stream.get());
//   observer.SignalAudioTrackAdded.connect(this, &Pc::OnAudioTrackAdded);
//   stream->AddTrack(track.get());  // OnAudioTrackAdded(track, stream)
//
// Signalling thread, like the stream it watches.
#ifndef PC_MEDIA_STREAM_OBSERVER_H_
#define PC_MEDIA_STREAM_OBSERVER_H_

#include "api/media_stream_interface.h"
#include "api/scoped_refptr.h"
#include "rtc_base/sigslot.h"

namespace vrtc {

class MediaStreamObserver : public ObserverInterface {
 public:
  explicit MediaStreamObserver(MediaStreamInterface* stream);
  ~MediaStreamObserver() override;
  MediaStreamObserver(const MediaStreamObserver&) = delete;
  MediaStreamObserver& operator=(const MediaStreamObserver&) = delete;

  const MediaStreamInterface* stream() const { return stream_.get(); }

  // Within one change: removed audio, added audio, removed video, added
  // video, each in list order.
  void OnChanged() override;

  sigslot::signal<AudioTrackInterface*, MediaStreamInterface*> SignalAudioTrackAdded;
  sigslot::signal<AudioTrackInterface*, MediaStreamInterface*> SignalAudioTrackRemoved;
  sigslot::signal<VideoTrackInterface*, MediaStreamInterface*> SignalVideoTrackAdded;
  sigslot::signal<VideoTrackInterface*, MediaStreamInterface*> SignalVideoTrackRemoved;

 private:
  rtc::scoped_refptr<MediaStreamInterface> stream_;
  MediaStreamInterface::AudioTrackVector cached_audio_tracks_;
  MediaStreamInterface::VideoTrackVector cached_video_tracks_;
};

}  // namespace vrtc

#endif  // PC_MEDIA_STREAM_OBSERVER_H_
