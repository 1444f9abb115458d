/*
 * Checks whether an Opus encoder configuration lies within the ranges an encoder can be built
 * with. Frame length, sample rate, channel count, bit rate, both complexities, redundancy length
 * and the DTX run limit are tested in turn, and the first failing test makes IsOk return false.
 */
#include "modules/audio_coding/codecs/opus/audio_encoder_opus_config.h"

namespace vrtc {

constexpr int AudioEncoderOpusConfig::kDefaultFrameSizeMs;
constexpr int AudioEncoderOpusConfig::kMinBitrateBps;
constexpr int AudioEncoderOpusConfig::kMaxBitrateBps;

AudioEncoderOpusConfig::AudioEncoderOpusConfig() = default;
AudioEncoderOpusConfig::AudioEncoderOpusConfig(const AudioEncoderOpusConfig&) = default;
AudioEncoderOpusConfig::~AudioEncoderOpusConfig() = default;
AudioEncoderOpusConfig& AudioEncoderOpusConfig::operator=(const AudioEncoderOpusConfig&) = default;

bool AudioEncoderOpusConfig::IsOk() const {
  // 25 ms fails the multiple-of-ten test and 0 ms the positive test, while 10, 20 and 120 pass.
  if (frame_size_ms <= 0 || frame_size_ms % 10 != 0) return false;
  if (sample_rate_hz != 16000 && sample_rate_hz != 48000) return false;
  // libopus takes at most 255 channels and the audio path carries fewer.
  if (num_channels >= 255) return false;
  // An unset bit rate is invalid; the range check below relies on it being set.
  if (!bitrate_bps) return false;
  if (*bitrate_bps < kMinBitrateBps || *bitrate_bps > kMaxBitrateBps) return false;
  if (complexity < 0 || complexity > 10) return false;
  if (low_rate_complexity < 0 || low_rate_complexity > 10) return false;
  if (dred_duration < 0 || dred_duration > 100) return false;
  if (dtx_max_consecutive < 0) return false;
  return true;
}

}  // namespace vrtc
