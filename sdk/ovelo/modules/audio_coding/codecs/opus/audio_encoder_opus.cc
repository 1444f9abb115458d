/*
 * Encodes 16 or 48 kHz PCM, mono or stereo, into single-stream Opus packets and adapts the encoder
 * to network feedback while it runs. A configuration comes from an "opus" format or a caller and
 * is applied whole by RecreateEncoderInstance, which replaces the libopus instance; the runtime
 * setters change the live instance and keep config_ in step so a later rebuild keeps their effect.
 * Feedback on loss, bandwidth, RTT and overhead goes to an audio network adaptor when one is
 * enabled, and ApplyAudioNetworkAdaptor pushes its decisions back through the setters; without
 * one, bandwidth minus per-packet overhead sets the bitrate. Field trials are read once at
 * construction. EncodeImpl applies a pending frame length and bandwidth change only after a full
 * packet is encoded.
 */
#include "modules/audio_coding/codecs/opus/audio_encoder_opus.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_split.h"
#include "modules/audio_coding/codecs/internal/sdp_parameter_readers.h"
#include "modules/audio_coding/codecs/opus/internal/opus_sdp_rules.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace ovelo {
namespace {

constexpr int kRtpTimestampRateHz = 48000;
// Smoothing factor for the loss average; the old value's weight decays with each millisecond
// between samples.
constexpr float kPacketLossFractionSmoothingAlpha = 0.9999f;
// Projected loss is capped at 20% before libopus sees it.
constexpr float kMaxPacketLossFraction = 0.2f;
// Frame lengths offered for adaptation, in ascending order; 10 ms is not among them.
constexpr int kOpusSupportedFrameLengths[] = {20, 40, 60, 120};
// Its value has the form "Enabled-m5-m6-...", where the n-th number multiplies bitrates of (n + 4)
// kbps.
constexpr char kBitrateMultipliersTrial[] = "VRTC-Audio-OpusBitrateMultipliers";

// An absent trial reads as a value without the prefix, so the check is false.
bool TrialStartsWith(const char* name, const char* prefix) {
  return absl::StartsWith(FindFieldTrialValue(name), prefix);
}

std::vector<float> GetBitrateMultipliers() {
  const std::string value = FindFieldTrialValue(kBitrateMultipliersTrial);
  if (!absl::StartsWith(value, "Enabled")) return {};
  // E.g. "Enabled-1.1-0.9" splits into "Enabled", "1.1", "0.9", giving multipliers for 5 and 6
  // kbps; a value like "EnabledX-1" passes the prefix test but fails here with a warning.
  const std::vector<std::string> pieces = absl::StrSplit(value, '-', absl::SkipEmpty());
  if (pieces.size() < 2 || pieces[0] != "Enabled") {
    RTC_LOG(LS_WARNING) << "Invalid parameters for " << kBitrateMultipliersTrial
                        << ", not using custom values.";
    return {};
  }
  std::vector<float> multipliers;
  for (size_t i = 1; i < pieces.size(); ++i) {
    float multiplier = 0.0f;
    // One unparsable number discards the whole list, leaving bitrates unscaled.
    if (!absl::SimpleAtof(pieces[i], &multiplier)) {
      RTC_LOG(LS_WARNING) << "Invalid parameters for " << kBitrateMultipliersTrial
                          << ", not using custom values.";
      return {};
    }
    multipliers.push_back(multiplier);
  }
  RTC_LOG(LS_INFO) << "Using custom bitrate multipliers: " << value;
  return multipliers;
}

// Keeps the supported lengths inside [min_ms, max_ms]: e.g. 30 and 70 give {40, 60}, and 10 and
// 120 give {20, 40, 60, 120}.
std::vector<int> FrameLengthsBetween(int min_ms, int max_ms) {
  std::vector<int> lengths;
  for (int length : kOpusSupportedFrameLengths) {
    if (length >= min_ms && length <= max_ms) lengths.push_back(length);
  }
  return lengths;
}

}  // namespace

// Out-of-line definitions for the static constexpr members, needed where they are bound by
// reference as in std::max and std::min below.
constexpr int AudioEncoderOpusConfig::kDefaultFrameSizeMs;
constexpr int AudioEncoderOpusConfig::kMinBitrateBps;
constexpr int AudioEncoderOpusConfig::kMaxBitrateBps;

AudioEncoderOpusConfig::AudioEncoderOpusConfig() = default;
AudioEncoderOpusConfig::AudioEncoderOpusConfig(const AudioEncoderOpusConfig&) = default;
AudioEncoderOpusConfig::~AudioEncoderOpusConfig() = default;
AudioEncoderOpusConfig& AudioEncoderOpusConfig::operator=(const AudioEncoderOpusConfig&) =
    default;

bool AudioEncoderOpusConfig::IsOk() const {
  if (frame_size_ms <= 0 || frame_size_ms % 10 != 0) return false;
  // Only these two sample rates are accepted.
  if (sample_rate_hz != 16000 && sample_rate_hz != 48000) return false;
  // 255 is the libopus limit for multistream coders; the single-stream one
  // refuses more than two at creation.
  if (num_channels >= 255) return false;
  // The bitrate must be set and inside the encoder's limits, so later code may dereference it.
  if (!bitrate_bps || *bitrate_bps < kMinBitrateBps || *bitrate_bps > kMaxBitrateBps) return false;
  if (complexity < 0 || complexity > 10) return false;
  if (low_rate_complexity < 0 || low_rate_complexity > 10) return false;
  return true;
}

AudioEncoderOpusImpl::PacketLossFractionSmoother::PacketLossFractionSmoother()
    : last_sample_time_ms_(rtc::ovelo::TimeMillis()),
      smoother_(kPacketLossFractionSmoothingAlpha) {}

float AudioEncoderOpusImpl::PacketLossFractionSmoother::GetAverage() const {
  const float value = smoother_.filtered();
  // Before the first sample the filter has no value, which reads as no loss.
  return value == rtc::ExponentialFilter::kValueUndefined ? 0.0f : value;
}

void AudioEncoderOpusImpl::PacketLossFractionSmoother::AddSample(float packet_loss_fraction) {
  const int64_t now_ms = rtc::ovelo::TimeMillis();
  // The elapsed time since the previous sample, or since construction for the first, sets how much
  // the new fraction weighs.
  smoother_.Apply(static_cast<float>(now_ms - last_sample_time_ms_), packet_loss_fraction);
  last_sample_time_ms_ = now_ms;
}

AudioEncoderOpusImpl::AudioEncoderOpusImpl(
    const AudioEncoderOpusConfig& config, int payload_type,
    const AudioNetworkAdaptorCreator& audio_network_adaptor_creator)
    : payload_type_(payload_type),
      use_stable_target_for_adaptation_(
          !TrialStartsWith("VRTC-Audio-StableTargetAdaptation", "Disabled")),
      adjust_bandwidth_(TrialStartsWith("VRTC-AdjustOpusBandwidth", "Enabled")),
      bitrate_multipliers_(GetBitrateMultipliers()),
      packet_loss_fraction_smoother_(new PacketLossFractionSmoother()),
      audio_network_adaptor_creator_(audio_network_adaptor_creator) {
  // A payload type in the configuration must be unset (-1) or match the one given.
  RTC_CHECK(config.payload_type == -1 || config.payload_type == payload_type);
  RTC_CHECK(RecreateEncoderInstance(config));
  // Clamps the stored loss rate into [0, 0.2]; libopus is told again only if clamping changed it.
  SetProjectedPacketLossRate(packet_loss_rate_);
}

AudioEncoderOpusImpl::~AudioEncoderOpusImpl() {
  RTC_CHECK_EQ(0, VrtcOpus_EncoderFree(inst_));
}

AudioEncoderOpusImpl::AudioNetworkAdaptorCreator
AudioEncoderOpusImpl::DefaultAudioNetworkAdaptorCreator() {
  return [](const std::string& config_string,
            RtcEventLog* event_log) -> std::unique_ptr<AudioNetworkAdaptor> {
    std::unique_ptr<ControllerManager> manager = ControllerManagerFromConfig(config_string);
    // An adaptor consults its manager on every update: without one there is
    // no adaptor.
    if (!manager) return nullptr;
    AudioNetworkAdaptorImpl::Config config;
    config.event_log = event_log;
    return std::make_unique<AudioNetworkAdaptorImpl>(config, std::move(manager), nullptr);
  };
}

int AudioEncoderOpusImpl::GetMultipliedBitrate(int bitrate,
                                               const std::vector<float>& bitrate_multipliers) {
  // Multipliers index from 5 kbps up: 12000 bps is 12 kbps, index 7, so with at least 8
  // multipliers the result is multipliers[7] × 12000; below 5000 bps or past the list the bitrate
  // is returned unchanged.
  const size_t kbps = static_cast<size_t>(bitrate / 1000);
  if (bitrate >= 5000 && kbps - 5 < bitrate_multipliers.size()) {
    return static_cast<int>(bitrate_multipliers[kbps - 5] * static_cast<float>(bitrate));
  }
  return bitrate;
}

absl::optional<int> AudioEncoderOpusImpl::GetNewComplexity(const AudioEncoderOpusConfig& config) {
  RTC_DCHECK(config.IsOk());
  const int bitrate_bps = *config.bitrate_bps;
  // With, say, a threshold of 10000 and a window of 1000, rates 9000–11000 keep the current
  // complexity, 8000 picks the low-rate complexity and 12000 the normal one.
  if (bitrate_bps >= config.complexity_threshold_bps - config.complexity_threshold_window_bps &&
      bitrate_bps <= config.complexity_threshold_bps + config.complexity_threshold_window_bps) {
    // In the hysteresis window: keep what is set.
    return absl::nullopt;
  }
  return bitrate_bps <= config.complexity_threshold_bps ? config.low_rate_complexity
                                                        : config.complexity;
}

int AudioEncoderOpusImpl::SampleRateHz() const {
  return config_.sample_rate_hz;
}

size_t AudioEncoderOpusImpl::NumChannels() const {
  return config_.num_channels;
}

int AudioEncoderOpusImpl::RtpTimestampRateHz() const {
  return kRtpTimestampRateHz;
}

size_t AudioEncoderOpusImpl::Num10MsFramesInNextPacket() const {
  return Num10msFramesPerPacket();
}

size_t AudioEncoderOpusImpl::Max10MsFramesInAPacket() const {
  return Num10msFramesPerPacket();
}

int AudioEncoderOpusImpl::GetTargetBitrate() const {
  return *config_.bitrate_bps;
}

void AudioEncoderOpusImpl::Reset() {
  RTC_CHECK(RecreateEncoderInstance(config_));
}

bool AudioEncoderOpusImpl::SetFec(bool enable) {
  if (enable) {
    // libopus is changed first and config_ after, so a later rebuild keeps the setting.
    RTC_CHECK_EQ(0, VrtcOpus_EnableFec(inst_));
  } else {
    RTC_CHECK_EQ(0, VrtcOpus_DisableFec(inst_));
  }
  config_.fec_enabled = enable;
  return true;
}

bool AudioEncoderOpusImpl::SetDtx(bool enable) {
  if (enable) {
    RTC_CHECK_EQ(0, VrtcOpus_EnableDtx(inst_));
  } else {
    RTC_CHECK_EQ(0, VrtcOpus_DisableDtx(inst_));
  }
  config_.dtx_enabled = enable;
  return true;
}

bool AudioEncoderOpusImpl::GetDtx() const {
  return config_.dtx_enabled;
}

bool AudioEncoderOpusImpl::SetApplication(Application application) {
  AudioEncoderOpusConfig conf = config_;
  switch (application) {
    case Application::kSpeech:
      conf.application = AudioEncoderOpusConfig::ApplicationMode::kVoip;
      break;
    case Application::kAudio:
      conf.application = AudioEncoderOpusConfig::ApplicationMode::kAudio;
      break;
  }
  // Changing the application rebuilds the encoder; an invalid configuration makes this return
  // false and leaves everything as it was.
  return RecreateEncoderInstance(conf);
}

void AudioEncoderOpusImpl::SetMaxPlaybackRate(int frequency_hz) {
  AudioEncoderOpusConfig conf = config_;
  conf.max_playback_rate_hz = frequency_hz;
  RTC_CHECK(RecreateEncoderInstance(conf));
}

void AudioEncoderOpusImpl::SetTargetBitrate(int target_bps) {
  // Out-of-range targets are clamped rather than refused.
  const int new_bitrate = std::max(AudioEncoderOpusConfig::kMinBitrateBps,
                                   std::min(target_bps, AudioEncoderOpusConfig::kMaxBitrateBps));
  // libopus gets the bitrate scaled by the trial multipliers while config_ keeps the unscaled one,
  // so GetTargetBitrate reports the unscaled value. A change also marks the bandwidth for review
  // after the next packet.
  if (config_.bitrate_bps && *config_.bitrate_bps != new_bitrate) {
    config_.bitrate_bps = new_bitrate;
    RTC_CHECK_EQ(0, VrtcOpus_SetBitRate(inst_, GetMultipliedBitrate(new_bitrate,
                                                                    bitrate_multipliers_)));
    RTC_LOG(LS_VERBOSE) << "Set Opus bitrate to " << new_bitrate << " bps.";
    bitrate_changed_ = true;
  }
  // Complexity is re-evaluated on every call, even when the bitrate did not change.
  const absl::optional<int> new_complexity = GetNewComplexity(config_);
  if (new_complexity && complexity_ != *new_complexity) {
    complexity_ = *new_complexity;
    RTC_CHECK_EQ(0, VrtcOpus_SetComplexity(inst_, complexity_));
  }
}

bool AudioEncoderOpusImpl::EnableAudioNetworkAdaptor(const std::string& config_string,
                                                     RtcEventLog* event_log) {
  // Replaces any existing adaptor; if none can be created the old one is dropped too and
  // adaptation stays off.
  audio_network_adaptor_ =
      audio_network_adaptor_creator_ ? audio_network_adaptor_creator_(config_string, event_log)
                                     : nullptr;
  return audio_network_adaptor_ != nullptr;
}

void AudioEncoderOpusImpl::DisableAudioNetworkAdaptor() {
  audio_network_adaptor_.reset();
}

void AudioEncoderOpusImpl::OnReceivedUplinkPacketLossFraction(float uplink_packet_loss_fraction) {
  if (audio_network_adaptor_) {
    audio_network_adaptor_->SetUplinkPacketLossFraction(uplink_packet_loss_fraction);
    ApplyAudioNetworkAdaptor();
  }
  // The smoothed loss feeds libopus whether or not an adaptor also receives the raw fraction.
  packet_loss_fraction_smoother_->AddSample(uplink_packet_loss_fraction);
  SetProjectedPacketLossRate(packet_loss_fraction_smoother_->GetAverage());
}

void AudioEncoderOpusImpl::OnReceivedTargetAudioBitrate(int target_audio_bitrate_bps) {
  SetTargetBitrate(target_audio_bitrate_bps);
}

void AudioEncoderOpusImpl::OnReceivedUplinkBandwidth(int target_audio_bitrate_bps,
                                                     absl::optional<int64_t> bwe_period_ms) {
  OnReceivedUplinkBandwidth(target_audio_bitrate_bps, bwe_period_ms, absl::nullopt);
}

void AudioEncoderOpusImpl::OnReceivedUplinkAllocation(BitrateAllocationUpdate update) {
  // Rounds the estimate period from microseconds to the nearest millisecond; the overload it calls
  // does not use it.
  OnReceivedUplinkBandwidth(static_cast<int>(update.target_bitrate_bps),
                            (update.bwe_period_us + 500) / 1000,
                            update.stable_target_bitrate_bps);
}

void AudioEncoderOpusImpl::OnReceivedUplinkBandwidth(
    int target_audio_bitrate_bps, absl::optional<int64_t> /*bwe_period_ms*/,
    absl::optional<int64_t> stable_target_bitrate_bps) {
  // With an adaptor, the target (and, when allowed, the stable target as bandwidth) only informs
  // the adaptor, whose decisions then set the bitrate.
  if (audio_network_adaptor_) {
    audio_network_adaptor_->SetTargetAudioBitrate(target_audio_bitrate_bps);
    if (use_stable_target_for_adaptation_ && stable_target_bitrate_bps) {
      audio_network_adaptor_->SetUplinkBandwidth(static_cast<int>(*stable_target_bitrate_bps));
    }
    ApplyAudioNetworkAdaptor();
    return;
  }
  // Without a known per-packet overhead the target is not applied at all.
  if (!overhead_bytes_per_packet_) {
    RTC_LOG(LS_INFO) << "AudioEncoderOpusImpl: Overhead unknown, target audio bitrate "
                     << target_audio_bitrate_bps << " bps is ignored.";
    return;
  }
  // Overhead bytes × 8 × packets per second: 50 bytes at 20 ms frames is 50 × 8 × 100 / 2 = 20000
  // bps, so a 52000 bps target sets 32000 bps.
  const int overhead_bps = static_cast<int>(*overhead_bytes_per_packet_ * 8 * 100 /
                                            static_cast<size_t>(config_.frame_size_ms / 10));
  SetTargetBitrate(std::min(AudioEncoderOpusConfig::kMaxBitrateBps,
                            std::max(AudioEncoderOpusConfig::kMinBitrateBps,
                                     target_audio_bitrate_bps - overhead_bps)));
}

void AudioEncoderOpusImpl::OnReceivedRtt(int rtt_ms) {
  if (!audio_network_adaptor_) return;
  audio_network_adaptor_->SetRtt(rtt_ms);
  ApplyAudioNetworkAdaptor();
}

void AudioEncoderOpusImpl::OnReceivedOverhead(size_t overhead_bytes_per_packet) {
  // With an adaptor the overhead goes only to it and the stored overhead is left unchanged.
  if (audio_network_adaptor_) {
    audio_network_adaptor_->SetOverhead(overhead_bytes_per_packet);
    ApplyAudioNetworkAdaptor();
  } else {
    overhead_bytes_per_packet_ = overhead_bytes_per_packet;
  }
}

void AudioEncoderOpusImpl::SetReceiverFrameLengthRange(int min_frame_length_ms,
                                                       int max_frame_length_ms) {
  // An empty result, when no supported length lies in the range, makes GetFrameLengthRange return
  // nothing while an adaptor is active.
  config_.supported_frame_lengths_ms = FrameLengthsBetween(min_frame_length_ms,
                                                           max_frame_length_ms);
}

ANAStats AudioEncoderOpusImpl::GetANAStats() const {
  if (audio_network_adaptor_) return audio_network_adaptor_->GetStats();
  return ANAStats();
}

absl::optional<std::pair<int64_t, int64_t>> AudioEncoderOpusImpl::GetFrameLengthRange() const {
  // With an adaptor the range spans the shortest and longest allowed lengths, which the ascending
  // list puts first and last.
  if (audio_network_adaptor_) {
    if (config_.supported_frame_lengths_ms.empty()) return absl::nullopt;
    return std::make_pair<int64_t, int64_t>(config_.supported_frame_lengths_ms.front(),
                                            config_.supported_frame_lengths_ms.back());
  }
  return std::make_pair<int64_t, int64_t>(config_.frame_size_ms, config_.frame_size_ms);
}

AudioEncoder::EncodedInfo AudioEncoderOpusImpl::EncodeImpl(uint32_t rtp_timestamp,
                                                           absl::Span<const int16_t> audio,
                                                           rtc::ovelo::Buffer* encoded) {
  // Only the first chunk of a packet sets the timestamp, so the packet carries the time of its
  // oldest audio.
  if (input_buffer_.empty()) first_timestamp_in_buffer_ = rtp_timestamp;
  input_buffer_.insert(input_buffer_.end(), audio.begin(), audio.end());
  // Until a full packet is held, an empty EncodedInfo is returned and the output is untouched.
  if (input_buffer_.size() < Num10msFramesPerPacket() * SamplesPer10msFrame()) {
    return EncodedInfo();
  }
  // Chunks must fill the packet exactly; overshooting it stops the process.
  RTC_CHECK_EQ(input_buffer_.size(), Num10msFramesPerPacket() * SamplesPer10msFrame());

  const size_t max_encoded_bytes = SufficientOutputBufferSize();
  const size_t old_size = encoded->size();
  encoded->SetSize(old_size + max_encoded_bytes);
  // The output grows by the worst-case size before encoding and shrinks to the bytes written
  // after; libopus gets the per-channel sample count and a capacity capped at 32767.
  const int status = VrtcOpus_Encode(
      inst_, input_buffer_.data(), input_buffer_.size() / config_.num_channels,
      std::min<size_t>(max_encoded_bytes, 32767), encoded->data() + old_size);
  RTC_CHECK_GE(status, 0);
  const size_t written_elements = static_cast<size_t>(status);
  RTC_CHECK(written_elements <= max_encoded_bytes);
  encoded->SetSize(old_size + written_elements);

  input_buffer_.clear();
  // A DTX frame codes to at most two bytes.
  const bool dtx_frame = written_elements <= 2;

  // A frame-length decision takes effect from the next packet.
  config_.frame_size_ms = next_frame_length_ms_;

  // Bandwidth is reviewed once per bitrate change: above 11000 bps libopus chooses; above 9000 bps
  // a narrower band is raised to wideband; below 8000 bps a wider band is lowered to narrowband;
  // 8000–9000 bps keeps the current band.
  if (adjust_bandwidth_ && bitrate_changed_) {
    const int bitrate = GetTargetBitrate();
    absl::optional<int> bandwidth;
    if (bitrate > 11000) {
      bandwidth = kOpusAuto;
    } else {
      const int current = VrtcOpus_GetBandwidth(inst_);
      if (bitrate > 9000 && current < kOpusBandwidthWideband) {
        bandwidth = kOpusBandwidthWideband;
      } else if (bitrate < 8000 && current > kOpusBandwidthNarrowband) {
        bandwidth = kOpusBandwidthNarrowband;
      }
    }
    if (bandwidth) {
      RTC_CHECK_EQ(0, VrtcOpus_SetBandwidth(inst_, *bandwidth));
    }
    bitrate_changed_ = false;
  }

  EncodedInfo info;
  info.encoded_bytes = written_elements;
  info.encoded_timestamp = first_timestamp_in_buffer_;
  info.payload_type = payload_type_;
  info.send_even_if_empty = true;
  // The frame after 20 DTX frames codes background noise, not speech.
  info.speech = !dtx_frame && consecutive_dtx_frames_ != 20;
  info.encoder_type = CodecType::kOpus;
  // The counter is updated after the speech flag, so the flag sees the count before this packet.
  consecutive_dtx_frames_ = dtx_frame ? consecutive_dtx_frames_ + 1 : 0;
  return info;
}

size_t AudioEncoderOpusImpl::Num10msFramesPerPacket() const {
  return static_cast<size_t>(config_.frame_size_ms / 10);
}

size_t AudioEncoderOpusImpl::SamplesPer10msFrame() const {
  // The sample rate must split into whole 10 ms frames.
  RTC_CHECK_EQ(config_.sample_rate_hz % 100, 0);
  return static_cast<size_t>(config_.sample_rate_hz / 100) * config_.num_channels;
}

size_t AudioEncoderOpusImpl::SufficientOutputBufferSize() const {
  // Twice the bytes the target bitrate fills, rounded up per ms.
  const size_t bytes_per_ms = static_cast<size_t>(GetTargetBitrate() / 8000 + 1);
  // E.g. 32000 bps and 20 ms: (4 + 1) bytes per ms, so 2 × 2 × 10 × 5 = 200 bytes.
  return 2 * Num10msFramesPerPacket() * 10 * bytes_per_ms;
}

bool AudioEncoderOpusImpl::RecreateEncoderInstance(const AudioEncoderOpusConfig& config) {
  // On an invalid configuration the old config_ and encoder stay in place and false is returned.
  if (!config.IsOk()) return false;
  config_ = config;
  if (inst_) {
    RTC_CHECK_EQ(0, VrtcOpus_EncoderFree(inst_));
  }
  inst_ = nullptr;
  // Samples buffered for the old encoder are discarded rather than fed to the new one.
  input_buffer_.clear();
  input_buffer_.reserve(Num10msFramesPerPacket() * SamplesPer10msFrame());
  RTC_CHECK_EQ(0, VrtcOpus_EncoderCreate(
                      &inst_, config.num_channels,
                      config.application == AudioEncoderOpusConfig::ApplicationMode::kVoip ? 0
                                                                                           : 1,
                      config.sample_rate_hz));
  const int bitrate = *config.bitrate_bps;
  RTC_CHECK_EQ(0, VrtcOpus_SetBitRate(inst_, bitrate));
  RTC_LOG(LS_VERBOSE) << "Set Opus bitrate to " << bitrate << " bps.";
  if (config.fec_enabled) {
    RTC_CHECK_EQ(0, VrtcOpus_EnableFec(inst_));
  } else {
    RTC_CHECK_EQ(0, VrtcOpus_DisableFec(inst_));
  }
  RTC_CHECK_EQ(0, VrtcOpus_SetMaxPlaybackRate(inst_, config.max_playback_rate_hz));
  // Inside the hysteresis window a new encoder has no prior complexity to keep, so the configured
  // one is used.
  complexity_ = GetNewComplexity(config).value_or(config.complexity);
  RTC_CHECK_EQ(0, VrtcOpus_SetComplexity(inst_, complexity_));
  // Forces a bandwidth review after the first packet of every new encoder.
  bitrate_changed_ = true;
  if (config.dtx_enabled) {
    RTC_CHECK_EQ(0, VrtcOpus_EnableDtx(inst_));
  } else {
    RTC_CHECK_EQ(0, VrtcOpus_DisableDtx(inst_));
  }
  // Carries the current projected loss over into the new encoder.
  RTC_CHECK_EQ(0, VrtcOpus_SetPacketLossRate(
                      inst_, static_cast<int32_t>(packet_loss_rate_ * 100 + .5)));
  if (config.cbr_enabled) {
    RTC_CHECK_EQ(0, VrtcOpus_EnableCbr(inst_));
  } else {
    RTC_CHECK_EQ(0, VrtcOpus_DisableCbr(inst_));
  }
  num_channels_to_encode_ = NumChannels();
  // Any frame length requested before the rebuild is replaced by the configured one.
  next_frame_length_ms_ = config_.frame_size_ms;
  return true;
}

void AudioEncoderOpusImpl::SetFrameLength(int frame_length_ms) {
  // The length is not checked here; EncodeImpl uses it to size the packet after the next one is
  // encoded.
  if (next_frame_length_ms_ != frame_length_ms) {
    RTC_LOG(LS_VERBOSE) << "Update Opus frame length from " << next_frame_length_ms_
                        << " ms to " << frame_length_ms << " ms.";
  }
  next_frame_length_ms_ = frame_length_ms;
}

void AudioEncoderOpusImpl::SetNumChannelsToEncode(size_t num_channels_to_encode) {
  if (num_channels_to_encode_ == num_channels_to_encode) return;
  // libopus is told only on a change; a rebuild resets the tracked count to the configured channel
  // count.
  RTC_CHECK_EQ(0, VrtcOpus_SetForceChannels(inst_, num_channels_to_encode));
  num_channels_to_encode_ = num_channels_to_encode;
}

void AudioEncoderOpusImpl::SetProjectedPacketLossRate(float fraction) {
  fraction = std::min(std::max(fraction, 0.0f), kMaxPacketLossFraction);
  if (packet_loss_rate_ != fraction) {
    packet_loss_rate_ = fraction;
    // Sent as a rounded percent: 0.053 becomes 5.3 + 0.5 → 5.
    RTC_CHECK_EQ(0, VrtcOpus_SetPacketLossRate(
                        inst_, static_cast<int32_t>(packet_loss_rate_ * 100 + .5)));
  }
}

void AudioEncoderOpusImpl::ApplyAudioNetworkAdaptor() {
  // Only the fields the adaptor set are applied, in the order bitrate, frame length, DTX, channel
  // count.
  const AudioEncoderRuntimeConfig config = audio_network_adaptor_->GetEncoderRuntimeConfig();
  if (config.bitrate_bps) SetTargetBitrate(*config.bitrate_bps);
  if (config.frame_length_ms) SetFrameLength(*config.frame_length_ms);
  if (config.enable_dtx) SetDtx(*config.enable_dtx);
  if (config.num_channels) SetNumChannelsToEncode(*config.num_channels);
}

absl::optional<AudioEncoderOpusConfig> AudioEncoderOpus::SdpToConfig(
    const SdpAudioFormat& format) {
  // Accepts only "opus" at 48 kHz with two channels in the format; the coded channel count then
  // comes from the "stereo" parameter alone.
  if (!absl::EqualsIgnoreCase(format.name, "opus") || format.clockrate_hz != 48000 ||
      format.num_channels != 2) {
    return absl::nullopt;
  }
  AudioEncoderOpusConfig config;
  config.num_channels = opus_internal::IsOne(format, "stereo") ? 2 : 1;
  config.frame_size_ms = opus_internal::FrameSizeMs(format);
  config.max_playback_rate_hz = opus_internal::MaxPlaybackRateHz(format);
  config.fec_enabled = opus_internal::IsOne(format, "useinbandfec");
  config.dtx_enabled = opus_internal::IsOne(format, "usedtx");
  config.cbr_enabled = opus_internal::IsOne(format, "cbr");
  config.bitrate_bps =
      opus_internal::BitrateBps(format, config.num_channels, config.max_playback_rate_hz);
  config.application = config.num_channels == 1
                           ? AudioEncoderOpusConfig::ApplicationMode::kVoip
                           : AudioEncoderOpusConfig::ApplicationMode::kAudio;
  // Without ptime bounds, lengths from 20 to 120 ms are allowed.
  const int min_ptime = codec_internal::GetIntParameter(format, "minptime").value_or(20);
  const int max_ptime = codec_internal::GetIntParameter(format, "maxptime").value_or(120);
  config.supported_frame_lengths_ms = FrameLengthsBetween(min_ptime, max_ptime);
  if (!config.IsOk()) return absl::nullopt;
  return config;
}

void AudioEncoderOpus::AppendSupportedEncoders(std::vector<AudioCodecSpec>* specs) {
  // Its minptime of 10 still leaves 20 ms as the shortest adaptive length, since 10 ms is not in
  // the supported list.
  const SdpAudioFormat format("opus", 48000, 2, {{"minptime", "10"}, {"useinbandfec", "1"}});
  const absl::optional<AudioEncoderOpusConfig> config = SdpToConfig(format);
  // This fixed format must always yield a configuration.
  RTC_CHECK(config);
  specs->push_back({format, QueryAudioEncoder(*config)});
}

AudioCodecInfo AudioEncoderOpus::QueryAudioEncoder(const AudioEncoderOpusConfig& config) {
  RTC_DCHECK(config.IsOk());
  AudioCodecInfo info(config.sample_rate_hz, config.num_channels, *config.bitrate_bps,
                      AudioEncoderOpusConfig::kMinBitrateBps,
                      AudioEncoderOpusConfig::kMaxBitrateBps);
  info.allow_comfort_noise = false;
  // Unlike the multi-channel encoder, network adaptation is advertised.
  info.supports_network_adaption = true;
  return info;
}

std::unique_ptr<AudioEncoder> AudioEncoderOpus::MakeAudioEncoder(
    const AudioEncoderOpusConfig& config, int payload_type) {
  // The single-stream coder takes one or two channels; libopus would refuse
  // any other count at creation, which the encoder treats as fatal.
  if (!config.IsOk() || config.num_channels < 1 || config.num_channels > 2) return nullptr;
  return std::make_unique<AudioEncoderOpusImpl>(
      config, payload_type, AudioEncoderOpusImpl::DefaultAudioNetworkAdaptorCreator());
}

}  // namespace ovelo
}  // namespace vrtc
