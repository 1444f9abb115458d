// Test doubles for the receive-side estimators' outputs: an observer that
// records every estimate report, and a feedback sender that keeps every
// transport-wide feedback packet.
//
//   vrtc::bwe_test::RecordingObserver observer;
//   vrtc::RemoteBitrateEstimatorAbsSendTime estimator(&observer, &observer, &clock);
//   ...
//   EXPECT_EQ(observer.reports.back().bitrate_bps, 1600000u);
#ifndef MODULES_REMOTE_BITRATE_ESTIMATOR_TEST_RECORDING_OBSERVERS_H_
#define MODULES_REMOTE_BITRATE_ESTIMATOR_TEST_RECORDING_OBSERVERS_H_

#include <stdint.h>

#include <memory>
#include <utility>
#include <vector>

#include "call/remote_estimate_observers.h"
#include "modules/remote_bitrate_estimator/include/bwe_defines.h"
#include "modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"

namespace vrtc {
namespace bwe_test {

struct EstimateReport {
  std::vector<uint32_t> ssrcs;
  uint32_t bitrate_bps;
};

class RecordingObserver : public RemoteBitrateObserver, public ReceiveSideBweObserver {
 public:
  void OnReceiveBitrateChanged(const std::vector<uint32_t>& ssrcs, uint32_t bitrate_bps) override {
    reports.push_back({ssrcs, bitrate_bps});
  }
  std::vector<EstimateReport> reports;
};

class RecordingFeedbackSender : public TransportFeedbackSenderInterface {
 public:
  bool SendCombinedRtcpPacket(std::vector<std::unique_ptr<rtcp::RtcpPacket>> packets) override {
    for (std::unique_ptr<rtcp::RtcpPacket>& packet : packets) {
      auto* feedback = dynamic_cast<rtcp::TransportFeedback*>(packet.get());
      if (feedback != nullptr) feedbacks.push_back(*feedback);
    }
    return true;
  }
  std::vector<rtcp::TransportFeedback> feedbacks;
};

// The 24-bit 6.18 absolute send time of a time in milliseconds.
inline uint32_t AbsSendTime(int64_t ms) {
  return static_cast<uint32_t>(((ms << 18) + 500) / 1000) & 0x00FFFFFF;
}

}  // namespace bwe_test
}  // namespace vrtc

#endif  // MODULES_REMOTE_BITRATE_ESTIMATOR_TEST_RECORDING_OBSERVERS_H_
