// libFuzzer entry point for the ULPFEC receiver and its header reader:
// arbitrary RED packets of the protected stream, media or parity by their
// flag bits, handed to the receiver and processed; rebuilt packets go back
// in as the call would hand them. Built in the fuzzing configuration:
//   build-asan/modules/rtp_rtcp/ulpfec_receiver_fuzzer -max_total_time=60
#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "modules/rtp_rtcp/source/ulpfec_receiver.h"
#include "modules/rtp_rtcp/test/fec_fuzz_input.h"
#include "modules/rtp_rtcp/test/fec_test_helpers.h"
#include "rtc_base/logging.h"

namespace {

constexpr uint32_t kSsrc = 0x1234;
constexpr uint8_t kRedPt = 127;
constexpr uint8_t kUlpfecPt = 125;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vrtc::fec_test::RecordingRecoveredPacketReceiver call;
  std::unique_ptr<vrtc::UlpfecReceiver> receiver = vrtc::UlpfecReceiver::Create(kSsrc, &call, {});
  int depth = 0;
  call.set_redeliver([&](const vrtc::RtpPacketReceived& packet) {
    if (depth > 2 || packet.PayloadType() != kRedPt) return;
    ++depth;
    if (receiver->AddReceivedRedPacket(packet, kUlpfecPt)) receiver->ProcessReceivedFec();
    --depth;
  });
  vrtc::fec_test::FuzzInput input(data, size);
  while (input.More()) {
    vrtc::fec_test::FuzzPacket p = input.NextPacket();
    // Bit 0: a ULPFEC block, else a media block of type 96.
    std::string red(1, static_cast<char>((p.flags & 1) ? kUlpfecPt : 96));
    red += p.payload;
    const std::string bytes =
        vrtc::fec_test::RtpAround(kSsrc, p.seq, kRedPt, (p.flags & 2) != 0, red);
    vrtc::RtpPacketReceived packet;
    if (!packet.Parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) continue;
    receiver->AddReceivedRedPacket(packet, kUlpfecPt);
    if (p.flags & 4) receiver->ProcessReceivedFec();
  }
  receiver->ProcessReceivedFec();
  return 0;
}
