/*
 * Collects 10 ms blocks of 8000 Hz mono audio in pcm_buffer_ until a packet's worth is gathered,
 * then hands the whole packet to the core that make_core_ built and appends the core's bytes to
 * the caller's buffer. The constructor checks the config and calls Reset, which replaces the core
 * and sets its frame mode from the packet duration. EncodeImpl relies on that core existing.
 * packet_timestamp_ carries the first block's RTP timestamp to the packet it starts.
 */
#include "modules/audio_coding/codecs/ilbc/audio_encoder_ilbc.h"

#include <string.h>

#include <utility>

#include "rtc_base/checks.h"

namespace vrtc {
namespace {

// The core's frame mode: 40 and 60 ms packets are two 20 or 30 ms frames.
int CoreFrameSizeMs(int packet_ms) {
  // 20 and 30 pass through; 40 gives 20 and 60 gives 30, so the core codes two frames per packet.
  return packet_ms <= 30 ? packet_ms : packet_ms / 2;
}

// Bytes of a packet of `num_10ms_frames` blocks.
size_t PacketBytes(size_t num_10ms_frames) {
  // Only 2, 3, 4 or 6 blocks reach here, because the constructor checks config.IsOk(); any other
  // count stops the process.
  switch (num_10ms_frames) {
    case 2:
      return 38;
    case 3:
      return 50;
    case 4:
      return 2 * 38;
    case 6:
      return 2 * 50;
  }
  RTC_FATAL();
}

}  // namespace

constexpr size_t AudioEncoderIlbcImpl::kMaxSamplesPerPacket;
constexpr size_t AudioEncoderIlbcImpl::kSamplesPer10Ms;

AudioEncoderIlbcImpl::AudioEncoderIlbcImpl(const AudioEncoderIlbcConfig& config,
                                           int payload_type,
                                           IlbcEncoderCoreFactory make_core)
    : frame_size_ms_(config.frame_size_ms),
      payload_type_(payload_type),
      num_10ms_frames_per_packet_(
          static_cast<size_t>(config.frame_size_ms / 10)),
      make_core_(std::move(make_core)) {
  RTC_CHECK(config.IsOk());
  Reset();
}

AudioEncoderIlbcImpl::~AudioEncoderIlbcImpl() = default;

int AudioEncoderIlbcImpl::SampleRateHz() const {
  return 8000;
}

size_t AudioEncoderIlbcImpl::NumChannels() const {
  return 1;
}

size_t AudioEncoderIlbcImpl::Num10MsFramesInNextPacket() const {
  return num_10ms_frames_per_packet_;
}

size_t AudioEncoderIlbcImpl::Max10MsFramesInAPacket() const {
  return num_10ms_frames_per_packet_;
}

int AudioEncoderIlbcImpl::GetTargetBitrate() const {
  switch (num_10ms_frames_per_packet_) {
    case 2:
    case 4:
      return 15200;  // 38 bytes per 20 ms
    case 3:
    case 6:
      return 13333;  // 50 bytes per 30 ms
  }
  RTC_FATAL();
}

void AudioEncoderIlbcImpl::Reset() {
  encoder_.reset();
  // The old core is destroyed first. An empty factory, or one returning null, fails the next
  // check.
  encoder_ = make_core_ ? make_core_() : nullptr;
  RTC_CHECK(encoder_ != nullptr);
  // The core accepts only a 20 or 30 ms mode, which CoreFrameSizeMs always yields for a valid
  // config.
  RTC_CHECK_EQ(0, encoder_->Init(CoreFrameSizeMs(frame_size_ms_)));
  num_10ms_frames_buffered_ = 0;
}

AudioEncoder::EncodedInfo AudioEncoderIlbcImpl::EncodeImpl(
    uint32_t rtp_timestamp,
    absl::Span<const int16_t> audio,
    rtc::Buffer* encoded) {
  RTC_CHECK_EQ(audio.size(), kSamplesPer10Ms);
  if (num_10ms_frames_buffered_ == 0) packet_timestamp_ = rtp_timestamp;
  // Block n lands at sample 80*n; for example, the third block of a 30 ms packet fills samples 160
  // to 239. The 480-sample buffer holds the largest packet of 6 blocks.
  memcpy(&pcm_buffer_[kSamplesPer10Ms * num_10ms_frames_buffered_],
         audio.data(), kSamplesPer10Ms * sizeof(int16_t));
  // While collecting, an empty EncodedInfo (0 bytes) is returned and `encoded` is untouched.
  if (++num_10ms_frames_buffered_ < num_10ms_frames_per_packet_) {
    return EncodedInfo();
  }

  num_10ms_frames_buffered_ = 0;
  const size_t max_elements = PacketBytes(num_10ms_frames_per_packet_);
  // Appends after whatever `encoded` already holds: it grows by the packet's maximum size, then
  // shrinks to what the core actually wrote.
  const size_t start = encoded->size();
  encoded->SetSize(start + max_elements);
  const int r = encoder_->Encode(pcm_buffer_,
                                 kSamplesPer10Ms * num_10ms_frames_per_packet_,
                                 encoded->data() + start);
  RTC_CHECK_GE(r, 0);
  const size_t written_elements = static_cast<size_t>(r);
  // A core that reports more bytes than were reserved stops the process.
  RTC_CHECK_LE(written_elements, max_elements);
  encoded->SetSize(start + written_elements);

  EncodedInfo info;
  info.encoded_bytes = written_elements;
  info.encoded_timestamp = packet_timestamp_;
  info.payload_type = payload_type_;
  info.encoder_type = CodecType::kIlbc;
  info.speech = true;
  return info;
}

}  // namespace vrtc
