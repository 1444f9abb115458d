/*
 * Implements the RtpRtcp module by combining an RTCP sender, an RTCP receiver and, unless the
 * configuration is receive-only, an RTP sender. All three are configured from one Configuration
 * plus a global config, which falls back to the process-wide instance. Most public methods forward
 * to one or two of these parts. Process, scheduled through TimeUntilNextProcess, does the periodic
 * work: bitrate updates, reliable RTCP resends, RTT collection, RR timeout logging, TMMBR targets
 * and scheduled reports. The RTT it settles on is kept in rtt_ms_ under rtt_lock_ and reused by
 * the NACK and retransmission-time queries. The receiver is handed this object, whose On* methods
 * pass NACKs, report blocks, loss and reliable acks on to the RTP sender, the loss estimator and
 * the RTCP sender.
 */
#include "modules/rtp_rtcp/source/rtp_rtcp_impl.h"

#include <string.h>

#include <algorithm>
#include <utility>

#include "modules/rtp_rtcp/source/playout_delay_oracle.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"
#include "rtc_base/vexo_global_config.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {
namespace {

// Process always runs again within this many ms; the other intervals can only pull its next run
// earlier.
constexpr int64_t kDefaultProcessIntervalMs = 5;
constexpr int64_t kBitrateProcessIntervalMs = 10;
// RegisterSendPayloadFrequency treats this clock rate as video and any other rate as audio.
constexpr int kVideoFrequencyHz = 90000;
// Retransmitted packets and redundant payloads both go over RTX.
constexpr int kAudioRtxMode = kRtxRetransmitted | kRtxRedundantPayloads;

// Builds the RTCP sender's settings from the module configuration; only the audio report interval
// comes from the global config, which must be non-null.
RTCPSender::Configuration SenderConfig(const RtpRtcp::Configuration& config,
                                       const VexoGlobalConfig* global_config) {
  RTCPSender::Configuration sender;
  sender.audio = config.audio;
  sender.local_ssrc = config.local_media_ssrc;
  sender.clock = config.clock;
  sender.outgoing_transport = config.outgoing_transport;
  sender.receive_statistics = config.receive_statistics;
  sender.rtcp_packet_type_counter_observer = config.rtcp_packet_type_counter_observer;
  sender.jb_size_reporter = config.jb_size_reporter;
  sender.event_log = config.event_log;
  sender.rtcp_report_interval_ms = config.rtcp_report_interval_ms;
  sender.audio_rtcp_report_interval_ms =
      static_cast<int>(global_config->AudioRtcpReportIntervalMs);
  return sender;
}

// Mixes per-module settings with global audio switches (active NACK, burst-loss FEC); the observer
// pointers are copied unchanged, null ones included.
RTCPReceiver::Config ReceiverConfig(const RtpRtcp::Configuration& config,
                                    const VexoGlobalConfig* global_config) {
  RTCPReceiver::Config receiver;
  receiver.clock = config.clock;
  receiver.receiver_only = config.receiver_only;
  receiver.audio = config.audio;
  receiver.local_ssrc = config.local_media_ssrc;
  receiver.rtx_ssrc = config.rtx_send_ssrc;
  receiver.flexfec_ssrc = config.flexfec_ssrc;
  receiver.rtcp_report_interval_ms = config.rtcp_report_interval_ms;
  receiver.audio_rtcp_report_interval_ms =
      static_cast<int>(global_config->AudioRtcpReportIntervalMs);
  receiver.active_nack = global_config->AudioActiveNack;
  receiver.burst_loss_fec = global_config->EnableAudioBurstLossFec;
  receiver.intra_frame_observer = config.intra_frame_callback;
  receiver.simulcast_control_observer = config.css_request_observer;
  receiver.user_request_ack_observer = config.user_request_ack_observer;
  receiver.burst_loss_observer = config.fec_burst_loss_observer;
  receiver.recent_rtp_quality_observer = config.recent_rtp_quality_observer;
  receiver.loss_notification_observer = config.rtcp_loss_notification_observer;
  receiver.bandwidth_observer = config.bandwidth_callback;
  receiver.network_state_estimate_observer = config.network_state_estimate_observer;
  receiver.send_side_bwe_feedback_observer = config.send_side_bwe_feedback_observer;
  receiver.transport_feedback_observer = config.transport_feedback_callback;
  receiver.packet_type_counter_observer = config.rtcp_packet_type_counter_observer;
  receiver.bitrate_allocation_observer = config.bitrate_allocation_observer;
  return receiver;
}

// Copies every send-side setting and also hands the global config itself to the RTP sender.
RTPSender::Configuration RtpSenderConfig(const RtpRtcp::Configuration& config,
                                         const VexoGlobalConfig* global_config) {
  RTPSender::Configuration sender;
  sender.audio = config.audio;
  sender.clock = config.clock;
  sender.local_media_ssrc = config.local_media_ssrc;
  sender.rtx_send_ssrc = config.rtx_send_ssrc;
  sender.flexfec_ssrc = config.flexfec_ssrc;
  sender.rsfec_ssrc = config.rsfec_ssrc;
  sender.rqfec_ssrc = config.rqfec_ssrc;
  sender.fec_send_ssrc = config.fec_send_ssrc;
  sender.outgoing_transport = config.outgoing_transport;
  sender.paced_sender = config.paced_sender;
  sender.transport_feedback_callback = config.transport_feedback_callback;
  sender.send_side_delay_observer = config.send_side_delay_observer;
  sender.send_packet_observer = config.send_packet_observer;
  sender.event_log = config.event_log;
  sender.rtp_stats_callback = config.rtp_stats_callback;
  sender.send_bitrate_observer = config.send_bitrate_observer;
  sender.overhead_observer = config.overhead_observer;
  sender.retransmission_rate_limiter = config.retransmission_rate_limiter;
  sender.second_rate_limiter = config.second_rate_limiter;
  sender.fec_controller = config.fec_controller;
  sender.send_redundancy_observer = config.send_redundancy_observer;
  sender.extmap_allow_mixed = config.extmap_allow_mixed;
  sender.populate_network2_timestamp = config.populate_network2_timestamp;
  sender.field_trials = config.field_trials;
  sender.global_config = global_config;
  return sender;
}

}  // namespace

std::unique_ptr<RtpRtcp> RtpRtcp::Create(const Configuration& configuration) {
  // The clock is the one hard requirement: the constructor calls it while initializing its
  // members.
  RTC_CHECK(configuration.clock);
  return std::make_unique<ModuleRtpRtcpImpl>(configuration);
}

// Both last-process times start at now, so the first bitrate update waits 10 ms and the first RTT
// pass waits a full RTT interval.
ModuleRtpRtcpImpl::ModuleRtpRtcpImpl(const Configuration& configuration)
    : global_config_(configuration.global_config ? configuration.global_config
                                                 : VexoGlobalConfig::GetInstance()),
      rtcp_sender_(SenderConfig(configuration, global_config_)),
      rtcp_receiver_(ReceiverConfig(configuration, global_config_), this),
      clock_(configuration.clock),
      forward_predictive_nack_(global_config_->EnableForwardPredictiveNack),
      smooth_loss_(global_config_->EnableSmoothLoss != 0),
      rtt_process_interval_ms_(global_config_->RtpRttUpdateIntervalMs),
      last_bitrate_process_time_(clock_->NowMs()),
      last_rtt_process_time_(clock_->NowMs()),
      next_process_time_(clock_->NowMs() + kDefaultProcessIntervalMs),
      remote_bitrate_estimator_(configuration.remote_bitrate_estimator),
      ack_observer_(configuration.ack_observer),
      rtt_stats_(configuration.rtt_stats),
      nack_policy_(clock_, forward_predictive_nack_),
      loss_estimator_(clock_, configuration.local_media_ssrc, smooth_loss_) {
  // A receive-only module has no RTP sender; the methods below that use rtp_sender_ without a null
  // check may only be called on a module built to send.
  if (!configuration.receiver_only) {
    rtp_sender_ = std::make_unique<RTPSender>(RtpSenderConfig(configuration, global_config_));
    // The RTCP sender takes the RTP sender's timestamp offset, so RTP timestamps in sender reports
    // are on the same base as the media packets'.
    rtcp_sender_.SetTimestampOffset(rtp_sender_->TimestampOffset());
  }
  // Applies the default packet size to both senders before any packet is built.
  SetMaxRtpPacketSize(kDefaultMaxRtpPacketSize);
  RTC_LOG(LS_INFO) << "ModuleRtpRtcpImpl: ModuleRtpRtcpImpl enable_audio_forward_predictive_nack:"
                   << static_cast<int>(forward_predictive_nack_)
                   << " enable_smooth_loss:" << static_cast<int>(smooth_loss_);
}

ModuleRtpRtcpImpl::~ModuleRtpRtcpImpl() = default;

int64_t ModuleRtpRtcpImpl::TimeUntilNextProcess() {
  // Zero when the deadline has already passed, never negative.
  return std::max<int64_t>(0, next_process_time_ - clock_->NowMs());
}

void ModuleRtpRtcpImpl::Process() {
  const int64_t now = clock_->NowMs();
  // The default 5 ms deadline; the std::min calls below only move it earlier, which the 10 ms
  // bitrate step never does but an RTT interval under 5 ms would.
  next_process_time_ = now + kDefaultProcessIntervalMs;

  // Bitrate statistics update every 10 ms, and only on a module that sends RTP.
  if (rtp_sender_ && now >= last_bitrate_process_time_ + kBitrateProcessIntervalMs) {
    rtp_sender_->ProcessBitrate();
    last_bitrate_process_time_ = now;
    next_process_time_ = std::min(next_process_time_, now + kBitrateProcessIntervalMs);
  }

  // Reliable RTCP is resent on every pass, whether or not this module is sending.
  rtcp_sender_.SendDueReliableRtcp();

  // Computed once, so both branches below and the reset after them agree on whether this pass
  // handles RTT.
  const bool process_rtt = now >= last_rtt_process_time_ + rtt_process_interval_ms_;
  if (rtcp_sender_.Sending()) {
    // Only runs when a report block arrived since the last RTT pass; the largest RTT over all
    // reporting SSRCs wins, e.g. 40 ms and 120 ms give 120.
    if (rtcp_receiver_.LastReceivedReportBlockMs() > last_rtt_process_time_ && process_rtt) {
      std::vector<RTCPReportBlock> receive_blocks;
      rtcp_receiver_.StatisticsReceived(&receive_blocks);
      int64_t max_rtt = 0;
      for (const RTCPReportBlock& block : receive_blocks) {
        int64_t rtt = 0;
        rtcp_receiver_.RTT(block.sender_ssrc, &rtt, nullptr, nullptr, nullptr);
        max_rtt = std::max(rtt, max_rtt);
      }
      // rtt_stats_ is optional, and a maximum of 0 is not passed on.
      if (rtt_stats_ && max_rtt != 0) rtt_stats_->OnRttUpdate(max_rtt);
    }
    // At most one of the two timeouts is logged per pass, the missing-RR one first.
    if (rtcp_receiver_.RtcpRrTimeout()) {
      RTC_LOG(LS_WARNING) << "Process: Timeout: No RTCP RR received.";
    } else if (rtcp_receiver_.RtcpRrSequenceNumberTimeout()) {
      RTC_LOG(LS_WARNING) << "Process: Timeout: No increase in RTCP RR extended highest "
                             "sequence number.";
    }
    // TMMBR targets need both a remote bitrate estimator and TMMBR turned on.
    if (remote_bitrate_estimator_ && rtcp_sender_.TMMBR()) {
      std::vector<uint32_t> ssrcs;
      uint32_t bitrate_bps = 0;
      // The estimate is split evenly over the SSRCs it covers: 900000 bps for 3 SSRCs gives a
      // target of 300000; an empty list leaves the total as is.
      if (remote_bitrate_estimator_->LatestEstimate(&ssrcs, &bitrate_bps)) {
        if (!ssrcs.empty()) bitrate_bps /= static_cast<uint32_t>(ssrcs.size());
        rtcp_sender_.SetTargetBitrate(bitrate_bps);
      }
    }
  } else if (process_rtt && rtt_stats_) {
    // A module that is not sending takes its RTT from the XR receiver-reference-time exchange
    // instead, when one is available.
    int64_t rtt_ms = 0;
    if (rtcp_receiver_.GetAndResetXrRrRtt(&rtt_ms)) rtt_stats_->OnRttUpdate(rtt_ms);
  }

  // Whichever branch ran, a due RTT pass restarts the interval and caps the next deadline at one
  // interval away.
  if (process_rtt) {
    last_rtt_process_time_ = now;
    next_process_time_ = std::min(next_process_time_, now + rtt_process_interval_ms_);
    if (rtt_stats_) {
      // A negative value means no RTT yet, and nothing is updated.
      const int64_t last_rtt = rtt_stats_->LastProcessedRtt();
      if (last_rtt >= 0) {
        {
          // rtt_ms_ is read under the same lock by rtt_ms(), which the RTT, NACK and
          // retransmission-time queries use.
          rtc::RecursiveLockScope lock(&rtt_lock_);
          rtt_ms_ = last_rtt;
        }
        if (rtp_sender_) rtp_sender_->SetRtt(last_rtt);
        // The RTT also becomes the resend interval for reliable RTCP.
        rtcp_sender_.SetReliableResendInterval(static_cast<int32_t>(last_rtt));
      }
    }
  }

  // A regular report goes out when due, built from a fresh feedback state.
  if (rtcp_sender_.TimeToSendRTCPReport()) rtcp_sender_.SendRTCP(GetFeedbackState(), kRtcpReport);

  if (rtcp_sender_.TMMBR() && rtcp_receiver_.UpdateTmmbrTimers())
    rtcp_receiver_.NotifyTmmbrUpdated();
}

void ModuleRtpRtcpImpl::ProcessThreadAttached(ProcessThread* /*process_thread*/) {}

void ModuleRtpRtcpImpl::IncomingRtcpPacket(const uint8_t* data, size_t length) {
  rtcp_receiver_.IncomingPacket(data, length);
}

void ModuleRtpRtcpImpl::SetRemoteSSRC(uint32_t ssrc) {
  rtcp_sender_.SetRemoteSSRC(ssrc);
  rtcp_receiver_.SetRemoteSSRC(ssrc);
}

void ModuleRtpRtcpImpl::SetRemotePeerId(uint32_t peer_id) { rtcp_sender_.SetRemotePeerId(peer_id); }

void ModuleRtpRtcpImpl::SetMaxRtpPacketSize(size_t size) {
  rtcp_sender_.SetMaxRtpPacketSize(size);
  // A receive-only module only sizes its RTCP packets.
  if (rtp_sender_) rtp_sender_->SetMaxRtpPacketSize(size);
}

// Needs an RTP sender; unlike SetMaxRtpPacketSize there is no receive-only path.
size_t ModuleRtpRtcpImpl::MaxRtpPacketSize() const { return rtp_sender_->MaxRtpPacketSize(); }

void ModuleRtpRtcpImpl::RegisterSendPayloadFrequency(int payload_type, int frequency_hz) {
  // The clock rate goes to the RTCP sender for every payload type, video or audio, sending or
  // receive-only.
  rtcp_sender_.SetRtpClockRate(static_cast<int8_t>(payload_type), frequency_hz);
  // A receive-only audio module has no retransmissions to configure.
  if (frequency_hz == kVideoFrequencyHz || !rtp_sender_) return;
  // Audio retransmissions always travel over RTX with one fixed payload type.
  rtp_sender_->SetRtxPayloadType(kAudioRtxPayloadType, payload_type);
  // Without an RTX SSRC the payload mapping is stored, but the RTX status is left unchanged.
  if (rtp_sender_->RtxSsrc()) rtp_sender_->SetRtxStatus(kAudioRtxMode);
}

// Nothing is deregistered; the call always reports success.
int32_t ModuleRtpRtcpImpl::DeRegisterSendPayload(int8_t /*payload_type*/) { return 0; }

void ModuleRtpRtcpImpl::SetExtmapAllowMixed(bool extmap_allow_mixed) {
  rtp_sender_->SetExtmapAllowMixed(extmap_allow_mixed);
}

int32_t ModuleRtpRtcpImpl::RegisterSendRtpHeaderExtension(RtpExtensionType type, uint8_t id) {
  return rtp_sender_->RegisterRtpHeaderExtension(type, id);
}

void ModuleRtpRtcpImpl::RegisterRtpHeaderExtension(absl::string_view uri, int id) {
  // The URI and id come from negotiation with the peer: a pair the map
  // refuses costs that one extension, not the process.
  if (!rtp_sender_->RegisterRtpHeaderExtension(uri, id)) {
    RTC_LOG(LS_WARNING) << "RegisterRtpHeaderExtension: extension " << uri << " with id " << id
                        << " not registered; sending without it.";
  }
}

int32_t ModuleRtpRtcpImpl::DeregisterSendRtpHeaderExtension(RtpExtensionType type) {
  // The result of the removal is not checked: the call returns 0 whether or not the type was
  // registered.
  rtp_sender_->DeregisterRtpHeaderExtension(type);
  return 0;
}

void ModuleRtpRtcpImpl::DeregisterSendRtpHeaderExtension(absl::string_view uri) {
  rtp_sender_->DeregisterRtpHeaderExtension(uri);
}

bool ModuleRtpRtcpImpl::SupportsPadding() const { return rtp_sender_->SupportsPadding(); }

bool ModuleRtpRtcpImpl::SupportsRtxPayloadPadding() const {
  return rtp_sender_->SupportsRtxPayloadPadding();
}

uint32_t ModuleRtpRtcpImpl::StartTimestamp() const { return rtp_sender_->TimestampOffset(); }

void ModuleRtpRtcpImpl::SetStartTimestamp(uint32_t timestamp) {
  // Both senders take the new offset, as in the constructor, so sender reports and media keep the
  // same timestamp base.
  rtcp_sender_.SetTimestampOffset(timestamp);
  rtp_sender_->SetTimestampOffset(timestamp);
}

uint16_t ModuleRtpRtcpImpl::SequenceNumber() const { return rtp_sender_->SequenceNumber(); }

void ModuleRtpRtcpImpl::SetSequenceNumber(uint16_t seq) { rtp_sender_->SetSequenceNumber(seq); }

void ModuleRtpRtcpImpl::SetRtpState(const RtpState& rtp_state) {
  rtp_sender_->SetRtpState(rtp_state);
  // The RTCP sender's offset follows the restored state's start timestamp.
  rtcp_sender_.SetTimestampOffset(rtp_state.start_timestamp);
}

void ModuleRtpRtcpImpl::SetRtxState(const RtpState& rtp_state) {
  rtp_sender_->SetRtxRtpState(rtp_state);
}

RtpState ModuleRtpRtcpImpl::GetRtpState() const { return rtp_sender_->GetRtpState(); }

RtpState ModuleRtpRtcpImpl::GetRtxState() const { return rtp_sender_->GetRtxRtpState(); }

// Read from the RTCP sender, so it also works on a receive-only module.
uint32_t ModuleRtpRtcpImpl::SSRC() const { return rtcp_sender_.SSRC(); }

void ModuleRtpRtcpImpl::SetRid(const std::string& rid) {
  // Ignored on a receive-only module.
  if (rtp_sender_) rtp_sender_->SetRid(rid);
}

void ModuleRtpRtcpImpl::SetMid(const std::string& mid) {
  if (rtp_sender_) rtp_sender_->SetMid(mid);
}

void ModuleRtpRtcpImpl::SetCsrcs(const std::vector<uint32_t>& csrcs) {
  rtcp_sender_.SetCsrcs(csrcs);
  rtp_sender_->SetCsrcs(csrcs);
}

void ModuleRtpRtcpImpl::SetRtxSendStatus(int mode) { rtp_sender_->SetRtxStatus(mode); }

int ModuleRtpRtcpImpl::RtxSendStatus() const {
  return rtp_sender_ ? rtp_sender_->RtxStatus() : kRtxOff;
}

void ModuleRtpRtcpImpl::SetRtxSendPayloadType(int payload_type, int associated_payload_type) {
  rtp_sender_->SetRtxPayloadType(payload_type, associated_payload_type);
}

absl::optional<uint32_t> ModuleRtpRtcpImpl::FlexfecSsrc() const {
  if (rtp_sender_) return rtp_sender_->FlexfecSsrc();
  return absl::nullopt;
}

int32_t ModuleRtpRtcpImpl::SetSendingStatus(bool sending) {
  // Only a change of state reaches the RTCP sender; a failure there is logged, and the method
  // still returns 0.
  if (rtcp_sender_.Sending() != sending) {
    // A BYE goes out when sending stops.
    if (rtcp_sender_.SetSendingStatus(GetFeedbackState(), sending) != 0)
      RTC_LOG(LS_WARNING) << "Failed to send RTCP BYE";
  }
  return 0;
}

bool ModuleRtpRtcpImpl::Sending() const { return rtcp_sender_.Sending(); }

void ModuleRtpRtcpImpl::RegisterReliableRtcpMonitor(ReliableRTCPMonitor* monitor) {
  rtcp_sender_.RegisterReliableMonitor(monitor);
}

// Builds one layout entry per stream in the same order, casts each field to uint32_t, encodes them
// and hands the result to the RTCP sender as a reliable packet.
void ModuleRtpRtcpImpl::SendVideoStreamLayout(const std::vector<VideoStream>& streams) {
  std::vector<VideoStreamLayoutEntry> entries;
  entries.reserve(streams.size());
  for (const VideoStream& stream : streams) {
    VideoStreamLayoutEntry entry;
    entry.width = static_cast<uint32_t>(stream.width);
    entry.height = static_cast<uint32_t>(stream.height);
    entry.max_framerate = static_cast<uint32_t>(stream.max_framerate);
    entry.min_bitrate_bps = static_cast<uint32_t>(stream.min_bitrate_bps);
    entry.max_bitrate_bps = static_cast<uint32_t>(stream.max_bitrate_bps);
    entry.target_bitrate_bps = static_cast<uint32_t>(stream.target_bitrate_bps);
    entries.push_back(entry);
  }
  const std::vector<uint8_t> content = EncodeVideoStreamLayout(entries);
  rtcp_sender_.AddReliablePacket(rtcp::RTCPReliableType::kVideoStreamLayout,
                                 rtc::CopyOnWriteBuffer(content.data(), content.size()));
}

void ModuleRtpRtcpImpl::SetSendingMediaStatus(bool sending) {
  if (rtp_sender_) rtp_sender_->SetSendingMediaStatus(sending);
}

bool ModuleRtpRtcpImpl::SendingMedia() const {
  return rtp_sender_ ? rtp_sender_->SendingMedia() : false;
}

void ModuleRtpRtcpImpl::SetAsPartOfAllocation(bool part_of_allocation) {
  // Crashes on a receive-only module instead of ignoring the call.
  RTC_CHECK(rtp_sender_);
  rtp_sender_->SetAsPartOfAllocation(part_of_allocation);
}

// Video and FEC rates are always reported as 0, and the return value equals *padding_rate.
uint32_t ModuleRtpRtcpImpl::BitrateSent(uint32_t* total_rate, uint32_t* video_rate,
                                        uint32_t* fec_rate, uint32_t* nack_rate,
                                        uint32_t* padding_rate) const {
  *total_rate = rtp_sender_->BitrateSent();
  *video_rate = 0;
  *fec_rate = 0;
  *nack_rate = rtp_sender_->NackOverheadRate();
  *padding_rate = rtp_sender_->PaddingRate();
  return *padding_rate;
}

RTPSender* ModuleRtpRtcpImpl::RtpSender() { return rtp_sender_.get(); }

const RTPSender* ModuleRtpRtcpImpl::RtpSender() const { return rtp_sender_.get(); }

bool ModuleRtpRtcpImpl::OnSendingRtpFrame(uint32_t rtp_timestamp, int64_t capture_time_ms,
                                          int payload_type, bool force_sender_report) {
  // While not sending, the frame's RTP time is not recorded and no report is sent.
  if (!Sending()) return false;
  // The last RTP timestamp and its capture time let the next sender report tie RTP time to
  // wall-clock time.
  rtcp_sender_.SetLastRtpTime(rtp_timestamp, capture_time_ms, static_cast<int8_t>(payload_type));
  if (rtcp_sender_.TimeToSendRTCPReport(force_sender_report))
    rtcp_sender_.SendRTCP(GetFeedbackState(), kRtcpReport);
  return true;
}

bool ModuleRtpRtcpImpl::TrySendPacket(RtpPacketToSend* packet,
                                      const PacedPacketInfo& pacing_info) {
  return rtp_sender_->TrySendPacket(packet, pacing_info);
}

std::vector<std::unique_ptr<RtpPacketToSend>> ModuleRtpRtcpImpl::GeneratePadding(
    size_t target_size_bytes) {
  return rtp_sender_->GeneratePadding(target_size_bytes);
}

RtcpMode ModuleRtpRtcpImpl::RTCP() const { return rtcp_sender_.Status(); }

void ModuleRtpRtcpImpl::SetRTCPStatus(RtcpMode method) { rtcp_sender_.SetRTCPStatus(method); }

int32_t ModuleRtpRtcpImpl::SetCNAME(const char* cname) { return rtcp_sender_.SetCNAME(cname); }

// cname must hold 256 bytes, as the parameter type says.
int32_t ModuleRtpRtcpImpl::RemoteCNAME(uint32_t remote_ssrc, char cname[256]) const {
  return rtcp_receiver_.RemoteCNAME(remote_ssrc, cname);
}

int32_t ModuleRtpRtcpImpl::RemoteNTP(uint32_t* received_ntp_secs, uint32_t* received_ntp_frac,
                                     uint32_t* rtcp_arrival_time_secs,
                                     uint32_t* rtcp_arrival_time_frac,
                                     uint32_t* rtcp_timestamp) const {
  // The receiver's bool result becomes 0 on success and -1 otherwise.
  return rtcp_receiver_.NTP(received_ntp_secs, received_ntp_frac, rtcp_arrival_time_secs,
                            rtcp_arrival_time_frac, rtcp_timestamp)
             ? 0
             : -1;
}

int32_t ModuleRtpRtcpImpl::AddMixedCNAME(uint32_t ssrc, const char* cname) {
  return rtcp_sender_.AddMixedCNAME(ssrc, cname);
}

int32_t ModuleRtpRtcpImpl::RemoveMixedCNAME(uint32_t ssrc) {
  return rtcp_sender_.RemoveMixedCNAME(ssrc);
}

int32_t ModuleRtpRtcpImpl::RTT(uint32_t remote_ssrc, int64_t* rtt, int64_t* avg_rtt,
                               int64_t* min_rtt, int64_t* max_rtt) const {
  const int32_t ret = rtcp_receiver_.RTT(remote_ssrc, rtt, avg_rtt, min_rtt, max_rtt);
  // Only *rtt falls back: when the receiver has 0 for this SSRC it gets the module RTT, while the
  // return code and the other outputs stay as the receiver left them.
  if (rtt && *rtt == 0) {
    // No measurement of our own: the call's RTT is the best guess.
    *rtt = rtt_ms();
  }
  return ret;
}

int32_t ModuleRtpRtcpImpl::SmoothedLoss(uint8_t* smoothed_loss) const {
  *smoothed_loss = loss_estimator_.smoothed_loss();
  return 0;
}

int64_t ModuleRtpRtcpImpl::ExpectedRetransmissionTimeMs() const {
  // Order of preference: the module RTT if positive, then the receiver's average RTT for the
  // remote SSRC if that query succeeds and is positive, then the default.
  const int64_t expected = rtt_ms();
  if (expected > 0) return expected;
  int64_t avg_rtt = 0;
  if (rtcp_receiver_.RTT(rtcp_receiver_.RemoteSSRC(), nullptr, &avg_rtt, nullptr, nullptr) == 0 &&
      avg_rtt > 0) {
    return avg_rtt;
  }
  return kDefaultExpectedRetransmissionTimeMs;
}

int32_t ModuleRtpRtcpImpl::SendRTCP(RTCPPacketType packet_type) {
  return rtcp_sender_.SendRTCP(GetFeedbackState(), packet_type);
}

int32_t ModuleRtpRtcpImpl::DataCountersRTP(size_t* bytes_sent, uint32_t* packets_sent) const {
  StreamDataCounters rtp_stats;
  StreamDataCounters rtx_stats;
  rtp_sender_->GetDataCounters(&rtp_stats, &rtx_stats);
  // Media and RTX traffic are summed; either output may be null.
  if (bytes_sent) {
    *bytes_sent =
        static_cast<size_t>(rtp_stats.transmitted.TotalBytes() + rtx_stats.transmitted.TotalBytes());
  }
  if (packets_sent) *packets_sent = rtp_stats.transmitted.packets + rtx_stats.transmitted.packets;
  return 0;
}

void ModuleRtpRtcpImpl::GetSendStreamDataCounters(StreamDataCounters* rtp_counters,
                                                  StreamDataCounters* rtx_counters) const {
  rtp_sender_->GetDataCounters(rtp_counters, rtx_counters);
}

int32_t ModuleRtpRtcpImpl::RemoteRTCPStat(std::vector<RTCPReportBlock>* receive_blocks) const {
  return rtcp_receiver_.StatisticsReceived(receive_blocks);
}

std::vector<ReportBlockData> ModuleRtpRtcpImpl::GetLatestReportBlockData() const {
  return rtcp_receiver_.GetLatestReportBlockData();
}

int32_t ModuleRtpRtcpImpl::SetRTCPApplicationSpecificData(uint8_t sub_type, uint32_t name,
                                                          const uint8_t* data, uint16_t length) {
  return rtcp_sender_.SetApplicationSpecificData(sub_type, name, data, length);
}

// Turns XR receiver reference time on or off in both the receiver and the sender; the status query
// reads the sender's flag.
void ModuleRtpRtcpImpl::SetRtcpXrRrtrStatus(bool enable) {
  rtcp_receiver_.SetRtcpXrRrtrStatus(enable);
  rtcp_sender_.SendRtcpXrReceiverReferenceTime(enable);
}

bool ModuleRtpRtcpImpl::RtcpXrRrtrStatus() const {
  return rtcp_sender_.RtcpXrReceiverReferenceTime();
}

void ModuleRtpRtcpImpl::SetRemb(int64_t bitrate_bps, std::vector<uint32_t> ssrcs) {
  rtcp_sender_.SetRemb(bitrate_bps, std::move(ssrcs));
}

void ModuleRtpRtcpImpl::UnsetRemb() { rtcp_sender_.UnsetRemb(); }

bool ModuleRtpRtcpImpl::TMMBR() const { return rtcp_sender_.TMMBR(); }

void ModuleRtpRtcpImpl::SetTMMBRStatus(bool enable) { rtcp_sender_.SetTMMBRStatus(enable); }

int64_t ModuleRtpRtcpImpl::RttForNack() const {
  // Like ExpectedRetransmissionTimeMs but with no default: the receiver's average is taken
  // whenever its query succeeds, even when it is 0, so 0 can come back.
  int64_t rtt = rtt_ms();
  if (rtt == 0) {
    int64_t avg_rtt = 0;
    if (rtcp_receiver_.RTT(rtcp_receiver_.RemoteSSRC(), nullptr, &avg_rtt, nullptr, nullptr) == 0)
      rtt = avg_rtt;
  }
  return rtt;
}

int32_t ModuleRtpRtcpImpl::SendNACK(const uint16_t* nack_list, uint16_t size) {
  if (size == 0 || nack_list == nullptr) return 0;
  // The policy picks which sequence numbers to request given the current RTT; if it keeps none, no
  // RTCP is sent and 0 is returned.
  const std::vector<uint16_t> list(nack_list, nack_list + size);
  const std::vector<uint16_t> to_send = nack_policy_.Select(list, RttForNack());
  if (to_send.empty()) return 0;
  RTC_LOG(LS_VERBOSE) << "[NACK_DEBUG][RTT_DEBUG] Send Nack length:" << to_send.size()
                      << ", current rtt: " << rtt_ms() << ", ssrc: " << SSRC();
  return rtcp_sender_.SendRTCP(GetFeedbackState(), kRtcpNack, static_cast<int32_t>(to_send.size()),
                               to_send.data());
}

void ModuleRtpRtcpImpl::SendNack(const std::vector<uint16_t>& sequence_numbers) {
  // Sends the whole list, without nack_policy_ and without an empty check.
  rtcp_sender_.SendRTCP(GetFeedbackState(), kRtcpNack,
                        static_cast<int32_t>(sequence_numbers.size()), sequence_numbers.data());
}

void ModuleRtpRtcpImpl::SetStorePacketsStatus(bool enable, uint16_t number_to_store) {
  rtp_sender_->SetStorePacketsStatus(enable, number_to_store);
}

bool ModuleRtpRtcpImpl::StorePackets() const { return rtp_sender_->StorePackets(); }

void ModuleRtpRtcpImpl::RegisterRtcpStatisticsCallback(RtcpStatisticsCallback* callback) {
  rtcp_receiver_.RegisterRtcpStatisticsCallback(callback);
}

RtcpStatisticsCallback* ModuleRtpRtcpImpl::GetRtcpStatisticsCallback() {
  return rtcp_receiver_.GetRtcpStatisticsCallback();
}

void ModuleRtpRtcpImpl::SetRtcpCnameCallback(RtcpCnameCallback* callback) {
  rtcp_receiver_.RegisterRtcpCnameCallback(callback);
}

void ModuleRtpRtcpImpl::SetReportBlockDataObserver(ReportBlockDataObserver* observer) {
  rtcp_receiver_.SetReportBlockDataObserver(observer);
}

void ModuleRtpRtcpImpl::SetVideoBitrateAllocation(const VideoBitrateAllocation& bitrate) {
  rtcp_sender_.SetVideoBitrateAllocation(bitrate);
}

void ModuleRtpRtcpImpl::SendUserRequestLayer(uint32_t layer, uint16_t request_id) {
  rtcp_sender_.SendUserRequestLayer(layer, request_id);
}

void ModuleRtpRtcpImpl::SendUserPauseOrResume(bool pause, uint16_t request_id) {
  rtcp_sender_.SendUserPauseOrResume(pause, request_id);
}

int32_t ModuleRtpRtcpImpl::SendLossNotification(uint16_t last_decoded_seq_num,
                                                uint16_t last_received_seq_num,
                                                bool decodability_flag, bool buffering_allowed) {
  return rtcp_sender_.SendLossNotification(GetFeedbackState(), last_decoded_seq_num,
                                           last_received_seq_num, decodability_flag,
                                           buffering_allowed);
}

void ModuleRtpRtcpImpl::OnTransportRecvLoss(uint32_t value) {
  rtcp_sender_.OnTransportRecvLoss(value);
}

void ModuleRtpRtcpImpl::SendCombinedRtcpPacket(
    std::vector<std::unique_ptr<rtcp::RtcpPacket>> packets) {
  rtcp_sender_.SendCombinedRtcpPacket(std::move(packets));
}

void ModuleRtpRtcpImpl::SetTmmbn(std::vector<rtcp::TmmbItem> bounding_set) {
  rtcp_sender_.SetTmmbn(std::move(bounding_set));
}

// Answers a report request with an immediate sender report, outside the regular schedule.
void ModuleRtpRtcpImpl::OnRequestSendReport() { SendRTCP(kRtcpSr); }

void ModuleRtpRtcpImpl::OnReceivedNack(const std::vector<uint16_t>& nack_sequence_numbers) {
  // A NACK is ignored when there is no RTP sender, when packets are not stored for resending, or
  // when the list is empty.
  if (!rtp_sender_ || !rtp_sender_->StorePackets() || nack_sequence_numbers.empty()) return;
  rtp_sender_->OnReceivedNack(nack_sequence_numbers, RttForNack());
}

void ModuleRtpRtcpImpl::OnReceivedRtcpReportBlocks(const ReportBlockList& report_blocks) {
  // Both an ack observer and an RTP sender are needed, even for the RTX branch, which uses only
  // the sender.
  if (!ack_observer_ || !rtp_sender_) return;
  const uint32_t ssrc = SSRC();
  const absl::optional<uint32_t> rtx_ssrc = rtp_sender_->RtxSsrc();
  // Blocks for the media SSRC ack both the sender and the observer; blocks for the RTX SSRC ack
  // only the sender, and only while RTX is on; blocks for any other SSRC are ignored.
  for (const RTCPReportBlock& block : report_blocks) {
    if (block.source_ssrc == ssrc) {
      rtp_sender_->OnReceivedAckOnSsrc(block.extended_highest_sequence_number);
      ack_observer_->OnReceivedAck(block.extended_highest_sequence_number);
    } else if (rtx_ssrc && block.source_ssrc == *rtx_ssrc &&
               rtp_sender_->RtxStatus() != kRtxOff) {
      rtp_sender_->OnReceivedAckOnRtxSsrc(block.extended_highest_sequence_number);
    }
  }
}

void ModuleRtpRtcpImpl::OnReportBlocksForLoss(const ReportBlockList& report_blocks,
                                              int64_t rtt_ms) {
  if (!rtp_sender_) return;
  // The estimator does not return a loss for every set of blocks; only when it does is the sender
  // updated, together with the RTT passed in.
  const absl::optional<uint8_t> loss = loss_estimator_.OnReportBlocks(report_blocks);
  if (loss) rtp_sender_->OnLossAndRttUpdate(*loss, rtt_ms);
}

void ModuleRtpRtcpImpl::OnReceivedReliableRtcp(
    const std::vector<std::unique_ptr<rtcp::RTCPReliablePacket>>& packets,
    const std::vector<std::unique_ptr<rtcp::RTCPReliableAck>>& acks) {
  rtcp_sender_.OnReliableRtcp(packets, acks);
}

std::vector<rtcp::TmmbItem> ModuleRtpRtcpImpl::BoundingSet(bool* tmmbr_owner) {
  return rtcp_receiver_.BoundingSet(tmmbr_owner);
}

int64_t ModuleRtpRtcpImpl::rtt_ms() const {
  // This recursive lock is shared with Process, which writes rtt_ms_.
  rtc::RecursiveLockScope lock(&rtt_lock_);
  return rtt_ms_;
}

RTCPSender::FeedbackState ModuleRtpRtcpImpl::GetFeedbackState() {
  RTCPSender::FeedbackState state;
  if (rtp_sender_) {
    StreamDataCounters rtp_stats;
    StreamDataCounters rtx_stats;
    rtp_sender_->GetDataCounters(&rtp_stats, &rtx_stats);
    // The counts include RTX, and media_bytes_sent sums payload bytes only.
    state.packets_sent = rtp_stats.transmitted.packets + rtx_stats.transmitted.packets;
    state.media_bytes_sent = static_cast<size_t>(rtp_stats.transmitted.payload_bytes +
                                                 rtx_stats.transmitted.payload_bytes);
    state.send_bitrate = rtp_sender_->BitrateSent();
  }
  uint32_t received_ntp_secs = 0, received_ntp_frac = 0, rtp_timestamp = 0;
  if (rtcp_receiver_.NTP(&received_ntp_secs, &received_ntp_frac, &state.last_rr_ntp_secs,
                         &state.last_rr_ntp_frac, &rtp_timestamp)) {
    // remote_sr is the middle 32 bits of the last sender report's NTP time: the low 16 bits of the
    // seconds and the high 16 of the fraction, e.g. 0x0001ABCD and 0x12345678 give 0xABCD1234.
    state.remote_sr = ((received_ntp_secs & 0x0000ffff) << 16) +
                      ((received_ntp_frac & 0xffff0000) >> 16);
  } else {
    // With no sender report received, the last-RR time fields are set back to 0, whatever NTP left
    // in them.
    state.last_rr_ntp_secs = 0;
    state.last_rr_ntp_frac = 0;
  }
  // Each XR reference-time entry the receiver hands over becomes one entry in last_xr_rtis.
  for (const ReceivedXrReferenceTimeInfo& info :
       rtcp_receiver_.ConsumeReceivedXrReferenceTimeInfo()) {
    state.last_xr_rtis.emplace_back(info.ssrc, info.last_rr, info.delay_since_last_rr);
  }
  // This module serves as the TMMBR source through BoundingSet.
  state.tmmbr_source = this;
  return state;
}

}  // namespace vrtc
