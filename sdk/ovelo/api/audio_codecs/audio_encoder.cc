/*
 * Shared Encode wrapper and default answers for the AudioEncoder interface. Encode checks that the
 * input is exactly one 10 ms block and lets the codec's EncodeImpl append to the buffer. It then
 * checks the appended byte count against what EncodeImpl reported. The other virtuals make a codec
 * without a feature refuse to enable it, ignore network feedback or report nothing. The bitrate
 * callbacks funnel into OnReceivedUplinkBandwidth.
 */
#include "api/audio_codecs/audio_encoder.h"

#include "api/audio_codecs/internal/scoped_codec_trace.h"
#include "rtc_base/checks.h"

namespace vrtc {
namespace ovelo {

constexpr size_t AudioEncoder::kMaxNumberOfChannels;

AudioEncoder::EncodedInfo::EncodedInfo() = default;
AudioEncoder::EncodedInfo::EncodedInfo(const EncodedInfo&) = default;
AudioEncoder::EncodedInfo::EncodedInfo(EncodedInfo&&) = default;
AudioEncoder::EncodedInfo::~EncodedInfo() = default;
AudioEncoder::EncodedInfo& AudioEncoder::EncodedInfo::operator=(const EncodedInfo&) = default;
AudioEncoder::EncodedInfo& AudioEncoder::EncodedInfo::operator=(EncodedInfo&&) = default;

int AudioEncoder::RtpTimestampRateHz() const {
  return SampleRateHz();
}

AudioEncoder::EncodedInfo AudioEncoder::Encode(uint32_t rtp_timestamp,
                                               absl::Span<const int16_t> audio,
                                               rtc::ovelo::Buffer* encoded) {
  codec_internal::ScopedCodecTrace trace("AudioEncoder::Encode");
  // Example: stereo at 48000 Hz needs 2 × 48000 / 100 = 960 interleaved samples; any other size
  // aborts.
  RTC_CHECK_EQ(audio.size(), static_cast<size_t>(NumChannels() * SampleRateHz() / 100));
  // The buffer may already hold data, so only its growth from this point is compared with
  // encoded_bytes, and a mismatch aborts.
  const size_t old_size = encoded->size();
  EncodedInfo info = EncodeImpl(rtp_timestamp, audio, encoded);
  RTC_CHECK_EQ(encoded->size() - old_size, info.encoded_bytes);
  return info;
}

bool AudioEncoder::SetFec(bool enable) {
  // Here and in SetDtx, turning the feature off succeeds and turning it on fails, because the base
  // encoder supports neither.
  return !enable;
}

bool AudioEncoder::SetDtx(bool enable) {
  return !enable;
}

bool AudioEncoder::GetDtx() const {
  return false;
}

bool AudioEncoder::SetApplication(Application /*application*/) {
  return false;
}

void AudioEncoder::SetMaxPlaybackRate(int /*frequency_hz*/) {}

void AudioEncoder::SetTargetBitrate(int /*target_bps*/) {}

std::vector<AudioEncoder*> AudioEncoder::ReclaimContainedEncoders() {
  return {};
}

bool AudioEncoder::EnableAudioNetworkAdaptor(const std::string& /*config_string*/,
                                             RtcEventLog* /*event_log*/) {
  return false;
}

void AudioEncoder::DisableAudioNetworkAdaptor() {}

void AudioEncoder::OnReceivedUplinkPacketLossFraction(float /*fraction*/) {}

void AudioEncoder::OnReceivedUplinkRecoverablePacketLossFraction(float /*fraction*/) {}

void AudioEncoder::OnReceivedTargetAudioBitrate(int target_bps) {
  OnReceivedUplinkBandwidth(target_bps, absl::nullopt);
}

void AudioEncoder::OnReceivedUplinkBandwidth(int /*target_audio_bitrate_bps*/,
                                             absl::optional<int64_t> /*bwe_period_ms*/) {}

void AudioEncoder::OnReceivedUplinkAllocation(BitrateAllocationUpdate update) {
  // Rounded to the nearest millisecond, halves up.
  const int64_t period_ms = (update.bwe_period_us + 500) / 1000;
  // Example: a bwe_period_us of 20500 becomes 21 ms and 20499 becomes 20 ms. The 64-bit target is
  // narrowed to int, and the stable target is not passed on.
  OnReceivedUplinkBandwidth(static_cast<int>(update.target_bitrate_bps), period_ms);
}

void AudioEncoder::OnReceivedRtt(int /*rtt_ms*/) {}

void AudioEncoder::OnReceivedOverhead(size_t /*overhead_bytes_per_packet*/) {}

void AudioEncoder::SetReceiverFrameLengthRange(int /*min_frame_length_ms*/,
                                               int /*max_frame_length_ms*/) {}

ANAStats AudioEncoder::GetANAStats() const {
  return ANAStats();
}

absl::optional<std::pair<int, int>> AudioEncoder::GetBitrateRange() const {
  return absl::nullopt;
}

}  // namespace ovelo
}  // namespace vrtc
