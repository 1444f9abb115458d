// libFuzzer entry point for the RTP/RTCP module: arbitrary bytes as RTCP
// received by a sending module whose packet history holds media, so NACKs,
// report blocks, reliable RTCP and the loss estimate all run, followed by
// the process step. Built in the fuzzing configuration (NORVANE_FUZZERS):
//   build-fuzz/modules/rtp_rtcp/rtp_rtcp_module_fuzzer -max_total_time=60
#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "modules/rtp_rtcp/source/rtp_rtcp_impl.h"
#include "modules/rtp_rtcp/test/rtp_rtcp_module_test_helpers.h"
#include "modules/rtp_rtcp/test/simulated_clock.h"
#include "rtc_base/logging.h"
#include "rtc_base/vexo_global_config.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vrtc::rtp_test::SimulatedClock clock(1000000);
  static std::unique_ptr<VexoGlobalConfig> global = [] {
    std::unique_ptr<VexoGlobalConfig> config = VexoGlobalConfig::CreateForTesting();
    config->EnableSmoothLoss = 1;
    return config;
  }();
  static vrtc::rtp_test::ModuleRecordingTransport transport;
  static vrtc::rtp_test::RecordingAckObserver acks;
  transport.keep = false;
  acks.acks.clear();

  vrtc::RtpRtcp::Configuration config;
  config.clock = &clock;
  config.outgoing_transport = &transport;
  config.local_media_ssrc = 0x12345678;
  config.rtx_send_ssrc = 0x12345679;
  config.ack_observer = &acks;
  config.global_config = global.get();
  vrtc::ModuleRtpRtcpImpl module(config);
  module.SetRemoteSSRC(0x87654321);
  module.SetRTCPStatus(vrtc::RtcpMode::kCompound);
  module.SetStorePacketsStatus(true, 64);
  module.SetRtxSendPayloadType(97, 96);
  module.SetRtxSendStatus(vrtc::kRtxRetransmitted);
  module.SetSendingStatus(true);
  module.SetTMMBRStatus(true);
  for (int i = 0; i < 8; ++i) {
    auto packet = module.RtpSender()->AllocatePacket();
    packet->SetPayloadType(96);
    packet->AllocatePayload(50);
    if (!module.RtpSender()->AssignSequenceNumber(packet.get())) break;
    packet->set_packet_type(vrtc::RtpPacketToSend::Type::kVideo);
    packet->set_allow_retransmission(true);
    module.TrySendPacket(packet.get(), vrtc::PacedPacketInfo());
  }
  module.OnSendingRtpFrame(0, clock.NowMs(), 96, false);
  module.IncomingRtcpPacket(data, size);
  clock.AdvanceMs(1000);
  module.Process();
  return 0;
}
