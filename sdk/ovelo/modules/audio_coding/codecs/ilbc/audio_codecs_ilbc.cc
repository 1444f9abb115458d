/*
 * Decodes iLBC payloads through two libavcodec contexts, one per frame mode, and supplies the
 * factory entries that turn SDP formats into decoder and encoder configurations. ParsePayload
 * picks the mode from the payload length and cuts a multi-frame payload into one
 * LegacyEncodedAudioFrame per frame, each pointing back at this decoder. DecodeInternal later
 * picks the context by the same length rule, so each frame reaches the context of its own mode.
 * Reset, which the constructor calls, reopens both contexts, while a failed decode reopens only
 * the context that failed. The encoder SdpToConfig and MakeAudioEncoder yield nothing.
 */
#include "modules/audio_coding/codecs/ilbc/audio_codecs_ilbc.h"

#include <utility>

#include "absl/strings/match.h"
#include "modules/audio_coding/codecs/ilbc/internal/av_ilbc_context.h"
#include "modules/audio_coding/codecs/internal/sdp_parameter_readers.h"
#include "modules/audio_coding/codecs/legacy_encoded_audio_frame.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace ovelo {
namespace {

using ::vrtc::ilbc_internal::AvIlbcContext;
using ::vrtc::ilbc_internal::kIlbc20MsFrameBytes;
using ::vrtc::ilbc_internal::kIlbc20MsFrameSamples;
using ::vrtc::ilbc_internal::kIlbc30MsFrameBytes;
using ::vrtc::ilbc_internal::kIlbc30MsFrameSamples;

// Accepts the name in any letter case, but only at 8000 Hz with one channel.
bool IsIlbcFormat(const SdpAudioFormat& format) {
  return absl::EqualsIgnoreCase(format.name, "ILBC") && format.clockrate_hz == 8000 &&
         format.num_channels == 1;
}

}  // namespace

constexpr size_t AudioDecoderIlbcImpl::kMaxPayloadBytes;

AudioDecoderIlbcImpl::AudioDecoderIlbcImpl() {
  Reset();
}

AudioDecoderIlbcImpl::~AudioDecoderIlbcImpl() = default;

std::vector<AudioDecoder::ParseResult> AudioDecoderIlbcImpl::ParsePayload(
    rtc::ovelo::Buffer&& payload, uint32_t timestamp) {
  std::vector<ParseResult> results;
  const size_t size = payload.size();
  // 950 is the least common multiple of 38 and 50, so below it no nonempty length is a multiple of
  // both frame sizes, and the mode choice below cannot be ambiguous.
  if (size >= kMaxPayloadBytes) {
    RTC_LOG(LS_WARNING) << "AudioDecoderIlbcImpl::ParsePayload: Payload too large";
    return results;
  }
  size_t frame_bytes;
  uint32_t timestamps_per_frame;
  // An empty payload takes this branch, fails the single-frame test and leaves the loop at once,
  // giving no frames.
  if (size % kIlbc20MsFrameBytes == 0) {
    frame_bytes = kIlbc20MsFrameBytes;
    timestamps_per_frame = kIlbc20MsFrameSamples;
  } else if (size % kIlbc30MsFrameBytes == 0) {
    frame_bytes = kIlbc30MsFrameBytes;
    timestamps_per_frame = kIlbc30MsFrameSamples;
  } else {
    RTC_LOG(LS_WARNING) << "AudioDecoderIlbcImpl::ParsePayload: Invalid payload";
    return results;
  }
  if (size == frame_bytes) {
    results.emplace_back(timestamp, 0,
                         std::make_unique<LegacyEncodedAudioFrame>(this, std::move(payload)));
    return results;
  }
  uint32_t frame_timestamp = timestamp;
  // Example: 100 bytes are not a multiple of 38 but are two 50-byte 30 ms frames, placed at
  // timestamp and timestamp + 240.
  for (size_t offset = 0; offset < size; offset += frame_bytes) {
    results.emplace_back(frame_timestamp, 0,
                         std::make_unique<LegacyEncodedAudioFrame>(
                             this, rtc::ovelo::Buffer(payload.data() + offset, frame_bytes)));
    frame_timestamp += timestamps_per_frame;
  }
  return results;
}

bool AudioDecoderIlbcImpl::HasDecodePlc() const {
  return true;
}

size_t AudioDecoderIlbcImpl::DecodePlc(size_t /*num_frames*/, int16_t* /*decoded*/) {
  // libavcodec's iLBC decoder cannot be told a frame was lost.
  return 0;
}

// Opening a fresh context discards the old one, which drops all decoder history for both modes.
void AudioDecoderIlbcImpl::Reset() {
  context_20ms_ = AvIlbcContext::Open(kIlbc20MsFrameBytes);
  context_30ms_ = AvIlbcContext::Open(kIlbc30MsFrameBytes);
}

int AudioDecoderIlbcImpl::SampleRateHz() const {
  return 8000;
}

size_t AudioDecoderIlbcImpl::Channels() const {
  return 1;
}

int AudioDecoderIlbcImpl::DecodeInternal(const uint8_t* encoded, size_t encoded_len,
                                         int /*sample_rate_hz*/, int16_t* decoded,
                                         SpeechType* speech_type) {
  // The duration of an iLBC payload is not reported, so the output's room is
  // never checked by the caller: the size bound keeps the samples written
  // below 4320.
  if (encoded_len == 0 || encoded_len >= kMaxPayloadBytes) return -1;
  std::unique_ptr<AvIlbcContext>* context;
  if (encoded_len % kIlbc20MsFrameBytes == 0) {
    context = &context_20ms_;
  } else if (encoded_len % kIlbc30MsFrameBytes == 0) {
    context = &context_30ms_;
  } else {
    return -1;
  }
  // A context whose Open failed stays null until the next Reset, and every payload of its mode
  // fails here.
  if (*context == nullptr) return -1;
  *speech_type = kSpeech;
  const int samples = (*context)->Decode(encoded, encoded_len, decoded);
  if (samples < 0) {
    // A refused frame leaves libavcodec's state unknown: start that mode
    // afresh.
    *context = AvIlbcContext::Open((*context)->frame_bytes());
    return -1;
  }
  return samples;
}

absl::optional<AudioDecoderIlbc::Config> AudioDecoderIlbc::SdpToConfig(
    const SdpAudioFormat& format) {
  if (!IsIlbcFormat(format)) return absl::nullopt;
  return Config();
}

void AudioDecoderIlbc::AppendSupportedDecoders(std::vector<AudioCodecSpec>* specs) {
  specs->push_back({{"ILBC", 8000, 1}, {8000, 1, 13300}});
}

std::unique_ptr<AudioDecoder> AudioDecoderIlbc::MakeAudioDecoder(const Config& /*config*/) {
  return std::make_unique<AudioDecoderIlbcImpl>();
}

bool AudioEncoderIlbcConfig::IsOk() const {
  return frame_size_ms == 20 || frame_size_ms == 30 || frame_size_ms == 40 ||
         frame_size_ms == 60;
}

absl::optional<AudioEncoderIlbc::Config> AudioEncoderIlbc::ConfigFromFormat(
    const SdpAudioFormat& format) {
  if (!IsIlbcFormat(format)) return absl::nullopt;
  Config config;
  // Example: ptime 45 gives 40 ms and passes; ptime 50 gives 50 ms, which IsOk refuses, so the
  // format yields none.
  config.frame_size_ms = codec_internal::FrameSizeFromPtime(format, 30, 20, 60);
  if (!config.IsOk()) return absl::nullopt;
  return config;
}

int AudioEncoderIlbc::TargetBitrate(const Config& config) {
  // The rates are frame bits over frame time: 38 × 8 bits / 20 ms = 15200 bps and 50 × 8 bits / 30
  // ms ≈ 13333 bps. Packets of 40 and 60 ms carry two such frames.
  return config.frame_size_ms == 20 || config.frame_size_ms == 40 ? 15200 : 13333;
}

absl::optional<AudioEncoderIlbc::Config> AudioEncoderIlbc::SdpToConfig(
    const SdpAudioFormat& /*format*/) {
  return absl::nullopt;
}

void AudioEncoderIlbc::AppendSupportedEncoders(std::vector<AudioCodecSpec>* /*specs*/) {}

AudioCodecInfo AudioEncoderIlbc::QueryAudioEncoder(const Config& config) {
  return AudioCodecInfo(8000, 1, TargetBitrate(config));
}

std::unique_ptr<AudioEncoder> AudioEncoderIlbc::MakeAudioEncoder(const Config& /*config*/,
                                                                 int /*payload_type*/) {
  return nullptr;
}

}  // namespace ovelo
}  // namespace vrtc
