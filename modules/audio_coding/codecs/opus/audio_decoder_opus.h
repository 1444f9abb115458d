// The Opus decoder of the receive path: vrtc::AudioDecoderOpus turns an SDP
// format into a configuration and makes decoders; vrtc::AudioDecoderOpusImpl
// splits payloads into primary and in-band FEC frames for the jitter buffer,
// decodes and conceals through libopus, estimates durations and, when the
// global switch is on, dumps what it decoded as PCM.
//
//   absl::optional<vrtc::AudioDecoderOpus::Config> config =
//       vrtc::AudioDecoderOpus::ConfigFromFormat({"opus", 48000, 2, {{"stereo", "1"}}});
//   std::unique_ptr<vrtc::AudioDecoder> decoder =
//       vrtc::AudioDecoderOpus::MakeAudioDecoder(*config, absl::nullopt);
//   auto frames = decoder->ParsePayload(std::move(payload), rtp_timestamp);
//
// No lock: the jitter buffer calls it under its own.
#ifndef MODULES_AUDIO_CODING_CODECS_OPUS_AUDIO_DECODER_OPUS_H_
#define MODULES_AUDIO_CODING_CODECS_OPUS_AUDIO_DECODER_OPUS_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "api/audio_codecs/audio_codec_pair_id.h"
#include "api/audio_codecs/audio_decoder.h"
#include "api/audio_codecs/audio_format.h"

struct VrtcOpusDecInst;

namespace rtc {
class PcmDumpFile;
}  // namespace rtc

namespace vrtc {

struct AudioDecoderOpus {
  struct Config {
    bool IsOk() const {
      return (sample_rate_hz == 16000 || sample_rate_hz == 48000) &&
             (num_channels == 1 || num_channels == 2);
    }
    int sample_rate_hz = 48000;
    int num_channels = 1;
  };
  // Accepts only "opus" (any case) at 48000 Hz with 2 channels; "stereo"
  // absent or "0" gives 1 channel, "1" gives 2, anything else none.
  static absl::optional<Config> ConfigFromFormat(const SdpAudioFormat& format);
  static void AddSupportedDecoders(std::vector<AudioCodecSpec>* specs);
  static std::unique_ptr<AudioDecoder> MakeAudioDecoder(
      Config config, absl::optional<AudioCodecPairId> codec_pair_id);
};

// One payload of an Opus stream as the jitter buffer holds it: the primary
// audio or the in-band FEC copy of the previous frame.
class OpusFrame final : public AudioDecoder::EncodedAudioFrame {
 public:
  OpusFrame(AudioDecoder* decoder, rtc::Buffer&& payload, bool is_primary_payload);
  ~OpusFrame() override;

  size_t Duration() const override;
  bool IsDtxPacket() const override;
  absl::optional<DecodeResult> Decode(absl::Span<int16_t> decoded) const override;

 private:
  AudioDecoder* const decoder_;
  const rtc::Buffer payload_;
  const bool is_primary_payload_;
};

class AudioDecoderOpusImpl final : public AudioDecoder {
 public:
  explicit AudioDecoderOpusImpl(size_t num_channels, int sample_rate_hz = 48000);
  ~AudioDecoderOpusImpl() override;

  AudioDecoderOpusImpl(const AudioDecoderOpusImpl&) = delete;
  AudioDecoderOpusImpl& operator=(const AudioDecoderOpusImpl&) = delete;

  std::vector<ParseResult> ParsePayload(rtc::Buffer&& payload, uint32_t timestamp) override;
  void Reset() override;
  int PacketDuration(const uint8_t* encoded, size_t encoded_len) const override;
  int PacketDurationRedundant(const uint8_t* encoded, size_t encoded_len) const override;
  bool PacketHasFec(const uint8_t* encoded, size_t encoded_len) const override;
  int SampleRateHz() const override;
  size_t Channels() const override;

  // The dump of decoded audio, once the switch turned it on (for tests).
  const rtc::PcmDumpFile* pcm_dump() const { return pcm_dump_.get(); }

 protected:
  int DecodeInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                     int16_t* decoded, SpeechType* speech_type) override;
  int DecodeRedundantInternal(const uint8_t* encoded, size_t encoded_len, int sample_rate_hz,
                              int16_t* decoded, SpeechType* speech_type) override;

 private:
  void MaybeDump(const int16_t* decoded, int samples_per_channel);

  VrtcOpusDecInst* dec_state_ = nullptr;
  const size_t channels_;
  const int sample_rate_hz_;
  struct DumpSwitch {
    bool seen = false;
    bool value = false;
  } dump_switch_;
  std::unique_ptr<rtc::PcmDumpFile> pcm_dump_;
  struct CeltCnMode {
    bool set = false;
    bool value = false;
  } celt_cn_mode_;
};

}  // namespace vrtc

#endif  // MODULES_AUDIO_CODING_CODECS_OPUS_AUDIO_DECODER_OPUS_H_
