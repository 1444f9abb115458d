/*
 * Implements the encoder configuration's helpers: a readable dump of one VideoStream, the dispatch
 * that copies codec-specific settings into a VideoCodec, and two scans over the simulcast layers.
 * FillEncoderSpecificSettings picks a per-codec filler from codec->codecType. The base fillers do
 * nothing, and each subclass overrides only its own codec's filler to copy its stored struct over
 * the codec's.
 */
#include "api/video_codecs/video_encoder_config.h"

#include "rtc_base/strings/string_builder.h"

namespace vrtc {

VideoStream::VideoStream() = default;
VideoStream::VideoStream(const VideoStream&) = default;
VideoStream& VideoStream::operator=(const VideoStream&) = default;
VideoStream::~VideoStream() = default;

std::string VideoStream::ToString() const {
  rtc::StringBuilder text;
  // Unset num_temporal_layers and bitrate_priority print as 0, so they look like a set 0; other
  // unset fields print their -1. For example: {width: 640, height: 360, ..., active: 1,
  // scale_down_by: -1}.
  text << "{width: " << static_cast<unsigned long>(width)
       << ", height: " << static_cast<unsigned long>(height)
       << ", max_framerate: " << max_framerate << ", min_bitrate_bps:" << min_bitrate_bps
       << ", target_bitrate_bps:" << target_bitrate_bps
       << ", max_bitrate_bps:" << max_bitrate_bps << ", max_qp: " << max_qp
       << ", num_temporal_layers: " << static_cast<unsigned long>(num_temporal_layers.value_or(0))
       << ", bitrate_priority: " << bitrate_priority.value_or(0)
       << ", active: " << (active ? 1 : 0) << ", scale_down_by: " << scale_resolution_down_by;
  // Printed only when set, as WxH, e.g. ", scale_down_to: 320x180".
  if (scale_down_to) {
    text << ", scale_down_to: " << scale_down_to->width << "x" << scale_down_to->height;
  }
  text << "}";
  return text.Release();
}

void VideoEncoderConfig::EncoderSpecificSettings::FillEncoderSpecificSettings(
    VideoCodec* codec) const {
  // Only the filler for codec->codecType runs, so VP8 settings applied to an H264 codec change
  // nothing; codec must not be null.
  switch (codec->codecType) {
    case kVideoCodecVP8:
      FillVideoCodecVp8(codec->VP8());
      break;
    case kVideoCodecVP9:
      FillVideoCodecVp9(codec->VP9());
      break;
    case kVideoCodecH264:
      FillVideoCodecH264(codec->H264());
      break;
    case kVideoCodecH265:
      FillVideoCodecH265(codec->H265());
      break;
    // Generic and any other codec types get no specific settings.
    default:
      break;
  }
}

// The base fillers leave the codec's settings untouched.
void VideoEncoderConfig::EncoderSpecificSettings::FillVideoCodecVp8(VideoCodecVP8*) const {}
void VideoEncoderConfig::EncoderSpecificSettings::FillVideoCodecVp9(VideoCodecVP9*) const {}
void VideoEncoderConfig::EncoderSpecificSettings::FillVideoCodecH264(VideoCodecH264*) const {}
void VideoEncoderConfig::EncoderSpecificSettings::FillVideoCodecH265(VideoCodecH265*) const {}

VideoEncoderConfig::Vp8EncoderSpecificSettings::Vp8EncoderSpecificSettings(
    const VideoCodecVP8& specifics)
    : specifics_(specifics) {}
// Replaces the whole VP8 struct with the stored one, overwriting every field the caller had set;
// the VP9 and H264 fillers below do the same for their codecs.
void VideoEncoderConfig::Vp8EncoderSpecificSettings::FillVideoCodecVp8(
    VideoCodecVP8* vp8_settings) const {
  *vp8_settings = specifics_;
}

VideoEncoderConfig::Vp9EncoderSpecificSettings::Vp9EncoderSpecificSettings(
    const VideoCodecVP9& specifics)
    : specifics_(specifics) {}
void VideoEncoderConfig::Vp9EncoderSpecificSettings::FillVideoCodecVp9(
    VideoCodecVP9* vp9_settings) const {
  *vp9_settings = specifics_;
}

VideoEncoderConfig::H264EncoderSpecificSettings::H264EncoderSpecificSettings(
    const VideoCodecH264& specifics)
    : specifics_(specifics) {}
void VideoEncoderConfig::H264EncoderSpecificSettings::FillVideoCodecH264(
    VideoCodecH264* h264_settings) const {
  *h264_settings = specifics_;
}

VideoEncoderConfig::VideoEncoderConfig() = default;
VideoEncoderConfig::VideoEncoderConfig(const VideoEncoderConfig&) = default;
VideoEncoderConfig& VideoEncoderConfig::operator=(const VideoEncoderConfig&) = default;
VideoEncoderConfig::VideoEncoderConfig(VideoEncoderConfig&&) = default;
VideoEncoderConfig& VideoEncoderConfig::operator=(VideoEncoderConfig&&) = default;
VideoEncoderConfig::~VideoEncoderConfig() = default;

// True if any layer has scale_down_to set; an empty simulcast_layers gives false.
bool VideoEncoderConfig::HasScaleDownTo() const {
  for (const VideoStream& layer : simulcast_layers) {
    if (layer.scale_down_to) return true;
  }
  return false;
}

bool VideoEncoderConfig::HasScaleDownBy() const {
  for (const VideoStream& layer : simulcast_layers) {
    // The -1 default stays below 1.0, so only layers given an explicit factor count. For example,
    // factors {-1, 2.0} give true, {-1, -1} give false, and 0.5 also counts as unset.
    if (layer.scale_resolution_down_by >= 1.0) return true;
  }
  return false;
}

}  // namespace vrtc
