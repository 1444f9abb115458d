// vrtc::VideoTrackSource: the base of video track sources whose frames fan
// out through a broadcaster the subclass owns; it keeps the source state
// (observers hear changes) and forwards sinks to GetBroadcaster().
//
//   class CameraSource : public vrtc::VideoTrackSource {
//    public:
//     CameraSource() : VideoTrackSource(/*remote=*/false) {}
//    protected:
//     rtc::VideoSourceInterface<vrtc::VideoFrame>* GetBroadcaster() override { return &broadcaster_; }
//   };
//   source->ChangeState(vrtc::MediaSourceInterface::kLive);
#ifndef PC_VIDEO_TRACK_SOURCE_H_
#define PC_VIDEO_TRACK_SOURCE_H_

#include "absl/types/optional.h"
#include "api/media_stream_interface.h"
#include "api/notifier.h"
#include "api/video/video_frame.h"
#include "api/video/video_source_interface.h"

namespace vrtc {

class VideoTrackSource : public Notifier<VideoTrackSourceInterface> {
 public:
  explicit VideoTrackSource(bool remote);

  // Observers are told only when the state changes.
  void ChangeState(SourceState new_state);

  SourceState state() const override { return state_; }
  bool remote() const override { return remote_; }
  bool is_screencast() const override { return false; }
  absl::optional<bool> needs_denoising() const override { return absl::nullopt; }
  bool GetStats(Stats* /*stats*/) override { return false; }

  void AddOrUpdateSink(rtc::VideoSinkInterface<VideoFrame>* sink,
                       const rtc::VideoSinkWants& wants) override;
  void RemoveSink(rtc::VideoSinkInterface<VideoFrame>* sink) override;

 protected:
  ~VideoTrackSource() override;
  virtual rtc::VideoSourceInterface<VideoFrame>* GetBroadcaster() = 0;

 private:
  SourceState state_ = kInitializing;
  const bool remote_;
};

}  // namespace vrtc

#endif  // PC_VIDEO_TRACK_SOURCE_H_
