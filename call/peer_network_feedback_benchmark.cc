// What one reliable RTCP message from the media server can cost: the
// largest content (64 KiB, as far as the 16-bit total length reaches) packed
// with the smallest entries a peer can send, and with full 23-byte entries;
// and a run of reports that each name 48 consumers never seen before.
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

// range(0) reports of 48 new consumers each (1,202 bytes a report), one per
// millisecond, so none expires: the records grow to the store's limit and
// then replace the oldest. The cost per report stays flat with the run's
// length.
void BM_PeerFeedbackReportsOfNewConsumers(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  const int reports = static_cast<int>(state.range(0));
  std::vector<std::vector<uint8_t>> contents;
  uint32_t peer = 1;
  for (int r = 0; r < reports; ++r) {
    std::vector<uint8_t> content(2 + 48 * 25, 0);
    content[0] = static_cast<uint8_t>(content.size() >> 8);
    content[1] = static_cast<uint8_t>(content.size() & 0xff);
    for (size_t offset = 2; offset < content.size(); offset += 25, ++peer) {
      content[offset + 1] = 23;
      content[offset + 2] = static_cast<uint8_t>(peer >> 24);
      content[offset + 3] = static_cast<uint8_t>(peer >> 16);
      content[offset + 4] = static_cast<uint8_t>(peer >> 8);
      content[offset + 5] = static_cast<uint8_t>(peer);
      content[offset + 11] = 50;              // rtt
      content[offset + 16] = peer % 4;        // priority
    }
    contents.push_back(std::move(content));
  }
  int64_t handled = 0;
  for (auto _ : state) {
    rtc::ManualMonotonicClock clock(100000);
    PeerNetworkFeedback feedback(&clock);
    for (const std::vector<uint8_t>& content : contents) {
      feedback.OnReliableRTCP(1, 0, 2, content.data(), content.size());
      clock.AdvanceMs(1);
    }
    benchmark::DoNotOptimize(feedback.GetNetworkInfos(0).size());
    handled += reports;
  }
  state.counters["s_per_report"] = benchmark::Counter(
      static_cast<double>(handled), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PeerFeedbackReportsOfNewConsumers)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(8000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vrtc
