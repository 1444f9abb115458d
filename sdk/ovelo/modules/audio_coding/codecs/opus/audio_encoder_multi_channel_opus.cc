/*
 * Encodes 48 kHz interleaved PCM of any channel count into single Opus multistream packets whose
 * layout is given explicitly by stream counts and a channel mapping. The factory entry builds a
 * configuration from a "multiopus" format, and IsOk checks that layout before any encoder exists.
 * Construction and Reset both go through RecreateEncoderInstance, which replaces the libopus
 * encoder and applies every setting from the configuration. EncodeImpl gathers 10 ms chunks until
 * a packet's worth is held, then encodes it in one call stamped with the first chunk's RTP
 * timestamp.
 */
#include "modules/audio_coding/codecs/opus/audio_encoder_multi_channel_opus.h"

#include <algorithm>
#include <utility>

#include "absl/strings/match.h"
#include "modules/audio_coding/codecs/internal/sdp_parameter_readers.h"
#include "modules/audio_coding/codecs/opus/audio_encoder_opus.h"
#include "modules/audio_coding/codecs/opus/internal/opus_sdp_rules.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace vrtc {
namespace ovelo {
namespace {

// The only rate this encoder runs at; SampleRateHz and the per-10 ms sample count both use it.
constexpr int kSampleRateHz = 48000;
// A mapping entry of this value leaves that input channel out of every stream.
constexpr unsigned char kUnusedChannel = 255;

}  // namespace

AudioEncoderMultiChannelOpusConfig::AudioEncoderMultiChannelOpusConfig() = default;
AudioEncoderMultiChannelOpusConfig::AudioEncoderMultiChannelOpusConfig(
    const AudioEncoderMultiChannelOpusConfig&) = default;
AudioEncoderMultiChannelOpusConfig::~AudioEncoderMultiChannelOpusConfig() = default;
AudioEncoderMultiChannelOpusConfig& AudioEncoderMultiChannelOpusConfig::operator=(
    const AudioEncoderMultiChannelOpusConfig&) = default;

// Rejects, among others, frame sizes that are not positive multiples of 10 ms and bitrates outside
// the single-stream encoder's limits.
bool AudioEncoderMultiChannelOpusConfig::IsOk() const {
  if (frame_size_ms <= 0 || frame_size_ms % 10 != 0) return false;
  if (num_channels > 254) return false;
  if (bitrate_bps < AudioEncoderOpusConfig::kMinBitrateBps ||
      bitrate_bps > AudioEncoderOpusConfig::kMaxBitrateBps) {
    return false;
  }
  if (complexity < 0 || complexity > 10) return false;
  if (num_streams < 0 || coupled_streams < 0 || coupled_streams > num_streams) return false;
  // libopus builds no coder without a stream or a channel, and treating its
  // refusal as fatal would let a remote format (num_streams=0 with an empty
  // mapping) end the process.
  if (num_streams < 1 || num_channels < 1) return false;
  if (channel_mapping.size() != num_channels) return false;
  // Each coupled stream codes two channels, so coded channels = streams + coupled streams; e.g. 4
  // streams with 2 coupled gives 6.
  const int num_stream_channels = num_streams + coupled_streams;
  if (num_stream_channels >= 255) return false;
  // Marks which coded channels some input channel feeds; a second input feeding the same coded
  // channel, or an entry past the last coded channel, fails the check. With 6 coded channels, the
  // mapping 0,4,1,2,3,5 feeds each exactly once and passes.
  std::vector<bool> fed(static_cast<size_t>(num_stream_channels), false);
  for (unsigned char entry : channel_mapping) {
    if (entry == kUnusedChannel) continue;
    if (entry >= num_stream_channels || fed[entry]) return false;
    fed[entry] = true;
  }
  // A coded channel that no input feeds also fails, so on success the non-255 entries form a
  // permutation of 0..coded channels-1.
  return std::all_of(fed.begin(), fed.end(), [](bool b) { return b; });
}

std::unique_ptr<AudioEncoder> AudioEncoderMultiChannelOpusImpl::MakeAudioEncoder(
    const AudioEncoderMultiChannelOpusConfig& config, int payload_type) {
  // Invalid configurations yield null here, so the constructor's check below only stops on a
  // libopus refusal.
  if (!config.IsOk()) return nullptr;
  return std::unique_ptr<AudioEncoder>(new AudioEncoderMultiChannelOpusImpl(config, payload_type));
}

AudioEncoderMultiChannelOpusImpl::AudioEncoderMultiChannelOpusImpl(
    const AudioEncoderMultiChannelOpusConfig& config, int payload_type)
    : payload_type_(payload_type) {
  RTC_CHECK(RecreateEncoderInstance(config));
}

AudioEncoderMultiChannelOpusImpl::~AudioEncoderMultiChannelOpusImpl() {
  RTC_CHECK_EQ(0, VrtcOpus_EncoderFree(inst_));
}

int AudioEncoderMultiChannelOpusImpl::SampleRateHz() const {
  return kSampleRateHz;
}

size_t AudioEncoderMultiChannelOpusImpl::NumChannels() const {
  return config_.num_channels;
}

size_t AudioEncoderMultiChannelOpusImpl::Num10MsFramesInNextPacket() const {
  return Num10msFramesPerPacket();
}

size_t AudioEncoderMultiChannelOpusImpl::Max10MsFramesInAPacket() const {
  return Num10msFramesPerPacket();
}

int AudioEncoderMultiChannelOpusImpl::GetTargetBitrate() const {
  return config_.bitrate_bps;
}

void AudioEncoderMultiChannelOpusImpl::Reset() {
  // Rebuilds the encoder with the same configuration, which also drops any samples buffered for an
  // unfinished packet.
  RTC_CHECK(RecreateEncoderInstance(config_));
}

absl::optional<std::pair<int64_t, int64_t>> AudioEncoderMultiChannelOpusImpl::GetFrameLengthRange()
    const {
  // The frame length is fixed by the configuration, so the range is a single value.
  return std::make_pair<int64_t, int64_t>(config_.frame_size_ms, config_.frame_size_ms);
}

size_t AudioEncoderMultiChannelOpusImpl::Num10msFramesPerPacket() const {
  return static_cast<size_t>(config_.frame_size_ms / 10);
}

size_t AudioEncoderMultiChannelOpusImpl::SamplesPer10msFrame() const {
  // Interleaved samples in 10 ms: e.g. 6 channels × 480 = 2880.
  return config_.num_channels * (kSampleRateHz / 100);
}

bool AudioEncoderMultiChannelOpusImpl::RecreateEncoderInstance(
    const AudioEncoderMultiChannelOpusConfig& config) {
  // On an invalid configuration nothing changes: the old config_ and encoder stay in place.
  if (!config.IsOk()) return false;
  config_ = config;
  if (inst_) {
    RTC_CHECK_EQ(0, VrtcOpus_EncoderFree(inst_));
  }
  inst_ = nullptr;
  // Samples buffered for the old encoder are discarded rather than fed to the new one.
  input_buffer_.clear();
  input_buffer_.reserve(Num10msFramesPerPacket() * SamplesPer10msFrame());
  // The application mode maps to 0 for kVoip and 1 for kAudio; every later setter runs on the
  // fresh instance, so all configured options are reapplied on each rebuild.
  RTC_CHECK_EQ(0, VrtcOpus_MultistreamEncoderCreate(
                      &inst_, config.num_channels,
                      config.application ==
                              AudioEncoderMultiChannelOpusConfig::ApplicationMode::kVoip
                          ? 0
                          : 1,
                      static_cast<size_t>(config.num_streams),
                      static_cast<size_t>(config.coupled_streams), config.channel_mapping.data()));
  RTC_CHECK_EQ(0, VrtcOpus_SetBitRate(inst_, config.bitrate_bps));
  RTC_LOG(LS_VERBOSE) << "Set Opus bitrate to " << config.bitrate_bps << " bps.";
  if (config.fec_enabled) {
    RTC_CHECK_EQ(0, VrtcOpus_EnableFec(inst_));
    RTC_LOG(LS_VERBOSE) << "Opus enable FEC";
  } else {
    RTC_CHECK_EQ(0, VrtcOpus_DisableFec(inst_));
    RTC_LOG(LS_VERBOSE) << "Opus disable FEC";
  }
  RTC_CHECK_EQ(0, VrtcOpus_SetMaxPlaybackRate(inst_, config.max_playback_rate_hz));
  RTC_LOG(LS_VERBOSE) << "Set Opus playback rate to " << config.max_playback_rate_hz << " hz.";
  // Always the single-stream encoder's default, whatever was configured.
  RTC_CHECK_EQ(0, VrtcOpus_SetComplexity(inst_, AudioEncoderOpusConfig().complexity));
  RTC_LOG(LS_VERBOSE) << "Set Opus coding complexity to " << AudioEncoderOpusConfig().complexity;
  if (config.dtx_enabled) {
    RTC_CHECK_EQ(0, VrtcOpus_EnableDtx(inst_));
    RTC_LOG(LS_VERBOSE) << "Opus enable DTX";
  } else {
    RTC_CHECK_EQ(0, VrtcOpus_DisableDtx(inst_));
    RTC_LOG(LS_VERBOSE) << "Opus disable DTX";
  }
  if (config.cbr_enabled) {
    RTC_CHECK_EQ(0, VrtcOpus_EnableCbr(inst_));
    RTC_LOG(LS_VERBOSE) << "Opus enable CBR";
  } else {
    RTC_CHECK_EQ(0, VrtcOpus_DisableCbr(inst_));
    RTC_LOG(LS_VERBOSE) << "Opus disable CBR";
  }
  num_channels_to_encode_ = NumChannels();
  next_frame_length_ms_ = config_.frame_size_ms;
  RTC_LOG(LS_VERBOSE) << "Set Opus frame length to " << config_.frame_size_ms << " ms";
  return true;
}

AudioEncoder::EncodedInfo AudioEncoderMultiChannelOpusImpl::EncodeImpl(
    uint32_t rtp_timestamp, absl::Span<const int16_t> audio, rtc::ovelo::Buffer* encoded) {
  // Only the first chunk of a packet sets the timestamp, so the packet is stamped with the time of
  // its oldest audio.
  if (input_buffer_.empty()) first_timestamp_in_buffer_ = rtp_timestamp;
  input_buffer_.insert(input_buffer_.end(), audio.begin(), audio.end());
  // Until a full packet is held, an empty EncodedInfo is returned and nothing is written to the
  // output.
  if (input_buffer_.size() < Num10msFramesPerPacket() * SamplesPer10msFrame()) {
    return EncodedInfo();
  }
  // Callers must deliver chunks that fill the packet exactly; overshooting it stops the process.
  RTC_CHECK_EQ(input_buffer_.size(), Num10msFramesPerPacket() * SamplesPer10msFrame());

  // Room for twice the bytes the target bitrate fills, rounded up per ms: at 32000 bps and 20 ms,
  // 2 × (4 + 1) × 20 = 200 bytes.
  const size_t max_encoded_bytes =
      Num10msFramesPerPacket() * static_cast<size_t>(config_.bitrate_bps / 8000 + 1) * 20;
  const size_t old_size = encoded->size();
  encoded->SetSize(old_size + max_encoded_bytes);
  // The output is grown before encoding and shrunk to the bytes written afterwards; libopus gets
  // per-channel sample count and a capacity capped at 32767.
  const int status = VrtcOpus_Encode(inst_, input_buffer_.data(),
                                     input_buffer_.size() / config_.num_channels,
                                     std::min<size_t>(max_encoded_bytes, 32767),
                                     encoded->data() + old_size);
  RTC_CHECK_GE(status, 0);
  const size_t written_elements = static_cast<size_t>(status);
  RTC_CHECK(written_elements <= max_encoded_bytes);
  encoded->SetSize(old_size + written_elements);
  input_buffer_.clear();
  config_.frame_size_ms = next_frame_length_ms_;

  EncodedInfo info;
  info.encoded_bytes = written_elements;
  info.encoded_timestamp = first_timestamp_in_buffer_;
  info.payload_type = payload_type_;
  info.send_even_if_empty = true;
  info.speech = true;
  info.encoder_type = CodecType::kOther;
  return info;
}

absl::optional<AudioEncoderMultiChannelOpusConfig> AudioEncoderMultiChannelOpus::SdpToConfig(
    const SdpAudioFormat& format) {
  // Only "multiopus" at 48 kHz with at most 254 channels is accepted.
  if (!absl::EqualsIgnoreCase(format.name, "multiopus") || format.clockrate_hz != 48000 ||
      format.num_channels > 254) {
    return absl::nullopt;
  }
  Config config;
  config.num_channels = format.num_channels;
  config.frame_size_ms = opus_internal::FrameSizeMs(format);
  config.max_playback_rate_hz = opus_internal::MaxPlaybackRateHz(format);
  config.fec_enabled = opus_internal::IsOne(format, "useinbandfec");
  config.dtx_enabled = opus_internal::IsOne(format, "usedtx");
  config.cbr_enabled = opus_internal::IsOne(format, "cbr");
  config.bitrate_bps =
      opus_internal::BitrateBps(format, config.num_channels, config.max_playback_rate_hz);
  config.application = config.num_channels == 1
                           ? AudioEncoderMultiChannelOpusConfig::ApplicationMode::kVoip
                           : AudioEncoderMultiChannelOpusConfig::ApplicationMode::kAudio;
  config.supported_frame_lengths_ms = {10, 20, 40, 60, 120};
  // The three layout parameters are mandatory; missing any one, or a channel mapping that fails to
  // parse, yields no configuration.
  const absl::optional<int> streams = codec_internal::GetIntParameter(format, "num_streams");
  const absl::optional<int> coupled = codec_internal::GetIntParameter(format, "coupled_streams");
  const auto mapping_text = format.parameters.find("channel_mapping");
  if (!streams || !coupled || mapping_text == format.parameters.end()) return absl::nullopt;
  absl::optional<std::vector<unsigned char>> mapping =
      codec_internal::ParseChannelMapping(mapping_text->second);
  if (!mapping) return absl::nullopt;
  config.num_streams = *streams;
  config.coupled_streams = *coupled;
  config.channel_mapping = std::move(*mapping);
  // The layout is validated last, so a parsed mapping that does not match the channel or stream
  // counts is still refused.
  if (!config.IsOk()) return absl::nullopt;
  return config;
}

// Adds no spec, so this entry advertises no format of its own.
void AudioEncoderMultiChannelOpus::AppendSupportedEncoders(
    std::vector<AudioCodecSpec>* /*specs*/) {}

AudioCodecInfo AudioEncoderMultiChannelOpus::QueryAudioEncoder(const Config& config) {
  AudioCodecInfo info(kSampleRateHz, config.num_channels, config.bitrate_bps,
                      AudioEncoderOpusConfig::kMinBitrateBps,
                      AudioEncoderOpusConfig::kMaxBitrateBps);
  info.allow_comfort_noise = false;
  // Unlike the single-stream encoder, no network adaptation is advertised.
  info.supports_network_adaption = false;
  return info;
}

std::unique_ptr<AudioEncoder> AudioEncoderMultiChannelOpus::MakeAudioEncoder(const Config& config,
                                                                             int payload_type) {
  return AudioEncoderMultiChannelOpusImpl::MakeAudioEncoder(config, payload_type);
}

}  // namespace ovelo
}  // namespace vrtc
