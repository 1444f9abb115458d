// libFuzzer entry point for the video RS FEC receiver: settings from the
// first byte, then packets of the media and the FEC stream by their flag
// bits, with time moving by the flags too. Rebuilt packets come back marked,
// as the call delivers them. Built in the fuzzing configuration:
//   build-asan/modules/rtp_rtcp/rs_fec_receiver_fuzzer -max_total_time=60
#include <stddef.h>
#include <stdint.h>

#include "modules/rtp_rtcp/source/rs_fec_receiver.h"
#include "modules/rtp_rtcp/test/fec_fuzz_input.h"
#include "modules/rtp_rtcp/test/fec_test_helpers.h"
#include "rtc_base/logging.h"
#include "rtc_base/monotonic_clock.h"

namespace {
constexpr uint32_t kMediaSsrc = 0x1234;
constexpr uint32_t kFecSsrc = 0x5678;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  vrtc::RSfecReceiver::Settings settings;
  settings.header_form = data[0] & 1;
  settings.run_limit = (data[0] >> 1) & 7;
  rtc::ManualMonotonicClock clock(1000);
  vrtc::fec_test::RecordingRecoveredPacketReceiver call;
  vrtc::RSfecReceiver receiver(kFecSsrc, kMediaSsrc, &call, settings, &clock);
  call.set_redeliver([&](const vrtc::RtpPacketReceived& p) { receiver.OnRtpPacket(p); });
  vrtc::fec_test::FuzzInput input(data + 1, size - 1);
  while (input.More()) {
    vrtc::fec_test::FuzzPacket p = input.NextPacket();
    const std::string bytes = vrtc::fec_test::RtpAround((p.flags & 1) ? kFecSsrc : kMediaSsrc,
                                                        p.seq, 96, false, p.payload);
    vrtc::RtpPacketReceived packet;
    if (!packet.Parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) continue;
    if (p.flags & 2) packet.set_fec_recovery_marker(vrtc::RtpPacketReceived::kRecoveredByFec);
    receiver.OnRtpPacket(packet);
    clock.AdvanceMs((p.flags >> 4) * 700);
  }
  return 0;
}
