/*
 * Wraps one encoder that the factory makes for a fixed format and forwards every call to it. When
 * InitEncode reports that the simulcast parameters are unsupported, the wrapped encoder is
 * replaced by a SimulcastEncoderAdapter built from the same factory and format. Because of that
 * swap, the proxy keeps the encode-complete callback so it can register it again on the new
 * encoder. When the factory returned no encoder, the forwarding methods return a neutral value or
 * do nothing.
 */
#include "media/engine/encoder_simulcast_proxy.h"

#include "media/engine/simulcast_encoder_adapter.h"

namespace vrtc {

EncoderSimulcastProxy::EncoderSimulcastProxy(VideoEncoderFactory* factory,
                                             const SdpVideoFormat& format)
    : factory_(factory), video_format_(format), encoder_(factory->CreateVideoEncoder(format)) {}

EncoderSimulcastProxy::~EncoderSimulcastProxy() = default;

void EncoderSimulcastProxy::SetFecControllerOverride(
    FecControllerOverride* fec_controller_override) {
  if (encoder_) encoder_->SetFecControllerOverride(fec_controller_override);
}

int EncoderSimulcastProxy::InitEncode(const VideoCodec* codec,
                                      const VideoEncoder::Settings& settings) {
  // The factory may refuse the format; an encoder-less proxy answers as an
  // uninitialised encoder would instead of dereferencing nothing.
  if (!encoder_) return VRTC_VIDEO_CODEC_ERROR;
  const int ret = encoder_->InitEncode(codec, settings);
  // Any other result, success included, is returned as is; only the simulcast refusal triggers the
  // swap.
  if (ret != VRTC_VIDEO_CODEC_ERR_SIMULCAST_PARAMETERS_NOT_SUPPORTED) return ret;
  // Resetting encoder_ destroys the first encoder; the adapter is built from the same factory and
  // format.
  encoder_ = std::make_unique<SimulcastEncoderAdapter>(factory_, video_format_);
  // A callback registered before InitEncode went only to the old encoder, so it is registered
  // again on the adapter.
  if (callback_) encoder_->RegisterEncodeCompleteCallback(callback_);
  // The adapter's result is returned as is; there is no further fallback.
  return encoder_->InitEncode(codec, settings);
}

int32_t EncoderSimulcastProxy::RegisterEncodeCompleteCallback(EncodedImageCallback* callback) {
  // The callback is stored before forwarding so that a later swap in InitEncode can pass it on.
  callback_ = callback;
  return encoder_ ? encoder_->RegisterEncodeCompleteCallback(callback)
                  : VRTC_VIDEO_CODEC_UNINITIALIZED;
}

int32_t EncoderSimulcastProxy::Release() {
  // With no encoder there is nothing to release, so this reports success.
  return encoder_ ? encoder_->Release() : VRTC_VIDEO_CODEC_OK;
}

int32_t EncoderSimulcastProxy::Encode(const VideoFrame& input_image,
                                      const std::vector<VideoFrameType>* frame_types) {
  return encoder_ ? encoder_->Encode(input_image, frame_types) : VRTC_VIDEO_CODEC_UNINITIALIZED;
}

void EncoderSimulcastProxy::SetRates(const RateControlParameters& parameters) {
  if (encoder_) encoder_->SetRates(parameters);
}

void EncoderSimulcastProxy::OnPacketLossRateUpdate(float packet_loss_rate) {
  if (encoder_) encoder_->OnPacketLossRateUpdate(packet_loss_rate);
}

void EncoderSimulcastProxy::OnRttUpdate(int64_t rtt_ms) {
  if (encoder_) encoder_->OnRttUpdate(rtt_ms);
}

void EncoderSimulcastProxy::OnLossNotification(const LossNotification& loss_notification) {
  if (encoder_) encoder_->OnLossNotification(loss_notification);
}

void EncoderSimulcastProxy::OnActiveSimulcastUpdate(const std::vector<bool>& active_streams) {
  if (encoder_) encoder_->OnActiveSimulcastUpdate(active_streams);
}

VideoEncoder::EncoderInfo EncoderSimulcastProxy::GetEncoderInfo() const {
  // Without an encoder a default EncoderInfo is returned.
  return encoder_ ? encoder_->GetEncoderInfo() : EncoderInfo();
}

void EncoderSimulcastProxy::SetSimulcastFrameRate(int stream_index, int framerate_fps) {
  if (encoder_) encoder_->SetSimulcastFrameRate(stream_index, framerate_fps);
}

// False when there is no encoder.
bool EncoderSimulcastProxy::isSupportVQC() { return encoder_ && encoder_->isSupportVQC(); }

}  // namespace vrtc
