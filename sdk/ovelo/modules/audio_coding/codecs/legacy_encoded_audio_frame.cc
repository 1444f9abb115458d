/*
 * Wraps one payload of a sample-based codec with a pointer to its decoder, so a jitter buffer can
 * later ask for its duration and decode it through that decoder's PacketDuration and Decode. The
 * decoder is borrowed, not owned, and must outlive every frame that points at it. SplitBySamples
 * builds these frames from one RTP payload.
 */
#include "modules/audio_coding/codecs/legacy_encoded_audio_frame.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace vrtc {
namespace ovelo {

LegacyEncodedAudioFrame::LegacyEncodedAudioFrame(AudioDecoder* decoder,
                                                 rtc::ovelo::Buffer&& payload)
    : decoder_(decoder), payload_(std::move(payload)) {}

LegacyEncodedAudioFrame::~LegacyEncodedAudioFrame() = default;

size_t LegacyEncodedAudioFrame::Duration() const {
  const int ret = decoder_->PacketDuration(payload_.data(), payload_.size());
  // A negative, failing duration is reported as 0.
  return ret < 0 ? 0 : static_cast<size_t>(ret);
}

absl::optional<AudioDecoder::EncodedAudioFrame::DecodeResult> LegacyEncodedAudioFrame::Decode(
    absl::Span<int16_t> decoded) const {
  auto speech_type = AudioDecoder::kSpeech;
  // Decode is given the room in bytes, not samples.
  const int ret = decoder_->Decode(payload_.data(), payload_.size(), decoder_->SampleRateHz(),
                                   decoded.size() * sizeof(int16_t), decoded.data(),
                                   &speech_type);
  if (ret < 0) return absl::nullopt;
  return DecodeResult{static_cast<size_t>(ret), speech_type};
}

std::vector<AudioDecoder::ParseResult> LegacyEncodedAudioFrame::SplitBySamples(
    AudioDecoder* decoder, rtc::ovelo::Buffer&& payload, uint32_t timestamp,
    size_t bytes_per_ms, uint32_t timestamps_per_ms) {
  std::vector<AudioDecoder::ParseResult> results;
  const size_t min_chunk_size = bytes_per_ms * 20;
  // A zero bytes_per_ms also takes this path, which keeps the chunk-timestamp division below from
  // dividing by zero.
  if (payload.size() <= min_chunk_size || min_chunk_size == 0) {
    results.emplace_back(timestamp, 0,
                         std::make_unique<LegacyEncodedAudioFrame>(decoder, std::move(payload)));
    return results;
  }
  // Halving until the chunk is below 40 ms leaves chunks of 20 to 40 ms.
  size_t split_size = payload.size();
  while (split_size >= 2 * min_chunk_size) split_size /= 2;
  // Example: a 400-byte payload at 8 bytes and 8 timestamps per ms halves once to 200 bytes,
  // giving two 200-byte frames at timestamp and timestamp + 200.
  const uint32_t timestamps_per_chunk =
      static_cast<uint32_t>(split_size * timestamps_per_ms / bytes_per_ms);
  for (size_t offset = 0, k = 0; offset < payload.size(); offset += split_size, ++k) {
    const size_t bytes = std::min(split_size, payload.size() - offset);
    results.emplace_back(
        timestamp + static_cast<uint32_t>(k) * timestamps_per_chunk, 0,
        std::make_unique<LegacyEncodedAudioFrame>(
            decoder, rtc::ovelo::Buffer(payload.data() + offset, bytes)));
  }
  return results;
}

}  // namespace ovelo
}  // namespace vrtc
