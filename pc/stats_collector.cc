/*
 * Builds and caches legacy stats reports for a peer connection: session, candidate, certificate,
 * component, candidate-pair, bandwidth, SSRC and track reports, all kept in reports_ and keyed by
 * typed ids. Refresh runs the Extract steps in a fixed order, each filling or updating reports for
 * the current refresh time, and CollectReports then hands out pointers into reports_, either all
 * of them or those tied to one track. Media figures are read from each transceiver's media channel
 * through a synchronous hop to the worker thread, while track ids are taken from senders and
 * receivers on the calling thread. Tracks registered through RecordStream, RecordTrack and
 * RecordLocalAudioTrack carry state across refreshes, so reports for them get restamped and, for
 * local audio, get their input level.
 */
#include "pc/stats_collector.h"

#include <algorithm>
#include <memory>
#include <set>

#include "pc/channel.h"
#include "media/base/media_channel_stats.h"
#include "pc/rtp_transceiver.h"
#include "rtc_base/checks.h"
#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/ssl_stream_adapter.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"
#include "system_wrappers/include/field_trial.h"

namespace vrtc {

namespace {

// Refresh is skipped when it is called again less than this many monotonic milliseconds after the
// last refresh began.
constexpr int64_t kMinRefreshIntervalMs = 50;

// Maps the bit-valued adapter codes to their report names; any code not listed, including
// combinations of bits, yields an empty string.
const char* AdapterTypeText(int32_t type) {
  switch (type) {
    case 0: return "unknown";
    case 1: return "lan";
    case 2: return "wlan";
    case 4: return "wwan";
    case 8: return "vpn";
    case 16: return "loopback";
    case 32: return "wildcard";
  }
  return "";
}

// Translates candidate type strings into the older report names; any other type becomes "unknown".
const char* LegacyCandidateTypeText(const std::string& type) {
  if (type == "local") return "host";
  if (type == "stun") return "serverreflexive";
  if (type == "prflx") return "peerreflexive";
  if (type == "relay") return "relayed";
  return "unknown";
}

// One media channel's records for one refresh, with the track ids its
// transceiver's senders and receivers name by SSRC.
struct MediaChannelStatsGatherer {
  std::string mid;
  std::string transport_name;
  std::map<uint32_t, std::string> sender_track_ids;
  std::map<uint32_t, std::string> receiver_track_ids;
  rtcmedia::VoiceMediaChannel* voice_channel = nullptr;
  rtcmedia::VideoMediaChannel* video_channel = nullptr;
  rtcmedia::VoiceMediaInfo voice_info;
  rtcmedia::VideoMediaInfo video_info;

  // Exactly one of the two channel pointers is expected to be set, because a null voice_channel
  // sends the call to video_channel; ExtractMediaInfo always sets one of them before this runs on
  // the worker thread.
  bool GatherOnWorker() {
    return voice_channel ? voice_channel->GetStats(&voice_info) : video_channel->GetStats(&video_info);
  }
  // Only meaningful after GatherOnWorker has filled voice_info; video gatherers always return
  // false.
  bool HasRemoteAudio() const { return voice_channel && !voice_info.receivers.empty(); }

  // Looks up the sender or receiver map by SSRC. A send miss returns an empty string, while a
  // receive miss falls back to the receiver stored under SSRC 0. For example, if SSRC 1234 is
  // absent and a receiver with track "a1" was stored under 0, the result is "a1", with a warning
  // logged.
  std::string TrackIdBySsrc(uint32_t ssrc, bool receive) const {
    const auto& ids = receive ? receiver_track_ids : sender_track_ids;
    auto it = ids.find(ssrc);
    if (it != ids.end()) return it->second;
    if (!receive) return "";
    // An unsignalled stream belongs to the receiver set up without an SSRC.
    it = ids.find(0);
    if (it == ids.end()) return "";
    RTC_LOG(LS_WARNING) << "Assuming SSRC=" << ssrc
                        << " is an unsignalled receive stream corresponding to the RtpReceiver with track ID \""
                        << it->second << "\".";
    return it->second;
  }
};

}  // namespace

// The field trial is read once here, so changing it later does not affect this collector's byte
// counting.
StatsCollector::StatsCollector(PeerConnectionInternal* pc)
    : pc_(pc), use_standard_bytes_(IsFieldTrialEnabled("VRTC-UseStandardBytesStats")) {
  RTC_DCHECK(pc_);
}

StatsCollector::~StatsCollector() = default;

// Wall-clock time is used only for report timestamps; the refresh throttle uses MonotonicTimeMs so
// clock jumps cannot shorten or stretch the interval.
double StatsCollector::CurrentTimeMs() const { return static_cast<double>(rtc::WallClockMillis()); }

int64_t StatsCollector::MonotonicTimeMs() const { return rtc::MonotonicMillis(); }

// Registers every audio and video track in the stream through RecordTrack.
void StatsCollector::RecordStream(MediaStreamInterface* stream) {
  for (const auto& track : stream->GetAudioTracks()) RecordTrack(track.get());
  for (const auto& track : stream->GetVideoTracks()) RecordTrack(track.get());
}

// Tracks of any other kind are ignored. ReplaceOrAddNew discards an existing report for the same
// track id, and track_reports_ keeps a non-owning pointer to the new report so UpdateTrackReports
// can restamp it; reports_ owns the report.
void StatsCollector::RecordTrack(MediaStreamTrackInterface* track) {
  const std::string kind = track->kind();
  if (kind != MediaStreamTrackInterface::kAudioKind && kind != MediaStreamTrackInterface::kVideoKind) return;
  StatsReport* report =
      reports_.ReplaceOrAddNew(StatsReport::NewTypedId(StatsReport::kStatsReportTypeTrack, track->id()));
  report->AddString(StatsReport::kStatsValueNameVrtcTrackId, track->id());
  track_reports_[track->id()] = report;
}

void StatsCollector::RecordLocalAudioTrack(AudioTrackInterface* track, uint32_t ssrc) {
  // Each call appends a pair, so registering the same track and SSRC twice keeps two entries until
  // ForgetLocalAudioTrack removes both.
  local_audio_tracks_.emplace_back(track, ssrc);
  StatsReport::Id id = StatsReport::NewTypedId(StatsReport::kStatsReportTypeTrack, track->id());
  // Unlike RecordTrack, an existing track report is kept as is, and the new one is not added to
  // track_reports_, so UpdateTrackReports does not restamp it.
  if (!reports_.Find(id)) {
    StatsReport* report = reports_.InsertNew(id);
    report->AddString(StatsReport::kStatsValueNameVrtcTrackId, track->id());
  }
}

// Erases every entry equal to this track and SSRC pair, duplicates included; the track report
// stays in reports_.
void StatsCollector::ForgetLocalAudioTrack(AudioTrackInterface* track, uint32_t ssrc) {
  auto pair = std::make_pair(track, ssrc);
  local_audio_tracks_.erase(std::remove(local_audio_tracks_.begin(), local_audio_tracks_.end(), pair),
                            local_audio_tracks_.end());
}

bool StatsCollector::HasTrackReport(const std::string& track_id) {
  return reports_.Find(StatsReport::NewTypedId(StatsReport::kStatsReportTypeTrack, track_id)) != nullptr;
}

// First call always runs; later calls run only once kMinRefreshIntervalMs have passed since the
// last start. With a refresh at 1000 ms, a call at 1030 ms returns early (1050 > 1030), and one at
// 1050 ms proceeds.
void StatsCollector::Refresh() {
  const int64_t now_monotonic_ms = MonotonicTimeMs();
  if (refreshed_ && refresh_started_monotonic_ms_ + kMinRefreshIntervalMs > now_monotonic_ms) return;
  refreshed_ = true;
  refresh_started_monotonic_ms_ = now_monotonic_ms;
  // Every report touched in this refresh is stamped with this one wall-clock value.
  refresh_started_ms_ = CurrentTimeMs();
  // Order matters: ExtractSessionInfo replaces the session report, so the underrun counter that
  // ExtractMediaInfo adds to it must come afterwards. ExtractSenderInfo also runs after
  // ExtractMediaInfo so it adds input sizes to the send SSRC reports already filled.
  ExtractSessionInfo();
  ExtractBweInfo();
  ExtractMediaInfo();
  ExtractSenderInfo();
  ExtractDataInfo();
  UpdateTrackReports();
}

// Does not refresh; it returns pointers owned by reports_ as of the last Refresh. Blocking calls
// are disallowed for the whole scope.
void StatsCollector::CollectReports(MediaStreamTrackInterface* track, StatsReports* reports) {
  rtc::Thread::ScopedDisallowBlockingCalls no_waiting;
  // With no track, every report is returned.
  if (!track) {
    for (const auto& report : reports_) reports->push_back(report.get());
    return;
  }
  // For a track, the session report comes first if it exists, then the track's report, then every
  // local SSRC report whose track id equals the track's id. When the track has no report, only the
  // session report is returned.
  if (StatsReport* session =
          reports_.Find(StatsReport::NewTypedId(StatsReport::kStatsReportTypeSession, pc_->session_identifier()))) {
    reports->push_back(session);
  }
  StatsReport* track_report = reports_.Find(StatsReport::NewTypedId(StatsReport::kStatsReportTypeTrack, track->id()));
  if (!track_report) return;
  reports->push_back(track_report);
  for (const auto& report : reports_) {
    if (report->type() != StatsReport::kStatsReportTypeSsrc) continue;
    const StatsReport::Value* value = report->FindValue(StatsReport::kStatsValueNameVrtcTrackId);
    if (value && value->Equals(track->id())) reports->push_back(report.get());
  }
}

// Candidate reports are keyed by the local flag and the candidate id, so the same candidate seen
// as local and as remote gives two reports. The address, port, priority, type and protocol fields
// are written only when the report is first created, while the timestamp and local STUN figures
// are refreshed on every call.
StatsReport* StatsCollector::AddCandidateReport(const rtcmedia::CandidateStats& candidate_stats, bool local) {
  const rtcmedia::Candidate& candidate = candidate_stats.candidate;
  StatsReport::Id id = StatsReport::NewCandidateId(local, candidate.id());
  StatsReport* report = reports_.Find(id);
  if (!report) {
    report = reports_.InsertNew(id);
    // Only local candidates carry a network type.
    if (local) report->AddString(StatsReport::kStatsValueNameNetworkType, AdapterTypeText(candidate.network_type()));
    report->AddString(StatsReport::kStatsValueNameIpAddress, candidate.address().ipaddr().ToString());
    report->AddString(StatsReport::kStatsValueNamePortNumber, std::to_string(candidate.address().port()));
    report->AddInt(StatsReport::kStatsValueNamePriority, static_cast<int>(candidate.priority()));
    report->AddString(StatsReport::kStatsValueNameCandidateType, LegacyCandidateTypeText(candidate.type()));
    report->AddString(StatsReport::kStatsValueNameTransport, candidate.protocol());
  }
  report->set_timestamp(refresh_started_ms_);
  // STUN keepalive figures are recorded only for local candidates that came with STUN stats; the
  // candidate-pair callers pass none.
  if (local && candidate_stats.stun_stats) {
    const rtcmedia::StunStats& stun = *candidate_stats.stun_stats;
    report->AddInt64(StatsReport::kStatsValueNameStunKeepaliveRequestsSent, stun.binding_requests_sent);
    report->AddInt64(StatsReport::kStatsValueNameStunKeepaliveResponsesReceived, stun.binding_responses_received);
    report->AddFloat(StatsReport::kStatsValueNameStunKeepaliveRttTotal, static_cast<float>(stun.total_rtt_ms));
    report->AddFloat(StatsReport::kStatsValueNameStunKeepaliveRttSquaredTotal,
                     static_cast<float>(stun.total_rtt_ms_squared));
  }
  return report;
}

// Walks the chain from the given certificate through each issuer, replacing one report per
// fingerprint and linking each report to its issuer's report. Returns the id of the first
// certificate in the chain, or an unset id when chain is null, which callers test before linking.
StatsReport::Id StatsCollector::AddCertificateReports(const rtc::SSLCertificateStats* chain) {
  StatsReport::Id first;
  StatsReport* previous = nullptr;
  for (const rtc::SSLCertificateStats* cert = chain; cert; cert = cert->issuer.get()) {
    StatsReport* report =
        reports_.ReplaceOrAddNew(StatsReport::NewTypedId(StatsReport::kStatsReportTypeCertificate, cert->fingerprint));
    report->set_timestamp(refresh_started_ms_);
    report->AddString(StatsReport::kStatsValueNameVrtcFingerprint, cert->fingerprint);
    report->AddString(StatsReport::kStatsValueNameVrtcFingerprintAlgorithm, cert->fingerprint_algorithm);
    report->AddString(StatsReport::kStatsValueNameVrtcDerBase64, cert->base64_certificate);
    // The link is added on the previous report once the issuer's report exists, so the last
    // certificate in the chain has no issuer id.
    if (previous) previous->AddId(StatsReport::kStatsValueNameVrtcIssuerId, report->id());
    if (!first) first = report->id();
    previous = report;
  }
  return first;
}

// The session report is replaced, not updated, on every refresh, so values added to it elsewhere
// in an earlier refresh are dropped here.
void StatsCollector::ExtractSessionInfo() {
  StatsReport* session = reports_.ReplaceOrAddNew(
      StatsReport::NewTypedId(StatsReport::kStatsReportTypeSession, pc_->session_identifier()));
  session->set_timestamp(refresh_started_ms_);
  session->AddBoolean(StatsReport::kStatsValueNameVrtcInitiator, pc_->was_initial_offerer());

  // Pooled candidates are reported as local candidates even though no transport refers to them.
  for (const rtcmedia::CandidateStats& pooled : pc_->GetPooledCandidateStats()) AddCandidateReport(pooled, true);

  // Several mids can share one transport, so the names go into a set so that each transport is
  // queried once.
  std::set<std::string> transport_names;
  for (const auto& mid_and_name : pc_->TransportNamesPerMid()) transport_names.insert(mid_and_name.second);
  for (const auto& transport : pc_->GetTransportStatsByNames(transport_names)) {
    const std::string& name = transport.first;
    StatsReport::Id local_cert_id;
    StatsReport::Id remote_cert_id;
    rtc::scoped_refptr<rtc::RTCCertificate> local;
    // A local certificate is used only when the lookup succeeds and returns a non-null
    // certificate.
    if (pc_->GetLocalCertificate(name, &local) && local) {
      std::unique_ptr<rtc::SSLCertificateStats> stats = local->GetSSLCertificateChain().GetStats();
      local_cert_id = AddCertificateReports(stats.get());
    }
    if (std::unique_ptr<rtc::SSLCertChain> remote = pc_->GetRemoteSSLCertChain(name)) {
      std::unique_ptr<rtc::SSLCertificateStats> stats = remote->GetStats();
      remote_cert_id = AddCertificateReports(stats.get());
    }
    for (const rtcmedia::TransportChannelStats& channel : transport.second.channel_stats) {
      // One component report exists per transport name and component; the certificate ids found
      // above are linked to each of them.
      StatsReport* component = reports_.ReplaceOrAddNew(StatsReport::NewComponentId(name, channel.component));
      component->set_timestamp(refresh_started_ms_);
      component->AddInt(StatsReport::kStatsValueNameVrtcComponent, channel.component);
      if (local_cert_id) component->AddId(StatsReport::kStatsValueNameLocalCertificateId, local_cert_id);
      if (remote_cert_id) component->AddId(StatsReport::kStatsValueNameRemoteCertificateId, remote_cert_id);
      // A zero suite means none was negotiated. A suite whose name lookup comes back empty is also
      // left out.
      if (channel.srtp_crypto_suite != 0) {
        std::string suite = rtc::SrtpCryptoSuiteToName(channel.srtp_crypto_suite);
        if (!suite.empty()) component->AddString(StatsReport::kStatsValueNameSrtpCipher, suite);
      }
      if (channel.ssl_cipher_suite != 0) {
        std::string suite = rtc::SslCipherSuiteToName(channel.ssl_cipher_suite);
        if (!suite.empty()) component->AddString(StatsReport::kStatsValueNameDtlsCipher, suite);
      }
      for (const rtcmedia::CandidateStats& candidate : channel.ice_transport_stats.candidate_stats_list) {
        AddCandidateReport(candidate, true);
      }
      // Pair ids are built from transport name, component and this position, so a pair's id
      // follows its position in connection_infos, not the candidates it joins.
      int index = 0;  // counts within this channel
      for (const rtcmedia::ConnectionInfo& info : channel.ice_transport_stats.connection_infos) {
        StatsReport* pair = reports_.ReplaceOrAddNew(StatsReport::NewCandidatePairId(name, channel.component, index++));
        pair->set_timestamp(refresh_started_ms_);
        pair->AddBoolean(StatsReport::kStatsValueNameVrtcActiveConnection, info.best_connection);
        pair->AddBoolean(StatsReport::kStatsValueNameVrtcReadable, info.receiving);
        pair->AddBoolean(StatsReport::kStatsValueNameVrtcWritable, info.writable);
        pair->AddId(StatsReport::kStatsValueNameVrtcChannelId, component->id());
        pair->AddId(StatsReport::kStatsValueNameLocalCandidateId,
                    AddCandidateReport(rtcmedia::CandidateStats(info.local_candidate), true)->id());
        pair->AddId(StatsReport::kStatsValueNameRemoteCandidateId,
                    AddCandidateReport(rtcmedia::CandidateStats(info.remote_candidate), false)->id());
        pair->AddInt64(StatsReport::kStatsValueNameBytesReceived, static_cast<int64_t>(info.recv_total_bytes));
        pair->AddInt64(StatsReport::kStatsValueNameBytesSent, static_cast<int64_t>(info.sent_total_bytes));
        pair->AddInt64(StatsReport::kStatsValueNamePacketsSent, static_cast<int64_t>(info.sent_total_packets));
        pair->AddInt64(StatsReport::kStatsValueNameVrtcRtt, info.rtt);
        pair->AddInt64(StatsReport::kStatsValueNamePacketsDiscardedOnSend,
                       static_cast<int64_t>(info.sent_discarded_packets));
        pair->AddInt64(StatsReport::kStatsValueNameRequestsSent, static_cast<int64_t>(info.sent_ping_requests_total));
        pair->AddInt64(StatsReport::kStatsValueNameConsentRequestsSent,
                       static_cast<int64_t>(info.sent_ping_requests_before_first_response));
        pair->AddInt64(StatsReport::kStatsValueNameResponsesSent, static_cast<int64_t>(info.sent_ping_responses));
        pair->AddInt64(StatsReport::kStatsValueNameRequestsReceived, static_cast<int64_t>(info.recv_ping_requests));
        pair->AddInt64(StatsReport::kStatsValueNameResponsesReceived, static_cast<int64_t>(info.recv_ping_responses));
        pair->AddString(StatsReport::kStatsValueNameVrtcLocalAddress, info.local_candidate.address().ToString());
        pair->AddString(StatsReport::kStatsValueNameVrtcRemoteAddress, info.remote_candidate.address().ToString());
        pair->AddString(StatsReport::kStatsValueNameVrtcLocalCandidateType, info.local_candidate.type());
        pair->AddString(StatsReport::kStatsValueNameVrtcRemoteCandidateType, info.remote_candidate.type());
        pair->AddString(StatsReport::kStatsValueNameVrtcTransportType, info.local_candidate.protocol());
        // The component points at the pair marked best_connection; if several are marked, the last
        // one processed wins.
        if (info.best_connection) component->AddId(StatsReport::kStatsValueNameSelectedCandidatePairId, pair->id());
      }
    }
  }
}

void StatsCollector::ExtractBweInfo() {
  // A closed connection leaves any bandwidth report from an earlier refresh untouched, including
  // its old timestamp.
  if (pc_->signaling_state() == PeerConnectionInterface::kClosed) return;
  const Call::Stats call = pc_->GetCallStats(/*with_round_trip_fields=*/false);
  // FindOrAddNew keeps this report across refreshes and updates its values in place.
  StatsReport* report = reports_.FindOrAddNew(StatsReport::NewBandwidthEstimationId());
  report->set_timestamp(refresh_started_ms_);
  report->AddInt(StatsReport::kStatsValueNameVrtcAvailableSendBandwidth, call.send_bandwidth_bps);
  report->AddInt(StatsReport::kStatsValueNameVrtcAvailableReceiveBandwidth, call.recv_bandwidth_bps);
  // The video channels' encoder figures join these once their bitrate
  // record exists; until then they stay 0.
  report->AddInt(StatsReport::kStatsValueNameVrtcTargetEncBitrate, 0);
  report->AddInt(StatsReport::kStatsValueNameVrtcActualEncBitrate, 0);
  report->AddInt(StatsReport::kStatsValueNameVrtcRetransmitBitrate, 0);
  report->AddInt(StatsReport::kStatsValueNameVrtcTransmitBitrate, 0);
  report->AddInt64(StatsReport::kStatsValueNameVrtcBucketDelay, call.pacer_delay_ms);
}

namespace {

// Finds or creates the SSRC report keyed by local or remote type, SSRC and direction, so values
// from earlier refreshes stay unless overwritten. The track id is added only when non-empty, and
// the transport id is always set.
StatsReport* PrepareSsrcReport(StatsCollection* reports, bool local, uint32_t ssrc, const std::string& track_id,
                               const StatsReport::Id& transport_id, StatsReport::Direction direction,
                               double timestamp) {
  StatsReport* report = reports->FindOrAddNew(StatsReport::NewIdWithDirection(
      local ? StatsReport::kStatsReportTypeSsrc : StatsReport::kStatsReportTypeRemoteSsrc, std::to_string(ssrc),
      direction));
  report->set_timestamp(timestamp);
  report->AddInt64(StatsReport::kStatsValueNameSsrc, ssrc);
  if (!track_id.empty()) report->AddString(StatsReport::kStatsValueNameVrtcTrackId, track_id);
  report->AddId(StatsReport::kStatsValueNameTransportId, transport_id);
  return report;
}

// The echo, noise and processing figures of a voice send record, each only
// when the audio processing reported it.
void AddAudioProcessingValues(const rtcmedia::VoiceSendStreamInfo& send, StatsReport* report) {
  // Typing noise is always added; every other value below is added only when its optional field
  // holds a value.
  report->AddBoolean(StatsReport::kStatsValueNameVrtcTypingNoiseState, send.typing_noise_detected);
  if (send.echo_delay_median_ms) {
    report->AddInt(StatsReport::kStatsValueNameVrtcEchoCancellationEchoDelayMedian, *send.echo_delay_median_ms);
  }
  if (send.echo_delay_std_ms) {
    report->AddInt(StatsReport::kStatsValueNameVrtcEchoCancellationEchoDelayStdDev, *send.echo_delay_std_ms);
  }
  if (send.echo_return_loss) {
    report->AddInt(StatsReport::kStatsValueNameVrtcEchoCancellationReturnLoss,
                   static_cast<int>(*send.echo_return_loss));
  }
  if (send.echo_return_loss_enhancement) {
    report->AddInt(StatsReport::kStatsValueNameVrtcEchoCancellationReturnLossEnhancement,
                   static_cast<int>(*send.echo_return_loss_enhancement));
  }
  // Each pair points at an optional double in send; the loop adds those that hold a value as
  // floats.
  const std::pair<StatsReport::StatsValueName, const absl::optional<double>*> floats[] = {
      {StatsReport::kStatsValueNameVrtcResidualEchoLikelihood, &send.residual_echo_likelihood},
      {StatsReport::kStatsValueNameVrtcResidualEchoLikelihoodRecentMax, &send.residual_echo_likelihood_recent_max},
      {StatsReport::kStatsValueNameDlNoiseProcessMs, &send.dlnoise_process_ms},
      {StatsReport::kStatsValueNameDlNoiseProcessMsMax, &send.dlnoise_process_ms_max},
      {StatsReport::kStatsValueNameDlNoiseOverProRate, &send.dlnoise_overpro_rate},
  };
  for (const auto& value : floats) {
    if (*value.second) report->AddFloat(value.first, static_cast<float>(**value.second));
  }
  if (!send.dlnoise_model_ver.empty()) {
    report->AddString(StatsReport::kStatsValueNameDlNoiseModelVer, send.dlnoise_model_ver);
  }
  if (send.dlnoise_process_enabled) {
    report->AddInt(StatsReport::kStatsValueNameDlNoiseProcessEnabled, *send.dlnoise_process_enabled);
  }
  if (send.aec_process_mode) report->AddInt(StatsReport::kStatsValueNameAECProcessMode, *send.aec_process_mode);
  if (send.apm_process_ms) {
    report->AddInt(StatsReport::kStatsValueNameAPMProcessMS, static_cast<int>(*send.apm_process_ms));
  }
  if (send.divergent_filter_fraction) {
    report->AddFloat(StatsReport::kStatsValueNameAecDivergentFilterFraction,
                     static_cast<float>(*send.divergent_filter_fraction));
  }
}

// The encoder-adaptation counters; the adaptation's own loss fraction
// replaces the integer one taken from the send record.
void AddAdaptationValues(const rtcmedia::VoiceSendStreamInfo& send, StatsReport* report) {
  // Each counter pointer refers to an optional in send; only counters that hold a value are added.
  const std::pair<StatsReport::StatsValueName, const absl::optional<int32_t>*> counters[] = {
      {StatsReport::kStatsValueNameVrtcAnaBitrateActionCounter, &send.ana_bitrate_action_counter},
      {StatsReport::kStatsValueNameVrtcAnaChannelActionCounter, &send.ana_channel_action_counter},
      {StatsReport::kStatsValueNameVrtcAnaDtxActionCounter, &send.ana_dtx_action_counter},
      {StatsReport::kStatsValueNameVrtcAnaFecActionCounter, &send.ana_fec_action_counter},
      {StatsReport::kStatsValueNameVrtcAnaFrameLengthIncreaseCounter, &send.ana_frame_length_increase_counter},
      {StatsReport::kStatsValueNameVrtcAnaFrameLengthDecreaseCounter, &send.ana_frame_length_decrease_counter},
  };
  for (const auto& counter : counters) {
    if (*counter.second) report->AddInt(counter.first, **counter.second);
  }
  if (send.ana_uplink_packet_loss_fraction) {
    report->AddFloat(StatsReport::kStatsValueNameVrtcAnaUplinkPacketLossFraction,
                     *send.ana_uplink_packet_loss_fraction);
  }
  if (send.ana_encode_speed) {
    report->AddFloat(StatsReport::kStatsValueNameVrtcAnaEncodeSpeed, static_cast<float>(*send.ana_encode_speed));
  }
}

// A remote SSRC report is made only when remote stats exist; its timestamp comes from the first
// remote entry, replacing the 0 passed to PrepareSsrcReport. The remote figures themselves are not
// copied.
void AddRemoteStats(StatsCollection* reports, uint32_t ssrc, const std::vector<rtcmedia::SsrcReceiverStats>& remote,
                    const StatsReport::Id& transport_id, StatsReport::Direction direction) {
  if (remote.empty()) return;
  StatsReport* report = PrepareSsrcReport(reports, false, ssrc, "", transport_id, direction, 0);
  report->set_timestamp(static_cast<double>(remote.front().timestamp_ms));
}

}  // namespace

void StatsCollector::ExtractMediaInfo() {
  // Work is split into three phases: reading ids and channels on this thread without blocking,
  // reading channel stats on the worker thread, then building reports back here from the filled
  // gatherers.
  std::vector<std::unique_ptr<MediaChannelStatsGatherer>> gatherers;
  {
    rtc::Thread::ScopedDisallowBlockingCalls no_waiting;
    for (const auto& proxy : pc_->TransceiverList()) {
      RtpTransceiver* transceiver = proxy->wrapped_object();
      rtcmedia::ChannelInterface* channel = transceiver->channel();
      // Transceivers without a channel or media channel contribute nothing.
      if (!channel || !channel->GetMediaChannel()) continue;
      auto gatherer = std::make_unique<MediaChannelStatsGatherer>();
      gatherer->mid = channel->GetContentName();
      gatherer->transport_name = channel->GetTransportName();
      // Any media type other than video is treated as voice.
      if (channel->GetMediaType() == rtcmedia::MEDIA_TYPE_VIDEO) {
        gatherer->video_channel = static_cast<rtcmedia::VideoMediaChannel*>(channel->GetMediaChannel());
      } else {
        gatherer->voice_channel = static_cast<rtcmedia::VoiceMediaChannel*>(channel->GetMediaChannel());
      }
      for (const auto& sender : transceiver->senders()) {
        rtc::scoped_refptr<MediaStreamTrackInterface> track = sender->wrapped_object()->track();
        // Every sender is recorded under its SSRC, with an empty id when it has no track. emplace
        // keeps the first entry when two senders share an SSRC.
        gatherer->sender_track_ids.emplace(sender->wrapped_object()->ssrc(), track ? track->id() : std::string());
      }
      for (const auto& receiver : transceiver->receivers()) {
        rtc::scoped_refptr<MediaStreamTrackInterface> track = receiver->wrapped_object()->track();
        // Receivers without a track are skipped, so their SSRC cannot be resolved to a track id.
        if (track) gatherer->receiver_track_ids.emplace(receiver->wrapped_object()->GetSsrc(), track->id());
      }
      gatherers.push_back(std::move(gatherer));
    }
  }

  // Invoke blocks until the lambda finishes, which is why gatherers can be captured by reference.
  // Gatherers whose GetStats fails are erased, so no reports are built for their streams.
  pc_->worker_thread()->Invoke<void>(RTC_FROM_HERE, [&gatherers] {
    rtc::Thread::ScopedDisallowBlockingCalls no_waiting;
    for (auto it = gatherers.begin(); it != gatherers.end();) {
      if ((*it)->GatherOnWorker()) {
        ++it;
      } else {
        RTC_LOG(LS_ERROR) << "Failed to get media channel stats for mid=" << (*it)->mid;
        it = gatherers.erase(it);
      }
    }
  });

  bool has_remote_audio = false;
  for (const auto& gatherer : gatherers) {
    // SSRC reports always link to component 1 of the channel's transport.
    const StatsReport::Id transport_id = StatsReport::NewComponentId(gatherer->transport_name, 1);
    // With the standard-bytes trial on, only payload bytes are counted; otherwise header and
    // padding are added. For 1000 payload and 40 header bytes the result is 1000 or 1040.
    auto bytes = [this](int64_t payload, int64_t header_and_padding) {
      return use_standard_bytes_ ? payload : payload + header_and_padding;
    };
    if (gatherer->voice_channel) {
      for (const auto& receive : gatherer->voice_info.receivers) {
        const uint32_t ssrc = receive.ssrc();
        StatsReport* report = PrepareSsrcReport(&reports_, true, ssrc, gatherer->TrackIdBySsrc(ssrc, true),
                                                transport_id, StatsReport::kReceive, refresh_started_ms_);
        report->AddString(StatsReport::kStatsValueNameVrtcCodecName, receive.codec_name);
        report->AddFloat(StatsReport::kStatsValueNameVrtcExpandRate, receive.expand_rate);
        report->AddFloat(StatsReport::kStatsValueNameTotalAudioEnergy, static_cast<float>(receive.total_output_energy));
        report->AddFloat(StatsReport::kStatsValueNameTotalSamplesDuration,
                         static_cast<float>(receive.total_output_duration));
        report->AddInt(StatsReport::kStatsValueNamePacketsLost, receive.packets_lost);
        report->AddInt(StatsReport::kStatsValueNamePacketsReceived, receive.packets_rcvd);
        // A negative audio level means none was reported, so it is left out; the other sign checks
        // below work the same way.
        if (receive.audio_level >= 0) report->AddInt(StatsReport::kStatsValueNameAudioOutputLevel, receive.audio_level);
        report->AddInt64(StatsReport::kStatsValueNameBytesReceived,
                         bytes(receive.payload_bytes_rcvd, receive.header_and_padding_bytes_rcvd));
        report->AddString(StatsReport::kStatsValueNameMediaType, "audio");
        AddRemoteStats(&reports_, ssrc, receive.remote_stats, transport_id, StatsReport::kReceive);
      }
      for (const auto& send : gatherer->voice_info.senders) {
        const uint32_t ssrc = send.ssrc();
        StatsReport* report = PrepareSsrcReport(&reports_, true, ssrc, gatherer->TrackIdBySsrc(ssrc, false),
                                                transport_id, StatsReport::kSend, refresh_started_ms_);
        report->AddString(StatsReport::kStatsValueNameVrtcCodecName, send.codec_name);
        report->AddInt64(StatsReport::kStatsValueNameBytesSent,
                         bytes(send.payload_bytes_sent, send.header_and_padding_bytes_sent));
        if (send.rtt_ms >= 0) report->AddInt64(StatsReport::kStatsValueNameVrtcRtt, send.rtt_ms);
        report->AddFloat(StatsReport::kStatsValueNameTotalAudioEnergy, static_cast<float>(send.total_input_energy));
        report->AddFloat(StatsReport::kStatsValueNameTotalSamplesDuration,
                         static_cast<float>(send.total_input_duration));
        if (send.audio_level >= 0) report->AddInt(StatsReport::kStatsValueNameAudioInputLevel, send.audio_level);
        if (send.jitter_ms >= 0) {
          report->AddInt(StatsReport::kStatsValueNameVrtcJitterReceived, static_cast<int>(send.jitter_ms));
        }
        if (send.packets_lost >= 0) report->AddInt(StatsReport::kStatsValueNamePacketsLost, send.packets_lost);
        if (send.fraction_lost >= 0) {
          // AddAdaptationValues runs after this line, so its float under the same name, when
          // present, is the value that is kept.
          report->AddInt(StatsReport::kStatsValueNameVrtcAnaUplinkPacketLossFraction,
                         static_cast<int>(send.fraction_lost));
        }
        if (send.packets_sent >= 0) report->AddInt(StatsReport::kStatsValueNamePacketsSent, send.packets_sent);
        report->AddString(StatsReport::kStatsValueNameMediaType, "audio");
        AddAudioProcessingValues(send, report);
        AddAdaptationValues(send, report);
        AddRemoteStats(&reports_, ssrc, send.remote_stats, transport_id, StatsReport::kSend);
      }
      // Only -2 or a positive count is written to the session report; 0, -1 and other negative
      // values are not. The session report is found or created, and ExtractSessionInfo replaces it
      // on the next refresh.
      const int32_t underruns = gatherer->voice_info.device_underrun_count;
      if (underruns == -2 || underruns > 0) {
        StatsReport* session = reports_.FindOrAddNew(
            StatsReport::NewTypedId(StatsReport::kStatsReportTypeSession, pc_->session_identifier()));
        session->AddInt(StatsReport::kStatsValueNameVrtcAudioDeviceUnderrunCounter, underruns);
      }
      has_remote_audio = has_remote_audio || gatherer->HasRemoteAudio();
    } else {
      for (const auto& receive : gatherer->video_info.receivers) {
        const uint32_t ssrc = receive.ssrc();
        StatsReport* report = PrepareSsrcReport(&reports_, true, ssrc, gatherer->TrackIdBySsrc(ssrc, true),
                                                transport_id, StatsReport::kReceive, refresh_started_ms_);
        report->AddString(StatsReport::kStatsValueNameVrtcCodecName, receive.codec_name);
        report->AddString(StatsReport::kStatsValueNameCodecImplementationName, receive.decoder_implementation_name);
        report->AddInt64(StatsReport::kStatsValueNameBytesReceived,
                         bytes(receive.payload_bytes_rcvd, receive.header_and_padding_bytes_rcvd));
        if (receive.qp_sum) report->AddInt64(StatsReport::kStatsValueNameQpSum, static_cast<int64_t>(*receive.qp_sum));
        report->AddInt(StatsReport::kStatsValueNameVrtcFirsSent, static_cast<int>(receive.firs_sent));
        report->AddInt(StatsReport::kStatsValueNameVrtcFrameHeightReceived, receive.frame_height);
        report->AddInt(StatsReport::kStatsValueNameVrtcFrameWidthReceived, receive.frame_width);
        report->AddInt(StatsReport::kStatsValueNameVrtcNacksSent, static_cast<int>(receive.nacks_sent));
        report->AddInt(StatsReport::kStatsValueNamePacketsLost, receive.packets_lost);
        report->AddInt(StatsReport::kStatsValueNamePacketsReceived, receive.packets_rcvd);
        report->AddInt(StatsReport::kStatsValueNameVrtcPlisSent, static_cast<int>(receive.plis_sent));
        report->AddInt(StatsReport::kStatsValueNameFramesDecoded, static_cast<int>(receive.frames_decoded));
        report->AddString(StatsReport::kStatsValueNameMediaType, "video");
        // A content type of 1 is labelled "screen"; every other value is labelled "realtime".
        report->AddString(StatsReport::kStatsValueNameVrtcContentType,
                          receive.content_type == 1 ? "screen" : "realtime");
        AddRemoteStats(&reports_, ssrc, receive.remote_stats, transport_id, StatsReport::kReceive);
      }
      for (const auto& send : gatherer->video_info.senders) {
        const uint32_t ssrc = send.ssrc();
        StatsReport* report = PrepareSsrcReport(&reports_, true, ssrc, gatherer->TrackIdBySsrc(ssrc, false),
                                                transport_id, StatsReport::kSend, refresh_started_ms_);
        report->AddString(StatsReport::kStatsValueNameVrtcCodecName, send.codec_name);
        report->AddInt64(StatsReport::kStatsValueNameBytesSent,
                         bytes(send.payload_bytes_sent, send.header_and_padding_bytes_sent));
        if (send.rtt_ms >= 0) report->AddInt64(StatsReport::kStatsValueNameVrtcRtt, send.rtt_ms);
        report->AddString(StatsReport::kStatsValueNameCodecImplementationName, send.encoder_implementation_name);
        report->AddInt(StatsReport::kStatsValueNameVrtcFrameHeightSent, static_cast<int>(send.send_frame_height));
        report->AddInt(StatsReport::kStatsValueNameVrtcFrameWidthSent, static_cast<int>(send.send_frame_width));
        report->AddInt(StatsReport::kStatsValueNamePacketsLost, send.packets_lost);
        report->AddInt(StatsReport::kStatsValueNamePacketsSent, send.packets_sent);
        report->AddInt(StatsReport::kStatsValueNameFramesEncoded, static_cast<int>(send.frames_encoded));
        report->AddInt(StatsReport::kStatsValueNameHugeFramesSent, static_cast<int>(send.huge_frames_sent));
        report->AddString(StatsReport::kStatsValueNameMediaType, "video");
        report->AddString(StatsReport::kStatsValueNameVrtcContentType, send.content_type == 1 ? "screen" : "realtime");
        AddRemoteStats(&reports_, ssrc, send.remote_stats, transport_id, StatsReport::kSend);
      }
    }
  }
  // Runs after all send SSRC reports have been filled, because it looks them up by SSRC.
  UpdateLocalAudioTracks(has_remote_audio);
}

// For each registered local audio track, the matching send SSRC report is updated only if it
// already exists and names the same track id. Its timestamp is refreshed, and the input level is
// replaced only when the track returns a level.
void StatsCollector::UpdateLocalAudioTracks(bool /*has_remote_audio*/) {
  for (const auto& track_and_ssrc : local_audio_tracks_) {
    AudioTrackInterface* track = track_and_ssrc.first;
    const uint32_t ssrc = track_and_ssrc.second;
    StatsReport* report = reports_.Find(
        StatsReport::NewIdWithDirection(StatsReport::kStatsReportTypeSsrc, std::to_string(ssrc), StatsReport::kSend));
    if (!report) {
      RTC_LOG(LS_WARNING) << "Stats report does not exist for ssrc " << ssrc;
      continue;
    }
    const StatsReport::Value* track_id = report->FindValue(StatsReport::kStatsValueNameVrtcTrackId);
    if (!track_id || !track_id->Equals(track->id())) continue;
    report->set_timestamp(refresh_started_ms_);
    int level = 0;
    if (track->GetSignalLevel(&level)) report->AddInt(StatsReport::kStatsValueNameAudioInputLevel, level);
  }
}

// Only video senders with a non-zero SSRC, a track and a source that returns stats contribute.
// Their input frame size is added to the send SSRC report, which is created if ExtractMediaInfo
// did not make one.
void StatsCollector::ExtractSenderInfo() {
  for (const auto& proxy : pc_->TransceiverList()) {
    for (const auto& sender_proxy : proxy->wrapped_object()->senders()) {
      RtpSenderInternal* sender = sender_proxy->wrapped_object();
      rtc::scoped_refptr<MediaStreamTrackInterface> track = sender->track();
      if (sender->ssrc() == 0 || !track || track->kind() != MediaStreamTrackInterface::kVideoKind) continue;
      VideoTrackSourceInterface* source = static_cast<VideoTrackInterface*>(track.get())->GetSource();
      VideoTrackSourceInterface::Stats stats;
      if (!source || !source->GetStats(&stats)) continue;
      StatsReport* report = reports_.FindOrAddNew(StatsReport::NewIdWithDirection(
          StatsReport::kStatsReportTypeSsrc, std::to_string(sender->ssrc()), StatsReport::kSend));
      report->AddInt(StatsReport::kStatsValueNameVrtcFrameWidthInput, stats.input_width);
      report->AddInt(StatsReport::kStatsValueNameVrtcFrameHeightInput, stats.input_height);
    }
  }
}

// Only reports recorded through RecordTrack are restamped; their values are not changed.
void StatsCollector::UpdateTrackReports() {
  for (auto& track_report : track_reports_) track_report.second->set_timestamp(refresh_started_ms_);
}

}  // namespace vrtc
