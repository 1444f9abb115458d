// vrtc::RTCStatsCollector makes the standard statistics report of one peer
// connection: certificates, codecs, candidates and pairs, transports and
// RTP streams on the network thread; data channels, streams, tracks, media
// sources, audio/video synchronisation pairs and the connection itself on
// the signalling thread. The two halves are merged on the signalling thread,
// cached for a short while, and every waiting request is answered with a
// posted callback.
//
//   auto collector = vrtc::RTCStatsCollector::Create(pc, /*cache_lifetime_us=*/50000);
//   collector->RequestReport(callback);          // whole report
//   collector->RequestReport(sender, callback);  // what one sender reaches
//   ...
//   collector->CompletePendingRequest();         // on Close: answer every waiting request
//
// Every operation runs on the peer connection's signalling thread.
#ifndef PC_RTC_STATS_COLLECTOR_H_
#define PC_RTC_STATS_COLLECTOR_H_

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "api/scoped_refptr.h"
#include "api/stats/rtc_stats_collector_callback.h"
#include "api/stats/rtc_stats_report.h"
#include "call/call.h"
#include "pc/peer_connection_internal.h"
#include "pc/transport_stats.h"
#include "rtc_base/event.h"
#include "rtc_base/ref_count.h"
#include "rtc_base/sigslot.h"
#include "rtc_base/ssl_certificate.h"

namespace rtcmedia {
class VideoMediaChannel;
class VoiceMediaChannel;
struct VideoMediaInfo;
struct VoiceMediaInfo;
}  // namespace rtcmedia

namespace vrtc {

class DataChannel;
class RtpReceiverInternal;
class RtpSenderInternal;
class TrackMediaInfoMap;

class RTCStatsCollector : public rtc::RefCountInterface, public sigslot::has_slots<sigslot::single_threaded> {
 public:
  // Monotonic microseconds; tests step it by hand.
  using MonotonicClock = std::function<int64_t()>;

  static rtc::scoped_refptr<RTCStatsCollector> Create(PeerConnectionInternal* pc, int64_t cache_lifetime_us,
                                                      MonotonicClock clock = nullptr);

  // The answer always comes later, through a task posted to the signalling
  // thread, even when it is served from the cache.
  void RequestReport(rtc::scoped_refptr<RTCStatsCollectorCallback> callback);
  void RequestReport(rtc::scoped_refptr<RtpSenderInternal> selector,
                     rtc::scoped_refptr<RTCStatsCollectorCallback> callback);
  void RequestReport(rtc::scoped_refptr<RtpReceiverInternal> selector,
                     rtc::scoped_refptr<RTCStatsCollectorCallback> callback);

  // The next request starts a fresh gathering.
  void DropCachedReport();
  // Blocks until a running gathering's network half is done, merges it and
  // answers every waiting request; returns at once when nothing runs.
  void CompletePendingRequest();

  // The objects the report reached from `ids`, taken out of `report`.
  static rtc::scoped_refptr<RTCStatsReport> TakeReachableStats(rtc::scoped_refptr<RTCStatsReport> report,
                                                               const std::vector<std::string>& ids);

  struct RequestInfo {
    RequestInfo();
    RequestInfo(const RequestInfo&);
    RequestInfo(RequestInfo&&);
    RequestInfo& operator=(RequestInfo&&);
    ~RequestInfo();

    enum FilterMode : int32_t { kAll = 0, kSenderSelector = 1, kReceiverSelector = 2 };
    int32_t filter_mode = kAll;
    rtc::scoped_refptr<RTCStatsCollectorCallback> callback;
    rtc::scoped_refptr<RtpSenderInternal> sender;
    rtc::scoped_refptr<RtpReceiverInternal> receiver;
  };

  // What one gathering knows of one transceiver.
  struct TransceiverStatsEntry {
    explicit TransceiverStatsEntry(rtc::scoped_refptr<PeerConnectionInternal::TransceiverProxy> t);
    TransceiverStatsEntry(TransceiverStatsEntry&&);
    ~TransceiverStatsEntry();

    rtc::scoped_refptr<PeerConnectionInternal::TransceiverProxy> transceiver;
    rtcmedia::MediaType media_type;
    absl::optional<std::string> mid;
    absl::optional<std::string> transport_name;
    std::unique_ptr<TrackMediaInfoMap> media_info_map;
  };

  struct CertificateStatsPair {
    std::unique_ptr<rtc::SSLCertificateStats> local;
    std::unique_ptr<rtc::SSLCertificateStats> remote;
  };

 protected:
  RTCStatsCollector(PeerConnectionInternal* pc, int64_t cache_lifetime_us, MonotonicClock clock);
  ~RTCStatsCollector() override;

  // The two halves of a gathering; the collector calls them itself.
  virtual void ProduceSignalingThreadStats(int64_t timestamp_us, RTCStatsReport* report);
  virtual void ProduceNetworkThreadStats(int64_t timestamp_us,
                                         const std::map<std::string, rtcmedia::TransportStats>& transport_stats,
                                         const std::map<std::string, CertificateStatsPair>& certificates,
                                         RTCStatsReport* report);

 private:
  void GetStatsReportInternal(RequestInfo request);
  void PrepareTransceiverStatsInfos_s();
  void BuildMediaInfoMaps(
      std::map<rtcmedia::VoiceMediaChannel*, std::unique_ptr<rtcmedia::VoiceMediaInfo>>* voice_infos,
      std::map<rtcmedia::VideoMediaChannel*, std::unique_ptr<rtcmedia::VideoMediaInfo>>* video_infos);
  void CollectTransportNames();
  void ProducePartialResultsOnNetworkThread(int64_t timestamp_us);
  void DeliverReport(rtc::scoped_refptr<const RTCStatsReport> report, std::vector<RequestInfo> requests);

  // Network-thread objects.
  void ProduceCertificateStats_n(int64_t timestamp_us, const std::map<std::string, CertificateStatsPair>& certificates,
                                 RTCStatsReport* report) const;
  void ProduceCodecStats_n(int64_t timestamp_us, RTCStatsReport* report) const;
  void ProduceIceCandidateAndPairStats_n(int64_t timestamp_us,
                                         const std::map<std::string, rtcmedia::TransportStats>& transport_stats,
                                         RTCStatsReport* report) const;
  void ProduceTransportStats_n(int64_t timestamp_us,
                               const std::map<std::string, rtcmedia::TransportStats>& transport_stats,
                               const std::map<std::string, CertificateStatsPair>& certificates,
                               RTCStatsReport* report) const;
  void ProduceAudioRtpStreamStats_n(int64_t timestamp_us, const TransceiverStatsEntry& entry,
                                    RTCStatsReport* report) const;
  void ProduceVideoRtpStreamStats_n(int64_t timestamp_us, const TransceiverStatsEntry& entry,
                                    RTCStatsReport* report) const;

  // Signalling-thread objects.
  void ProduceDataChannelStats_s(int64_t timestamp_us, RTCStatsReport* report) const;
  void ProduceMediaStreamStats_s(int64_t timestamp_us, RTCStatsReport* report) const;
  void ProduceTrackStats_s(int64_t timestamp_us, RTCStatsReport* report) const;
  void ProduceMediaSourceStats_s(int64_t timestamp_us, RTCStatsReport* report) const;
  void ProduceAVSyncStats_s(int64_t timestamp_us, RTCStatsReport* report) const;

  void OnDataChannelCreated(DataChannel* channel);
  void OnDataChannelOpened(DataChannel* channel);
  void OnDataChannelClosed(DataChannel* channel);

  PeerConnectionInternal* const pc_;
  rtc::Thread* const signaling_thread_;
  rtc::Thread* const worker_thread_;
  rtc::Thread* const network_thread_;
  const MonotonicClock clock_;

  int32_t open_halves_ = 0;
  int64_t gathering_start_us_ = 0;
  rtc::scoped_refptr<RTCStatsReport> signaling_half_report_;
  std::vector<RequestInfo> requests_;
  rtc::scoped_refptr<RTCStatsReport> network_half_report_;
  rtc::Event network_half_done_;

  std::vector<TransceiverStatsEntry> transceiver_entries_;
  std::set<std::string> transport_names_;
  Call::Stats call_stats_;

  int64_t cached_report_start_us_ = 0;
  const int64_t cache_max_age_us_;
  rtc::scoped_refptr<const RTCStatsReport> cached_report_;

  uint32_t data_channels_opened_ = 0;
  uint32_t data_channels_closed_ = 0;
  std::set<const DataChannel*> opened_data_channels_;
};

}  // namespace vrtc

#endif  // PC_RTC_STATS_COLLECTOR_H_
