// Speed of the SDP serializer: reading and writing a three-section offer of
// about 6 KB, one candidate line, and large descriptions that repeat one kind
// of line 1,000, 3,000 and 9,000 times. For the large ones the time per
// repetition (and the bytes per second) must stay flat as the count grows:
// what a peer can make a read cost grows linearly with what it sends.
#include <string>

#include "api/candidate_sdp.h"
#include "api/jsep_ice_candidate.h"
#include "benchmark/benchmark.h"
#include "pc/internal/sdp_serializer_fixtures.h"
#include "pc/jsep_session_description.h"
#include "pc/sdp_serializer.h"
#include "rtc_base/logging.h"
#include "test/benchmark_sweep.h"

namespace vrtc {
namespace {

// A server-reflexive candidate with related address, generation, ufrag and network fields, so that
// reading and writing also pass through the optional attributes.
constexpr char kCandidate[] =
    "candidate:2542651599 1 udp 1686052607 203.0.113.7 46243 typ srflx raddr 192.168.0.196 "
    "rport 46243 generation 0 ufrag Qx7e network-id 1 network-cost 10";

void BM_ReadThreeSectionOffer(benchmark::State& state) {
  // Raises the log threshold, so logging below warnings during the reads stays out of the timing.
  rtc::SetLogSeverityThreshold(rtc::LS_WARNING);
  const std::string sdp = sdp_test::ThreeSectionOffer();
  for (auto _ : state) {
    // A fresh description on each iteration, so every iteration measures the same read into an
    // empty description.
    JsepSessionDescription jdesc(SdpType::kOffer);
    SdpReadError error;
    if (!SdpToSessionDescription(sdp, &jdesc, &error)) state.SkipWithError("read failed");
    // Keeps the compiler from discarding the parse result as unused.
    benchmark::DoNotOptimize(jdesc.description());
  }
  // The bytes-per-second rate is the input size times the iteration count; the bytes counter
  // records the input size on its own.
  state.SetBytesProcessed(state.iterations() * sdp.size());
  state.counters["bytes"] = sdp.size();
}
BENCHMARK(BM_ReadThreeSectionOffer);

void BM_WriteThreeSectionOffer(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_WARNING);
  JsepSessionDescription jdesc(SdpType::kOffer);
  SdpReadError error;
  // The offer is read once, outside the timed loop, so only the writer is measured. A failed read
  // skips the benchmark rather than timing the writing of an empty description.
  if (!SdpToSessionDescription(sdp_test::ThreeSectionOffer(), &jdesc, &error)) {
    state.SkipWithError("read failed");
    return;
  }
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = SessionDescriptionToSdp(jdesc);
    // Every iteration writes the same text, so the last size stands for all of them.
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["bytes"] = bytes;
}
BENCHMARK(BM_WriteThreeSectionOffer);

void BM_ReadCandidateLine(benchmark::State& state) {
  for (auto _ : state) {
    JsepIceCandidate candidate("0", 0);
    SdpReadError error;
    if (!SdpToCandidate(kCandidate, &candidate, &error)) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(candidate.candidate());
  }
}
BENCHMARK(BM_ReadCandidateLine);

void BM_WriteCandidateLine(benchmark::State& state) {
  JsepIceCandidate candidate("0", 0);
  SdpReadError error;
  if (!SdpToCandidate(kCandidate, &candidate, &error)) {
    state.SkipWithError("read failed");
    return;
  }
  for (auto _ : state) {
    std::string text = CandidateToSdp(candidate.candidate());
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_WriteCandidateLine);

// Each count is three times the one before, so a flat time per line shows up as the total time
// tripling from step to step.
constexpr int kLargeCounts[] = {1000, 3000, 9000};

// A smoke run (see test/benchmark_sweep.h) keeps the smallest count.
void LargeArguments(benchmark::internal::Benchmark* b) {
  const bool smoke = test::IsBenchmarkSmokeRun();
  // Pairs (kind, count) for every Repeated value from 0 through kSection, which the loop treats as
  // the last kind.
  for (int kind = 0; kind <= static_cast<int>(sdp_test::Repeated::kSection); ++kind) {
    for (int count : kLargeCounts) {
      // A smoke run keeps only the count of 1000 for each kind.
      if (smoke && count > kLargeCounts[0]) continue;
      b->Args({kind, count});
    }
  }
}

void BM_ReadLarge(benchmark::State& state) {
  // Turns logging off for the run, since capped inputs log a warning on every read; the threshold
  // goes back to warnings at the end.
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  const auto kind = static_cast<sdp_test::Repeated>(state.range(0));
  const int count = static_cast<int>(state.range(1));
  const std::string sdp = sdp_test::LargeDescription(kind, count);
  state.SetLabel(sdp_test::RepeatedName(kind));
  for (auto _ : state) {
    JsepSessionDescription jdesc(SdpType::kOffer);
    SdpReadError error;
    if (!SdpToSessionDescription(sdp, &jdesc, &error)) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(jdesc.description());
  }
  state.SetBytesProcessed(state.iterations() * sdp.size());
  state.counters["bytes"] = sdp.size();
  // A rate counter divides count times iterations by the elapsed time, and the inversion turns
  // that into time per repeated line. For example, 9000 lines read in 3 ms comes to about 333 ns
  // per line.
  state.counters["ns_per_line"] = benchmark::Counter(
      static_cast<double>(count) * state.iterations(),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  rtc::SetLogSeverityThreshold(rtc::LS_WARNING);
}
BENCHMARK(BM_ReadLarge)->Apply(LargeArguments)->Unit(benchmark::kMillisecond);

void BM_WriteLarge(benchmark::State& state) {
  rtc::SetLogSeverityThreshold(rtc::LS_NONE);
  const auto kind = static_cast<sdp_test::Repeated>(state.range(0));
  const int count = static_cast<int>(state.range(1));
  JsepSessionDescription jdesc(SdpType::kOffer);
  SdpReadError error;
  // The large description is made and read once, outside the timing.
  if (!SdpToSessionDescription(sdp_test::LargeDescription(kind, count), &jdesc, &error)) {
    state.SkipWithError("read failed");
    return;
  }
  state.SetLabel(sdp_test::RepeatedName(kind));
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = SessionDescriptionToSdp(jdesc);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  // Measured per repeated line, as for reading, so the read and write times of one kind can be
  // compared line for line.
  state.counters["ns_per_line"] = benchmark::Counter(
      static_cast<double>(count) * state.iterations(),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  rtc::SetLogSeverityThreshold(rtc::LS_WARNING);
}
BENCHMARK(BM_WriteLarge)->Apply(LargeArguments)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vrtc
