/*
 * Wraps the G.722 codec routines as the engine's mono and stereo decoders and its multichannel
 * encoder, and provides the SDP factories that choose them. Audio runs at 16 kHz while RTP
 * timestamps advance at 8 kHz, and each encoded byte carries two samples, so 10 ms of one channel
 * is 160 samples and 80 bytes. The encoder buffers 10 ms blocks per channel until a packet's worth
 * has arrived, encodes each channel separately, then interleaves the channels' codes nibble by
 * nibble. The stereo decoder undoes that interleaving before decoding each channel with its own
 * state, and the decoder factory picks the mono or stereo class from the channel count.
 */
#include "modules/audio_coding/codecs/g722/audio_codecs_g722.h"

#include <utility>

#include "absl/strings/match.h"
#include "modules/audio_coding/codecs/internal/sdp_parameter_readers.h"
#include "modules/audio_coding/codecs/legacy_encoded_audio_frame.h"
#include "rtc_base/checks.h"

namespace vrtc {
namespace ovelo {
namespace {

constexpr int kSampleRateHz = 16000;
constexpr int kRtpTimestampRateHz = 8000;
constexpr uint32_t kTimestampsPerMs = 16;
// 10 ms at kSampleRateHz: 16000 / 100 = 160 samples per channel.
constexpr size_t kSamplesPer10Ms = 160;

}  // namespace

AudioDecoderG722Impl::AudioDecoderG722Impl() {
  // Failing to create the decoder state is a hard check that aborts; Reset then runs the codec's
  // decoder reset on the new state.
  RTC_CHECK_EQ(0, VrtcG722_NewDecoder(&dec_state_));
  Reset();
}

AudioDecoderG722Impl::~AudioDecoderG722Impl() {
  VrtcG722_ReleaseDecoder(dec_state_);
}

std::vector<AudioDecoder::ParseResult> AudioDecoderG722Impl::ParsePayload(
    rtc::ovelo::Buffer&& payload, uint32_t timestamp) {
  // Splits the payload by sample count at 8 bytes per ms, which is 64 kbps for one channel; the
  // stereo decoder passes 16.
  return LegacyEncodedAudioFrame::SplitBySamples(this, std::move(payload), timestamp, 8,
                                                 kTimestampsPerMs);
}

void AudioDecoderG722Impl::Reset() {
  VrtcG722_ResetDecoder(dec_state_);
}

int AudioDecoderG722Impl::PacketDuration(const uint8_t* /*encoded*/, size_t encoded_len) const {
  // Each byte decodes to two samples: a 160-byte payload is 320 samples, 20 ms at 16 kHz.
  return static_cast<int>(2 * encoded_len);
}

int AudioDecoderG722Impl::PacketDurationRedundant(const uint8_t* encoded,
                                                  size_t encoded_len) const {
  return PacketDuration(encoded, encoded_len);
}

int AudioDecoderG722Impl::SampleRateHz() const {
  return kSampleRateHz;
}

size_t AudioDecoderG722Impl::Channels() const {
  return 1;
}

int AudioDecoderG722Impl::DecodeInternal(const uint8_t* encoded, size_t encoded_len,
                                         int /*sample_rate_hz*/, int16_t* decoded,
                                         SpeechType* speech_type) {
  int16_t temp_type = 1;
  const size_t ret = VrtcG722_DecodeBlock(dec_state_, decoded, encoded, encoded_len, &temp_type);
  *speech_type = ConvertSpeechType(temp_type);
  return static_cast<int>(ret);
}

AudioDecoderG722StereoImpl::AudioDecoderG722StereoImpl() {
  RTC_CHECK_EQ(0, VrtcG722_NewDecoder(&dec_state_left_));
  RTC_CHECK_EQ(0, VrtcG722_NewDecoder(&dec_state_right_));
  Reset();
}

AudioDecoderG722StereoImpl::~AudioDecoderG722StereoImpl() {
  VrtcG722_ReleaseDecoder(dec_state_left_);
  VrtcG722_ReleaseDecoder(dec_state_right_);
}

std::vector<AudioDecoder::ParseResult> AudioDecoderG722StereoImpl::ParsePayload(
    rtc::ovelo::Buffer&& payload, uint32_t timestamp) {
  return LegacyEncodedAudioFrame::SplitBySamples(this, std::move(payload), timestamp, 16,
                                                 kTimestampsPerMs);
}

void AudioDecoderG722StereoImpl::Reset() {
  VrtcG722_ResetDecoder(dec_state_left_);
  VrtcG722_ResetDecoder(dec_state_right_);
}

int AudioDecoderG722StereoImpl::PacketDuration(const uint8_t* /*encoded*/,
                                               size_t encoded_len) const {
  // Each channel gets one byte of every pair, and each byte gives two samples, so samples per
  // channel equal the even part of the length: 161 bytes give 160.
  return static_cast<int>(encoded_len & ~static_cast<size_t>(1));
}

int AudioDecoderG722StereoImpl::SampleRateHz() const {
  return kSampleRateHz;
}

size_t AudioDecoderG722StereoImpl::Channels() const {
  return 2;
}

int AudioDecoderG722StereoImpl::DecodeInternal(const uint8_t* encoded, size_t encoded_len,
                                               int /*sample_rate_hz*/, int16_t* decoded,
                                               SpeechType* speech_type) {
  // An odd last byte holds half a code pair and is ignored.
  const size_t pairs = encoded_len / 2;
  // Byte 2i carries the high nibbles of left and right code i, byte 2i + 1
  // their low nibbles: writing each pair to its place gives all left codes
  // followed by all right codes in one pass.
  std::unique_ptr<uint8_t[]> deinterleaved(new uint8_t[2 * pairs + 1]);
  // For example, left code 0xAB and right code 0xCD arrive as a = 0xAC and b = 0xBD; the loop
  // rebuilds 0xAB as 0xA0 | 0x0B and 0xCD as 0xC0 | 0x0D.
  for (size_t i = 0; i < pairs; ++i) {
    const uint8_t a = encoded[2 * i];
    const uint8_t b = encoded[2 * i + 1];
    deinterleaved[i] = static_cast<uint8_t>((a & 0xF0) | (b >> 4));
    deinterleaved[pairs + i] = static_cast<uint8_t>(((a & 0x0F) << 4) | (b & 0x0F));
  }
  // Each channel's pairs bytes decode to 2 * pairs samples, so both channels fit in 4 * pairs; the
  // right channel is decoded directly after the left channel's output.
  std::unique_ptr<int16_t[]> channels(new int16_t[4 * pairs + 1]);
  int16_t temp_type = 1;
  const size_t left =
      VrtcG722_DecodeBlock(dec_state_left_, channels.get(), deinterleaved.get(), pairs, &temp_type);
  const size_t right = VrtcG722_DecodeBlock(dec_state_right_, channels.get() + left,
                                            deinterleaved.get() + pairs, pairs, &temp_type);
  *speech_type = ConvertSpeechType(temp_type);
  if (left != right) return static_cast<int>(right);
  // Interleaves the samples as L, R, L, R into the caller's buffer, and the return value counts
  // the samples of both channels.
  for (size_t k = 0; k < left; ++k) {
    decoded[2 * k] = channels[k];
    decoded[2 * k + 1] = channels[left + k];
  }
  return static_cast<int>(2 * left);
}

bool AudioEncoderG722Config::IsOk() const {
  // Frame sizes must be whole 10 ms blocks, since the encoder buffers input 10 ms at a time: 20
  // passes, 25 fails.
  return frame_size_ms > 0 && frame_size_ms % 10 == 0 && num_channels >= 1 &&
         num_channels <= static_cast<int>(AudioEncoder::kMaxNumberOfChannels);
}

// interleave_buffer_ holds one high and one low nibble per channel, 2 * channels entries. Each
// channel's encoded_buffer is half its sample count because each output byte codes two samples.
AudioEncoderG722Impl::AudioEncoderG722Impl(const AudioEncoderG722Config& config,
                                           int payload_type)
    : num_channels_(static_cast<size_t>(config.num_channels)),
      payload_type_(payload_type),
      num_10ms_frames_per_packet_(static_cast<size_t>(config.frame_size_ms / 10)),
      encoders_(new EncoderState[static_cast<size_t>(config.num_channels)]),
      interleave_buffer_(2 * static_cast<size_t>(config.num_channels)) {
  RTC_CHECK(config.IsOk());
  const size_t samples_per_channel = SamplesPerChannel();
  for (size_t i = 0; i < num_channels_; ++i) {
    encoders_[i].speech_buffer.reset(new int16_t[samples_per_channel]);
    encoders_[i].encoded_buffer.reset(new uint8_t[samples_per_channel / 2]);
    RTC_CHECK(0 == VrtcG722_CreateEncoder(&encoders_[i].encoder));
  }
  Reset();
}

AudioEncoderG722Impl::~AudioEncoderG722Impl() {
  // Releases every channel's encoder state created in the constructor.
  for (size_t i = 0; i < num_channels_; ++i) VrtcG722_Release(encoders_[i].encoder);
}

int AudioEncoderG722Impl::SampleRateHz() const {
  return kSampleRateHz;
}

size_t AudioEncoderG722Impl::NumChannels() const {
  return num_channels_;
}

int AudioEncoderG722Impl::RtpTimestampRateHz() const {
  return kRtpTimestampRateHz;
}

size_t AudioEncoderG722Impl::Num10MsFramesInNextPacket() const {
  return num_10ms_frames_per_packet_;
}

size_t AudioEncoderG722Impl::Max10MsFramesInAPacket() const {
  return num_10ms_frames_per_packet_;
}

int AudioEncoderG722Impl::GetTargetBitrate() const {
  // 64 kbps per channel, so stereo gives 128000.
  return static_cast<int>(64000 * num_channels_);
}

void AudioEncoderG722Impl::Reset() {
  // Drops any partly buffered packet and reinitialises every channel's encoder; a failed init
  // aborts.
  num_10ms_frames_buffered_ = 0;
  for (size_t i = 0; i < num_channels_; ++i)
    RTC_CHECK(0 == VrtcG722_EncoderInit(encoders_[i].encoder));
}

absl::optional<std::pair<int64_t, int64_t>> AudioEncoderG722Impl::GetFrameLengthRange() const {
  // The frame length is fixed, so min and max are equal: 20 ms gives (20, 20).
  const int64_t ms = static_cast<int64_t>(num_10ms_frames_per_packet_) * 10;
  return std::make_pair(ms, ms);
}

size_t AudioEncoderG722Impl::SamplesPerChannel() const {
  return kSamplesPer10Ms * num_10ms_frames_per_packet_;
}

AudioEncoder::EncodedInfo AudioEncoderG722Impl::EncodeImpl(uint32_t rtp_timestamp,
                                                           absl::Span<const int16_t> audio,
                                                           rtc::ovelo::Buffer* encoded) {
  // The packet's timestamp is that of its first 10 ms block.
  if (num_10ms_frames_buffered_ == 0) first_timestamp_in_buffer_ = rtp_timestamp;

  // The input is one 10 ms block interleaved by channel. Each channel's samples go to its own
  // speech buffer at the block's offset; for example, the second block of a 20 ms packet starts at
  // 160.
  const size_t start = kSamplesPer10Ms * num_10ms_frames_buffered_;
  for (size_t i = 0; i < kSamplesPer10Ms; ++i) {
    for (size_t j = 0; j < num_channels_; ++j)
      encoders_[j].speech_buffer[start + i] = audio[i * num_channels_ + j];
  }
  // Until a packet's worth is buffered, returns an empty info and writes nothing.
  if (++num_10ms_frames_buffered_ < num_10ms_frames_per_packet_) return EncodedInfo();

  RTC_CHECK_EQ(num_10ms_frames_buffered_, num_10ms_frames_per_packet_);
  num_10ms_frames_buffered_ = 0;
  const size_t samples_per_channel = SamplesPerChannel();
  for (size_t i = 0; i < num_channels_; ++i) {
    const size_t bytes_encoded =
        VrtcG722_EncodeBlock(encoders_[i].encoder, encoders_[i].encoded_buffer.get(),
                             encoders_[i].speech_buffer.get(), samples_per_channel);
    // The codec must produce exactly one byte per two samples; any other count aborts.
    RTC_CHECK_EQ(bytes_encoded, samples_per_channel / 2);
  }

  // Appends after whatever `encoded` already holds: 20 ms of stereo adds 160 * 2 = 320 bytes.
  const size_t bytes_to_encode = samples_per_channel / 2 * num_channels_;
  const size_t old_size = encoded->size();
  encoded->SetSize(old_size + bytes_to_encode);
  uint8_t* out = encoded->data() + old_size;
  // Each encoded byte position of all channels becomes `num_channels_`
  // bytes: their high nibbles in channel order, then their low nibbles,
  // packed two to a byte.
  for (size_t i = 0; i < samples_per_channel / 2; ++i) {
    for (size_t j = 0; j < num_channels_; ++j) {
      const uint8_t code = encoders_[j].encoded_buffer[i];
      interleave_buffer_[j] = code >> 4;
      interleave_buffer_[num_channels_ + j] = code & 0x0F;
    }
    // With two channels the buffer is [high0, high1, low0, low1]. Byte one packs both high nibbles
    // and byte two both low nibbles, the layout the stereo decoder expects; with one channel the
    // code is rebuilt unchanged.
    for (size_t k = 0; k < num_channels_; ++k) {
      out[i * num_channels_ + k] =
          static_cast<uint8_t>(interleave_buffer_[2 * k] << 4 | interleave_buffer_[2 * k + 1]);
    }
  }
  EncodedInfo info;
  info.encoded_bytes = bytes_to_encode;
  info.encoded_timestamp = first_timestamp_in_buffer_;
  info.payload_type = payload_type_;
  info.encoder_type = CodecType::kG722;
  return info;
}

absl::optional<AudioDecoderG722::Config> AudioDecoderG722::SdpToConfig(
    const SdpAudioFormat& format) {
  // Matches the name G722 case-insensitively at the RTP clock rate of 8000, for mono or stereo
  // only.
  if (absl::EqualsIgnoreCase(format.name, "G722") && format.clockrate_hz == 8000 &&
      (format.num_channels == 1 || format.num_channels == 2)) {
    return Config{static_cast<int>(format.num_channels)};
  }
  return absl::nullopt;
}

void AudioDecoderG722::AppendSupportedDecoders(std::vector<AudioCodecSpec>* specs) {
  // Advertises only the mono format: 16 kHz audio, one channel, 64 kbps.
  specs->push_back({{"G722", 8000, 1}, {16000, 1, 64000}});
}

std::unique_ptr<AudioDecoder> AudioDecoderG722::MakeAudioDecoder(const Config& config) {
  switch (config.num_channels) {
    case 1:
      return std::make_unique<AudioDecoderG722Impl>();
    case 2:
      return std::make_unique<AudioDecoderG722StereoImpl>();
    default:
      // Any other channel count gets no decoder.
      return nullptr;
  }
}

absl::optional<AudioEncoderG722::Config> AudioEncoderG722::SdpToConfig(
    const SdpAudioFormat& format) {
  // The encoder accepts any channel count from 1 to kMaxNumberOfChannels, unlike the decoder
  // side's 1 or 2.
  if (!absl::EqualsIgnoreCase(format.name, "g722") || format.clockrate_hz != 8000 ||
      format.num_channels < 1 || format.num_channels > AudioEncoder::kMaxNumberOfChannels) {
    return absl::nullopt;
  }
  Config config;
  config.num_channels = static_cast<int>(format.num_channels);
  config.frame_size_ms = codec_internal::FrameSizeFromPtime(format, 20, 10, 60);
  return config;
}

void AudioEncoderG722::AppendSupportedEncoders(std::vector<AudioCodecSpec>* specs) {
  specs->push_back({{"G722", 8000, 1}, {16000, 1, 64000}});
}

AudioCodecInfo AudioEncoderG722::QueryAudioEncoder(const Config& config) {
  // The bitrate scales with channels: 2 channels report 128000 bps.
  return AudioCodecInfo(16000, static_cast<size_t>(config.num_channels),
                        config.num_channels * 64000);
}

std::unique_ptr<AudioEncoder> AudioEncoderG722::MakeAudioEncoder(const Config& config,
                                                                 int payload_type) {
  // An invalid config returns null here instead of reaching the constructor's hard check.
  if (!config.IsOk()) return nullptr;
  return std::make_unique<AudioEncoderG722Impl>(config, payload_type);
}

}  // namespace ovelo
}  // namespace vrtc
