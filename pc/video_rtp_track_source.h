// vrtc::VideoRtpTrackSource: the source of a remote video track. The video
// receiver feeds decoded frames into its broadcaster (sink()) and encoded
// frames into DeliverEncodedFrame; the application attaches frame sinks and
// encoded-frame sinks, and may ask for a key frame.
//
//   auto source = vrtc::VideoRtpTrackSource::Create(&receiver_callback);
//   source->ChangeState(vrtc::MediaSourceInterface::kLive);
//   media_channel->SetSink(ssrc, source->sink());
//   source->AddEncodedSink(&recorder);  // callback->OnEncodedSinkChange(true)
//
// Frame sinks follow the broadcaster's rules (any thread, own mutex). The
// encoded sinks are guarded by a mutex of their own; the callback is called
// after it is released, so the receiver may call back in.
#ifndef PC_VIDEO_RTP_TRACK_SOURCE_H_
#define PC_VIDEO_RTP_TRACK_SOURCE_H_

#include <mutex>
#include <vector>

#include "api/media_stream_interface.h"
#include "api/scoped_refptr.h"
#include "media/base/video_broadcaster.h"
#include "pc/video_track_source.h"

namespace vrtc {

class VideoRtpTrackSource : public VideoTrackSource {
 public:
  // Implemented by the video receiver.
  class Callback {
   public:
    virtual ~Callback() = default;
    virtual void OnKeyFrameRequest() = 0;
    // Whether any encoded-frame sink is attached now.
    virtual void OnEncodedSinkChange(bool enable) = 0;
  };

  // `callback` is not owned and may be null.
  static rtc::scoped_refptr<VideoRtpTrackSource> Create(Callback* callback);

  // The receiver clears it before it goes away. Not synchronised with the
  // sink operations: call it on the thread that runs them (the worker).
  void ClearCallback() { callback_ = nullptr; }

  // Where decoded frames go in.
  rtc::VideoSinkInterface<VideoFrame>* sink() { return &broadcaster_; }

  // Hands the frame to every encoded sink, in order.
  void DeliverEncodedFrame(const RecordableEncodedFrame& frame);

  bool SupportsEncodedOutput() const override { return true; }
  void GenerateKeyFrame() override;
  void AddEncodedSink(rtc::VideoSinkInterface<RecordableEncodedFrame>* sink) override;
  void RemoveEncodedSink(rtc::VideoSinkInterface<RecordableEncodedFrame>* sink) override;

 protected:
  explicit VideoRtpTrackSource(Callback* callback);
  ~VideoRtpTrackSource() override;

  rtc::VideoSourceInterface<VideoFrame>* GetBroadcaster() override { return &broadcaster_; }

 private:
  rtc::VideoBroadcaster broadcaster_;
  std::mutex mutex_;
  std::vector<rtc::VideoSinkInterface<RecordableEncodedFrame>*> encoded_sinks_;
  Callback* callback_;
};

}  // namespace vrtc

#endif  // PC_VIDEO_RTP_TRACK_SOURCE_H_
