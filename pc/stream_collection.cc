/*
 * Keeps the peer connection's streams as a vector of reference-counted pointers in insertion
 * order, unique by id. Adding ignores a stream whose id is already held, removing matches by id,
 * and lookups scan linearly and return the first match or null.
 */
#include "pc/stream_collection.h"

#include "rtc_base/ref_counted_object.h"

namespace vrtc {

rtc::scoped_refptr<StreamCollection> StreamCollection::Create() {
  return new rtc::RefCountedObject<StreamCollection>();
}

// Copies the pointers, not the streams. Both collections share the same stream objects, but a
// later add or remove in one leaves the other unchanged.
rtc::scoped_refptr<StreamCollection> StreamCollection::Create(StreamCollection* other) {
  rtc::scoped_refptr<StreamCollection> copy = Create();
  copy->media_streams_ = other->media_streams_;
  return copy;
}

MediaStreamInterface* StreamCollection::at(size_t index) {
  return index < media_streams_.size() ? media_streams_[index].get() : nullptr;
}

MediaStreamInterface* StreamCollection::find(const std::string& id) {
  for (const auto& stream : media_streams_) {
    if (stream->id() == id) return stream.get();
  }
  return nullptr;
}

// Asks each stream in order; the first stream holding an audio track with that id wins, even if a
// later stream holds one too.
MediaStreamTrackInterface* StreamCollection::FindAudioTrack(const std::string& id) {
  for (const auto& stream : media_streams_) {
    rtc::scoped_refptr<AudioTrackInterface> track = stream->FindAudioTrack(id);
    if (track) return track.get();
  }
  return nullptr;
}

MediaStreamTrackInterface* StreamCollection::FindVideoTrack(const std::string& id) {
  for (const auto& stream : media_streams_) {
    rtc::scoped_refptr<VideoTrackInterface> track = stream->FindVideoTrack(id);
    if (track) return track.get();
  }
  return nullptr;
}

void StreamCollection::AddStream(MediaStreamInterface* stream) {
  if (find(stream->id()) != nullptr) return;
  media_streams_.push_back(stream);
}

// Matches by id, not by pointer, so a different object with the same id removes the held one.
// Returning right after erase keeps the loop off an invalidated iterator, and AddStream ensures
// there is at most one match.
void StreamCollection::RemoveStream(MediaStreamInterface* remove_stream) {
  for (auto it = media_streams_.begin(); it != media_streams_.end(); ++it) {
    if ((*it)->id() == remove_stream->id()) {
      media_streams_.erase(it);
      return;
    }
  }
}

}  // namespace vrtc
