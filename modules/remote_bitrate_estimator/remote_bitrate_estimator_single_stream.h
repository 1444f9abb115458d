// vrtc::RemoteBitrateEstimatorSingleStream: the receive-side estimator that
// measures delay from each stream's RTP timestamps (corrected by the
// transmission-time-offset extension), with one detector set per SSRC; the
// strongest hypothesis over the streams drives one rate controller.
//
// Thread-safe. Streams silent for 2 s are forgotten.
//
//   vrtc::RemoteBitrateEstimatorSingleStream estimator(&router, &wrapper, clock);
//   estimator.IncomingPacket(arrival_ms, payload_size, header);
//   process_thread->RegisterModule(&estimator, RTC_FROM_HERE);  // reports every interval
#ifndef MODULES_REMOTE_BITRATE_ESTIMATOR_REMOTE_BITRATE_ESTIMATOR_SINGLE_STREAM_H_
#define MODULES_REMOTE_BITRATE_ESTIMATOR_REMOTE_BITRATE_ESTIMATOR_SINGLE_STREAM_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <vector>

#include "api/transport/field_trial_based_config.h"
#include "call/remote_estimate_observers.h"
#include "modules/remote_bitrate_estimator/aimd_rate_control.h"
#include "modules/remote_bitrate_estimator/include/bwe_defines.h"
#include "modules/remote_bitrate_estimator/include/remote_bitrate_estimator.h"
#include "rtc_base/rate_statistics.h"
#include "rtc_base/synchronization/recursive_lock.h"
#include "system_wrappers/include/clock.h"

namespace vrtc {

class RemoteBitrateEstimatorSingleStream : public RemoteBitrateEstimator {
 public:
  static constexpr int64_t kStreamTimeOutMs = 2000;

  // `observer` may be null (then nothing is reported); `field_trials` null
  // means the process's trials.
  RemoteBitrateEstimatorSingleStream(RemoteBitrateObserver* observer,
                                     ReceiveSideBweObserver* second_observer, Clock* clock,
                                     const VrtcKeyValueConfig* field_trials = nullptr);
  ~RemoteBitrateEstimatorSingleStream() override;
  RemoteBitrateEstimatorSingleStream(const RemoteBitrateEstimatorSingleStream&) = delete;
  RemoteBitrateEstimatorSingleStream& operator=(const RemoteBitrateEstimatorSingleStream&) = delete;

  void OnRttUpdate(int64_t avg_rtt_ms, int64_t max_rtt_ms) override;
  void IncomingPacket(int64_t arrival_time_ms, size_t payload_size,
                      const ParsedRtpHeader& header) override;
  void RemoveStream(uint32_t ssrc) override;
  bool LatestEstimate(std::vector<uint32_t>* ssrcs, uint32_t* bitrate_bps) const override;
  void SetMinBitrate(int min_bitrate_bps) override;
  void Process() override;
  int64_t TimeUntilNextProcess() override;

 private:
  struct Detector;

  void UpdateEstimate(int64_t now_ms);
  std::vector<uint32_t> Keys() const;
  AimdRateControl* GetRemoteRate();

  Clock* const clock_;
  const FieldTrialBasedConfig process_trials_;
  const VrtcKeyValueConfig* const field_trials_;
  std::map<uint32_t, std::unique_ptr<Detector>> overuse_detectors_;
  RateStatistics incoming_bitrate_;
  uint32_t last_valid_incoming_bitrate_ = 0;
  std::unique_ptr<AimdRateControl> remote_rate_;
  RemoteBitrateObserver* const observer_;
  ReceiveSideBweObserver* const second_observer_;
  mutable rtc::RecursiveLock lock_;
  int64_t last_process_time_ = -1;
  int64_t process_interval_ms_ = 500;
  bool uma_recorded_ = false;
};

}  // namespace vrtc

#endif  // MODULES_REMOTE_BITRATE_ESTIMATOR_REMOTE_BITRATE_ESTIMATOR_SINGLE_STREAM_H_
