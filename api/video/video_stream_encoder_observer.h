// What a video stream encoder reports about its work: encode times, incoming
// and dropped frames, sent images, encoder changes, adaptation and the
// bitrate allocation. The send statistics implement it.
//
//   class Stats : public vrtc::VideoStreamEncoderObserver { ... };
//   observer->OnIncomingFrame(frame.width(), frame.height());
//   observer->OnFrameDropped(vrtc::VideoStreamEncoderObserver::DropReason::kEncoderQueue);
//   observer->OnSendEncodedImage(image, &codec_specific_info);
#ifndef API_VIDEO_VIDEO_STREAM_ENCODER_OBSERVER_H_
#define API_VIDEO_VIDEO_STREAM_ENCODER_OBSERVER_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/video/encoded_image.h"
#include "api/video/video_bitrate_allocation.h"
#include "api/video_codecs/video_codec.h"
#include "api/video_codecs/video_encoder_config.h"

namespace vrtc {

struct CodecSpecificInfo;

// Told the encode time of every frame by the CPU overuse detector.
class CpuOveruseMetricsObserver {
 public:
  virtual ~CpuOveruseMetricsObserver() = default;
  virtual void OnEncodedFrameTimeMeasured(int encode_time_ms, int encode_usage_percent) = 0;
};

class VideoStreamEncoderObserver : public CpuOveruseMetricsObserver {
 public:
  // How far an adaptation has stepped down; empty when that kind does not
  // apply.
  struct AdaptationSteps {
    absl::optional<int> num_resolution_reductions = 0;
    absl::optional<int> num_framerate_reductions = 0;
  };

  enum class AdaptationReason : int { kNone = 0, kCpu = 1, kQuality = 2 };

  enum class DropReason : int {
    kSource = 0,
    kEncoderQueue = 1,
    kEncoder = 2,
    kMediaOptimization = 3,
  };

  ~VideoStreamEncoderObserver() override = default;

  virtual void OnIncomingFrame(int width, int height) = 0;
  // `codec_info` may be null.
  virtual void OnSendEncodedImage(const EncodedImage& encoded_image,
                                  const CodecSpecificInfo* codec_info) = 0;
  virtual void OnEncoderImplementationChanged(const std::string& implementation_name) = 0;
  virtual void OnFrameDropped(DropReason reason) = 0;
  virtual void OnEncoderReconfigured(const VideoEncoderConfig& encoder_config,
                                     const std::vector<VideoStream>& streams) = 0;
  virtual void OnAdaptationChanged(AdaptationReason reason, const AdaptationSteps& cpu_steps,
                                   const AdaptationSteps& quality_steps) = 0;
  virtual void OnMinPixelLimitReached() = 0;
  virtual void OnInitialQualityResolutionAdaptDown() = 0;
  virtual void OnSuspendChange(bool is_suspended) = 0;
  virtual void OnBitrateAllocationUpdated(const VideoCodec& codec,
                                          const VideoBitrateAllocation& allocation) = 0;
  virtual int GetInputFrameRate() const = 0;
  // What preparing a frame for the encoder cost (queueing, conversion).
  virtual void OnPreProcessingCost(int64_t cost_ms) = 0;
};

}  // namespace vrtc

#endif  // API_VIDEO_VIDEO_STREAM_ENCODER_OBSERVER_H_
