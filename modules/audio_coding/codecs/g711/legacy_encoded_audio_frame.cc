#include "modules/audio_coding/codecs/g711/legacy_encoded_audio_frame.h"

#include <algorithm>
#include <memory>
#include <utility>


namespace vrtc {
namespace {

// What decoding `bytes` of a payload writes at most, over all channels: the
// payload's duration in decoder samples times the channels, rounded up.
size_t MaxDecodedSamples(size_t bytes, size_t bytes_per_ms, uint32_t timestamps_per_ms,
                         size_t channels) {
  const size_t numerator = bytes * timestamps_per_ms * channels;
  return (numerator + bytes_per_ms - 1) / bytes_per_ms;
}

}  // namespace

LegacyEncodedAudioFrame::LegacyEncodedAudioFrame(AudioDecoder* decoder, rtc::Buffer&& payload,
                                                 size_t max_decoded_samples)
    : decoder_(decoder), payload_(std::move(payload)), max_decoded_samples_(max_decoded_samples) {}

LegacyEncodedAudioFrame::~LegacyEncodedAudioFrame() = default;

size_t LegacyEncodedAudioFrame::Duration() const {
  const int ret = decoder_->PacketDuration(payload_.data(), payload_.size());
  return ret < 0 ? 0 : static_cast<size_t>(ret);
}

absl::optional<AudioDecoder::EncodedAudioFrame::DecodeResult> LegacyEncodedAudioFrame::Decode(
    absl::Span<int16_t> decoded) const {
  // AudioDecoder::Decode checks the room only for decoders that know the
  // payload's duration (stereo G.722 does not), so the frame checks the
  // bound it was made with as well.
  if (decoded.size() < max_decoded_samples_) return absl::nullopt;
  auto speech_type = AudioDecoder::kSpeech;
  const int ret =
      decoder_->Decode(payload_.data(), payload_.size(), decoder_->SampleRateHz(),
                       decoded.size() * sizeof(int16_t), decoded.data(), &speech_type);
  if (ret < 0) return absl::nullopt;
  return DecodeResult{static_cast<size_t>(ret), speech_type};
}

std::vector<AudioDecoder::ParseResult> LegacyEncodedAudioFrame::SplitPayloadBySamples(
    AudioDecoder* decoder, rtc::Buffer&& payload, uint32_t timestamp, size_t bytes_per_ms,
    uint32_t timestamps_per_ms) {
  std::vector<AudioDecoder::ParseResult> results;
  // A decoder without channels has nothing to decode into.
  if (bytes_per_ms == 0) return results;
  const size_t channels = decoder->Channels();
  const size_t min_chunk_size = bytes_per_ms * 20;
  if (payload.size() <= min_chunk_size) {
    const size_t bound = MaxDecodedSamples(payload.size(), bytes_per_ms, timestamps_per_ms, channels);
    results.emplace_back(timestamp, 0,
                         std::make_unique<LegacyEncodedAudioFrame>(decoder, std::move(payload), bound));
    return results;
  }
  // Halving until the chunk is shorter than 40 ms leaves chunks of 20 to
  // 40 ms for payloads of 40 ms or more.
  size_t split_size = payload.size();
  while (split_size >= 2 * min_chunk_size) split_size /= 2;
  const uint32_t timestamps_per_chunk =
      static_cast<uint32_t>(split_size * timestamps_per_ms / bytes_per_ms);
  uint32_t chunk_timestamp = timestamp;
  for (size_t offset = 0; offset < payload.size(); offset += split_size) {
    const size_t bytes = std::min(split_size, payload.size() - offset);
    results.emplace_back(
        chunk_timestamp, 0,
        std::make_unique<LegacyEncodedAudioFrame>(
            decoder, rtc::Buffer(payload.data() + offset, bytes),
            MaxDecodedSamples(bytes, bytes_per_ms, timestamps_per_ms, channels)));
    chunk_timestamp += timestamps_per_chunk;
  }
  return results;
}

}  // namespace vrtc
