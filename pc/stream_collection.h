// vrtc::StreamCollection: an ordered set of media streams told apart by id,
// as the peer connection keeps its local streams (AddStream) and the streams
// remote descriptions announced.
//
//   rtc::scoped_refptr<vrtc::StreamCollection> streams = vrtc::StreamCollection::Create();
//   streams->AddStream(stream);                 // a second stream with that id is ignored
//   vrtc::MediaStreamInterface* s = streams->find("s1");
//   vrtc::MediaStreamTrackInterface* t = streams->FindAudioTrack("mic");
//
// Not thread safe: the peer connection uses it on its signalling thread.
#ifndef PC_STREAM_COLLECTION_H_
#define PC_STREAM_COLLECTION_H_

#include <string>
#include <vector>

#include "api/media_stream_interface.h"
#include "api/peer_connection_interface.h"
#include "api/scoped_refptr.h"

namespace vrtc {

class StreamCollection : public StreamCollectionInterface {
 public:
  static rtc::scoped_refptr<StreamCollection> Create();
  // A collection holding the same streams as `other`.
  static rtc::scoped_refptr<StreamCollection> Create(StreamCollection* other);

  size_t count() override { return media_streams_.size(); }
  // Null when `index` is not below count(): asking past the end is a caller
  // error that must not read out of bounds.
  MediaStreamInterface* at(size_t index) override;
  MediaStreamInterface* find(const std::string& id) override;
  MediaStreamTrackInterface* FindAudioTrack(const std::string& id) override;
  MediaStreamTrackInterface* FindVideoTrack(const std::string& id) override;

  // Appends `stream` unless one with its id is held already.
  void AddStream(MediaStreamInterface* stream);
  // Removes the stream with `remove_stream`'s id, if any.
  void RemoveStream(MediaStreamInterface* remove_stream);

  const std::vector<rtc::scoped_refptr<MediaStreamInterface>>& streams() const { return media_streams_; }

 protected:
  StreamCollection() = default;
  ~StreamCollection() override = default;

 private:
  std::vector<rtc::scoped_refptr<MediaStreamInterface>> media_streams_;
};

}  // namespace vrtc

#endif  // PC_STREAM_COLLECTION_H_
