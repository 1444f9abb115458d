/*
 * Encodes one or more channels of 16 kHz audio with the VrtcG722 C encoder, one encoder state per
 * channel. EncodeImpl de-interleaves each 10 ms block into per-channel speech buffers and returns
 * empty until a packet's worth of blocks is collected. It then encodes every channel, interleaves
 * their codewords nibble by nibble into the output, and stamps the packet with its first block's
 * timestamp. Reset drops the collected blocks and reinitializes every channel's state.
 */
#include "modules/audio_coding/codecs/g722/audio_encoder_g722.h"

#include "rtc_base/checks.h"

namespace vrtc {
namespace {

constexpr int kEncoderSampleRateHz = 16000;
// 10 ms at 16 kHz.
constexpr size_t kEncoderSamplesPer10Ms = 160;

}  // namespace

AudioEncoderG722Impl::EncoderState::EncoderState() {
  // Aborts if the C encoder cannot be created; the destructor releases it.
  RTC_CHECK(0 == VrtcG722_CreateEncoder(&encoder));
}

AudioEncoderG722Impl::EncoderState::~EncoderState() {
  VrtcG722_Release(encoder);
}

// Non-positive config values become 0 in these initializers, and the IsOk check in the body then
// aborts; a size such as 25 ms would truncate to 2 blocks, but IsOk rejects it too.
AudioEncoderG722Impl::AudioEncoderG722Impl(const AudioEncoderG722Config& config,
                                           int payload_type)
    : num_channels_(config.num_channels > 0 ? static_cast<size_t>(config.num_channels) : 0),
      payload_type_(payload_type),
      num_10ms_frames_per_packet_(
          config.frame_size_ms > 0 ? static_cast<size_t>(config.frame_size_ms / 10) : 0),
      encoders_(new EncoderState[num_channels_]),
      interleave_buffer_(2 * num_channels_) {
  RTC_CHECK(config.IsOk());
  // One packet of samples per channel, e.g. 320 for 20 ms, and half as many codeword bytes, since
  // each byte codes two samples.
  const size_t samples_per_channel = SamplesPerChannel();
  for (size_t i = 0; i < num_channels_; ++i) {
    encoders_[i].speech_buffer.reset(new int16_t[samples_per_channel]);
    encoders_[i].encoded_buffer.SetSize(samples_per_channel / 2);
  }
  Reset();
}

AudioEncoderG722Impl::~AudioEncoderG722Impl() = default;

int AudioEncoderG722Impl::SampleRateHz() const {
  return kEncoderSampleRateHz;
}

size_t AudioEncoderG722Impl::NumChannels() const {
  return num_channels_;
}

int AudioEncoderG722Impl::RtpTimestampRateHz() const {
  // RFC 3551 keeps G.722's RTP clock at 8000 Hz for historical reasons.
  return 8000;
}

size_t AudioEncoderG722Impl::Num10MsFramesInNextPacket() const {
  return num_10ms_frames_per_packet_;
}

size_t AudioEncoderG722Impl::Max10MsFramesInAPacket() const {
  return num_10ms_frames_per_packet_;
}

int AudioEncoderG722Impl::GetTargetBitrate() const {
  return static_cast<int>(64000 * num_channels_);
}

void AudioEncoderG722Impl::Reset() {
  // Zeroing the count drops any partly collected packet.
  num_10ms_frames_buffered_ = 0;
  for (size_t i = 0; i < num_channels_; ++i)
    RTC_CHECK(0 == VrtcG722_EncoderInit(encoders_[i].encoder));
}

size_t AudioEncoderG722Impl::SamplesPerChannel() const {
  return kEncoderSamplesPer10Ms * num_10ms_frames_per_packet_;
}

AudioEncoder::EncodedInfo AudioEncoderG722Impl::EncodeImpl(uint32_t rtp_timestamp,
                                                           absl::Span<const int16_t> audio,
                                                           rtc::Buffer* encoded) {
  // The first block of each packet sets the timestamp the packet is reported with.
  if (num_10ms_frames_buffered_ == 0) first_timestamp_in_buffer_ = rtp_timestamp;

  // De-interleave into the channels' buffers.
  const size_t start = kEncoderSamplesPer10Ms * num_10ms_frames_buffered_;
  // `audio` holds 160 samples per channel, interleaved: sample i of channel j sits at i * K + j
  // for K channels.
  for (size_t i = 0; i < kEncoderSamplesPer10Ms; ++i)
    for (size_t j = 0; j < num_channels_; ++j)
      encoders_[j].speech_buffer[start + i] = audio[i * num_channels_ + j];

  // Until the packet is full, an info with zero encoded bytes is returned and nothing is appended.
  if (++num_10ms_frames_buffered_ < num_10ms_frames_per_packet_) return EncodedInfo();

  RTC_CHECK(num_10ms_frames_buffered_ == num_10ms_frames_per_packet_);
  num_10ms_frames_buffered_ = 0;
  const size_t samples_per_channel = SamplesPerChannel();
  for (size_t i = 0; i < num_channels_; ++i) {
    const size_t bytes_encoded =
        VrtcG722_EncodeBlock(encoders_[i].encoder, encoders_[i].encoded_buffer.data(),
                             encoders_[i].speech_buffer.get(), samples_per_channel);
    // Each channel must yield one byte per two samples; anything else aborts.
    RTC_CHECK(bytes_encoded == samples_per_channel / 2);
  }

  // Byte i * K + j holds nibble pair j of codeword i's 2K nibbles: first all
  // channels' high nibbles, then all low nibbles.
  const size_t bytes_to_encode = samples_per_channel / 2 * num_channels_;
  const size_t old_size = encoded->size();
  // New bytes are appended after whatever `encoded` already holds.
  encoded->SetSize(old_size + bytes_to_encode);
  uint8_t* out = encoded->data() + old_size;
  uint8_t* nibbles = interleave_buffer_.data();
  // For each codeword index, `nibbles` gets the K high nibbles and then the K low ones, and
  // consecutive pairs are packed into K bytes: for two channels H0 H1 L0 L1 become bytes H0H1 and
  // L0L1, and for one channel the codeword comes out unchanged.
  for (size_t i = 0; i < samples_per_channel / 2; ++i) {
    for (size_t j = 0; j < num_channels_; ++j) {
      const uint8_t codeword = encoders_[j].encoded_buffer.data()[i];
      nibbles[j] = codeword >> 4;
      nibbles[num_channels_ + j] = codeword & 0x0F;
    }
    for (size_t j = 0; j < num_channels_; ++j)
      out[i * num_channels_ + j] = static_cast<uint8_t>((nibbles[2 * j] << 4) | nibbles[2 * j + 1]);
  }

  EncodedInfo info;
  info.encoded_bytes = bytes_to_encode;
  info.encoded_timestamp = first_timestamp_in_buffer_;
  info.payload_type = payload_type_;
  info.encoder_type = CodecType::kG722;
  // Every packet is marked as speech.
  info.speech = true;
  return info;
}

}  // namespace vrtc
