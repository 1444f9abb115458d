// vrtc::StatsCollector keeps the legacy, flat statistics of one peer
// connection: session, transport components, candidate pairs, candidates,
// certificates, SSRC, track and data-channel reports, refreshed at most
// once per 50 ms and handed out whole or for one track.
//
//   vrtc::StatsCollector stats(pc);
//   stats.RecordStream(local_stream);
//   stats.Refresh();
//   vrtc::StatsReports reports;
//   stats.CollectReports(track, &reports);   // session, track and its SSRC reports
//
// Signalling thread only; a refresh makes blocking calls to the worker and
// network threads.
#ifndef PC_STATS_COLLECTOR_H_
#define PC_STATS_COLLECTOR_H_

#include <stdint.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "api/media_stream_interface.h"
#include "api/scoped_refptr.h"
#include "api/stats_types.h"
#include "pc/peer_connection_internal.h"
#include "pc/stats_collector_interface.h"

namespace vrtc {

class StatsCollector : public StatsCollectorInterface {
 public:
  explicit StatsCollector(PeerConnectionInternal* pc);
  StatsCollector(const StatsCollector&) = delete;
  StatsCollector& operator=(const StatsCollector&) = delete;
  virtual ~StatsCollector();

  void RecordStream(MediaStreamInterface* stream);
  void RecordTrack(MediaStreamTrackInterface* track);
  // The audio sender reports which local track sends on which SSRC.
  void RecordLocalAudioTrack(AudioTrackInterface* track, uint32_t ssrc) override;
  void ForgetLocalAudioTrack(AudioTrackInterface* track, uint32_t ssrc) override;
  bool HasTrackReport(const std::string& track_id);

  // At most once per 50 ms; the first always.
  void Refresh();
  // Every report, or with a track: the session report, the track's report
  // and its SSRC reports. Valid until the next refresh changes them.
  void CollectReports(MediaStreamTrackInterface* track, StatsReports* reports);

 protected:
  // Wall-clock milliseconds: the reports' timestamps.
  virtual double CurrentTimeMs() const;
  // Monotonic milliseconds: the refresh gate. A wall-clock step backwards
  // must not freeze the statistics.
  virtual int64_t MonotonicTimeMs() const;

 private:
  void ExtractSessionInfo();
  void ExtractBweInfo();
  void ExtractMediaInfo();
  void ExtractSenderInfo();
  void ExtractDataInfo();
  void UpdateTrackReports();
  StatsReport* AddCandidateReport(const rtcmedia::CandidateStats& candidate_stats, bool local);
  StatsReport::Id AddCertificateReports(const rtc::SSLCertificateStats* chain);
  void UpdateLocalAudioTracks(bool has_remote_audio);

  StatsCollection reports_;
  std::map<std::string, StatsReport*> track_reports_;
  PeerConnectionInternal* const pc_;
  double refresh_started_ms_ = 0.0;  // the last accepted refresh's timestamp
  bool refreshed_ = false;
  int64_t refresh_started_monotonic_ms_ = 0;
  const bool use_standard_bytes_;
  std::vector<std::pair<AudioTrackInterface*, uint32_t>> local_audio_tracks_;
};

}  // namespace vrtc

#endif  // PC_STATS_COLLECTOR_H_
