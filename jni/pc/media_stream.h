// Java handles on the peer connection's streams, tracks and sources.
// JavaMediaStream keeps a Java MediaStream in step with a remote native
// stream: the Java object learns the stream's tracks at creation, then every
// track added or removed later.
//
//   auto stream = std::make_unique<vrtc::jni::JavaMediaStream>(env, native_stream);
//   observer->onAddStream(stream->j_media_stream());
//   stream.reset();   // Java's dispose() runs; no track signal after that
//
// The natives of MediaStream, MediaStreamTrack, AudioTrack, MediaSource and
// DtmfSender are in media_stream.cc.
#ifndef JNI_PC_MEDIA_STREAM_H_
#define JNI_PC_MEDIA_STREAM_H_

#include <jni.h>

#include <memory>

#include "api/media_stream_interface.h"
#include "api/media_types.h"
#include "api/scoped_refptr.h"
#include "jni/scoped_java_ref.h"
#include "pc/media_stream_observer.h"
#include "rtc_base/sigslot.h"

namespace vrtc {
namespace jni {

class JavaMediaStream : public sigslot::has_slots<> {
 public:
  // Builds the Java stream, which takes over one reference to the stream and
  // one to each of its tracks.
  JavaMediaStream(JNIEnv* env, rtc::scoped_refptr<MediaStreamInterface> media_stream);
  ~JavaMediaStream() override;
  JavaMediaStream(const JavaMediaStream&) = delete;
  JavaMediaStream& operator=(const JavaMediaStream&) = delete;

  const ScopedJavaGlobalRef<jobject>& j_media_stream() const { return j_media_stream_; }

 private:
  void OnAudioTrackAddedToStream(AudioTrackInterface* track, MediaStreamInterface* stream);
  void OnVideoTrackAddedToStream(VideoTrackInterface* track, MediaStreamInterface* stream);
  void OnAudioTrackRemovedFromStream(AudioTrackInterface* track, MediaStreamInterface* stream);
  void OnVideoTrackRemovedFromStream(VideoTrackInterface* track, MediaStreamInterface* stream);

  ScopedJavaGlobalRef<jobject> j_media_stream_;
  std::unique_ptr<MediaStreamObserver> observer_;
};

// MediaStreamTrack$MediaType.fromNativeIndex and getNative.
ScopedJavaLocalRef<jobject> NativeToJavaMediaType(JNIEnv* env, rtcmedia::MediaType media_type);
rtcmedia::MediaType JavaToNativeMediaType(JNIEnv* env, const JavaRef<jobject>& j_media_type);

}  // namespace jni
}  // namespace vrtc

#endif  // JNI_PC_MEDIA_STREAM_H_
