// The two interfaces through which the receive side of a call reaches the
// send side: receive-side bandwidth estimates (sent on as REMB) and
// transport-wide feedback packets. The packet router implements both.
//
//   class Router : public vrtc::RemoteBitrateObserver,
//                  public vrtc::TransportFeedbackSenderInterface { ... };
//   estimator_observer->OnReceiveBitrateChanged(ssrcs, 800000);
//   feedback_sender->SendCombinedRtcpPacket(std::move(feedback_packets));
#ifndef CALL_REMOTE_ESTIMATE_OBSERVERS_H_
#define CALL_REMOTE_ESTIMATE_OBSERVERS_H_

#include <stdint.h>

#include <memory>
#include <vector>

#include "modules/rtp_rtcp/source/rtcp_packet/rtcp_packet.h"

namespace vrtc {

// Told of every new receive-side estimate.
class RemoteBitrateObserver {
 public:
  virtual void OnReceiveBitrateChanged(const std::vector<uint32_t>& ssrcs, uint32_t bitrate_bps) = 0;
  virtual ~RemoteBitrateObserver() = default;
};

// Sends RTCP feedback (transport-wide feedback) through some RTP module.
class TransportFeedbackSenderInterface {
 public:
  virtual ~TransportFeedbackSenderInterface() = default;
  // False when no module could take the packets (they are dropped).
  virtual bool SendCombinedRtcpPacket(std::vector<std::unique_ptr<rtcp::RtcpPacket>> packets) = 0;
};

}  // namespace vrtc

#endif  // CALL_REMOTE_ESTIMATE_OBSERVERS_H_
