// vrtc::AudioEncoderG722Impl: G.722 at 64 kbit/s for one or more channels.
// It collects 10 ms blocks of 16 kHz audio until a packet is full, encodes
// each channel, and interleaves the channels' codewords nibble by nibble (for
// stereo: high nibbles of left and right in one byte, low nibbles in the
// next). The RTP clock runs at 8000 Hz, as RFC 3551 fixes for G.722.
//
//   vrtc::AudioEncoderG722Config config;  // 20 ms, mono
//   vrtc::AudioEncoderG722Impl encoder(config, /*payload_type=*/9);
//   info = encoder.Encode(rtp_timestamp, ten_ms_at_16khz, &packet);
#ifndef MODULES_AUDIO_CODING_CODECS_G722_AUDIO_ENCODER_G722_H_
#define MODULES_AUDIO_CODING_CODECS_G722_AUDIO_ENCODER_G722_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "absl/types/span.h"
#include "api/audio_codecs/audio_encoder.h"
#include "modules/audio_coding/codecs/g722/g722_interface.h"
#include "rtc_base/buffer.h"

namespace vrtc {

struct AudioEncoderG722Config {
  bool IsOk() const { return frame_size_ms > 0 && frame_size_ms % 10 == 0 && num_channels >= 1; }
  int frame_size_ms = 20;
  int num_channels = 1;
};

class AudioEncoderG722Impl final : public AudioEncoder {
 public:
  // `config` must be IsOk() (fatal otherwise).
  AudioEncoderG722Impl(const AudioEncoderG722Config& config, int payload_type);
  ~AudioEncoderG722Impl() override;
  AudioEncoderG722Impl(const AudioEncoderG722Impl&) = delete;
  AudioEncoderG722Impl& operator=(const AudioEncoderG722Impl&) = delete;

  int SampleRateHz() const override;   // 16000
  size_t NumChannels() const override;
  int RtpTimestampRateHz() const override;  // 8000
  size_t Num10MsFramesInNextPacket() const override;
  size_t Max10MsFramesInAPacket() const override;
  int GetTargetBitrate() const override;  // 64000 per channel
  // Drops a partly collected packet and starts every channel afresh.
  void Reset() override;

 protected:
  EncodedInfo EncodeImpl(uint32_t rtp_timestamp, absl::Span<const int16_t> audio,
                         rtc::Buffer* encoded) override;

 private:
  struct EncoderState {
    EncoderState();
    ~EncoderState();
    G722EncInst* encoder = nullptr;
    std::unique_ptr<int16_t[]> speech_buffer;  // samples_per_channel_
    rtc::Buffer encoded_buffer;                // samples_per_channel_ / 2 bytes
  };

  size_t SamplesPerChannel() const;

  const size_t num_channels_;
  const int payload_type_;
  const size_t num_10ms_frames_per_packet_;
  size_t num_10ms_frames_buffered_ = 0;
  uint32_t first_timestamp_in_buffer_ = 0;
  const std::unique_ptr<EncoderState[]> encoders_;
  rtc::Buffer interleave_buffer_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_CODECS_G722_AUDIO_ENCODER_G722_H_
