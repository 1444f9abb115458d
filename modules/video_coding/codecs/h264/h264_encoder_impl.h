// H264EncoderImpl: H.264 over OpenH264, one stream per instance, Main profile
// with CABAC in one slice. The key-frame interval and three quality switches
// come from the SDK configuration; IDR frames are made smaller while the
// target bitrate is at or below the codec's minimum.
//
//   vrtc::H264EncoderImpl encoder;
//   encoder.RegisterEncodeCompleteCallback(&sink);
//   encoder.InitEncode(&codec, vrtc::VideoEncoder::Settings(caps, /*cores=*/4, 1200));
//   encoder.Encode(frame, nullptr);
//
// All calls come from one task queue (the owning stream encoder's).
#ifndef MODULES_VIDEO_CODING_CODECS_H264_H264_ENCODER_IMPL_H_
#define MODULES_VIDEO_CODING_CODECS_H264_H264_ENCODER_IMPL_H_

#include <stdint.h>

#include <memory>
#include <vector>

#include "api/video/i420_buffer.h"
#include "api/video_codecs/video_codec.h"
#include "common_video/h264/h264_bitstream_parser.h"
#include "modules/video_coding/codecs/h264/include/h264.h"
#include "modules/video_coding/codecs/h264/internal/openh264_extensions.h"
#include "modules/video_coding/codecs/internal/codec_event_reporter.h"
#include "modules/video_coding/include/video_codec_interface.h"

class ISVCEncoder;
struct TagEncParamExt;
struct Source_Picture_s;

namespace vrtc {

class H264EncoderImpl : public H264Encoder {
 public:
  struct LayerConfig {
    int simulcast_idx = 0;
    int width = -1;
    int height = -1;
    bool sending = true;
    bool key_frame_request = false;
    float max_frame_rate = 0;
    uint32_t target_bps = 0;
    uint32_t max_bps = 0;
    bool frame_dropping_on = false;
    int key_frame_interval = 0;
    int num_temporal_layers = 1;
    bool idr_size_adjusted = false;
  };

  H264EncoderImpl();
  // `extensions` receives the library controls stock OpenH264 lacks.
  explicit H264EncoderImpl(std::unique_ptr<OpenH264Extensions> extensions);
  ~H264EncoderImpl() override;

  int InitEncode(const VideoCodec* codec, const VideoEncoder::Settings& settings) override;
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override;
  int32_t Release() override;
  int32_t Encode(const VideoFrame& frame, const std::vector<VideoFrameType>* frame_types) override;
  void SetRates(const RateControlParameters& parameters) override;
  EncoderInfo GetEncoderInfo() const override;
  bool isSupportVQC() override { return true; }

  // The parameters the library was (or would be) initialised with for the
  // first stream; valid after a successful InitEncode.
  const TagEncParamExt& last_encoder_params_for_testing() const { return *last_params_; }
  const CodecEventReporter& events() const { return events_; }

 private:
  TagEncParamExt CreateEncoderParams(size_t i);
  void LogEncoderParams(size_t idx, const TagEncParamExt& params) const;
  void ReportInit() { events_.ReportInit(); }
  void ReportError() { events_.ReportError(); }

  const std::unique_ptr<OpenH264Extensions> extensions_;
  H264BitstreamParser h264_bitstream_parser_;
  std::vector<ISVCEncoder*> encoders_;
  std::vector<LayerConfig> configurations_;
  std::vector<EncodedImage> encoded_images_;
  std::vector<uint8_t> tl0sync_limit_;
  VideoCodec codec_;
  const H264PacketizationMode packetization_mode_ = H264PacketizationMode::NonInterleaved;
  size_t max_payload_size_ = 0;
  int number_of_cores_ = 0;
  EncodedImageCallback* encoded_image_callback_ = nullptr;
  CodecEventReporter events_{"VRTC.Video.H264EncoderImpl.Event"};
  bool idr_size_adjust_disabled_ = false;
  std::unique_ptr<TagEncParamExt> last_params_;
};

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_CODECS_H264_H264_ENCODER_IMPL_H_
