// libFuzzer entry point for the audio RS FEC receiver with burst measurement:
// settings from the first byte, then media and FEC packets (RTP timestamps
// from the input, so they may stand still or jump), with time moving by the
// flags. Built in the fuzzing configuration:
//   build-asan/modules/rtp_rtcp/audio_fec_receiver_fuzzer -max_total_time=60
#include <stddef.h>
#include <stdint.h>

#include "modules/rtp_rtcp/source/audio_fec_receiver.h"
#include "modules/rtp_rtcp/test/fec_fuzz_input.h"
#include "modules/rtp_rtcp/test/fec_test_helpers.h"
#include "rtc_base/logging.h"
#include "rtc_base/monotonic_clock.h"

namespace {
constexpr uint32_t kMediaSsrc = 0x1234;
constexpr uint32_t kFecSsrc = 0x5678;

class Channel : public vrtc::AudioFecBurstReportSink {
 public:
  void OnBurstLossLengthReport(uint64_t) override {}
};
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  vrtc::AudioFECReceiver::Settings settings;
  settings.measure_bursts = data[0] & 1;
  settings.process_rebuilt = data[0] & 2;
  settings.run_limit = (data[0] >> 2) & 7;
  rtc::ManualMonotonicClock clock(1000);
  vrtc::fec_test::RecordingRecoveredPacketReceiver call;
  Channel channel;
  vrtc::AudioFECReceiver receiver(&call, kFecSsrc, kMediaSsrc, &channel, nullptr, settings,
                                  &clock);
  call.set_redeliver([&](const vrtc::RtpPacketReceived& p) { receiver.OnRtpPacket(p); });
  vrtc::fec_test::FuzzInput input(data + 1, size - 1);
  uint32_t timestamp = 0;
  while (input.More()) {
    vrtc::fec_test::FuzzPacket p = input.NextPacket();
    std::string bytes = vrtc::fec_test::RtpAround((p.flags & 1) ? kFecSsrc : kMediaSsrc, p.seq,
                                                  111, false, p.payload);
    timestamp += static_cast<uint32_t>((p.flags >> 2) & 3) * 24000u;
    for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>(timestamp >> (24 - 8 * i));
    vrtc::RtpPacketReceived packet;
    if (!packet.Parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) continue;
    if (p.flags & 2) packet.set_fec_recovery_marker(vrtc::RtpPacketReceived::kRecoveredByFec);
    receiver.OnRtpPacket(packet);
    clock.AdvanceMs((p.flags >> 4) * 400);
  }
  return 0;
}
