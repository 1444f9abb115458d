// The network half of a standard statistics gathering: certificate, codec,
// candidate, candidate-pair, transport and RTP-stream objects.

#include <algorithm>
#include <utility>

#include "api/stats/rtcstats_objects.h"
#include "pc/internal/rtc_stats_ids.h"
#include "pc/rtc_stats_collector.h"
#include "pc/track_media_info_map.h"
#include "rtc_base/logging.h"
#include "rtc_base/network_constants.h"

namespace vrtc {

namespace {

// Clamps negatives to zero: -5 gives 0 and 7 gives 7.
uint32_t NonNegative(int32_t value) { return static_cast<uint32_t>(std::max(0, value)); }

// The pacer's measured rates come as (total sent, padding).
uint32_t TotalSentBitrate(const Call::Stats& stats) { return NonNegative(stats.pacer_rates_bps[0]); }
uint32_t PaddingBitrate(const Call::Stats& stats) { return NonNegative(stats.pacer_rates_bps[1]); }

// The pair states 0 to 3 get their names, and any other value reads "failed".
const char* CandidatePairStateText(int32_t state) {
  switch (state) {
    case 0: return "waiting";
    case 1: return "in-progress";
    case 2: return "succeeded";
    case 3: return "failed";
  }
  return "failed";
}

// Maps the transport state by its integer value 0 to 4; anything outside that range reads "new".
const char* DtlsStateText(rtcmedia::DtlsTransportState state) {
  switch (static_cast<int>(state)) {
    case 0: return "new";
    case 1: return "connecting";
    case 2: return "connected";
    case 3: return "closed";
    case 4: return "failed";
  }
  return "new";
}

// Any adapter type other than these four reads "unknown".
const char* NetworkTypeText(int32_t type) {
  switch (type) {
    case rtc::ADAPTER_TYPE_ETHERNET: return "ethernet";
    case rtc::ADAPTER_TYPE_WIFI: return "wifi";
    case rtc::ADAPTER_TYPE_CELLULAR: return "cellular";
    case rtc::ADAPTER_TYPE_VPN: return "vpn";
  }
  return "unknown";
}

// Turns the candidate's internal type name into the standard one: "local" becomes "host" and
// "stun" becomes "srflx". An unrecognised string falls back to "host".
const char* CandidateTypeText(const std::string& type) {
  if (type == "local") return "host";
  if (type == "stun") return "srflx";
  if (type == "prflx") return "prflx";
  if (type == "relay") return "relay";
  return "host";
}

// Used as the mimeType prefix; any kind other than audio or video gives "data".
const char* MediaKindText(rtcmedia::MediaType kind) {
  switch (kind) {
    case rtcmedia::MEDIA_TYPE_AUDIO: return "audio";
    case rtcmedia::MEDIA_TYPE_VIDEO: return "video";
    default: return "data";
  }
}

// Reason codes 1 to 3 are named, and 0 or any other value reads "none".
const char* QualityLimitationText(int32_t reason) {
  switch (reason) {
    case 1: return "cpu";
    case 2: return "bandwidth";
    case 3: return "other";
  }
  return "none";
}

// Blocked time as a percentage of render time, capped at 100; 0 without
// render time.
double BlockRatio(uint32_t blocked_ms, uint32_t render_ms) {
  // Guards the division. For example, 30 ms blocked out of 200 ms rendered gives 15, while 300 out
  // of 200 gives 150 and is capped to 100. The ratio is worked out in float and widened on return.
  if (render_ms == 0) return 0.0;
  float ratio = static_cast<float>(blocked_ms) * 100.0f / static_cast<float>(render_ms);
  return std::min(ratio, 100.0f);
}

// Returns the candidate's id whether or not it adds an object. A candidate shared by several pairs
// is added only once, so the transportId of the first pair that names it stands. Only local
// candidates get a network type, and only local relay candidates get a relay protocol.
std::string ProduceCandidateStats(int64_t timestamp_us, const rtcmedia::Candidate& candidate, bool is_local,
                                  const std::string& transport_id, RTCStatsReport* report) {
  std::string id = stats_ids::CandidateId(candidate.id());
  if (report->Get(id)) return id;
  std::unique_ptr<RTCIceCandidateStats> stats;
  if (is_local) {
    stats = std::make_unique<RTCLocalIceCandidateStats>(id, timestamp_us);
    stats->networkType = NetworkTypeText(candidate.network_type());
    if (candidate.type() == "relay") stats->relayProtocol = candidate.relay_protocol();
  } else {
    stats = std::make_unique<RTCRemoteIceCandidateStats>(id, timestamp_us);
  }
  stats->transportId = transport_id;
  stats->ip = candidate.address().ipaddr().ToString();
  stats->port = static_cast<int32_t>(candidate.address().port());
  stats->protocol = candidate.protocol();
  stats->candidateType = CandidateTypeText(candidate.type());
  stats->priority = static_cast<int32_t>(candidate.priority());
  report->Add(std::move(stats));
  return id;
}

// Fills the fields that audio and video inbound objects share. The codec id is built with inbound
// set to true and the same mid, so it matches the id ProduceCodecs gives that mid's receive
// codecs. The last-packet time goes from milliseconds to seconds, and a missing to-now or interval
// value is written as -1.0.
void SetInboundCommon(const rtcmedia::ReceiveStreamInfo& receive, const std::string& mid,
                      RTCInboundRTPStreamStats* inbound) {
  inbound->ssrc = receive.ssrc();
  inbound->isRemote = false;
  inbound->packetsReceived = static_cast<uint32_t>(receive.packets_rcvd);
  inbound->bytesReceived = static_cast<uint64_t>(receive.payload_bytes_rcvd);
  inbound->headerBytesReceived = static_cast<uint64_t>(receive.header_and_padding_bytes_rcvd);
  inbound->packetsLost = receive.packets_lost;
  inbound->fractionLost = static_cast<double>(receive.fraction_lost);
  if (receive.codec_payload_type) {
    inbound->codecId = stats_ids::CodecId(mid, true, static_cast<uint32_t>(*receive.codec_payload_type));
  }
  inbound->fec_type = receive.fec_type;
  // Copied as the media channel reports them, without unit conversion.
  inbound->jitter = static_cast<double>(receive.jitter);
  inbound->roundTripTime = static_cast<double>(receive.rtt_ms);
  if (receive.last_packet_received_timestamp_ms) {
    inbound->lastPacketReceivedTimestamp = static_cast<double>(*receive.last_packet_received_timestamp_ms) / 1000.0;
  }
  inbound->lastPacketReceivedToNowMs =
      receive.last_packet_received_to_now_ms ? static_cast<double>(*receive.last_packet_received_to_now_ms) : -1.0;
  inbound->maxPacketReceivedIntervalMs =
      receive.max_packet_received_interval_ms ? static_cast<double>(*receive.max_packet_received_interval_ms) : -1.0;
  inbound->totalBitrate = receive.total_bitrate_bps;
  inbound->mediaBitrate = receive.media_bitrate_bps;
  inbound->mediaFecBitrateBps = receive.fec_bitrate_bps;
  inbound->mediaArqBitrateBps = receive.arq_bitrate_bps;
  inbound->rtpExpected = receive.rtp_expected;
  inbound->rtpLossBeforeRecover = receive.rtp_loss_before_recover;
  inbound->rtpLossAfterRecover = receive.rtp_loss_after_recover;
  inbound->fecRecoverRatio = receive.fec_recover_ratio;
  inbound->rtxRecoverRatio = receive.rtx_recover_ratio;
  inbound->fecRedundancyRatio = receive.fec_redundancy_ratio;
  inbound->rtxRedundancyRatio = receive.rtx_redundancy_ratio;
  inbound->rtxEffectiveRatio = receive.rtx_effective_ratio;
  inbound->blockRenderDurationMs = receive.block_render_duration_ms;
  inbound->renderDurationMs = receive.render_duration_ms;
  inbound->blockRatio = BlockRatio(receive.block_render_duration_ms, receive.render_duration_ms);
  inbound->block_duration_ex_ms = receive.block_duration_ex_ms;
  inbound->render_duration_ex_ms = receive.render_duration_ex_ms;
  inbound->block_ex_threshold = receive.block_ex_threshold;
  inbound->block_ex_ratio = BlockRatio(receive.block_duration_ex_ms, receive.render_duration_ex_ms);
  inbound->renderRtpLoss = receive.render_rtp_loss;
  inbound->remotePeerId = receive.remote_peer_id;
  inbound->jitterBufferDelayMs = receive.jitter_buffer_delay_ms;
  inbound->jitterBufferAvgMs = receive.jitter_buffer_avg_ms;
  inbound->jitterAvgMs = receive.jitter_avg_ms;
  inbound->rttAvgMs = receive.rtt_avg_ms;
  inbound->lossAvg = receive.loss_avg;
  inbound->downLinkCostMs = receive.downlink_cost_ms;
  if (receive.e2e_delay) {
    const E2eDelayInfo& e2e = *receive.e2e_delay;
    int64_t server_sum = 0;
    // Entries of 255 add nothing to the server sum. For example, server entries {20, 255} sum to
    // 20.
    for (int64_t elapsed : e2e.server_elapsed_ms) server_sum += elapsed == 255 ? 0 : elapsed;  // 255: unknown
    // A non-zero reported delay is used as it is; otherwise the stages are added up. For example,
    // encode 10, pacing 5, server 20, jitter buffer 40 and decode 8 give 83.
    int64_t delay = e2e.e2e_delay_ms != 0 ? e2e.e2e_delay_ms
                                          : e2e.encode_elapsed_ms + e2e.pacing_elapsed_ms + server_sum +
                                                e2e.jitter_buffer_elapsed_ms + e2e.decode_elapsed_ms;
    inbound->e2eDelay = static_cast<uint32_t>(delay);
    inbound->serverTransformElapsed = static_cast<uint32_t>(server_sum);
    inbound->pacingElapsed = static_cast<uint32_t>(e2e.pacing_elapsed_ms);
    inbound->jitterBufferElapsed = static_cast<uint32_t>(e2e.jitter_buffer_elapsed_ms);
    inbound->decodeElapsed = static_cast<uint32_t>(e2e.decode_elapsed_ms);
  }
}

// packetsSent goes through uint32_t first, so only the low 32 bits of packets_sent reach the
// 64-bit field. The codec id is built with inbound set to false, matching the send-codec objects
// of the same mid.
void SetOutboundCommon(const rtcmedia::SendStreamInfo& send, const std::string& mid,
                       RTCOutboundRTPStreamStats* outbound) {
  outbound->isRemote = false;
  outbound->packetsSent = static_cast<uint64_t>(static_cast<uint32_t>(send.packets_sent));
  outbound->retransmittedPacketsSent = static_cast<uint64_t>(send.retransmitted_packets_sent);
  outbound->bytesSent = static_cast<uint64_t>(send.payload_bytes_sent);
  outbound->headerBytesSent = static_cast<uint64_t>(send.header_and_padding_bytes_sent);
  outbound->retransmittedBytesSent = static_cast<uint64_t>(send.retransmitted_bytes_sent);
  outbound->fractionLost = static_cast<double>(send.fraction_lost);
  outbound->roundTripTime = static_cast<double>(send.rtt_ms);
  if (send.codec_payload_type) {
    outbound->codecId = stats_ids::CodecId(mid, false, static_cast<uint32_t>(*send.codec_payload_type));
  }
  outbound->fec_type = send.fec_type;
  outbound->sourceBitrateBps = send.source_bitrate_bps;
  outbound->feedbackMinBitrate = send.feedback_min_bitrate_bps;
  outbound->feedbackMaxBitrate = send.feedback_max_bitrate_bps;
  outbound->fecRedundancyRatio = send.fec_redundancy_ratio;
  outbound->rtxRedundancyRatio = send.rtx_redundancy_ratio;
}

// Without an attachment id, neither the track id nor the media-source id is set. The track id
// always takes the sender form (true), while the media source follows the audio flag.
void SetTrackAndSource(const absl::optional<int>& attachment_id, bool audio, RTCOutboundRTPStreamStats* outbound) {
  if (!attachment_id) return;
  outbound->trackId = stats_ids::TrackAttachmentId(true, *attachment_id);
  outbound->mediaSourceId = stats_ids::MediaSourceId(audio, *attachment_id);
}

// Makes one remote-inbound object per report block. Its id comes from the media kind and the
// block's source SSRC, and it carries the block's own UTC timestamp. The link to the local
// outbound object is found by id, so that object must already be in the report; both stream
// producers therefore call this in a separate loop after adding all their outbound objects.
void ProduceRemoteInboundStats(int64_t timestamp_us, bool audio, const rtcmedia::SendStreamInfo& send,
                               RTCStatsReport* report) {
  (void)timestamp_us;  // remote-inbound objects carry their block's time
  for (const ReportBlockData& block : send.report_block_datas) {
    const uint32_t ssrc = block.report_block.source_ssrc;
    auto remote = std::make_unique<RTCRemoteInboundRtpStreamStats>(stats_ids::RemoteInboundRtpId(audio, ssrc),
                                                                   block.report_block_timestamp_utc_us);
    remote->ssrc = ssrc;
    remote->kind = audio ? "audio" : "video";
    remote->packetsLost = block.report_block.packets_lost;
    // The RTT goes from milliseconds to seconds.
    remote->roundTripTime = static_cast<double>(block.last_rtt_ms) / 1000.0;
    const std::string local_id = stats_ids::OutboundRtpId(audio, ssrc);
    if (const RTCStats* found = report->Get(local_id)) {
      const auto& outbound = static_cast<const RTCOutboundRTPStreamStats&>(*found);
      remote->localId = local_id;
      if (outbound.transportId.is_defined()) {
        // The transport is linked only if its object is already in the report. Its RTCP transport
        // id is preferred when set, and the outbound object's transport id is used otherwise.
        if (const RTCStats* transport = report->Get(*outbound.transportId)) {
          const auto& rtp_transport = static_cast<const RTCTransportStats&>(*transport);
          remote->transportId = rtp_transport.rtcpTransportStatsId.is_defined() ? *rtp_transport.rtcpTransportStatsId
                                                                                : *outbound.transportId;
        }
      }
      if (outbound.codecId.is_defined()) {
        if (const RTCStats* codec = report->Get(*outbound.codecId)) {
          remote->codecId = *outbound.codecId;
          const auto& codec_stats = static_cast<const RTCCodecStats&>(*codec);
          // Jitter arrives in RTP timestamp units; a codec without a clock
          // rate gives no seconds.
          if (codec_stats.clockRate.is_defined() && *codec_stats.clockRate > 0) {
            // For example, a jitter of 960 on a 48000 Hz codec gives 0.02 seconds.
            remote->jitter =
                static_cast<double>(block.report_block.jitter) / static_cast<double>(*codec_stats.clockRate);
          }
        }
      }
    }
    report->Add(std::move(remote));
  }
}

// Makes one codec object per map entry, with an id built from the mid, the direction and the
// payload type. The mimeType is the kind plus the name; for example, an audio codec named opus
// gives "audio/opus". The clock rate is set only when the codec has one.
void ProduceCodecs(int64_t timestamp_us, const std::string& mid, const rtcmedia::RtpCodecParametersMap& codecs,
                   bool inbound, RTCStatsReport* report) {
  for (const auto& entry : codecs) {
    const RtpCodecParameters& codec = entry.second;
    auto stats = std::make_unique<RTCCodecStats>(
        stats_ids::CodecId(mid, inbound, static_cast<uint32_t>(codec.payload_type)), timestamp_us);
    stats->payloadType = static_cast<uint32_t>(codec.payload_type);
    stats->mimeType = std::string(MediaKindText(codec.kind)) + "/" + codec.name;
    if (codec.clock_rate) stats->clockRate = static_cast<uint32_t>(*codec.clock_rate);
    report->Add(std::move(stats));
  }
}

}  // namespace

// Each transport name can add two chains, local then remote. A chain runs from the leaf
// certificate through its issuers, and a second chain that reaches a certificate already in the
// report stops there instead of repeating it.
void RTCStatsCollector::ProduceCertificateStats_n(int64_t timestamp_us,
                                                  const std::map<std::string, CertificateStatsPair>& certificates,
                                                  RTCStatsReport* report) const {
  auto produce_chain = [timestamp_us, report](const rtc::SSLCertificateStats* cert) {
    // Built first, then added: each object names the next one as issuer.
    std::vector<std::unique_ptr<RTCCertificateStats>> chain;
    for (; cert; cert = cert->issuer.get()) {
      std::string id = stats_ids::CertificateId(cert->fingerprint);
      if (report->Get(id)) break;  // both sides may show the same certificate
      auto stats = std::make_unique<RTCCertificateStats>(id, timestamp_us);
      stats->fingerprint = cert->fingerprint;
      stats->fingerprintAlgorithm = cert->fingerprint_algorithm;
      stats->base64Certificate = cert->base64_certificate;
      // The object just before this one, the certificate this one issued, gets this id as its
      // issuer. For example, in leaf A issued by B, A's issuerCertificateId is B's id.
      if (!chain.empty()) chain.back()->issuerCertificateId = id;
      chain.push_back(std::move(stats));
    }
    // The objects are added only after the whole chain is walked, so the Get check above sees only
    // earlier chains.
    for (auto& stats : chain) report->Add(std::move(stats));
  };
  for (const auto& entry : certificates) {
    produce_chain(entry.second.local.get());
    produce_chain(entry.second.remote.get());
  }
}

// Codec ids need a mid, so transceivers without one are skipped. Receive codecs get inbound ids
// and send codecs outbound ids, for voice and video alike.
void RTCStatsCollector::ProduceCodecStats_n(int64_t timestamp_us, RTCStatsReport* report) const {
  for (const TransceiverStatsEntry& entry : transceiver_entries_) {
    if (!entry.mid) continue;
    if (const rtcmedia::VoiceMediaInfo* voice = entry.media_info_map->voice_media_info()) {
      ProduceCodecs(timestamp_us, *entry.mid, voice->receive_codecs, true, report);
      ProduceCodecs(timestamp_us, *entry.mid, voice->send_codecs, false, report);
    }
    if (const rtcmedia::VideoMediaInfo* video = entry.media_info_map->video_media_info()) {
      ProduceCodecs(timestamp_us, *entry.mid, video->receive_codecs, true, report);
      ProduceCodecs(timestamp_us, *entry.mid, video->send_codecs, false, report);
    }
  }
}

// One pair object per connection. Its two candidates are produced first, so the pair can name
// their ids, and the transport id is built from the transport name and the channel's component.
void RTCStatsCollector::ProduceIceCandidateAndPairStats_n(
    int64_t timestamp_us, const std::map<std::string, rtcmedia::TransportStats>& transport_stats,
    RTCStatsReport* report) const {
  for (const auto& transport : transport_stats) {
    for (const rtcmedia::TransportChannelStats& channel : transport.second.channel_stats) {
      const std::string transport_id = stats_ids::TransportId(transport.first, channel.component);
      for (const rtcmedia::ConnectionInfo& info : channel.ice_transport_stats.connection_infos) {
        const std::string local_id =
            ProduceCandidateStats(timestamp_us, info.local_candidate, true, transport_id, report);
        const std::string remote_id =
            ProduceCandidateStats(timestamp_us, info.remote_candidate, false, transport_id, report);
        auto pair = std::make_unique<RTCIceCandidatePairStats>(
            stats_ids::CandidatePairId(info.local_candidate.id(), info.remote_candidate.id()), timestamp_us);
        pair->transportId = transport_id;
        pair->localCandidateId = local_id;
        pair->remoteCandidateId = remote_id;
        pair->state = CandidatePairStateText(info.state);
        pair->priority = info.priority;
        pair->nominated = info.nominated;
        pair->writable = info.writable;
        pair->bytesSent = info.sent_total_bytes;
        pair->bytesReceived = info.recv_total_bytes;
        pair->totalRoundTripTime = static_cast<double>(info.total_round_trip_time_ms) / 1000.0;
        if (info.current_round_trip_time_ms) {
          pair->currentRoundTripTime = static_cast<double>(*info.current_round_trip_time_ms) / 1000.0;
        }
        // Only the best connection gets the call's available bitrates, and each one only when it
        // is positive.
        if (info.best_connection) {
          if (call_stats_.send_bandwidth_bps > 0) {
            pair->availableOutgoingBitrate = static_cast<double>(call_stats_.send_bandwidth_bps);
          }
          if (call_stats_.recv_bandwidth_bps > 0) {
            pair->availableIncomingBitrate = static_cast<double>(call_stats_.recv_bandwidth_bps);
          }
        }
        pair->requestsReceived = info.recv_ping_requests;
        // requestsSent counts only the checks sent before the first response. The remainder counts
        // as consent requests; for example, 12 in total with 3 before the first response gives 9.
        pair->requestsSent = info.sent_ping_requests_before_first_response;
        pair->responsesReceived = info.recv_ping_responses;
        pair->responsesSent = info.sent_ping_responses;
        pair->consentRequestsSent = info.sent_ping_requests_total - info.sent_ping_requests_before_first_response;
        report->Add(std::move(pair));
      }
    }
  }
}

// Makes one transport object per channel component. Each carries the byte and packet totals summed
// over its connections, along with the call-level figures, which are the same on every transport
// object.
void RTCStatsCollector::ProduceTransportStats_n(int64_t timestamp_us,
                                                const std::map<std::string, rtcmedia::TransportStats>& transport_stats,
                                                const std::map<std::string, CertificateStatsPair>& certificates,
                                                RTCStatsReport* report) const {
  for (const auto& transport : transport_stats) {
    const std::string& name = transport.first;
    absl::optional<std::string> rtcp_transport_id;
    // A first pass finds whether an RTCP component (2) exists before any object is built. With
    // components 1 and 2 on transport "0", the component-1 object points at TransportId("0", 2),
    // and the component-2 object gets no RTCP link.
    for (const rtcmedia::TransportChannelStats& channel : transport.second.channel_stats) {
      if (channel.component == 2) rtcp_transport_id = stats_ids::TransportId(name, 2);
    }
    absl::optional<std::string> local_certificate_id;
    absl::optional<std::string> remote_certificate_id;
    auto certs = certificates.find(name);
    if (certs != certificates.end()) {
      // The certificate ids come from the leaf fingerprints, the same ids the certificate producer
      // gives the first object of each chain.
      if (certs->second.local) local_certificate_id = stats_ids::CertificateId(certs->second.local->fingerprint);
      if (certs->second.remote) remote_certificate_id = stats_ids::CertificateId(certs->second.remote->fingerprint);
    }
    for (const rtcmedia::TransportChannelStats& channel : transport.second.channel_stats) {
      auto stats = std::make_unique<RTCTransportStats>(stats_ids::TransportId(name, channel.component), timestamp_us);
      uint64_t bytes_sent = 0, packets_sent = 0, discarded = 0, bytes_received = 0, send_bps = 0, recv_bps = 0;
      for (const rtcmedia::ConnectionInfo& info : channel.ice_transport_stats.connection_infos) {
        bytes_sent += info.sent_total_bytes;
        packets_sent += info.sent_total_packets;
        discarded += info.sent_discarded_packets;
        bytes_received += info.recv_total_bytes;
        send_bps += info.sent_bytes_second;
        recv_bps += info.recv_bytes_second;
        // The selected pair and the RTT come from the connection flagged best. If none is flagged,
        // both stay unset; if several are, the last one wins.
        if (info.best_connection) {
          stats->selectedCandidatePairId =
              stats_ids::CandidatePairId(info.local_candidate.id(), info.remote_candidate.id());
          stats->roundTripTime = static_cast<double>(info.rtt);
        }
      }
      stats->bytesSent = bytes_sent;
      stats->packetsSent = packets_sent;
      stats->discardedPacketsSent = discarded;
      stats->bytesReceived = bytes_received;
      stats->transportSendBps = send_bps;
      stats->transportRecvBps = recv_bps;
      stats->dtlsState = DtlsStateText(channel.dtls_state);
      stats->selectedCandidatePairChanges = channel.ice_transport_stats.selected_candidate_pair_changes;
      stats->transportEstimateBandwidth = static_cast<uint64_t>(static_cast<int64_t>(call_stats_.send_bandwidth_bps));
      stats->transportLossBandwidth = call_stats_.loss_based_target_bps;
      stats->transportDelayBandwidth = call_stats_.delay_based_target_bps;
      stats->transportCcRtt = static_cast<double>(call_stats_.estimate_rtt_ms);
      stats->transportCcLoss = static_cast<double>(call_stats_.estimate_loss_ratio);
      stats->totalSentBitrate = TotalSentBitrate(call_stats_);
      stats->paddingBitrate = PaddingBitrate(call_stats_);
      stats->transportRecvExpected = NonNegative(call_stats_.transport_recv_expected);
      stats->transportRecvLoss = static_cast<double>(call_stats_.transport_recv_loss);
      stats->transportSendExpected = NonNegative(call_stats_.transport_send_expected);
      stats->transportSendLoss = static_cast<double>(call_stats_.transport_send_loss);
      if (channel.component != 2 && rtcp_transport_id) stats->rtcpTransportStatsId = *rtcp_transport_id;
      if (local_certificate_id) stats->localCertificateId = *local_certificate_id;
      if (remote_certificate_id) stats->remoteCertificateId = *remote_certificate_id;
      // Logs only when the pacer reports a non-zero total send rate.
      if (TotalSentBitrate(call_stats_) != 0) {
        RTC_LOG(LS_INFO) << "Sender Side:: transport uplinkBwe(bps):" << call_stats_.send_bandwidth_bps
                         << " padding:" << PaddingBitrate(call_stats_)
                         << " totalSent:" << TotalSentBitrate(call_stats_);
      }
      report->Add(std::move(stats));
    }
  }
}

// Audio stream objects for one transceiver. Receivers and senders with no local SSRC are skipped,
// and the remote-inbound objects follow in their own loop once every outbound object is in the
// report.
void RTCStatsCollector::ProduceAudioRtpStreamStats_n(int64_t timestamp_us, const TransceiverStatsEntry& entry,
                                                     RTCStatsReport* report) const {
  const TrackMediaInfoMap& map = *entry.media_info_map;
  const rtcmedia::VoiceMediaInfo* voice = map.voice_media_info();
  if (!voice) return;
  // Dereferences the transport name here and the mid below without a check, so the entry must have
  // both. Every stream object of this transceiver points at component 1 of its transport.
  const std::string transport_id = stats_ids::TransportId(*entry.transport_name, 1);
  for (const rtcmedia::VoiceReceiveStreamInfo& receive : voice->receivers) {
    if (receive.local_ssrcs.empty()) continue;
    auto inbound =
        std::make_unique<RTCInboundRTPStreamStats>(stats_ids::InboundRtpId(true, receive.ssrc()), timestamp_us);
    SetInboundCommon(receive, *entry.mid, inbound.get());
    inbound->mediaType = "audio";
    inbound->kind = "audio";
    inbound->fecPacketsReceived = static_cast<uint64_t>(receive.fec_packets_received);
    inbound->fecPacketsDiscarded = static_cast<uint64_t>(receive.fec_packets_discarded);
    inbound->blockRevisedMs = receive.block_revised_ms;
    inbound->blockInfo = receive.block_info;
    inbound->isRegisterProduce = static_cast<int32_t>(receive.is_register_produce);
    inbound->audioRenderAvgSampleInterval = receive.audio_render_avg_sample_interval;
    inbound->neteqAvgUseMs = receive.neteq_avg_use_ms;
    inbound->audioLevelAvgDb = receive.audio_level_avg_db;
    // The track id is set only when the receive record maps to a track and that track has an
    // attachment id.
    if (rtc::scoped_refptr<AudioTrackInterface> track = map.AudioTrackOfReceive(receive)) {
      if (absl::optional<int> attachment = map.AttachmentIdOfTrack(track.get())) {
        inbound->trackId = stats_ids::TrackAttachmentId(false, *attachment);
      }
    }
    inbound->transportId = transport_id;
    report->Add(std::move(inbound));
  }
  for (const rtcmedia::VoiceSendStreamInfo& send : voice->senders) {
    if (send.local_ssrcs.empty()) continue;
    auto outbound =
        std::make_unique<RTCOutboundRTPStreamStats>(stats_ids::OutboundRtpId(true, send.ssrc()), timestamp_us);
    outbound->ssrc = send.ssrc();
    SetOutboundCommon(send, *entry.mid, outbound.get());
    outbound->mediaType = "audio";
    outbound->kind = "audio";
    outbound->targetMediaBitrate = send.target_media_bitrate_bps;
    outbound->mediaSetEncoderBitrateBps = send.set_encoder_bitrate_bps;
    outbound->mediaSentBitrateBps = send.media_sent_bitrate_bps;
    outbound->mediaFecBitrateBps = send.fec_bitrate_bps;
    outbound->mediaArqBitrateBps = send.retransmit_bitrate_bps;
    outbound->mediaTotalSentBitrateBps = send.total_sent_bitrate_bps;
    outbound->upLinkCostMs = send.uplink_cost_ms;
    outbound->sendPktCostMsAvg = send.send_pkt_cost_ms_avg;
    outbound->sendPktCostMsMax = send.send_pkt_cost_ms_max;
    outbound->jitterAvgMs = send.jitter_avg_ms;
    outbound->rttAvgMs = send.rtt_avg_ms;
    outbound->lossAvg = send.loss_avg;
    outbound->audioLevelAvgDb = send.audio_level_avg_db;
    // Copied in milliseconds as the media channel gives it.
    outbound->jitter = static_cast<double>(send.jitter_ms);
    if (rtc::scoped_refptr<AudioTrackInterface> track = map.AudioTrackOfSend(send)) {
      SetTrackAndSource(map.AttachmentIdOfTrack(track.get()), true, outbound.get());
    }
    outbound->transportId = transport_id;
    report->Add(std::move(outbound));
  }
  for (const rtcmedia::VoiceSendStreamInfo& send : voice->senders) {
    ProduceRemoteInboundStats(timestamp_us, true, send, report);
  }
}

// Video stream objects for one transceiver. Unlike the audio senders, the video senders here are
// not filtered on local SSRCs; their substreams decide which outbound objects exist.
void RTCStatsCollector::ProduceVideoRtpStreamStats_n(int64_t timestamp_us, const TransceiverStatsEntry& entry,
                                                     RTCStatsReport* report) const {
  const TrackMediaInfoMap& map = *entry.media_info_map;
  const rtcmedia::VideoMediaInfo* video = map.video_media_info();
  if (!video) return;
  const std::string transport_id = stats_ids::TransportId(*entry.transport_name, 1);
  for (const rtcmedia::VideoReceiveStreamInfo& receive : video->receivers) {
    if (receive.local_ssrcs.empty()) continue;
    auto inbound =
        std::make_unique<RTCInboundRTPStreamStats>(stats_ids::InboundRtpId(false, receive.ssrc()), timestamp_us);
    SetInboundCommon(receive, *entry.mid, inbound.get());
    inbound->mediaType = "video";
    inbound->kind = "video";
    inbound->fecPacketsReceived = receive.fec_packets_received;
    inbound->firCount = receive.firs_sent;
    inbound->pliCount = receive.plis_sent;
    inbound->nackCount = receive.nacks_sent;
    inbound->framesDecoded = receive.frames_decoded;
    inbound->keyFramesDecoded = receive.key_frames_decoded;
    if (receive.qp_sum) inbound->qpSum = *receive.qp_sum;
    // The total decode time goes from milliseconds to seconds. Only content type 1 is labelled, as
    // "screenshare".
    inbound->totalDecodeTime = receive.total_decode_time_ms / 1000.0;
    if (receive.content_type == 1) inbound->contentType = "screenshare";
    if (!receive.decoder_implementation_name.empty()) {
      inbound->decoderImplementation = receive.decoder_implementation_name;
    }
    if (receive.e2e_delay) inbound->encodeElapsed = static_cast<uint32_t>(receive.e2e_delay->encode_elapsed_ms);
    if (rtc::scoped_refptr<VideoTrackInterface> track = map.VideoTrackOfReceive(receive)) {
      if (absl::optional<int> attachment = map.AttachmentIdOfTrack(track.get())) {
        inbound->trackId = stats_ids::TrackAttachmentId(false, *attachment);
      }
    }
    inbound->transportId = transport_id;
    report->Add(std::move(inbound));
  }
  for (const rtcmedia::VideoSendStreamInfo& send : video->senders) {
    // One object per substream: the room statistics read each layer's rate
    // and size; the sender's counters repeat on each.
    absl::optional<int> attachment;
    // The attachment is looked up once per sender and then applied to each of its substreams.
    if (rtc::scoped_refptr<VideoTrackInterface> track = map.VideoTrackOfSend(send)) {
      attachment = map.AttachmentIdOfTrack(track.get());
    }
    // For example, substreams 100, 101 and 102 give three objects with ids OutboundRtpId(false,
    // 100) to (false, 102). A sender without substreams gives no outbound object.
    for (const rtcmedia::VideoSubstreamInfo& substream : send.substreams) {
      auto outbound =
          std::make_unique<RTCOutboundRTPStreamStats>(stats_ids::OutboundRtpId(false, substream.ssrc), timestamp_us);
      outbound->ssrc = substream.ssrc;
      SetOutboundCommon(send, *entry.mid, outbound.get());
      outbound->mediaType = "video";
      outbound->kind = "video";
      outbound->targetMediaBitrate = substream.target_bitrate_bps;
      outbound->mediaSetEncoderBitrateBps = substream.set_encoder_bitrate_bps;
      outbound->mediaSentBitrateBps = substream.media_sent_bitrate_bps;
      outbound->mediaFecBitrateBps = substream.fec_bitrate_bps;
      outbound->mediaArqBitrateBps = substream.retransmit_bitrate_bps;
      outbound->mediaTotalSentBitrateBps = substream.total_sent_bitrate_bps;
      outbound->upLinkCostMs = substream.uplink_cost_ms;
      outbound->sendPktCostMsAvg = substream.send_pkt_cost_ms_avg;
      outbound->sendPktCostMsMax = substream.send_pkt_cost_ms_max;
      outbound->jitterAvgMs = substream.jitter_avg_ms;
      outbound->lossAvg = substream.loss_avg;
      outbound->encodeAvgFps = substream.encode_avg_fps;
      outbound->mediaAvgBitrateBps = substream.media_avg_bitrate_bps;
      outbound->encodeElapsed = substream.encode_elapsed_ms;
      outbound->keyFramesEncoded = substream.key_frames_encoded;
      outbound->qpAvg = substream.qp_avg;
      outbound->videoFrameWidth = substream.width;
      outbound->videoFrameHeight = substream.height;
      // The frame rate is truncated to a whole number.
      outbound->framesPerSecond = static_cast<uint32_t>(substream.framerate);
      outbound->firCount = send.firs_rcvd;
      outbound->pliCount = send.plis_rcvd;
      outbound->nackCount = send.nacks_rcvd;
      if (send.qp_sum) outbound->qpSum = *send.qp_sum;
      outbound->framesEncoded = send.frames_encoded;
      outbound->encodeUsage = send.encode_usage_percent;
      outbound->totalEncodeTime = send.total_encode_time_ms / 1000.0;
      outbound->qualityLimitationReason = QualityLimitationText(send.quality_limitation_reason);
      outbound->qualityLimitationResolutionChanges = send.quality_limitation_resolution_changes;
      if (send.content_type == 1) outbound->contentType = "screenshare";
      if (!send.encoder_implementation_name.empty()) {
        outbound->encoderImplementation = send.encoder_implementation_name;
      }
      // The pacer delay comes from the call, so every substream gets the same value.
      outbound->pacingElapsed = static_cast<int32_t>(call_stats_.pacer_delay_ms);
      SetTrackAndSource(attachment, false, outbound.get());
      outbound->transportId = transport_id;
      report->Add(std::move(outbound));
    }
  }
  // Report blocks link to an outbound object only when their source SSRC equals one of the
  // substream SSRCs above.
  for (const rtcmedia::VideoSendStreamInfo& send : video->senders) {
    ProduceRemoteInboundStats(timestamp_us, false, send, report);
  }
}

}  // namespace vrtc
