// The thread proxy of a video track source: state and statistics on the
// signaling thread, frame and encoded-frame sinks and key-frame requests on
// the worker thread.
//
//   auto source = vrtc::VideoTrackSourceProxy::Create(signaling_thread, worker_thread, rtp_source.get());
#ifndef API_VIDEO_TRACK_SOURCE_PROXY_H_
#define API_VIDEO_TRACK_SOURCE_PROXY_H_

#include "api/internal/proxy_macros.h"
#include "api/media_stream_interface.h"

namespace vrtc {

#define VRTC_PROXY_FILE "api/video_track_source_proxy"

VRTC_BEGIN_PROXY(VideoTrackSource, VideoTrackSourceInterface)
using FrameSink = rtc::VideoSinkInterface<VideoFrame>;
using EncodedSink = rtc::VideoSinkInterface<RecordableEncodedFrame>;
VRTC_PROXY_CONSTMETHOD0(SourceState, state)
VRTC_PROXY_CONSTMETHOD0(bool, remote)
VRTC_PROXY_CONSTMETHOD0(bool, is_screencast)
VRTC_PROXY_CONSTMETHOD0(absl::optional<bool>, needs_denoising)
VRTC_PROXY_METHOD1(bool, GetStats, Stats*)
VRTC_PROXY_CONSTMETHOD0(bool, SupportsEncodedOutput)
VRTC_PROXY_WORKER_METHOD0(void, GenerateKeyFrame)
VRTC_PROXY_WORKER_METHOD1(void, AddEncodedSink, EncodedSink*)
VRTC_PROXY_WORKER_METHOD1(void, RemoveEncodedSink, EncodedSink*)
using FrameSource = rtc::VideoSourceInterface<VideoFrame>;
VRTC_PROXY_BASE_METHOD2_ON(worker_thread_, FrameSource, void, AddOrUpdateSink, FrameSink*, const rtc::VideoSinkWants&)
VRTC_PROXY_BASE_METHOD1_ON(worker_thread_, FrameSource, void, RemoveSink, FrameSink*)
VRTC_PROXY_NOTIFIER_METHODS()
VRTC_END_PROXY()

#undef VRTC_PROXY_FILE

using VideoTrackSourceProxy = VideoTrackSourceProxyWithInternal<VideoTrackSourceInterface>;

}  // namespace vrtc

#endif  // API_VIDEO_TRACK_SOURCE_PROXY_H_
