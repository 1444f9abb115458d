// vrtc::SetupCodec: turns a send stream's encoder configuration and the
// streams the encoder stream factory built for it into the vrtc::VideoCodec
// settings the encoder and the bitrate allocators work from.
//
//   vrtc::VideoCodec codec;
//   if (!vrtc::SetupCodec(config, streams, &codec))
//     RTC_LOG(LS_ERROR) << "Failed to create encoder configuration.";
#ifndef MODULES_VIDEO_CODING_ENCODER_CODEC_SETTINGS_H_
#define MODULES_VIDEO_CODING_ENCODER_CODEC_SETTINGS_H_

#include <vector>

#include "api/transport/vrtc_key_value_config.h"
#include "api/video_codecs/video_codec.h"
#include "api/video_codecs/video_encoder_config.h"

namespace vrtc {

// False (and `codec` untouched) without streams. Streams beyond four and
// configured spatial layers beyond five are left out with a warning.
// `field_trials` null: the process-wide trials.
bool SetupCodec(const VideoEncoderConfig& config, const std::vector<VideoStream>& streams,
                VideoCodec* codec, const VrtcKeyValueConfig* field_trials = nullptr);

}  // namespace vrtc

#endif  // MODULES_VIDEO_CODING_ENCODER_CODEC_SETTINGS_H_
