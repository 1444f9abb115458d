// libFuzzer entry point for the RTX receive stream: each input is one
// received RTP packet (with MID and stream-id extensions registered, so that
// header extensions are parsed and copied). A packet the stream forwards
// must be the RTX payload without its two-byte original sequence number.
// Built in the fuzzing configuration:
//   build-asan/call/rtx_receive_stream_fuzzer -max_total_time=60
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <map>

#include "call/rtx_receive_stream.h"
#include "call/test/rtp_packet_builder.h"
#include "rtc_base/checks.h"
#include "rtc_base/logging.h"

namespace {

class CheckingSink : public vrtc::RtpPacketSinkInterface {
 public:
  void OnRtpPacket(const vrtc::RtpPacketReceived& packet) override {
    RTC_CHECK(expected_ != nullptr);
    RTC_CHECK_EQ(packet.payload_size() + 2, expected_->payload_size());
    RTC_CHECK(packet.payload_size() == 0 ||
              memcmp(packet.payload().data(), expected_->payload().data() + 2,
                     packet.payload_size()) == 0);
    RTC_CHECK_EQ(packet.Timestamp(), expected_->Timestamp());
    RTC_CHECK_EQ(packet.Ssrc(), 0x5555u);
    RTC_CHECK(packet.recovered() && packet.received_as_rtx());
    ++forwarded;
  }
  const vrtc::RtpPacketReceived* expected_ = nullptr;
  int forwarded = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const vrtc::RtpHeaderExtensionMap kMap = vrtc::call_test::RoutingExtensions();
  vrtc::RtpPacketReceived rtx(&kMap);
  if (!rtx.Parse(data, size)) return 0;
  CheckingSink sink;
  sink.expected_ = &rtx;
  std::map<int, int> payload_types;
  for (int pt = 0; pt < 128; pt += 2) payload_types[pt] = (pt + 1) % 128;
  vrtc::RtxReceiveStream stream(&sink, payload_types, 0x5555, (size & 1) != 0, nullptr);
  stream.OnRtpPacket(rtx);
  const bool should_forward = rtx.payload_size() >= 2 && rtx.PayloadType() % 2 == 0;
  RTC_CHECK_EQ(sink.forwarded, should_forward ? 1 : 0);
  return 0;
}
