/*
 * Defines the out-of-line constructors of the encoder's helper structs and the default bodies of
 * the VideoEncoder interface, most of which ignore their input. The three-argument InitEncode
 * wraps its arguments in Settings and forwards them to the pure two-argument form, so an encoder
 * only has to implement that one.
 */
#include "api/video_codecs/video_encoder.h"

namespace vrtc {

VideoEncoder::ScalingSettings::ScalingSettings() = default;
// Giving thresholds turns quality scaling on. The default constructor leaves them empty and
// min_pixels_per_frame at kDefaultMinPixelsPerFrame.
VideoEncoder::ScalingSettings::ScalingSettings(int low, int high)
    : thresholds(QpThresholds(low, high)) {}
VideoEncoder::ScalingSettings::ScalingSettings(int low, int high, int min_pixels)
    : thresholds(QpThresholds(low, high)), min_pixels_per_frame(min_pixels) {}
VideoEncoder::ScalingSettings::ScalingSettings(const ScalingSettings&) = default;
VideoEncoder::ScalingSettings& VideoEncoder::ScalingSettings::operator=(const ScalingSettings&) =
    default;
VideoEncoder::ScalingSettings::~ScalingSettings() = default;

VideoEncoder::EncoderInfo::EncoderInfo() {
  // Spatial layer 0 starts with one temporal layer at the full rate (255/255); every other spatial
  // layer stays empty.
  fps_allocation[0].push_back(kMaxFramerateFraction);
}
VideoEncoder::EncoderInfo::EncoderInfo(const EncoderInfo&) = default;
VideoEncoder::EncoderInfo& VideoEncoder::EncoderInfo::operator=(const EncoderInfo&) = default;
VideoEncoder::EncoderInfo::~EncoderInfo() = default;

VideoEncoder::RateControlParameters::RateControlParameters() = default;
VideoEncoder::RateControlParameters::RateControlParameters(const VideoBitrateAllocation& bitrate,
                                                           double framerate_fps)
    : bitrate(bitrate), framerate_fps(framerate_fps) {}
VideoEncoder::RateControlParameters::RateControlParameters(const VideoBitrateAllocation& bitrate,
                                                           double framerate_fps,
                                                           DataRate bandwidth_allocation)
    : bitrate(bitrate), framerate_fps(framerate_fps), bandwidth_allocation(bandwidth_allocation) {}
VideoEncoder::RateControlParameters::~RateControlParameters() = default;

void VideoEncoder::SetFecControllerOverride(FecControllerOverride* /*fec_controller_override*/) {}

int32_t VideoEncoder::InitEncode(const VideoCodec* codec_settings, int32_t number_of_cores,
                                 size_t max_payload_size) {
  // This form always reports loss notification as unsupported; a caller that supports it has to
  // use the Settings form.
  const Settings settings(Capabilities(/*loss_notification=*/false), number_of_cores,
                          max_payload_size);
  return InitEncode(codec_settings, settings);
}

void VideoEncoder::OnPacketLossRateUpdate(float /*packet_loss_rate*/) {}
void VideoEncoder::OnRttUpdate(int64_t /*rtt_ms*/) {}
void VideoEncoder::OnLossNotification(const LossNotification& /*loss_notification*/) {}
void VideoEncoder::OnActiveSimulcastUpdate(const std::vector<bool>& /*active_streams*/) {}

// A default-built EncoderInfo: implementation name "unknown", is_hardware_accelerated true, and no
// scaling thresholds.
VideoEncoder::EncoderInfo VideoEncoder::GetEncoderInfo() const { return EncoderInfo(); }

void VideoEncoder::SetSimulcastFrameRate(int /*stream_index*/, int /*framerate_fps*/) {}

// Every encoder reports isSupportVQC as true unless it overrides this.
bool VideoEncoder::isSupportVQC() { return true; }

}  // namespace vrtc
