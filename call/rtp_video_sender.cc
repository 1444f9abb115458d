/*
 * Sends encoded video frames as RTP, using one RtpRtcp module plus one RTPSenderVideo per
 * configured media SSRC. The constructor first builds optional FlexFEC, RSfec and rqfec senders,
 * each paired with the media SSRC it protects. It then builds the streams in `rtp_config_.ssrcs`
 * order and wires them up in ConfigureModules. OnEncodedImage picks a stream from the frame's
 * spatial index, builds its header from per-SSRC payload params and a shared frame id, and passes
 * it to that stream's video sender. `lock_` guards the mutable send state, and modules stay silent
 * until SetActive or SetActiveModules turns them on.
 */
#include "call/rtp_video_sender.h"

#include <algorithm>
#include <utility>

#include "call/packet_router.h"
#include "call/rtp_transport_controller_send_interface.h"
#include "modules/rtp_rtcp/source/rtp_header_extension_size.h"
#include "modules/rtp_rtcp/source/rtp_sender.h"
#include "modules/video_coding/include/video_codec_interface.h"
#include "rtc_base/checks.h"
#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/vexo_global_config.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {
namespace {

// What a FEC packet may carry besides its FEC header; the FEC senders size
// their packets with it.
const RtpExtensionSize kFecExtensionSizes[] = {
    {kRtpExtensionAbsoluteSendTime, 3},
    {kRtpExtensionTransmissionTimeOffset, 3},
    {kRtpExtensionTransportSequenceNumber, 2},
    {kRtpExtensionMid, 16},
    {kRtpExtensionRtpStreamId, 16},
};

// True only when a payload type is set, at least one FEC SSRC exists, and each FEC SSRC has a
// protected media SSRC. For example, payload type 100 with ssrcs {1,2} and protected {3} is false.
// CreateFecSenders uses it only to let RSfec or rqfec rule out FlexFEC.
bool IsInUse(const RtpConfig::Flexfec& config) {
  return config.payload_type != -1 && !config.ssrcs.empty() &&
         config.ssrcs.size() == config.protected_media_ssrcs.size();
}

// Matching is exact and case-sensitive, so "vp8" or any unknown name maps to generic; a raw
// payload has no codec type at all.
absl::optional<VideoCodecType> CodecTypeOf(const RtpConfig& config) {
  if (config.raw_payload) return absl::nullopt;
  if (config.payload_name == "VP8") return kVideoCodecVP8;
  if (config.payload_name == "VP9") return kVideoCodecVP9;
  if (config.payload_name == "H264") return kVideoCodecH264;
  if (config.payload_name == "H265") return kVideoCodecH265;
  return kVideoCodecGeneric;
}

// The pointer refers into `states`, so it stays valid only while that map is unchanged.
const RtpState* FindState(const std::map<uint32_t, RtpState>& states, uint32_t ssrc) {
  auto it = states.find(ssrc);
  return it == states.end() ? nullptr : &it->second;
}

// Linear scan that returns the first match, so if two senders protect the same media SSRC only the
// earlier one is used; null when none does.
template <typename Sender>
Sender* FindProtecting(const std::vector<std::unique_ptr<Sender>>& senders, uint32_t media_ssrc) {
  for (const auto& sender : senders) {
    if (sender->protected_media_ssrc() == media_ssrc) return sender.get();
  }
  return nullptr;
}

// Gives an empty rid when fewer rids than FEC SSRCs are configured.
std::string RidAt(const RtpConfig& config, size_t index) {
  return index < config.rids.size() ? config.rids[index] : std::string();
}

}  // namespace

RtpVideoSenderConfig::RtpVideoSenderConfig() = default;
RtpVideoSenderConfig::RtpVideoSenderConfig(RtpVideoSenderConfig&&) = default;
RtpVideoSenderConfig& RtpVideoSenderConfig::operator=(RtpVideoSenderConfig&&) = default;
RtpVideoSenderConfig::~RtpVideoSenderConfig() = default;

RtpVideoSender::RtpStream::RtpStream() = default;
RtpVideoSender::RtpStream::RtpStream(RtpStream&&) = default;
RtpVideoSender::RtpStream& RtpVideoSender::RtpStream::operator=(RtpStream&&) = default;
RtpVideoSender::RtpStream::~RtpStream() = default;

RtpVideoSender::RtpVideoSender(Config config)
    : clock_(config.clock),
      global_config_(config.global_config),
      send_side_bwe_with_overhead_(IsFieldTrialEnabled("VRTC-SendSideBwe-WithOverhead")),
      account_for_packetization_overhead_(
          !IsFieldTrialDisabled("VRTC-SubtractPacketizationOverhead")),
      use_early_loss_detection_(!IsFieldTrialDisabled("VRTC-UseEarlyLossDetection")),
      disable_ulpfec_experiment_(IsFieldTrialEnabled("VRTC-DisableUlpFecExperiment")),
      generic_picture_id_experiment_(IsFieldTrialEnabled("VRTC-GenericPictureId")),
      suspended_ssrcs_(std::move(config.suspended_ssrcs)),
      stream_kind_(config.stream_kind),
      fec_controller_(std::move(config.fec_controller)),
      rtp_config_(std::move(config.rtp_config)),
      codec_type_(CodecTypeOf(rtp_config_)),
      transport_(config.transport),
      transport_queue_(config.transport->GetWorkerQueue()),
      peer_network_feedback_(config.transport->peer_network_feedback()),
      own_rate_limiter_(config.clock, 500),
      stream_key_(config.stream_key),
      retransmission_limiter_(config.retransmission_limiter),
      frame_encryptor_(config.frame_encryptor) {
  // Aborts at construction rather than failing later on a null clock or FEC controller.
  RTC_CHECK(clock_);
  RTC_CHECK(fec_controller_);
  // Read once; MaybeSendPacingFeedback is called after every RTCP packet in DeliverRtcp.
  pacing_stats_feedback_enabled_ = global_config().EnableVideoPacingStatsFeedback;

  // Must run before the stream loop, because FindProtecting looks up these sender lists for each
  // media SSRC.
  CreateFecSenders();

  // The modules and video senders borrow everything below from `config`.
  for (size_t i = 0; i < rtp_config_.ssrcs.size(); ++i) {
    // Index i of `streams_` matches `rtp_config_.ssrcs[i]`; ConfigureModules, GetRtpStates,
    // GetSentRtpPacketInfos and OnEncodedImage all rely on that pairing.
    const uint32_t ssrc = rtp_config_.ssrcs[i];
    FlexfecSender* flexfec = FindProtecting(flexfec_senders_, ssrc);
    RSfecSender* rs_fec = FindProtecting(rs_fec_senders_, ssrc);
    RqfecSender* rq_fec = FindProtecting(rq_fec_senders_, ssrc);
    // A null rq_fec here means no rqfec sender protects this SSRC, either because none was
    // configured or because CreateFecSenders rejected the config.
    RTC_LOG(LS_INFO) << "[rqfec] " << (rq_fec ? "Enable rqfec" : "Disable rqfec")
                     << " Ssrc:" << ssrc << " rqfec_sender:" << static_cast<const void*>(rq_fec);

    RtpStream stream;
    // Heap-owned, so the pointers handed to the module and video sender below still point at it
    // after `stream` is moved into `streams_`.
    stream.playout_delay_oracle = std::make_unique<PlayoutDelayOracle>();

    RtpRtcp::Configuration module;
    module.audio = false;
    module.clock = clock_;
    module.outgoing_transport = config.send_transport;
    module.intra_frame_callback = config.observers.intra_frame_callback;
    module.css_request_observer = config.observers.css_request_observer;
    // This sender receives quality reports and overhead changes (OnOverheadChanged) from every
    // module it creates.
    module.recent_rtp_quality_observer = this;
    module.rtcp_loss_notification_observer = config.observers.rtcp_loss_notification_observer;
    module.bandwidth_callback = transport_->GetBandwidthObserver();
    module.network_state_estimate_observer = transport_->network_state_estimate_observer();
    module.transport_feedback_callback = transport_->transport_feedback_observer();
    module.rtt_stats = config.observers.rtcp_rtt_stats;
    module.rtcp_packet_type_counter_observer = config.observers.rtcp_type_observer;
    module.paced_sender = transport_->packet_sender();
    // Each module learns the SSRC of the FEC stream protecting it, if any.
    if (flexfec) module.flexfec_ssrc = flexfec->ssrc();
    if (rs_fec) module.rsfec_ssrc = rs_fec->fec_ssrc();
    if (rq_fec) module.rqfec_ssrc = rq_fec->fec_ssrc();
    // The RTP sender tells the controller when the pacer asks for padding;
    // only the optimising modes act on it.
    if (global_config().EnableVideoFecOptimize > 1) module.fec_controller = fec_controller_.get();
    module.send_bitrate_observer = config.observers.bitrate_observer;
    module.send_side_delay_observer = config.observers.send_delay_observer;
    module.send_packet_observer = config.observers.send_packet_observer;
    module.send_redundancy_observer = config.observers.send_redundancy_observer;
    module.event_log = config.event_log;
    module.retransmission_rate_limiter = config.retransmission_limiter;
    module.second_rate_limiter = &own_rate_limiter_;
    module.overhead_observer = this;
    module.ack_observer = stream.playout_delay_oracle.get();
    module.rtp_stats_callback = config.observers.rtp_stats;
    module.rtcp_report_interval_ms = config.rtcp_report_interval_ms;
    module.extmap_allow_mixed = rtp_config_.extmap_allow_mixed;
    module.local_media_ssrc = ssrc;
    // RTX SSRCs pair with media SSRCs by index; media streams beyond the RTX list get no RTX SSRC.
    if (i < rtp_config_.rtx.ssrcs.size()) module.rtx_send_ssrc = rtp_config_.rtx.ssrcs[i];
    module.global_config = global_config_;

    stream.rtp_rtcp = RtpRtcp::Create(module);
    // Every module starts with sending off; nothing goes out until SetActive or SetActiveModules
    // enables it.
    stream.rtp_rtcp->SetSendingStatus(false);
    stream.rtp_rtcp->SetSendingMediaStatus(false);
    stream.rtp_rtcp->SetRTCPStatus(RtcpMode::kCompound);
    // Sent packets are kept in history so NACKed packets can be resent.
    stream.rtp_rtcp->SetStorePacketsStatus(true, kPacketHistoryCapacity);

    // RED/ULPFEC: both or neither.
    const UlpfecConfig& ulpfec = rtp_config_.ulpfec;
    // The checks run in order and each can only turn ULPFEC off. For example, with FlexFEC present
    // and ULPFEC payload type 97, it is disabled at the second check.
    bool use_red_ulpfec = true;
    if (disable_ulpfec_experiment_) {
      RTC_LOG(LS_INFO) << "Experiment to disable sending ULPFEC is enabled.";
      use_red_ulpfec = false;
    }
    if (use_red_ulpfec && (flexfec || rs_fec || rq_fec)) {
      if (ulpfec.ulpfec_payload_type >= 0) {
        RTC_LOG(LS_INFO) << "Both FlexFEC and ULPFEC are configured. Disabling ULPFEC.";
      }
      use_red_ulpfec = false;
    }
    // VP8 and VP9 always carry a picture ID; generic payloads carry one only under the experiment.
    const bool has_picture_id =
        codec_type_ == kVideoCodecVP8 || codec_type_ == kVideoCodecVP9 ||
        (codec_type_ == kVideoCodecGeneric && generic_picture_id_experiment_);
    // Example: H264 with NACK history 1000 ms and a ULPFEC payload type has no picture ID, so
    // ULPFEC is dropped here; VP8 with the same config keeps it.
    if (use_red_ulpfec && rtp_config_.nack.rtp_history_ms > 0 && ulpfec.ulpfec_payload_type >= 0 &&
        !has_picture_id) {
      RTC_LOG(LS_WARNING) << "Transmitting payload type without picture ID using NACK+ULPFEC is a "
                             "waste of bandwidth since ULPFEC packets also have to be "
                             "retransmitted. Disabling ULPFEC.";
      use_red_ulpfec = false;
    }
    // Exactly one of the two configured, for example RED 116 with ULPFEC -1, turns both off.
    if (use_red_ulpfec && ((ulpfec.red_payload_type >= 0) != (ulpfec.ulpfec_payload_type >= 0))) {
      RTC_LOG(LS_WARNING) << "Only RED or only ULPFEC enabled, but not both. Disabling both.";
      use_red_ulpfec = false;
    }
    // After the XOR check, a set RED type implies a set ULPFEC type. Otherwise the stream keeps
    // its default payload types, which are passed on unchanged below.
    if (use_red_ulpfec && ulpfec.red_payload_type >= 0) {
      stream.red_payload_type = ulpfec.red_payload_type;
      stream.ulpfec_payload_type = ulpfec.ulpfec_payload_type;
    }

    RTPSenderVideo::Config video;
    video.clock = clock_;
    video.rtp_sender = stream.rtp_rtcp->RtpSender();
    video.flexfec_sender = flexfec;
    video.rs_fec_sender = rs_fec;
    video.rq_fec_sender = rq_fec;
    video.playout_delay_oracle = stream.playout_delay_oracle.get();
    video.frame_encryptor = config.frame_encryptor;
    video.frame_transformer = config.frame_transformer;
    video.require_frame_encryption = config.crypto_options.sframe.require_frame_encryption;
    // Per-packet info is kept only when loss notification is enabled, and GetSentRtpPacketInfos
    // reads it.
    video.need_rtp_packet_infos = rtp_config_.lntf.enabled;
    video.enable_retransmit_all_layers = false;
    video.red_payload_type = stream.red_payload_type;
    video.ulpfec_payload_type = stream.ulpfec_payload_type;
    video.global_config = global_config_;
    stream.sender_video = std::make_unique<RTPSenderVideo>(video);
    streams_.push_back(std::move(stream));
  }

  // Restores per-SSRC payload state when given. shared_frame_id_ starts at the highest restored
  // id, so restored ids 10 and 15 make the next frame 16.
  for (uint32_t ssrc : rtp_config_.ssrcs) {
    auto state = config.payload_states.find(ssrc);
    const RtpPayloadState* payload_state =
        state == config.payload_states.end() ? nullptr : &state->second;
    params_.emplace(ssrc, RtpPayloadParams(ssrc, payload_state));
    if (payload_state) shared_frame_id_ = std::max(shared_frame_id_, payload_state->shared_frame_id);
  }

  // Runs after `streams_` is complete, because it indexes streams by SSRC position.
  ConfigureModules();
  // One counter per stream, indexed by the same stream index OnEncodedImage uses.
  frame_counts_.resize(streams_.size());
  frame_count_observer_ = config.observers.frame_count_observer;
  for (RtpStream& stream : streams_) {
    stream.rtp_rtcp->SetCNAME(rtp_config_.c_name.c_str());
    stream.rtp_rtcp->RegisterRtcpStatisticsCallback(config.observers.rtcp_stats);
    stream.rtp_rtcp->SetReportBlockDataObserver(config.observers.report_block_data_observer);
    stream.rtp_rtcp->SetMaxRtpPacketSize(rtp_config_.max_packet_size);
    stream.rtp_rtcp->RegisterSendPayloadFrequency(rtp_config_.payload_type,
                                                  kVideoPayloadFrequencyHz);
  }

  // For ULPFEC this uses only the configured payload type and the experiment flag, not the
  // per-stream decision made in the loop above.
  const bool fec_enabled = !flexfec_senders_.empty() || !rs_fec_senders_.empty() ||
                           !rq_fec_senders_.empty() ||
                           (rtp_config_.ulpfec.ulpfec_payload_type >= 0 &&
                            !disable_ulpfec_experiment_);
  // NACK counts as enabled whenever a positive history length is configured.
  fec_controller_->SetProtectionMethod(fec_enabled, rtp_config_.nack.rtp_history_ms > 0);
  fec_controller_->SetProtectionCallback(this);
  // Paired with DeRegisterPacketFeedbackObserver in the destructor.
  transport_->RegisterPacketFeedbackObserver(this);

  const VexoGlobalConfig& global = global_config();
  // These limits are read once at construction from the injected or global config.
  redundancy_limit_factor_ = static_cast<float>(global.VideoMaxRtxLimit);
  layer_indication_enabled_ = global.EnableVideoLayerIndicatorExtension;
  stable_reference_ms_ = global.SpatialLayerStableReferenceMs;
  critical_factor_ = static_cast<float>(global.VideoCriticalIndicationFactor);
}

// Order matters: the process thread stops calling the modules, then the packet router drops its
// pointers to them, before `streams_` is destroyed.
RtpVideoSender::~RtpVideoSender() {
  // A process thread must not keep running modules that are about to go.
  DeRegisterProcessThread();
  for (RtpStream& stream : streams_) {
    transport_->packet_router()->RemoveSendRtpModule(stream.rtp_rtcp.get());
  }
  transport_->DeRegisterPacketFeedbackObserver(this);
}

// Falls back to the process-wide instance when no config was injected.
const VexoGlobalConfig& RtpVideoSender::global_config() const {
  return global_config_ ? *global_config_ : *VexoGlobalConfig::GetInstance();
}

// Builds the FEC senders in list order, pairing `ssrcs[i]` with `protected_media_ssrcs[i]`. Each
// sender resumes from a suspended RTP state when one is stored for its SSRC. FlexFEC is skipped
// when RSfec or rqfec is in use, while RSfec and rqfec are checked independently and may both be
// created.
void RtpVideoSender::CreateFecSenders() {
  const RtpConfig& rtp = rtp_config_;
  // Computed up front so the FlexFEC branch can defer to the other schemes.
  const bool rs_in_use = IsInUse(rtp.RSfec);
  const bool rq_in_use = IsInUse(rtp.rqfec);

  const RtpConfig::Flexfec& flexfec = rtp.flexfec;
  // A negative payload type means the scheme is off; no log is written then.
  if (flexfec.payload_type >= 0) {
    if (flexfec.ssrcs.empty()) {
      RTC_LOG(LS_WARNING)
          << "FlexFEC is enabled, but no FlexFEC SSRC given. Therefore disabling FlexFEC.";
    } else if (flexfec.protected_media_ssrcs.empty()) {
      RTC_LOG(LS_WARNING) << "FlexFEC is enabled, but no protected media SSRC given. Therefore "
                             "disabling FlexFEC.";
    } else if (flexfec.ssrcs.size() != flexfec.protected_media_ssrcs.size()) {
      RTC_LOG(LS_WARNING) << "FlexFEC is enabled, but protected SSRC number : "
                          << flexfec.protected_media_ssrcs.size()
                          << " NotEqual FlecFec SSRC number: " << flexfec.ssrcs.size();
    } else if (rs_in_use) {
      RTC_LOG(LS_WARNING)
          << "FlexFEC is enabled, but RSFEC isEnable. Therefore disabling FlexFEC.";
    } else if (rq_in_use) {
      RTC_LOG(LS_WARNING)
          << "FlexFEC is enabled, but rqfec isEnable. Therefore disabling FlexFEC.";
    } else {
      // One FlexfecSender per FEC SSRC; FlexFEC gets no rid.
      for (size_t i = 0; i < flexfec.ssrcs.size(); ++i) {
        RTC_LOG(LS_INFO) << "[FEC] New FlexFecSender pt:" << flexfec.payload_type
                         << " ssrc:" << flexfec.ssrcs[i]
                         << " protect:" << flexfec.protected_media_ssrcs[i];
        flexfec_senders_.push_back(std::make_unique<FlexfecSender>(
            flexfec.payload_type, flexfec.ssrcs[i], flexfec.protected_media_ssrcs[i], rtp.mid,
            rtp.extensions, kFecExtensionSizes, FindState(suspended_ssrcs_, flexfec.ssrcs[i]),
            clock_));
      }
    }
  }

  const RtpConfig::Flexfec& rs = rtp.RSfec;
  if (rs.payload_type >= 0) {
    if (rs.ssrcs.empty()) {
      RTC_LOG(LS_WARNING) << "RSFEC is enabled, but no RSFEC SSRC given. Therefore disabling RSFEC.";
    } else if (rs.protected_media_ssrcs.empty()) {
      RTC_LOG(LS_WARNING)
          << "RSFEC is enabled, but no protected media SSRC given. Therefore disabling RSFEC.";
    } else if (rs.ssrcs.size() != rs.protected_media_ssrcs.size()) {
      RTC_LOG(LS_WARNING) << "RSFEC is enabled, but protected SSRC number : "
                          << rs.protected_media_ssrcs.size()
                          << " NotEqual RSFEC SSRC number: " << rs.ssrcs.size();
    } else {
      // The rid is taken from the same index as the FEC SSRC, so FEC stream i is tagged with the
      // rid of media stream i.
      for (size_t i = 0; i < rs.ssrcs.size(); ++i) {
        const RtpState* state = FindState(suspended_ssrcs_, rs.ssrcs[i]);
        const std::string rid = RidAt(rtp, i);
        RTC_LOG(LS_INFO) << "[FEC] New RSfecSender pt:" << rs.payload_type << " ssrc:"
                         << rs.ssrcs[i] << " protect:" << rs.protected_media_ssrcs[i]
                         << " rid:" << rid << " mid:" << rtp.mid
                         << " rtp_state:" << (state ? "restored" : "new");
        rs_fec_senders_.push_back(std::make_unique<RSfecSender>(
            rs.payload_type, rs.ssrcs[i], rs.protected_media_ssrcs[i], rtp.mid, rid,
            rtp.extensions, kFecExtensionSizes, state, clock_));
      }
    }
  }
  RTC_LOG(LS_INFO) << "[rqfec] MaybeCreateRqfecSender RtpConfig:" << rtp.ToString();

  const RtpConfig::Flexfec& rq = rtp.rqfec;
  if (rq.payload_type >= 0) {
    if (rq.ssrcs.empty()) {
      RTC_LOG(LS_WARNING) << "[rqfec] rqfec is enabled, but no SSRC given. Therefore disabling rqfec.";
    } else if (rq.protected_media_ssrcs.empty()) {
      RTC_LOG(LS_WARNING) << "[rqfec] rqfec is enabled, but no protected media SSRC given. "
                             "Therefore disabling rqfec.";
    } else if (rq.ssrcs.size() != rq.protected_media_ssrcs.size()) {
      RTC_LOG(LS_WARNING) << "[rqfec] rqfec is enabled, but protected SSRC number : "
                          << rq.protected_media_ssrcs.size()
                          << " NotEqual rqfec SSRC number: " << rq.ssrcs.size();
    } else {
      for (size_t i = 0; i < rq.ssrcs.size(); ++i) {
        const RtpState* state = FindState(suspended_ssrcs_, rq.ssrcs[i]);
        const std::string rid = RidAt(rtp, i);
        RTC_LOG(LS_INFO) << "[rqfec] New RqfecSender pt:" << rq.payload_type << " ssrc:"
                         << rq.ssrcs[i] << " protect:" << rq.protected_media_ssrcs[i]
                         << " rid:" << rid << " mid:" << rtp.mid
                         << " rtp_state:" << (state ? "restored" : "new");
        // Unlike the other FEC senders, rqfec is also told whether mixed one- and two-byte header
        // extensions are allowed.
        rq_fec_senders_.push_back(std::make_unique<RqfecSender>(
            rq.payload_type, rq.ssrcs[i], rq.protected_media_ssrcs[i], rtp.mid, rid,
            rtp.extensions, kFecExtensionSizes, rtp.extmap_allow_mixed, state, clock_));
      }
    }
  }
}

// Must run once, after `streams_` is built: registers modules with the packet router, restores
// suspended states, and sets up RTX, rid and mid. The check below aborts on a second call.
void RtpVideoSender::ConfigureModules() {
  for (RtpStream& stream : streams_) {
    // Every module is offered to the router as a REMB candidate.
    transport_->packet_router()->AddSendRtpModule(stream.rtp_rtcp.get(), /*remb_candidate=*/true);
    stream.rtp_rtcp->RegisterReliableRtcpMonitor(this);
  }
  // Every module gets every configured header extension under the same id.
  for (const RtpExtension& extension : rtp_config_.extensions) {
    for (RtpStream& stream : streams_) {
      stream.rtp_rtcp->RegisterRtpHeaderExtension(extension.uri, extension.id);
    }
  }

  RTC_CHECK(ssrc_to_rtp_sender_.empty()) << "ssrc_to_rtp_sender_.empty()";
  for (size_t i = 0; i < rtp_config_.ssrcs.size(); ++i) {
    const uint32_t ssrc = rtp_config_.ssrcs[i];
    RtpRtcp* module = streams_[i].rtp_rtcp.get();
    // Restoring the suspended state lets sequence numbers and timestamps continue across a
    // re-created sender.
    if (const RtpState* state = FindState(suspended_ssrcs_, ssrc)) module->SetRtpState(*state);
    ssrc_to_rtp_sender_[ssrc] = module->RtpSender();
  }

  if (!rtp_config_.rtx.ssrcs.empty()) {
    // Bounded by both lists, so extra RTX SSRCs with no stream are ignored.
    for (size_t i = 0; i < rtp_config_.rtx.ssrcs.size() && i < streams_.size(); ++i) {
      if (const RtpState* state = FindState(suspended_ssrcs_, rtp_config_.rtx.ssrcs[i])) {
        streams_[i].rtp_rtcp->SetRtxState(*state);
      }
    }
    for (RtpStream& stream : streams_) {
      // Maps the RTX payload type to the media payload type so retransmissions can be wrapped.
      stream.rtp_rtcp->SetRtxSendPayloadType(rtp_config_.rtx.payload_type,
                                             rtp_config_.payload_type);
      // RTX carries both retransmissions and redundant payloads.
      stream.rtp_rtcp->SetRtxSendStatus(kRtxRetransmitted | kRtxRedundantPayloads);
      // A second RTX mapping for RED packets is added only when both RED and its RTX type are set.
      if (rtp_config_.ulpfec.red_payload_type != -1 &&
          rtp_config_.ulpfec.red_rtx_payload_type != -1) {
        stream.rtp_rtcp->SetRtxSendPayloadType(rtp_config_.ulpfec.red_rtx_payload_type,
                                               rtp_config_.ulpfec.red_payload_type);
      }
    }
  }

  // Rids attach by index; streams past the end of the rid list get none.
  for (size_t i = 0; i < rtp_config_.rids.size() && i < streams_.size(); ++i) {
    streams_[i].rtp_rtcp->SetRid(rtp_config_.rids[i]);
  }
  // An empty mid leaves the modules' mid unset.
  if (!rtp_config_.mid.empty()) {
    for (RtpStream& stream : streams_) stream.rtp_rtcp->SetMid(rtp_config_.mid);
  }
}

EncodedImageCallback::Result RtpVideoSender::OnEncodedImage(
    const EncodedImage& encoded_image, const CodecSpecificInfo* codec_specific_info,
    const RTPFragmentationHeader* fragmentation) {
  // Cheap early exit that also skips the FEC controller update while inactive.
  if (!active_) return Result(Result::ERROR_SEND_FAILED);

  // Runs outside `lock_`, and before the stream index is checked.
  fec_controller_->UpdateWithEncodedData(encoded_image.size(),
                                         static_cast<int>(encoded_image._frameType));
  rtc::RecursiveLockScope scope(&lock_);
  // `active_` may change between the unlocked check and taking the lock, so it is read again here.
  if (!active_) return Result(Result::ERROR_SEND_FAILED);
  // Bumped for every frame that passes the active checks, including frames later refused for a bad
  // index or by OnSendingRtpFrame.
  ++shared_frame_id_;
  size_t stream_index = 0;
  // For generic, VP8, H264 and H265 the spatial index selects the simulcast stream; VP9 and frames
  // without codec info always use stream 0.
  if (codec_specific_info &&
      (codec_specific_info->codecType == kVideoCodecGeneric ||
       codec_specific_info->codecType == kVideoCodecVP8 ||
       codec_specific_info->codecType == kVideoCodecH264 ||
       codec_specific_info->codecType == kVideoCodecH265)) {
    // Example: spatial index 2 with three streams sends on `streams_[2]`; with two streams the
    // frame is refused below.
    const int spatial_index = encoded_image.SpatialIndex().value_or(0);
    // A negative index names no stream either.
    stream_index = spatial_index < 0 ? streams_.size() : static_cast<size_t>(spatial_index);
  }
  // An index beyond the configured streams would reach no module: refuse it.
  if (stream_index >= streams_.size()) return Result(Result::ERROR_SEND_FAILED);

  RtpStream& stream = streams_[stream_index];
  RtpRtcp* module = stream.rtp_rtcp.get();
  // The encoder timestamp is offset by the module's start timestamp with unsigned wraparound, for
  // example 90000 + 1000 = 91000. OnSendingRtpFrame still receives the raw encoder value.
  const uint32_t rtp_timestamp = encoded_image.Timestamp() + module->StartTimestamp();
  const bool key_frame = encoded_image._frameType == VideoFrameType::kVideoFrameKey;
  if (!module->OnSendingRtpFrame(encoded_image.Timestamp(), encoded_image.capture_time_ms_,
                                 rtp_config_.payload_type, key_frame)) {
    return Result(Result::ERROR_SEND_FAILED);
  }

  absl::optional<int64_t> expected_retransmission_time_ms;
  // No retransmission deadline is passed for frames that may not be retransmitted.
  if (encoded_image.RetransmissionAllowed()) {
    expected_retransmission_time_ms = module->ExpectedRetransmissionTimeMs();
  }

  absl::optional<VideoLayerIndication> layer_indication;
  // A layer indication is added only with more than one stream and the indicator extension
  // enabled.
  if (streams_.size() > 1 && layer_indication_enabled_) {
    layer_indication = GetVideoLayerIndication(stream_index);
  }

  const uint32_t ssrc = rtp_config_.ssrcs[stream_index];
  // The constructor added an entry for every configured SSRC, so this lookup finds one.
  RTPVideoHeader header = params_.find(ssrc)->second.GetRtpVideoHeader(
      encoded_image, codec_specific_info, shared_frame_id_);
  const bool sent = stream.sender_video->SendVideo(
      rtp_config_.payload_type, codec_type_, rtp_timestamp, encoded_image.capture_time_ms_,
      absl::MakeConstSpan(encoded_image.data(), encoded_image.size()), fragmentation,
      std::move(header), expected_retransmission_time_ms, layer_indication);

  // Counts are updated whether or not SendVideo succeeded; frames that are neither key nor delta
  // only re-report the current counts.
  if (frame_count_observer_) {
    FrameCounts& counts = frame_counts_[stream_index];
    if (key_frame) {
      ++counts.key_frames;
    } else if (encoded_image._frameType == VideoFrameType::kVideoFrameDelta) {
      ++counts.delta_frames;
    }
    frame_count_observer_->FrameCountUpdated(counts, ssrc);
  }

  if (!sent) return Result(Result::ERROR_SEND_FAILED);
  // The layout is sent once, on the stream of the first successfully sent frame after
  // OnVideoStreamLayout stored it.
  if (first_layout_stream_index_ < 0 && !video_stream_layout_.empty()) {
    first_layout_stream_index_ = static_cast<int32_t>(stream_index);
    module->SendVideoStreamLayout(video_stream_layout_);
  }
  // On success the caller gets back the RTP timestamp actually used.
  return Result(Result::OK, rtp_timestamp);
}

// Each module is registered on the given thread; DeRegisterProcessThread or the destructor undoes
// this.
void RtpVideoSender::RegisterProcessThread(ProcessThread* module_process_thread) {
  module_process_thread_ = module_process_thread;
  for (RtpStream& stream : streams_) {
    module_process_thread_->RegisterModule(stream.rtp_rtcp.get(),
                                           RTC_FROM_HERE_WITH_FUNCTION("RegisterProcessThread"));
  }
}

void RtpVideoSender::DeRegisterProcessThread() {
  // Does nothing when no thread is registered, so calling it twice or before registration has no
  // effect.
  if (!module_process_thread_) return;
  for (RtpStream& stream : streams_) module_process_thread_->DeRegisterModule(stream.rtp_rtcp.get());
  module_process_thread_ = nullptr;
}

void RtpVideoSender::SetActive(bool active) {
  rtc::RecursiveLockScope scope(&lock_);
  // Unchanged state skips the per-module calls; otherwise every stream gets the same flag.
  if (active_ == active) return;
  SetActiveModules(std::vector<bool>(streams_.size(), active));
}

void RtpVideoSender::SetActiveModules(const std::vector<bool>& active_modules) {
  rtc::RecursiveLockScope scope(&lock_);
  // The sender counts as active if any module is active. For example, {false, true} sets `active_`
  // true, stops module 0 and runs module 1.
  active_ = std::find(active_modules.begin(), active_modules.end(), true) != active_modules.end();
  // Entries beyond the stream count are ignored, and streams beyond the vector's length keep their
  // current status.
  for (size_t i = 0; i < active_modules.size() && i < streams_.size(); ++i) {
    streams_[i].rtp_rtcp->SetSendingStatus(active_modules[i]);
    streams_[i].rtp_rtcp->SetSendingMediaStatus(active_modules[i]);
  }
}

bool RtpVideoSender::IsActive() {
  rtc::RecursiveLockScope scope(&lock_);
  // A sender with no streams never reports itself active.
  return active_ && !streams_.empty();
}

void RtpVideoSender::OnNetworkAvailability(bool network_available) {
  for (RtpStream& stream : streams_) {
    // RTCP is turned off while the network is down and restored to the configured mode when it
    // returns.
    stream.rtp_rtcp->SetRTCPStatus(network_available ? rtp_config_.rtcp_mode : RtcpMode::kOff);
  }
}

// Collects media, RTX and FEC states keyed by SSRC, in the same form the constructor accepts as
// suspended states, so a new sender can continue these streams.
std::map<uint32_t, RtpState> RtpVideoSender::GetRtpStates() const {
  std::map<uint32_t, RtpState> states;
  for (size_t i = 0; i < rtp_config_.ssrcs.size(); ++i) {
    states[rtp_config_.ssrcs[i]] = streams_[i].rtp_rtcp->GetRtpState();
  }
  // RTX states pair with streams by index, matching how ConfigureModules restored them.
  for (size_t i = 0; i < rtp_config_.rtx.ssrcs.size() && i < streams_.size(); ++i) {
    states[rtp_config_.rtx.ssrcs[i]] = streams_[i].rtp_rtcp->GetRtxState();
  }
  for (const auto& sender : flexfec_senders_) states[sender->ssrc()] = sender->GetRtpState();
  for (const auto& sender : rs_fec_senders_) states[sender->fec_ssrc()] = sender->GetRtpState();
  for (const auto& sender : rq_fec_senders_) states[sender->fec_ssrc()] = sender->GetRtpState();
  return states;
}

std::map<uint32_t, RtpPayloadState> RtpVideoSender::GetRtpPayloadStates() const {
  rtc::RecursiveLockScope scope(&lock_);
  std::map<uint32_t, RtpPayloadState> states;
  for (const auto& entry : params_) {
    RtpPayloadState state = entry.second.state();
    // Every entry is stamped with the current shared frame id, which the constructor takes the
    // maximum of when restoring.
    state.shared_frame_id = shared_frame_id_;
    states[entry.first] = state;
  }
  return states;
}

void RtpVideoSender::DeliverRtcp(const uint8_t* packet, size_t length) {
  for (RtpStream& stream : streams_) {
    // The same packet is handed to every module, and pacing feedback may be sent after each one.
    stream.rtp_rtcp->IncomingRtcpPacket(packet, length);
    MaybeSendPacingFeedback(&stream);
  }
}

void RtpVideoSender::SetVideoSpatialLayerIndicatorCallback(
    VideoSpatialLayerIndicatorCallback* callback) {
  rtc::RecursiveLockScope scope(&lock_);
  layer_indicator_callback_ = callback;
}

void RtpVideoSender::SetFrameCountObserver(FrameCountObserver* observer) {
  rtc::RecursiveLockScope scope(&lock_);
  frame_count_observer_ = observer;
}

void RtpVideoSender::OnTransportOverheadChanged(size_t transport_overhead_bytes_per_packet) {
  rtc::RecursiveLockScope scope(&lock_);
  transport_overhead_bytes_per_packet_ = transport_overhead_bytes_per_packet;
  // Example: overhead 48 leaves 1452 bytes, so a configured max of 1200 stays 1200. Overhead of
  // 1500 or more leaves 0 instead of wrapping around.
  const size_t room = transport_overhead_bytes_per_packet < 1500
                          ? 1500 - transport_overhead_bytes_per_packet
                          : 0;
  const size_t max_packet_size = std::min(rtp_config_.max_packet_size, room);
  for (RtpStream& stream : streams_) stream.rtp_rtcp->SetMaxRtpPacketSize(max_packet_size);
}

// Returns the cached value under `lock_`.
uint32_t RtpVideoSender::GetPayloadBitrateBps() const {
  rtc::RecursiveLockScope scope(&lock_);
  return encoder_target_rate_bps_;
}

uint32_t RtpVideoSender::GetProtectionBitrateBps() const {
  rtc::RecursiveLockScope scope(&lock_);
  return protection_bitrate_bps_;
}

void RtpVideoSender::SetEncodingData(size_t width, size_t height, size_t num_temporal_layers) {
  // Passes the configured max packet size, not the overhead-reduced size set by
  // OnTransportOverheadChanged.
  fec_controller_->SetEncodingData(width, height, num_temporal_layers,
                                   rtp_config_.max_packet_size);
}

std::vector<RtpSequenceNumberMap::Info> RtpVideoSender::GetSentRtpPacketInfos(
    uint32_t ssrc, absl::Span<const uint16_t> sequence_numbers) const {
  // Only media SSRCs match; RTX, FEC or unknown SSRCs give an empty result.
  for (size_t i = 0; i < rtp_config_.ssrcs.size(); ++i) {
    if (rtp_config_.ssrcs[i] == ssrc) {
      return streams_[i].sender_video->GetSentRtpPacketInfos(sequence_numbers);
    }
  }
  return {};
}

void RtpVideoSender::SetFecAllowed(bool fec_allowed) {
  rtc::RecursiveLockScope scope(&lock_);
  fec_allowed_ = fec_allowed;
}

void RtpVideoSender::OnVideoStreamLayout(const std::vector<VideoStream>& layout) {
  rtc::RecursiveLockScope scope(&lock_);
  // Only the first layout is kept; later calls are ignored.
  if (video_stream_layout_.empty()) video_stream_layout_ = layout;
}

void RtpVideoSender::OnOverheadChanged(size_t overhead_bytes_per_packet) {
  // Called by the modules this sender created, since it is their overhead observer.
  rtc::RecursiveLockScope scope(&lock_);
  overhead_bytes_per_packet_ = overhead_bytes_per_packet;
}

}  // namespace vrtc
