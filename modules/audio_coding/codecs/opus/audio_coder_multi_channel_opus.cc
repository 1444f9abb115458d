/*
 * Turns a negotiated SDP format into multistream Opus encoder and decoder configurations,
 * validates them, and builds coders over libopus's multistream calls. StreamLayoutFromFormat reads
 * the three stream parameters for both ConfigFromFormat paths. Each IsOk is checked again before
 * any libopus instance is made, so an invalid layout yields no coder rather than a failed check.
 * The encoder collects 10 ms blocks in input_buffer_ until a whole packet is present, encodes it
 * in one call and stamps it with the first block's timestamp. The decoder owns its libopus state,
 * splits a payload into an optional FEC frame and a primary frame, and scales libopus's
 * per-channel sample counts up to interleaved totals.
 */
#include "modules/audio_coding/codecs/opus/audio_coder_multi_channel_opus.h"

#include <algorithm>
#include <utility>

#include "absl/strings/match.h"
#include "modules/audio_coding/codecs/opus/audio_decoder_opus.h"
#include "modules/audio_coding/codecs/opus/audio_encoder_opus_config.h"
#include "modules/audio_coding/codecs/opus/internal/opus_sdp_parameters.h"
#include "modules/audio_coding/codecs/opus/opus_interface.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/numerics/safe_conversions.h"
#include "modules/audio_coding/codecs/opus/internal/opus_speech_type.h"

namespace vrtc {

namespace {

// Both coders report this rate; only the encoder's ConfigFromFormat requires a 48000 clock rate.
constexpr int kMultistreamSampleRateHz = 48000;
// A mapping entry of 255 names no stream channel; both range checks let it through, and the
// encoder's duplicate check skips it.
constexpr unsigned char kUnusedChannel = 255;
constexpr int kMaxDecoderChannels = 24;

// Channel counts and the stream layout both fit libopus's 8-bit mapping.
bool LayoutFits(int64_t num_channels, int num_streams, int coupled_streams) {
  // Example: 6 channels over 4 streams with 2 coupled gives 6 < 256 and 4 + 2 = 6 < 255, so the
  // layout fits.
  return num_channels < 256 && num_streams + coupled_streams < 255;
}

// An empty mapping passes. With 6 stream channels, entries 0 to 5 and 255 are allowed and 6 is
// not.
bool MappingInRange(const std::vector<unsigned char>& mapping, int num_stream_channels) {
  return std::all_of(mapping.begin(), mapping.end(), [&](unsigned char entry) {
    return entry == kUnusedChannel || entry < num_stream_channels;
  });
}

// Values are copied from the format without checks; they may be negative or inconsistent, and IsOk
// judges them later.
struct StreamLayout {
  int num_streams;
  int coupled_streams;
  std::vector<unsigned char> channel_mapping;
};

// The three multistream parameters; none when a number is missing or does
// not parse, or the mapping does not parse.
absl::optional<StreamLayout> StreamLayoutFromFormat(const SdpAudioFormat& format) {
  const absl::optional<int64_t> streams =
      opus_internal::GetIntegerParameter(format, "num_streams");
  const absl::optional<int64_t> coupled =
      opus_internal::GetIntegerParameter(format, "coupled_streams");
  if (!streams || !coupled) return absl::nullopt;
  // The parameters arrive as int64; values outside int's range are refused here, so the casts
  // below cannot wrap.
  if (*streams < INT32_MIN || *streams > INT32_MAX || *coupled < INT32_MIN ||
      *coupled > INT32_MAX) {
    return absl::nullopt;
  }
  absl::optional<std::vector<uint8_t>> mapping = opus_internal::ChannelMapping(format);
  if (!mapping) return absl::nullopt;
  return StreamLayout{static_cast<int>(*streams), static_cast<int>(*coupled),
                      std::vector<unsigned char>(mapping->begin(), mapping->end())};
}

}  // namespace

// Out-of-class definition that gives the in-class constant storage if it is odr-used.
constexpr int AudioEncoderMultiChannelOpusConfig::kDefaultFrameSizeMs;

AudioEncoderMultiChannelOpusConfig::AudioEncoderMultiChannelOpusConfig() = default;
AudioEncoderMultiChannelOpusConfig::AudioEncoderMultiChannelOpusConfig(
    const AudioEncoderMultiChannelOpusConfig&) = default;
AudioEncoderMultiChannelOpusConfig::~AudioEncoderMultiChannelOpusConfig() = default;
AudioEncoderMultiChannelOpusConfig& AudioEncoderMultiChannelOpusConfig::operator=(
    const AudioEncoderMultiChannelOpusConfig&) = default;

bool AudioEncoderMultiChannelOpusConfig::IsOk() const {
  // Only a positive multiple of 10 passes: 20 and 60 pass, 25 does not. Num10msFramesPerPacket's
  // exact division depends on this.
  if (frame_size_ms <= 0 || frame_size_ms % 10 != 0) return false;
  if (num_channels > 254) return false;
  if (bitrate_bps < AudioEncoderOpusConfig::kMinBitrateBps ||
      bitrate_bps > AudioEncoderOpusConfig::kMaxBitrateBps) {
    return false;
  }
  if (complexity < 0 || complexity > 10) return false;
  if (num_streams < 0 || coupled_streams < 0 || coupled_streams > num_streams) return false;
  // libopus builds no coder without a stream or without a channel, and a
  // remote format can ask for either (num_streams=0 with an empty mapping).
  if (num_streams < 1 || num_channels < 1) return false;
  // Every input channel needs exactly one mapping entry.
  if (channel_mapping.size() != num_channels) return false;
  // A coupled stream carries two channels and an uncoupled one carries one, so 4 streams with 2
  // coupled give 4 + 2 = 6 stream channels.
  const int num_stream_channels = num_streams + coupled_streams;
  if (!LayoutFits(static_cast<int64_t>(num_channels), num_streams, coupled_streams)) return false;
  // The range check must come first: the loop below indexes `named` by each entry.
  if (!MappingInRange(channel_mapping, num_stream_channels)) return false;
  // The encoder feeds each stream channel from exactly one input channel.
  std::vector<bool> named(static_cast<size_t>(num_stream_channels), false);
  for (unsigned char entry : channel_mapping) {
    if (entry == kUnusedChannel) continue;
    // A stream channel fed twice is refused; "0,0,1" fails here.
    if (named[entry]) return false;
    named[entry] = true;
  }
  // Every stream channel must be fed. With 2 streams and 1 coupled there are 3 stream channels,
  // and "0,1,255" leaves channel 2 unfed.
  return std::all_of(named.begin(), named.end(), [](bool b) { return b; });
}

bool AudioDecoderMultiChannelOpusConfig::IsOk() const {
  if (num_channels < 0 || num_streams < 0 || coupled_streams < 0) return false;
  // Decoders carry at most 24 channels: the jitter buffer keeps per-channel
  // state for every one a remote format announces. libopus decodes nothing
  // without a stream or a channel.
  if (num_channels < 1 || num_channels > kMaxDecoderChannels || num_streams < 1) return false;
  if (coupled_streams > num_streams) return false;
  if (channel_mapping.size() != static_cast<size_t>(num_channels)) return false;
  // Unlike the encoder, unfed stream channels and repeated entries both pass; only the range is
  // checked.
  if (!LayoutFits(num_channels, num_streams, coupled_streams)) return false;
  // Several output channels may copy one stream channel.
  return MappingInRange(channel_mapping, num_streams + coupled_streams);
}

// The name matches without regard to case and the clock must be 48000. The layout is parsed last,
// and any layout failure discards the whole result.
absl::optional<AudioEncoderMultiChannelOpusConfig> AudioEncoderMultiChannelOpus::ConfigFromFormat(
    const SdpAudioFormat& format) {
  if (!absl::EqualsIgnoreCase(format.name, "multiopus") || format.clockrate_hz != 48000) {
    return absl::nullopt;
  }
  AudioEncoderMultiChannelOpusConfig config;
  config.num_channels = format.num_channels;
  config.frame_size_ms = opus_internal::FrameSizeMsFromPtime(format);
  config.max_playback_rate_hz = opus_internal::MaxPlaybackRateHz(format);
  config.fec_enabled = opus_internal::IsParameterOne(format, "useinbandfec");
  config.dtx_enabled = opus_internal::IsParameterOne(format, "usedtx");
  config.cbr_enabled = opus_internal::IsParameterOne(format, "cbr");
  // The channel count is capped at 2^20 so the int64 product cannot overflow. The tests expect
  // 192000 for six channels at full playback rate and 80000 for four at 16000.
  const int64_t default_bitrate =
      static_cast<int64_t>(opus_internal::DefaultBitratePerChannel(config.max_playback_rate_hz)) *
      static_cast<int64_t>(std::min<size_t>(config.num_channels, 1u << 20));
  // A channel count far beyond libopus's limit would overflow the default;
  // such a configuration is refused later anyway.
  const int default_bitrate_bps =
      static_cast<int>(std::min<int64_t>(default_bitrate, INT32_MAX));
  // With no maxaveragebitrate the default stands; the tests expect 999999 to come back as 510000.
  config.bitrate_bps =
      opus_internal::MaxAverageBitrate(format, default_bitrate_bps).value_or(default_bitrate_bps);
  // Mono uses the VoIP mode; any other count, including zero, uses the audio mode.
  config.application = config.num_channels == 1
                           ? AudioEncoderMultiChannelOpusConfig::ApplicationMode::kVoip
                           : AudioEncoderMultiChannelOpusConfig::ApplicationMode::kAudio;
  // The list is fixed and is not checked against frame_size_ms.
  config.supported_frame_lengths_ms = {10, 20, 40, 60, 120};
  absl::optional<StreamLayout> layout = StreamLayoutFromFormat(format);
  if (!layout) return absl::nullopt;
  config.num_streams = layout->num_streams;
  config.coupled_streams = layout->coupled_streams;
  config.channel_mapping = std::move(layout->channel_mapping);
  return config;
}

AudioCodecInfo AudioEncoderMultiChannelOpus::QueryEncoder(
    const AudioEncoderMultiChannelOpusConfig& config) {
  // The minimum and maximum bitrates are borrowed from the single-stream Opus configuration.
  AudioCodecInfo info(kMultistreamSampleRateHz, config.num_channels, config.bitrate_bps,
                      AudioEncoderOpusConfig::kMinBitrateBps,
                      AudioEncoderOpusConfig::kMaxBitrateBps);
  info.allow_comfort_noise = false;
  info.supports_network_adaption = false;
  return info;
}

std::unique_ptr<AudioEncoder> AudioEncoderMultiChannelOpus::MakeAudioEncoder(
    const AudioEncoderMultiChannelOpusConfig& config, int payload_type) {
  // Returns null when Create refuses the configuration.
  return AudioEncoderMultiChannelOpusImpl::Create(config, payload_type);
}

absl::optional<AudioDecoderMultiChannelOpusConfig> AudioDecoderMultiChannelOpus::ConfigFromFormat(
    const SdpAudioFormat& format) {
  absl::optional<StreamLayout> layout = StreamLayoutFromFormat(format);
  if (!layout) return absl::nullopt;
  AudioDecoderMultiChannelOpusConfig config;
  // The clamp keeps a huge count large instead of wrapping to a negative int; IsOk then refuses
  // anything above 24.
  config.num_channels = static_cast<int>(std::min<size_t>(format.num_channels, INT32_MAX));
  config.num_streams = layout->num_streams;
  config.coupled_streams = layout->coupled_streams;
  config.channel_mapping = std::move(layout->channel_mapping);
  return config;
}

std::unique_ptr<AudioDecoder> AudioDecoderMultiChannelOpus::MakeAudioDecoder(
    const AudioDecoderMultiChannelOpusConfig& config,
    absl::optional<AudioCodecPairId> /*codec_pair_id*/) {
  // Checked first so that libopus is only handed a layout that has passed every check above.
  if (!config.IsOk()) return nullptr;
  VrtcOpusDecInst* dec_state = nullptr;
  if (VrtcOpus_MultistreamDecoderCreate(&dec_state, static_cast<size_t>(config.num_channels),
                                        config.num_streams, config.coupled_streams,
                                        config.channel_mapping.data()) != 0) {
    return nullptr;
  }
  // On success the new decoder takes ownership of dec_state and frees it in its destructor.
  return std::make_unique<AudioDecoderMultiChannelOpusImpl>(dec_state, config);
}

std::unique_ptr<AudioEncoderMultiChannelOpusImpl> AudioEncoderMultiChannelOpusImpl::Create(
    const AudioEncoderMultiChannelOpusConfig& config, int payload_type) {
  if (!config.IsOk()) return nullptr;
  // The configuration comes from a negotiated format: a layout libopus still
  // refuses gives no encoder rather than stopping the process.
  std::unique_ptr<AudioEncoderMultiChannelOpusImpl> encoder(
      new AudioEncoderMultiChannelOpusImpl(payload_type));
  // RecreateEncoderInstance runs IsOk again and builds the libopus instance; if it fails, the
  // partly built encoder is destroyed here.
  if (!encoder->RecreateEncoderInstance(config)) return nullptr;
  return encoder;
}

AudioEncoderMultiChannelOpusImpl::AudioEncoderMultiChannelOpusImpl(int payload_type)
    : payload_type_(payload_type) {}

AudioEncoderMultiChannelOpusImpl::~AudioEncoderMultiChannelOpusImpl() {
  // inst_ stays null if libopus refused the layout, so the destructor frees nothing in that case.
  if (inst_ != nullptr) {
    RTC_CHECK_EQ(0, VrtcOpus_EncoderFree(inst_));
  }
}

int AudioEncoderMultiChannelOpusImpl::SampleRateHz() const { return kMultistreamSampleRateHz; }

size_t AudioEncoderMultiChannelOpusImpl::NumChannels() const { return config_.num_channels; }

// Packets have a fixed length, so the next and the maximum frame counts are equal: 20 ms gives 2.
size_t AudioEncoderMultiChannelOpusImpl::Num10MsFramesInNextPacket() const {
  return Num10msFramesPerPacket();
}

size_t AudioEncoderMultiChannelOpusImpl::Max10MsFramesInAPacket() const {
  return Num10msFramesPerPacket();
}

int AudioEncoderMultiChannelOpusImpl::GetTargetBitrate() const { return config_.bitrate_bps; }

// Discards any buffered input. If libopus now refuses the stored configuration, the process stops.
void AudioEncoderMultiChannelOpusImpl::Reset() { RTC_CHECK(RecreateEncoderInstance(config_)); }

size_t AudioEncoderMultiChannelOpusImpl::Num10msFramesPerPacket() const {
  // The division is exact because IsOk requires a multiple of 10.
  return static_cast<size_t>(rtc::CheckedDivExact(config_.frame_size_ms, 10));
}

size_t AudioEncoderMultiChannelOpusImpl::SamplesPer10msFrame() const {
  // 480 samples per channel per 10 ms at 48 kHz, interleaved: six channels give 2880.
  return static_cast<size_t>(kMultistreamSampleRateHz / 100) * config_.num_channels;
}

bool AudioEncoderMultiChannelOpusImpl::RecreateEncoderInstance(
    const AudioEncoderMultiChannelOpusConfig& config) {
  // A refused configuration returns before anything changes, so the old instance and config_ stay
  // in place.
  if (!config.IsOk()) return false;
  // config_ is stored before libopus is called. If creation fails, config_ holds the new
  // configuration while inst_ is null.
  config_ = config;
  if (inst_ != nullptr) {
    RTC_CHECK_EQ(0, VrtcOpus_EncoderFree(inst_));
  }
  inst_ = nullptr;
  input_buffer_.clear();
  // Reserves one packet of input: 20 ms over six channels is 2 × 2880 = 5760 samples.
  input_buffer_.reserve(Num10msFramesPerPacket() * SamplesPer10msFrame());
  if (VrtcOpus_MultistreamEncoderCreate(
          &inst_, config.num_channels,
          config.application == AudioEncoderMultiChannelOpusConfig::ApplicationMode::kVoip ? 0
                                                                                          : 1,
          config.num_streams, config.coupled_streams, config.channel_mapping.data()) != 0) {
    RTC_LOG(LS_ERROR) << "libopus refused a multistream encoder of " << config.num_channels
                      << " channels, " << config.num_streams << " streams ("
                      << config.coupled_streams << " coupled)";
    // Clears inst_ again in case the failed create wrote to it, so the destructor never frees a
    // half-made instance.
    inst_ = nullptr;
    return false;
  }
  const int bitrate = config.bitrate_bps;
  // Once the instance exists, each setter must succeed; a failure stops the process.
  RTC_CHECK_EQ(0, VrtcOpus_SetBitRate(inst_, bitrate));
  RTC_LOG(LS_SENSITIVE) << "Set Opus bitrate to " << bitrate << " bps.";
  if (config.fec_enabled) {
    RTC_CHECK_EQ(0, VrtcOpus_EnableFec(inst_));
    RTC_LOG(LS_SENSITIVE) << "Opus enable FEC";
  } else {
    RTC_CHECK_EQ(0, VrtcOpus_DisableFec(inst_));
    RTC_LOG(LS_SENSITIVE) << "Opus disable FEC";
  }
  RTC_CHECK_EQ(0, VrtcOpus_SetMaxPlaybackRate(inst_, config.max_playback_rate_hz));
  RTC_LOG(LS_SENSITIVE) << "Set Opus playback rate to " << config.max_playback_rate_hz << " hz.";
  // The configured complexity is only checked; the coder runs at the
  // single-stream encoder's default.
  RTC_CHECK_EQ(0, VrtcOpus_SetComplexity(inst_, AudioEncoderOpusConfig().complexity));
  RTC_LOG(LS_SENSITIVE) << "Set Opus coding complexity to " << AudioEncoderOpusConfig().complexity;
  if (config.dtx_enabled) {
    RTC_CHECK_EQ(0, VrtcOpus_EnableDtx(inst_));
    RTC_LOG(LS_SENSITIVE) << "Opus enable DTX";
  } else {
    RTC_CHECK_EQ(0, VrtcOpus_DisableDtx(inst_));
    RTC_LOG(LS_SENSITIVE) << "Opus disable DTX";
  }
  if (config.cbr_enabled) {
    RTC_CHECK_EQ(0, VrtcOpus_EnableCbr(inst_));
    RTC_LOG(LS_SENSITIVE) << "Opus enable CBR";
  } else {
    RTC_CHECK_EQ(0, VrtcOpus_DisableCbr(inst_));
    RTC_LOG(LS_SENSITIVE) << "Opus disable CBR";
  }
  num_channels_to_encode_ = config.num_channels;
  // EncodeImpl copies this into config_.frame_size_ms after each packet. Here it equals the
  // configured length.
  next_frame_length_ms_ = config.frame_size_ms;
  RTC_LOG(LS_SENSITIVE) << "Set Opus frame length to " << config.frame_size_ms << " ms";
  return true;
}

AudioEncoder::EncodedInfo AudioEncoderMultiChannelOpusImpl::EncodeImpl(
    uint32_t rtp_timestamp, absl::Span<const int16_t> audio, rtc::Buffer* encoded) {
  // Only the first block of a packet sets the timestamp, so a 20 ms packet carries the timestamp
  // of its first 10 ms block.
  if (input_buffer_.empty()) packet_timestamp_ = rtp_timestamp;
  input_buffer_.insert(input_buffer_.end(), audio.cbegin(), audio.cend());
  // Until a packet is complete, the call returns an empty info. At 20 ms the first 10 ms call
  // returns nothing and the second encodes.
  if (input_buffer_.size() < Num10msFramesPerPacket() * SamplesPer10msFrame()) {
    return EncodedInfo();
  }
  // Callers must hand over exact 10 ms blocks so the buffer lands exactly on the packet size;
  // overshooting stops the process.
  RTC_CHECK(input_buffer_.size() == Num10msFramesPerPacket() * SamplesPer10msFrame());

  const size_t max_encoded_bytes =
      Num10msFramesPerPacket() * 20 * static_cast<size_t>(config_.bitrate_bps / 8000 + 1);
  const size_t max_elements = std::min<size_t>(max_encoded_bytes, kVrtcOpusMaxPacketBytes);
  const size_t old_size = encoded->size();
  // The output is appended after what encoded already holds. The buffer grows by the uncapped
  // estimate, which is never smaller than max_elements.
  encoded->SetSize(old_size + max_encoded_bytes);
  const int32_t status = VrtcOpus_Encode(
      inst_, input_buffer_.data(),
      rtc::CheckedDivExact(input_buffer_.size(), config_.num_channels), max_elements,
      encoded->data() + old_size);
  RTC_CHECK(status >= 0);
  const size_t written_elements = static_cast<size_t>(status);
  RTC_CHECK(written_elements <= max_elements);
  // Shrinks the buffer back to the bytes libopus actually wrote.
  encoded->SetSize(old_size + written_elements);

  input_buffer_.clear();
  config_.frame_size_ms = next_frame_length_ms_;

  EncodedInfo info;
  info.encoded_bytes = written_elements;
  info.encoded_timestamp = packet_timestamp_;
  info.payload_type = payload_type_;
  // Every finished packet is marked as speech and kOther, whatever its content.
  info.send_even_if_empty = true;
  info.speech = true;
  info.encoder_type = CodecType::kOther;
  return info;
}

AudioDecoderMultiChannelOpusImpl::AudioDecoderMultiChannelOpusImpl(
    VrtcOpusDecInst* dec_state, const AudioDecoderMultiChannelOpusConfig& config)
    : dec_state_(dec_state), config_(config) {
  RTC_CHECK(dec_state_ != nullptr);
  // The state is reinitialised before use, which is the same call Reset makes.
  VrtcOpus_DecoderInit(dec_state_);
}

AudioDecoderMultiChannelOpusImpl::~AudioDecoderMultiChannelOpusImpl() {
  VrtcOpus_DecoderFree(dec_state_);
}

std::vector<AudioDecoder::ParseResult> AudioDecoderMultiChannelOpusImpl::ParsePayload(
    rtc::Buffer&& payload, uint32_t timestamp) {
  std::vector<ParseResult> results;
  // An FEC frame is added only when libopus finds FEC data. It is queued first, moved earlier by
  // the redundant duration with priority 1, and the unsigned subtraction wraps modulo 2^32.
  if (PacketHasFec(payload.data(), payload.size())) {
    const int duration = PacketDurationRedundant(payload.data(), payload.size());
    // The copy is needed because the payload itself is moved into the primary frame below.
    rtc::Buffer payload_copy(payload.data(), payload.size());
    std::unique_ptr<EncodedAudioFrame> fec_frame(
        new OpusFrame(this, std::move(payload_copy), false));
    results.emplace_back(timestamp - static_cast<uint32_t>(duration), 1, std::move(fec_frame));
  }
  std::unique_ptr<EncodedAudioFrame> frame(new OpusFrame(this, std::move(payload), true));
  results.emplace_back(timestamp, 0, std::move(frame));
  return results;
}

void AudioDecoderMultiChannelOpusImpl::Reset() { VrtcOpus_DecoderInit(dec_state_); }

int AudioDecoderMultiChannelOpusImpl::PacketDuration(const uint8_t* encoded,
                                                     size_t encoded_len) const {
  // The result is in samples per channel: a 20 ms packet gives 960.
  return VrtcOpus_DurationEst(dec_state_, encoded, encoded_len);
}

int AudioDecoderMultiChannelOpusImpl::PacketDurationRedundant(const uint8_t* encoded,
                                                              size_t encoded_len) const {
  // Without FEC data, the redundant duration falls back to the primary duration.
  if (!PacketHasFec(encoded, encoded_len)) return PacketDuration(encoded, encoded_len);
  return VrtcOpus_FecDurationEst(encoded, encoded_len, kMultistreamSampleRateHz);
}

bool AudioDecoderMultiChannelOpusImpl::PacketHasFec(const uint8_t* encoded,
                                                    size_t encoded_len) const {
  return VrtcOpus_PacketHasFec(encoded, encoded_len) == 1;
}

int AudioDecoderMultiChannelOpusImpl::SampleRateHz() const { return kMultistreamSampleRateHz; }

size_t AudioDecoderMultiChannelOpusImpl::Channels() const {
  return static_cast<size_t>(config_.num_channels);
}

int AudioDecoderMultiChannelOpusImpl::DecodeInternal(const uint8_t* encoded, size_t encoded_len,
                                                     int /*sample_rate_hz*/, int16_t* decoded,
                                                     SpeechType* speech_type) {
  int16_t audio_type = 1;
  // audio_type starts at 1 in case libopus leaves it unset. The requested rate is ignored and
  // output is always 48 kHz.
  int ret = VrtcOpus_Decode(dec_state_, encoded, encoded_len, decoded, &audio_type);
  // libopus counts samples per channel; multiplying gives the interleaved total, so 960 becomes
  // 5760 for six channels. Errors (zero or less) pass through unscaled.
  if (ret > 0) ret *= config_.num_channels;
  *speech_type = opus_internal::ToSpeechType(audio_type);
  return ret;
}

int AudioDecoderMultiChannelOpusImpl::DecodeRedundantInternal(const uint8_t* encoded,
                                                              size_t encoded_len,
                                                              int sample_rate_hz,
                                                              int16_t* decoded,
                                                              SpeechType* speech_type) {
  // Without FEC data, the packet's primary audio is decoded instead.
  if (!PacketHasFec(encoded, encoded_len)) {
    return DecodeInternal(encoded, encoded_len, sample_rate_hz, decoded, speech_type);
  }
  int16_t audio_type = 1;
  int ret = VrtcOpus_DecodeFec(dec_state_, encoded, encoded_len, decoded, &audio_type);
  if (ret > 0) ret *= config_.num_channels;
  *speech_type = opus_internal::ToSpeechType(audio_type);
  return ret;
}

}  // namespace vrtc
