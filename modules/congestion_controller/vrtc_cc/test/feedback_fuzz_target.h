// The body of the feedback fuzz target, shared by the libFuzzer executable
// and its seeded regression test: transport-wide feedback reports built from
// the input drive the delay-based, acknowledged-bitrate, probe-bitrate and
// loss-based estimators and the send-side estimation they feed.
//
// Send times, sizes and probe cluster records are the sender's own (ordered
// and in range, as the feedback adapter hands them over); receive times and
// which packets are reported lost or received come from the peer and are
// taken from the input as they are, within the range the feedback format can
// express.
//
//   vrtc::vrtc_cc_test::RunFeedbackFuzzInput(data, size);
#ifndef MODULES_CONGESTION_CONTROLLER_VRTC_CC_TEST_FEEDBACK_FUZZ_TARGET_H_
#define MODULES_CONGESTION_CONTROLLER_VRTC_CC_TEST_FEEDBACK_FUZZ_TARGET_H_

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/transport/vrtc_key_value_config.h"
#include "modules/congestion_controller/vrtc_cc/acknowledged_bitrate_estimator.h"
#include "modules/congestion_controller/vrtc_cc/delay_based_bwe.h"
#include "modules/congestion_controller/vrtc_cc/loss_based_bwe.h"
#include "modules/congestion_controller/vrtc_cc/probe_bitrate_estimator.h"
#include "modules/congestion_controller/vrtc_cc/send_side_bandwidth_estimation.h"
#include "rtc_base/monotonic_clock.h"

namespace vrtc {
namespace vrtc_cc_test {

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return position_ >= size_; }
  uint8_t Byte() { return position_ < size_ ? data_[position_++] : 0; }
  uint32_t U32() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
      value = (value << 8) | Byte();
    return value;
  }

 private:
  const uint8_t* const data_;
  const size_t size_;
  size_t position_ = 0;
};

class NoTrials : public VrtcKeyValueConfig {
 public:
  std::string Lookup(absl::string_view) const override { return ""; }
};

inline void RunFeedbackFuzzInput(const uint8_t* data, size_t size) {
  static const NoTrials trials;
  FuzzInput input(data, size);
  rtc::ManualMonotonicClock clock(100000);
  DelayBasedBwe delay_bwe(&trials, nullptr, nullptr);
  delay_bwe.SetMinBitrate(DataRate::BitsPerSec(5000));
  AcknowledgedBitrateEstimator acknowledged(&trials);
  ProbeBitrateEstimator probes(nullptr);
  LossBasedBwe loss_bwe(&trials, nullptr, LossBasedBweSettings(), &clock);
  loss_bwe.SetMinBitrate(DataRate::BitsPerSec(5000));
  SendSideBandwidthEstimation estimation(nullptr, &trials, SsbestSettings());
  estimation.SetBitrates(DataRate::BitsPerSec(300000), DataRate::BitsPerSec(5000),
                         DataRate::PlusInfinity(), Timestamp::Seconds(100));

  int64_t send_us = 100000000;
  int64_t sequence = 1;
  int64_t feedback_us = send_us;
  while (!input.empty()) {
    TransportPacketsFeedback feedback;
    const int packets = input.Byte() % 64;
    for (int i = 0; i < packets && !input.empty(); ++i) {
      const uint8_t flags = input.Byte();
      PacketResult packet;
      send_us += (input.Byte() % 64) * 500;
      packet.sent_packet.send_time = Timestamp::Micros(send_us);
      packet.sent_packet.size = DataSize::Bytes(50 + input.Byte() * 6);
      packet.sent_packet.sequence_number = sequence;
      // The peer may report a packet twice or out of order.
      sequence += (flags & 0x40) ? 0 : 1;
      if (flags & 0x01) {
        packet.sent_packet.pacing_info.probe_cluster_id = 1 + (flags >> 1) % 4;
        packet.sent_packet.pacing_info.probe_cluster_min_probes = 5;
        packet.sent_packet.pacing_info.probe_cluster_min_bytes = 1000;
      }
      if (!(flags & 0x80)) {
        // The feedback format carries a 24-bit base in 64 ms units and
        // 250 us deltas: any arrival within about 12 days either side.
        const int32_t offset_ms = static_cast<int32_t>(input.U32()) >> 1;
        packet.receive_time = Timestamp::Micros(send_us + int64_t{offset_ms} * 1000);
      }
      feedback.packet_feedbacks.push_back(packet);
    }
    feedback_us = std::max(feedback_us, send_us) + (input.Byte() % 128) * 1000;
    feedback.feedback_time = Timestamp::Micros(feedback_us);
    clock.SetMs(feedback_us / 1000);

    const std::vector<PacketResult> received = feedback.SortedByReceiveTime();
    acknowledged.IncomingPacketFeedbackVector(received);
    for (const PacketResult& packet : received) {
      if (packet.sent_packet.pacing_info.probe_cluster_id > 0)
        probes.HandleProbeAndEstimateBitrate(packet);
    }
    const absl::optional<DataRate> probe = probes.FetchAndResetLastEstimatedBitrate();
    const DelayBasedBwe::Result delay = delay_bwe.IncomingPacketFeedbackVector(
        feedback, acknowledged.bitrate(), probe, absl::nullopt, false);
    const LossBasedBwe::Result loss =
        loss_bwe.Update(feedback, TimeDelta::Millis(50), acknowledged.bitrate(), probe);
    estimation.SetAcknowledgedRate(acknowledged.bitrate(), feedback.feedback_time);
    estimation.IncomingPacketFeedbackVector(feedback);
    if (delay.updated) {
      estimation.UpdateDelayBasedEstimate(feedback.feedback_time, delay.target_bitrate, true);
    }
    if (loss.updated)
      estimation.UpdateLossBasedEstimate(feedback.feedback_time, loss.target, loss.loss);
    estimation.UpdateEstimate(feedback.feedback_time);
  }
}

}  // namespace vrtc_cc_test
}  // namespace vrtc

#endif  // MODULES_CONGESTION_CONTROLLER_VRTC_CC_TEST_FEEDBACK_FUZZ_TARGET_H_
