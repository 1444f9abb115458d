// libFuzzer entry point for the RS FEC header parser and group reassembly:
// a header form from the first byte, then packets of the media and the FEC
// stream by their flag bits, with time moving by the flags too. Rebuilt
// packets go back in, as the receivers hand them to the call. Built in the
// fuzzing configuration:
//   build-asan/modules/rtp_rtcp/rs_fec_fuzzer -max_total_time=60
#include <stddef.h>
#include <stdint.h>

#include "modules/rtp_rtcp/source/reed_solomon/rs_fec.h"
#include "modules/rtp_rtcp/source/reed_solomon/rs_fec_header.h"
#include "modules/rtp_rtcp/test/fec_fuzz_input.h"
#include "rtc_base/logging.h"
#include "rtc_base/monotonic_clock.h"

namespace {

constexpr uint32_t kMediaSsrc = 0x1234;
constexpr uint32_t kFecSsrc = 0x5678;

class Refeed : public RSFEC::RSFec::Listener {
 public:
  void OnRecoveredPacket(const uint8_t* packet, size_t length) override {
    if (coder == nullptr || depth > 2) return;
    vrtc::RtpPacketReceived rebuilt;
    if (!rebuilt.Parse(packet, length)) return;
    ++depth;
    coder->OnReceivedPacket(rebuilt);
    --depth;
  }
  RSFEC::RSFec* coder = nullptr;
  int depth = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int form = data[0] & 1;
  // The header parser alone, on the whole input.
  auto header = RSFEC::CreateRsFecHeader(form);
  if (header->Parse(data + 1, size - 1)) {
    header->ProtectedSequenceNumbers();
    header->ToString(false);
  }
  rtc::ManualMonotonicClock clock(1000);
  RSFEC::RSFec coder(RSFEC::RSFec::kReceiver, form, kMediaSsrc, kFecSsrc, &clock);
  Refeed listener;
  listener.coder = &coder;
  coder.SetListener(&listener);
  vrtc::fec_test::FuzzInput input(data + 1, size - 1);
  while (input.More()) {
    vrtc::fec_test::FuzzPacket p = input.NextPacket();
    const std::string bytes = vrtc::fec_test::RtpAround((p.flags & 1) ? kFecSsrc : kMediaSsrc,
                                                        p.seq, 96, false, p.payload);
    vrtc::RtpPacketReceived packet;
    if (!packet.Parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) continue;
    coder.OnReceivedPacket(packet);
    clock.AdvanceMs((p.flags >> 4) * 700);
  }
  return 0;
}
