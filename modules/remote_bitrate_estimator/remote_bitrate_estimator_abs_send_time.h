// vrtc::RemoteBitrateEstimatorAbsSendTime: the receive-side estimator that
// measures delay from the absolute-send-time header extension (a 24-bit 6.18
// fixed-point send time in seconds shared by all streams) and detects the
// sender's probe clusters to jump-start its estimate.
//
// Thread-safe: packets, the module process thread and queries may come from
// different threads.
//
//   vrtc::RemoteBitrateEstimatorAbsSendTime estimator(&router, &wrapper, clock);
//   estimator.IncomingPacket(arrival_ms, payload_size, header);  // reports through the observers
#ifndef MODULES_REMOTE_BITRATE_ESTIMATOR_REMOTE_BITRATE_ESTIMATOR_ABS_SEND_TIME_H_
#define MODULES_REMOTE_BITRATE_ESTIMATOR_REMOTE_BITRATE_ESTIMATOR_ABS_SEND_TIME_H_

#include <stddef.h>
#include <stdint.h>

#include <list>
#include <map>
#include <memory>
#include <vector>

#include "api/transport/field_trial_based_config.h"
#include "call/remote_estimate_observers.h"
#include "modules/remote_bitrate_estimator/aimd_rate_control.h"
#include "modules/remote_bitrate_estimator/include/bwe_defines.h"
#include "modules/remote_bitrate_estimator/include/remote_bitrate_estimator.h"
#include "modules/remote_bitrate_estimator/inter_arrival.h"
#include "modules/remote_bitrate_estimator/overuse_detector.h"
#include "modules/remote_bitrate_estimator/overuse_estimator.h"
#include "rtc_base/rate_statistics.h"
#include "rtc_base/synchronization/recursive_lock.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {

class RemoteBitrateEstimatorAbsSendTime : public RemoteBitrateEstimator {
 public:
  // Probes are packets larger than this, early in the call or before there
  // is an estimate.
  static constexpr size_t kMinProbePacketSize = 200;
  static constexpr int64_t kInitialProbingIntervalMs = 2000;
  static constexpr size_t kMaxProbePackets = 15;
  static constexpr int64_t kStreamTimeOutMs = 2000;

  // `observer` may be null; `second_observer` must not be. `field_trials`
  // null means the process's trials.
  RemoteBitrateEstimatorAbsSendTime(RemoteBitrateObserver* observer,
                                    ReceiveSideBweObserver* second_observer, Clock* clock,
                                    const VrtcKeyValueConfig* field_trials = nullptr);
  ~RemoteBitrateEstimatorAbsSendTime() override;
  RemoteBitrateEstimatorAbsSendTime(const RemoteBitrateEstimatorAbsSendTime&) = delete;
  RemoteBitrateEstimatorAbsSendTime& operator=(const RemoteBitrateEstimatorAbsSendTime&) = delete;

  void OnRttUpdate(int64_t avg_rtt_ms, int64_t max_rtt_ms) override;
  void IncomingPacket(int64_t arrival_time_ms, size_t payload_size,
                      const ParsedRtpHeader& header) override;
  void RemoveStream(uint32_t ssrc) override;
  bool LatestEstimate(std::vector<uint32_t>* ssrcs, uint32_t* bitrate_bps) const override;
  void SetMinBitrate(int min_bitrate_bps) override;
  void Process() override;
  int64_t TimeUntilNextProcess() override;

 private:
  struct Probe {
    int64_t send_time_ms;
    int64_t recv_time_ms;
    size_t payload_size;
  };

  struct Cluster {
    int SendBitrateBps() const;
    int RecvBitrateBps() const;

    float send_mean_ms = 0.0f;
    float recv_mean_ms = 0.0f;
    size_t mean_size = 0;
    int count = 0;
    int num_above_min_delta = 0;
  };

  enum class ProbeResult { kBitrateUpdated, kNoUpdate };

  std::vector<uint32_t> Keys() const;
  void TimeoutStreams(int64_t now_ms);
  void LogProbe(double send_time_ms, int64_t arrival_time_ms) const;
  std::list<Cluster> ComputeClusters() const;
  std::list<Cluster>::const_iterator FindBestProbe(const std::list<Cluster>& clusters) const;
  bool IsBitrateImproving(int probe_bitrate_bps) const;
  ProbeResult ProcessClusters(int64_t now_ms);

  Clock* const clock_;
  const FieldTrialBasedConfig process_trials_;
  const VrtcKeyValueConfig* const field_trials_;
  RemoteBitrateObserver* const observer_;
  ReceiveSideBweObserver* const second_observer_;
  std::unique_ptr<InterArrival> inter_arrival_;
  std::unique_ptr<OveruseEstimator> estimator_;
  OveruseDetector detector_;
  RateStatistics incoming_bitrate_;
  bool incoming_bitrate_initialized_ = false;
  std::list<Probe> probes_;
  size_t total_probes_received_ = 0;
  int64_t first_packet_time_ms_ = -1;
  int64_t last_update_ms_ = -1;
  bool uma_recorded_ = false;

  mutable rtc::RecursiveLock lock_;
  std::map<uint32_t, int64_t> ssrcs_;
  AimdRateControl remote_rate_;
};

}  // namespace vrtc

#endif  // MODULES_REMOTE_BITRATE_ESTIMATOR_REMOTE_BITRATE_ESTIMATOR_ABS_SEND_TIME_H_
