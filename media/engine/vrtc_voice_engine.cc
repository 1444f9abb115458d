/*
 * Builds the voice side of the media engine and applies audio options to it. The constructor only
 * stores the injected modules and settings, which are either given or read from the global
 * configuration. Init must run next: it builds the send and receive codec lists, creates a
 * platform audio device module if none was injected, joins device, processing and mixer into one
 * AudioState whose transport becomes the device callback, and then applies a full set of default
 * options. ApplyOptions hands echo cancellation, gain control and noise suppression to the
 * device's built-in processors when they can be switched on, otherwise to the processing module's
 * config, and keeps jitter-buffer values that channels read. Channels register and unregister
 * themselves, and the destructor requires none to remain before it stops and terminates the device
 * that Init set up.
 */
#include "media/engine/vrtc_voice_engine.h"

#include <algorithm>
#include <utility>

#include "absl/strings/match.h"
#include "api/rtp_parameters.h"
#include "audio/audio_state.h"
#include "media/engine/adm_helpers.h"
#include "media/engine/apm_helpers.h"
#include "media/engine/payload_type_mapper.h"
#include "modules/audio_mixer/audio_mixer_impl.h"
#include "media/engine/vrtc_voice_media_channel.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/vexo_global_config.h"
#include "system_wrappers/include/field_trial.h"

namespace rtcmedia {
namespace {

// Comfort-noise clock rates; index i pairs with want_cn[i] in CollectCodecs, so this order is the
// order the CN codecs are appended.
constexpr int kComfortNoiseRates[] = {32000, 16000, 8000};
// Telephone-event clock rates, paired by index with want_dtmf[i]; this order is the order those
// codecs are appended.
constexpr int kTelephoneEventRates[] = {48000, 32000, 16000, 8000};
// Floor for the jitter-buffer capacity in ApplyOptions: a request for 5 packets is stored as 20.
constexpr size_t kMinJitterBufferPackets = 20;

// Narrows a 64-bit config value by saturating, not wrapping: 3000000000 becomes 2147483647, and
// -5000000000 becomes INT32_MIN, which the negativity check then rejects.
int ClampedInt(int64_t value) {
  return static_cast<int>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, value)));
}

}  // namespace

// Zero means no limit on that side, so (0, 8000) and (32000, 0) pass, while (64000, 16000) and
// (-1, 0) fail.
bool VoiceEngineSettings::EncodeBitratePairUsable(int min_bitrate_bps, int max_bitrate_bps) {
  // An inverted pair would reach the encoder's FEC controller as an empty
  // range, which it cannot work with.
  if (min_bitrate_bps < 0 || max_bitrate_bps < 0 ||
      (min_bitrate_bps != 0 && max_bitrate_bps != 0 && min_bitrate_bps > max_bitrate_bps)) {
    RTC_LOG(LS_WARNING) << "Ignoring audio_encode_min_bitrate " << min_bitrate_bps
                        << " and audio_encode_max_bitrate " << max_bitrate_bps
                        << ": not a usable range; the defaults stay.";
    return false;
  }
  return true;
}

// Flags are copied one to one. The bitrates are replaced only as a pair, so a rejected pair keeps
// both defaults (16000, 64000) instead of mixing one configured value with one default.
VoiceEngineSettings VoiceEngineSettings::FromGlobalConfig(const VexoGlobalConfig& config) {
  VoiceEngineSettings settings;
  settings.audio_send_transport_seq = config.AudioSendTransportSeq;
  settings.audio_recv_transport_seq = config.AudioRecvTransportSeq;
  settings.enable_ptp_time_rtp_ext = config.EnablePtpTimeRtpExt;
  settings.full_echo_canceller = config.QzaiAnsAecEnable;
  settings.support_first_frame_callback = config.SupportFirstFrameCallback;
  const int min_bps = ClampedInt(config.AudioEncodeMinBitrate);
  const int max_bps = ClampedInt(config.AudioEncodeMaxBitrate);
  if (EncodeBitratePairUsable(min_bps, max_bps)) {
    settings.audio_encode_min_bitrate_bps = min_bps;
    settings.audio_encode_max_bitrate_bps = max_bps;
  }
  return settings;
}

// Delegates to the full constructor with settings read once from the global configuration
// singleton; later changes to that configuration are not seen.
VrtcVoiceEngine::VrtcVoiceEngine(vrtc::TaskQueueFactory* task_queue_factory,
                                 rtc::scoped_refptr<vrtc::AudioDeviceModule> adm,
                                 rtc::scoped_refptr<vrtc::AudioEncoderFactory> encoder_factory,
                                 rtc::scoped_refptr<vrtc::AudioDecoderFactory> decoder_factory,
                                 rtc::scoped_refptr<vrtc::AudioMixer> audio_mixer,
                                 rtc::scoped_refptr<vrtc::AudioProcessing> audio_processing)
    : VrtcVoiceEngine(task_queue_factory, std::move(adm), std::move(encoder_factory),
                      std::move(decoder_factory), std::move(audio_mixer),
                      std::move(audio_processing),
                      VoiceEngineSettings::FromGlobalConfig(*VexoGlobalConfig::GetInstance())) {}

// The device module, mixer and processing module may be null: Init creates a device module or
// mixer when missing, and null processing skips every processing step. Both codec factories are
// required, though only debug builds check.
VrtcVoiceEngine::VrtcVoiceEngine(vrtc::TaskQueueFactory* task_queue_factory,
                                 rtc::scoped_refptr<vrtc::AudioDeviceModule> adm,
                                 rtc::scoped_refptr<vrtc::AudioEncoderFactory> encoder_factory,
                                 rtc::scoped_refptr<vrtc::AudioDecoderFactory> decoder_factory,
                                 rtc::scoped_refptr<vrtc::AudioMixer> audio_mixer,
                                 rtc::scoped_refptr<vrtc::AudioProcessing> audio_processing,
                                 const VoiceEngineSettings& settings)
    : task_queue_factory_(task_queue_factory),
      adm_(std::move(adm)),
      encoder_factory_(std::move(encoder_factory)),
      decoder_factory_(std::move(decoder_factory)),
      audio_mixer_(std::move(audio_mixer)),
      apm_(std::move(audio_processing)),
      settings_(settings) {
  RTC_LOG(LS_INFO) << "VrtcVoiceEngine::VrtcVoiceEngine";
  RTC_DCHECK(encoder_factory_);
  RTC_DCHECK(decoder_factory_);
}

// The check aborts in release builds too, because channels were handed this engine's pointer.
// Device teardown runs only after a completed Init, since only then was the callback registered;
// playout and recording are stopped and the callback cleared before Terminate.
VrtcVoiceEngine::~VrtcVoiceEngine() {
  RTC_LOG(LS_INFO) << "VrtcVoiceEngine::~VrtcVoiceEngine";
  RTC_CHECK(channels_.empty()) << "voice channels outlive their engine";
  if (initialized_) {
    adm_->StopPlayout();
    adm_->StopRecording();
    adm_->RegisterAudioCallback(nullptr);
    adm_->Terminate();
  }
}

// Must run once before codecs are read or channels are created; initialized_ is set only at the
// end.
void VrtcVoiceEngine::Init() {
  RTC_LOG(LS_INFO) << "VrtcVoiceEngine::Init";
  // Without a factory no low-priority queue is made, and a default device module is created with a
  // null factory.
  if (task_queue_factory_ != nullptr) {
    low_priority_worker_queue_ =
        task_queue_factory_->CreateTaskQueue("rtc-low-prio", vrtc::TaskQueueFactory::Priority::LOW);
  }

  RTC_LOG(LS_INFO) << "Supported send codecs in order of preference:";
  // The codec lists are computed only here; send_codecs() and recv_codecs() are empty before Init.
  send_codecs_ = CollectCodecs(encoder_factory_->GetSupportedEncoders());
  for (const AudioCodec& codec : send_codecs_) RTC_LOG(LS_INFO) << codec.ToString();
  RTC_LOG(LS_INFO) << "Supported recv codecs in order of preference:";
  recv_codecs_ = CollectCodecs(decoder_factory_->GetSupportedDecoders());
  for (const AudioCodec& codec : recv_codecs_) RTC_LOG(LS_INFO) << codec.ToString();

  // A platform default device module is created only when none was injected; the check below
  // aborts if creation fails.
  if (!adm_) {
    adm_ = vrtc::AudioDeviceModule::Create(vrtc::AudioDeviceModule::kPlatformDefaultAudio,
                                           task_queue_factory_);
  }
  RTC_CHECK(adm_) << "adm()";
  vrtc::adm_helpers::Init(adm_.get());
  if (apm_) vrtc::apm_helpers::Init(apm_.get());

  vrtc::AudioState::Config config;
  // A missing mixer is replaced by a new AudioMixerImpl in the state config only; audio_mixer_
  // stays null.
  config.audio_mixer = audio_mixer_ ? audio_mixer_ : rtc::scoped_refptr<vrtc::AudioMixer>(vrtc::AudioMixerImpl::Create());
  config.audio_processing = apm_;
  config.audio_device_module = adm_;
  audio_state_ = new rtc::RefCountedObject<vrtc::internal::AudioState>(config);

  // A failed query must not read as the dummy layer, so start elsewhere.
  vrtc::AudioDeviceModule::AudioLayer layer = vrtc::AudioDeviceModule::kPlatformDefaultAudio;
  // The return value is ignored; the seeded layer means a failed query leaves processing enabled.
  adm_->ActiveAudioLayer(&layer);
  // The dummy layer has no real device, so audio processing is switched off in the audio state.
  if (layer == vrtc::AudioDeviceModule::kDummyAudio) {
    audio_state_->set_disable_audio_processing(true);
  }
  // The device delivers captured audio and pulls playout audio through this transport, so it needs
  // audio_state_ to exist first.
  adm_->RegisterAudioCallback(audio_state_->audio_transport());

  // Every field is set so the first ApplyOptions call reaches each branch; typing_detection and
  // the experimental flags set here are forced off inside ApplyOptions.
  AudioOptions defaults;
  defaults.echo_cancellation = true;
  defaults.builtin_aec_state = 0;
  defaults.auto_gain_control = true;
  defaults.noise_suppression = true;
  defaults.noise_suppression_ex = false;
  defaults.highpass_filter = true;
  defaults.stereo_swapping = false;
  defaults.audio_jitter_buffer_max_packets = 200;
  defaults.audio_jitter_buffer_fast_accelerate = false;
  defaults.audio_jitter_buffer_min_delay_ms = 0;
  defaults.audio_jitter_buffer_enable_rtx_handling = false;
  defaults.typing_detection = true;
  defaults.experimental_agc = false;
  defaults.experimental_ns = false;
  defaults.residual_echo_detector = true;
  ApplyOptions(defaults);
  initialized_ = true;
}

rtc::scoped_refptr<vrtc::AudioState> VrtcVoiceEngine::GetAudioState() const {
  return audio_state_;
}

// Returns null when no adapter is set or the adapter yields no call; the caller owns any returned
// channel.
VoiceMediaChannel* VrtcVoiceEngine::CreateMediaChannel(vrtc::Call* call, const MediaConfig& config,
                                                       const AudioOptions& options,
                                                       const vrtc::CryptoOptions& crypto_options) {
  if (!voice_call_adapter_) {
    RTC_LOG(LS_ERROR) << "No voice call adapter; no voice channel for this call.";
    return nullptr;
  }
  std::unique_ptr<VoiceCallInterface> voice_call = voice_call_adapter_(call);
  if (!voice_call) return nullptr;
  // The channel takes ownership of the adapted call.
  return new VrtcVoiceMediaChannel(config, options, crypto_options, std::move(voice_call), this);
}

VrtcVoiceMediaChannel* VrtcVoiceEngine::CreateMediaChannel(
    VoiceCallInterface* call, const MediaConfig& config, const AudioOptions& options,
    const vrtc::CryptoOptions& crypto_options) {
  return new VrtcVoiceMediaChannel(config, options, crypto_options, call, this);
}

// Works on a fresh PayloadTypeMapper. Codecs it cannot assign a payload type are logged and
// skipped, both for specs and for the extra codecs appended at the end.
std::vector<AudioCodec> VrtcVoiceEngine::CollectCodecs(
    const std::vector<vrtc::AudioCodecSpec>& specs) {
  PayloadTypeMapper mapper;
  std::vector<AudioCodec> out;
  bool want_cn[3] = {false, false, false};
  bool want_dtmf[4] = {false, false, false, false};

  // The pointer into out stays valid only until the next push_back, so each spec's feedback params
  // are added before map_format is called again.
  auto map_format = [&mapper, &out](const vrtc::SdpAudioFormat& format) -> AudioCodec* {
    absl::optional<AudioCodec> codec = mapper.ToAudioCodec(format);
    if (!codec) {
      RTC_LOG(LS_ERROR) << "Unable to assign payload type to format: " << format.ToString();
      return nullptr;
    }
    out.push_back(*codec);
    return &out.back();
  };

  for (const vrtc::AudioCodecSpec& spec : specs) {
    AudioCodec* codec = map_format(spec.format);
    if (codec == nullptr) continue;
    // transport-cc goes only to codecs that support network adaption, while nack goes to every
    // mapped spec codec.
    if (spec.info.supports_network_adaption) {
      codec->AddFeedbackParam(FeedbackParam("transport-cc", ""));
    }
    codec->AddFeedbackParam(FeedbackParam("nack", ""));
    // A spec at 16000 Hz that allows comfort noise marks want_cn[1] and, in the loop below,
    // want_dtmf[2]; a spec at 48000 Hz marks only want_dtmf[0].
    if (spec.info.allow_comfort_noise) {
      for (size_t i = 0; i < 3; ++i) {
        if (spec.format.clockrate_hz == kComfortNoiseRates[i]) want_cn[i] = true;
      }
    }
    // Telephone events are wanted for any matching clock rate, whether or not comfort noise is
    // allowed.
    for (size_t i = 0; i < 4; ++i) {
      if (spec.format.clockrate_hz == kTelephoneEventRates[i]) want_dtmf[i] = true;
    }
  }
  // Each CN and telephone-event rate is appended at most once, however many specs share it, in
  // table order and after all spec codecs.
  for (size_t i = 0; i < 3; ++i) {
    if (want_cn[i]) map_format(vrtc::SdpAudioFormat("CN", kComfortNoiseRates[i], 1));
  }
  for (size_t i = 0; i < 4; ++i) {
    if (want_dtmf[i]) map_format(vrtc::SdpAudioFormat("telephone-event", kTelephoneEventRates[i], 1));
  }
  // rs-fec and rtx are always requested, with clock rate 0 and 0 channels.
  map_format(vrtc::SdpAudioFormat("rs-fec", 0, 0));
  map_format(vrtc::SdpAudioFormat("rtx", 0, 0));
  return out;
}

// IDs run from 1 in list order: the five fixed URIs take 1 to 5, transport sequence number takes 6
// when enabled, and the PTP time stamp takes 7, or 6 without transport sequence.
std::vector<vrtc::RtpHeaderExtensionCapability> VrtcVoiceEngine::GetRtpHeaderExtensions() const {
  std::vector<vrtc::RtpHeaderExtensionCapability> capabilities;
  int id = 1;
  for (const char* uri :
       {vrtc::RtpExtension::kAudioLevelUri, vrtc::RtpExtension::kAbsSendTimeUri,
        vrtc::RtpExtension::kMidUri, vrtc::RtpExtension::kRidUri,
        vrtc::RtpExtension::kRepairedRidUri}) {
    capabilities.emplace_back(uri, id++);
  }
  // Either direction's flag offers the extension, and only once.
  if (settings_.audio_send_transport_seq || settings_.audio_recv_transport_seq) {
    capabilities.emplace_back(vrtc::RtpExtension::kTransportSequenceNumberUri, id++);
  }
  if (settings_.enable_ptp_time_rtp_ext) {
    capabilities.emplace_back(vrtc::RtpExtension::kPtpTimeStampUri, id++);
  }
  return capabilities;
}

// The file is closed here because the dump is refused; the size limit is unused.
bool VrtcVoiceEngine::StartAecDump(FILE* file, int64_t /*max_size_bytes*/) {
  if (file != nullptr) fclose(file);
  return false;
}

// The processing module keeps no echo-canceller dump, so there is nothing to
// detach.
void VrtcVoiceEngine::StopAecDump() {}

rtc::scoped_refptr<vrtc::AudioProcessing> VrtcVoiceEngine::GetAudioProcessing() const {
  return apm_;
}

rtc::scoped_refptr<vrtc::AudioDeviceModule> VrtcVoiceEngine::GetAudioDeviceModule() const {
  return adm_;
}

// Duplicates are not checked; registering twice leaves two entries, and one unregister removes
// only the first.
void VrtcVoiceEngine::RegisterChannel(VrtcVoiceMediaChannel* channel) {
  channels_.push_back(channel);
}

// A channel that is not registered is ignored.
void VrtcVoiceEngine::UnregisterChannel(VrtcVoiceMediaChannel* channel) {
  auto it = std::find(channels_.begin(), channels_.end(), channel);
  if (it != channels_.end()) channels_.erase(it);
}

// Works on a copy of the options. For echo cancellation, gain control and noise suppression, a
// successfully enabled built-in processor clears the software option, so the processing config
// below turns that software path off. Unset options leave current settings unchanged.
void VrtcVoiceEngine::ApplyOptions(const AudioOptions& options_in) {
  RTC_LOG(LS_VERBOSE) << "VrtcVoiceEngine::ApplyOptions: " << options_in.ToString();
  AudioOptions options = options_in;
  // Typing detection and the experimental processors stay off whatever the
  // application asks for; the built-in canceller state is decided below.
  options.builtin_aec_state = 0;
  options.typing_detection = false;
  options.experimental_agc = false;
  options.experimental_ns = false;

  // Under this field trial gain control is always turned off; the high-pass filter is also turned
  // off, but only when neither noise suppression nor echo cancellation is requested.
  if (vrtc::IsFieldTrialEnabled("VRTC-Audio-MinimizeResamplingOnMobile")) {
    options.auto_gain_control = false;
    RTC_LOG(LS_INFO) << "Disable AGC according to field trial.";
    if (!(options.noise_suppression.value_or(false) ||
          options.echo_cancellation.value_or(false))) {
      options.highpass_filter = false;
      RTC_LOG(LS_INFO) << "Disable high-pass filter in response to field trial.";
    }
  }

  vrtc::AudioDeviceModule* adm = adm_.get();
  // Runs whenever the option is set, including to false.
  if (options.echo_cancellation) {
    const int ec_mode = settings_.full_echo_canceller ? vrtc::apm_helpers::kEcFull
                                                      : vrtc::apm_helpers::kEcMobile;
    // builtin_aec_state becomes 1 when the built-in canceller replaces software, -1 when it exists
    // but was not requested or could not be switched, and stays 0 when there is none.
    if (adm != nullptr && adm->BuiltInAECIsAvailable()) {
      const bool enable = *options.echo_cancellation;
      // EnableBuiltInAEC reports success as 0.
      const bool switched = adm->EnableBuiltInAEC(enable) == 0;
      if (enable && switched) {
        options.echo_cancellation = false;
        options.builtin_aec_state = 1;
        RTC_LOG(LS_INFO) << "Disabling EC since built-in EC will be used instead";
      } else {
        options.builtin_aec_state = -1;
      }
    } else {
      RTC_LOG(LS_INFO) << "Disabling EC!";
    }
    // The mode, full or mobile, comes from the settings; the possibly cleared value means software
    // cancellation is off while the built-in one runs.
    if (apm_) vrtc::apm_helpers::SetEcStatus(apm_.get(), *options.echo_cancellation, ec_mode);
  }

  // If the built-in switch fails or false was requested, the option is kept and passed to the
  // processing config below.
  if (options.auto_gain_control && adm != nullptr && adm->BuiltInAGCIsAvailable()) {
    if (adm->EnableBuiltInAGC(*options.auto_gain_control) == 0 && *options.auto_gain_control) {
      options.auto_gain_control = false;
      RTC_LOG(LS_INFO) << "Disabling AGC since built-in AGC will be used instead";
    }
  }

  // Same pattern as gain control, for noise suppression.
  if (options.noise_suppression && adm != nullptr && adm->BuiltInNSIsAvailable()) {
    if (adm->EnableBuiltInNS(*options.noise_suppression) == 0 && *options.noise_suppression) {
      options.noise_suppression = false;
      RTC_LOG(LS_INFO) << "Disabling NS since built-in NS will be used instead";
    }
  }

  if (options.stereo_swapping) {
    RTC_LOG(LS_VERBOSE) << "Stereo swapping enabled? " << *options.stereo_swapping;
    if (audio_state_) audio_state_->SetStereoChannelSwapping(*options.stereo_swapping);
  }

  if (options.audio_jitter_buffer_max_packets) {
    RTC_LOG(LS_VERBOSE) << "NetEq capacity is " << *options.audio_jitter_buffer_max_packets;
    // Negative requests clamp to 0 and then to the floor: -3 gives 20, and 500 stays 500.
    audio_jitter_buffer_max_packets_ = std::max<size_t>(
        kMinJitterBufferPackets, static_cast<size_t>(std::max(
                                     0, *options.audio_jitter_buffer_max_packets)));
  }
  // Presence is tested, not the value, so an explicit false is stored too.
  if (options.audio_jitter_buffer_fast_accelerate) {
    RTC_LOG(LS_VERBOSE) << "NetEq fast mode? " << *options.audio_jitter_buffer_fast_accelerate;
    audio_jitter_buffer_fast_accelerate_ = *options.audio_jitter_buffer_fast_accelerate;
  }
  // Stored as given, with no range check.
  if (options.audio_jitter_buffer_min_delay_ms) {
    RTC_LOG(LS_VERBOSE) << "NetEq minimum delay is " << *options.audio_jitter_buffer_min_delay_ms;
    audio_jitter_buffer_min_delay_ms_ = *options.audio_jitter_buffer_min_delay_ms;
  }
  if (options.audio_jitter_buffer_enable_rtx_handling) {
    RTC_LOG(LS_VERBOSE) << "NetEq handle reordered packets? "
                        << *options.audio_jitter_buffer_enable_rtx_handling;
    audio_jitter_buffer_enable_rtx_handling_ = *options.audio_jitter_buffer_enable_rtx_handling;
  }

  // The processing module takes no extra options, so the value is only kept.
  if (options.experimental_ns) experimental_ns_ = options.experimental_ns;
  if (experimental_ns_) {
    RTC_LOG(LS_VERBOSE) << "Experimental ns is enabled? " << *experimental_ns_;
  }

  // Without a processing module, only the built-in device switches and the stored jitter values
  // take effect.
  if (!apm_) return;
  // Read-modify-write: fields whose options are unset keep the module's current values.
  vrtc::AudioProcessing::Config config = apm_->GetConfig();
  if (options.auto_gain_control) {
    RTC_LOG(LS_VERBOSE) << "Setting AGC to " << *options.auto_gain_control;
    config.gain_controller1.enabled = *options.auto_gain_control;
  }
  if (options.tx_agc_target_dbov) {
    config.gain_controller1.target_level_dbfs = *options.tx_agc_target_dbov;
  }
  if (options.tx_agc_digital_compression_gain) {
    config.gain_controller1.compression_gain_db = *options.tx_agc_digital_compression_gain;
  }
  if (options.tx_agc_limiter) config.gain_controller1.enable_limiter = *options.tx_agc_limiter;
  if (options.highpass_filter) config.high_pass_filter.enabled = *options.highpass_filter;
  if (options.residual_echo_detector) {
    config.residual_echo_detector.enabled = *options.residual_echo_detector;
  }
  if (options.noise_suppression) {
    const bool enabled = *options.noise_suppression;
    config.noise_suppression.enabled = enabled;
    // Setting noise suppression either way also sets its level to kHigh.
    config.noise_suppression.level = vrtc::AudioProcessing::Config::NoiseSuppression::kHigh;
    RTC_LOG(LS_VERBOSE) << "NS set to " << enabled;
  }
  if (options.noise_suppression_ex) {
    config.noise_suppression_ex.enabled = *options.noise_suppression_ex;
    RTC_LOG(LS_VERBOSE) << "NS Ex set to " << *options.noise_suppression_ex;
  }
  // typing_detection is always false here, so each call disables voice detection.
  if (options.typing_detection) {
    RTC_LOG(LS_VERBOSE) << "Typing detection is enabled? " << *options.typing_detection;
    config.voice_detection.enabled = *options.typing_detection;
  }
  // Always set above, so every call pushes 0, 1 or -1 into the echo canceller config.
  if (options.builtin_aec_state) {
    RTC_LOG(LS_VERBOSE) << "AEC set to " << *options.builtin_aec_state;
    config.echo_canceller.built_in_aec_state = *options.builtin_aec_state;
  }
  // One ApplyConfig per call, after all fields are set.
  apm_->ApplyConfig(config);
}

}  // namespace rtcmedia
