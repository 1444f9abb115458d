/*
 * Keeps a snapshot of a stream's audio and video track lists, taken when the observer is
 * constructed. On each change notification it compares the stream's current lists with that
 * snapshot by track id, emits removed and added signals, and then replaces the snapshot. The
 * constructor registers the observer with the stream and the destructor unregisters it. A
 * scoped_refptr keeps the stream alive in between.
 */
#include "pc/media_stream_observer.h"

#include <algorithm>

namespace vrtc {
namespace {

template <typename Tracks>
bool HasTrackWithId(const Tracks& tracks, const std::string& id) {
  // This is a linear search, so each diff in OnChanged takes time proportional to the old list
  // size times the new list size.
  return std::any_of(tracks.begin(), tracks.end(),
                     [&id](const typename Tracks::value_type& track) { return track->id() == id; });
}

}  // namespace

MediaStreamObserver::MediaStreamObserver(MediaStreamInterface* stream)
    : stream_(stream),
      cached_audio_tracks_(stream->GetAudioTracks()),
      cached_video_tracks_(stream->GetVideoTracks()) {
  // The snapshot is taken before registering, so tracks already in the stream at construction are
  // never reported as added.
  stream_->RegisterObserver(this);
}

MediaStreamObserver::~MediaStreamObserver() { stream_->UnregisterObserver(this); }

void MediaStreamObserver::OnChanged() {
  MediaStreamInterface::AudioTrackVector new_audio_tracks = stream_->GetAudioTracks();
  MediaStreamInterface::VideoTrackVector new_video_tracks = stream_->GetVideoTracks();

  for (const auto& cached : cached_audio_tracks_) {
    if (!HasTrackWithId(new_audio_tracks, cached->id())) {
      SignalAudioTrackRemoved(cached.get(), stream_.get());
    }
  }
  for (const auto& track : new_audio_tracks) {
    if (!HasTrackWithId(cached_audio_tracks_, track->id())) {
      SignalAudioTrackAdded(track.get(), stream_.get());
    }
  }
  for (const auto& cached : cached_video_tracks_) {
    if (!HasTrackWithId(new_video_tracks, cached->id())) {
      SignalVideoTrackRemoved(cached.get(), stream_.get());
    }
  }
  for (const auto& track : new_video_tracks) {
    if (!HasTrackWithId(cached_video_tracks_, track->id())) {
      SignalVideoTrackAdded(track.get(), stream_.get());
    }
  }

  // The snapshot is replaced only after all four passes have run. Each added pass must compare
  // against the old lists, and each removed pass against the new ones.
  cached_audio_tracks_ = std::move(new_audio_tracks);
  cached_video_tracks_ = std::move(new_video_tracks);
}

}  // namespace vrtc
