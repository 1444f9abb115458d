// What one reliable RTCP message from the media server can cost: the
// largest content (64 KiB, as far as the 16-bit total length reaches) packed
// with the smallest entries a peer can send, and with full 23-byte entries.
#include <stdint.h>

#include <vector>

#include "benchmark/benchmark.h"
#include "call/peer_network_feedback.h"
#include "rtc_base/logging.h"
#include "rtc_base/monotonic_clock.h"

namespace vrtc {
namespace {

std::vector<uint8_t> Content(uint8_t entry_length) {
  std::vector<uint8_t> content(65535, 0);
  content[0] = 0xff;
  content[1] = 0xff;
  uint32_t peer = 0;
  for (size_t offset = 2; offset + 2 + entry_length <= content.size(); offset += 2 + entry_length) {
    content[offset + 1] = entry_length;
    if (entry_length >= 23) {
      ++peer;
      content[offset + 4] = peer >> 8;
      content[offset + 5] = peer & 0xff;
      content[offset + 11] = 50;  // rtt
    }
  }
  return content;
}

void BM_PeerFeedbackLargestMessage(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  rtc::ManualMonotonicClock clock(100000);
  PeerNetworkFeedback feedback(&clock);
  const std::vector<uint8_t> content = Content(static_cast<uint8_t>(state.range(0)));
  for (auto _ : state) {
    feedback.OnReliableRTCP(1, 0, 2, content.data(), content.size());
    clock.AdvanceMs(10);
  }
  state.SetBytesProcessed(state.iterations() * content.size());
}
BENCHMARK(BM_PeerFeedbackLargestMessage)->Arg(0)->Arg(23);

}  // namespace
}  // namespace vrtc
