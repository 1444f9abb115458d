/*
 * Decodes iLBC payloads for the jitter buffer. ParsePayload checks a payload's size and splits it
 * into per-frame IlbcEncodedFrame objects, each built with this decoder and its own bytes.
 * DecodeInternal maps a length to a mode and fetches that mode's context through ContextFor, which
 * reopens the context whenever the mode differs from current_frame_bytes_. The AudioDecoderIlbc
 * statics and RegisterBuiltinIlbcDecoder expose the decoder through the built-in factory.
 */
#include "modules/audio_coding/codecs/ilbc/audio_decoder_ilbc.h"

#include <utility>

#include "absl/strings/match.h"
#include "api/audio_codecs/builtin_audio_codecs.h"
#include "modules/audio_coding/codecs/ilbc/internal/av_ilbc_context.h"
#include "modules/audio_coding/codecs/ilbc/internal/ilbc_encoded_frame.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace {

using ilbc_internal::AvIlbcContext;
using ilbc_internal::kIlbc20MsFrameBytes;
using ilbc_internal::kIlbc30MsFrameBytes;

// Payloads this large are refused before splitting (the jitter buffer
// never needs more than a few frames from one packet).
constexpr size_t kIlbcMaxPayloadBytes = 950;

// The frame size of a payload the decoder takes whole: 1 to 3 frames of one
// mode. 0 for any other length.
size_t FrameBytesOfDecodablePayload(size_t size) {
  // For example, 76 = 2×38 gives 38, 150 = 3×50 gives 50, and 88 matches neither mode up to three
  // frames, so it gives 0.
  for (size_t frames = 1; frames <= 3; ++frames) {
    if (size == frames * kIlbc20MsFrameBytes) return kIlbc20MsFrameBytes;
    if (size == frames * kIlbc30MsFrameBytes) return kIlbc30MsFrameBytes;
  }
  return 0;
}

}  // namespace

AudioDecoderIlbcImpl::AudioDecoderIlbcImpl() {
  Reset();
}

AudioDecoderIlbcImpl::~AudioDecoderIlbcImpl() = default;

std::vector<AudioDecoder::ParseResult> AudioDecoderIlbcImpl::ParsePayload(
    rtc::Buffer&& payload,
    uint32_t timestamp) {
  std::vector<ParseResult> results;
  const size_t size = payload.size();
  // 950 is the least common multiple of 38 and 50, so every length below it is a multiple of at
  // most one frame size.
  if (size >= kIlbcMaxPayloadBytes) {
    RTC_LOG(LS_WARNING) << "AudioDecoderIlbcImpl::ParsePayload: Payload too large";
    return results;
  }
  size_t frame_bytes;
  uint32_t timestamps_per_frame;
  // 38 is tried first, so a length that is a multiple of both counts as
  // 20 ms frames.
  if (size % kIlbc20MsFrameBytes == 0) {
    frame_bytes = kIlbc20MsFrameBytes;
    timestamps_per_frame = ilbc_internal::kIlbc20MsFrameSamples;
  } else if (size % kIlbc30MsFrameBytes == 0) {
    frame_bytes = kIlbc30MsFrameBytes;
    timestamps_per_frame = ilbc_internal::kIlbc30MsFrameSamples;
  } else {
    RTC_LOG(LS_WARNING) << "AudioDecoderIlbcImpl::ParsePayload: Invalid payload";
    return results;
  }
  // A single-frame payload is moved into its frame whole; longer payloads are copied frame by
  // frame below.
  if (size == frame_bytes) {
    results.emplace_back(timestamp, 0,
                         std::make_unique<ilbc_internal::IlbcEncodedFrame>(
                             this, std::move(payload)));
    return results;
  }
  // An empty payload passes the modulo test as 20 ms, then the loop runs zero times, so it yields
  // no frames and no warning. For example, 114 bytes at timestamp T give frames at T, T+160 and
  // T+320; the uint32_t sum wraps past 2^32.
  uint32_t frame_timestamp = timestamp;
  for (size_t offset = 0; offset < size; offset += frame_bytes) {
    results.emplace_back(frame_timestamp, 0,
                         std::make_unique<ilbc_internal::IlbcEncodedFrame>(
                             this, rtc::Buffer(payload.data() + offset, frame_bytes)));
    frame_timestamp += timestamps_per_frame;
  }
  return results;
}

bool AudioDecoderIlbcImpl::HasDecodePlc() const {
  return true;
}

size_t AudioDecoderIlbcImpl::DecodePlc(size_t /*num_frames*/,
                                       int16_t* /*decoded*/) {
  // libavcodec's iLBC decoder has no loss hook, so the next frame cannot be
  // told it follows a loss; concealment comes from the jitter buffer.
  return 0;
}

void AudioDecoderIlbcImpl::Reset() {
  // Both modes start fresh. The first 38-byte payload after this still reopens context_20ms_ in
  // ContextFor, because current_frame_bytes_ is 50.
  context_20ms_ = AvIlbcContext::Open(kIlbc20MsFrameBytes);
  context_30ms_ = AvIlbcContext::Open(kIlbc30MsFrameBytes);
  current_frame_bytes_ = kIlbc30MsFrameBytes;
}

int AudioDecoderIlbcImpl::SampleRateHz() const {
  return 8000;
}

size_t AudioDecoderIlbcImpl::Channels() const {
  return 1;
}

AvIlbcContext* AudioDecoderIlbcImpl::ContextFor(size_t frame_bytes) {
  // Only the mode decoded last keeps its state. Going 50→38→50 reopens the 30 ms context, so the
  // earlier 50-byte frames no longer influence decoding.
  std::unique_ptr<AvIlbcContext>& context =
      frame_bytes == kIlbc20MsFrameBytes ? context_20ms_ : context_30ms_;
  if (frame_bytes != current_frame_bytes_) {
    context = AvIlbcContext::Open(frame_bytes);
    current_frame_bytes_ = frame_bytes;
  }
  return context.get();
}

int AudioDecoderIlbcImpl::DecodeInternal(const uint8_t* encoded,
                                         size_t encoded_len,
                                         int /*sample_rate_hz*/,
                                         int16_t* decoded,
                                         SpeechType* speech_type) {
  const size_t frame_bytes = FrameBytesOfDecodablePayload(encoded_len);
  if (frame_bytes == 0) return -1;
  AvIlbcContext* context = ContextFor(frame_bytes);
  // Open may yield null; the payload is then refused instead of dereferenced.
  if (context == nullptr) return -1;
  const int samples = context->Decode(encoded, encoded_len, decoded);
  if (samples < 0) {
    // A refused frame leaves libavcodec's state unknown: start that mode
    // afresh for the next payload.
    (frame_bytes == kIlbc20MsFrameBytes ? context_20ms_ : context_30ms_) =
        AvIlbcContext::Open(frame_bytes);
    return -1;
  }
  *speech_type = kSpeech;
  return samples;
}

absl::optional<AudioDecoderIlbc::Config> AudioDecoderIlbc::ConfigFromFormat(
    const SdpAudioFormat& format) {
  // Names compare case-insensitively ("ilbc" is accepted). Any other clock rate or channel count
  // is refused.
  if (!absl::EqualsIgnoreCase(format.name, "ILBC") ||
      format.clockrate_hz != 8000 || format.num_channels != 1) {
    return absl::nullopt;
  }
  return Config();
}

void AudioDecoderIlbc::AppendSupportedDecoders(
    std::vector<AudioCodecSpec>* specs) {
  specs->push_back({SdpAudioFormat("ILBC", 8000, 1), AudioCodecInfo(8000, 1, 13300)});
}

std::unique_ptr<AudioDecoder> AudioDecoderIlbc::MakeAudioDecoder(
    Config /*config*/, absl::optional<AudioCodecPairId> /*codec_pair_id*/) {
  return std::make_unique<AudioDecoderIlbcImpl>();
}

void RegisterBuiltinIlbcDecoder() {
  BuiltinAudioDecoderEntry entry;
  entry.append_supported_specs = &AudioDecoderIlbc::AppendSupportedDecoders;
  entry.parse = [](const SdpAudioFormat& format)
      -> absl::optional<BuiltinAudioCodecConfig> {
    if (!AudioDecoderIlbc::ConfigFromFormat(format)) return absl::nullopt;
    BuiltinAudioCodecConfig config;
    config.sample_rate_hz = 8000;
    config.num_channels = 1;
    return config;
  };
  entry.make = [](const BuiltinAudioCodecConfig&,
                  absl::optional<AudioCodecPairId> codec_pair_id) {
    return AudioDecoderIlbc::MakeAudioDecoder(AudioDecoderIlbc::Config(),
                                              codec_pair_id);
  };
  RegisterBuiltinAudioDecoder(BuiltinAudioCodec::kIlbc, std::move(entry));
}

}  // namespace vrtc
