// rtc::AdaptedVideoTrackSource: the base of capture-side video track
// sources. A subclass asks it how to crop and scale each captured frame
// (from what the sinks want and the application's output format request),
// converts the frame accordingly and hands it back for delivery to all sinks.
//
//   class CameraSource : public rtc::AdaptedVideoTrackSource { ... };
//   int w, h, crop_w, crop_h, crop_x, crop_y;
//   if (AdaptFrame(1280, 720, capture_time_us, &w, &h, &crop_w, &crop_h, &crop_x, &crop_y)) {
//     OnFrame(CropAndScale(captured, crop_x, crop_y, crop_w, crop_h, w, h));
//   }
//
// Sinks may come and go on any thread while frames arrive on the capture
// thread.
#ifndef MEDIA_BASE_ADAPTED_VIDEO_TRACK_SOURCE_H_
#define MEDIA_BASE_ADAPTED_VIDEO_TRACK_SOURCE_H_

#include <stdint.h>

#include <mutex>

#include "absl/types/optional.h"
#include "api/media_stream_interface.h"
#include "api/notifier.h"
#include "api/video/video_frame.h"
#include "media/base/video_adapter.h"
#include "media/base/video_broadcaster.h"

namespace rtc {

class AdaptedVideoTrackSource : public vrtc::Notifier<vrtc::VideoTrackSourceInterface> {
 public:
  AdaptedVideoTrackSource();
  // Output sizes become multiples of `required_alignment`.
  explicit AdaptedVideoTrackSource(int required_alignment);

  bool GetStats(Stats* stats) override;
  bool SupportsEncodedOutput() const override { return false; }
  void GenerateKeyFrame() override {}
  void AddEncodedSink(VideoSinkInterface<vrtc::RecordableEncodedFrame>* /*sink*/) override {}
  void RemoveEncodedSink(VideoSinkInterface<vrtc::RecordableEncodedFrame>* /*sink*/) override {}

  void AddOrUpdateSink(VideoSinkInterface<vrtc::VideoFrame>* sink,
                       const VideoSinkWants& wants) override;
  void RemoveSink(VideoSinkInterface<vrtc::VideoFrame>* sink) override;

  rtcmedia::VideoAdapter* video_adapter() { return &video_adapter_; }

 protected:
  ~AdaptedVideoTrackSource() override;

  // Delivers a frame the subclass adapted; turns it upright first when a
  // sink needs that and the buffer can be rotated here.
  void OnFrame(const vrtc::VideoFrame& frame);

  // False when the frame is not wanted (no sink, or dropped for rate or
  // size); otherwise the output size and the centred crop.
  bool AdaptFrame(int width, int height, int64_t time_us, int* out_width, int* out_height,
                  int* crop_width, int* crop_height, int* crop_x, int* crop_y);

 private:
  void OnSinkWantsChanged(const VideoSinkWants& wants);

  VideoBroadcaster broadcaster_;
  rtcmedia::VideoAdapter video_adapter_;

  std::mutex stats_mutex_;
  absl::optional<Stats> stats_;
};

}  // namespace rtc

#endif  // MEDIA_BASE_ADAPTED_VIDEO_TRACK_SOURCE_H_
