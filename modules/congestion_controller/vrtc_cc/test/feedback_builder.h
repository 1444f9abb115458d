// Builds transport-wide feedback records for estimator tests.
//
//   vrtc::vrtc_cc_test::FeedbackBuilder builder(vrtc::Timestamp::Seconds(10));
//   builder.Received(/*send_ms=*/0, /*recv_ms=*/40, /*size=*/1200);
//   builder.Lost(/*send_ms=*/5, 1200);
//   vrtc::TransportPacketsFeedback feedback = builder.Build(/*feedback_ms=*/100);
#ifndef MODULES_CONGESTION_CONTROLLER_VRTC_CC_TEST_FEEDBACK_BUILDER_H_
#define MODULES_CONGESTION_CONTROLLER_VRTC_CC_TEST_FEEDBACK_BUILDER_H_

#include <stdint.h>

#include <vector>

#include "api/transport/network_types.h"

namespace vrtc {
namespace vrtc_cc_test {

// Collects packet records for one feedback report at a time. Received and Lost both number packets
// from one counter that Build never resets, so sequence numbers keep rising across reports.
class FeedbackBuilder {
 public:
  // Times given to the builder are milliseconds after `origin`.
  explicit FeedbackBuilder(Timestamp origin = Timestamp::Seconds(100)) : origin_(origin) {}

  FeedbackBuilder& Received(int64_t send_ms, int64_t recv_ms, int64_t size, int cluster_id = -1,
                            int min_probes = -1, int min_bytes = -1) {
    // Received and Lost share Packet and differ only in that Received then sets receive_time.
    PacketResult result = Packet(send_ms, size, cluster_id, min_probes, min_bytes);
    result.receive_time = origin_ + TimeDelta::Millis(recv_ms);
    packets_.push_back(result);
    return *this;
  }
  FeedbackBuilder& Lost(int64_t send_ms, int64_t size) {
    packets_.push_back(Packet(send_ms, size, -1, -1, -1));
    return *this;
  }
  // Takes the packets added so far into one report sent at `feedback_ms`.
  TransportPacketsFeedback Build(int64_t feedback_ms) {
    TransportPacketsFeedback feedback;
    feedback.feedback_time = origin_ + TimeDelta::Millis(feedback_ms);
    // Build copies the collected records and empties the list, so each packet appears in exactly
    // one report; e.g. Received, Lost, Build, then Received gives sequence numbers 1, 2 and 3, the
    // third in the second report.
    feedback.packet_feedbacks = packets_;
    packets_.clear();
    return feedback;
  }
  int64_t next_sequence() const { return next_sequence_; }
  Timestamp At(int64_t ms) const { return origin_ + TimeDelta::Millis(ms); }

 private:
  PacketResult Packet(int64_t send_ms, int64_t size, int cluster_id, int min_probes,
                      int min_bytes) {
    PacketResult result;
    result.sent_packet.send_time = origin_ + TimeDelta::Millis(send_ms);
    result.sent_packet.size = DataSize::Bytes(size);
    // Numbering starts at 1 and goes up by one per packet, lost or received.
    result.sent_packet.sequence_number = next_sequence_++;
    // Lost always passes -1 for all three probe cluster fields, as do Received's defaults.
    result.sent_packet.pacing_info.probe_cluster_id = cluster_id;
    result.sent_packet.pacing_info.probe_cluster_min_probes = min_probes;
    result.sent_packet.pacing_info.probe_cluster_min_bytes = min_bytes;
    return result;
  }

  const Timestamp origin_;
  int64_t next_sequence_ = 1;
  std::vector<PacketResult> packets_;
};

}  // namespace vrtc_cc_test
}  // namespace vrtc

#endif  // MODULES_CONGESTION_CONTROLLER_VRTC_CC_TEST_FEEDBACK_BUILDER_H_
