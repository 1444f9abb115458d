// Feeds the audio FEC controller burst-loss reports and network figures from
// the input: the reports arrive from the peer over RTCP.
#include <stddef.h>
#include <stdint.h>

#include <cstring>

#include "audio/audio_fec_controller.h"
#include "rtc_base/logging.h"
#include "rtc_base/monotonic_clock.h"

namespace {

// Reads the next sizeof(T) input bytes in host byte order. Bytes past the end read as zero, so a
// short input still yields values, and the step loop ends once pos reaches size.
template <typename T>
T Take(const uint8_t* data, size_t size, size_t* pos) {
  uint8_t bytes[sizeof(T)] = {};
  for (size_t i = 0; i < sizeof(T) && *pos < size; ++i) bytes[i] = data[(*pos)++];
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Logging is switched off once per process, on the first input.
  static const bool quiet = [] {
    rtc::SetLogSeverityThreshold(rtc::LS_NONE);
    return true;
  }();
  (void)quiet;
  size_t pos = 0;
  rtc::ManualMonotonicClock clock(1000000);
  const uint8_t setup = Take<uint8_t>(data, size, &pos);
  // The first byte picks optimize level 0..4 and, by its top bit, burst-loss FEC.
  vrtc::AudioFecController fec(setup % 5, setup & 0x80, &clock);
  fec.SetBitrateConstraints(Take<uint32_t>(data, size, &pos), Take<uint32_t>(data, size, &pos));
  for (int step = 0; step < 256 && pos < size; ++step) {
    const uint8_t op = Take<uint8_t>(data, size, &pos);
    // Each step moves the clock by up to 65535 ms, enough to cross every timeout in one step.
    clock.AdvanceMs(Take<uint16_t>(data, size, &pos));
    // Ops 2 and 3 both run a full update; op 0 sends a peer report, and op 1 sends a NACK count
    // and network figures.
    switch (op % 4) {
      case 0: {
        vrtc::rtcp::BurstLossLengthEstimate report;
        report.media_ssrc = Take<uint32_t>(data, size, &pos);
        report.burst_loss_length_before_recovery = Take<uint8_t>(data, size, &pos);
        report.burst_loss_length_after_recovery = Take<uint8_t>(data, size, &pos);
        report.report_id = Take<uint16_t>(data, size, &pos);
        fec.OnBurstLossLength(report);
        break;
      }
      case 1:
        fec.SetActiveNackCount(Take<uint8_t>(data, size, &pos) % 4);
        fec.ReportNetworkQuality(Take<int32_t>(data, size, &pos), Take<uint8_t>(data, size, &pos));
        break;
      default:
        fec.SetNetworkQuality(Take<uint32_t>(data, size, &pos), Take<uint32_t>(data, size, &pos),
                              Take<uint8_t>(data, size, &pos));
        fec.UpdateFecAllocation(Take<uint32_t>(data, size, &pos), Take<uint32_t>(data, size, &pos));
        // The controller's own results feed back in as levels, so the bitrate math sees real
        // params up to 700 as well as effective levels.
        fec.GetProtectedBitrate(Take<uint32_t>(data, size, &pos), fec.GetRealFecParam());
        fec.GetMediaBitrate(Take<uint32_t>(data, size, &pos), fec.GetFecLevel());
        break;
    }
  }
  return 0;
}
