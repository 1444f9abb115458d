// The receive-side controller driven by arbitrary bytes: received packets
// with any mix of absolute send time, time offset, transport-wide number and
// feedback request, arrival times that jump back and forth (out-of-range
// ones included), process passes, target rates, RTTs, the feedback switch
// and send-side reports. Every feedback packet must fit the RTCP sender and
// serialise. Shared by the libFuzzer target and a seeded unit test.
//
//   vrtc::congestion_controller_test::RunReceiveSideFuzzInput(data, size);
#ifndef MODULES_CONGESTION_CONTROLLER_TEST_RECEIVE_SIDE_FUZZ_TARGET_H_
#define MODULES_CONGESTION_CONTROLLER_TEST_RECEIVE_SIDE_FUZZ_TARGET_H_

#include <stddef.h>
#include <stdint.h>

#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#include "modules/congestion_controller/include/receive_side_congestion_controller.h"
#include "modules/pacing/test/global_config_for_test.h"
#include "modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "modules/rtp_rtcp/test/simulated_clock.h"
#include "rtc_base/vexo_global_config.h"

namespace vrtc {
namespace congestion_controller_test {

// Reads the fuzz bytes in order. Once they run out, every read returns 0, so an operation cut
// short still runs with zeros. U16 and U32 are each built from two smaller reads.
class FuzzReader {
 public:
  FuzzReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(Byte() << 8 | Byte()); }
  uint32_t U32() { return static_cast<uint32_t>(U16()) << 16 | U16(); }

 private:
  const uint8_t* const data_;
  const size_t size_;
  size_t pos_ = 0;
};

// Aborts the process, which the fuzzer reports as a crash, if any feedback block exceeds
// kMaxFeedbackPacketBytes or fails to build into a 1500-byte buffer. Otherwise it always reports
// success.
class CheckingFeedbackSender : public TransportFeedbackSenderInterface {
 public:
  bool SendCombinedRtcpPacket(std::vector<std::unique_ptr<rtcp::RtcpPacket>> packets) override {
    for (const std::unique_ptr<rtcp::RtcpPacket>& packet : packets) {
      if (packet->BlockLength() > RemoteEstimatorProxy::kMaxFeedbackPacketBytes) std::abort();
      if (!packet->Build(1500, [](absl::Span<const uint8_t>) {})) std::abort();
    }
    return true;
  }
};

class NullRembObserver : public RemoteBitrateObserver {
 public:
  void OnReceiveBitrateChanged(const std::vector<uint32_t>&, uint32_t) override {}
};

// Built once per process and deliberately never freed, so the controller in every run can keep
// pointing at it.
inline const VexoGlobalConfig* MasEnabledConfig() {
  static const VexoGlobalConfig* const config =
      pacing_test::GlobalConfigWith({{"enable_mas", "true"}}).release();
  return config;
}

inline void RunReceiveSideFuzzInput(const uint8_t* data, size_t size) {
  FuzzReader input(data, size);
  // The simulated and monotonic clocks both start at 1000000 ms but advance separately: packet and
  // case-7 steps move one, and case 6 moves the other.
  rtp_test::SimulatedClock clock(1000000);
  rtc::ManualMonotonicClock monotonic(1000000);
  CheckingFeedbackSender feedback_sender;
  NullRembObserver remb_observer;
  const pacing_test::FixedTrials trials{};
  ReceiveSideCongestionController::Dependencies dependencies;
  dependencies.clock = &clock;
  dependencies.remb_observer = &remb_observer;
  dependencies.feedback_sender = &feedback_sender;
  dependencies.global_config = MasEnabledConfig();
  dependencies.field_trials = &trials;
  dependencies.monotonic_clock = &monotonic;
  ReceiveSideCongestionController controller(dependencies);
  // Fetched once and processed alongside the controller in case 3, where its next-process wait
  // must never be negative.
  RemoteBitrateEstimator* const proxy = controller.GetRemoteBitrateEstimator(true);
  int64_t arrival_ms = clock.NowMs();
  int operations = 0;
  // The counter is incremented before the check, so a run performs at most 3999 operations, fewer
  // if the bytes run out first.
  while (!input.empty() && ++operations < 4000) {
    const uint8_t op = input.Byte();
    // Three of the eight op values deliver a packet, so packets make up most operations.
    switch (op % 8) {
      case 0:
      case 1:
      case 2: {
        const uint8_t flags = input.Byte();
        ParsedRtpHeader header;
        // The two low flag bits pick one of four SSRCs, 1 to 4.
        header.ssrc = 1 + (flags & 3);
        header.timestamp = input.U32();
        header.extension.has_absolute_send_time = flags & 4;
        header.extension.absolute_send_time = input.U32() & 0x00FFFFFF;
        header.extension.has_transmission_time_offset = flags & 8;
        // Shifting the signed value right keeps its sign, which leaves a 24-bit signed offset.
        header.extension.transmission_time_offset = static_cast<int32_t>(input.U32()) >> 8;
        header.extension.has_transport_sequence_number = flags & 16;
        header.extension.transport_sequence_number = input.U16();
        if (flags & 32) {
          const uint16_t request = input.U16();
          // The top bit becomes the flag and the low 15 bits the count.
          header.extension.feedback_request = FeedbackRequest{(request & 0x8000) != 0, request & 0x7FFF};
        }
        // The step is signed, so arrival_ms can move backwards while the simulated clock only
        // moves forwards. A step of −5 moves the arrival back 5 ms and leaves the clock where it
        // was.
        const int16_t step_ms = static_cast<int16_t>(input.U16());
        arrival_ms += step_ms;
        clock.AdvanceMs(step_ms > 0 ? step_ms : 0);
        int64_t packet_arrival_ms = arrival_ms;
        // Flag bit 64 replaces the arrival with a fixed extreme value. int64 max / 1000 is the
        // largest millisecond value that still fits when multiplied by 1000; one more than that
        // does not fit.
        if (flags & 64) {
          // Arrival times a broken socket layer could hand over.
          static const int64_t kOdd[] = {-1, 0, std::numeric_limits<int64_t>::max() / 1000,
                                         std::numeric_limits<int64_t>::max() / 1000 + 1,
                                         std::numeric_limits<int64_t>::max(),
                                         std::numeric_limits<int64_t>::min()};
          packet_arrival_ms = kOdd[input.Byte() % 6];
        }
        controller.OnReceivedPacket(packet_arrival_ms, input.U16(), header);
        break;
      }
      case 3:
        controller.Process();
        proxy->Process();
        if (proxy->TimeUntilNextProcess() < 0) std::abort();
        controller.TimeUntilNextProcess();
        break;
      case 4:
        // Values above INT_MAX become negative rates.
        controller.OnBitrateChanged(static_cast<int>(input.U32()));
        controller.SetSendPeriodicFeedback(input.Byte() & 1);
        break;
      case 5:
        controller.OnRttUpdate(input.U16(), input.U16());
        // Shifting right by 8 keeps the minimum rate within 24 bits.
        controller.GetRemoteBitrateEstimator(false)->SetMinBitrate(static_cast<int>(input.U32() >> 8));
        break;
      case 6:
        controller.OnSendSideBweFeedback(input.U32(), input.U16(), input.Byte(), input.U16());
        monotonic.AdvanceMs(input.U16());
        controller.GetSendSideBweEstimate();
        break;
      case 7: {
        // The step is unsigned here, and the clock and arrival_ms advance together, keeping the
        // two in step.
        const uint16_t step_ms = input.U16();
        clock.AdvanceMs(step_ms);
        arrival_ms += step_ms;
        std::vector<uint32_t> ssrcs;
        uint32_t bitrate = 0;
        controller.GetRemoteBitrateEstimator(false)->LatestEstimate(&ssrcs, &bitrate);
        controller.last_estimate_bps();
        break;
      }
    }
  }
}

}  // namespace congestion_controller_test
}  // namespace vrtc

#endif  // MODULES_CONGESTION_CONTROLLER_TEST_RECEIVE_SIDE_FUZZ_TARGET_H_
