/*
 * Builds a peer connection's stats report in two halves and answers queued requests from it. A
 * request joins a queue, and a cached report that is young enough answers the whole queue through
 * a posted task. Otherwise, unless a gathering already runs, a new one fetches media stats in one
 * blocking worker hop, posts the network half and fills the signalling half in place. The network
 * half signals an event and posts CompletePendingRequest, which waits on it, then merges, caches
 * and delivers. transceiver_entries_ and transport_names_ are filled before that post and cleared
 * only after that wait, so the network thread can read them.
 */
#include "pc/rtc_stats_collector.h"

#include <utility>

#include "api/stats/rtcstats_objects.h"
#include "pc/channel.h"
#include "pc/internal/rtc_stats_ids.h"
#include "pc/rtp_transceiver.h"
#include "pc/track_media_info_map.h"
#include "rtc_base/checks.h"
#include "rtc_base/location.h"
#include "rtc_base/logging.h"
#include "rtc_base/ref_counted_object.h"
#include "rtc_base/thread.h"
#include "rtc_base/time_utils.h"
#include "rtc_base/trace_event.h"

namespace vrtc {

namespace {

// The ids an object names, in the order the traversal follows them; only
// defined members count.
std::vector<std::string> ReferencedIds(const RTCStats& stats) {
  std::vector<std::string> ids;
  auto add = [&ids](const RTCStatsMember<std::string>& member) {
    if (member.is_defined()) ids.push_back(*member);
  };
  // Types not listed here yield no ids, so the traversal stops at them.
  const std::string type = stats.Type();
  if (type == RTCCertificateStats::kType) {
    add(static_cast<const RTCCertificateStats&>(stats).issuerCertificateId);
  } else if (type == RTCIceCandidatePairStats::kType) {
    const auto& pair = static_cast<const RTCIceCandidatePairStats&>(stats);
    add(pair.transportId);
    add(pair.localCandidateId);
    add(pair.remoteCandidateId);
  } else if (type == RTCLocalIceCandidateStats::kType || type == RTCRemoteIceCandidateStats::kType) {
    add(static_cast<const RTCIceCandidateStats&>(stats).transportId);
  } else if (type == RTCMediaStreamStats::kType) {
    const auto& stream = static_cast<const RTCMediaStreamStats&>(stats);
    // A stream's track ids replace the list outright; it is the one type whose member holds
    // several references.
    if (stream.trackIds.is_defined()) ids = *stream.trackIds;
  } else if (type == RTCMediaStreamTrackStats::kType) {
    add(static_cast<const RTCMediaStreamTrackStats&>(stats).mediaSourceId);
  } else if (type == RTCInboundRTPStreamStats::kType) {
    const auto& inbound = static_cast<const RTCInboundRTPStreamStats&>(stats);
    add(inbound.associateStatsId);
    add(inbound.trackId);
    add(inbound.transportId);
    add(inbound.codecId);
  } else if (type == RTCOutboundRTPStreamStats::kType) {
    const auto& outbound = static_cast<const RTCOutboundRTPStreamStats&>(stats);
    add(outbound.associateStatsId);
    add(outbound.trackId);
    add(outbound.transportId);
    add(outbound.codecId);
    add(outbound.mediaSourceId);
  } else if (type == RTCRemoteInboundRtpStreamStats::kType) {
    const auto& remote = static_cast<const RTCRemoteInboundRtpStreamStats&>(stats);
    add(remote.transportId);
    add(remote.codecId);
    add(remote.localId);
  } else if (type == RTCTransportStats::kType) {
    const auto& transport = static_cast<const RTCTransportStats&>(stats);
    add(transport.rtcpTransportStatsId);
    add(transport.selectedCandidatePairId);
    add(transport.localCertificateId);
    add(transport.remoteCertificateId);
  }
  return ids;
}

// Depth-first. Take removes each object from `source` as it is visited, so an id reached twice is
// added once and ends there. The same holds for a cycle such as transport →
// selectedCandidatePairId → pair → transportId → transport. Recursion depth grows with the longest
// chain of references.
void VisitReachable(RTCStatsReport* source, RTCStatsReport* reached, const std::string& id) {
  std::unique_ptr<const RTCStats> stats = source->Take(id);
  if (!stats) return;  // never existed, or already visited
  std::vector<std::string> referenced = ReferencedIds(*stats);
  // The ids are read before `stats` is moved into `reached`.
  reached->Add(std::move(stats));
  for (const std::string& next : referenced) VisitReachable(source, reached, next);
}

// The ids of the RTP-stream objects of `type` whose trackId is `track_id`.
std::vector<std::string> RtpStreamIdsOfTrack(const RTCStatsReport& report, const char* type,
                                             const std::string& track_id) {
  std::vector<std::string> ids;
  for (const RTCStats* stats : report.StatsOfType(type)) {
    // Assumes every object of `type` is an RTP stream object; the callers pass only the inbound
    // and outbound types.
    const auto& stream = static_cast<const RTCRTPStreamStats&>(*stats);
    if (stream.trackId.is_defined() && *stream.trackId == track_id) ids.push_back(stream.id());
  }
  return ids;
}

}  // namespace

RTCStatsCollector::RequestInfo::RequestInfo() = default;
// Copying is needed because the cache path's posted lambda captures the waiting requests by value.
RTCStatsCollector::RequestInfo::RequestInfo(const RequestInfo&) = default;
RTCStatsCollector::RequestInfo::RequestInfo(RequestInfo&&) = default;
RTCStatsCollector::RequestInfo& RTCStatsCollector::RequestInfo::operator=(RequestInfo&&) = default;
RTCStatsCollector::RequestInfo::~RequestInfo() = default;

// media_type is read through `transceiver`, which is declared, and so initialised, before it.
RTCStatsCollector::TransceiverStatsEntry::TransceiverStatsEntry(
    rtc::scoped_refptr<PeerConnectionInternal::TransceiverProxy> t)
    : transceiver(std::move(t)), media_type(transceiver->media_type()) {}
RTCStatsCollector::TransceiverStatsEntry::TransceiverStatsEntry(TransceiverStatsEntry&&) = default;
RTCStatsCollector::TransceiverStatsEntry::~TransceiverStatsEntry() = default;

rtc::scoped_refptr<RTCStatsCollector> RTCStatsCollector::Create(PeerConnectionInternal* pc, int64_t cache_lifetime_us,
                                                                MonotonicClock clock) {
  return rtc::scoped_refptr<RTCStatsCollector>(
      new rtc::RefCountedObject<RTCStatsCollector>(pc, cache_lifetime_us, std::move(clock)));
}

// With no clock given, it falls back to rtc::MonotonicMicros. The event starts signalled, so
// CompletePendingRequest's Wait returns at once until a gathering resets it.
RTCStatsCollector::RTCStatsCollector(PeerConnectionInternal* pc, int64_t cache_lifetime_us, MonotonicClock clock)
    : pc_(pc),
      signaling_thread_(pc->signaling_thread()),
      worker_thread_(pc->worker_thread()),
      network_thread_(pc->network_thread()),
      clock_(clock ? std::move(clock) : MonotonicClock(&rtc::MonotonicMicros)),
      network_half_done_(/*manual_reset=*/true, /*initially_signaled=*/true),
      cache_max_age_us_(cache_lifetime_us) {
  RTC_DCHECK(pc_);
  pc_->DataChannelCreatedSignal().connect(this, &RTCStatsCollector::OnDataChannelCreated);
}

// Every posted task holds a reference, so the collector outlives any task still queued.
RTCStatsCollector::~RTCStatsCollector() { RTC_DCHECK_EQ(open_halves_, 0); }

void RTCStatsCollector::RequestReport(rtc::scoped_refptr<RTCStatsCollectorCallback> callback) {
  RequestInfo request;
  request.filter_mode = RequestInfo::kAll;
  request.callback = std::move(callback);
  GetStatsReportInternal(std::move(request));
}

// Selector requests go through the same gathering as whole ones; the filtering happens per request
// when the report is delivered.
void RTCStatsCollector::RequestReport(rtc::scoped_refptr<RtpSenderInternal> selector,
                                      rtc::scoped_refptr<RTCStatsCollectorCallback> callback) {
  RequestInfo request;
  request.filter_mode = RequestInfo::kSenderSelector;
  request.callback = std::move(callback);
  request.sender = std::move(selector);
  GetStatsReportInternal(std::move(request));
}

void RTCStatsCollector::RequestReport(rtc::scoped_refptr<RtpReceiverInternal> selector,
                                      rtc::scoped_refptr<RTCStatsCollectorCallback> callback) {
  RequestInfo request;
  request.filter_mode = RequestInfo::kReceiverSelector;
  request.callback = std::move(callback);
  request.receiver = std::move(selector);
  GetStatsReportInternal(std::move(request));
}

void RTCStatsCollector::GetStatsReportInternal(RequestInfo request) {
  RTC_DCHECK(signaling_thread_->IsCurrent());
  // Queued first, so whichever path follows answers it: the cache task, the running gathering or a
  // new one.
  requests_.push_back(std::move(request));
  const int64_t now_us = clock_();
  // Age counts from when the cached gathering started. With a 50000 µs lifetime and a gathering
  // started at 1000000, a request at 1050000 is served from the cache and one at 1050001 starts a
  // new gathering.
  if (cached_report_ && now_us - cached_report_start_us_ <= cache_max_age_us_) {
    // Answered later even from the cache: callers may hold locks or expect
    // no re-entry from inside their request.
    std::vector<RequestInfo> waiting = std::move(requests_);
    // Moving leaves requests_ valid but unspecified; clearing makes it empty for later requests.
    requests_.clear();
    rtc::scoped_refptr<RTCStatsCollector> self(this);
    rtc::scoped_refptr<const RTCStatsReport> report = cached_report_;
    signaling_thread_->PostTask(RTC_FROM_HERE,
                                [self, report, waiting]() mutable { self->DeliverReport(report, std::move(waiting)); });
    return;
  }
  if (open_halves_ != 0) return;  // the running gathering answers this one too

  // The report carries wall-clock time; the monotonic `now_us` is kept only for the cache age.
  const int64_t timestamp_us = rtc::WallClockMicros();
  // The signalling half takes its count off at the end of this method, the network half in
  // CompletePendingRequest.
  open_halves_ = 2;
  gathering_start_us_ = now_us;
  // Order matters: CollectTransportNames reads the entries this fills, and both must be complete
  // before the network task that reads them is posted.
  PrepareTransceiverStatsInfos_s();
  CollectTransportNames();
  call_stats_ = pc_->GetCallStats(/*with_round_trip_fields=*/true);
  // Reset before the post, so CompletePendingRequest blocks until this gathering's network half
  // sets it.
  network_half_done_.Reset();
  rtc::scoped_refptr<RTCStatsCollector> self(this);
  network_thread_->PostTask(RTC_FROM_HERE,
                            [self, timestamp_us] { self->ProducePartialResultsOnNetworkThread(timestamp_us); });
  // Filled here while the network half may already be running on its thread.
  signaling_half_report_ = RTCStatsReport::Create(timestamp_us);
  ProduceSignalingThreadStats(timestamp_us, signaling_half_report_.get());
  open_halves_ -= 1;
}

void RTCStatsCollector::PrepareTransceiverStatsInfos_s() {
  transceiver_entries_.clear();
  std::map<rtcmedia::VoiceMediaChannel*, std::unique_ptr<rtcmedia::VoiceMediaInfo>> voice_infos;
  std::map<rtcmedia::VideoMediaChannel*, std::unique_ptr<rtcmedia::VideoMediaInfo>> video_infos;

  for (const auto& transceiver : pc_->TransceiverList()) {
    // Every transceiver gets an entry. One without a channel keeps mid and transport_name unset,
    // and the network half skips it.
    transceiver_entries_.emplace_back(transceiver);
    TransceiverStatsEntry& entry = transceiver_entries_.back();
    rtcmedia::ChannelInterface* channel = transceiver->wrapped_object()->channel();
    if (!channel) continue;
    entry.mid = channel->GetContentName();
    entry.transport_name = channel->GetTransportName();
    if (entry.media_type == rtcmedia::MEDIA_TYPE_AUDIO) {
      auto* media_channel = static_cast<rtcmedia::VoiceMediaChannel*>(channel->GetMediaChannel());
      // Keyed by media channel, so each channel is asked for stats once.
      if (media_channel) voice_infos[media_channel] = std::make_unique<rtcmedia::VoiceMediaInfo>();
    } else if (entry.media_type == rtcmedia::MEDIA_TYPE_VIDEO) {
      auto* media_channel = static_cast<rtcmedia::VideoMediaChannel*>(channel->GetMediaChannel());
      if (media_channel) video_infos[media_channel] = std::make_unique<rtcmedia::VideoMediaInfo>();
    }
  }

  // One hop to the worker thread for every media channel at once. The maps
  // are built there too: receivers read their parameters on the worker
  // thread, and doing it inside this hop saves one blocking hop per
  // receiver. The signalling thread waits meanwhile, so the transceivers,
  // senders and receivers the maps read do not change.
  worker_thread_->Invoke<void>(RTC_FROM_HERE, [this, &voice_infos, &video_infos] {
    // Capturing by reference works because Invoke blocks until the lambda returns, while the maps
    // are still in scope.
    for (auto& voice : voice_infos) {
      // A failed GetStats is only logged; its info still goes into the maps.
      if (!voice.first->GetStats(voice.second.get())) RTC_LOG(LS_ERROR) << "Failed to get voice stats.";
    }
    for (auto& video : video_infos) {
      if (!video.first->GetStats(video.second.get())) RTC_LOG(LS_ERROR) << "Failed to get video stats.";
    }
    BuildMediaInfoMaps(&voice_infos, &video_infos);
  });
}

// Runs on the worker thread inside the hop above. Each entry moves its channel's info out of the
// map, and gets none when it has no channel or its media channel has no info.
void RTCStatsCollector::BuildMediaInfoMaps(
    std::map<rtcmedia::VoiceMediaChannel*, std::unique_ptr<rtcmedia::VoiceMediaInfo>>* voice_infos,
    std::map<rtcmedia::VideoMediaChannel*, std::unique_ptr<rtcmedia::VideoMediaInfo>>* video_infos) {
  for (TransceiverStatsEntry& entry : transceiver_entries_) {
    std::unique_ptr<rtcmedia::VoiceMediaInfo> voice_info;
    std::unique_ptr<rtcmedia::VideoMediaInfo> video_info;
    rtcmedia::ChannelInterface* channel = entry.transceiver->wrapped_object()->channel();
    if (channel && entry.media_type == rtcmedia::MEDIA_TYPE_AUDIO) {
      auto it = voice_infos->find(static_cast<rtcmedia::VoiceMediaChannel*>(channel->GetMediaChannel()));
      if (it != voice_infos->end()) voice_info = std::move(it->second);
    } else if (channel && entry.media_type == rtcmedia::MEDIA_TYPE_VIDEO) {
      auto it = video_infos->find(static_cast<rtcmedia::VideoMediaChannel*>(channel->GetMediaChannel()));
      if (it != video_infos->end()) video_info = std::move(it->second);
    }
    std::vector<rtc::scoped_refptr<RtpSenderInternal>> senders;
    for (const auto& sender : entry.transceiver->wrapped_object()->senders()) {
      // The proxies are unwrapped so the map holds the internal sender and receiver objects.
      senders.push_back(rtc::scoped_refptr<RtpSenderInternal>(sender->wrapped_object()));
    }
    std::vector<rtc::scoped_refptr<RtpReceiverInternal>> receivers;
    for (const auto& receiver : entry.transceiver->wrapped_object()->receivers()) {
      receivers.push_back(rtc::scoped_refptr<RtpReceiverInternal>(receiver->wrapped_object()));
    }
    entry.media_info_map =
        std::make_unique<TrackMediaInfoMap>(std::move(voice_info), std::move(video_info), senders, receivers);
  }
}

// A set, so a transport shared by several transceivers, the RTP data channel or the SCTP transport
// is asked for once.
void RTCStatsCollector::CollectTransportNames() {
  transport_names_.clear();
  for (const TransceiverStatsEntry& entry : transceiver_entries_) {
    if (entry.transport_name) transport_names_.insert(*entry.transport_name);
  }
  if (rtcmedia::RtpDataChannel* data_channel = pc_->rtp_data_channel()) {
    transport_names_.insert(data_channel->GetTransportName());
  }
  if (absl::optional<std::string> sctp = pc_->data_transport_name()) transport_names_.insert(*sctp);
}

void RTCStatsCollector::ProducePartialResultsOnNetworkThread(int64_t timestamp_us) {
  network_half_report_ = RTCStatsReport::Create(timestamp_us);
  // Only the transports named during preparation are queried.
  std::map<std::string, rtcmedia::TransportStats> transport_stats = pc_->GetTransportStatsByNames(transport_names_);
  std::map<std::string, CertificateStatsPair> certificates;
  for (const auto& transport : transport_stats) {
    CertificateStatsPair pair;
    rtc::scoped_refptr<rtc::RTCCertificate> local;
    // The local chain is read only when the lookup succeeds and returns a certificate.
    if (pc_->GetLocalCertificate(transport.first, &local) && local) {
      pair.local = local->GetSSLCertificateChain().GetStats();
    }
    if (std::unique_ptr<rtc::SSLCertChain> remote = pc_->GetRemoteSSLCertChain(transport.first)) {
      pair.remote = remote->GetStats();
    }
    // Every transport gets a pair, which stays empty when it has neither certificate.
    certificates.emplace(transport.first, std::move(pair));
  }
  ProduceNetworkThreadStats(timestamp_us, transport_stats, certificates, network_half_report_.get());
  // Set before the post, so a CompletePendingRequest already waiting, or the posted one, may now
  // merge.
  network_half_done_.Set();
  rtc::scoped_refptr<RTCStatsCollector> self(this);
  signaling_thread_->PostTask(RTC_FROM_HERE, [self] { self->CompletePendingRequest(); });
}

void RTCStatsCollector::CompletePendingRequest() {
  RTC_DCHECK(signaling_thread_->IsCurrent());
  // Blocks the signalling thread until the network half finishes; when none runs, the event is
  // already set.
  network_half_done_.Wait(rtc::Event::kForever);
  if (!network_half_report_) return;  // nothing pending; a second call is harmless

  // The network half's objects move into the signalling half, which becomes the full report.
  signaling_half_report_->TakeAllFrom(network_half_report_);
  network_half_report_ = nullptr;
  open_halves_ -= 1;
  // The cache age counts from the gathering's start, not from now.
  cached_report_start_us_ = gathering_start_us_;
  cached_report_ = signaling_half_report_;
  signaling_half_report_ = nullptr;
  // Safe to clear now, since the network half that read the entries has finished.
  transceiver_entries_.clear();

  // When the trace category is on, the whole report is traced as one JSON instant event.
  const unsigned char* trace_enabled = EventTracer::GetCategoryEnabled("vrtc_stats");
  if (trace_event_internal::IsCategoryEnabled(trace_enabled)) {
    const std::string json = cached_report_->ToJson();
    const char* names[1] = {"report"};
    trace_event_internal::TraceValue values[1] = {trace_event_internal::MakeTraceValue(json.c_str())};
    trace_event_internal::AddEvent<1>(TRACE_EVENT_PHASE_INSTANT, trace_enabled, "vrtc_stats", names, values);
  }

  // Taken out before delivery, so a callback that requests again joins a fresh queue rather than
  // the vector being walked.
  std::vector<RequestInfo> waiting = std::move(requests_);
  requests_.clear();
  DeliverReport(cached_report_, std::move(waiting));
}

void RTCStatsCollector::DropCachedReport() { cached_report_ = nullptr; }

void RTCStatsCollector::DeliverReport(rtc::scoped_refptr<const RTCStatsReport> report,
                                      std::vector<RequestInfo> requests) {
  for (RequestInfo& request : requests) {
    // Whole-report requests share the report itself.
    if (request.filter_mode == RequestInfo::kAll) {
      request.callback->OnStatsDelivered(report);
      continue;
    }
    std::vector<std::string> ids;
    // A sender maps to the outbound RTP streams whose trackId is its attachment's track id, and a
    // receiver to the inbound ones. A missing selector leaves `ids` empty.
    if (request.filter_mode == RequestInfo::kSenderSelector && request.sender) {
      ids = RtpStreamIdsOfTrack(*report, RTCOutboundRTPStreamStats::kType,
                                stats_ids::TrackAttachmentId(true, request.sender->TrackAttachmentId()));
    } else if (request.filter_mode == RequestInfo::kReceiverSelector && request.receiver) {
      ids = RtpStreamIdsOfTrack(*report, RTCInboundRTPStreamStats::kType,
                                stats_ids::TrackAttachmentId(false, request.receiver->GetAttachmentId()));
    }
    // No matching stream gives an empty report with the same timestamp. Otherwise a copy is
    // traversed, since taking objects out would alter the shared cached report.
    rtc::scoped_refptr<const RTCStatsReport> answer =
        ids.empty() ? rtc::scoped_refptr<const RTCStatsReport>(RTCStatsReport::Create(report->timestamp_us()))
                    : rtc::scoped_refptr<const RTCStatsReport>(TakeReachableStats(report->Copy(), ids));
    request.callback->OnStatsDelivered(answer);
  }
}

rtc::scoped_refptr<RTCStatsReport> RTCStatsCollector::TakeReachableStats(rtc::scoped_refptr<RTCStatsReport> report,
                                                                         const std::vector<std::string>& ids) {
  // Roots are visited in the order given; an object reached from several roots appears once.
  rtc::scoped_refptr<RTCStatsReport> reached = RTCStatsReport::Create(report->timestamp_us());
  for (const std::string& id : ids) VisitReachable(report.get(), reached.get(), id);
  return reached;
}

void RTCStatsCollector::ProduceSignalingThreadStats(int64_t timestamp_us, RTCStatsReport* report) {
  RTC_DCHECK(signaling_thread_->IsCurrent());
  ProduceDataChannelStats_s(timestamp_us, report);
  ProduceMediaStreamStats_s(timestamp_us, report);
  ProduceTrackStats_s(timestamp_us, report);
  ProduceMediaSourceStats_s(timestamp_us, report);
  ProduceAVSyncStats_s(timestamp_us, report);
  // The connection-wide object carries the running counts of data channels opened and closed.
  auto pc_stats = std::make_unique<RTCPeerConnectionStats>(stats_ids::kPeerConnectionId, timestamp_us);
  pc_stats->dataChannelsOpened = data_channels_opened_;
  pc_stats->dataChannelsClosed = data_channels_closed_;
  report->Add(std::move(pc_stats));
}

void RTCStatsCollector::ProduceNetworkThreadStats(
    int64_t timestamp_us, const std::map<std::string, rtcmedia::TransportStats>& transport_stats,
    const std::map<std::string, CertificateStatsPair>& certificates, RTCStatsReport* report) {
  RTC_DCHECK(network_thread_->IsCurrent());
  ProduceCertificateStats_n(timestamp_us, certificates, report);
  ProduceCodecStats_n(timestamp_us, report);
  ProduceIceCandidateAndPairStats_n(timestamp_us, transport_stats, report);
  ProduceTransportStats_n(timestamp_us, transport_stats, certificates, report);
  for (const TransceiverStatsEntry& entry : transceiver_entries_) {
    // Transceivers without a channel, and so without a mid or transport name, get no RTP stream
    // objects. Media types other than audio and video are skipped.
    if (!entry.mid || !entry.transport_name) continue;
    if (entry.media_type == rtcmedia::MEDIA_TYPE_AUDIO) {
      ProduceAudioRtpStreamStats_n(timestamp_us, entry, report);
    } else if (entry.media_type == rtcmedia::MEDIA_TYPE_VIDEO) {
      ProduceVideoRtpStreamStats_n(timestamp_us, entry, report);
    }
  }
}

}  // namespace vrtc
