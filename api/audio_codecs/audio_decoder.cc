/*
 * Default behaviour for AudioDecoder. ParsePayload wraps the whole payload in one frame, which
 * holds a pointer back to the decoder and decodes through its checked Decode. Decode and
 * DecodeRedundant ask the matching duration query first and refuse an output buffer too small for
 * a known duration; only then do they call the Internal hook. The remaining optional queries
 * return neutral answers: no concealment, no FEC, error 0 and durations of kNotImplemented, which
 * turn the size check off.
 */
#include "api/audio_codecs/audio_decoder.h"

#include <utility>

#include "rtc_base/trace_event.h"

namespace vrtc {
namespace {

// The payload as one frame, for decoders that do not split packets.
class OldStyleEncodedFrame final : public AudioDecoder::EncodedAudioFrame {
 public:
  // The frame does not own the decoder. Duration and Decode call through `decoder_`, so the
  // decoder must outlive every frame made from it.
  OldStyleEncodedFrame(AudioDecoder* decoder, rtc::Buffer&& payload)
      : decoder_(decoder), payload_(std::move(payload)) {}

  // Any negative answer, such as kNotImplemented, becomes 0, which means an unknown duration.
  size_t Duration() const override {
    const int ret = decoder_->PacketDuration(payload_.data(), payload_.size());
    return ret < 0 ? 0 : static_cast<size_t>(ret);
  }

  // The span holds samples, but Decode expects bytes, so 4 samples become 8 bytes. The decoder's
  // own sample rate is passed on. `speech_type` starts as kSpeech and keeps that value if the
  // decoder does not set it.
  absl::optional<DecodeResult> Decode(
      absl::Span<int16_t> decoded) const override {
    auto speech_type = AudioDecoder::kSpeech;
    const int ret = decoder_->Decode(
        payload_.data(), payload_.size(), decoder_->SampleRateHz(),
        decoded.size() * sizeof(int16_t), decoded.data(), &speech_type);
    // Any negative return, including the -1 from the size check, becomes an empty result.
    if (ret < 0)
      return absl::nullopt;
    return DecodeResult{static_cast<size_t>(ret), speech_type};
  }

 private:
  AudioDecoder* const decoder_;
  const rtc::Buffer payload_;
};

}  // namespace

// Defines the static constexpr member outside the class, which the language needs before C++17
// when the member is odr-used.
constexpr int AudioDecoder::kNotImplemented;

bool AudioDecoder::EncodedAudioFrame::IsDtxPacket() const {
  return false;
}

AudioDecoder::ParseResult::ParseResult() = default;
AudioDecoder::ParseResult::ParseResult(ParseResult&& b) = default;
AudioDecoder::ParseResult::ParseResult(uint32_t timestamp, int priority,
                                       std::unique_ptr<EncodedAudioFrame> frame)
    : timestamp(timestamp), priority(priority), frame(std::move(frame)) {}
AudioDecoder::ParseResult::~ParseResult() = default;
AudioDecoder::ParseResult& AudioDecoder::ParseResult::operator=(
    ParseResult&& b) = default;

// One result with priority 0 at the given timestamp. The frame takes over the payload and keeps
// `this` for decoding.
std::vector<AudioDecoder::ParseResult> AudioDecoder::ParsePayload(
    rtc::Buffer&& payload,
    uint32_t timestamp) {
  std::vector<ParseResult> results;
  results.emplace_back(
      timestamp, 0,
      std::make_unique<OldStyleEncodedFrame>(this, std::move(payload)));
  return results;
}

// Forwards through the virtual ParsePayload, so a derived decoder's parser serves both entries.
std::vector<AudioDecoder::ParseResult> AudioDecoder::ParsePayloadSecondForm(
    rtc::Buffer&& payload,
    uint32_t timestamp) {
  return ParsePayload(std::move(payload), timestamp);
}

int AudioDecoder::ReservedQuery() const { return 0; }

// The check runs only when the duration is known (non-negative). For example, duration 3 with 2
// channels needs 3 * 2 * 2 = 12 bytes. Refusing before DecodeInternal leaves `decoded` untouched.
int AudioDecoder::Decode(const uint8_t* encoded, size_t encoded_len,
                         int sample_rate_hz, size_t max_decoded_bytes,
                         int16_t* decoded, SpeechType* speech_type) {
  TRACE_EVENT0("vrtc", "AudioDecoder::Decode");
  const int duration = PacketDuration(encoded, encoded_len);
  if (duration >= 0 &&
      static_cast<size_t>(duration) * Channels() * sizeof(int16_t) >
          max_decoded_bytes) {
    return -1;
  }
  return DecodeInternal(encoded, encoded_len, sample_rate_hz, decoded,
                        speech_type);
}

// The same check, sized by PacketDurationRedundant. Its default is kNotImplemented, so a decoder
// that does not override it is never refused here.
int AudioDecoder::DecodeRedundant(const uint8_t* encoded, size_t encoded_len,
                                  int sample_rate_hz, size_t max_decoded_bytes,
                                  int16_t* decoded, SpeechType* speech_type) {
  TRACE_EVENT0("vrtc", "AudioDecoder::DecodeRedundant");
  const int duration = PacketDurationRedundant(encoded, encoded_len);
  if (duration >= 0 &&
      static_cast<size_t>(duration) * Channels() * sizeof(int16_t) >
          max_decoded_bytes) {
    return -1;
  }
  return DecodeRedundantInternal(encoded, encoded_len, sample_rate_hz, decoded,
                                 speech_type);
}

// By default, redundant data is decoded exactly like primary data.
int AudioDecoder::DecodeRedundantInternal(const uint8_t* encoded,
                                          size_t encoded_len,
                                          int sample_rate_hz, int16_t* decoded,
                                          SpeechType* speech_type) {
  return DecodeInternal(encoded, encoded_len, sample_rate_hz, decoded,
                        speech_type);
}

bool AudioDecoder::HasDecodePlc() const {
  return false;
}

// Produces no concealment samples and never writes to `decoded`.
size_t AudioDecoder::DecodePlc(size_t /*num_frames*/, int16_t* /*decoded*/) {
  return 0;
}

void AudioDecoder::GeneratePlc(size_t /*requested_samples_per_channel*/,
                               rtc::BufferT<int16_t>* /*concealment_audio*/) {}

int AudioDecoder::ErrorCode() {
  return 0;
}

// Returning kNotImplemented makes Decode skip its output-size check, and the default frame's
// Duration reports 0.
int AudioDecoder::PacketDuration(const uint8_t* /*encoded*/,
                                 size_t /*encoded_len*/) const {
  return kNotImplemented;
}

int AudioDecoder::PacketDurationRedundant(const uint8_t* /*encoded*/,
                                          size_t /*encoded_len*/) const {
  return kNotImplemented;
}

bool AudioDecoder::PacketHasFec(const uint8_t* /*encoded*/,
                                size_t /*encoded_len*/) const {
  return false;
}

}  // namespace vrtc
