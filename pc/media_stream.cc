/*
 * Keeps a stream's audio and video tracks in two vectors in the order they were added, with each
 * track keyed by its id. The constructor is protected, so streams are built through Create. Every
 * add and remove call goes through one of two shared templates. These templates look tracks up by
 * id and refuse null input. They notify observers only when a list has actually changed.
 */
#include "pc/media_stream.h"

#include "rtc_base/ref_counted_object.h"

namespace vrtc {
namespace {

// Scans the list in order and returns the first track whose id matches, or end(). AddTrackTo
// refuses duplicate ids, so at most one track can match.
template <typename Tracks>
typename Tracks::iterator FindTrackById(Tracks* tracks, const std::string& track_id) {
  for (auto it = tracks->begin(); it != tracks->end(); ++it) {
    if ((*it)->id() == track_id) return it;
  }
  return tracks->end();
}

}  // namespace

rtc::scoped_refptr<MediaStream> MediaStream::Create(const std::string& id) {
  // RefCountedObject supplies the reference counting, and the returned scoped_refptr holds the
  // first reference.
  return new rtc::RefCountedObject<MediaStream>(id);
}

MediaStream::MediaStream(const std::string& id) : id_(id) {}

MediaStream::~MediaStream() = default;

rtc::scoped_refptr<AudioTrackInterface> MediaStream::FindAudioTrack(const std::string& track_id) {
  auto it = FindTrackById(&audio_tracks_, track_id);
  return it == audio_tracks_.end() ? nullptr : *it;
}

rtc::scoped_refptr<VideoTrackInterface> MediaStream::FindVideoTrack(const std::string& track_id) {
  auto it = FindTrackById(&video_tracks_, track_id);
  return it == video_tracks_.end() ? nullptr : *it;
}

bool MediaStream::AddTrack(AudioTrackInterface* track) { return AddTrackTo(&audio_tracks_, track); }
bool MediaStream::AddTrack(VideoTrackInterface* track) { return AddTrackTo(&video_tracks_, track); }
bool MediaStream::RemoveTrack(AudioTrackInterface* track) {
  return RemoveTrackFrom(&audio_tracks_, track);
}
bool MediaStream::RemoveTrack(VideoTrackInterface* track) {
  return RemoveTrackFrom(&video_tracks_, track);
}

template <typename Tracks, typename Track>
bool MediaStream::AddTrackTo(Tracks* tracks, Track* track) {
  if (track == nullptr) return false;
  // The duplicate check compares ids, not pointers, so a different track object whose id is
  // already stored is refused.
  if (FindTrackById(tracks, track->id()) != tracks->end()) return false;
  tracks->emplace_back(track);
  FireOnChanged();
  return true;
}

template <typename Tracks, typename Track>
bool MediaStream::RemoveTrackFrom(Tracks* tracks, Track* track) {
  if (track == nullptr) return false;
  // The lookup is by id, so this erases whichever stored track has that id, even when it is a
  // different object from the one passed in.
  auto it = FindTrackById(tracks, track->id());
  if (it == tracks->end()) return false;
  // Erasing from the vector keeps the remaining tracks in their original order.
  tracks->erase(it);
  FireOnChanged();
  return true;
}

}  // namespace vrtc
