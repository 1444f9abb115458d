/*
 * Implements the L16 (16-bit linear) and G.711 mu-law/A-law audio codecs, along with factory
 * entries that turn an SdpAudioFormat into a validated Config and then into a codec object. The
 * decoders hand payloads to LegacyEncodedAudioFrame::SplitBySamples, which cuts them into
 * fixed-duration frames. They decode only whole sample frames through the g711 conversion helpers.
 * The shared encoder base collects incoming audio in speech_buffer_ until one packet's worth of
 * samples is present. It then calls the subclass's EncodeCall and stamps the packet with the
 * timestamp of the first buffered chunk. Unsupported formats or configs produce nullopt or nullptr
 * rather than a failure.
 */
#include "modules/audio_coding/codecs/pcm/audio_codecs_pcm.h"

#include <utility>

#include "absl/strings/match.h"
#include "modules/audio_coding/codecs/g711/g711_sample_conversion.h"
#include "modules/audio_coding/codecs/internal/sdp_parameter_readers.h"
#include "modules/audio_coding/codecs/legacy_encoded_audio_frame.h"
#include "rtc_base/checks.h"

namespace vrtc {
namespace ovelo {
namespace {

// G.711 runs only at this rate: SampleRateHz reports it, and both G.711 SdpToConfig functions
// reject any other clock rate.
constexpr int kG711SampleRateHz = 8000;

// These are the only L16 rates accepted, by the decoder constructor, both SdpToConfig functions
// and both Make functions.
bool IsL16Rate(int rate) {
  return rate == 8000 || rate == 16000 || rate == 32000 || rate == 48000;
}

// The range is inclusive, 1..max, so zero channels is always rejected.
bool ChannelsOk(size_t channels, size_t max) {
  return channels >= 1 && channels <= max;
}

}  // namespace

// L16 decoder.

AudioDecoderPcm16B::AudioDecoderPcm16B(int sample_rate_hz, size_t num_channels)
    : sample_rate_hz_(sample_rate_hz), num_channels_(num_channels) {
  // These are debug-only checks, so the factory functions validate rate and channels before
  // constructing.
  RTC_DCHECK(IsL16Rate(sample_rate_hz));
  RTC_DCHECK(ChannelsOk(num_channels, kMaxNumberOfChannels));
}

std::vector<AudioDecoder::ParseResult> AudioDecoderPcm16B::ParsePayload(
    rtc::ovelo::Buffer&& payload, uint32_t timestamp) {
  // The split size is 2 bytes per 16-bit sample × channels × samples per ms. For example, stereo
  // at 16 kHz gives 2*2*16 = 64 bytes and 16 timestamp ticks per millisecond.
  const int samples_per_ms = sample_rate_hz_ / 1000;
  return LegacyEncodedAudioFrame::SplitBySamples(this, std::move(payload), timestamp,
                                                 2 * num_channels_ * samples_per_ms,
                                                 static_cast<uint32_t>(samples_per_ms));
}

void AudioDecoderPcm16B::Reset() {}

// The result counts samples per channel. For example, 640 bytes of stereo gives 640/(2*2) = 160,
// and a trailing partial frame is dropped by the integer division.
int AudioDecoderPcm16B::PacketDuration(const uint8_t* /*encoded*/, size_t encoded_len) const {
  return static_cast<int>(encoded_len / (2 * num_channels_));
}

// Redundant copies use the same byte layout, so they have the same duration.
int AudioDecoderPcm16B::PacketDurationRedundant(const uint8_t* encoded,
                                                size_t encoded_len) const {
  return PacketDuration(encoded, encoded_len);
}

int AudioDecoderPcm16B::SampleRateHz() const {
  return sample_rate_hz_;
}

size_t AudioDecoderPcm16B::Channels() const {
  return num_channels_;
}

// The requested sample rate is ignored and every frame is reported as speech. The return value is
// whatever DecodeL16 reports for the truncated byte count.
int AudioDecoderPcm16B::DecodeInternal(const uint8_t* encoded, size_t encoded_len,
                                       int /*sample_rate_hz*/, int16_t* decoded,
                                       SpeechType* speech_type) {
  // Only whole sample frames (one sample of every channel) are decoded.
  const size_t usable = encoded_len - encoded_len % (2 * num_channels_);
  *speech_type = kSpeech;
  return static_cast<int>(::vrtc::g711::DecodeL16(encoded, usable, decoded));
}

// G.711 decoders.

std::vector<AudioDecoder::ParseResult> AudioDecoderG711Base::ParsePayload(
    rtc::ovelo::Buffer&& payload, uint32_t timestamp) {
  // G.711 uses one byte per sample at 8 kHz, so each millisecond is 8 × channels bytes and 8
  // timestamp ticks.
  return LegacyEncodedAudioFrame::SplitBySamples(this, std::move(payload), timestamp,
                                                 8 * num_channels_, 8);
}

void AudioDecoderG711Base::Reset() {}

int AudioDecoderG711Base::PacketDuration(const uint8_t* /*encoded*/, size_t encoded_len) const {
  // One byte per sample per channel, so 160 bytes of stereo lasts 80 samples.
  return static_cast<int>(encoded_len / num_channels_);
}

int AudioDecoderG711Base::PacketDurationRedundant(const uint8_t* encoded,
                                                  size_t encoded_len) const {
  return PacketDuration(encoded, encoded_len);
}

int AudioDecoderG711Base::SampleRateHz() const {
  return kG711SampleRateHz;
}

size_t AudioDecoderG711Base::Channels() const {
  return num_channels_;
}

int AudioDecoderG711Base::DecodeInternal(const uint8_t* encoded, size_t encoded_len,
                                         int /*sample_rate_hz*/, int16_t* decoded,
                                         SpeechType* speech_type) {
  // For example, 161 bytes of stereo leaves 160 usable bytes. mu_law_ selects which expansion is
  // applied.
  const size_t usable = encoded_len - encoded_len % num_channels_;
  *speech_type = kSpeech;
  const size_t samples = mu_law_ ? ::vrtc::g711::DecodeMuLaw(encoded, usable, decoded)
                                 : ::vrtc::g711::DecodeALaw(encoded, usable, decoded);
  return static_cast<int>(samples);
}

// Encoders.

bool AudioEncoderPcm::Config::IsOk() const {
  // The frame size must be a positive multiple of 10 ms and the channel count must be within
  // 1..max.
  return frame_size_ms > 0 && frame_size_ms % 10 == 0 &&
         ChannelsOk(num_channels, AudioEncoder::kMaxNumberOfChannels);
}

// full_frame_samples_ counts interleaved samples across all channels. For example, 2 channels × 20
// ms × 8000 Hz / 1000 = 320. Multiplying before dividing keeps the result exact.
AudioEncoderPcm::AudioEncoderPcm(const Config& config, int sample_rate_hz)
    : sample_rate_hz_(sample_rate_hz),
      num_channels_(config.num_channels),
      payload_type_(config.payload_type),
      num_10ms_frames_per_packet_(static_cast<size_t>(config.frame_size_ms / 10)),
      full_frame_samples_(config.num_channels * static_cast<size_t>(config.frame_size_ms) *
                          static_cast<size_t>(sample_rate_hz) / 1000) {
  // These checks abort in release builds as well, unlike the decoder's DCHECKs.
  RTC_CHECK_GT(sample_rate_hz, 0) << "Sample rate must be larger than 0 Hz";
  RTC_CHECK_EQ(config.frame_size_ms % 10, 0)
      << "Frame size must be an integer multiple of 10 ms.";
  // Reserving a full packet up front means the appends in EncodeImpl never reallocate before a
  // packet completes.
  speech_buffer_.reserve(full_frame_samples_);
}

AudioEncoderPcm::~AudioEncoderPcm() = default;

int AudioEncoderPcm::SampleRateHz() const {
  return sample_rate_hz_;
}

size_t AudioEncoderPcm::NumChannels() const {
  return num_channels_;
}

// The packet length is fixed, so the next packet and the maximum are always the same value.
size_t AudioEncoderPcm::Num10MsFramesInNextPacket() const {
  return num_10ms_frames_per_packet_;
}

size_t AudioEncoderPcm::Max10MsFramesInAPacket() const {
  return num_10ms_frames_per_packet_;
}

// The result is in bits per second: 8 bits × bytes per sample × rate × channels. For example, 2
// bytes per sample at 16 kHz stereo gives 8*2*16000*2 = 512000.
int AudioEncoderPcm::GetTargetBitrate() const {
  return static_cast<int>(8 * BytesPerSample() * static_cast<size_t>(SampleRateHz()) *
                          NumChannels());
}

// Partially accumulated audio is discarded, so the next EncodeImpl call records a fresh first
// timestamp.
void AudioEncoderPcm::Reset() {
  speech_buffer_.clear();
}

// Minimum and maximum are identical because the frame length cannot change.
absl::optional<std::pair<int64_t, int64_t>> AudioEncoderPcm::GetFrameLengthRange() const {
  const int64_t ms = static_cast<int64_t>(num_10ms_frames_per_packet_) * 10;
  return std::make_pair(ms, ms);
}

AudioEncoder::EncodedInfo AudioEncoderPcm::EncodeImpl(uint32_t rtp_timestamp,
                                                      absl::Span<const int16_t> audio,
                                                      rtc::ovelo::Buffer* encoded) {
  // The packet carries the timestamp of its first chunk, not of the chunk that completes it.
  if (speech_buffer_.empty()) first_timestamp_in_buffer_ = rtp_timestamp;
  speech_buffer_.insert(speech_buffer_.end(), audio.begin(), audio.end());
  // While accumulating, an empty EncodedInfo is returned and encoded is left untouched.
  if (speech_buffer_.size() < full_frame_samples_) return EncodedInfo();
  // The chunk sizes must add up exactly to a packet. For example, a 20 ms mono 8 kHz packet fed 10
  // ms chunks reaches 80 and then 160. Any overshoot aborts.
  RTC_CHECK(speech_buffer_.size() == full_frame_samples_);
  // This upper bound assumes BytesPerSample bytes per input sample. The buffer is grown to it and
  // then shrunk to the bytes actually written.
  const size_t max_elements = full_frame_samples_ * BytesPerSample();
  const size_t old_size = encoded->size();
  // New bytes are appended after any existing content of encoded rather than replacing it.
  encoded->SetSize(old_size + max_elements);
  const size_t written_elements =
      EncodeCall(speech_buffer_.data(), full_frame_samples_, encoded->data() + old_size);
  RTC_CHECK(written_elements <= max_elements);
  encoded->SetSize(old_size + written_elements);
  // Clearing here lets the next call start a new packet and capture its timestamp.
  speech_buffer_.clear();
  EncodedInfo info;
  info.encoded_bytes = written_elements;
  info.encoded_timestamp = first_timestamp_in_buffer_;
  info.payload_type = payload_type_;
  info.encoder_type = GetCodecType();
  return info;
}

// Each call compresses one full packet from EncodeImpl, producing one byte per input sample.
size_t AudioEncoderPcmU::EncodeCall(const int16_t* audio, size_t input_len, uint8_t* encoded) {
  return ::vrtc::g711::EncodeMuLaw(audio, input_len, encoded);
}

size_t AudioEncoderPcmA::EncodeCall(const int16_t* audio, size_t input_len, uint8_t* encoded) {
  return ::vrtc::g711::EncodeALaw(audio, input_len, encoded);
}

// Converts one full packet to the L16 byte format via the shared g711 helper.
size_t AudioEncoderPcm16B::EncodeCall(const int16_t* audio, size_t input_len,
                                      uint8_t* encoded) {
  return ::vrtc::g711::EncodeL16(audio, input_len, encoded);
}

// Factory entries.

absl::optional<AudioDecoderL16::Config> AudioDecoderL16::SdpToConfig(
    const SdpAudioFormat& format) {
  // The codec name matches case-insensitively. The clock rate must be an L16 rate and the channel
  // count within 1..max.
  if (!absl::EqualsIgnoreCase(format.name, "L16") || !IsL16Rate(format.clockrate_hz) ||
      !ChannelsOk(format.num_channels, AudioDecoder::kMaxNumberOfChannels)) {
    return absl::nullopt;
  }
  // The SDP clock rate is used directly as the decoder sample rate.
  return Config{format.clockrate_hz, static_cast<int>(format.num_channels)};
}

// L16 advertises no specs, but SdpToConfig still accepts it when it is requested explicitly.
void AudioDecoderL16::AppendSupportedDecoders(std::vector<AudioCodecSpec>* /*specs*/) {}

// The config is checked again here because callers may build it without SdpToConfig.
std::unique_ptr<AudioDecoder> AudioDecoderL16::MakeAudioDecoder(const Config& config) {
  if (!IsL16Rate(config.sample_rate_hz) || config.num_channels < 1 ||
      config.num_channels > static_cast<int>(AudioDecoder::kMaxNumberOfChannels)) {
    return nullptr;
  }
  return std::make_unique<AudioDecoderPcm16B>(config.sample_rate_hz,
                                              static_cast<size_t>(config.num_channels));
}

absl::optional<AudioEncoderL16::Config> AudioEncoderL16::SdpToConfig(
    const SdpAudioFormat& format) {
  if (!absl::EqualsIgnoreCase(format.name, "L16") || !IsL16Rate(format.clockrate_hz) ||
      !ChannelsOk(format.num_channels, AudioEncoder::kMaxNumberOfChannels)) {
    return absl::nullopt;
  }
  Config config;
  config.sample_rate_hz = format.clockrate_hz;
  config.num_channels = static_cast<int>(format.num_channels);
  // The arguments differ from the G.711 call only in the first value, 10 here against 20 there.
  config.frame_size_ms = codec_internal::FrameSizeFromPtime(format, 10, 10, 60);
  return config;
}

void AudioEncoderL16::AppendSupportedEncoders(std::vector<AudioCodecSpec>* /*specs*/) {}

AudioCodecInfo AudioEncoderL16::QueryAudioEncoder(const Config& config) {
  // The bitrate assumes 16 bits per sample. For example, 48000 Hz × 2 channels × 16 = 1536000.
  return AudioCodecInfo(config.sample_rate_hz, static_cast<size_t>(config.num_channels),
                        config.sample_rate_hz * config.num_channels * 16);
}

std::unique_ptr<AudioEncoder> AudioEncoderL16::MakeAudioEncoder(const Config& config,
                                                                int payload_type) {
  // Frame sizes must fall within 10..120 ms in steps of 10. Anything else yields nullptr rather
  // than tripping the encoder's checks.
  if (!IsL16Rate(config.sample_rate_hz) || config.num_channels < 1 ||
      config.num_channels > static_cast<int>(AudioEncoder::kMaxNumberOfChannels) ||
      config.frame_size_ms < 10 || config.frame_size_ms > 120 || config.frame_size_ms % 10 != 0) {
    return nullptr;
  }
  AudioEncoderPcm16B::Config c;
  c.frame_size_ms = config.frame_size_ms;
  c.num_channels = static_cast<size_t>(config.num_channels);
  c.payload_type = payload_type;
  return std::make_unique<AudioEncoderPcm16B>(c, config.sample_rate_hz);
}

absl::optional<AudioDecoderG711::Config> AudioDecoderG711::SdpToConfig(
    const SdpAudioFormat& format) {
  const bool is_pcmu = absl::EqualsIgnoreCase(format.name, "PCMU");
  const bool is_pcma = absl::EqualsIgnoreCase(format.name, "PCMA");
  // PCMU and PCMA are accepted only at an 8000 Hz clock rate.
  if (format.clockrate_hz != 8000 || !(is_pcmu || is_pcma) ||
      !ChannelsOk(format.num_channels, AudioDecoder::kMaxNumberOfChannels)) {
    return absl::nullopt;
  }
  return Config{is_pcmu ? Config::Type::kPcmU : Config::Type::kPcmA,
                static_cast<int>(format.num_channels)};
}

void AudioDecoderG711::AppendSupportedDecoders(std::vector<AudioCodecSpec>* specs) {
  for (const char* name : {"PCMU", "PCMA"}) {
    // Each name is advertised as mono at 8 kHz and 64000 bps.
    specs->push_back({{name, 8000, 1}, {8000, 1, 64000}});
  }
}

std::unique_ptr<AudioDecoder> AudioDecoderG711::MakeAudioDecoder(const Config& config) {
  // Only the channel count needs checking here, because the rate is fixed at 8 kHz.
  if (config.num_channels < 1 ||
      config.num_channels > static_cast<int>(AudioDecoder::kMaxNumberOfChannels)) {
    return nullptr;
  }
  const size_t channels = static_cast<size_t>(config.num_channels);
  switch (config.type) {
    case Config::Type::kPcmU:
      return std::make_unique<AudioDecoderPcmU>(channels);
    case Config::Type::kPcmA:
      return std::make_unique<AudioDecoderPcmA>(channels);
  }
  // This is reached only if type holds a value outside the enum.
  return nullptr;
}

absl::optional<AudioEncoderG711::Config> AudioEncoderG711::SdpToConfig(
    const SdpAudioFormat& format) {
  const bool is_pcmu = absl::EqualsIgnoreCase(format.name, "PCMU");
  const bool is_pcma = absl::EqualsIgnoreCase(format.name, "PCMA");
  if (format.clockrate_hz != 8000 || !(is_pcmu || is_pcma) ||
      !ChannelsOk(format.num_channels, AudioEncoder::kMaxNumberOfChannels)) {
    return absl::nullopt;
  }
  Config config;
  config.type = is_pcmu ? Config::Type::kPcmU : Config::Type::kPcmA;
  config.num_channels = static_cast<int>(format.num_channels);
  // The arguments differ from the L16 call only in the first value, 20 here against 10 there.
  config.frame_size_ms = codec_internal::FrameSizeFromPtime(format, 20, 10, 60);
  return config;
}

void AudioEncoderG711::AppendSupportedEncoders(std::vector<AudioCodecSpec>* specs) {
  for (const char* name : {"PCMU", "PCMA"}) {
    specs->push_back({{name, 8000, 1}, {8000, 1, 64000}});
  }
}

AudioCodecInfo AudioEncoderG711::QueryAudioEncoder(const Config& config) {
  // G.711 costs 64 kbps per channel, so stereo reports 128000.
  return AudioCodecInfo(8000, static_cast<size_t>(config.num_channels),
                        64000 * config.num_channels);
}

std::unique_ptr<AudioEncoder> AudioEncoderG711::MakeAudioEncoder(const Config& config,
                                                                 int payload_type) {
  // Unlike the L16 factory, no upper bound is placed on frame_size_ms here.
  if (config.frame_size_ms <= 0 || config.frame_size_ms % 10 != 0 || config.num_channels < 1 ||
      config.num_channels > static_cast<int>(AudioEncoder::kMaxNumberOfChannels)) {
    return nullptr;
  }
  switch (config.type) {
    case Config::Type::kPcmU: {
      AudioEncoderPcmU::Config c;
      c.frame_size_ms = config.frame_size_ms;
      c.num_channels = static_cast<size_t>(config.num_channels);
      c.payload_type = payload_type;
      return std::make_unique<AudioEncoderPcmU>(c);
    }
    case Config::Type::kPcmA: {
      AudioEncoderPcmA::Config c;
      c.frame_size_ms = config.frame_size_ms;
      c.num_channels = static_cast<size_t>(config.num_channels);
      c.payload_type = payload_type;
      return std::make_unique<AudioEncoderPcmA>(c);
    }
  }
  return nullptr;
}

}  // namespace ovelo
}  // namespace vrtc
