// libFuzzer entry point for the FlexFEC receiver and its header reader:
// arbitrary packets of the FlexFEC and the protected stream, by their flag
// bits. Built in the fuzzing configuration:
//   build-asan/modules/rtp_rtcp/flexfec_receiver_fuzzer -max_total_time=60
#include <stddef.h>
#include <stdint.h>

#include "modules/rtp_rtcp/source/flexfec_receiver.h"
#include "modules/rtp_rtcp/test/fec_fuzz_input.h"
#include "modules/rtp_rtcp/test/fec_test_helpers.h"
#include "modules/rtp_rtcp/test/simulated_clock.h"
#include "rtc_base/logging.h"

namespace {

constexpr uint32_t kMediaSsrc = 0x1234;
constexpr uint32_t kFlexfecSsrc = 0x5678;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vrtc::rtp_test::SimulatedClock clock(1000000);
  vrtc::fec_test::RecordingRecoveredPacketReceiver call;
  vrtc::FlexfecReceiver receiver(&clock, kFlexfecSsrc, kMediaSsrc, &call);
  call.set_redeliver([&](const vrtc::RtpPacketReceived& packet) { receiver.OnRtpPacket(packet); });
  vrtc::fec_test::FuzzInput input(data, size);
  while (input.More()) {
    vrtc::fec_test::FuzzPacket p = input.NextPacket();
    // FlexFEC packets get a well-formed fixed part more often than chance
    // would give: R and F clear, one SSRC, the protected SSRC.
    std::string payload = p.payload;
    if ((p.flags & 1) && (p.flags & 8) && payload.size() >= 16) {
      payload[0] = static_cast<char>(payload[0] & 0x3F);
      payload[8] = 1;
      for (int i = 0; i < 4; ++i) payload[12 + i] = static_cast<char>(kMediaSsrc >> (24 - 8 * i));
    }
    const std::string bytes = vrtc::fec_test::RtpAround((p.flags & 1) ? kFlexfecSsrc : kMediaSsrc,
                                                        p.seq, 96, false, payload);
    vrtc::RtpPacketReceived packet;
    if (!packet.Parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) continue;
    receiver.OnRtpPacket(packet);
  }
  return 0;
}
