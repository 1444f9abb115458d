// libFuzzer entry point for the RTCP receiver: arbitrary bytes as a received
// compound packet, with every observer attached so the callback step runs
// too. Built in the fuzzing configuration (NORVANE_FUZZERS):
//   build-fuzz/modules/rtp_rtcp/rtcp_receiver_fuzzer -max_total_time=60
#include <stddef.h>
#include <stdint.h>

#include "modules/rtp_rtcp/source/rtcp_receiver.h"
#include "modules/rtp_rtcp/test/simulated_clock.h"
#include "rtc_base/logging.h"

namespace {

// Every module callback ignores its arguments, so the receiver's callback step runs without
// recording anything.
class NullModule : public vrtc::RTCPReceiver::ModuleRtpRtcp {
 public:
  void SetTmmbn(std::vector<vrtc::rtcp::TmmbItem>) override {}
  void OnRequestSendReport() override {}
  void OnReceivedNack(const std::vector<uint16_t>&) override {}
  void OnReceivedRtcpReportBlocks(const vrtc::ReportBlockList&) override {}
  void OnReportBlocksForLoss(const vrtc::ReportBlockList&, int64_t) override {}
  void OnReceivedReliableRtcp(
      const std::vector<std::unique_ptr<vrtc::rtcp::RTCPReliablePacket>>&,
      const std::vector<std::unique_ptr<vrtc::rtcp::RTCPReliableAck>>&) override {}
};

class NullIntraFrame : public vrtc::RtcpIntraFrameObserver {
 public:
  void OnReceivedIntraFrameRequest(uint32_t) override {}
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The clock is static and gains 30 s per input, so time only moves forward over the whole run.
  // The module and observer are shared across inputs in the same way.
  static vrtc::rtp_test::SimulatedClock clock(1000000);
  static NullModule module;
  static NullIntraFrame intra;
  vrtc::RTCPReceiver::Config config;
  config.clock = &clock;
  config.local_ssrc = 0x12345678;
  config.intra_frame_observer = &intra;
  // A fresh receiver per input carries no packet state from one input to the next.
  vrtc::RTCPReceiver receiver(config, &module);
  receiver.SetRemoteSSRC(0x87654321);
  receiver.SetRtcpXrRrtrStatus(true);
  receiver.IncomingPacket(data, size);
  // Moves time on before the TMMBR timer update, so that step runs at a time later than the
  // packet's arrival.
  clock.AdvanceMs(30000);
  receiver.UpdateTmmbrTimers();
  receiver.NotifyTmmbrUpdated();
  // Reads back the XR reference time info, which SetRtcpXrRrtrStatus(true) turned on above.
  receiver.ConsumeReceivedXrReferenceTimeInfo();
  return 0;
}
