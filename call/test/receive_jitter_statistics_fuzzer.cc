// libFuzzer entry point for the receive jitter statistics: the input is a
// sequence of received packets (sequence number, media time and an arrival
// step, 8 bytes each) with an analysis whenever the step's top bit is set,
// its window from the input. Checks the window never outgrows half the
// sequence-number space and that a result is consistent (lost packets count
// as late). Built in
// the fuzzing configuration:
//   build-asan/call/receive_jitter_statistics_fuzzer -max_total_time=60
#include <stddef.h>
#include <stdint.h>

#include "call/receive_jitter_statistics.h"
#include "rtc_base/checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  vrtc::ReceiveJitterStatistics jitter(static_cast<int8_t>(data[0]) * 100);
  vrtc::ReceiveJitterStats stats;
  int64_t arrival_ms = static_cast<int64_t>(data[1]) << 30;
  for (size_t pos = 2; pos + 8 <= size; pos += 8) {
    const uint8_t* p = data + pos;
    const uint16_t seq = static_cast<uint16_t>(p[0] << 8 | p[1]);
    const int32_t media =
        static_cast<int32_t>(static_cast<uint32_t>(p[2]) << 24 | static_cast<uint32_t>(p[3]) << 16 |
                             static_cast<uint32_t>(p[4]) << 8 | p[5]);
    const uint16_t step = static_cast<uint16_t>(p[6] << 8 | p[7]);
    arrival_ms += step & 0x7FFF;
    jitter.OnPacketReceived(seq, media, arrival_ms);
    RTC_CHECK_LE(jitter.NumEntriesForTesting(), 32767u);
    if (step & 0x8000) {
      const int32_t window = 500 + (step & 0x7FFF);
      if (jitter.ComputeStats(window, &stats, arrival_ms + (step & 0xFF) * 100)) {
        RTC_CHECK_GT(stats.expected_packets, 0);
        RTC_CHECK(stats.loss >= 0 && stats.loss <= 100);
        RTC_CHECK(stats.late800 <= stats.late400);
        RTC_CHECK_GE(stats.late800, stats.loss);
      }
    }
  }
  return 0;
}
