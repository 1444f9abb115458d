// The external video encoder: an encoder that does not encode, but forwards
// pictures the application has already encoded as H.264 or H.265 (carried in
// vrtc::EncodedVideoFrameBuffer, api/video/encoded_video_frame_buffer.h)
// into the normal video send path, split at its NAL units.
//
//   std::unique_ptr<vrtc::VideoEncoderFactory> factory = vrtc::CreateExternalVideoEncoderFactory();
//   auto encoder = factory->CreateVideoEncoder(vrtc::SdpVideoFormat("H264"));
//   encoder->InitEncode(&codec /* codecType kVideoCodecH264 */, settings);
//   encoder->RegisterEncodeCompleteCallback(&sink);
//   encoder->Encode(frame_with_encoded_buffer, nullptr);
//
// A frame containing an H.264 IDR slice (NAL type 5) or an H.265 IRAP
// picture (NAL types 16 to 23) is delivered as a key frame, any other as a
// delta frame.
#ifndef API_VIDEO_CODECS_EXTERNAL_VIDEO_ENCODER_FACTORY_H_
#define API_VIDEO_CODECS_EXTERNAL_VIDEO_ENCODER_FACTORY_H_

#include <memory>
#include <vector>

#include "api/video_codecs/video_encoder.h"
#include "api/video_codecs/video_encoder_factory.h"

namespace vrtc {

class ExternalEncoder : public VideoEncoder {
 public:
  ExternalEncoder();
  ~ExternalEncoder() override;

  void SetFecControllerOverride(FecControllerOverride* fec_controller_override) override;
  using VideoEncoder::InitEncode;
  int InitEncode(const VideoCodec* codec_settings, const Settings& settings) override;
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override;
  int32_t Release() override;
  // 0 when delivered (even if sending failed) or the codec is neither H.264
  // nor H.265; -7 without a callback; -4 for a buffer that is not native or
  // has no bitstream view; -1 for a bitstream without any start code.
  int32_t Encode(const VideoFrame& frame, const std::vector<VideoFrameType>* frame_types) override;
  void SetRates(const RateControlParameters& parameters) override;
  void OnPacketLossRateUpdate(float packet_loss_rate) override;
  void OnRttUpdate(int64_t rtt_ms) override;
  void OnLossNotification(const LossNotification& loss_notification) override;
  void OnActiveSimulcastUpdate(const std::vector<bool>& active_streams) override;
  EncoderInfo GetEncoderInfo() const override;
  void SetSimulcastFrameRate(int stream_index, int framerate_fps) override;
  bool isSupportVQC() override;

 private:
  VideoCodec codec_settings_;
  EncodedImageCallback* callback_ = nullptr;
};

class ExternalVideoEncoderFactory : public VideoEncoderFactory {
 public:
  // The four H.264 formats (Baseline and Constrained Baseline, level 3.1,
  // packetization modes 1 and 0), then "H265".
  ExternalVideoEncoderFactory();
  ~ExternalVideoEncoderFactory() override;

  std::vector<SdpVideoFormat> GetSupportedFormats() const override;
  std::vector<SdpVideoFormat> GetImplementations() const override;
  // Hardware accelerated, no internal source, for every format.
  CodecInfo QueryVideoEncoder(const SdpVideoFormat& format) const override;
  // An ExternalEncoder whatever the format.
  std::unique_ptr<VideoEncoder> CreateVideoEncoder(const SdpVideoFormat& format) override;

 private:
  const std::vector<SdpVideoFormat> supported_formats_;
};

std::unique_ptr<VideoEncoderFactory> CreateExternalVideoEncoderFactory();

}  // namespace vrtc

#endif  // API_VIDEO_CODECS_EXTERNAL_VIDEO_ENCODER_FACTORY_H_
