/*
 * Holds one iLBC payload and the decoder it belongs to, and forwards decoding to that decoder.
 * Decode first works out from the payload length how many samples it will yield and refuses a
 * smaller output span. Duration forwards the decoder's PacketDuration, clamped to 0.
 */
#include "modules/audio_coding/codecs/ilbc/internal/ilbc_encoded_frame.h"

#include <utility>

#include "modules/audio_coding/codecs/ilbc/internal/av_ilbc_context.h"

namespace vrtc {
namespace ilbc_internal {
namespace {

// Samples the payload decodes to: 160 per 38-byte frame, 240 per 50-byte
// frame; 0 when it is neither (the decoder refuses it then).
size_t DecodedSamples(size_t payload_size) {
  if (payload_size == 0) return 0;
  // The 38-byte test comes first: 76 bytes gives 320 samples, 100 bytes gives 480, and a length
  // divisible by both sizes, such as 1900, counts as 20 ms frames (8000 samples).
  if (payload_size % kIlbc20MsFrameBytes == 0)
    return payload_size / kIlbc20MsFrameBytes * kIlbc20MsFrameSamples;
  if (payload_size % kIlbc30MsFrameBytes == 0)
    return payload_size / kIlbc30MsFrameBytes * kIlbc30MsFrameSamples;
  return 0;
}

}  // namespace

IlbcEncodedFrame::IlbcEncodedFrame(AudioDecoder* decoder, rtc::Buffer&& payload)
    : decoder_(decoder), payload_(std::move(payload)) {}

size_t IlbcEncodedFrame::Duration() const {
  const int duration = decoder_->PacketDuration(payload_.data(), payload_.size());
  return duration < 0 ? 0 : static_cast<size_t>(duration);
}

absl::optional<AudioDecoder::EncodedAudioFrame::DecodeResult>
IlbcEncodedFrame::Decode(absl::Span<int16_t> decoded) const {
  // A zero-length or unrecognised payload gives 0 here and passes this check, leaving the decoder
  // to reject it.
  if (DecodedSamples(payload_.size()) > decoded.size()) return absl::nullopt;
  auto speech_type = AudioDecoder::kSpeech;
  const int ret = decoder_->Decode(payload_.data(), payload_.size(),
                                   decoder_->SampleRateHz(),
                                   decoded.size() * sizeof(int16_t),
                                   decoded.data(), &speech_type);
  if (ret < 0) return absl::nullopt;
  return DecodeResult{static_cast<size_t>(ret), speech_type};
}

}  // namespace ilbc_internal
}  // namespace vrtc
