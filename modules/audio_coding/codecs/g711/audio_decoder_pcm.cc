/*
 * Three stateless decoders built on one pattern. ParsePayload gives
 * LegacyEncodedAudioFrame::SplitPayloadBySamples the bytes and samples per millisecond.
 * PacketDuration divides the byte count by the bytes per sample across channels. DecodeInternal
 * converts bytes to samples with the g711 routines and always reports speech.
 */
#include "modules/audio_coding/codecs/g711/audio_decoder_pcm.h"

#include <utility>

#include "modules/audio_coding/codecs/g711/g711_sample_conversion.h"
#include "modules/audio_coding/codecs/g711/legacy_encoded_audio_frame.h"
#include "rtc_base/checks.h"

namespace vrtc {
namespace {

// G.711 runs at 8000 Hz: 8 samples per channel and millisecond.
constexpr int kG711SampleRateHz = 8000;
// RTP timestamps of these payloads advance 8 per millisecond.
constexpr size_t kG711SamplesPerMs = 8;

}  // namespace

std::vector<AudioDecoder::ParseResult> AudioDecoderPcmU::ParsePayload(rtc::Buffer&& payload,
                                                                      uint32_t timestamp) {
  // One byte per sample and channel: 8 bytes per ms in mono and 16 in stereo, while the timestamp
  // advances 8 per ms either way.
  return LegacyEncodedAudioFrame::SplitPayloadBySamples(
      this, std::move(payload), timestamp, kG711SamplesPerMs * num_channels_, kG711SamplesPerMs);
}

// Nothing is kept between payloads, so there is nothing to reset.
void AudioDecoderPcmU::Reset() {}

int AudioDecoderPcmU::PacketDuration(const uint8_t* /*encoded*/, size_t encoded_len) const {
  // Zero channels return 0 instead of dividing by zero.
  if (num_channels_ == 0) return 0;
  // 160 bytes of stereo give 80 samples per channel, which is 10 ms.
  return static_cast<int>(encoded_len / num_channels_);
}

int AudioDecoderPcmU::SampleRateHz() const {
  return kG711SampleRateHz;
}

size_t AudioDecoderPcmU::Channels() const {
  return num_channels_;
}

int AudioDecoderPcmU::DecodeInternal(const uint8_t* encoded, size_t encoded_len,
                                     int /*sample_rate_hz*/, int16_t* decoded,
                                     SpeechType* speech_type) {
  *speech_type = kSpeech;
  // Never reports comfort noise. The sample count comes straight from the conversion.
  return static_cast<int>(g711::DecodeMuLaw(encoded, encoded_len, decoded));
}

std::vector<AudioDecoder::ParseResult> AudioDecoderPcmA::ParsePayload(rtc::Buffer&& payload,
                                                                      uint32_t timestamp) {
  // Same framing as PCMU: one byte per sample and channel.
  return LegacyEncodedAudioFrame::SplitPayloadBySamples(
      this, std::move(payload), timestamp, kG711SamplesPerMs * num_channels_, kG711SamplesPerMs);
}

void AudioDecoderPcmA::Reset() {}

int AudioDecoderPcmA::PacketDuration(const uint8_t* /*encoded*/, size_t encoded_len) const {
  if (num_channels_ == 0) return 0;
  return static_cast<int>(encoded_len / num_channels_);
}

int AudioDecoderPcmA::SampleRateHz() const {
  return kG711SampleRateHz;
}

size_t AudioDecoderPcmA::Channels() const {
  return num_channels_;
}

int AudioDecoderPcmA::DecodeInternal(const uint8_t* encoded, size_t encoded_len,
                                     int /*sample_rate_hz*/, int16_t* decoded,
                                     SpeechType* speech_type) {
  *speech_type = kSpeech;
  return static_cast<int>(g711::DecodeALaw(encoded, encoded_len, decoded));
}

AudioDecoderPcm16B::AudioDecoderPcm16B(int sample_rate_hz, size_t num_channels)
    : sample_rate_hz_(sample_rate_hz), num_channels_(num_channels) {
  // ParsePayload needs a whole number of samples per millisecond, which these checks guarantee.
  RTC_CHECK(sample_rate_hz > 0);
  RTC_CHECK(sample_rate_hz % 1000 == 0);
}

std::vector<AudioDecoder::ParseResult> AudioDecoderPcm16B::ParsePayload(rtc::Buffer&& payload,
                                                                        uint32_t timestamp) {
  // 48000 Hz gives 48 samples per ms: 96 bytes in mono, 192 in stereo.
  const size_t samples_per_ms = static_cast<size_t>(sample_rate_hz_ / 1000);
  return LegacyEncodedAudioFrame::SplitPayloadBySamples(
      this, std::move(payload), timestamp, 2 * num_channels_ * samples_per_ms,
      static_cast<uint32_t>(samples_per_ms));
}

void AudioDecoderPcm16B::Reset() {}

int AudioDecoderPcm16B::PacketDuration(const uint8_t* /*encoded*/, size_t encoded_len) const {
  if (num_channels_ == 0) return 0;
  // Two bytes per sample and channel. Integer division drops an odd trailing byte, so 641 bytes of
  // mono give 320 samples.
  return static_cast<int>(encoded_len / (2 * num_channels_));
}

int AudioDecoderPcm16B::SampleRateHz() const {
  return sample_rate_hz_;
}

size_t AudioDecoderPcm16B::Channels() const {
  return num_channels_;
}

int AudioDecoderPcm16B::DecodeInternal(const uint8_t* encoded, size_t encoded_len,
                                       int /*sample_rate_hz*/, int16_t* decoded,
                                       SpeechType* speech_type) {
  *speech_type = kSpeech;
  // Same stateless conversion, reading byte pairs.
  return static_cast<int>(g711::DecodeL16(encoded, encoded_len, decoded));
}

}  // namespace vrtc
