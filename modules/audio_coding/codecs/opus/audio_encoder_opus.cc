/*
 * Builds and runs the Opus send path. ConfigFromFormat merges SDP parameters with the global
 * config into an AudioEncoderOpusConfig, and MakeAudioEncoder wraps that config in
 * AudioEncoderOpusImpl. The encoder keeps config_ and the library instance in step through
 * RecreateEncoderInstance, which every full reconfiguration goes through. EncodeImpl collects 10
 * ms chunks until a packet is full, encodes it, and then applies deferred changes such as the
 * frame length and bandwidth. Network feedback either goes to an attached network adaptor, whose
 * runtime config is applied afterwards, or updates the bitrate and loss rate directly through
 * smoothing and hysteresis.
 */
#include "modules/audio_coding/codecs/opus/audio_encoder_opus.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "absl/strings/match.h"
#include "modules/audio_coding/audio_network_adaptor/audio_network_adaptor_impl.h"
#include "modules/audio_coding/codecs/opus/internal/opus_sdp_parameters.h"
#include "modules/audio_coding/codecs/opus/opus_interface.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/numerics/safe_conversions.h"
#include "rtc_base/process_hooks.h"
#include "rtc_base/vexo_global_config.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {

namespace {

using opus_internal::GetFormatParameter;
using opus_internal::GetIntegerParameter;
using opus_internal::IsParameterOne;

// libopus bandwidth codes.
constexpr int kOpusBandwidthNarrowband = 1101;
constexpr int kOpusBandwidthMediumband = 1102;
constexpr int kOpusBandwidthWideband = 1103;
// Matches libopus OPUS_AUTO, which lets the library choose the bandwidth itself.
constexpr int kOpusAuto = -1000;

// Packet-loss levels given to libopus, each with the thresholds at which it
// is entered from below and left from above.
struct LossLevel {
  float level;
  float threshold_from_below;
  float threshold_from_above;
};
// The levels are ordered from highest to lowest so the first threshold reached decides the level.
// For this reason a rate must climb past 0.22 to enter 0.20, but may fall to 0.18 before leaving
// it.
constexpr LossLevel kLossLevels[] = {
    {0.20f, 0.22f, 0.18f},
    {0.10f, 0.11f, 0.09f},
    {0.05f, 0.06f, 0.04f},
};

// The smoother forgets old loss measurements with this weight per ms.
constexpr float kPacketLossFilterAlphaPerMs = 0.9999f;
// Initial time passed to SmoothingFilterImpl for the uplink bitrate smoother.
constexpr int kBitrateSmootherInitTimeMs = 5000;
// A DTX run this long means libopus just sent its periodic refresh frame,
// which is not speech.
constexpr int kDtxRunBeforeRefresh = 20;

constexpr char kMinPacketLossRateTrial[] = "VRTC-Audio-OpusMinPacketLossRate";
constexpr char kPacketLossOptimizationTrial[] = "VRTC-Audio-NewOpusPacketLossRateOptimization";

// Parses "Enabled-N" as N percent. For example, "Enabled-5" gives 0.05. Missing or malformed text
// gives the default of 1 percent, and the trial being off gives 0.
float MinPacketLossRateFromTrial() {
  if (!IsFieldTrialEnabled(kMinPacketLossRateTrial)) return 0.0f;
  constexpr int kDefaultMinPacketLossRate = 1;
  const std::string text = FindFieldTrial(kMinPacketLossRateTrial);
  int value = kDefaultMinPacketLossRate;
  if (sscanf(text.c_str(), "Enabled-%d", &value) != 1) value = kDefaultMinPacketLossRate;
  if (value > 100) {
    RTC_LOG(LS_WARNING) << "Invalid parameter for " << kMinPacketLossRateTrial
                        << ", using default value: " << kDefaultMinPacketLossRate;
    value = kDefaultMinPacketLossRate;
  }
  return static_cast<float>(value) / 100;
}

struct OptimizerSettings {
  float min_rate;
  float max_rate;
  float slope;
};

// Parses "Enabled-min-max-slope" with percentages, so "Enabled-2-30-1.5" gives {0.02, 0.30, 1.5}.
// A trial that is on but malformed still enables the optimizer, using {0.01, 0.2, 1.0}.
absl::optional<OptimizerSettings> PacketLossOptimizerFromTrial() {
  if (!IsFieldTrialEnabled(kPacketLossOptimizationTrial)) return absl::nullopt;
  const std::string text = FindFieldTrial(kPacketLossOptimizationTrial);
  int min_rate = 0;
  int max_rate = 0;
  float slope = 0.0f;
  if (sscanf(text.c_str(), "Enabled-%d-%d-%f", &min_rate, &max_rate, &slope) == 3 &&
      min_rate <= 100 && max_rate <= 100) {
    return OptimizerSettings{static_cast<float>(min_rate) / 100,
                             static_cast<float>(max_rate) / 100, slope};
  }
  RTC_LOG(LS_WARNING) << "Invalid parameters for " << kPacketLossOptimizationTrial
                      << ", using default values.";
  return OptimizerSettings{0.01f, 0.2f, 1.0f};
}

// SDP integers beyond int keep their sign instead of wrapping.
int ClampToInt(int64_t value) {
  return static_cast<int>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// Keeps the lengths the network adaptor supports that fall inside [min_ms, max_ms]. For example,
// 10..120 gives {20, 40, 60, 120}, and 30..50 gives {40}. A range containing none of them gives an
// empty list.
std::vector<int> FrameLengthsWithin(int min_ms, int max_ms) {
  static constexpr int kANASupportedFrameLengths[] = {20, 40, 60, 120};
  std::vector<int> lengths;
  for (int length : kANASupportedFrameLengths) {
    if (length >= min_ms && length <= max_ms) lengths.push_back(length);
  }
  return lengths;
}

}  // namespace

absl::optional<AudioEncoderOpusConfig> AudioEncoderOpus::ConfigFromFormat(
    const SdpAudioFormat& format) {
  // Reads the process-wide global config; the two-argument overload lets callers supply their own.
  return ConfigFromFormat(format, *VexoGlobalConfig::GetInstance());
}

absl::optional<AudioEncoderOpusConfig> AudioEncoderOpus::ConfigFromFormat(
    const SdpAudioFormat& format, const VexoGlobalConfig& global) {
  if (!absl::EqualsIgnoreCase(format.name, "opus") || format.clockrate_hz != 48000 ||
      format.num_channels != 2) {
    return absl::nullopt;
  }
  AudioEncoderOpusConfig config;
  // The channel count is 2 only when IsParameterOne holds for "stereo"; otherwise it is mono.
  config.num_channels = IsParameterOne(format, "stereo") ? 2 : 1;
  config.frame_size_ms = opus_internal::FrameSizeMsFromPtime(format);
  config.max_playback_rate_hz = opus_internal::MaxPlaybackRateHz(format);
  config.fec_enabled = IsParameterOne(format, "useinbandfec");
  config.dtx_enabled = IsParameterOne(format, "usedtx");
  config.cbr_enabled = IsParameterOne(format, "cbr");

  const absl::optional<int64_t> dtx_max = GetIntegerParameter(format, "dtxmaxconsecutive");
  // Clamping keeps huge values positive instead of wrapping. A value absent, zero or negative
  // falls back to the global OpusDtxInterval below.
  config.dtx_max_consecutive = dtx_max ? ClampToInt(*dtx_max) : 0;
  if (config.dtx_max_consecutive < 1) {
    config.dtx_max_consecutive = static_cast<int32_t>(global.OpusDtxInterval);
  }

  const int default_bitrate =
      opus_internal::DefaultBitratePerChannel(config.max_playback_rate_hz) *
      static_cast<int>(config.num_channels);
  // An SDP bitrate wins. Otherwise the global QZ bitrate is offered only when one of its two
  // switches is on, and 0 is offered when neither is.
  if (absl::optional<int> bitrate = opus_internal::MaxAverageBitrate(format, default_bitrate)) {
    config.bitrate_bps = *bitrate;
  } else {
    const int64_t candidate = (global.EnableQzopusAll || global.EnableOpusEncoderQz)
                                  ? global.OpusEncoderQzBitrate
                                  : 0;
    config.bitrate_bps = opus_internal::BitrateFromCandidate(candidate, default_bitrate);
  }

  // Mono sends use the VoIP application and stereo sends use the audio application. SetApplication
  // can change this later.
  config.application = config.num_channels == 1
                           ? AudioEncoderOpusConfig::ApplicationMode::kVoip
                           : AudioEncoderOpusConfig::ApplicationMode::kAudio;

  config.dred_preset = GetFormatParameter(format, "dred_preset");
  if (!config.dred_preset) config.dred_preset = global.OpusEncoderQzDredPreset;
  const absl::optional<int64_t> dred = GetIntegerParameter(format, "dred");
  config.dred_duration = dred ? ClampToInt(*dred) : 0;
  // Both a missing "dred" parameter and an explicit 0 take the global duration.
  if (config.dred_duration == 0) {
    config.dred_duration = static_cast<int>(global.OpusEncoderQzDredDuration);
  }

  // With the defaults of 20 and 120 all four adaptor lengths are kept. The advertised minptime of
  // 10 gives the same list.
  const int min_ptime = ClampToInt(GetIntegerParameter(format, "minptime").value_or(20));
  const int max_ptime = ClampToInt(GetIntegerParameter(format, "maxptime").value_or(120));
  config.supported_frame_lengths_ms = FrameLengthsWithin(min_ptime, max_ptime);
  return config;
}

AudioCodecInfo AudioEncoderOpus::QueryEncoder(const AudioEncoderOpusConfig& config) {
  // Dereferences bitrate_bps, so the config must already hold a bitrate, as every config from
  // ConfigFromFormat does.
  AudioCodecInfo info(config.sample_rate_hz, config.num_channels, *config.bitrate_bps,
                      AudioEncoderOpusConfig::kMinBitrateBps,
                      AudioEncoderOpusConfig::kMaxBitrateBps);
  info.allow_comfort_noise = false;
  info.supports_network_adaption = true;
  return info;
}

void AudioEncoderOpus::AddSupportedEncoders(std::vector<AudioCodecSpec>* specs) {
  const SdpAudioFormat format("opus", 48000, 2, {{"minptime", "10"}, {"useinbandfec", "1"}});
  const absl::optional<AudioEncoderOpusConfig> config = ConfigFromFormat(format);
  // Aborts if the encoder rejects its own advertised format.
  RTC_CHECK(config);
  specs->push_back({format, QueryEncoder(*config)});
}

std::unique_ptr<AudioEncoder> AudioEncoderOpus::MakeAudioEncoder(
    const AudioEncoderOpusConfig& config, int payload_type) {
  if (!config.IsOk()) return nullptr;
  // The adaptor the system runs has no controllers: it counts and logs what
  // it is told, and the configuration text has nothing to select.
  auto creator = [](const std::string& /*config_string*/, RtcEventLog* event_log) {
    AudioNetworkAdaptorImpl::Config adaptor_config;
    adaptor_config.event_log = event_log;
    return std::unique_ptr<AudioNetworkAdaptor>(
        std::make_unique<AudioNetworkAdaptorImpl>(adaptor_config, nullptr, nullptr));
  };
  // The smoother feeds the adaptor's uplink bandwidth from MaybeUpdateUplinkBandwidth.
  return std::make_unique<AudioEncoderOpusImpl>(
      config, payload_type, creator,
      std::make_unique<SmoothingFilterImpl>(kBitrateSmootherInitTimeMs));
}

float AudioEncoderOpusImpl::QuantizePacketLossRate(float new_loss_rate, float old_loss_rate) {
  for (const LossLevel& level : kLossLevels) {
    const float threshold =
        old_loss_rate < level.level ? level.threshold_from_below : level.threshold_from_above;
    if (new_loss_rate >= threshold) return level.level;
  }
  return new_loss_rate >= 0.01f ? 0.01f : 0.0f;
}

// The clock is read once here so that the first loss sample is weighted by the time elapsed since
// construction.
AudioEncoderOpusImpl::AudioEncoderOpusImpl(
    const AudioEncoderOpusConfig& config, int payload_type,
    const AudioNetworkAdaptorCreator& audio_network_adaptor_creator,
    std::unique_ptr<SmoothingFilter> bitrate_smoother, const rtc::MonotonicClock* clock)
    : payload_type_(payload_type),
      send_side_bwe_with_overhead_(IsFieldTrialEnabled("VRTC-SendSideBwe-WithOverhead")),
      use_stable_target_for_adaptation_(
          IsFieldTrialEnabled("VRTC-Audio-StableTargetAdaptation")),
      adjust_bandwidth_(VexoGlobalConfig::GetInstance()->AudioBitrateRangeSet),
      min_packet_loss_rate_(MinPacketLossRateFromTrial()),
      clock_(clock),
      packet_loss_smoother_{clock->NowMillis(), rtc::ExponentialFilter(kPacketLossFilterAlphaPerMs)},
      audio_network_adaptor_creator_(audio_network_adaptor_creator),
      bitrate_smoother_(std::move(bitrate_smoother)) {
  if (absl::optional<OptimizerSettings> optimizer = PacketLossOptimizerFromTrial()) {
    new_packet_loss_optimizer_ =
        PacketLossOptimizer{optimizer->min_rate, optimizer->max_rate, optimizer->slope};
  }
  // A payload type in the config must agree with the argument. A value of -1 means none was given.
  RTC_CHECK(config.payload_type == -1 || config.payload_type == payload_type);
  RTC_CHECK(RecreateEncoderInstance(config));
  // Runs after the instance exists so the trial floor or optimizer range applies to the initial
  // rate. The library is called only if that changes the rate.
  UpdatePacketLossRate(packet_loss_rate_);
}

AudioEncoderOpusImpl::~AudioEncoderOpusImpl() {
  RTC_CHECK_EQ(0, VrtcOpus_EncoderFree(inst_));
}

int AudioEncoderOpusImpl::SampleRateHz() const { return config_.sample_rate_hz; }

size_t AudioEncoderOpusImpl::NumChannels() const { return config_.num_channels; }

int AudioEncoderOpusImpl::RtpTimestampRateHz() const {
  // RFC 7587: the RTP clock of Opus is 48 kHz whatever the coding rate.
  return 48000;
}

// Every packet uses the current frame size, so the next packet and the largest packet have the
// same count.
size_t AudioEncoderOpusImpl::Num10MsFramesInNextPacket() const {
  return Num10msFramesPerPacket();
}

size_t AudioEncoderOpusImpl::Max10MsFramesInAPacket() const { return Num10msFramesPerPacket(); }

int AudioEncoderOpusImpl::GetTargetBitrate() const { return *config_.bitrate_bps; }

// Rebuilding the instance also drops any partly collected packet input.
void AudioEncoderOpusImpl::Reset() { RTC_CHECK(RecreateEncoderInstance(config_)); }

// Writing config_ lets a later RecreateEncoderInstance keep the setting.
bool AudioEncoderOpusImpl::SetFec(bool enable) {
  if (enable) {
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

bool AudioEncoderOpusImpl::GetDtx() const { return config_.dtx_enabled; }

// Returns false and leaves the encoder unchanged if the resulting config is invalid. On success
// the buffered input is dropped.
bool AudioEncoderOpusImpl::SetApplication(Application application) {
  AudioEncoderOpusConfig conf = config_;
  conf.application = application == Application::kSpeech
                         ? AudioEncoderOpusConfig::ApplicationMode::kVoip
                         : AudioEncoderOpusConfig::ApplicationMode::kAudio;
  return RecreateEncoderInstance(conf);
}

void AudioEncoderOpusImpl::SetMaxPlaybackRate(int frequency_hz) {
  AudioEncoderOpusConfig conf = config_;
  conf.max_playback_rate_hz = frequency_hz;
  // An invalid rate aborts here, unlike SetApplication, which reports failure.
  RTC_CHECK(RecreateEncoderInstance(conf));
}

bool AudioEncoderOpusImpl::EnableAudioNetworkAdaptor(const std::string& config_string,
                                                     RtcEventLog* event_log) {
  // Replaces any existing adaptor. The creator may return null, and this returns false when it
  // does.
  audio_network_adaptor_ = audio_network_adaptor_creator_(config_string, event_log);
  return audio_network_adaptor_.get() != nullptr;
}

void AudioEncoderOpusImpl::DisableAudioNetworkAdaptor() { audio_network_adaptor_.reset(); }

// While an adaptor is attached, it gets the raw fraction and the smoothing below is skipped.
void AudioEncoderOpusImpl::OnReceivedUplinkPacketLossFraction(float uplink_packet_loss_fraction) {
  if (audio_network_adaptor_) {
    audio_network_adaptor_->SetUplinkPacketLossFraction(uplink_packet_loss_fraction);
    ApplyAudioNetworkAdaptor();
    return;
  }
  const int64_t now_ms = clock_->NowMillis();
  // The elapsed milliseconds are the filter's exponent. After 1000 ms the old estimate keeps
  // weight 0.9999^1000 ≈ 0.905, so a single loss report shifts the rate only about 10% of the way.
  packet_loss_smoother_.filter.Apply(
      static_cast<float>(now_ms - packet_loss_smoother_.last_sample_time_ms),
      uplink_packet_loss_fraction);
  packet_loss_smoother_.last_sample_time_ms = now_ms;
  const float filtered = packet_loss_smoother_.filter.filtered();
  // Before the filter has any value it reports kValueUndefined, and that is treated as no loss.
  UpdatePacketLossRate(filtered == rtc::ExponentialFilter::kValueUndefined ? 0.0f : filtered);
}

void AudioEncoderOpusImpl::OnReceivedUplinkRecoverablePacketLossFraction(
    float uplink_recoverable_packet_loss_fraction) {
  // Recoverable loss only matters to the adaptor; without one it is dropped.
  if (!audio_network_adaptor_) return;
  audio_network_adaptor_->SetUplinkRecoverablePacketLossFraction(
      uplink_recoverable_packet_loss_fraction);
  ApplyAudioNetworkAdaptor();
}

void AudioEncoderOpusImpl::OnReceivedUplinkBandwidth(int target_audio_bitrate_bps,
                                                     absl::optional<int64_t> bwe_period_ms) {
  HandleUplinkBandwidth(target_audio_bitrate_bps, bwe_period_ms, absl::nullopt);
}

void AudioEncoderOpusImpl::OnReceivedUplinkAllocation(BitrateAllocationUpdate update) {
  const int64_t period_us = update.bwe_period.us();
  // Rounds microseconds to milliseconds with halves moving away from zero: 1500 becomes 2 and
  // −1500 becomes −2.
  const int64_t period_ms = period_us >= 0 ? (period_us + 500) / 1000 : (period_us - 500) / 1000;
  // The allocation record carries no stable target rate.
  HandleUplinkBandwidth(static_cast<int>(update.target_bitrate.bps()), period_ms, absl::nullopt);
}

void AudioEncoderOpusImpl::OnReceivedRtt(int rtt_ms) {
  if (!audio_network_adaptor_) return;
  audio_network_adaptor_->SetRtt(rtt_ms);
  ApplyAudioNetworkAdaptor();
}

void AudioEncoderOpusImpl::OnReceivedOverhead(size_t overhead_bytes_per_packet) {
  if (audio_network_adaptor_) {
    audio_network_adaptor_->SetOverhead(overhead_bytes_per_packet);
    ApplyAudioNetworkAdaptor();
  } else {
    // Without an adaptor the overhead is stored for HandleUplinkBandwidth to subtract. An attached
    // adaptor keeps its own copy.
    overhead_bytes_per_packet_ = overhead_bytes_per_packet;
  }
}

void AudioEncoderOpusImpl::SetReceiverFrameLengthRange(int min_frame_length_ms,
                                                       int max_frame_length_ms) {
  // No range check is made. A range containing none of the supported lengths leaves the list
  // empty, and GetFrameLengthRange then returns nullopt.
  config_.supported_frame_lengths_ms = FrameLengthsWithin(min_frame_length_ms, max_frame_length_ms);
}

ANAStats AudioEncoderOpusImpl::GetANAStats() const {
  if (audio_network_adaptor_) return audio_network_adaptor_->GetStats();
  return ANAStats();
}

// The range is returned in microseconds. Only with an adaptor can the frame length move, so
// without one both ends equal the current size, for example (20000, 20000) for 20 ms.
absl::optional<std::pair<int64_t, int64_t>> AudioEncoderOpusImpl::GetFrameLengthRange() const {
  if (config_.supported_frame_lengths_ms.empty()) return absl::nullopt;
  if (audio_network_adaptor_) {
    return std::make_pair(int64_t{config_.supported_frame_lengths_ms.front()} * 1000,
                          int64_t{config_.supported_frame_lengths_ms.back()} * 1000);
  }
  return std::make_pair(int64_t{config_.frame_size_ms} * 1000,
                        int64_t{config_.frame_size_ms} * 1000);
}

size_t AudioEncoderOpusImpl::Num10msFramesPerPacket() const {
  // CheckedDivExact requires frame_size_ms to be a multiple of 10.
  return static_cast<size_t>(rtc::CheckedDivExact(config_.frame_size_ms, 10));
}

size_t AudioEncoderOpusImpl::SamplesPer10msFrame() const {
  // For 48 kHz stereo this is 48000 / 100 × 2 = 960 interleaved samples.
  return static_cast<size_t>(rtc::CheckedDivExact(config_.sample_rate_hz, 100)) *
         config_.num_channels;
}

size_t AudioEncoderOpusImpl::SufficientOutputBufferSize() const {
  // Twice the bytes a packet of the target rate needs, for headroom.
  const size_t bytes_per_ms = static_cast<size_t>(*config_.bitrate_bps / (1000 * 8) + 1);
  return 2 * Num10msFramesPerPacket() * 10 * bytes_per_ms;
}

absl::optional<int> AudioEncoderOpusImpl::GetNewComplexity(
    const AudioEncoderOpusConfig& config) const {
  const int bitrate = *config.bitrate_bps;
  if (bitrate >= config.complexity_threshold_bps - config.complexity_threshold_window_bps &&
      bitrate <= config.complexity_threshold_bps + config.complexity_threshold_window_bps) {
    // Inside the hysteresis window the current complexity stays.
    return absl::nullopt;
  }
  // For example, with a threshold of 12000 and a window of 1500, 10000 bps gives
  // low_rate_complexity, 14000 gives complexity, and 12500 keeps the current value.
  return bitrate <= config.complexity_threshold_bps ? config.low_rate_complexity
                                                    : config.complexity;
}

absl::optional<int> AudioEncoderOpusImpl::GetNewBandwidth(const AudioEncoderOpusConfig& config) {
  const int bitrate = *config.bitrate_bps;
  // Above 11 kbit/s the library picks the bandwidth. Between 8 and 9 kbit/s nothing changes, so a
  // rate of 8500 keeps the current bandwidth.
  if (bitrate > 11000) return kOpusAuto;
  const int bandwidth = VrtcOpus_GetBandwidth(inst_);
  // Hysteresis between wideband above 9 kbit/s and narrowband below 8.
  if (bitrate > 9000 && bandwidth < kOpusBandwidthWideband) return kOpusBandwidthWideband;
  if (bitrate < 8000 && bandwidth >= kOpusBandwidthMediumband) return kOpusBandwidthNarrowband;
  return absl::nullopt;
}

bool AudioEncoderOpusImpl::RecreateEncoderInstance(const AudioEncoderOpusConfig& config) {
  // An invalid config returns false with the old instance and config untouched. config_ is set
  // first because the sizes computed below read it.
  if (!config.IsOk()) return false;
  config_ = config;
  if (inst_ != nullptr) {
    RTC_CHECK_EQ(0, VrtcOpus_EncoderFree(inst_));
  }
  inst_ = nullptr;
  input_buffer_.clear();
  input_buffer_.reserve(Num10msFramesPerPacket() * SamplesPer10msFrame());
  RTC_CHECK_EQ(0, VrtcOpus_EncoderCreate(
                      &inst_, config.num_channels,
                      config.application == AudioEncoderOpusConfig::ApplicationMode::kVoip ? 0 : 1,
                      config.sample_rate_hz));
  const int bitrate = *config.bitrate_bps;
  RTC_CHECK_EQ(0, VrtcOpus_SetBitRate(inst_, bitrate));
  RTC_LOG(LS_INFO) << "Set Opus bitrate to " << bitrate << " bps."
                   << " config.fec_enabled " << config.fec_enabled;
  if (config.fec_enabled) {
    RTC_CHECK_EQ(0, VrtcOpus_EnableFec(inst_));
  } else {
    RTC_CHECK_EQ(0, VrtcOpus_DisableFec(inst_));
  }
  RTC_CHECK_EQ(0, VrtcOpus_SetMaxPlaybackRate(inst_, config.max_playback_rate_hz));
  complexity_ = GetNewComplexity(config).value_or(config.complexity);
  RTC_CHECK_EQ(0, VrtcOpus_SetComplexity(inst_, complexity_));
  // Marks the bitrate as changed so the next EncodeImpl reconsiders the bandwidth.
  bitrate_changed_ = true;
  if (config.dtx_enabled) {
    RTC_CHECK_EQ(0, VrtcOpus_EnableDtx(inst_));
  } else {
    RTC_CHECK_EQ(0, VrtcOpus_DisableDtx(inst_));
  }
  RTC_CHECK_EQ(0, VrtcOpus_SetPacketLossRate(
                      inst_, static_cast<int32_t>(packet_loss_rate_ * 100 + .5)));
  if (config.cbr_enabled) {
    RTC_CHECK_EQ(0, VrtcOpus_EnableCbr(inst_));
  } else {
    RTC_CHECK_EQ(0, VrtcOpus_DisableCbr(inst_));
  }
  num_channels_to_encode_ = config.num_channels;
  // A frame length queued by the adaptor is discarded, and the configured size applies again.
  next_frame_length_ms_ = config.frame_size_ms;
  RTC_LOG(LS_INFO) << "VrtcOpus_get_version:" << kVrtcOpusVersion;
  std::vector<std::string> fields = {"1004", "opus_encoder_ver", std::to_string(kVrtcOpusVersion),
                                     std::to_string(bitrate)};
  PostRtcEvent("profileEvent", 0, fields);
  return true;
}

void AudioEncoderOpusImpl::LegacySetTargetBitrate(int bits_per_second) {
  const int bitrate = std::clamp(bits_per_second, AudioEncoderOpusConfig::kMinBitrateBps,
                                 AudioEncoderOpusConfig::kMaxBitrateBps);
  // Only a change to the bitrate reaches the library. Complexity is rechecked on every call, since
  // it can still lag behind a bitrate set earlier.
  if (config_.bitrate_bps && *config_.bitrate_bps != bitrate) {
    config_.bitrate_bps = bitrate;
    RTC_CHECK_EQ(0, VrtcOpus_SetBitRate(inst_, bitrate));
    RTC_LOG(LS_INFO) << "[AudioGCC] Set Opus bitrate to " << bitrate << " bps.";
    bitrate_changed_ = true;
  }
  const absl::optional<int> new_complexity = GetNewComplexity(config_);
  if (new_complexity && complexity_ != *new_complexity) {
    complexity_ = *new_complexity;
    RTC_CHECK_EQ(0, VrtcOpus_SetComplexity(inst_, complexity_));
  }
}

void AudioEncoderOpusImpl::HandleUplinkBandwidth(
    int target_audio_bitrate_bps, absl::optional<int64_t> bwe_period_ms,
    absl::optional<int64_t> stable_target_bitrate_bps) {
  if (audio_network_adaptor_) {
    audio_network_adaptor_->SetTargetAudioBitrate(target_audio_bitrate_bps);
    // With the stable-target trial on, the adaptor's uplink bandwidth comes only from a stable
    // target, and the smoother is not fed.
    if (use_stable_target_for_adaptation_) {
      if (stable_target_bitrate_bps) {
        audio_network_adaptor_->SetUplinkBandwidth(static_cast<int>(*stable_target_bitrate_bps));
      }
    } else {
      // The smoother's time constant follows the estimator's own period.
      if (bwe_period_ms) bitrate_smoother_->SetTimeConstantMs(static_cast<int>(*bwe_period_ms * 4));
      bitrate_smoother_->AddSample(static_cast<float>(target_audio_bitrate_bps));
    }
    ApplyAudioNetworkAdaptor();
    return;
  }
  if (send_side_bwe_with_overhead_) {
    // Without a known overhead the target cannot be split, so the update is skipped entirely.
    if (!overhead_bytes_per_packet_) {
      RTC_LOG(LS_INFO) << "AudioEncoderOpusImpl: Overhead unknown, target audio bitrate "
                       << target_audio_bitrate_bps << " bps is ignored.";
      return;
    }
    // The target covers the packet headers too; what the codec may use is
    // the rest.
    const int64_t overhead_bps =
        static_cast<int64_t>(*overhead_bytes_per_packet_ * 8 * 100 / Num10msFramesPerPacket());
    LegacySetTargetBitrate(static_cast<int>(std::clamp<int64_t>(
        target_audio_bitrate_bps - overhead_bps, AudioEncoderOpusConfig::kMinBitrateBps,
        AudioEncoderOpusConfig::kMaxBitrateBps)));
    return;
  }
  LegacySetTargetBitrate(target_audio_bitrate_bps);
}

void AudioEncoderOpusImpl::UpdatePacketLossRate(float packet_loss_rate) {
  float rate;
  if (new_packet_loss_optimizer_) {
    // The optimizer scales linearly and clamps. With {0.01, 0.2, 1.0}, a rate of 0.3 becomes 0.2
    // and 0.002 becomes 0.01.
    rate = std::min(new_packet_loss_optimizer_->max_packet_loss_rate,
                    std::max(new_packet_loss_optimizer_->min_packet_loss_rate,
                             new_packet_loss_optimizer_->slope * packet_loss_rate));
  } else {
    // Hysteresis is measured against the rate last applied, then the trial floor is applied.
    rate = std::max(min_packet_loss_rate_,
                    QuantizePacketLossRate(packet_loss_rate, packet_loss_rate_));
  }
  // Unchanged rates skip the library call.
  if (rate == packet_loss_rate_) return;
  packet_loss_rate_ = rate;
  RTC_CHECK_EQ(0, VrtcOpus_SetPacketLossRate(
                      inst_, static_cast<int32_t>(packet_loss_rate_ * 100 + .5)));
}

void AudioEncoderOpusImpl::SetNumChannelsToEncode(size_t num_channels_to_encode) {
  // The library call is skipped when the forced channel count is unchanged.
  if (num_channels_to_encode_ == num_channels_to_encode) return;
  RTC_CHECK_EQ(0, VrtcOpus_SetForceChannels(inst_, num_channels_to_encode));
  num_channels_to_encode_ = num_channels_to_encode;
}

void AudioEncoderOpusImpl::ApplyAudioNetworkAdaptor() {
  // Only the fields the adaptor set are applied. The bitrate goes first so that complexity follows
  // it before FEC, loss and DTX change.
  const AudioEncoderRuntimeConfig config = audio_network_adaptor_->GetEncoderRuntimeConfig();
  if (config.bitrate_bps) LegacySetTargetBitrate(*config.bitrate_bps);
  if (config.frame_length_ms) next_frame_length_ms_ = *config.frame_length_ms;
  if (config.enable_fec) SetFec(*config.enable_fec);
  if (config.uplink_packet_loss_fraction) UpdatePacketLossRate(*config.uplink_packet_loss_fraction);
  if (config.enable_dtx) SetDtx(*config.enable_dtx);
  if (config.num_channels) SetNumChannelsToEncode(*config.num_channels);
}

void AudioEncoderOpusImpl::MaybeUpdateUplinkBandwidth() {
  if (!audio_network_adaptor_ || use_stable_target_for_adaptation_) return;
  const int64_t now_ms = clock_->NowMillis();
  // Bandwidth updates are throttled to one per uplink_bandwidth_update_interval_ms. The first call
  // always passes, and the time is recorded even when the smoother has no average yet.
  if (bitrate_smoother_last_update_time_ &&
      now_ms - *bitrate_smoother_last_update_time_ < config_.uplink_bandwidth_update_interval_ms) {
    return;
  }
  if (absl::optional<float> average = bitrate_smoother_->GetAverage()) {
    audio_network_adaptor_->SetUplinkBandwidth(static_cast<int>(*average));
  }
  bitrate_smoother_last_update_time_ = now_ms;
}

AudioEncoder::EncodedInfo AudioEncoderOpusImpl::EncodeImpl(uint32_t rtp_timestamp,
                                                           absl::Span<const int16_t> audio,
                                                           rtc::Buffer* encoded) {
  MaybeUpdateUplinkBandwidth();
  // A packet takes the RTP timestamp of its first 10 ms chunk.
  if (input_buffer_.empty()) packet_timestamp_ = rtp_timestamp;
  input_buffer_.insert(input_buffer_.end(), audio.cbegin(), audio.cend());
  if (input_buffer_.size() < Num10msFramesPerPacket() * SamplesPer10msFrame()) {
    return EncodedInfo();
  }
  // Callers must supply audio in chunks that fill a packet exactly; overshooting the packet size
  // aborts.
  RTC_CHECK(input_buffer_.size() == Num10msFramesPerPacket() * SamplesPer10msFrame());

  const size_t max_encoded_bytes = SufficientOutputBufferSize();
  const size_t old_size = encoded->size();
  // Encoded bytes are appended after whatever the buffer already holds. The space is trimmed to
  // the written length below.
  encoded->SetSize(old_size + max_encoded_bytes);
  const size_t max_elements = std::min<size_t>(max_encoded_bytes, kVrtcOpusMaxPacketBytes);
  const int32_t status = VrtcOpus_Encode(
      inst_, input_buffer_.data(),
      rtc::CheckedDivExact(input_buffer_.size(), config_.num_channels), max_elements,
      encoded->data() + old_size);
  RTC_CHECK(status >= 0);
  const size_t written_elements = static_cast<size_t>(status);
  RTC_CHECK(written_elements <= max_elements);
  encoded->SetSize(old_size + written_elements);

  input_buffer_.clear();
  // A frame length the adaptor chose takes effect from the next packet on.
  config_.frame_size_ms = next_frame_length_ms_;

  // Bandwidth is adjusted only when the global range switch is on and the bitrate has changed
  // since the last adjustment.
  if (adjust_bandwidth_ && bitrate_changed_) {
    if (const absl::optional<int> bandwidth = GetNewBandwidth(config_)) {
      RTC_CHECK_EQ(0, VrtcOpus_SetBandwidth(inst_, *bandwidth));
    }
    bitrate_changed_ = false;
  }

  EncodedInfo info;
  info.encoded_bytes = written_elements;
  info.encoded_timestamp = packet_timestamp_;
  info.payload_type = payload_type_;
  info.send_even_if_empty = true;
  // A packet of 2 bytes or fewer is not speech. The first full packet after exactly 20 such
  // packets is not speech either: after 20 one-byte packets, a 50-byte packet is marked non-speech
  // and the run resets to 0.
  info.speech = written_elements > 2 && consecutive_dtx_frames_ != kDtxRunBeforeRefresh;
  info.encoder_type = CodecType::kOpus;
  consecutive_dtx_frames_ = written_elements > 2 ? 0 : consecutive_dtx_frames_ + 1;
  return info;
}

}  // namespace vrtc
