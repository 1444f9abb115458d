/*
 * Sends one audio stream. It applies a config to a channel (codec, RTP header extensions,
 * congestion control) and, on Reconfigure, pushes only what changed. While sending, it can
 * register with a bitrate allocator and turn allocated rates into encoder and FEC settings through
 * the FEC controller it creates. Per-packet overhead from the transport and the RTP module is
 * summed under a mutex and fed into the encoder and the allocation limits. A timer reposted on the
 * thread that called Start samples level, RTT, loss and jitter into accumulators that GetStats and
 * the QoE trace drain. The destructor requires a prior Stop.
 */
#include "audio/audio_send_stream.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "api/audio/audio_frame.h"
#include "api/crypto/frame_encryptor_interface.h"
#include "api/rtc_event_log/rtc_event_log.h"
#include "api/rtp_parameters.h"
#include "modules/rtp_rtcp/include/rtp_rtcp.h"
#include "modules/rtp_rtcp/rtc_event_log/media_events.h"
#include "call/peer_network_feedback.h"
#include "call/rtp_transport_controller_send_interface.h"
#include "modules/audio_coding/codecs/cng/audio_encoder_cng.h"
#include "rtc_base/checks.h"
#include "rtc_base/event.h"
#include "rtc_base/experiments/field_trial_units.h"
#include "rtc_base/task_queue.h"
#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/vexo_global_config.h"
#include "rtc_base/vexo_qoe_trace_monitor.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace internal {
namespace {

// The legacy per-packet overhead allowance of send-side BWE with overhead.
constexpr int kLegacyOverheadBps = 20000;

// The id of each header extension the stream handles: the last one listed
// with its URI, 0 when absent.
struct ExtensionIds {
  int audio_level = 0;
  int abs_send_time = 0;
  int transport_sequence_number = 0;
  int mid = 0;
  int rid = 0;
  int repaired_rid = 0;
  int ptp_time_stamp = 0;
};

ExtensionIds FindExtensionIds(const std::vector<RtpExtension>& extensions) {
  ExtensionIds ids;
  for (const RtpExtension& extension : extensions) {
    if (extension.uri == RtpExtension::kAudioLevelUri) {
      ids.audio_level = extension.id;
    } else if (extension.uri == RtpExtension::kAbsSendTimeUri) {
      ids.abs_send_time = extension.id;
    } else if (extension.uri == RtpExtension::kTransportSequenceNumberUri) {
      ids.transport_sequence_number = extension.id;
    } else if (extension.uri == RtpExtension::kMidUri) {
      ids.mid = extension.id;
    } else if (extension.uri == RtpExtension::kRidUri) {
      ids.rid = extension.id;
    } else if (extension.uri == RtpExtension::kRepairedRidUri) {
      ids.repaired_rid = extension.id;
    } else if (extension.uri == RtpExtension::kPtpTimeStampUri) {
      ids.ptp_time_stamp = extension.id;
    }
  }
  return ids;
}

// Float rates out of range saturate to the int64 extremes.
int64_t SaturatedInt64(float value) {
  // NaN compares false against both bounds and would otherwise reach the cast, so it is mapped to
  // 0 first.
  if (std::isnan(value)) return 0;
  // The int64 maximum rounds up to 2^63 as a float, so this test catches every value the cast
  // could not hold, including +infinity; the next test does the same for the minimum and
  // -infinity.
  if (value >= static_cast<float>(std::numeric_limits<int64_t>::max()))
    return std::numeric_limits<int64_t>::max();
  if (value <= static_cast<float>(std::numeric_limits<int64_t>::min()))
    return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

}  // namespace

// Reads the process-wide config singleton and the field trials at the moment it is called; later
// changes reach only settings built by a later call.
AudioSendStreamSettings AudioSendStreamSettings::FromGlobalConfig() {
  const VexoGlobalConfig* config = VexoGlobalConfig::GetInstance();
  AudioSendStreamSettings settings;
  // Clamps into [0, UINT32_MAX] before narrowing. A result of 0 means no cap:
  // CalculateAllocationLimits, OnBitrateUpdated and OnFecRateChange all skip the cap when it is 0.
  settings.allow_max_bitrate_bps = static_cast<uint32_t>(
      std::max<int64_t>(0, std::min<int64_t>(config->AudioAllowMaxBitrate, UINT32_MAX)));
  settings.enable_allocate_bitrate = config->EnableAudioAllocateBitrate;
  settings.fec_optimize_level = config->EnableAudioFecOptimize;
  settings.burst_loss_fec = config->EnableAudioBurstLossFec;
  settings.send_side_bwe_with_overhead =
      IsFieldTrialEnabled("VRTC-SendSideBwe-WithOverhead");
  // These two flags, like alr_probing below, are on unless their trial is explicitly disabled,
  // whereas the other trials are off unless enabled.
  settings.legacy_overhead = !IsFieldTrialDisabled("VRTC-Audio-LegacyOverhead");
  settings.allocation_without_feedback = IsFieldTrialEnabled("VRTC-Audio-ABWENoTWCC");
  settings.send_side_bwe = IsFieldTrialEnabled("VRTC-Audio-SendSideBwe");
  settings.qoe_trace = config->EnableDebugQoeTrace;
  settings.alr_probing = !IsFieldTrialDisabled("VRTC-Audio-AlrProbing");
  settings.ParseAllocationTrial(FindFieldTrial("VRTC-Audio-Allocation"));
  return settings;
}

// Parses the keys min, max, prio_rate, prio_rate_raw and rate_prio. Missing keys leave prio_rate
// at zero and the other values unset. Every rate is clamped into [0, INT32_MAX] bps before it is
// stored as an int.
void AudioSendStreamSettings::ParseAllocationTrial(const std::string& trial) {
  FieldTrialOptional<DataRate> min_rate("min");
  FieldTrialOptional<DataRate> max_rate("max");
  FieldTrialParameter<DataRate> priority_rate("prio_rate", DataRate::Zero());
  FieldTrialOptional<DataRate> priority_rate_raw("prio_rate_raw");
  FieldTrialOptional<double> rate_priority("rate_prio");
  ParseFieldTrialParameters({&min_rate, &max_rate, &priority_rate, &priority_rate_raw, &rate_priority},
                            trial);
  const auto to_int = [](DataRate rate) {
    return static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(rate.bps(), INT32_MAX)));
  };
  // The optional values are cleared first, so a key missing from a later trial string does not
  // keep a value from an earlier parse.
  allocation_min_bps.reset();
  allocation_max_bps.reset();
  allocation_priority_raw_bps.reset();
  if (min_rate.GetOptional()) allocation_min_bps = to_int(*min_rate.GetOptional());
  if (max_rate.GetOptional()) allocation_max_bps = to_int(*max_rate.GetOptional());
  allocation_priority_bps = to_int(priority_rate.Get());
  if (priority_rate_raw.GetOptional()) allocation_priority_raw_bps = to_int(*priority_rate_raw.GetOptional());
  allocation_rate_priority = rate_priority.GetOptional();
  // Having both set is only logged; PriorityBitrate gives the raw value precedence.
  if (allocation_priority_bps != 0 && allocation_priority_raw_bps) {
    RTC_LOG(LS_WARNING) << "'priority_bitrate' and '_raw' are mutually exclusive but both were configured.";
  }
}

// Returns the mean of the samples added since the last Take, then clears them, so each caller sees
// only the interval since its own previous call. An empty accumulator yields 0. With integer set,
// the sum and count are truncated to int64 and divided, so a sum of 7 over 2 samples gives 3, not
// 3.5.
double AudioSendStream::Accumulator::Take(bool integer) {
  double average = 0;
  if (count > 0) {
    average = integer ? static_cast<double>(static_cast<int64_t>(sum) / static_cast<int64_t>(count))
                      : sum / static_cast<double>(count);
  }
  count = 0;
  sum = 0;
  return average;
}

// The channel must be non-null (checked). Order matters: the FEC controller is handed to the
// channel before ConfigureStream, and ConfigureStream may build an encoder. With a null transport,
// worker_queue_ and peer_network_feedback_ stay null, which turns off reliable-RTCP forwarding and
// the destructor's queue drain.
AudioSendStream::AudioSendStream(const vrtc::AudioSendStream::Config& config,
                                 rtc::scoped_refptr<internal::AudioState> audio_state,
                                 std::unique_ptr<voe::ChannelSendInterface> channel,
                                 BitrateAllocatorInterface* bitrate_allocator,
                                 const AudioSendStreamSettings& settings,
                                 RtpTransportControllerSendInterface* transport,
                                 const RtpState* suspended_rtp_state, RtcEventLog* event_log)
    : settings_(settings),
      config_(config),
      audio_state_(std::move(audio_state)),
      channel_(std::move(channel)),
      bitrate_allocator_(bitrate_allocator),
      transport_(transport),
      worker_queue_(transport != nullptr ? transport->GetWorkerQueue() : nullptr),
      peer_network_feedback_(transport != nullptr ? transport->peer_network_feedback() : nullptr),
      suspended_rtp_state_(suspended_rtp_state != nullptr ? absl::make_optional(*suspended_rtp_state)
                                                          : absl::nullopt),
      event_log_(event_log),
      ssrc_(config.rtp.ssrc),
      fec_controller_(new AudioFecController(settings.fec_optimize_level, settings.burst_loss_fec)) {
  RTC_CHECK(channel_);
  if (channel_->GetRtpRtcp() != nullptr) channel_->GetRtpRtcp()->RegisterReliableRtcpMonitor(this);
  channel_->SetAudioFecController(fec_controller_.get());
  trace_enabled_ = settings_.qoe_trace;
  RTC_LOG(LS_INFO) << "AudioSendStream: " << config_.ToString()
                   << " MaxBitRate:" << settings_.allow_max_bitrate_bps
                   << " enalbeAudioAllocate:" << settings_.enable_allocate_bitrate
                   << " enableAudioFecOptimize:" << settings_.fec_optimize_level;
  ConfigureStream(config, /*first_time=*/true);
  // The trace callback captures this and reads the trace accumulators, which is why the destructor
  // resets the trace before anything else.
  trace_.reset(new rtc::QoETrace(rtc::QoETrace::kMedia, [this] { return TraceText(); },
                                 rtc::Thread::Current(), settings_.qoe_trace));
  if (transport_ != nullptr) transport_->RegisterPacketFeedbackObserver(this);
  // Seeds the FEC controller with the configured bounds; this does nothing while either bound is
  // -1.
  UpdateFecControllerBitrate();
}

// Applies only the differences against the current config_; nothing is re-sent that compares
// equal.
void AudioSendStream::Reconfigure(const vrtc::AudioSendStream::Config& config) {
  ConfigureStream(config, /*first_time=*/false);
}

// Each channel setting is pushed on the first call or when it differs from config_ or from the
// extension ids found in it. config_ is overwritten only after every comparison, because the
// comparisons read the old values.
void AudioSendStream::ConfigureStream(const vrtc::AudioSendStream::Config& new_config,
                                      bool first_time) {
  RTC_LOG(LS_INFO) << "AudioSendStream::ConfigureStream: " << new_config.ToString();
  const ExtensionIds old_ids = FindExtensionIds(config_.rtp.extensions);
  const ExtensionIds new_ids = FindExtensionIds(new_config.rtp.extensions);

  // The codec counts as changed when a spec appears or disappears, or when the payload type or
  // format differs. When presence matches and the new spec exists, the old one exists too, so the
  // dereference of config_'s spec always has a value.
  const bool codec_changed =
      config_.send_codec_spec.has_value() != new_config.send_codec_spec.has_value() ||
      (new_config.send_codec_spec &&
       (config_.send_codec_spec->payload_type != new_config.send_codec_spec->payload_type ||
        config_.send_codec_spec->format != new_config.send_codec_spec->format));
  // Event-log entries are written only for the first config or a change of SSRC, extension list or
  // codec; other changes (CNAME, encryptor, bitrate limits) are not logged.
  if (event_log_ != nullptr &&
      (first_time || new_config.rtp.ssrc != config_.rtp.ssrc ||
       new_config.rtp.extensions != config_.rtp.extensions || codec_changed)) {
    LogStreamConfig(new_config);
  }

  // A stream coming back on an SSRC continues its numbering, so the peer
  // sees no jump in sequence numbers or timestamps.
  if (first_time && suspended_rtp_state_ && channel_->GetRtpRtcp() != nullptr)
    channel_->GetRtpRtcp()->SetRtpState(*suspended_rtp_state_);
  if (first_time || new_config.rtp.c_name != config_.rtp.c_name)
    channel_->SetRTCP_CNAME(new_config.rtp.c_name);
  if (first_time || new_config.frame_encryptor != config_.frame_encryptor)
    channel_->SetFrameEncryptor(new_config.frame_encryptor);
  if (first_time || new_config.rtp.extmap_allow_mixed != config_.rtp.extmap_allow_mixed)
    channel_->SetExtmapAllowMixed(new_config.rtp.extmap_allow_mixed);

  // An id of 0 turns audio-level indication off.
  if (first_time || new_ids.audio_level != old_ids.audio_level)
    channel_->SetSendAudioLevelIndicationStatus(new_ids.audio_level != 0, new_ids.audio_level);

  RtpRtcp* rtp_rtcp = channel_->GetRtpRtcp();
  // The extension is always deregistered first, so a changed id moves it and a change to 0 leaves
  // it off.
  if (rtp_rtcp != nullptr && (first_time || new_ids.abs_send_time != old_ids.abs_send_time)) {
    rtp_rtcp->DeregisterSendRtpHeaderExtension(kRtpExtensionAbsoluteSendTime);
    if (new_ids.abs_send_time != 0) {
      rtp_rtcp->RegisterSendRtpHeaderExtension(kRtpExtensionAbsoluteSendTime,
                                               static_cast<uint8_t>(new_ids.abs_send_time));
    }
  }
  // The old id goes first: registering the new one beside it would leave
  // packets carrying the time stamp under an id the peer no longer expects,
  // and a change to 0 would not turn it off.
  if (rtp_rtcp != nullptr && (first_time || new_ids.ptp_time_stamp != old_ids.ptp_time_stamp)) {
    if (!first_time && old_ids.ptp_time_stamp != 0)
      rtp_rtcp->DeregisterSendRtpHeaderExtension(RtpExtension::kPtpTimeStampUri);
    if (new_ids.ptp_time_stamp != 0)
      rtp_rtcp->RegisterRtpHeaderExtension(RtpExtension::kPtpTimeStampUri, new_ids.ptp_time_stamp);
  }

  // The first call always configures congestion control. Later, a changed transport-sequence id
  // triggers it only when allocation without feedback is off.
  if (first_time || (new_ids.transport_sequence_number != old_ids.transport_sequence_number &&
                     !settings_.allocation_without_feedback)) {
    ConfigureCongestionControl(new_ids.transport_sequence_number, first_time);
  }

  // A MID is set only when both an extension id and a non-empty MID are present.
  if ((first_time || new_ids.mid != old_ids.mid || new_config.rtp.mid != config_.rtp.mid) &&
      new_ids.mid != 0 && !new_config.rtp.mid.empty()) {
    channel_->SetMid(new_config.rtp.mid, new_ids.mid);
  }
  // Called on any change of either RID id or the RID string, even when the new values are empty or
  // zero.
  if (first_time || new_ids.rid != old_ids.rid || new_ids.repaired_rid != old_ids.repaired_rid ||
      new_config.rtp.rid != config_.rtp.rid) {
    channel_->SetRid(new_config.rtp.rid, new_ids.rid, new_ids.repaired_rid);
  }

  // The codec: a new encoder for a new format or payload type, otherwise
  // the changed settings applied to the current one.
  if (new_config.send_codec_spec) {
    const bool new_encoder =
        !config_.send_codec_spec || first_time ||
        config_.send_codec_spec->format != new_config.send_codec_spec->format ||
        config_.send_codec_spec->payload_type != new_config.send_codec_spec->payload_type;
    if (new_encoder) {
      // SetupSendCodec also applies the target rate, network adaptor, comfort noise and overhead
      // to the new encoder, so the branch below runs only when the current encoder is kept.
      SetupSendCodec(new_config);
    } else if (*config_.send_codec_spec != *new_config.send_codec_spec ||
               config_.audio_network_adaptor_config != new_config.audio_network_adaptor_config) {
      const absl::optional<int>& target = new_config.send_codec_spec->target_bitrate_bps;
      // The target is forwarded only when present and different; dropping it from the config sends
      // nothing.
      if (target && target != config_.send_codec_spec->target_bitrate_bps) {
        channel_->CallEncoder([&](AudioEncoder* encoder) { encoder->OnReceivedTargetAudioBitrate(*target); });
      }
      if (config_.audio_network_adaptor_config != new_config.audio_network_adaptor_config) {
        channel_->CallEncoder([&](AudioEncoder* encoder) {
          if (new_config.audio_network_adaptor_config) {
            encoder->EnableAudioNetworkAdaptor(*new_config.audio_network_adaptor_config, event_log_);
          } else {
            encoder->DisableAudioNetworkAdaptor();
          }
        });
      }
      const absl::optional<int>& cng_payload_type = new_config.send_codec_spec->cng_payload_type;
      // A new CNG payload type is registered with the codec's clock rate, then the encoder is
      // rewrapped; a removed type only unwraps.
      if (cng_payload_type != config_.send_codec_spec->cng_payload_type) {
        if (cng_payload_type) {
          channel_->RegisterCngPayloadType(*cng_payload_type,
                                           new_config.send_codec_spec->format.clockrate_hz);
        }
        WrapOrUnwrapComfortNoise(cng_payload_type);
      }
      UpdateOverheadForEncoder();
    }
  }

  const bool limits_unchanged = new_config.min_bitrate_bps == config_.min_bitrate_bps &&
                                new_config.max_bitrate_bps == config_.max_bitrate_bps &&
                                new_config.bitrate_priority == config_.bitrate_priority;
  // A changed transport-sequence id matters here only with send-side BWE on; otherwise feedback
  // always counts as unchanged.
  const bool feedback_unchanged =
      new_ids.transport_sequence_number == old_ids.transport_sequence_number ||
      !settings_.send_side_bwe;
  config_ = new_config;
  // The SSRC is kept in its own member, ssrc_, so OnPacketAdded can compare against it.
  ssrc_.store(new_config.rtp.ssrc);
  transport_seq_num_id_ = new_ids.transport_sequence_number;

  // A sending stream follows changed limits or feedback at once.
  if (first_time || !sending_ || (limits_unchanged && feedback_unchanged)) return;
  // Allocation needs no DSCP, both limits set and a transport-sequence id. Otherwise the stream
  // leaves the allocator and its packets are no longer counted in the pacer. Start also accepts
  // allocation without feedback here, but this path does not.
  if (!config_.has_dscp && config_.min_bitrate_bps != -1 && config_.max_bitrate_bps != -1 &&
      transport_seq_num_id_ != 0) {
    if (transport_ != nullptr) transport_->AccountForAudioPacketsInPacedSender(true);
    ConfigureBitrateObserver();
  } else {
    if (transport_ != nullptr) transport_->AccountForAudioPacketsInPacedSender(false);
    RemoveBitrateObserver();
  }
}

// Records the SSRC, every extension and the send codec's name and payload type. The caller must
// ensure event_log_ is non-null, as ConfigureStream does.
void AudioSendStream::LogStreamConfig(const vrtc::AudioSendStream::Config& new_config) const {
  auto logged = std::make_unique<rtclog::StreamConfig>();
  logged->local_ssrc = new_config.rtp.ssrc;
  for (const RtpExtension& extension : new_config.rtp.extensions)
    logged->rtp_extensions.push_back({extension.uri, extension.id});
  if (new_config.send_codec_spec) {
    rtclog::StreamConfig::Codec codec;
    codec.payload_name = new_config.send_codec_spec->format.name;
    codec.payload_type = new_config.send_codec_spec->payload_type;
    logged->codecs.push_back(codec);
  }
  event_log_->Log(std::make_unique<RtcEventAudioSendStreamConfig>(std::move(logged)));
}

// Does nothing without a transport. On reconfigure, the objects registered before are dropped
// first, then registered again. The bandwidth observer is passed only with send-side BWE on,
// allocation without feedback off and a non-zero id; otherwise the channel gets the transport with
// a null observer.
void AudioSendStream::ConfigureCongestionControl(int transport_seq_num_id, bool first_time) {
  if (transport_ == nullptr) return;
  if (!first_time) channel_->ResetSenderCongestionControlObjects();
  RtcpBandwidthObserver* bandwidth_observer = nullptr;
  if (settings_.send_side_bwe && !settings_.allocation_without_feedback &&
      transport_seq_num_id != 0) {
    channel_->EnableSendTransportSequenceNumber(transport_seq_num_id);
    // Periodic ALR probing is switched on here and never switched off in this file.
    if (settings_.alr_probing) transport_->EnablePeriodicAlrProbing(true);
    bandwidth_observer = transport_->GetBandwidthObserver();
  }
  channel_->RegisterSenderCongestionControlObjects(transport_, bandwidth_observer);
}

// Any existing CNG wrapper is stripped first, so wrapping never nests. The speech encoder is then
// wrapped again only when a payload type is given. An empty encoder slot stays empty.
void AudioSendStream::WrapOrUnwrapComfortNoise(const absl::optional<int>& cng_payload_type) {
  channel_->ModifyEncoder([&cng_payload_type](std::unique_ptr<AudioEncoder>* encoder) {
    if (!*encoder) return;
    std::unique_ptr<AudioEncoder> speech = UnwrapCngEncoder(std::move(*encoder));
    *encoder = cng_payload_type ? WrapInComfortNoise(std::move(speech), *cng_payload_type)
                                : std::move(speech);
  });
}

std::unique_ptr<AudioEncoder> AudioSendStream::WrapInComfortNoise(
    std::unique_ptr<AudioEncoder> encoder, int cng_payload_type) {
  // The VAD mode, SID interval of 100 ms and LPC order of 8 are fixed; only the channel count and
  // payload type come from the encoder and config.
  CngEncoderConfig cng_config;
  cng_config.num_channels = encoder->NumChannels();
  cng_config.payload_type = cng_payload_type;
  cng_config.vad_aggressiveness = Vad::kVadNormal;
  cng_config.sid_interval_ms = 100;
  cng_config.lpc_order = 8;
  cng_config.speech_codec = std::move(encoder);
  // Comfort noise suits mono encoders with short packets only; any other
  // encoder keeps sending without it instead of failing the stream.
  if (!cng_config.IsOk()) {
    RTC_LOG(LS_WARNING) << "AudioSendStream: no comfort noise for this encoder";
    return std::move(cng_config.speech_codec);
  }
  return CreateCngEncoder(std::move(cng_config));
}

// Must not run on the worker queue itself: the wait below could never end, because the marker task
// cannot run while that queue is blocked.
AudioSendStream::~AudioSendStream() {
  RTC_LOG(LS_INFO) << "~AudioSendStream: " << config_.rtp.ssrc;
  // The trace reads the stream's sums: it goes first.
  trace_.reset();
  RTC_CHECK(!sending_) << "AudioSendStream destroyed while sending";
  if (transport_ != nullptr) transport_->DeRegisterPacketFeedbackObserver(this);
  // Detaches congestion control and the FEC controller from the channel, because the channel may
  // outlive this stream while the FEC controller was created by it.
  channel_->ResetSenderCongestionControlObjects();
  channel_->SetAudioFecController(nullptr);
  // Tasks this stream posted may still be queued.
  if (worker_queue_ != nullptr) {
    rtc::Event done;
    worker_queue_->PostTask([&done] { done.Set(); });
    done.Wait(rtc::Event::kForever);
  }
}

// -1 marks an unset bound, so both must be set before the FEC controller receives them as unsigned
// values.
void AudioSendStream::UpdateFecControllerBitrate() {
  if (config_.min_bitrate_bps != -1 && config_.max_bitrate_bps != -1) {
    fec_controller_->SetBitrateConstraints(static_cast<uint32_t>(config_.min_bitrate_bps),
                                           static_cast<uint32_t>(config_.max_bitrate_bps));
  }
}

// Calling Start again while sending does nothing. The calling thread is recorded because the stats
// timer is posted to and cleared from it.
void AudioSendStream::Start() {
  RTC_LOG(LS_INFO) << "Enter AudioSendStream::Start";
  if (sending_) {
    RTC_LOG(LS_INFO) << "Leave AudioSendStream::Start " << sending_;
    return;
  }
  start_thread_ = rtc::Thread::Current();
  // Allocation needs no DSCP, both limits set, and either allocation without feedback or a
  // transport-sequence id.
  const bool bounded = !config_.has_dscp && config_.min_bitrate_bps != -1 &&
                       config_.max_bitrate_bps != -1 &&
                       (settings_.allocation_without_feedback || transport_seq_num_id_ != 0);
  // With allocation enabled, bounded is enough. Otherwise the stream registers only when no max
  // cap is set. For example, with a cap of 64000 and allocation disabled, no observer is added,
  // and OnFecRateChange drives the rate from the cap instead.
  const bool allocate =
      settings_.enable_allocate_bitrate ? bounded
                                        : bounded && settings_.allow_max_bitrate_bps == 0;
  if (allocate) {
    RTC_LOG(LS_INFO) << "[AudioGCC] AudioSendStream::Start Min:" << config_.min_bitrate_bps
                     << " Max:" << config_.max_bitrate_bps;
    if (transport_ != nullptr) transport_->AccountForAudioPacketsInPacedSender(true);
    ConfigureBitrateObserver();
  }
  // The configured max is passed even when it is -1.
  channel_->StartSend(config_.max_bitrate_bps);
  sending_ = true;
  audio_state_->AddSendingStream(this, encoder_sample_rate_hz_, encoder_num_channels_);
  // The first stats tick comes after kTimerIntervalMs; OnMessage reposts each following one while
  // the stream is sending.
  if (start_thread_ != nullptr) start_thread_->PostDelayed(RTC_FROM_HERE, kTimerIntervalMs, this, kTimerMessageId);
  RTC_LOG(LS_INFO) << "Leave AudioSendStream::Start";
}

// Does nothing unless sending. Clearing this stream's pending messages on the Start thread stops
// the timer chain before the stream leaves the allocator and the channel stops.
void AudioSendStream::Stop() {
  if (!sending_) return;
  if (start_thread_ != nullptr) start_thread_->Clear(this);
  RemoveBitrateObserver();
  channel_->StopSend();
  sending_ = false;
  audio_state_->RemoveSendingStream(this);
}

// The race checker aborts if this call overlaps SendEncodedData or itself. The level duration is
// samples divided by rate, for example 480 samples at 48000 Hz gives 0.01 s. A frame with a zero
// rate skips the level update but is still encoded.
void AudioSendStream::SendAudioData(std::unique_ptr<AudioFrame> audio_frame) {
  RTC_CHECK(audio_capture_race_checker_.Acquire()) << "!race_checker.RaceDetected()";
  if (audio_frame->sample_rate_hz_ > 0) {
    audio_level_.ComputeLevel(*audio_frame, static_cast<double>(audio_frame->samples_per_channel_) /
                                                audio_frame->sample_rate_hz_);
  }
  channel_->ProcessAndEncodeAudio(std::move(audio_frame));
  audio_capture_race_checker_.Release();
}

// Builds the encoder from the config's factory and applies the target rate, network adaptor,
// comfort noise and current overhead before the channel gets it. Returns false without touching
// the channel when there is no factory or it returns no encoder. The frame-length range, sample
// rate and channel count are cached for overhead-based rates and AddSendingStream.
bool AudioSendStream::SetupSendCodec(const vrtc::AudioSendStream::Config& new_config) {
  const vrtc::AudioSendStream::Config::SendCodecSpec& codec = *new_config.send_codec_spec;
  std::unique_ptr<AudioEncoder> encoder;
  if (new_config.encoder_factory) {
    encoder = new_config.encoder_factory->MakeAudioEncoder(codec.payload_type, codec.format,
                                                           new_config.codec_pair_id);
  }
  if (!encoder) {
    RTC_LOG(LS_ERROR) << "Failed to set up send codec state.";
    return false;
  }
  if (codec.target_bitrate_bps) encoder->OnReceivedTargetAudioBitrate(*codec.target_bitrate_bps);
  if (new_config.audio_network_adaptor_config)
    encoder->EnableAudioNetworkAdaptor(*new_config.audio_network_adaptor_config, event_log_);
  if (codec.cng_payload_type) {
    encoder = WrapInComfortNoise(std::move(encoder), *codec.cng_payload_type);
    channel_->RegisterCngPayloadType(*codec.cng_payload_type, codec.format.clockrate_hz);
  }
  {
    // The overhead fields are written by SetTransportOverhead and OnOverheadChanged, so they are
    // read under the same mutex.
    std::lock_guard<std::mutex> lock(overhead_mutex_);
    const size_t overhead = TotalOverheadLocked();
    if (overhead > 0) encoder->OnReceivedOverhead(overhead);
  }
  frame_length_range_ = encoder->GetFrameLengthRange();
  encoder_sample_rate_hz_ = encoder->SampleRateHz();
  encoder_num_channels_ = encoder->NumChannels();
  // The transport converts capture audio to the largest format any sender
  // asks for.
  if (sending_) audio_state_->AddSendingStream(this, encoder_sample_rate_hz_, encoder_num_channels_);
  channel_->SetEncoder(codec.payload_type, std::move(encoder));
  return true;
}

// Callers must hold overhead_mutex_.
size_t AudioSendStream::TotalOverheadLocked() const {
  return transport_overhead_per_packet_bytes_ + rtp_overhead_per_packet_bytes_;
}

void AudioSendStream::SetTransportOverhead(int transport_overhead_per_packet_bytes) {
  {
    std::lock_guard<std::mutex> lock(overhead_mutex_);
    // A negative overhead is stored as 0.
    transport_overhead_per_packet_bytes_ =
        static_cast<size_t>(std::max(0, transport_overhead_per_packet_bytes));
  }
  UpdateOverheadForEncoder();
}

void AudioSendStream::OnOverheadChanged(size_t overhead_bytes_per_packet) {
  {
    std::lock_guard<std::mutex> lock(overhead_mutex_);
    rtp_overhead_per_packet_bytes_ = overhead_bytes_per_packet;
  }
  UpdateOverheadForEncoder();
}

// The total is read under the lock, and the encoder is called outside it. A total of 0 is not
// forwarded. When the total changes while the stream is registered, it re-registers, because
// PriorityBitrate and GetMinMaxBitrateConstraints derive rates from total_packet_overhead_bytes_.
void AudioSendStream::UpdateOverheadForEncoder() {
  size_t total = 0;
  {
    std::lock_guard<std::mutex> lock(overhead_mutex_);
    total = TotalOverheadLocked();
  }
  if (total == 0) return;
  channel_->CallEncoder([total](AudioEncoder* encoder) { encoder->OnReceivedOverhead(total); });
  if (total != total_packet_overhead_bytes_) {
    total_packet_overhead_bytes_ = total;
    if (registered_with_allocator_) ConfigureBitrateObserver();
  }
}

// Empty or null data is dropped, but the race checker is still released. The payload type in info
// is replaced by the configured one whenever a send codec exists.
void AudioSendStream::SendEncodedData(const uint8_t* data, size_t length,
                                      AudioEncoder::EncodedInfo info) {
  RTC_CHECK(audio_capture_race_checker_.Acquire()) << "!race_checker.RaceDetected()";
  if (data != nullptr && length > 0 && info.encoded_bytes > 0) {
    if (config_.send_codec_spec) info.payload_type = config_.send_codec_spec->payload_type;
    RTC_LOG(LS_VERBOSE) << "AudioSendStream::SendEncodedData:"
                        << " payload_type=" << info.payload_type
                        << " encoded_timestamp=" << info.encoded_timestamp
                        << " encoded_bytes=" << info.encoded_bytes << " speech=" << info.speech;
    channel_->SendEncodedData(data, length, info);
  }
  audio_capture_race_checker_.Release();
}

// Sets the telephone-event payload type on every call before sending; the result is the channel's
// send result.
bool AudioSendStream::SendTelephoneEvent(int payload_type, int payload_frequency, int event,
                                         int duration_ms) {
  channel_->SetSendTelephoneEventPayloadType(payload_type, payload_frequency);
  return channel_->SendTelephoneEventOutband(event, duration_ms);
}

void AudioSendStream::SetMuted(bool muted) { channel_->SetInputMute(muted); }

// The volume is the negated channel send level while sending, and -127 when not sending.
VEXOAudioLevel AudioSendStream::GetAudioLevel() {
  VEXOAudioLevel level;
  level.peer_id = 100;
  level.volume = sending_ ? -channel_->GetSendLevel() : -127;
  RTC_LOG(LS_INFO) << "[AudioLevel] Send DB:" << level.volume;
  return level;
}

// A negative channel bitrate is reported as 0.
void AudioSendStream::GetCurrentSendBitrate(uint32_t* bitrate_bps) {
  *bitrate_bps = static_cast<uint32_t>(std::max(0, channel_->GetTotalSentBitrate()));
}

// The max is the configured max protected by the FEC parameter, plus retransmission from FEC level
// 1, then capped. The min gets protection and retransmission only from level 2. The final max
// never falls below the min: with a cap of 32000 and a computed min of 40000, max becomes 32000
// and then 40000, so the min can exceed the cap.
AudioSendStream::Limits AudioSendStream::CalculateAllocationLimits(int real_fec_param,
                                                                   uint32_t retransmission_bps) {
  const int level = settings_.fec_optimize_level;
  Limits limits;
  limits.max_bps = fec_controller_->GetProtectedBitrate(
                       static_cast<uint32_t>(config_.max_bitrate_bps), real_fec_param) +
                   (level >= 1 ? retransmission_bps : 0);
  if (settings_.allow_max_bitrate_bps != 0)
    limits.max_bps = std::min(limits.max_bps, settings_.allow_max_bitrate_bps);
  limits.min_bps = fec_controller_->GetProtectedBitrate(
                       static_cast<uint32_t>(config_.min_bitrate_bps),
                       level >= 2 ? real_fec_param : 0) +
                   (level >= 2 ? retransmission_bps : 0);
  limits.max_bps = std::max(limits.max_bps, limits.min_bps);
  return limits;
}

// The raw trial value wins outright. Otherwise the base priority gets overhead added only with
// send-side BWE with overhead on: a flat 20000 in legacy mode, or a rate from the shortest frame.
// For example, 50 bytes of overhead over a shortest frame of 20000 adds 8*1000000*50/20000 = 20000
// bps. Nothing is added without a positive frame length.
int64_t AudioSendStream::PriorityBitrate() const {
  if (settings_.allocation_priority_raw_bps) return *settings_.allocation_priority_raw_bps;
  int64_t priority_bps = settings_.allocation_priority_bps;
  if (!settings_.send_side_bwe_with_overhead) return priority_bps;
  if (settings_.legacy_overhead) return priority_bps + kLegacyOverheadBps;
  if (!frame_length_range_ || frame_length_range_->first <= 0) return priority_bps;
  return priority_bps + int64_t{8} * 1000000 * static_cast<int64_t>(total_packet_overhead_bytes_) /
                            frame_length_range_->first;
}

MediaStreamAllocationConfig AudioSendStream::AllocationConfig(const Limits& limits) const {
  MediaStreamAllocationConfig allocation;
  allocation.min_bitrate_bps = limits.min_bps;
  allocation.max_bitrate_bps = limits.max_bps;
  allocation.pad_up_bitrate_bps = 0;
  // With FEC optimize on, the priority rate is the full limit max; otherwise it comes from
  // PriorityBitrate.
  allocation.priority_bitrate_bps =
      settings_.fec_optimize_level > 0 ? static_cast<int64_t>(limits.max_bps) : PriorityBitrate();
  allocation.enforce_min_bitrate = true;
  // A rate_prio trial value overrides the config's bitrate_priority.
  allocation.bitrate_priority =
      settings_.allocation_rate_priority.value_or(config_.bitrate_priority);
  allocation.pause_eligible = false;
  allocation.content_type = 0;
  return allocation;
}

// Refreshes the FEC bounds, recomputes the limits with the last FEC parameter and retransmission
// rate, and adds the observer. The registered flag is set even without an allocator, so overhead
// changes still recompute the limits.
void AudioSendStream::ConfigureBitrateObserver() {
  UpdateFecControllerBitrate();
  last_limits_ = CalculateAllocationLimits(last_real_fec_param_, last_retransmission_bps_);
  registered_with_allocator_ = true;
  if (bitrate_allocator_ != nullptr)
    bitrate_allocator_->AddObserver(this, AllocationConfig(last_limits_));
}

void AudioSendStream::UpdateBitrateObserver(const Limits& limits) {
  if (bitrate_allocator_ != nullptr)
    bitrate_allocator_->AddObserver(this, AllocationConfig(limits), /*update=*/false);
  // Storing the limits lets OnBitrateUpdated skip identical updates on later calls.
  last_limits_ = limits;
}

void AudioSendStream::RemoveBitrateObserver() {
  registered_with_allocator_ = false;
  if (bitrate_allocator_ != nullptr) bitrate_allocator_->RemoveObserver(this);
}

// Trial limits override the config. With overhead counted, legacy mode adds 20000 to both bounds.
// Otherwise the min uses the longest frame (fewest packets) and the max the shortest. For example,
// 40 bytes with frames of 20000 to 60000 adds 5333 to the min and 16000 to the max.
std::pair<int, int> AudioSendStream::GetMinMaxBitrateConstraints() const {
  int min_bps = settings_.allocation_min_bps.value_or(config_.min_bitrate_bps);
  int max_bps = settings_.allocation_max_bps.value_or(config_.max_bitrate_bps);
  if (settings_.send_side_bwe_with_overhead) {
    if (settings_.legacy_overhead) {
      min_bps += kLegacyOverheadBps;
      max_bps += kLegacyOverheadBps;
    } else if (frame_length_range_) {
      // Longer frames carry the per-packet overhead less often.
      const int64_t overhead_bits_per_second = int64_t{8} * 1000000 * total_packet_overhead_bytes_;
      if (frame_length_range_->second > 0)
        min_bps += static_cast<int>(overhead_bits_per_second / frame_length_range_->second);
      if (frame_length_range_->first > 0)
        max_bps += static_cast<int>(overhead_bits_per_second / frame_length_range_->first);
    }
  }
  return {min_bps, max_bps};
}

// Has two modes. With allocation disabled, the target is clamped to GetMinMaxBitrateConstraints
// and passed straight to the channel: limits of 16000 to 64000 turn a target of 100000 into 64000.
// With it enabled, the target goes through the FEC controller before reaching the encoder.
uint32_t AudioSendStream::OnBitrateUpdated(const AllocatedRateUpdate& update) {
  if (!settings_.enable_allocate_bitrate) {
    last_update_ = update;
    AllocatedRateUpdate clamped = update;
    const std::pair<int, int> constraints = GetMinMaxBitrateConstraints();
    clamped.target_bitrate = DataRate::BitsPerSec(std::max<int64_t>(
        constraints.first, std::min<int64_t>(constraints.second, update.target_bitrate.bps())));
    channel_->OnBitrateAllocation(clamped);
    return 0;
  }

  // The target is clamped into the uint32 range, then capped by the max cap when one is set.
  uint32_t target = static_cast<uint32_t>(
      std::max<int64_t>(0, std::min<int64_t>(update.target_bitrate.bps(), UINT32_MAX)));
  if (settings_.allow_max_bitrate_bps != 0) target = std::min(target, settings_.allow_max_bitrate_bps);
  // An infinite RTT becomes 0. Otherwise it is rounded to the nearest millisecond: 1499 us gives 1
  // ms and 1500 us gives 2 ms.
  const int64_t rtt_us = update.round_trip_time.IsFinite() ? update.round_trip_time.us() : 0;
  const uint32_t rtt_ms = static_cast<uint32_t>(std::max<int64_t>(0, (rtt_us + 500) / 1000));
  // Loss is clamped to [0, 1] and scaled to 0..255 with truncation, so 0.1 becomes 25.
  const double loss = std::max(0.0, std::min(1.0, update.packet_loss_ratio));
  fec_controller_->SetNetworkQuality(target, rtt_ms, static_cast<uint8_t>(loss * 255));

  last_update_ = update;
  // last_update_ keeps the capped target, which GetStats reports.
  last_update_.target_bitrate = DataRate::BitsPerSec(target);

  const uint32_t retransmission_bps =
      static_cast<uint32_t>(std::max(0, channel_->GetRetransmissionSentBitrate()));
  const uint32_t media_bps = static_cast<uint32_t>(std::max(0, channel_->GetMediaSentBitrate()));
  fec_controller_->UpdateFecAllocation(retransmission_bps, media_bps);

  const uint32_t encoder_bps = fec_controller_->GetEncoderBitrate();
  const int fec_level = fec_controller_->GetFecLevel();
  // The FEC level and the high-loss flag reach the channel only when they change.
  if (fec_level != last_fec_level_) {
    channel_->SetAudioFecLevel(fec_level);
    last_fec_level_ = fec_level;
  }

  const int real_fec_param = fec_controller_->GetRealFecParam();
  // Limits are recomputed only when the FEC parameter changes or, with FEC optimize on, when
  // retransmission changes. The allocator is updated only if the result differs from last_limits_.
  if (real_fec_param != last_real_fec_param_ ||
      (settings_.fec_optimize_level > 0 && retransmission_bps != last_retransmission_bps_)) {
    const Limits limits = CalculateAllocationLimits(real_fec_param, retransmission_bps);
    if (!(limits == last_limits_)) UpdateBitrateObserver(limits);
    last_real_fec_param_ = real_fec_param;
    last_retransmission_bps_ = retransmission_bps;
  }

  const bool high_loss = fec_controller_->IsHighLoss();
  if (high_loss != last_high_loss_) {
    channel_->SetFecHighLoss(high_loss);
    last_high_loss_ = high_loss;
  }

  // The encoder gets the FEC controller's encoder rate as both target and stable target; every
  // other field is copied from the capped update.
  AllocatedRateUpdate to_encoder = last_update_;
  to_encoder.target_bitrate = DataRate::BitsPerSec(encoder_bps);
  to_encoder.stable_target_bitrate = DataRate::BitsPerSec(encoder_bps);
  channel_->OnBitrateAllocation(to_encoder);
  return 0;
}

// Arrival times use a monotonic millisecond clock.
void AudioSendStream::OnPacketAdded(uint32_t ssrc, uint16_t transport_sequence_number) {
  // Other streams share the transport's numbering; only this stream's
  // packets tell its loss.
  if (ssrc != ssrc_.load()) return;
  std::lock_guard<std::mutex> lock(packet_loss_tracker_mutex_);
  packet_loss_tracker_.OnPacketAdded(transport_sequence_number, rtc::MonotonicMillis());
}

// The tracker is updated and read under its lock, and the channel calls are made after releasing
// it. A rate the tracker does not report is not forwarded.
void AudioSendStream::OnPacketFeedbackVector(
    const std::vector<PacketFeedback>& packet_feedback_vector) {
  absl::optional<float> plr;
  absl::optional<float> rplr;
  {
    std::lock_guard<std::mutex> lock(packet_loss_tracker_mutex_);
    packet_loss_tracker_.OnPacketFeedbackVector(packet_feedback_vector);
    plr = packet_loss_tracker_.GetPacketLossRate();
    rplr = packet_loss_tracker_.GetRecoverablePacketLossRate();
  }
  if (plr) channel_->OnTwccBasedUplinkPacketLossRate(*plr);
  if (rplr) channel_->OnRecoverableUplinkPacketLossRate(*rplr);
}

// Runs only with allocation disabled, a non-zero cap and a non-empty constraint range. The target
// is cap/(1+r) and the stable rate 1.5 times that. For example, a cap of 48000 with r 0.5 gives
// 32000 and 48000, and the target is then clamped to the constraints. Non-finite results saturate
// through SaturatedInt64.
void AudioSendStream::OnFecRateChange(float redundancy_rate) {
  if (settings_.enable_allocate_bitrate) return;
  const std::pair<int, int> constraints = GetMinMaxBitrateConstraints();
  const uint32_t cap = settings_.allow_max_bitrate_bps;
  if (constraints.first == constraints.second || cap == 0) return;

  AllocatedRateUpdate update;
  const float target = static_cast<float>(cap) / (redundancy_rate + 1);
  const float stable = static_cast<float>(cap) * 1.5f / (redundancy_rate + 1);
  const int64_t target_bps = SaturatedInt64(target);
  update.target_bitrate = DataRate::BitsPerSec(target_bps);
  update.stable_target_bitrate = DataRate::BitsPerSec(SaturatedInt64(stable));
  update.packet_loss_ratio = 0;
  update.round_trip_time = TimeDelta::PlusInfinity();
  update.bwe_period = TimeDelta::Millis(500);
  update.network_state = 2;
  RTC_LOG(LS_INFO) << "[AudioGCC] AudioSendStream::OnFecRateChange RedundantRate:" << redundancy_rate
                   << " Min:" << constraints.first << " Max:" << constraints.second
                   << " Target:" << (std::isfinite(target) ? target_bps : -1);
  update.target_bitrate = DataRate::BitsPerSec(std::max<int64_t>(
      constraints.first, std::min<int64_t>(constraints.second, target_bps)));
  channel_->OnBitrateAllocation(update);
}

void AudioSendStream::OnReliableRTCP(rtcp::RTCPReliableType type,
                                     const rtc::CopyOnWriteBuffer& content) {
  // Only remote network feedback is handled, and only when a worker queue and feedback store
  // exist.
  if (type != rtcp::RTCPReliableType::kRemoteNetworkFeedback) return;
  if (worker_queue_ == nullptr || peer_network_feedback_ == nullptr) return;
  // The task carries what it needs: the destructor drains the queue, but the
  // feedback store belongs to the transport controller, not to this stream.
  PeerNetworkFeedback* store = peer_network_feedback_;
  // Records are kept per allocation observer.
  const uint64_t key = static_cast<uint64_t>(
      reinterpret_cast<uintptr_t>(static_cast<BitrateAllocatorObserver*>(this)));
  // The buffer is copied into the task, so the caller's content can change or go away after this
  // returns.
  rtc::CopyOnWriteBuffer buffer = content;
  worker_queue_->PostTask([store, key, buffer] {
    store->OnReliableRTCP(key, 2, 0, buffer.data(), buffer.size());
  });
}

// Lists the one reliable RTCP type this stream asks for, which matches the filter in
// OnReliableRTCP.
std::vector<uint8_t> AudioSendStream::ReliableTypes() const {
  return {static_cast<uint8_t>(rtcp::RTCPReliableType::kRemoteNetworkFeedback)};
}

void AudioSendStream::OnMessage(rtc::Message* msg) {
  // A null message is treated as a timer tick.
  const uint32_t id = msg != nullptr ? msg->message_id : kTimerMessageId;
  if (id != kTimerMessageId) {
    RTC_LOG(LS_INFO) << "AudioSendStream: " << config_.rtp.ssrc << " OnMessage Unknow:" << id;
    return;
  }
  // Returning before the repost ends the timer chain once the stream stops sending.
  if (!sending_) return;
  const double level = std::abs(channel_->GetSendLevel());
  stats_level_.Add(level);
  if (trace_enabled_) trace_level_.Add(level);
  // Only positive RTTs are sampled, so an RTT not yet measured does not pull the average down.
  const int64_t rtt_ms = channel_->GetRTT();
  if (rtt_ms > 0) {
    stats_rtt_.Add(static_cast<double>(rtt_ms));
    if (trace_enabled_) trace_rtt_.Add(static_cast<double>(rtt_ms));
  }
  if (config_.send_codec_spec) {
    for (const RTCPReportBlock& block : channel_->GetRemoteRTCPReportBlocks()) {
      if (block.source_ssrc != config_.rtp.ssrc) continue;
      // fraction_lost is in 1/256 units, so 64 becomes 0.25.
      const double loss = block.fraction_lost / 256.0;
      stats_loss_.Add(loss);
      if (trace_enabled_) trace_loss_.Add(loss);
      const int clock_rate_khz = config_.send_codec_spec->format.clockrate_hz / 1000;
      if (clock_rate_khz > 0) {
        // Jitter is in RTP timestamp units. Dividing by the clock rate in kHz gives milliseconds,
        // truncated by integer division: 500 at 48000 Hz gives 10. Only the first block for this
        // SSRC is used.
        const double jitter = block.jitter / static_cast<uint32_t>(clock_rate_khz);
        stats_jitter_.Add(jitter);
        if (trace_enabled_) trace_jitter_.Add(jitter);
      }
      break;
    }
  }
  if (start_thread_ != nullptr)
    start_thread_->PostDelayed(RTC_FROM_HERE, kTimerIntervalMs, this, kTimerMessageId);
}

// Drains the trace accumulators, so each trace line covers the time since the previous one. RTT,
// jitter and level are truncated integer averages, and loss is a fraction in [0, 1].
std::string AudioSendStream::TraceText() {
  const int64_t rtt = static_cast<int64_t>(trace_rtt_.Take(true));
  const int64_t jitter = static_cast<int64_t>(trace_jitter_.Take(true));
  const double loss = trace_loss_.Take(false);
  const int64_t level = static_cast<int64_t>(trace_level_.Take(true));
  return "AudioSend: " + std::to_string(config_.rtp.ssrc) + " Rtt:" + std::to_string(rtt) +
         "Ms Jitter:" + std::to_string(jitter) + " Loss:" + std::to_string(loss) +
         " AudioLevel:" + std::to_string(level) +
         " MediaBitRate:" + std::to_string(channel_->GetBitrate());
}

// Drains the stats accumulators, so each call averages only what was sampled since the previous
// GetStats. A zero RTT from the channel leaves stats.rtt_ms at its default.
vrtc::AudioSendStream::Stats AudioSendStream::GetStats(bool has_remote_tracks) {
  vrtc::AudioSendStream::Stats stats;
  stats.local_ssrc = config_.rtp.ssrc;
  stats.target_bitrate_bps = last_update_.target_bitrate.bps();
  stats.audio_set_encoder_bitrate_bps = channel_->GetBitrate();
  stats.audio_sent_bitrate_bps = channel_->GetMediaSentBitrate();
  stats.audio_fec_bitrate_bps = channel_->GetFecSentBitrate();
  stats.audio_arq_bitrate_bps = channel_->GetRetransmissionSentBitrate();
  stats.audio_total_sent_bitrate_bps = channel_->GetTotalSentBitrate();
  stats.remote_min_bitrate_bps = last_update_.remote_min_bitrate_bps;
  stats.remote_max_bitrate_bps = last_update_.remote_max_bitrate_bps;
  stats.send_side_delay_ms = channel_->GetSendSideDelayMs();

  int samples = 0, min_ms = 0, max_ms = 0, avg_ms = 0;
  if (channel_->GetSendDelayStats(&samples, &min_ms, &max_ms, &avg_ms)) {
    stats.send_delay.min_ms = min_ms;
    stats.send_delay.max_ms = max_ms;
    stats.send_delay.avg_ms = avg_ms;
    stats.send_delay.samples = samples;
    // A warning is logged when the average send delay reaches 20 ms.
    if (avg_ms >= 20) {
      RTC_LOG(LS_WARNING) << "[SendDelayStats] audio min:" << min_ms << ", max:" << max_ms
                          << ", avg:" << avg_ms << ", samples:" << samples;
    }
  }
  const voe::CallSendStatistics call_stats = channel_->GetRTCPStatistics();
  stats.payload_bytes_sent = static_cast<int64_t>(call_stats.bytes_sent);
  stats.header_and_padding_bytes_sent = static_cast<int64_t>(call_stats.header_and_padding_bytes_sent);
  stats.retransmitted_bytes_sent = call_stats.retransmitted_bytes_sent;
  stats.packets_sent = call_stats.packets_sent;
  stats.retransmitted_packets_sent = call_stats.retransmitted_packets_sent;
  if (call_stats.rtt_ms > 0) stats.rtt_ms = call_stats.rtt_ms;

  if (config_.send_codec_spec) {
    stats.codec_name = config_.send_codec_spec->format.name;
    stats.codec_payload_type = config_.send_codec_spec->payload_type;
    for (const RTCPReportBlock& block : channel_->GetRemoteRTCPReportBlocks()) {
      if (block.source_ssrc != config_.rtp.ssrc) continue;
      stats.packets_lost = block.packets_lost;
      // Fraction lost is reported in [0, 1] and jitter in whole milliseconds from the first report
      // block for this SSRC.
      stats.fraction_lost = block.fraction_lost / 256.0f;
      const int clock_rate_khz = config_.send_codec_spec->format.clockrate_hz / 1000;
      if (clock_rate_khz > 0) stats.jitter_ms = static_cast<int32_t>(block.jitter / clock_rate_khz);
      break;
    }
  }

  stats.audio_level = audio_level_.LevelFullRange();
  stats.total_input_energy = audio_level_.TotalEnergy();
  stats.total_input_duration = audio_level_.TotalDuration();
  if (audio_state_ != nullptr) {
    stats.typing_noise_detected = audio_state_->typing_noise_detected();
    if (audio_state_->audio_processing() != nullptr)
      stats.apm_statistics = audio_state_->audio_processing()->GetStatistics(has_remote_tracks);
  }
  stats.ana_statistics = channel_->GetANAStatistics();
  stats.report_block_datas = call_stats.report_block_datas;
  // The FEC type is derived only from whether a non-zero RS-FEC SSRC is configured.
  stats.fec_type = config_.rsfec_ssrc != 0 ? "rsfec" : "nofec";

  stats.averages.jitterAvgMs = static_cast<int32_t>(stats_jitter_.Take(true));
  stats.averages.audioLevelAvgDb = static_cast<int32_t>(stats_level_.Take(true));
  stats.averages.lossAvg = static_cast<float>(stats_loss_.Take(false));
  stats.averages.rttAvgMs = static_cast<int32_t>(stats_rtt_.Take(true));
  RTC_LOG(LS_INFO) << "[AudioLevel] Audio Input Level:" << stats.audio_level
                   << " jitterAvgMs:" << stats.averages.jitterAvgMs
                   << " rttAvgMs:" << stats.averages.rttAvgMs
                   << " lossAvg:" << stats.averages.lossAvg
                   << " audioLevelAvgDb:" << stats.averages.audioLevelAvgDb
                   << (sending_ ? " Sending" : " Stop");
  return stats;
}

}  // namespace internal
}  // namespace vrtc
