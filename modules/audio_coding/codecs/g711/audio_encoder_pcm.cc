/*
 * Encodes PCMU, PCMA and L16 packets. AudioEncoderPcm buffers the interleaved blocks EncodeImpl
 * receives until it holds one packet's worth. It then has the subclass's EncodeSamples write them
 * and labels the packet with the subclass's codec type. SampleWidthBytes sizes both the output
 * space and the reported bitrate.
 */
#include "modules/audio_coding/codecs/g711/audio_encoder_pcm.h"

#include "modules/audio_coding/codecs/g711/g711_sample_conversion.h"
#include "rtc_base/checks.h"

namespace vrtc {

bool AudioEncoderPcm::Config::IsOk() const {
  // The constructor's checks as a non-fatal test, plus at least one channel.
  return frame_size_ms > 0 && frame_size_ms % 10 == 0 && num_channels >= 1;
}

// full_frame_samples_ counts all channels: 8000 Hz mono at 20 ms gives 160, and 16000 Hz stereo at
// 30 ms gives 960.
AudioEncoderPcm::AudioEncoderPcm(const Config& config, int sample_rate_hz)
    : sample_rate_hz_(sample_rate_hz),
      num_channels_(config.num_channels),
      payload_type_(config.payload_type),
      num_10ms_frames_per_packet_(static_cast<size_t>(config.frame_size_ms / 10)),
      full_frame_samples_(static_cast<size_t>(sample_rate_hz) * config.num_channels *
                          static_cast<size_t>(config.frame_size_ms) / 1000) {
  RTC_CHECK(sample_rate_hz > 0) << "Sample rate must be larger than 0 Hz";
  RTC_CHECK(config.frame_size_ms % 10 == 0) << "Frame size must be an integer multiple of 10 ms.";
  // A negative size would pass the check above and reserve a huge buffer.
  RTC_CHECK(config.frame_size_ms > 0);
  // Reserved up front so filling a packet never reallocates.
  speech_buffer_.reserve(full_frame_samples_);
}

AudioEncoderPcm::~AudioEncoderPcm() = default;

int AudioEncoderPcm::SampleRateHz() const {
  return sample_rate_hz_;
}

size_t AudioEncoderPcm::NumChannels() const {
  return num_channels_;
}

// Every packet has the same length, so this matches the maximum.
size_t AudioEncoderPcm::Num10MsFramesInNextPacket() const {
  return num_10ms_frames_per_packet_;
}

size_t AudioEncoderPcm::Max10MsFramesInAPacket() const {
  return num_10ms_frames_per_packet_;
}

int AudioEncoderPcm::GetTargetBitrate() const {
  // PCMU gives 8 * 1 * 8000 * 1 = 64000 bit/s; L16 at 16 kHz stereo gives 512000.
  return static_cast<int>(8 * SampleWidthBytes() * static_cast<size_t>(SampleRateHz()) *
                          NumChannels());
}

// Drops a partly filled packet, and the next block starts a new one with its own timestamp.
void AudioEncoderPcm::Reset() {
  speech_buffer_.clear();
}

AudioEncoder::EncodedInfo AudioEncoderPcm::EncodeImpl(uint32_t rtp_timestamp,
                                                      absl::Span<const int16_t> audio,
                                                      rtc::Buffer* encoded) {
  // The packet carries the timestamp of its first block.
  if (speech_buffer_.empty()) first_timestamp_in_buffer_ = rtp_timestamp;
  speech_buffer_.insert(speech_buffer_.end(), audio.begin(), audio.end());
  // Not full yet: returns a default EncodedInfo and writes nothing.
  if (speech_buffer_.size() < full_frame_samples_) return EncodedInfo();
  // Blocks must fill the packet exactly; a block that overshoots it is fatal.
  RTC_CHECK(speech_buffer_.size() == full_frame_samples_);
  const size_t max_elements = full_frame_samples_ * SampleWidthBytes();
  const size_t old_size = encoded->size();
  // Grows `encoded` first, so the samples are written after whatever it already holds.
  encoded->SetSize(old_size + max_elements);
  const size_t written_elements =
      EncodeSamples(speech_buffer_.data(), full_frame_samples_, encoded->data() + old_size);
  RTC_CHECK(written_elements <= max_elements);
  // Shrinks back to the bytes actually written.
  encoded->SetSize(old_size + written_elements);
  // Emptying the buffer makes the next call record a new first timestamp.
  speech_buffer_.clear();
  EncodedInfo info;
  info.encoded_bytes = written_elements;
  info.encoded_timestamp = first_timestamp_in_buffer_;
  info.payload_type = payload_type_;
  info.encoder_type = GetCodecType();
  // Always marked as speech: these encoders do not flag silence.
  info.speech = true;
  return info;
}

// G.711 always runs at 8000 Hz.
AudioEncoderPcmU::AudioEncoderPcmU(const Config& config) : AudioEncoderPcm(config, 8000) {}

size_t AudioEncoderPcmU::EncodeSamples(const int16_t* samples, size_t count, uint8_t* out) {
  return g711::EncodeMuLaw(samples, count, out);
}

size_t AudioEncoderPcmU::SampleWidthBytes() const {
  return 1;
}

AudioEncoder::CodecType AudioEncoderPcmU::GetCodecType() const {
  return CodecType::kPcmU;
}

AudioEncoderPcmA::AudioEncoderPcmA(const Config& config) : AudioEncoderPcm(config, 8000) {}

size_t AudioEncoderPcmA::EncodeSamples(const int16_t* samples, size_t count, uint8_t* out) {
  return g711::EncodeALaw(samples, count, out);
}

size_t AudioEncoderPcmA::SampleWidthBytes() const {
  return 1;
}

AudioEncoder::CodecType AudioEncoderPcmA::GetCodecType() const {
  return CodecType::kPcmA;
}

// Adds a positive sample rate to the shared checks.
bool AudioEncoderPcm16B::Config::IsOk() const {
  return sample_rate_hz > 0 && AudioEncoderPcm::Config::IsOk();
}

AudioEncoderPcm16B::AudioEncoderPcm16B(const Config& config)
    : AudioEncoderPcm(config, config.sample_rate_hz) {}

size_t AudioEncoderPcm16B::EncodeSamples(const int16_t* samples, size_t count, uint8_t* out) {
  return g711::EncodeL16(samples, count, out);
}

size_t AudioEncoderPcm16B::SampleWidthBytes() const {
  return 2;
}

AudioEncoder::CodecType AudioEncoderPcm16B::GetCodecType() const {
  // L16 has no codec type of its own among these values.
  return CodecType::kOther;
}

}  // namespace vrtc
