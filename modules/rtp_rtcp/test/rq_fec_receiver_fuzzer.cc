// libFuzzer entry point for the RQ FEC receiver: media and FEC packets whose
// FEC-information extension (9 bytes) comes from the input, through the
// RS-backed test coder (which exercises filing and decoding) or the
// switched-off coder, by the first byte. Built in the fuzzing configuration:
//   build-asan/modules/rtp_rtcp/rq_fec_receiver_fuzzer -max_total_time=60
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "modules/rtp_rtcp/source/rq_fec_receiver.h"
#include "modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "modules/rtp_rtcp/test/fec_fuzz_input.h"
#include "modules/rtp_rtcp/test/fec_test_helpers.h"
#include "modules/rtp_rtcp/test/rs_backed_rq_coder.h"
#include "rtc_base/logging.h"
#include "rtc_base/monotonic_clock.h"

namespace {
constexpr uint32_t kMediaSsrc = 0x1234;
constexpr uint32_t kFecSsrc = 0x5678;
constexpr int kFecInfoId = 5;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static vrtc::rq_test::RsBackedRqCoder rs_coder;
  vrtc::RtpHeaderExtensionMap map;
  map.Register<vrtc::RtpFecExtension>(kFecInfoId);
  rtc::ManualMonotonicClock clock(1000);
  vrtc::fec_test::RecordingRecoveredPacketReceiver call;
  vrtc::RqFecReceiver receiver(kFecSsrc, kMediaSsrc, &call, (data[0] & 1) ? &rs_coder : nullptr,
                               &clock);
  vrtc::fec_test::FuzzInput input(data + 1, size - 1);
  while (input.More()) {
    vrtc::fec_test::FuzzPacket p = input.NextPacket();
    std::string rest = p.payload;
    // The extension value: the first 9 payload bytes (zero-padded).
    std::string value = rest.substr(0, 9);
    value.resize(9, '\0');
    rest = rest.size() > 9 ? rest.substr(9) : std::string();
    std::string extension = "\xBE\xDE";
    extension += '\0';
    extension += '\x03';
    extension += static_cast<char>(kFecInfoId << 4 | 8);
    extension += value;
    extension += std::string(2, '\0');
    std::string bytes = vrtc::fec_test::RtpAround((p.flags & 1) ? kFecSsrc : kMediaSsrc, p.seq,
                                                  96, false, extension + rest);
    if (!(p.flags & 4)) bytes[0] = static_cast<char>(0x90);  // extension present
    vrtc::RtpPacketReceived packet(&map);
    if (!packet.Parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) continue;
    if (p.flags & 2) packet.set_fec_recovery_marker(vrtc::RtpPacketReceived::kRecoveredByFec);
    receiver.OnRtpPacket(packet);
    clock.AdvanceMs((p.flags >> 4) * 700);
  }
  return 0;
}
