// The thread proxy of a media stream: every operation runs on the signaling
// thread, the caller waiting for its result.
//
//   auto stream = vrtc::MediaStreamProxy::Create(signaling_thread, new rtc::RefCountedObject<MyStream>("s"));
#ifndef API_MEDIA_STREAM_PROXY_H_
#define API_MEDIA_STREAM_PROXY_H_

#include <string>

#include "api/internal/proxy_macros.h"
#include "api/media_stream_interface.h"

namespace vrtc {

#define VRTC_PROXY_FILE "api/media_stream_proxy"

VRTC_BEGIN_SIGNALING_PROXY(MediaStream, MediaStreamInterface)
VRTC_PROXY_CONSTMETHOD0(std::string, id)
VRTC_PROXY_METHOD0(AudioTrackVector, GetAudioTracks)
VRTC_PROXY_METHOD0(VideoTrackVector, GetVideoTracks)
VRTC_PROXY_METHOD1(rtc::scoped_refptr<AudioTrackInterface>, FindAudioTrack, const std::string&)
VRTC_PROXY_METHOD1(rtc::scoped_refptr<VideoTrackInterface>, FindVideoTrack, const std::string&)
VRTC_PROXY_METHOD1(bool, AddTrack, AudioTrackInterface*)
VRTC_PROXY_METHOD1(bool, AddTrack, VideoTrackInterface*)
VRTC_PROXY_METHOD1(bool, RemoveTrack, AudioTrackInterface*)
VRTC_PROXY_METHOD1(bool, RemoveTrack, VideoTrackInterface*)
VRTC_PROXY_NOTIFIER_METHODS()
VRTC_END_PROXY()

#undef VRTC_PROXY_FILE

using MediaStreamProxy = MediaStreamProxyWithInternal<MediaStreamInterface>;

}  // namespace vrtc

#endif  // API_MEDIA_STREAM_PROXY_H_
