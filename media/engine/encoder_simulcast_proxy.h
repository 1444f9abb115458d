// EncoderSimulcastProxy: the encoder a factory makes for a format, replaced
// by a SimulcastEncoderAdapter over the same factory when it refuses a
// simulcast setting. The built-in video encoder factory hands out one proxy
// per encoder.
//
//   vrtc::EncoderSimulcastProxy encoder(&internal_factory, vrtc::SdpVideoFormat("H264"));
//   encoder.RegisterEncodeCompleteCallback(&sink);
//   encoder.InitEncode(&three_stream_codec, settings);  // now an adapter underneath
#ifndef MEDIA_ENGINE_ENCODER_SIMULCAST_PROXY_H_
#define MEDIA_ENGINE_ENCODER_SIMULCAST_PROXY_H_

#include <memory>
#include <vector>

#include "api/video_codecs/sdp_video_format.h"
#include "api/video_codecs/video_encoder.h"
#include "api/video_codecs/video_encoder_factory.h"

namespace vrtc {

class EncoderSimulcastProxy : public VideoEncoder {
 public:
  EncoderSimulcastProxy(VideoEncoderFactory* factory, const SdpVideoFormat& format);
  ~EncoderSimulcastProxy() override;

  void SetFecControllerOverride(FecControllerOverride* fec_controller_override) override;
  int InitEncode(const VideoCodec* codec, const VideoEncoder::Settings& settings) override;
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override;
  int32_t Release() override;
  int32_t Encode(const VideoFrame& input_image,
                 const std::vector<VideoFrameType>* frame_types) override;
  void SetRates(const RateControlParameters& parameters) override;
  void OnPacketLossRateUpdate(float packet_loss_rate) override;
  void OnRttUpdate(int64_t rtt_ms) override;
  void OnLossNotification(const LossNotification& loss_notification) override;
  void OnActiveSimulcastUpdate(const std::vector<bool>& active_streams) override;
  EncoderInfo GetEncoderInfo() const override;
  void SetSimulcastFrameRate(int stream_index, int framerate_fps) override;
  bool isSupportVQC() override;

 private:
  VideoEncoderFactory* const factory_;
  const SdpVideoFormat video_format_;
  std::unique_ptr<VideoEncoder> encoder_;
  EncodedImageCallback* callback_ = nullptr;
};

}  // namespace vrtc

#endif  // MEDIA_ENGINE_ENCODER_SIMULCAST_PROXY_H_
