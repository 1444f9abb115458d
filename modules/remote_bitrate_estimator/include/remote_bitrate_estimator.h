// vrtc::RemoteBitrateEstimator: a receive-side bandwidth estimator, fed every
// received media packet, whose estimate the packet router sends back as a
// receiver estimate (and RTP modules use for TMMBR). Also a Module, run by
// the call's module process thread, and a CallStatsObserver for the RTT.
//
//   estimator->IncomingPacket(arrival_ms, payload_size, header);
//   std::vector<uint32_t> ssrcs;
//   uint32_t bitrate_bps = 0;
//   if (estimator->LatestEstimate(&ssrcs, &bitrate_bps)) SendRemb(bitrate_bps, ssrcs);
#ifndef MODULES_REMOTE_BITRATE_ESTIMATOR_INCLUDE_REMOTE_BITRATE_ESTIMATOR_H_
#define MODULES_REMOTE_BITRATE_ESTIMATOR_INCLUDE_REMOTE_BITRATE_ESTIMATOR_H_

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "api/rtp_headers.h"
#include "modules/include/module.h"

namespace vrtc {

// Told of the call's round-trip time.
class CallStatsObserver {
 public:
  virtual void OnRttUpdate(int64_t avg_rtt_ms, int64_t max_rtt_ms) = 0;
  virtual ~CallStatsObserver() = default;
};

class RemoteBitrateEstimator : public CallStatsObserver, public Module {
 public:
  ~RemoteBitrateEstimator() override = default;

  // One received media packet; `arrival_time_ms` on the call's clock.
  virtual void IncomingPacket(int64_t arrival_time_ms, size_t payload_size,
                              const ParsedRtpHeader& header) = 0;
  virtual void RemoveStream(uint32_t ssrc) = 0;
  // False when there is no estimate yet; else the SSRCs it covers and the
  // total bitrate for them.
  virtual bool LatestEstimate(std::vector<uint32_t>* ssrcs, uint32_t* bitrate_bps) const = 0;
  // Whether the estimator needs a periodic send-time update; none here does.
  virtual bool RequiresSendTimeUpdate() const { return false; }
  virtual void SetMinBitrate(int min_bitrate_bps) = 0;
};

}  // namespace vrtc

#endif  // MODULES_REMOTE_BITRATE_ESTIMATOR_INCLUDE_REMOTE_BITRATE_ESTIMATOR_H_
