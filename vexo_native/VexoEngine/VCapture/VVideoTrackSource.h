// VexoEngine::VVideoTrackSource: the video track source a capturer delivers
// into (one for the camera and the application's pushed frames, one for the
// screen). Published tracks and local renderers add themselves as its sinks;
// it passes every frame on unchanged apart from a pending rotation that a
// sink asked to have applied.
//
//   rtc::scoped_refptr<VexoEngine::VVideoTrackSource> source =
//       VexoEngine::VVideoTrackSource::Create(/*is_screencast=*/false);
//   source->AddOrUpdateSink(&renderer, rtc::VideoSinkWants());
//   source->OnFrame(frame);   // any thread
#ifndef VEXO_NATIVE_VEXOENGINE_VCAPTURE_VVIDEOTRACKSOURCE_H_
#define VEXO_NATIVE_VEXOENGINE_VCAPTURE_VVIDEOTRACKSOURCE_H_

#include <stdint.h>

#include <mutex>

#include "absl/types/optional.h"
#include "api/scoped_refptr.h"
#include "api/video/video_frame.h"
#include "api/video/video_source_interface.h"
#include "media/base/adapted_video_track_source.h"

namespace VexoEngine {

class VVideoTrackSource : public rtc::AdaptedVideoTrackSource,
                          public rtc::VideoSinkInterface<vrtc::VideoFrame> {
 public:
  static rtc::scoped_refptr<VVideoTrackSource> Create(bool is_screencast);

  // The frame with its buffer, rotation and capture time, RTP time 0, to
  // every sink.
  void OnFrame(const vrtc::VideoFrame& frame) override;

  SourceState state() const override;
  bool remote() const override { return false; }
  bool is_screencast() const override { return is_screencast_; }
  absl::optional<bool> needs_denoising() const override { return absl::nullopt; }

 protected:
  explicit VVideoTrackSource(bool is_screencast);
  ~VVideoTrackSource() override;

 private:
  const bool is_screencast_;
  mutable std::mutex state_mutex_;
  SourceState state_ = kInitializing;
};

}  // namespace VexoEngine

#endif  // VEXO_NATIVE_VEXOENGINE_VCAPTURE_VVIDEOTRACKSOURCE_H_
