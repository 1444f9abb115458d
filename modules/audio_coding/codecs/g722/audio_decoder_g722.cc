/*
 * Decodes G.722 payloads for the jitter buffer through the VrtcG722 C decoder, with one state for
 * mono and one per channel for stereo. ParsePayload hands the payload to
 * LegacyEncodedAudioFrame::SplitPayloadBySamples, whose frames later call the base class's Decode
 * and so reach DecodeInternal. The stereo path first splits the nibble-interleaved bytes into left
 * and right codewords, decodes each channel with its own state and interleaves the results. Reset
 * returns every state to its start, and the constructors abort if a state cannot be created.
 */
#include "modules/audio_coding/codecs/g722/audio_decoder_g722.h"

#include <memory>
#include <utility>

#include "modules/audio_coding/codecs/g711/legacy_encoded_audio_frame.h"
#include "rtc_base/checks.h"

namespace vrtc {
namespace {

constexpr int kDecoderSampleRateHz = 16000;
// Timestamps count 16 kHz output samples, 16 per ms, so a 20 ms frame spans 320 timestamps.
constexpr uint32_t kDecoderTimestampsPerMs = 16;

AudioDecoder::SpeechType ConvertSpeechType(int16_t type) {
  // Type 2 from the C decoder means comfort noise; any other value is reported as speech.
  return type == 2 ? AudioDecoder::kComfortNoise : AudioDecoder::kSpeech;
}

}  // namespace

AudioDecoderG722Impl::AudioDecoderG722Impl() {
  // Aborts if the state cannot be created; Reset then initializes it before first use.
  RTC_CHECK(0 == VrtcG722_NewDecoder(&dec_state_));
  Reset();
}

AudioDecoderG722Impl::~AudioDecoderG722Impl() {
  VrtcG722_ReleaseDecoder(dec_state_);
}

bool AudioDecoderG722Impl::HasDecodePlc() const {
  return false;
}

void AudioDecoderG722Impl::Reset() {
  VrtcG722_ResetDecoder(dec_state_);
}

std::vector<AudioDecoder::ParseResult> AudioDecoderG722Impl::ParsePayload(rtc::Buffer&& payload,
                                                                          uint32_t timestamp) {
  // Mono G.722 is 8 bytes per ms (64 kbit/s), so 480 bytes split into two 240-byte frames whose
  // timestamps are 480 apart.
  return LegacyEncodedAudioFrame::SplitPayloadBySamples(this, std::move(payload), timestamp, 8,
                                                        kDecoderTimestampsPerMs);
}

int AudioDecoderG722Impl::PacketDuration(const uint8_t* /*encoded*/, size_t encoded_len) const {
  // Each codeword byte decodes to two 16 kHz samples, so 160 bytes give 320.
  return static_cast<int>(2 * encoded_len);
}

int AudioDecoderG722Impl::SampleRateHz() const {
  return kDecoderSampleRateHz;
}

size_t AudioDecoderG722Impl::Channels() const {
  return 1;
}

int AudioDecoderG722Impl::DecodeInternal(const uint8_t* encoded, size_t encoded_len,
                                         int /*sample_rate_hz*/, int16_t* decoded,
                                         SpeechType* speech_type) {
  int16_t temp_type = 1;
  // The returned count is the number of samples written to `decoded`, two per byte.
  const size_t ret = VrtcG722_DecodeBlock(dec_state_, decoded, encoded, encoded_len, &temp_type);
  *speech_type = ConvertSpeechType(temp_type);
  return static_cast<int>(ret);
}

AudioDecoderG722StereoImpl::AudioDecoderG722StereoImpl() {
  RTC_CHECK(0 == VrtcG722_NewDecoder(&dec_state_left_));
  RTC_CHECK(0 == VrtcG722_NewDecoder(&dec_state_right_));
  Reset();
}

AudioDecoderG722StereoImpl::~AudioDecoderG722StereoImpl() {
  VrtcG722_ReleaseDecoder(dec_state_left_);
  VrtcG722_ReleaseDecoder(dec_state_right_);
}

void AudioDecoderG722StereoImpl::Reset() {
  VrtcG722_ResetDecoder(dec_state_left_);
  VrtcG722_ResetDecoder(dec_state_right_);
}

std::vector<AudioDecoder::ParseResult> AudioDecoderG722StereoImpl::ParsePayload(
    rtc::Buffer&& payload, uint32_t timestamp) {
  // Two channels double the rate to 16 bytes per ms; this class has no PacketDuration, so only the
  // frames' own bounds limit the output.
  return LegacyEncodedAudioFrame::SplitPayloadBySamples(this, std::move(payload), timestamp,
                                                        2 * 8, kDecoderTimestampsPerMs);
}

int AudioDecoderG722StereoImpl::SampleRateHz() const {
  return kDecoderSampleRateHz;
}

size_t AudioDecoderG722StereoImpl::Channels() const {
  return 2;
}

void AudioDecoderG722StereoImpl::SplitStereoPacket(const uint8_t* encoded, size_t encoded_len,
                                                   uint8_t* encoded_deinterleaved) {
  // Byte 2i holds the high nibbles of left and right codeword i, byte 2i+1
  // their low nibbles. Writing each pair straight to its place gives the
  // left codewords followed by the right ones in one pass.
  const size_t pairs = encoded_len / 2;
  for (size_t i = 0; i < pairs; ++i) {
    const uint8_t high = encoded[2 * i];
    const uint8_t low = encoded[2 * i + 1];
    // E.g. high 0xAB and low 0xCD give left codeword 0xAC and right codeword 0xBD.
    encoded_deinterleaved[i] = static_cast<uint8_t>((high & 0xF0) | (low >> 4));
    encoded_deinterleaved[pairs + i] = static_cast<uint8_t>(((high & 0x0F) << 4) | (low & 0x0F));
  }
}

int AudioDecoderG722StereoImpl::DecodeInternal(const uint8_t* encoded, size_t encoded_len,
                                               int /*sample_rate_hz*/, int16_t* decoded,
                                               SpeechType* speech_type) {
  // An odd last byte has no partner and is left out of the pairs.
  const size_t pairs = encoded_len / 2;
  std::unique_ptr<uint8_t[]> deinterleaved(new uint8_t[2 * pairs + 1]);
  SplitStereoPacket(encoded, encoded_len, deinterleaved.get());

  // Each channel decodes into its own half of a scratch buffer, which is
  // then interleaved into `decoded` in one linear pass.
  std::unique_ptr<int16_t[]> channels(new int16_t[4 * pairs + 1]);
  int16_t temp_type = 1;
  const size_t left =
      VrtcG722_DecodeBlock(dec_state_left_, channels.get(), deinterleaved.get(), pairs, &temp_type);
  // The right channel's samples start where the left's end, at offset `left`.
  const size_t right = VrtcG722_DecodeBlock(dec_state_right_, channels.get() + left,
                                            deinterleaved.get() + pairs, pairs, &temp_type);
  // Both channels decode the same number of codewords, so their counts must match for the
  // interleave below.
  RTC_DCHECK_EQ(left, right);
  for (size_t k = 0; k < left; ++k) {
    decoded[2 * k] = channels[k];
    decoded[2 * k + 1] = channels[left + k];
  }
  *speech_type = ConvertSpeechType(temp_type);
  // Counts both channels: a 5-byte payload has two pairs, giving 4 samples per channel and 8 in
  // all.
  return static_cast<int>(left + right);
}

}  // namespace vrtc
