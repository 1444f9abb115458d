// rtcmedia::EncoderStreamFactory: turns the size of the frames reaching the
// encoder and a send stream's vrtc::VideoEncoderConfig into the encoder's
// stream layers (one for a single or SVC stream, one per simulcast stream),
// with resolution, frame rate, bitrates, maximum QP, temporal layers and the
// active flag of each. The default bitrate ladder of single streams lives
// here; simulcast layers start from the simulcast tables.
//
//   auto factory = rtc::make_ref_counted<rtcmedia::EncoderStreamFactory>(
//       encoder_info, restrictions);
//   std::vector<vrtc::VideoStream> layers =
//       factory->CreateEncoderStreams(1280, 720, encoder_config);
//
// Made afresh at each encoder reconfiguration; const after construction.
#ifndef MEDIA_ENGINE_ENCODER_STREAM_FACTORY_H_
#define MEDIA_ENGINE_ENCODER_STREAM_FACTORY_H_

#include <vector>

#include "absl/types/optional.h"
#include "api/video_codecs/video_encoder.h"
#include "api/video_codecs/video_encoder_config.h"
#include "video/video_source_restrictions.h"

namespace rtcmedia {

class EncoderStreamFactory : public vrtc::VideoEncoderConfig::VideoStreamFactoryInterface {
 public:
  EncoderStreamFactory(const vrtc::VideoEncoder::EncoderInfo& encoder_info,
                       absl::optional<vrtc::VideoSourceRestrictions> restrictions = absl::nullopt);

  // Never empty. A configuration with fewer layers than streams is laid out
  // with as many streams as it has layers.
  std::vector<vrtc::VideoStream> CreateEncoderStreams(
      int width, int height, const vrtc::VideoEncoderConfig& encoder_config) override;

  // The size a layer asking for `requested` gets from a `width` x `height`
  // frame: the request turned to the frame's orientation, never larger than
  // the frame, adapted like a capture source would (0x0 if that fails).
  vrtc::VideoStream::Resolution GetLayerResolutionFromRequestedResolution(
      int width, int height, vrtc::VideoStream::Resolution requested) const;

 private:
  std::vector<vrtc::VideoStream> CreateDefaultVideoStreams(
      int width, int height, const vrtc::VideoEncoderConfig& encoder_config,
      const absl::optional<int64_t>& experimental_min_bitrate) const;
  std::vector<vrtc::VideoStream> CreateSimulcastOrConferenceModeScreenshareStreams(
      int width, int height, const vrtc::VideoEncoderConfig& encoder_config,
      const absl::optional<int64_t>& experimental_min_bitrate) const;
  std::vector<vrtc::VideoStream::Resolution> GetStreamResolutions(
      int width, int height, const vrtc::VideoEncoderConfig& encoder_config) const;

  const int encoder_info_requested_resolution_alignment_;
  const absl::optional<vrtc::VideoSourceRestrictions> restrictions_;
};

}  // namespace rtcmedia

#endif  // MEDIA_ENGINE_ENCODER_STREAM_FACTORY_H_
