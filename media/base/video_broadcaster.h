// rtc::VideoBroadcaster: a video sink that hands every frame to the sinks
// registered with it, and folds their wants into one aggregate that the
// source in front of it can adapt to.
//
//   rtc::VideoBroadcaster broadcaster;
//   broadcaster.AddOrUpdateSink(&renderer, wants);
//   broadcaster.OnFrame(decoded_frame);            // reaches the renderer
//   rtc::VideoSinkWants all = broadcaster.wants();  // e.g. the smallest max_pixel_count
//
// Thread safe: sinks may come and go on one thread while frames arrive on
// another. Frames are delivered with the broadcaster's mutex held, so a sink
// must not add or remove sinks of the same broadcaster from inside OnFrame.
#ifndef MEDIA_BASE_VIDEO_BROADCASTER_H_
#define MEDIA_BASE_VIDEO_BROADCASTER_H_

#include <mutex>

#include "api/video/video_frame.h"
#include "api/video/video_source_interface.h"
#include "media/base/video_source_base.h"

namespace rtc {

class VideoBroadcaster : public VideoSourceBase, public VideoSinkInterface<vrtc::VideoFrame> {
 public:
  VideoBroadcaster();
  ~VideoBroadcaster() override;

  // A sink not seen before makes the next frame a whole-picture update for
  // everyone, so it does not start from a partial picture.
  void AddOrUpdateSink(VideoSinkInterface<vrtc::VideoFrame>* sink,
                       const VideoSinkWants& wants) override;
  void RemoveSink(VideoSinkInterface<vrtc::VideoFrame>* sink) override;

  // Whether any sink is registered.
  bool frame_wanted() const;
  // The sinks' wants folded into one.
  VideoSinkWants wants() const;

  void OnFrame(const vrtc::VideoFrame& frame) override;
  void OnDiscardedFrame() override;

 private:
  void UpdateWantsLocked();

  mutable std::mutex mutex_;
  VideoSinkWants current_wants_;
  bool previous_frame_sent_to_all_sinks_ = true;
};

}  // namespace rtc

#endif  // MEDIA_BASE_VIDEO_BROADCASTER_H_
