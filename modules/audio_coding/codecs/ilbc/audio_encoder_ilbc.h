// iLBC packetisation for sending: vrtc::AudioEncoderIlbcImpl collects 10 ms
// blocks of 8000 Hz mono audio into packets of 20, 30, 40 or 60 ms and has
// an iLBC encoder core turn each packet into one or two iLBC frames of 20 ms
// (38 bytes) or 30 ms (50 bytes).
//
//   vrtc::AudioEncoderIlbcConfig config;  // 30 ms packets
//   vrtc::AudioEncoderIlbcImpl encoder(config, /*payload_type=*/102, make_core);
//   info = encoder.Encode(rtp_timestamp, ten_ms_of_audio, &packet);
//
// No iLBC encoder core is available to this system, so the built-in encoder
// factory offers no iLBC encoder; a core made from an iLBC library would be
// passed in as `make_core`, and nothing else would change.
#ifndef MODULES_AUDIO_CODING_CODECS_ILBC_AUDIO_ENCODER_ILBC_H_
#define MODULES_AUDIO_CODING_CODECS_ILBC_AUDIO_ENCODER_ILBC_H_

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>

#include "absl/types/span.h"
#include "api/audio_codecs/audio_encoder.h"
#include "rtc_base/buffer.h"

namespace vrtc {

struct AudioEncoderIlbcConfig {
  // Packet duration: 20, 30, 40 or 60 ms.
  bool IsOk() const {
    return frame_size_ms == 20 || frame_size_ms == 30 || frame_size_ms == 40 ||
           frame_size_ms == 60;
  }
  int frame_size_ms = 30;
};

// An iLBC encoder instance: RFC 3951 frames from 8000 Hz mono samples.
class IlbcEncoderCore {
 public:
  virtual ~IlbcEncoderCore() = default;
  // Sets the frame mode; 0 for 20 or 30 ms, -1 for any other.
  virtual int Init(int frame_size_ms) = 0;
  // Encodes `num_samples` (1 to 3 frames of the mode) into `encoded`;
  // returns the bytes written (38 or 50 per frame), negative on error.
  virtual int Encode(const int16_t* samples, size_t num_samples,
                     uint8_t* encoded) = 0;
};

// Makes a fresh encoder instance; null when it cannot.
using IlbcEncoderCoreFactory = std::function<std::unique_ptr<IlbcEncoderCore>()>;

class AudioEncoderIlbcImpl final : public AudioEncoder {
 public:
  // `config` must be IsOk(); `make_core` is called now and on every Reset().
  AudioEncoderIlbcImpl(const AudioEncoderIlbcConfig& config, int payload_type,
                       IlbcEncoderCoreFactory make_core);
  ~AudioEncoderIlbcImpl() override;
  AudioEncoderIlbcImpl(const AudioEncoderIlbcImpl&) = delete;
  AudioEncoderIlbcImpl& operator=(const AudioEncoderIlbcImpl&) = delete;

  int SampleRateHz() const override;
  size_t NumChannels() const override;
  size_t Num10MsFramesInNextPacket() const override;
  size_t Max10MsFramesInAPacket() const override;
  // 15200 bit/s for 20 and 40 ms packets, 13333 for 30 and 60 ms.
  int GetTargetBitrate() const override;
  // Drops the blocks collected so far and starts a fresh core.
  void Reset() override;

 protected:
  EncodedInfo EncodeImpl(uint32_t rtp_timestamp,
                         absl::Span<const int16_t> audio,
                         rtc::Buffer* encoded) override;

 private:
  static constexpr size_t kMaxSamplesPerPacket = 480;  // 60 ms at 8000 Hz
  static constexpr size_t kSamplesPer10Ms = 80;

  const int frame_size_ms_;
  const int payload_type_;
  const size_t num_10ms_frames_per_packet_;
  size_t num_10ms_frames_buffered_ = 0;
  uint32_t packet_timestamp_ = 0;
  int16_t pcm_buffer_[kMaxSamplesPerPacket] = {};
  const IlbcEncoderCoreFactory make_core_;
  std::unique_ptr<IlbcEncoderCore> encoder_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_CODECS_ILBC_AUDIO_ENCODER_ILBC_H_
