// The thread proxies of audio and video tracks. Every operation runs on the
// signaling thread, except the video track's sink operations, which run on
// the worker thread; the caller waits for the result either way.
//
//   auto track = vrtc::VideoTrackProxy::Create(signaling_thread, worker_thread, video_track.get());
#ifndef API_MEDIA_STREAM_TRACK_PROXY_H_
#define API_MEDIA_STREAM_TRACK_PROXY_H_

#include <string>

#include "api/internal/proxy_macros.h"
#include "api/media_stream_interface.h"

namespace vrtc {

#define VRTC_PROXY_FILE "api/media_stream_track_proxy"

VRTC_BEGIN_SIGNALING_PROXY(AudioTrack, AudioTrackInterface)
VRTC_PROXY_CONSTMETHOD0(std::string, kind)
VRTC_PROXY_CONSTMETHOD0(std::string, id)
VRTC_PROXY_CONSTMETHOD0(bool, enabled)
VRTC_PROXY_METHOD1(bool, set_enabled, bool)
VRTC_PROXY_CONSTMETHOD0(TrackState, state)
VRTC_PROXY_CONSTMETHOD0(AudioSourceInterface*, GetSource)
VRTC_PROXY_METHOD1(void, AddSink, AudioTrackSinkInterface*)
VRTC_PROXY_METHOD1(void, RemoveSink, AudioTrackSinkInterface*)
VRTC_PROXY_METHOD1(bool, GetSignalLevel, int*)
VRTC_PROXY_METHOD0(rtc::scoped_refptr<AudioProcessorInterface>, GetAudioProcessor)
VRTC_PROXY_NOTIFIER_METHODS()
VRTC_END_PROXY()

VRTC_BEGIN_PROXY(VideoTrack, VideoTrackInterface)
using FrameSink = rtc::VideoSinkInterface<VideoFrame>;
VRTC_PROXY_CONSTMETHOD0(std::string, kind)
VRTC_PROXY_CONSTMETHOD0(std::string, id)
VRTC_PROXY_CONSTMETHOD0(bool, enabled)
VRTC_PROXY_METHOD1(bool, set_enabled, bool)
VRTC_PROXY_CONSTMETHOD0(TrackState, state)
VRTC_PROXY_WORKER_METHOD2(void, AddOrUpdateSink, FrameSink*, const rtc::VideoSinkWants&)
VRTC_PROXY_WORKER_METHOD1(void, RemoveSink, FrameSink*)
VRTC_PROXY_METHOD1(void, set_track_status_observer, VideoPauseStatusObserver*)
VRTC_PROXY_CONSTMETHOD0(VideoTrackSourceInterface*, GetSource)
VRTC_PROXY_CONSTMETHOD0(ContentHint, content_hint)
VRTC_PROXY_METHOD1(void, set_content_hint, ContentHint)
VRTC_PROXY_NOTIFIER_METHODS()
VRTC_END_PROXY()

#undef VRTC_PROXY_FILE

using AudioTrackProxy = AudioTrackProxyWithInternal<AudioTrackInterface>;
using VideoTrackProxy = VideoTrackProxyWithInternal<VideoTrackInterface>;

}  // namespace vrtc

#endif  // API_MEDIA_STREAM_TRACK_PROXY_H_
